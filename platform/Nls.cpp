#include "platform/Nls.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Numbers handed out so far, both ways. The mutex is a leaf: nothing is
// called while it is held but map operations.
struct CodePageRegistry {
  std::mutex mutex;
  std::map<long, std::string> nameOf;  // number -> ICU canonical converter name
  std::map<std::string, long> numberOf;
  long next = 0x10000;  // beyond every IBM CCSID
};

CodePageRegistry& registry() {
  static CodePageRegistry* const instance = [] {
    auto* r = new CodePageRegistry();  // never destroyed: usable from static destructors
    r->nameOf[NLS2_UTF8_CODEPAGE] = "UTF-8";
    r->numberOf["UTF-8"] = NLS2_UTF8_CODEPAGE;
    return r;
  }();
  return *instance;
}

struct TestHooks {
  std::mutex mutex;
  std::optional<std::string> nativeCharset;
  bool failGetLocale = false;
};

TestHooks& hooks() {
  static TestHooks* const instance = new TestHooks();
  return *instance;
}

void copyName(char* to, std::size_t room, const std::string& from) {
  std::snprintf(to, room, "%s", from.c_str());
}

// The locale name POSIX resolves for a category: LC_ALL, then the category's
// own variable, then LANG, then C.
std::string environmentLocaleName(const char* categoryVariable) {
  for (const char* variable : {"LC_ALL", categoryVariable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "C";
}

bool isInstalled(int categoryMask, const std::string& name) {
  locale_t loc = newlocale(categoryMask, name.c_str(), static_cast<locale_t>(0));
  if (!loc) return false;
  freelocale(loc);
  return true;
}

// The character set of the environment's LC_CTYPE locale. newlocale and
// nl_langinfo_l leave the process locale alone: setlocale would change how
// numbers are printed and parsed everywhere.
std::string nativeCharset() {
  {
    std::lock_guard<std::mutex> guard(hooks().mutex);
    if (hooks().nativeCharset) return *hooks().nativeCharset;
  }
  const std::string name = environmentLocaleName("LC_CTYPE");
  locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  // A locale that is not installed counts as C, and C's "ANSI_X3.4-1968"
  // counts as UTF-8: without a locale, bytes are UTF-8 in practice.
  if (!loc) return "UTF-8";
  std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  if (charset.empty() || charset == "ANSI_X3.4-1968") return "UTF-8";
  return charset;
}

// The ICU id of the environment's message language; C and POSIX (and a
// locale that is not installed) are "en_US_POSIX".
std::string environmentLanguage() {
  std::string found = environmentLocaleName("LC_MESSAGES");
  const std::string name = isInstalled(LC_MESSAGES_MASK, found) ? std::move(found) : std::string("C");
  char id[ULOC_FULLNAME_CAPACITY] = "";
  UErrorCode error = U_ZERO_ERROR;
  uloc_canonicalize(name.c_str(), id, sizeof id, &error);
  const std::string canonical = U_SUCCESS(error) ? id : "";
  if (canonical.empty() || canonical == "c" || canonical == "posix") return "en_US_POSIX";
  return canonical;
}

// ICU's IBM CCSID of a converter ("ibm-819" gives 819), or 0.
long ibmNumber(const std::string& canonical) {
  UErrorCode error = U_ZERO_ERROR;
  const char* ibm = ucnv_getStandardName(canonical.c_str(), "IBM", &error);
  if (U_FAILURE(error) || !ibm || std::strncmp(ibm, "ibm-", 4) != 0) return 0;
  char* end = nullptr;
  const long number = std::strtol(ibm + 4, &end, 10);
  return end != ibm + 4 && number > 0 ? number : 0;
}

// Hands out (or finds) the number of a character set; -1 when ICU cannot
// convert it.
long registerCharset(const std::string& charset, std::string* canonicalOut) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &error);
  if (U_FAILURE(error) || !converter) return -1;
  const char* name = ucnv_getName(converter, &error);
  const std::string canonical = U_SUCCESS(error) && name ? name : charset;
  ucnv_close(converter);

  const long ibm = ibmNumber(canonical);
  CodePageRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (auto it = r.numberOf.find(canonical); it != r.numberOf.end()) {
    *canonicalOut = canonical;
    return it->second;
  }
  long number = ibm > 0 ? ibm : r.next++;
  // Two ICU names with one CCSID are one code page: the first name converts.
  r.nameOf.emplace(number, canonical);
  r.numberOf[canonical] = number;
  *canonicalOut = r.nameOf[number];
  return number;
}

