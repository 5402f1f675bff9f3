/*
 * Tests message formatting, parameter conversion, number formatting and output conversion through
 * ICU. ZOR2_FormatMessage substitutes {0} to {9} in turn from a parameter array, undoubles
 * apostrophes in the pattern, reports U_BUFFER_OVERFLOW_ERROR and copies nothing when the result
 * exceeds the capacity, and stops once any intermediate text passes four times the capacity.
 * ZORConvertMessageParm turns UTF-8 into UTF-16 with fixed texts for null, empty and invalid
 * input, cutting at 511 units without splitting a pair; ZORConvertMessageText converts back into
 * bytes, cutting on a character boundary. The helpers use guarded or exact buffers so a write past
 * the capacity is seen.
 */
#include "runtime/FormatMessage.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "runtime/MsgTable.h"

namespace {

std::u16string u16(const std::string& utf8) {
  // Each UTF-8 byte yields at most one UTF-16 unit, so the input size plus one for a terminator is
  // always enough.
  std::u16string out(utf8.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &error);
  EXPECT_TRUE(U_SUCCESS(error)) << utf8;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string utf8(const std::u16string& text) {
  // Each UTF-16 unit becomes at most 3 UTF-8 bytes (a pair of two units becomes 4), so three bytes
  // per unit plus a terminator suffice.
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &error);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::u16string repeat16(const std::u16string& s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Formatted {
  int length;
  UErrorCode status;
  std::u16string text;  // what landed in the result buffer
  bool guardKept;       // the unit just past the capacity was not touched
};

// Formats into a buffer one unit larger than the capacity, the last unit a
// guard, with the pattern in an unterminated buffer of exactly its length.
Formatted format(const std::string& pattern, const std::vector<std::optional<std::string>>& parms,
                 int capacity = ZORMessageTextUnits) {
  const std::u16string p = u16(pattern);
  auto unterminated = std::make_unique<UChar[]>(p.size() + 1);
  std::copy(p.begin(), p.end(), unterminated.get());
  std::vector<std::u16string> texts;
  texts.reserve(parms.size());
  ZORMessageParms pointers{};
  // texts was reserved for every parameter, so pushing never reallocates and the c_str pointers
  // already stored stay valid; a null optional becomes a null pointer.
  for (std::size_t k = 0; k < parms.size(); ++k) {
    texts.push_back(parms[k] ? u16(*parms[k]) : u"");
    pointers[k] = parms[k] ? texts.back().c_str() : nullptr;
  }
  // Every unit starts as '#', the guard at index capacity included, so any unit the call did not
  // write is still '#'.
  std::vector<UChar> result(static_cast<std::size_t>(capacity) + 1, u'#');
  Formatted f{};
  f.length = ZOR2_FormatMessage("en_US", unterminated.get(), static_cast<int>(p.size()),
                                result.data(), capacity, &f.status, pointers);
  f.guardKept = result.back() == u'#';
  const std::u16string all(result.begin(), result.end() - 1);
  // The text is whatever precedes the first '#' in the capacity part, so no expected result may
  // contain '#'.
  f.text = all.substr(0, all.find(u'#'));
  return f;
}

TEST(FormatMessage, SubstitutesPlaceholdersInTurn) {
  // Substitution does {0} first, then {1} on the resulting text, up to {9}: "x {0} y" with
  // {0}="<{1}>" becomes "x <{1}> y", then "x <P1> y"; a {0} brought in by {1} stays, since {0} was
  // already done. Only one digit in braces counts, so {a}, {10} and an unclosed {0 stay as
  // written.
  const struct {
    const char* name;
    std::string pattern;
    std::vector<std::optional<std::string>> parms;
    std::string expected;
  } cases[] = {
      {"message 17",
       zorenu[17],
       {"server1"},
       "ZORA0017I Application server server1 is now active."},
      {"repeated placeholder", "{0}-{0}", {"ab"}, "ab-ab"},
      {"earlier parameter brings a later placeholder", "x {0} y", {"<{1}>", "P1"}, "x <P1> y"},
      {"later parameter's placeholder is not re-searched", "{1}", {"P0", "{0}"}, "{0}"},
      {"null parameter keeps its placeholder", "{0} {1} {2}", {"a", std::nullopt, "c"}, "a {1} c"},
      {"doubled apostrophe", "it''s '' and ' and '''", {}, "it's ' and ' and ''"},
      {"apostrophes in parameters stay doubled", "{0}", {"a''b"}, "a''b"},
      {"all ten",
       "{9}{8}{7}{6}{5}{4}{3}{2}{1}{0}",
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
       "9876543210"},
      {"braces that are no placeholder", "{a} {10} {0", {"X"}, "{a} {10} {0"},
      {"empty pattern", "", {"a"}, ""},
  };
  for (const auto& c : cases) {
    const Formatted f = format(c.pattern, c.parms);
    EXPECT_EQ(f.status, U_ZERO_ERROR) << c.name;
    EXPECT_EQ(utf8(f.text), c.expected) << c.name;
    // The length counts UTF-16 units of the result, not bytes.
    EXPECT_EQ(f.length, static_cast<int>(u16(c.expected).size())) << c.name;
  }
}

TEST(FormatMessage, ResultOfExactlyTheCapacityHasNoTerminator) {
  // Five units fill capacity 5 exactly: status stays zero, no terminator is written and the guard
  // is untouched.
  const Formatted f = format("{0}", {"abcde"}, 5);
  EXPECT_EQ(f.status, U_ZERO_ERROR);
  EXPECT_EQ(f.length, 5);
  EXPECT_EQ(f.text, u"abcde");
  EXPECT_TRUE(f.guardKept);
}

TEST(FormatMessage, LongerResultIsStatus15AndCopiesNothing) {
  // Six units are needed: status 15 is U_BUFFER_OVERFLOW_ERROR, the length returned is the size
  // needed, and the buffer is left unwritten.
  const Formatted f = format("{0}", {"abcdef"}, 5);
  EXPECT_EQ(f.status, U_BUFFER_OVERFLOW_ERROR);
  EXPECT_EQ(static_cast<int>(f.status), 15);
  EXPECT_EQ(f.length, 6);
  EXPECT_EQ(f.text, u"");
  EXPECT_TRUE(f.guardKept);
}

// p0 = 170 x "{1}", p1 = 170 x "{2}", ...: each step multiplies the length by
// 170. It stops at the ceiling (4 x capacity) long before the tenth step.
TEST(FormatMessage, PlaceholderChainStopsAtTheCeiling) {
  std::vector<std::optional<std::string>> chain;
  // Parameter k-1 is 170 copies of {k}; for k = 10 that is {0}, which was already substituted and
  // so is never expanded again.
  for (int k = 1; k <= 10; ++k) chain.push_back(repeat(std::string("{").append(std::to_string(k % 10)).append("}"), 170));
  // "{0}" becomes 510 units, then each of those 170 "{1}" becomes 510 units, 86700 in all, and so
  // on until a step passes the ceiling.
  const Formatted f = format("{0}", chain);
  EXPECT_EQ(f.status, U_BUFFER_OVERFLOW_ERROR);
  // The length reported is that of the step that first passed the ceiling, so it lies above 4 ×
  // capacity but at most 170 times it.
  EXPECT_GT(f.length, 4 * ZORMessageTextUnits);
  EXPECT_LE(f.length, 170 * 4 * ZORMessageTextUnits);
  EXPECT_EQ(f.text, u"");
}

TEST(FormatMessage, CeilingJudgesEachStepNotOnlyTheEnd) {
  // Under the ceiling a text that grows and shrinks again formats as before.
  const Formatted under = format("{0}", {repeat("{1}", 13), ""}, 10);  // 39 units at most
  EXPECT_EQ(under.status, U_ZERO_ERROR);
  EXPECT_EQ(under.text, u"");
  // Past it the same shape stops, although the end would have fitted.
  const Formatted over = format("{0}", {repeat("{1}", 14), ""}, 10);  // 42 units > 40
  EXPECT_EQ(over.status, U_BUFFER_OVERFLOW_ERROR);
  EXPECT_EQ(over.length, 42);
}

TEST(FormatMessage, NullResultOrNegativeLengthsAreSafe) {
  UErrorCode status = U_ILLEGAL_ARGUMENT_ERROR;
  const UChar pattern[] = {u'a', u'b'};
  // A null result with capacity 0 returns the needed 2 and sets overflow, replacing the error
  // status passed in.
  EXPECT_EQ(ZOR2_FormatMessage("x", pattern, 2, nullptr, 0, &status), 2);
  EXPECT_EQ(status, U_BUFFER_OVERFLOW_ERROR);
  // A negative pattern length counts as empty: 0 with a zero status.
  EXPECT_EQ(ZOR2_FormatMessage(nullptr, pattern, -4, nullptr, 0, &status), 0);
  EXPECT_EQ(status, U_ZERO_ERROR);
  // Null pattern and null status: returns 0 and writes no status.
  EXPECT_EQ(ZOR2_FormatMessage(nullptr, nullptr, 7, nullptr, 0, nullptr), 0);
}

TEST(FormatMessage, TracesItsCallUnderDetail) {
  // The detail flag on unit ZORCALOG makes each call write exactly one line, starting with the
  // locale and pattern.
  RAS1_FlagsScope flags("ZORCALOG", RAS1_DETAIL);
  RAS1_Capture capture;
  UErrorCode status;
  const UChar pattern[] = {u'a'};
  ZOR2_FormatMessage("de_DE", pattern, 1, nullptr, 0, &status);
  const auto texts = capture.texts("ZORCALOG");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Format Message locale de_DE pattern ", 0), 0u);
  EXPECT_NE(texts[0].find(" of length 1 result "), std::string::npos);
}

// ---- Parameters ----------------------------------------------------------------

struct Converter {
  explicit Converter(const char* name, bool strict = true) {
    UErrorCode error = U_ZERO_ERROR;
    // Strict opens through ZOROpenStrictConverter; otherwise ucnv_open keeps ICU's default
    // substituting callbacks.
    handle = strict ? ZOROpenStrictConverter(name, &error) : ucnv_open(name, &error);
    EXPECT_TRUE(U_SUCCESS(error)) << name;
  }
  ~Converter() {
    if (handle) ucnv_close(handle);
  }
  UConverter* handle = nullptr;
};

TEST(FormatMessage, ParametersConvertWithTheirSpecifiedStandIns) {
  Converter utf8("utf-8");
  const std::string smiley = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // Null gives (null), empty gives (none), and invalid UTF-8 gives (bad UTF-8) with a failure
  // status. Valid text is cut at 511 units: 300 smileys need 600 units, 255 pairs fill 510, and
  // the 256th would need units 511 and 512, so it is left out. Input past the 511th unit is not
  // converted, so the bad pair after 511 'w's is never judged.
  const struct {
    const char* name;
    std::optional<std::string> parm;
    std::u16string expected;
    bool failed;
  } cases[] = {
      {"plain", "server1", u"server1", false},
      {"null", std::nullopt, u"(null)", false},
      {"empty", "", u"(none)", false},
      {"multi-byte", "caf\xC3\xA9 " + smiley, u"caf\u00E9 \U0001F600", false},
      {"invalid byte pair C3 28", "a\xC3\x28", u"(bad UTF-8)", true},
      {"truncated character at the end", "ab\xE2\x82", u"(bad UTF-8)", true},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", u"(bad UTF-8)", true},
      {"600 units cut to 511", std::string(600, 'x'), std::u16string(511, u'x'), false},
      {"exactly 511 units", std::string(511, 'y'), std::u16string(511, u'y'), false},
      {"pair never split at the cut", repeat(smiley, 300), repeat16(u"\U0001F600", 255), false},
      {"what lies behind the cut is not judged", std::string(511, 'w') + "\xC3\x28",
       std::u16string(511, u'w'), false},
  };
  for (const auto& c : cases) {
    ZORMessageParm out;
    const UErrorCode error =
        ZORConvertMessageParm(utf8.handle, c.parm ? c.parm->c_str() : nullptr, out);
    const std::u16string got(out.text, static_cast<std::size_t>(out.length));
    // In every case out.text is terminated right after its length units.
    EXPECT_EQ(out.text[out.length], u'\0') << c.name;
    EXPECT_EQ(U_FAILURE(error), c.failed) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FormatMessage, ParameterWithoutAConverterIsBad) {
  ZORMessageParm out;
  // A null converter gives the same bad-input text and a failure status.
  EXPECT_TRUE(U_FAILURE(ZORConvertMessageParm(nullptr, "abc", out)));
  EXPECT_EQ(std::u16string(out.text, static_cast<std::size_t>(out.length)), u"(bad UTF-8)");
}

TEST(FormatMessage, NumbersFormatStraightToText) {
  // Hex prints the value's low width bytes without leading zeros: -1 at width 4 is eight Fs, at
  // width 8 sixteen, and width 1 gives two; decimal ignores the width, and the lowest long long
  // prints whole.
  const struct {
    long long value;
    int type;
    int width;
    const char* expected;
  } cases[] = {
      {-5, ZORMsgNumber, 4, "-5"},
      {255, ZORMsgHex, 4, "FF"},
      {0, ZORMsgHex, 4, "0"},
      {-1, ZORMsgHex, 4, "FFFFFFFF"},
      {-1, ZORMsgHex, 8, "FFFFFFFFFFFFFFFF"},
      {-1, ZORMsgHex, 1, "FF"},
      {0x1234567890LL, ZORMsgHex, 8, "1234567890"},
      {-9223372036854775807LL - 1, ZORMsgNumber, 8, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    char out[32];
    const int n = ZORFormatNumberParm(c.value, c.type, c.width, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.value;
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
  }
  char small[3];
  // A 3-byte buffer takes two digits and a terminator; the return is the 2 written, not the 5
  // needed.
  EXPECT_EQ(ZORFormatNumberParm(12345, ZORMsgNumber, 4, small, sizeof small), 2);
  EXPECT_STREQ(small, "12");
}

// ---- Output ----------------------------------------------------------------------

struct Converted {
  std::string text;
  int length;
  UErrorCode status;
};

// Into a buffer of exactly size bytes, so AddressSanitizer sees a write past it.
Converted convert(UConverter* converter, const std::u16string& text, int size) {
  auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(size));
  Converted c{};
  c.length = ZORConvertMessageText(converter, text.data(), static_cast<int>(text.size()),
                                   buffer.get(), size, &c.status);
  c.text = buffer.get();
  // The return is the byte count before the terminator, at most size - 1 so the terminator always
  // fits.
  EXPECT_EQ(c.length, static_cast<int>(c.text.size()));
  EXPECT_LE(c.length, size - 1);
  return c;
}

TEST(FormatMessage, OutputIsCutOnACharacterBoundary) {
  Converter utf8("utf-8");
  // 2 + 3 + 3 = 8 bytes, so with the terminator the whole text needs 9.
  const std::u16string euros = u"ab\u20AC\u20AC";  // 2 + 3 + 3 bytes
  // Size 8 leaves 7 bytes: the second euro would need bytes 6 to 8, so only "ab" and one euro (5
  // bytes) remain. Size 6 leaves 5, the same; size 5 leaves 4, too few for the first euro; size 1
  // leaves only the terminator.
  const struct {
    int size;
    std::string expected;
  } cases[] = {
      {9, "ab\xE2\x82\xAC\xE2\x82\xAC"},  // fits with its terminator
      {8, "ab\xE2\x82\xAC"},              // the second euro would be split
      {6, "ab\xE2\x82\xAC"},
      {5, "ab"},
      {1, ""},
  };
  for (const auto& c : cases) {
    const Converted out = convert(utf8.handle, euros, c.size);
    EXPECT_EQ(out.status, U_ZERO_ERROR) << c.size;
    EXPECT_EQ(out.text, c.expected) << c.size;
  }
  const Converted pairs = convert(utf8.handle, repeat16(u"\U0001F600", 600), 2048);
  // 2047 usable bytes hold 511 whole four-byte characters, 2044 bytes; the 512th would be split.
  EXPECT_EQ(pairs.length, 2044);  // 511 whole characters of 4 bytes
}

TEST(FormatMessage, LocalOutputIsCutOnACharacterBoundaryToo) {
  Converter sjis("Shift_JIS", false);
  // Size 6 holds all 5 bytes; size 5 leaves 4 and drops the last character; size 3 leaves 2, too
  // few for "a" and the first two-byte character.
  const std::u16string text = u"a\u3042\u3044";  // 1 + 2 + 2 bytes
  EXPECT_EQ(convert(sjis.handle, text, 6).length, 5);
  EXPECT_EQ(convert(sjis.handle, text, 5).text, "a\x82\xA0");
  EXPECT_EQ(convert(sjis.handle, text, 3).text, "a");
}

TEST(FormatMessage, UnpairedSurrogateFailsTheStrictConversion) {
  Converter utf8("utf-8");
  // 0xD800 with no low surrogate after it is an unpaired high surrogate.
  const std::u16string broken = u"ab" + std::u16string(1, static_cast<char16_t>(0xD800)) + u"cd";
  // The strict conversion fails and leaves an empty string.
  const Converted out = convert(utf8.handle, broken, 64);
  EXPECT_TRUE(U_FAILURE(out.status));
  EXPECT_EQ(out.text, "");
  // The converter is usable again right after.
  EXPECT_EQ(convert(utf8.handle, u"ok", 64).text, "ok");
  // Past the cut it is never reached.
  EXPECT_EQ(convert(utf8.handle, broken, 3).text, "ab");
}

TEST(FormatMessage, SubstitutingLocalConverterKeepsTheLine) {
  Converter latin1("ISO-8859-1", false);
  // ISO-8859-1 has no euro; the substituting converter writes 0x1A for it and reports success.
  const Converted out = convert(latin1.handle, u"caf\u00E9 \u20AC", 64);
  EXPECT_EQ(out.status, U_ZERO_ERROR);
  EXPECT_EQ(out.text, "caf\xE9 \x1A");
}

TEST(FormatMessage, OutputRefusesUnusableArguments) {
  Converter utf8("utf-8");
  UErrorCode status = U_ZERO_ERROR;
  char out[4] = "xyz";
  // A null converter returns 0 and sets U_ILLEGAL_ARGUMENT_ERROR.
  EXPECT_EQ(ZORConvertMessageText(nullptr, u"a", 1, out, 4, &status), 0);
  EXPECT_EQ(status, U_ILLEGAL_ARGUMENT_ERROR);
  // Size 0 returns 0; there is no room even for a terminator.
  EXPECT_EQ(ZORConvertMessageText(utf8.handle, u"a", 1, out, 0, &status), 0);
  // Null text with room returns 0, writes an empty terminated string and leaves the status at
  // zero.
  EXPECT_EQ(ZORConvertMessageText(utf8.handle, nullptr, 5, out, 4, &status), 0);
  EXPECT_EQ(status, U_ZERO_ERROR);
  EXPECT_STREQ(out, "");
}

}  // namespace
