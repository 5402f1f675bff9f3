/*
 * Checks the NLS2 layer: how it picks a locale and native code page from the locale variables, and
 * how NLS2_TranslateString converts between code pages, reporting ICU status codes. ScopedEnv and
 * LocaleEnv control the environment each test sees. NLS2_TestNativeCharset and
 * NLS2_TestLocaleFailure are scoped hooks that override the native charset or force NLS2_GetLocale
 * to fail until they are destroyed. Locales are held in a unique_ptr that releases them. translate
 * gives NLS2_TranslateString a buffer of exactly the requested size and splits its output into the
 * written count, text, consumed count and status.
 */
#include <gtest/gtest.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Nls.h"

namespace {

// Sets (or with null unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  // The old value is saved before it is overwritten so the destructor can put it back. The
  // optional tells an unset variable apart from one set to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  // A copy would restore or unset the variable a second time in its own destructor.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The locale variables, all cleared for the scope but the ones a test sets.
struct LocaleEnv {
  // Members are built in declaration order and destroyed in reverse. A ScopedEnv a test declares
  // after its LocaleEnv is therefore destroyed first, and the original values come back last.
  ScopedEnv all{"LC_ALL", nullptr};
  ScopedEnv ctype{"LC_CTYPE", nullptr};
  ScopedEnv messages{"LC_MESSAGES", nullptr};
  ScopedEnv lang{"LANG", nullptr};
};

// unique_ptr never calls its deleter on a null pointer, so NLS2_ReleaseLocale is never handed null
// from here.
struct LocaleRelease {
  void operator()(NLS2_Locale* l) const { NLS2_ReleaseLocale(l); }
};
using Locale = std::unique_ptr<NLS2_Locale, LocaleRelease>;

Locale getLocale(long language, long codepage, int* status) {
  return Locale(NLS2_GetLocale(language, codepage, 0, status));
}

// The status starts at -1 so a call that does not set it fails the check. -2 marks "no locale",
// which cannot be mistaken for the -1 that NLS2_GetLocaleNumInfo returns when it fails.
long nativeCodePage() {
  int status = -1;
  Locale locale = getLocale(0, 0, &status);
  EXPECT_EQ(status, 0);
  if (!locale) return -2;
  const long codepage = NLS2_GetLocaleNumInfo(locale.get(), NLS2_INFO_CODEPAGE, &status);
  EXPECT_EQ(status, 0);
  return codepage;
}

// Translates into a buffer of exactly max bytes (so AddressSanitizer sees any
// write past it); the result is what the call reports, terminator dropped.
struct Translation {
  // Count of bytes NLS2_TranslateString reports writing, including the terminator.
  std::size_t written;
  std::string text;
  // Source bytes the call reports as consumed.
  std::size_t consumed;
  int status;
};

// t{} zeroes every field, so a call that writes nothing leaves text empty. Otherwise the last
// written byte must be the terminator, and it is dropped from text.
Translation translate(long dst, long src, const std::string& in, std::size_t max) {
  std::vector<char> buffer(max);
  Translation t{};
  t.written = NLS2_TranslateString(dst, buffer.data(), max, src, in.data(), in.size(), &t.consumed,
                                   8, &t.status);
  EXPECT_LE(t.written, max);
  if (t.written > 0) {
    EXPECT_EQ(buffer[t.written - 1], '\0');
    t.text.assign(buffer.data(), t.written - 1);
  }
  return t;
}

// The hook sets the native charset only for this call; its destructor restores the real one once
// nativeCodePage returns.
long numberOf(const char* charset) {
  NLS2_TestNativeCharset native(charset);
  return nativeCodePage();
}

const std::string kAeEuro = "a\xC3\xA9\xE2\x82\xAC";  // "a", e acute, euro sign

TEST(Nls, NativeCodePageOfAUTF8LocaleIs1208) {
  LocaleEnv env;
  ScopedEnv all("LC_ALL", "C.UTF-8");
  EXPECT_EQ(nativeCodePage(), NLS2_UTF8_CODEPAGE);
  int status = -1;
  Locale locale = getLocale(0, 0, &status);
  ASSERT_TRUE(locale);
  EXPECT_STREQ(locale->charset, "UTF-8");
}

// "C", "POSIX" and the case with no locale variable at all all map to the UTF-8 code page.
TEST(Nls, CharsetOfTheCLocaleCountsAsUTF8) {
  for (const char* name : {"C", "POSIX"}) {
    LocaleEnv env;
    ScopedEnv all("LC_ALL", name);
    EXPECT_EQ(nativeCodePage(), NLS2_UTF8_CODEPAGE) << name;
  }
  LocaleEnv none;  // no variable at all: C
  EXPECT_EQ(nativeCodePage(), NLS2_UTF8_CODEPAGE);
}

// Neither variable names an installed locale, so the C locale is used and neither charset counts.
TEST(Nls, LocaleThatIsNotInstalledCountsAsC) {
  LocaleEnv env;
  ScopedEnv ctype("LC_CTYPE", "xx_XX.ISO-8859-1");
  ScopedEnv lang("LANG", "yy_YY.KOI8-R");
  EXPECT_EQ(nativeCodePage(), NLS2_UTF8_CODEPAGE);
  int status = -1;
  Locale locale = getLocale(0, 0, &status);
  ASSERT_TRUE(locale);
  EXPECT_STREQ(locale->name, "en_US_POSIX");
}

// LC_ALL wins even though LC_CTYPE names a different charset.
TEST(Nls, LcAllComesBeforeLcCtype) {
  LocaleEnv env;
  ScopedEnv all("LC_ALL", "C.UTF-8");
  ScopedEnv ctype("LC_CTYPE", "xx_XX.ISO-8859-1");
  EXPECT_EQ(nativeCodePage(), NLS2_UTF8_CODEPAGE);
}

// The inner block destroys the hook before the last check. The LocaleEnv built after it clears the
// variables, so the UTF-8 result comes from the cleared environment.
TEST(Nls, NativeCharsetHookGivesIbmNumbers) {
  EXPECT_EQ(numberOf("ISO-8859-1"), 819);
  EXPECT_EQ(numberOf("UTF-8"), NLS2_UTF8_CODEPAGE);
  EXPECT_EQ(numberOf("ISO-8859-15"), 923);
  {
    NLS2_TestNativeCharset native("ISO-8859-1");
    int status = -1;
    Locale locale = getLocale(0, 0, &status);
    ASSERT_TRUE(locale);
    EXPECT_STREQ(locale->charset, "ISO-8859-1");
  }
  // Restored: the environment decides again.
  LocaleEnv env;
  EXPECT_EQ(nativeCodePage(), NLS2_UTF8_CODEPAGE);
}

// The assigned number is at least 0x10000, the same on every lookup, and works as a translation
// code page. The 6 UTF-8 bytes become 4 bytes and translate back unchanged.
TEST(Nls, CharsetWithoutIbmNumberGetsOneOfOurs) {
  const long euc = numberOf("EUC-JP");
  EXPECT_GE(euc, 0x10000);
  EXPECT_EQ(numberOf("EUC-JP"), euc);  // the same number every time
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // two kanji in UTF-8
  const Translation local = translate(euc, NLS2_UTF8_CODEPAGE, nihon, 16);
  EXPECT_EQ(local.text.size(), 4u);
  const Translation back = translate(NLS2_UTF8_CODEPAGE, euc, local.text, 16);
  EXPECT_EQ(back.text, nihon);
}

// A locale is still returned, but asking for its code page gives -1 with a positive ICU status,
// which means failure.
TEST(Nls, UnknownCharsetHasNoCodePage) {
  NLS2_TestNativeCharset native("no-such-charset");
  int status = -1;
  Locale locale = getLocale(0, 0, &status);
  ASSERT_TRUE(locale);
  EXPECT_EQ(NLS2_GetLocaleNumInfo(locale.get(), NLS2_INFO_CODEPAGE, &status), -1);
  EXPECT_GT(status, 0);
}

// The hook makes NLS2_GetLocale fail with U_MISSING_RESOURCE_ERROR. Once its destructor runs at
// the end of the block, locales are returned again.
TEST(Nls, GetLocaleFailsWhileTheHookIsOn) {
  {
    NLS2_TestLocaleFailure failure;
    int status = 0;
    EXPECT_FALSE(getLocale(0, 0, &status));
    EXPECT_EQ(status, U_MISSING_RESOURCE_ERROR);
  }
  int status = -1;
  EXPECT_TRUE(getLocale(0, 0, &status));
  EXPECT_EQ(status, 0);
}

TEST(Nls, LocaleByLanguageAndCodePage) {
  const long latin1 = numberOf("ISO-8859-1");
  int status = -1;
  Locale german = getLocale(1031, latin1, &status);
  ASSERT_TRUE(german);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(german->name, "de_DE");
  EXPECT_EQ(NLS2_GetLocaleNumInfo(german.get(), NLS2_INFO_LANGUAGE_ID, &status), 1031);
  EXPECT_EQ(NLS2_GetLocaleNumInfo(german.get(), NLS2_INFO_CODEPAGE, &status), latin1);

  EXPECT_FALSE(getLocale(0, 4242, &status));  // never handed out
  EXPECT_EQ(status, U_ILLEGAL_ARGUMENT_ERROR);
  EXPECT_FALSE(getLocale(-7, 0, &status));
  EXPECT_GT(status, 0);
}

// A null locale and item 5 both give -1 with a failure status. The language item matches the
// locale's languageId field.
TEST(Nls, NumInfoRefusesOtherItemsAndNull) {
  int status = 0;
  EXPECT_EQ(NLS2_GetLocaleNumInfo(nullptr, NLS2_INFO_CODEPAGE, &status), -1);
  EXPECT_GT(status, 0);
  Locale locale = getLocale(0, 0, &status);
  ASSERT_TRUE(locale);
  EXPECT_EQ(NLS2_GetLocaleNumInfo(locale.get(), 5, &status), -1);
  EXPECT_GT(status, 0);
  EXPECT_EQ(NLS2_GetLocaleNumInfo(locale.get(), NLS2_INFO_LANGUAGE_ID, &status), locale->languageId);
  EXPECT_EQ(status, 0);
}

TEST(Nls, ValidUTF8IsCopiedUnchanged) {
  const Translation t = translate(NLS2_UTF8_CODEPAGE, NLS2_UTF8_CODEPAGE, kAeEuro, 64);
  EXPECT_EQ(t.written, kAeEuro.size() + 1);
  EXPECT_EQ(t.text, kAeEuro);
  EXPECT_EQ(t.consumed, kAeEuro.size());
  EXPECT_EQ(t.status, 0);
}

// max counts the terminator, and kAeEuro is 1 + 2 + 3 bytes. max 4 leaves 3 bytes, enough for "a"
// and the 2-byte character. max 6 leaves 5, which is too few for the 3-byte one, so the result is
// unchanged. Only max 7 fits all 6 bytes. Because source and target are the same code page,
// consumed equals the bytes copied.
TEST(Nls, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::size_t max;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xC3\xA9"},
                                         {5, "a\xC3\xA9"}, {6, "a\xC3\xA9"}, {7, kAeEuro}}) {
    const Translation t = translate(NLS2_UTF8_CODEPAGE, NLS2_UTF8_CODEPAGE, kAeEuro, c.max);
    EXPECT_EQ(t.text, c.expected) << "max " << c.max;
    EXPECT_EQ(t.written, c.expected.size() + 1);
    EXPECT_EQ(t.consumed, c.expected.size());
    EXPECT_EQ(t.status, c.expected == kAeEuro ? 0 : U_BUFFER_OVERFLOW_ERROR);
  }
}