// The code page of an IBM number ICU can convert ("ibm-819"), handed out
// under that same number; nothing for a number ICU files under another one.
std::optional<std::string> registerIbmCodepage(long number) {
  if (number <= 0 || number >= 0x10000) return std::nullopt;
  std::string canonical;
  if (registerCharset("ibm-" + std::to_string(number), &canonical) != number) return std::nullopt;
  return canonical;
}

std::optional<std::string> charsetOf(long number) {
  CodePageRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.nameOf.find(number);
  if (it == r.nameOf.end()) return std::nullopt;
  return it->second;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (!isContinuation(s[i + k])) return false;
    i += length;
  }
  return true;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const std::string& name, int* status) {
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error)) {
    *status = error;
    return nullptr;
  }
  return converter;
}

// ICU's offsets are 32-bit.
constexpr std::size_t kLargestIcuSource = INT32_MAX / 4;

// Source bytes to UTF-16, with the source index of each unit (-1 for units
// that ICU cannot attribute).
bool toUnicode(UConverter* from, const char* src, std::size_t srcLength, std::vector<UChar>& units,
               std::vector<int32_t>& sourceIndex, int* status) {
  units.resize(srcLength + 16);
  sourceIndex.resize(units.size());
  const char* s = src;
  const char* const sEnd = src + srcLength;
  std::size_t written = 0;
  for (;;) {
    UChar* t = units.data() + written;
    const char* const callStart = s;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(from, &t, units.data() + units.size(), &s, sEnd,
                   sourceIndex.data() + written, true, &error);
    const std::size_t now = static_cast<std::size_t>(t - units.data());
    for (std::size_t k = written; k < now; ++k)  // offsets are relative to this call's source
      if (sourceIndex[k] >= 0) sourceIndex[k] += static_cast<int32_t>(callStart - src);
    written = now;
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(units.size() * 2);
      sourceIndex.resize(units.size());
      continue;
    }
    if (U_FAILURE(error)) {
      *status = error;
      return false;
    }
    units.resize(written);
    sourceIndex.resize(written);
    return true;
  }
}

}  // namespace

NLS2_Locale* NLS2_GetLocale(long languageId, long codepageId, int /*option*/, int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  *status = U_ZERO_ERROR;
  {
    std::lock_guard<std::mutex> guard(hooks().mutex);
    if (hooks().failGetLocale) {
      *status = U_MISSING_RESOURCE_ERROR;
      return nullptr;
    }
  }

  std::string language;
  if (languageId == 0) {
    language = environmentLanguage();
  } else {
    char id[ULOC_FULLNAME_CAPACITY] = "";
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = languageId > 0 && languageId <= 0xFFFFFFFFL
                          ? uloc_getLocaleForLCID(static_cast<uint32_t>(languageId), id,
                                                  sizeof id, &error)
                          : 0;
    if (U_FAILURE(error) || n <= 0) {
      *status = U_ILLEGAL_ARGUMENT_ERROR;
      return nullptr;
    }
    language = id;
  }

  std::string charset;
  long codepage;
  if (codepageId == 0) {
    codepage = registerCharset(nativeCharset(), &charset);
  } else {
    auto known = charsetOf(codepageId);
    if (!known) known = registerIbmCodepage(codepageId);
    if (!known) {
      *status = U_ILLEGAL_ARGUMENT_ERROR;
      return nullptr;
    }
    codepage = codepageId;
    charset = *known;
  }

  auto* locale = new NLS2_Locale();
  copyName(locale->name, sizeof locale->name, language);
  locale->languageId = static_cast<long>(uloc_getLCID(language.c_str()));
  locale->codepage = codepage;
  copyName(locale->charset, sizeof locale->charset, codepage == -1 ? std::string() : charset);
  return locale;
}

long NLS2_GetLocaleNumInfo(const NLS2_Locale* locale, int item, int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  *status = U_ZERO_ERROR;
  if (!locale) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return -1;
  }
  switch (item) {
    case NLS2_INFO_LANGUAGE_ID:
      return locale->languageId;
    case NLS2_INFO_CODEPAGE:
      if (locale->codepage == -1) *status = U_UNSUPPORTED_ERROR;
      return locale->codepage;
    default:
      *status = U_UNSUPPORTED_ERROR;
      return -1;
  }
}

void NLS2_ReleaseLocale(NLS2_Locale* locale) { delete locale; }

