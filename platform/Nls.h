// The host framework's national-language service: locales and code pages.
//
// Code-page numbers are ours: 1208 is UTF-8; any other character set gets its
// IBM CCSID when ICU knows one (819 for ISO-8859-1), else a number from
// 0x10000 up. A number is valid only once it has been handed out (through a
// locale), so a made-up number is refused.
//
// The native code page is the character set of the environment's LC_CTYPE
// locale (LC_ALL, then LC_CTYPE, then LANG), found without touching the
// process locale. The C/POSIX character set counts as UTF-8, and a locale that
// is not installed counts as C.
//
// Statuses follow ICU's convention: 0 success, above 0 a failure (the
// UErrorCode values; u_errorName names them).
#pragma once

#include <cstddef>

// The UTF-8 code page.
constexpr long NLS2_UTF8_CODEPAGE = 1208;

// NLS2_GetLocaleNumInfo items.
constexpr int NLS2_INFO_LANGUAGE_ID = 1;
constexpr int NLS2_INFO_CODEPAGE = 9;

struct NLS2_Locale {
  char name[96];        // ICU locale id ("en_US", "de_DE"; "en_US_POSIX" for C)
  long languageId;      // Windows LCID as ICU knows it (1033 for en_US)
  long codepage;        // our code-page number; -1 when ICU cannot convert it
  char charset[64];     // ICU's canonical converter name; empty when unknown
};

// A locale handle, released with NLS2_ReleaseLocale; null with *status > 0 on
// failure. languageId 0 asks for the environment's language and codepageId 0
// for the native code page; otherwise languageId is a Windows LCID and
// codepageId a number already handed out. option is accepted and not used.
NLS2_Locale* NLS2_GetLocale(long languageId, long codepageId, int option, int* status);

// Item 1 the language id, item 9 the code page; -1 with *status > 0 for a null
// locale, another item, or a code page ICU cannot convert.
long NLS2_GetLocaleNumInfo(const NLS2_Locale* locale, int item, int* status);

void NLS2_ReleaseLocale(NLS2_Locale* locale);

// Translates srcLength bytes of src from srcCodePage into dst, in dstCodePage,
// terminated. Writes at most dstMax bytes, terminator included, and cuts only
// at a character boundary; returns the bytes written, terminator included
// (0 when nothing could be written). *srcConsumed (when given) is the number
// of source bytes behind what was written.
//
// UTF-8 to UTF-8 of valid UTF-8 is a plain copy. Anything else goes through
// ICU, whose substitution characters stand for bytes that do not convert.
// *status: 0 when everything was written, U_BUFFER_OVERFLOW_ERROR when the
// output was cut to fit, U_ILLEGAL_ARGUMENT_ERROR for a null or empty
// buffer, a null source, or a code page never handed out; ICU's own status
// when a converter cannot be opened. options is accepted and not used.
std::size_t NLS2_TranslateString(long dstCodePage, char* dst, std::size_t dstMax,
                                 long srcCodePage, const char* src, std::size_t srcLength,
                                 std::size_t* srcConsumed, int options, int* status);

// ---- Test hooks --------------------------------------------------------------

// Makes the native character set charset (an ICU or system name such as
// "ISO-8859-1") instead of the environment's; null goes back to the environment.
void NLS2_TestSetNativeCharset(const char* charset);
// While on, NLS2_GetLocale fails with U_MISSING_RESOURCE_ERROR.
void NLS2_TestFailGetLocale(bool fail);

// RAII forms of the two hooks; each restores the environment's behaviour.
class NLS2_TestNativeCharset {
 public:
  explicit NLS2_TestNativeCharset(const char* charset) { NLS2_TestSetNativeCharset(charset); }
  ~NLS2_TestNativeCharset() { NLS2_TestSetNativeCharset(nullptr); }
  NLS2_TestNativeCharset(const NLS2_TestNativeCharset&) = delete;
  NLS2_TestNativeCharset& operator=(const NLS2_TestNativeCharset&) = delete;
};

class NLS2_TestLocaleFailure {
 public:
  NLS2_TestLocaleFailure() { NLS2_TestFailGetLocale(true); }
  ~NLS2_TestLocaleFailure() { NLS2_TestFailGetLocale(false); }
  NLS2_TestLocaleFailure(const NLS2_TestLocaleFailure&) = delete;
  NLS2_TestLocaleFailure& operator=(const NLS2_TestLocaleFailure&) = delete;
};
