/*
 * Looks up a message key (a prefix plus a number) in an NLS2 resource bundle and returns two
 * renderings of it: the catalogue text in UTF-8 and the built-in text in the local code page. open
 * reads the bundle path and locale from the environment, then opens a strict UTF-8 converter, the
 * native code page's converter and the bundle. close releases all four, and both open and the
 * destructor run it. Each retrieval converts the built-in text to UTF-16 and uses it when the
 * bundle has no entry. For messages it formats both texts with the parameters, then converts each
 * result out under the mutex. Until open has produced both converters, every retrieval returns
 * both outputs empty.
 */
#include "runtime/AgentLogMessages.h"

#include <unicode/utypes.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/FormatMessage.h"
#include "runtime/MsgTable.h"
#include "runtime/ThreadId.h"
#include "runtime/TraceUnits.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::LogMessages};

// The printable form of a whole C string: without the "<nul>" that marks
// where a text of unknown length ended.
ZORDebug_PrintUTF8 printable(const char* text) {
  // Null or empty text keeps the unknown-length form (-1); only non-empty text gets an explicit
  // length.
  if (!text || !*text) return ZORDebug_PrintUTF8(text, -1);
  const std::size_t length = std::strlen(text);
  // The length is capped so the int cast cannot overflow and trace lines stay bounded: a 5000-byte
  // path prints its first 4096 bytes.
  return ZORDebug_PrintUTF8(text, length > 4096 ? 4096 : static_cast<int>(length));
}

// Reads an NLS2 status as an ICU UErrorCode to get its name for the trace.
const char* errorName(long status) { return u_errorName(static_cast<UErrorCode>(status)); }

// A locale or code-page id from the environment: decimal, optionally
// surrounded by blanks, within 0 to INT_MAX. Anything else is 0, the
// default, rather than some part of the text.
long parseLocaleId(const char* text) {
  if (!text) return 0;
  // errno is reset so that an ERANGE seen below comes from this strtol call and not an earlier
  // one.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // strtol skips leading blanks and the loop below skips trailing ones: " 12 " gives 12, while
  // "12x", "-3", "" and "99999999999" all give 0.
  if (end == text || errno == ERANGE || value < 0 || value > INT_MAX) return 0;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' ? value : 0;
}

// The local converter is the one of the foundation's native code page, so
// that the English line and the local texts of the UTF-8 handler agree; ICU's
// default converter only when that code page is not known.
UConverter* openLocalConverter(UErrorCode* error) {
  char name[ZOR_Agent_Log_Messages::NameBytes] = "";
  const long native = ZORUTF8Handler::initNativeNLS2CodePageContext();
  // A non-positive id means the native code page is unknown. A failed name lookup also empties the
  // buffer, so a partly written name never reaches ucnv_open.
  if (native <= 0 || NLS2_GetCodepageName(native, name, sizeof name) != 0) name[0] = '\0';
  // An empty name passes nullptr, which makes ICU open its default converter.
  return ucnv_open(name[0] ? name : nullptr, error);
}

void clear(char* text, char* englishText, int size) {
  // With no usable size the buffers may have no byte to write, so nothing is touched.
  if (size <= 0) return;
  if (text) text[0] = '\0';
  if (englishText) englishText[0] = '\0';
}

bool traces(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }


}  // namespace

// The path is emptied so getBundlePath returns "" before any open.
ZOR_Agent_Log_Messages::ZOR_Agent_Log_Messages() { path_[0] = '\0'; }

ZOR_Agent_Log_Messages::~ZOR_Agent_Log_Messages() { close(); }

// Each pointer is nulled after release, so a second close (open followed by the destructor) frees
// nothing twice.
void ZOR_Agent_Log_Messages::close() {
  // The bundle is closed here only when opened_ is set; open itself closes a bundle that it got
  // back with a failing status.
  if (opened_ && bundle_) NLS2_ResourceClose(bundle_);
  bundle_ = nullptr;
  opened_ = 0;
  if (locale_) NLS2_ReleaseLocale(locale_);
  locale_ = nullptr;
  if (utf8_) ucnv_close(utf8_);
  utf8_ = nullptr;
  if (local_) ucnv_close(local_);
  local_ = nullptr;
}

void ZOR_Agent_Log_Messages::open() { open("ZORA"); }