// With max 4 there is room for 3 bytes: "a" plus the 3-byte substitution would need 4. The
// substitution is dropped whole and only the "a" counts as consumed.
TEST(Nls, InvalidUTF8GoesThroughIcuSubstitution) {
  const Translation t = translate(NLS2_UTF8_CODEPAGE, NLS2_UTF8_CODEPAGE, "a\xFF" "b", 16);
  EXPECT_EQ(t.text, "a\xEF\xBF\xBD" "b");
  // Cut inside the substitution character: it goes whole.
  const Translation cut = translate(NLS2_UTF8_CODEPAGE, NLS2_UTF8_CODEPAGE, "a\xFF" "b", 4);
  EXPECT_EQ(cut.text, "a");
  EXPECT_EQ(cut.consumed, 1u);
}

// Each Latin-1 byte becomes two UTF-8 bytes. max 6 leaves 5 bytes, which holds two characters (4
// bytes) plus the terminator, so written is 5 and consumed is 2.
TEST(Nls, Latin1ToAndFromUTF8) {
  const long latin1 = numberOf("ISO-8859-1");
  const Translation up = translate(NLS2_UTF8_CODEPAGE, latin1, "\xE9t\xE9", 16);
  EXPECT_EQ(up.text, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(up.consumed, 3u);
  const Translation down = translate(latin1, NLS2_UTF8_CODEPAGE, "\xC3\xA9t\xC3\xA9", 16);
  EXPECT_EQ(down.text, "\xE9t\xE9");
  // The euro sign has no Latin-1 byte: ICU's substitution character stands in.
  const Translation euro = translate(latin1, NLS2_UTF8_CODEPAGE, kAeEuro, 16);
  EXPECT_EQ(euro.text, "a\xE9\x1A");
  // Cut: three e-acutes into 6 bytes leave room for two.
  const Translation cut = translate(NLS2_UTF8_CODEPAGE, latin1, "\xE9\xE9\xE9", 6);
  EXPECT_EQ(cut.text, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cut.written, 5u);
  EXPECT_EQ(cut.consumed, 2u);
  EXPECT_EQ(cut.status, U_BUFFER_OVERFLOW_ERROR);
}

// "a" plus the 4-byte character needs max 6. Any smaller max keeps "a" when there is room for it,
// and max 1 leaves only the terminator. The four UTF-16BE source bytes become the same 4-byte
// UTF-8 character, which needs max 5.
TEST(Nls, SupplementaryCharacterIsNeverSplit) {
  const std::string smile = "\xF0\x9F\x98\x80";
  for (std::size_t max = 1; max <= 6; ++max) {
    const Translation t = translate(NLS2_UTF8_CODEPAGE, NLS2_UTF8_CODEPAGE, "a" + smile, max);
    EXPECT_EQ(t.text, max == 6 ? "a" + smile : max >= 2 ? "a" : "") << "max " << max;
  }
  const Translation from16 = translate(NLS2_UTF8_CODEPAGE, numberOf("UTF-16BE"),
                                       std::string("\xD8\x3D\xDE\x00", 4), 4);
  EXPECT_EQ(from16.text, "");  // four bytes do not fit in three
  const Translation fits = translate(NLS2_UTF8_CODEPAGE, numberOf("UTF-16BE"),
                                     std::string("\xD8\x3D\xDE\x00", 4), 5);
  EXPECT_EQ(fits.text, smile);
}

// Each refused call returns 0 and leaves the buffer as it was: an unknown target code page, zero
// size, a null buffer, or a null source. Only the first case also checks the status.
TEST(Nls, RefusesWhatItCannotDo) {
  char buffer[8] = "xxxxxxx";
  int status = 0;
  EXPECT_EQ(NLS2_TranslateString(4242, buffer, sizeof buffer, NLS2_UTF8_CODEPAGE, "abc", 3, nullptr,
                                 8, &status),
            0u);
  EXPECT_EQ(status, U_ILLEGAL_ARGUMENT_ERROR);
  EXPECT_EQ(NLS2_TranslateString(NLS2_UTF8_CODEPAGE, buffer, 0, NLS2_UTF8_CODEPAGE, "abc", 3,
                                 nullptr, 8, &status),
            0u);
  EXPECT_EQ(NLS2_TranslateString(NLS2_UTF8_CODEPAGE, nullptr, 8, NLS2_UTF8_CODEPAGE, "abc", 3,
                                 nullptr, 8, &status),
            0u);
  EXPECT_EQ(NLS2_TranslateString(NLS2_UTF8_CODEPAGE, buffer, 8, NLS2_UTF8_CODEPAGE, nullptr, 3,
                                 nullptr, 8, &status),
            0u);
  EXPECT_STREQ(buffer, "xxxxxxx");
  // An empty source writes the terminator alone.
  EXPECT_EQ(NLS2_TranslateString(NLS2_UTF8_CODEPAGE, buffer, 8, numberOf("ISO-8859-1"), "", 0,
                                 nullptr, 8, &status),
            1u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