std::size_t NLS2_TranslateString(long dstCodePage, char* dst, std::size_t dstMax,
                                 long srcCodePage, const char* src, std::size_t srcLength,
                                 std::size_t* srcConsumed, int /*options*/, int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  *status = U_ZERO_ERROR;
  std::size_t consumedIgnored = 0;
  if (!srcConsumed) srcConsumed = &consumedIgnored;
  *srcConsumed = 0;

  const auto srcCharset = charsetOf(srcCodePage);
  const auto dstCharset = charsetOf(dstCodePage);
  if (!dst || dstMax < 1 || (!src && srcLength > 0) || !srcCharset || !dstCharset) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return 0;
  }
  const std::size_t room = dstMax - 1;  // the terminator always fits
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);

  if (srcCodePage == NLS2_UTF8_CODEPAGE && dstCodePage == NLS2_UTF8_CODEPAGE &&
      isValidUTF8(bytes, srcLength)) {
    std::size_t n = srcLength;
    if (n > room) {
      n = room;
      while (n > 0 && isContinuation(bytes[n])) --n;  // never split a character
      *status = U_BUFFER_OVERFLOW_ERROR;
    }
    if (n > 0) std::memcpy(dst, src, n);
    dst[n] = '\0';
    *srcConsumed = n;
    return n + 1;
  }

  if (srcLength == 0) {
    dst[0] = '\0';
    return 1;
  }
  if (srcLength > kLargestIcuSource) {
    *status = U_INPUT_TOO_LONG_ERROR;
    return 0;
  }
  Converter from = openConverter(*srcCharset, status);
  if (!from) return 0;
  Converter to = openConverter(*dstCharset, status);
  if (!to) return 0;

  std::vector<UChar> units;
  std::vector<int32_t> unitSource;
  if (!toUnicode(from.get(), src, srcLength, units, unitSource, status)) return 0;

  // Convert a little more than fits, so the byte just past the room tells
  // whether the cut falls inside a character.
  const std::size_t capacity =
      std::min<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(units.size(), ucnv_getMaxCharSize(to.get())),
                            room + 2 * static_cast<std::size_t>(ucnv_getMaxCharSize(to.get())) + 16);
  std::vector<char> out(capacity + 1);
  std::vector<int32_t> outUnit(out.size());
  char* t = out.data();
  const UChar* u = units.data();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_fromUnicode(to.get(), &t, out.data() + capacity, &u, units.data() + units.size(),
                   outUnit.data(), true, &error);
  const bool complete = error != U_BUFFER_OVERFLOW_ERROR;
  if (complete && U_FAILURE(error)) {
    *status = error;
    return 0;
  }
  const std::size_t written = static_cast<std::size_t>(t - out.data());

  std::size_t keep = written;
  if (!complete || written > room) {
    *status = U_BUFFER_OVERFLOW_ERROR;
    if (written > room) {
      keep = room;  // back off while the byte at the cut continues the byte before it
      while (keep > 0 && outUnit[keep] >= 0 && outUnit[keep] == outUnit[keep - 1]) --keep;
    } else {  // defensive: ICU left the target short, so drop its last, maybe partial, character
      while (keep > 0 && outUnit[keep - 1] == outUnit[written - 1]) --keep;
    }
  }
  if (keep > 0) std::memcpy(dst, out.data(), keep);
  dst[keep] = '\0';

  if (keep == written && complete) {
    *srcConsumed = srcLength;
  } else {
    // The first unit left out, and the first source byte behind it.
    std::size_t unit = units.size();
    for (std::size_t k = keep; k < written; ++k)
      if (outUnit[k] >= 0) {
        unit = static_cast<std::size_t>(outUnit[k]);
        break;
      }
    std::size_t source = srcLength;
    for (std::size_t k = unit; k < units.size(); ++k)
      if (unitSource[k] >= 0) {
        source = static_cast<std::size_t>(unitSource[k]);
        break;
      }
    *srcConsumed = source;
  }
  return keep + 1;
}

void NLS2_TestSetNativeCharset(const char* charset) {
  std::lock_guard<std::mutex> guard(hooks().mutex);
  if (charset)
    hooks().nativeCharset = charset;
  else
    hooks().nativeCharset.reset();
}

void NLS2_TestFailGetLocale(bool fail) {
  std::lock_guard<std::mutex> guard(hooks().mutex);
  hooks().failGetLocale = fail;
}