void ZOR_Agent_Log_Messages::open(const char* /*prefix*/) {
  // The mutex is held for the whole of open so that no retrieval's lookups or conversions run
  // while the converters and bundle are closed and replaced.
  ZORAutoMutex hold(mutex_);
  close();
  path_[0] = '\0';

  // The bundle path. A value too long for the buffer is refused
  // whole: cut, it would name another directory.
  std::string path;
  // ZOR_RB_PATH is taken as the whole bundle path; the other two sources get "/zormsg" appended,
  // e.g. NLS1_LOCALEDIR=/opt/nls gives "/opt/nls/zormsg".
  if (const char* rbPath = BSS1_GetEnv("ZOR_RB_PATH", nullptr)) {
    path = rbPath;
    if (traces(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Using ZOR_RB_PATH for resource bundle directory. rb_directory: %s",
                  printable(rbPath).c_str());
  } else {
    const char* directory = BSS1_GetEnv("NLS1_LOCALEDIR", nullptr);
    if (directory) {
      if (traces(RAS1_DETAIL))
        RAS1_Printf(RAS1_unit, __LINE__,
                    "Using NLS1_LOCALEDIR for resource bundle directory. Resource bundle "
                    "directory: %s",
                    printable(directory).c_str());
    } else {
      directory = "./rb";
      if (traces(RAS1_DETAIL))
        RAS1_Printf(RAS1_unit, __LINE__,
                    "Using ZOR_RB_DIRECTORY for resource bundle directory. Resource bundle "
                    "directory: %s",
                    directory);
    }
    path = std::string(directory) + "/zormsg";
  }
  // PathBytes counts the terminator, so paths of at most 1023 bytes fit, and the memcpy copies
  // that terminator too.
  const bool pathFits = path.size() < static_cast<std::size_t>(PathBytes);
  if (pathFits) {
    std::memcpy(path_, path.c_str(), path.size() + 1);
  } else if (traces(RAS1_ERROR)) {
    RAS1_Printf(RAS1_unit, __LINE__,
                "Resource bundle path of %zu bytes is longer than %d bytes; using the built-in "
                "messages",
                path.size(), PathBytes - 1);
  }

  // The locale. ZOR_LOCALE is only a label; the ids choose.
  int status = 0;
  const char* label = BSS1_GetEnv("ZOR_LOCALE", nullptr);
  // Only the presence of ZOR_LOCALE selects the ids; its value is printed and never parsed. Ids
  // that fail to parse become 0, the default.
  if (label) {
    const long languageId = parseLocaleId(BSS1_GetEnv("ZOR_LOCALE_LANGID", nullptr));
    const long codepageId = parseLocaleId(BSS1_GetEnv("ZOR_LOCALE_CODEPAGEID", nullptr));
    if (traces(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Getting NLS2 Locale (%s) Language (id=%li) Codepage (id=%li)",
                  printable(label).c_str(), languageId, codepageId);
    locale_ = NLS2_GetLocale(languageId, codepageId, 0, &status);
    if (!locale_) {
      if (traces(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "NLS2 Locale (%s) not available, using default locale",
                    printable(label).c_str());
      // A locale that cannot be had falls back to the default rather than leaving locale_ null.
      locale_ = NLS2_GetLocale(0, 0, 0, &status);
    }
  } else {
    label = "default";
    locale_ = NLS2_GetLocale(0, 0, 0, &status);
  }

  // What was found, for the trace.
  if (traces(RAS1_DETAIL)) {
    // These calls may overwrite status; this is harmless because it is reset before the bundle is
    // opened.
    const long languageId = NLS2_GetLocaleNumInfo(locale_, NLS2_INFO_LANGUAGE_ID, &status);
    char languageName[NameBytes];
    NLS2_GetLanguageName(languageId, languageName, sizeof languageName);
    const long codepageId = NLS2_GetLocaleCodepageId(locale_, &status);
    char codepageName[NameBytes];
    NLS2_GetCodepageName(codepageId, codepageName, sizeof codepageName);
    RAS1_Printf(RAS1_unit, __LINE__,
                "Using resource bundle %s with NLS2 Locale (%s) Language (id=%li, name=%s) "
                "Codepage (id=%li, name=%s)",
                path_, getLocaleName(), languageId, languageName, codepageId, codepageName);
  }

  // The converters.
  UErrorCode error = U_ZERO_ERROR;
  // This converter writes the UTF-8 output and converts every message parameter.
  utf8_ = ZOROpenStrictConverter("utf-8", &error);
  if (!utf8_) {
    if (traces(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Open UTF-8 converter Error=%s", u_errorName(error));
  } else if (traces(RAS1_DETAIL)) {
    RAS1_Printf(RAS1_unit, __LINE__, "Opened UTF-8 converter");
  }
  error = U_ZERO_ERROR;
  local_ = openLocalConverter(&error);
  // A converter returned together with a failing status is closed and dropped, so a non-null
  // local_ is always one that opened cleanly.
  if (U_FAILURE(error) || !local_) {
    if (local_) ucnv_close(local_);
    local_ = nullptr;
    if (traces(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Open local converter Error=%s", u_errorName(error));
  } else if (traces(RAS1_DETAIL)) {
    RAS1_Printf(RAS1_unit, __LINE__, "Opened local converter");
  }

  // The bundle: its own locale, a fallback (a negative status), or none.
  if (!pathFits) return;
  if (traces(RAS1_DETAIL))
    RAS1_Printf(RAS1_unit, __LINE__, "Open resource bundle for path %s locale %s", path_,
                getLocaleName());
  status = 0;
  bundle_ = NLS2_ResourceOpen(path_, locale_, &status);
  // A positive status is a failure. Zero means the requested locale was found and a negative value
  // means a fallback, and both count as opened. A null bundle with no error status is reported as
  // a missing resource.
  if (status > 0 || !bundle_) {
    if (bundle_) NLS2_ResourceClose(bundle_);
    bundle_ = nullptr;
    if (traces(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Open resource bundle %s Error=%s", path_,
                  errorName(status > 0 ? status : U_MISSING_RESOURCE_ERROR));
    return;
  }
  opened_ = 1;
  if (status == 0) {
    if (traces(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Opened %s resource bundle", getLocaleName());
    return;
  }
  // The default locale is fetched here only to name it in the trace, and it is released straight
  // after.
  int defaultStatus = 0;
  NLS2_Locale* defaultLocale = NLS2_GetLocale(0, 0, 0, &defaultStatus);
  if (defaultLocale) {
    if (traces(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Opened %s or %s resource bundle (%s)",
                  printable(label).c_str(), defaultLocale->name, errorName(status));
    NLS2_ReleaseLocale(defaultLocale);
  } else if (traces(RAS1_ERROR)) {
    RAS1_Printf(RAS1_unit, __LINE__, "Opened default resource bundle (%s)", errorName(status));
  }
}

void ZOR_Agent_Log_Messages::RetrieveMessage2(char* text, char* englishText, int size,
                                              std::span<const char* const> builtIn,
                                              const char* prefix, int number,
                                              const ZORMessageTexts& parms) const {
  // ZORBuiltInText picks the number's entry from the table.
  retrieve(text, englishText, size, ZORBuiltInText(builtIn, number), prefix, number, &parms);
}

void ZOR_Agent_Log_Messages::RetrieveString2(char* text, char* englishText, int size,
                                             std::span<const char* const> builtIn,
                                             const char* prefix, int number) const {
  retrieve(text, englishText, size, ZORBuiltInText(builtIn, number), prefix, number, nullptr);
}

void ZOR_Agent_Log_Messages::RetrieveString(char* text, char* englishText, int size,
                                            const char* builtInText, const char* prefix,
                                            long long number) const {
  // A null built-in text becomes "" so the strlen in retrieve is always defined.
  retrieve(text, englishText, size, builtInText ? builtInText : "", prefix, number, nullptr);
}

// One retrieval; parms null is the string form (no parameters, no
// substitution, no empty-text test).
void ZOR_Agent_Log_Messages::retrieve(char* text, char* englishText, int size,
                                      const char* builtInText, const char* prefix, long long number,
                                      const ZORMessageTexts* parms) const {
  // Both outputs are emptied first, so every early return below leaves them empty.
  clear(text, englishText, size);
  if (!text || !englishText || size <= 0) return;
  const bool message = parms != nullptr;
  const char* const kind = message ? "Message" : "String";

  char key[40];
  // The number is zero-padded to at least four digits: prefix "ZORA" with 7 gives "ZORA0007", and
  // 12345 gives "ZORA12345". A null prefix counts as "".
  std::snprintf(key, sizeof key, "%s%04lli", prefix ? prefix : "", number);
  if (traces(RAS1_DETAIL)) {
    if (message)
      RAS1_Printf(RAS1_unit, __LINE__, "Message key %s", key);
    else
      RAS1_Printf(RAS1_unit, __LINE__, "String key=%s", key);
  }
  if (!local_ || !utf8_) {
    if (traces(RAS1_ERROR)) {
      if (!local_)
        RAS1_Printf(RAS1_unit, __LINE__, "%s key %s: Local converter not available", kind, key);
      if (!utf8_)
        RAS1_Printf(RAS1_unit, __LINE__, "%s key %s: UTF-8 converter not available", kind, key);
      RAS1_Printf(RAS1_unit, __LINE__,
                  message ? "Message key %s: Missing converters error"
                          : "String key %s: Missing converter error",
                  key);
    }
    return;
  }
  if (opened_) {
    if (traces(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Resource bundle opened successfully");
  } else if (traces(RAS1_ERROR)) {
    RAS1_Printf(RAS1_unit, __LINE__, "Resource bundle failed to open");
  }

  // The mutex covers the bundle lookup and every converter call, because an ICU converter serves
  // one call at a time.
  ZORAutoMutex hold(mutex_);

  // The catalogue's text; the built-in one when it has none.
  const UChar* catalogue = nullptr;
  int catalogueLength = 0;
  if (opened_ && bundle_) {
    int status = 0;
    catalogue = NLS2_GetStringByKey(bundle_, key, &catalogueLength, &status);
    // A key the bundle lacks is not an error for the caller: the built-in text stands in below.
    if (status > 0 || !catalogue) {
      catalogue = nullptr;
      catalogueLength = 0;
      if (traces(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "%s key %s: GetStringByKey Error=%s", kind, key,
                    errorName(status > 0 ? status : U_MISSING_RESOURCE_ERROR));
    }
  } else if (traces(RAS1_ERROR)) {
    RAS1_Printf(RAS1_unit, __LINE__, "String key %s: Bundle not available", key);
  }

  // The built-in text in UTF-16. Lengths are carried throughout: a
  // buffer filled exactly holds no terminating unit.
  UChar builtIn16[ZORMessageTextUnits];
  UErrorCode error = U_ZERO_ERROR;
  // strlen's size_t result is checked against INT32_MAX before being narrowed for ICU's int32_t
  // length.
  const std::size_t builtInBytes = std::strlen(builtInText);
  int32_t builtInLength = 0;
  if (builtInBytes > static_cast<std::size_t>(INT32_MAX)) {
    error = U_BUFFER_OVERFLOW_ERROR;
  } else {
    // If the UTF-16 form does not fit in ZORMessageTextUnits, ICU reports a buffer overflow and
    // the retrieval ends empty. If it fills the buffer exactly, ICU only warns and writes no
    // terminator, which is why builtInLength is kept.
    builtInLength = ucnv_toUChars(local_, builtIn16, ZORMessageTextUnits, builtInText,
                                  static_cast<int32_t>(builtInBytes), &error);
  }
  if (U_FAILURE(error)) {
    if (traces(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "%s key %s, Local conversion to UTF-16 Error=%s", kind, key,
                  u_errorName(error));
    return;
  }
  // With no catalogue entry, both outputs come from the built-in text.
  if (!catalogue) {
    catalogue = builtIn16;
    catalogueLength = builtInLength;
  }

  const UChar* first = catalogue;
  int firstLength = catalogueLength;
  const UChar* second = builtIn16;
  int secondLength = builtInLength;
  UChar formatted[ZORMessageTextUnits];
  UChar formattedEnglish[ZORMessageTextUnits];
  if (message) {
    // A message is refused only when both texts are empty; a string with empty texts simply yields
    // empty outputs.
    if (catalogueLength == 0 && builtInLength == 0) {
      if (traces(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Message key %s, Empty messages", key);
      return;
    }
    // Parameters that do not convert stand as "(bad UTF-8)".
    ZORMessageParm converted[AgentMessageMaxParameters];
    ZORMessageParms pointers{};
    // All ten slots are converted while the mutex is still held, because the formatting below uses
    // the converted pointers and no converter.
    for (int k = 0; k < AgentMessageMaxParameters; ++k) {
      const UErrorCode parmError = ZORConvertMessageParm(utf8_, (*parms)[k], converted[k]);
      if (U_FAILURE(parmError) && traces(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__,
                    "Message key %s: Parameter %s could not be converted, Error=%s", key,
                    printable((*parms)[k]).c_str(), u_errorName(parmError));
      pointers[k] = converted[k].text;
    }
    // Both texts formatted; a failure of either empties both outputs. The
    // formatting uses no converter, only this call's texts and the open
    // bundle's (valid while the catalogue lives): other retrievals go on
    // meanwhile.
    hold.release();
    // Both passes format with the same locale name.
    const char* localeName = getLocaleName();
    const struct {
      const UChar* pattern;
      int length;
      UChar* result;
      int* resultLength;
    } steps[] = {{catalogue, catalogueLength, formatted, &firstLength},
                 {builtIn16, builtInLength, formattedEnglish, &secondLength}};
    // The catalogue text is formatted first, then the built-in text. A failure returns at once,
    // and both outputs are still empty from the start of retrieve.
    for (const auto& step : steps) {
      error = U_ZERO_ERROR;
      *step.resultLength = ZOR2_FormatMessage(localeName, step.pattern, step.length, step.result,
                                              ZORMessageTextUnits, &error, pointers);
      if (U_FAILURE(error)) {
        if (traces(RAS1_ERROR))
          RAS1_Printf(RAS1_unit, __LINE__, "Message key %s: ZOR2_FormatMessage Error=%s", key,
                      u_errorName(error));
        return;
      }
    }
    first = formatted;
    second = formattedEnglish;
    // The mutex is taken again before the converters are used.
    hold.get();
  }

  // Each output cut at size - 1 bytes where a character starts.
  error = U_ZERO_ERROR;
  // The first text is written as UTF-8 through the strict converter into text, cut at size - 1
  // bytes.
  ZORConvertMessageText(utf8_, first, firstLength, text, size, &error);
  if (U_FAILURE(error)) {
    if (traces(RAS1_ERROR)) {
      UErrorCode nameError = U_ZERO_ERROR;
      const char* name = ucnv_getName(utf8_, &nameError);
      RAS1_Printf(RAS1_unit, __LINE__, "%s key %s: UTF-16 to %s conversion Error %s", kind, key,
                  U_SUCCESS(nameError) && name ? name : "UTF-8", u_errorName(error));
    }
    // Both outputs are cleared even though englishText was not yet written, keeping the rule that
    // a failure leaves both empty.
    clear(text, englishText, size);
    return;
  }
  // The second text goes through the local converter into englishText; error still holds the
  // previous call's non-failing result.
  ZORConvertMessageText(local_, second, secondLength, englishText, size, &error);
  if (U_FAILURE(error)) {
    if (traces(RAS1_ERROR)) {
      if (message) {
        UErrorCode nameError = U_ZERO_ERROR;
        const char* name = ucnv_getName(local_, &nameError);
        RAS1_Printf(RAS1_unit, __LINE__, "Message key %s: UTF-16 to %s conversion Error %s", key,
                    U_SUCCESS(nameError) && name ? name : "Local", u_errorName(error));
      } else {
        RAS1_Printf(RAS1_unit, __LINE__, "String key %s: UTF-16 to Local onversion Error %s", key,
                    u_errorName(error));
      }
    }
    // The UTF-8 text already written is erased too, so a failure still leaves both outputs empty.
    clear(text, englishText, size);
    return;
  }
  // The last byte is forced to a terminator whatever the conversions wrote; with size 2048 that is
  // byte 2047.
  text[size - 1] = '\0';
  englishText[size - 1] = '\0';
}

void ZOR_Agent_Log_Messages::print() {
  // The whole dump is skipped unless the error flag is traced.
  if (!traces(RAS1_ERROR)) return;
  // Built-in slots with empty text are not listed.
  for (int slot = 0; slot < AgentMessageTextSlots; ++slot)
    if (zorenu[static_cast<std::size_t>(slot)][0])
      RAS1_Printf(RAS1_unit, __LINE__, "Internal Messages[%04d]: %s", slot,
                  zorenu[static_cast<std::size_t>(slot)]);
  // Each placeholder stands for itself, so the catalogue's texts show theirs.
  static constexpr ZORMessageTexts placeholders = {"{0}", "{1}", "{2}", "{3}", "{4}",
                                                   "{5}", "{6}", "{7}", "{8}", "{9}"};
  // Each catalogue text is shown up to 2047 bytes.
  std::vector<char> text(2048);
  std::vector<char> englishText(2048);
  for (int number = 0; number < AgentMessageTextSlots; ++number) {
    RetrieveMessage2(text.data(), englishText.data(), static_cast<int>(text.size()), zorenu, "ZORA",
                     number, placeholders);
    // A number with no bundle entry still prints here, because its built-in text stands in for the
    // catalogue text.
    if (text[0])
      RAS1_Printf(RAS1_unit, __LINE__, "NLS2 Messages[%s%04d]: %s", "ZORA", number,
                  printable(text.data()).c_str());
  }
}
