/*
 * Exercises ZORUTF8Handler through gtest. The areas covered are cutting UTF-8 text to a byte limit
 * without splitting a character, counting characters, taking character-indexed substrings,
 * copying, and converting between UTF-8 and the native code page. Conversion tests name the native
 * charset with the NativeCodePage guard, which also makes the handler forget its cached code page
 * so the test's first conversion looks it up again. RAS1_FlagsScope turns on ZORCUTF8 tracing and
 * RAS1_Capture collects the texts. Tests can then check both the messages and how often the
 * once-per-process lookup ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Nls.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"

namespace {

using H = ZORUTF8Handler;

// Forgets the process's native code page and makes charset (null: the
// environment's) the native one for the scope; on the way out the next use
// looks the environment up again.
class NativeCodePage {
 public:
  explicit NativeCodePage(const char* charset) {
    NLS2_TestSetNativeCharset(charset);
    H::resetNativeCodePageForTesting();
  }
  ~NativeCodePage() {
    NLS2_TestSetNativeCharset(nullptr);
    H::resetNativeCodePageForTesting();
  }
  // Copying is deleted because a copy's destructor would restore the environment and reset the
  // cache a second time, under another guard still in scope.
  NativeCodePage(const NativeCodePage&) = delete;
  NativeCodePage& operator=(const NativeCodePage&) = delete;
};

// Counts matching ZORCUTF8 trace texts rather than only testing presence. This lets tests assert
// that a message was written exactly once, for example across racing threads.
std::size_t countContaining(const RAS1_Capture& capture, const std::string& fragment) {
  std::size_t n = 0;
  for (const auto& text : capture.texts("ZORCUTF8"))
    if (text.find(fragment) != std::string::npos) ++n;
  return n;
}

const std::string kEuro = "\xE2\x82\xAC";
// Six bytes: 'a' at 0, 'b' at 1, the 3-byte character at 2..4, 'c' at 5.
const std::string kAb3c = "ab" + kEuro + "c";  // two letters, a 3-byte character, a letter

// ---- cutting ---------------------------------------------------------------

TEST(UTF8Handler, TruncateNeverSplitsACharacter) {
  // A limit of 4 from the head would end inside the 3-byte character, so the cut backs off to
  // "ab". From the tail, the last 4 bytes begin at the lead byte, so that character and "c" fit
  // exactly.
  EXPECT_EQ(H(kAb3c).safelyTruncate(4, H::keepHead), "ab");
  EXPECT_EQ(H(kAb3c).safelyTruncate(4, H::keepTail), kEuro + "c");
}

TEST(UTF8Handler, TruncateLeavesShortTextAloneAndCutsAsciiExactly) {
  for (auto direction : {H::keepHead, H::keepTail}) {
    // A limit equal to the text's 6 bytes, or above it, returns the text whole.
    EXPECT_EQ(H(kAb3c).safelyTruncate(6, direction), kAb3c);
    EXPECT_EQ(H(kAb3c).safelyTruncate(60, direction), kAb3c);
    EXPECT_EQ(H("").safelyTruncate(0, direction), "");
  }
  // Pure ASCII has a character boundary at every byte, so the cut lands exactly on the limit.
  EXPECT_EQ(H("abcdefgh").safelyTruncate(3, H::keepHead), "abc");
  EXPECT_EQ(H("abcdefgh").safelyTruncate(3, H::keepTail), "fgh");
  EXPECT_EQ(H("abcdefgh").safelyTruncate(0, H::keepTail), "");
}

TEST(UTF8Handler, TruncateTable) {
  const std::string e2 = "\xC3\xA9";
  struct Case {
    std::string text;
    std::size_t max;
    H::truncateDirection direction;
    std::string expected;
  };
  // Each e2 is 2 bytes: three make 6, a limit of 5 keeps two whole characters, and 1 keeps none.
  // With a clamped lead, "\xFC" swallows the "ab" after it as one 3-byte character, which a limit
  // of 2 cannot hold but 4 can with "y". "\xF0" alone at the end is a 1-byte character, while
  // "\xF0x" is one 2-byte character.
  const std::vector<Case> cases = {
      {e2 + e2 + e2, 5, H::keepHead, e2 + e2},
      {e2 + e2 + e2, 1, H::keepHead, ""},
      {e2 + e2 + e2, 5, H::keepTail, e2 + e2},
      {e2 + e2 + e2, 1, H::keepTail, ""},
      {"a" + kEuro, 3, H::keepHead, "a"},
      {"a" + kEuro, 3, H::keepTail, kEuro},
      // Starting with continuation bytes: the cut stops at the start.
      {"\x80\x80\x80\x80", 2, H::keepHead, ""},
      {"\x80\x80" "ab", 3, H::keepHead, "\x80\x80" "a"},
      // A run of stray continuation bytes goes with the byte before it.
      {"a\x80\x80" "b", 3, H::keepHead, "a\x80\x80"},
      {"a\x80\x80" "b", 2, H::keepHead, ""},
      // A lead byte that announces more than remains: clamped at the end.
      {"xy\xFC" "ab", 2, H::keepTail, ""},
      {"xy\xFC" "ab", 4, H::keepTail, "y\xFC" "ab"},
      {"x\xF0", 1, H::keepTail, "\xF0"},
      {"\xF0x", 1, H::keepTail, ""},
  };
  // The failure message shows the input through ZORDebug_PrintUTF8, so stray and lead bytes are
  // readable.
  for (const Case& c : cases)
    EXPECT_EQ(H(c.text).safelyTruncate(c.max, c.direction), c.expected)
        << ZORDebug_PrintUTF8(c.text.data(), static_cast<int>(c.text.size())).c_str() << " max " << c.max
        << " direction " << c.direction;
}

// The literal cut from the end: remove the last character (its continuation
// bytes, then its lead byte) until the text fits, stopping at the start.
std::string literalCutFromEnd(const std::string& s, std::size_t max) {
  // Worked example: "a\x80\x80b" with max 2 drops "b", then the two continuation bytes, then "a",
  // giving "". The run goes with its lead byte.
  std::size_t end = s.size();
  while (end > max) {
    while (end > 0 && (static_cast<unsigned char>(s[end - 1]) & 0xC0) == 0x80) --end;
    // Continuation bytes reaching the start have no lead byte, so the inner loop leaves end at 0
    // and the cut stops with an empty result.
    if (end == 0) break;
    --end;
  }
  return s.substr(0, end);
}

TEST(UTF8Handler, BackingOffFromTheLimitMatchesRemovingCharactersOneByOne) {
  // A fixed seed makes any failing round reproduce on every run.
  std::mt19937 random(12345);
  // The mix of ASCII, continuation bytes, leads announcing 2 to 6 bytes, NUL and 0xFF produces
  // stray runs, clamped leads and embedded NULs in the same text.
  const unsigned char alphabet[] = {'a', 0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xF8, 0xFC, 0x00, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, '\0');
    for (char& c : text) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
    // Texts are at most 23 bytes and limits range up to 25, so some rounds have a limit at or
    // above the text's size.
    const std::size_t max = random() % 26;
    H handler(text);
    // Only texts that containsDBCharacters flags are compared against the literal cut.
    if (!handler.containsDBCharacters()) continue;
    ASSERT_EQ(handler.safelyTruncate(max, H::keepHead), text.size() <= max ? text : literalCutFromEnd(text, max))
        << ZORDebug_PrintUTF8(text.data(), static_cast<int>(text.size())).c_str() << " max " << max;
  }
}

// ---- lengths, counts, substrings -------------------------------------------

TEST(UTF8Handler, LengthOfCharFollowsTheTable) {
  auto length = [](unsigned byte) {
    const unsigned char b = static_cast<unsigned char>(byte);
    return static_cast<int>(H::getLengthOfChar(&b));
  };
  // The length comes from the first byte alone. 0x80..0xBF stand as one byte each, and 0xC0, 0xE0,
  // 0xF0, 0xF8 and 0xFC begin 2 to 6 bytes, with 0xFF treated like 0xFC.
  EXPECT_EQ(length(0x00), 1);
  EXPECT_EQ(length(0x7F), 1);
  EXPECT_EQ(length(0x80), 1);
  EXPECT_EQ(length(0x81), 1);
  EXPECT_EQ(length(0xBF), 1);
  EXPECT_EQ(length(0xC0), 2);
  EXPECT_EQ(length(0xDF), 2);
  EXPECT_EQ(length(0xE0), 3);
  EXPECT_EQ(length(0xF0), 4);
  EXPECT_EQ(length(0xF8), 5);
  EXPECT_EQ(length(0xFC), 6);
  EXPECT_EQ(length(0xFF), 6);
}

TEST(UTF8Handler, CountsCharacters) {
  EXPECT_EQ(H("hello").getNumChars(), 5u);
  // Six bytes hold four characters: two letters, one 3-byte character and one letter.
  EXPECT_EQ(H(kAb3c).getNumChars(), 4u);
  EXPECT_EQ(H("a\x80" "b").getNumChars(), 3u);  // a stray continuation byte counts once
  EXPECT_EQ(H("a\xE2").getNumChars(), 2u);      // a short last character counts once
  EXPECT_EQ(H("").getNumChars(), 0u);
  // A handler over a null string pointer counts no characters.
  EXPECT_EQ(H(static_cast<const std::string*>(nullptr)).getNumChars(), 0u);
}

TEST(UTF8Handler, ContainsDBCharacters) {
  EXPECT_EQ(H("plain ascii text, longer than eight").containsDBCharacters(), 0);
  // The single 0x80 comes after more than eight ASCII bytes and still flips the result.
  EXPECT_EQ(H("plain ascii text, longer than eight\x80").containsDBCharacters(), 1);
  EXPECT_EQ(H(kAb3c).containsDBCharacters(), 1);
}

TEST(UTF8Handler, Substrings) {
  const std::string e2 = "\xC3\xA9";
  // Four characters of 1, 2, 3 and 1 bytes. substr takes a character start and count, clamps a
  // count past the end, and gives "" for a start at or past the fourth character. h(i) gives the
  // one character at index i.
  const H h("a" + e2 + kEuro + "b");
  EXPECT_EQ(h.substr(1, 2), e2 + kEuro);
  EXPECT_EQ(h.substr(2, 100), kEuro + "b");
  EXPECT_EQ(h.substr(4, 1), "");
  EXPECT_EQ(h.substr(10, 1), "");
  EXPECT_EQ(h(3), "b");
  EXPECT_EQ(h(0), "a");
  EXPECT_EQ(H("abcdef").substr(2, 100), "cdef");
  EXPECT_EQ(H("abcdef").substr(6, 1), "");
  // A lone lead at the end is one character of one byte.
  EXPECT_EQ(H("a\xF0").substr(1, 1), "\xF0");
  EXPECT_EQ(H("a\xF0").substr(2, 1), "");
}

TEST(UTF8Handler, WorksOnTheCallersStringAndCopies) {
  std::string callers = kAb3c;
  // The pointer constructor keeps the caller's string: text() shares its data, and later changes
  // to it show through.
  H onCallers(&callers);
  EXPECT_EQ(onCallers.text().data(), callers.data());
  EXPECT_EQ(onCallers.getNumChars(), 4u);

  // Copying takes a private copy of the text, which later changes to the caller's string leave
  // alone.
  H copy(onCallers);
  EXPECT_NE(copy.text().data(), callers.data());
  EXPECT_EQ(copy.text(), kAb3c);
  callers = "changed";
  EXPECT_EQ(copy.text(), kAb3c);
  EXPECT_EQ(onCallers.text(), "changed");  // the caller's string as it is now

  H assigned("x");
  assigned = copy;
  EXPECT_EQ(assigned.text(), kAb3c);
  EXPECT_EQ(assigned.getNumChars(), 4u);
  // Self-assignment must leave the text and its count intact.
  assigned = assigned;
  EXPECT_EQ(assigned.text(), kAb3c);

  // A null char pointer gives an empty string that still counts as present; a null string pointer
  // gives none.
  EXPECT_EQ(H(static_cast<const char*>(nullptr)).text(), "");
  EXPECT_TRUE(H(static_cast<const char*>(nullptr)).hasString());
  EXPECT_FALSE(H(static_cast<const std::string*>(nullptr)).hasString());
}

TEST(UTF8Handler, LongTextsAreCopiedToo) {
  // Sizes straddle 512 bytes so copying is checked on both sides of that size.
  for (std::size_t size : {511u, 512u, 513u, 5000u}) {
    std::string text(size, 'x');
    // Replacing the last three bytes with the 3-byte character makes size bytes hold size-2
    // characters.
    text.replace(size - 3, 3, kEuro);
    H original(text);
    H copy(original);
    H assigned("short");
    assigned = original;
    // Overwriting the source afterwards shows that all three handlers hold their own copy.
    text.assign(size, 'y');
    for (const H* h : {&original, &copy, &assigned}) {
      EXPECT_EQ(h->text().size(), size);
      EXPECT_EQ(h->getNumChars(), size - 2);
      // A limit of size-1 ends inside the final character, so only the size-3 'x' bytes remain.
      EXPECT_EQ(h->safelyTruncate(size - 1, H::keepHead), std::string(size - 3, 'x'));
      EXPECT_EQ(h->safelyTruncate(4, H::keepTail), "x" + kEuro);
    }
    assigned = H("short again");
    EXPECT_EQ(assigned.text(), "short again");
  }
}

// ---- conversions -----------------------------------------------------------

TEST(UTF8Handler, UTF8NativeConvertsUnchanged) {
  NativeCodePage native("UTF-8");
  // With a UTF-8 native charset, both directions return the bytes unchanged.
  EXPECT_EQ(H::createFromLocalString(kAb3c.c_str()), kAb3c);
  EXPECT_EQ(H(kAb3c).convertToLocalString(), kAb3c);
}

TEST(UTF8Handler, SingleByteFormReplacesMultiByteCharacters) {
  NativeCodePage native("UTF-8");
  // Each multi-byte character becomes the replacement text once, whatever its length. A null
  // replacement gives "_" here as well.
  EXPECT_EQ(H("a\xC3\xA9" "b").convertToSBLocalString("_"), "a_b");
  EXPECT_EQ(H("a\xC3\xA9" "b").convertToSBLocalString(nullptr), "a_b");
  EXPECT_EQ(H("a" + kEuro + "b").convertToSBLocalString("??"), "a??b");
  EXPECT_EQ(H("plain").convertToSBLocalString("_"), "plain");
  // A truncated last character is replaced too.
  EXPECT_EQ(H("a\xE2").convertToSBLocalString("_"), "a_");  // a short last character
}

TEST(UTF8Handler, EmptyAndNullGiveEmpty) {
  // Detail and error tracing are both needed for the capture to see these messages.
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_DETAIL | RAS1_ERROR);
  RAS1_Capture capture;
  EXPECT_EQ(H::createFromLocalString(nullptr), "");
  EXPECT_TRUE(capture.contains("Input native string is NULL. Empty UTF8 string created"));
  EXPECT_EQ(H::createFromLocalString(""), "");
  EXPECT_TRUE(capture.contains("Input native string is empty. Empty UTF8 string created"));
  EXPECT_EQ(H("").convertToLocalString(), "");
  EXPECT_TRUE(capture.contains("UTF8 string is empty. Conversion not performed"));
  EXPECT_EQ(H(static_cast<const std::string*>(nullptr)).convertToLocalString(), "");
  EXPECT_TRUE(capture.contains("Invalid ZORUTF8Handler state: pString is NULL. Conversion not performed"));
}

TEST(UTF8Handler, Latin1Native) {
  NativeCodePage native("ISO-8859-1");
  // The lookup gives 819 for this charset.
  EXPECT_EQ(H::initNativeNLS2CodePageContext(), 819);
  EXPECT_EQ(H::createFromLocalString("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(H("\xC3\xA9t\xC3\xA9").convertToLocalString(), "\xE9t\xE9");
  EXPECT_EQ(H("a" + kEuro).convertToLocalString(), "a\x1A");  // ICU's substitution byte
  // Both multi-byte characters are replaced, including one the native charset could represent.
  EXPECT_EQ(H("a" + kEuro + "\xC3\xA9").convertToSBLocalString("_"), "a__");
}

TEST(UTF8Handler, LookupTracesTheSystemsOwnTexts) {
  NativeCodePage native("UTF-8");
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_DETAIL | RAS1_ERROR);
  RAS1_Capture capture;
  // The first lookup traces its steps; the second call returns the cached value without repeating
  // them.
  EXPECT_EQ(H::initNativeNLS2CodePageContext(), 1208);
  EXPECT_TRUE(capture.contains("Platfrom NLS1 locale codepage constant is [1208]"));
  EXPECT_TRUE(capture.contains("Successfully set 1NativeCodePage: 1208"));
  EXPECT_TRUE(capture.contains("bConvertNativeToUTF: 1  lNativeCodePage: 1208"));
  capture.clear();
  EXPECT_EQ(H::initNativeNLS2CodePageContext(), 1208);
  EXPECT_FALSE(capture.contains("Platfrom NLS1"));  // once per process
}

TEST(UTF8Handler, FailedLookupMakesEveryConversionEmptyAndIsNotRetried) {
  NativeCodePage native("UTF-8");
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_DETAIL | RAS1_ERROR);
  RAS1_Capture capture;
  {
    // The lookup fails only while this object is in scope, but the handler keeps the result -1.
    NLS2_TestLocaleFailure failure;
    EXPECT_EQ(H::createFromLocalString("abc"), "");
  }
  EXPECT_EQ(countContaining(capture, "Failed to set lNativeCodePage using getNativeNLS2CodePageConstant"), 1u);
  EXPECT_TRUE(capture.contains("bConvertNativeToUTF: 0  lNativeCodePage: -1"));
  // The locale service works again, but the process has decided.
  EXPECT_EQ(H::createFromLocalString("abc"), "");
  EXPECT_EQ(H("abc").convertToLocalString(), "");
  EXPECT_EQ(H("a\xC3\xA9").convertToSBLocalString("_"), "");
  EXPECT_EQ(ZORGetLastError(nullptr, 2), "");
  EXPECT_EQ(countContaining(capture, "Failed to set lNativeCodePage"), 1u);
  EXPECT_GE(countContaining(capture, "Not translatable. Code page not defined"), 3u);
}

TEST(UTF8Handler, UnknownCharsetIsAFailedLookup) {
  NativeCodePage native("no-such-charset");
  // A charset name the lookup does not know ends like a failed lookup, with -1.
  EXPECT_EQ(H::initNativeNLS2CodePageContext(), -1);
  EXPECT_EQ(H::createFromLocalString("abc"), "");
}

TEST(UTF8Handler, ConcurrentFirstUsesLookUpOnce) {
  NativeCodePage native("UTF-8");
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_DETAIL);
  RAS1_Capture capture;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  // All eight threads spin on go so that their first conversions race. Each writes only its own
  // slot in results, which is read after join.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = H::createFromLocalString("same");
    });
  go.store(true);
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "same");
  // The lookup and its success message appear once despite eight simultaneous first uses.
  EXPECT_EQ(countContaining(capture, "Platfrom NLS1 locale codepage constant"), 1u);
  EXPECT_EQ(countContaining(capture, "Successfully set 1NativeCodePage: 1208"), 1u);
}

TEST(UTF8Handler, TranslateStringRefusals) {
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_DETAIL | RAS1_ERROR);
  RAS1_Capture capture;
  // Arguments are source, length in bytes, from and to code pages, the two strings' labels and the
  // output buffer size. The trace shows 4 bytes converted from 3 source bytes.
  EXPECT_EQ(H::translateString("abc", 3, 1208, 1208, nullptr, nullptr, 16), "abc");
  EXPECT_TRUE(capture.contains("Input From CodePage: 1208   Output To CodePage: 1208   MaxSize To String (bytes): 16"));
  EXPECT_TRUE(capture.contains("Translating From to To. From string length: 3 bytes"));
  EXPECT_TRUE(capture.contains("NLS2_TranslateString results. NumBytesConverted: 4  NumBytesConvertedFromSrc: 3  err: 0"));
  // With no labels, the first ZORCUTIL text is a dump headed "String to be translated".
  EXPECT_EQ(capture.texts("ZORCUTIL").front().rfind("String to be translated   @", 0), 0u);

  capture.clear();
  // Each refusal returns "" and names the offending argument using the labels "A" and "B": code
  // page 0, a null source, a zero buffer size and an empty source.
  EXPECT_EQ(H::translateString("abc", 3, 0, 1208, "A", "B", 16), "");
  EXPECT_TRUE(capture.contains("Not translatable. Code page not defined"));
  EXPECT_EQ(H::translateString(nullptr, 3, 1208, 1208, "A", "B", 16), "");
  EXPECT_TRUE(capture.contains("Not translatable. A String is NULL"));
  EXPECT_EQ(H::translateString("abc", 3, 1208, 1208, "A", "B", 0), "");
  EXPECT_TRUE(capture.contains("Not translatable. Invalid B string buffer size: 0"));
  EXPECT_EQ(H::translateString("abc", 0, 1208, 1208, "A", "B", 16), "");
  EXPECT_TRUE(capture.contains("Not translatable. A String is empty"));
}

TEST(UTF8Handler, SourceThatConvertsToNothingGivesEmpty) {
  EXPECT_EQ(H::translateString("abc", 3, 1208, 4242, "A", "B", 16), "");  // never handed out: 0 written
  // A 3-byte buffer holds "a" but not "a" plus the 2-byte character plus a terminator.
  EXPECT_EQ(H::translateString("abc", 3, 1208, 1208, "A", "B", 1), "");   // room for the terminator only
  EXPECT_EQ(H::translateString("a\xC3\xA9", 3, 1208, 1208, "A", "B", 3), "a");
}

TEST(UTF8Handler, BufferThatCannotBeAllocatedGivesEmpty) {
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_ERROR);
  RAS1_Capture capture;
  // An allocation of SIZE_MAX bytes fails, and the refusal is traced under the error flag alone.
  EXPECT_EQ(H::translateString("abc", 3, 1208, 1208, "A", "B", SIZE_MAX), "");
  EXPECT_TRUE(capture.contains("B string buffer allocation failed. Translation not performed"));
}

}  // namespace
