/*
 * Tests the runtime utilities. SnapHex writes a hex dump to the ZORCUTIL trace or into a caller's
 * string, and ZORDebug_PrintUTF8 renders UTF-8 bytes as readable text. ZORGetLastError formats
 * errno text, and NT_GetName, ZORstricmp and ZORSleep are small wrappers. dumpLines splits a dump
 * into newline-terminated lines, and printable renders bytes through ZORDebug_PrintUTF8 for
 * comparison.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "runtime/MemoryManager.h"
#include "runtime/Utilities.h"

namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Each line keeps its '\n'; a last line without one is kept as it is.
std::vector<std::string> dumpLines(const std::string& dump) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < dump.size()) {
    const std::size_t nl = dump.find('\n', from);
    const std::size_t to = nl == std::string::npos ? dump.size() : nl + 1;
    lines.push_back(dump.substr(from, to - from));
    from = to;
  }
  return lines;
}

std::string printable(const std::string& bytes, int length) {
  // The rendering is copied into a std::string before the temporary ZORDebug_PrintUTF8 is
  // destroyed.
  return ZORDebug_PrintUTF8(bytes.c_str(), length).c_str();
}

// ---- SnapHex ---------------------------------------------------------------

const unsigned char kABPercentLf[] = {0x41, 0x42, 0x25, 0x0A};

TEST(SnapHex, FourBytesToTheTraceShowPercentOnceWithExactColumns) {
  RAS1_Capture capture;
  EXPECT_EQ(SnapHex(kABPercentLf, 4), 0);
  const auto texts = capture.texts("ZORCUTIL");
  ASSERT_EQ(texts.size(), 1u);
  // A line is a 4-digit offset and '-', hex in four 8-digit groups padded to column 41, then the
  // bytes between '*' at 41 and 58. The byte 0x0A is shown as '.'.
  const std::string expected = "0000-4142250A" + blanks(28) + "*AB%." + blanks(12) + "*\n";
  EXPECT_EQ(texts[0], expected);
  EXPECT_EQ(texts[0].find('*', 42), 58u);
  EXPECT_EQ(texts[0].size(), 60u);
}

TEST(SnapHex, IntoAStringKeepsTheDoubledPercent) {
  std::string out = "old content";
  EXPECT_EQ(SnapHex(kABPercentLf, 4, nullptr, &out), 0);
  // In the string form '%' is doubled. The extra character takes one padding blank, so the closing
  // '*' stays at 58, and the old content of out is replaced.
  const std::string expected = "0000-4142250A" + blanks(28) + "*AB%%." + blanks(11) + "*\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out[41], '*');
  EXPECT_EQ(out[58], '*');
  EXPECT_EQ(out[59], '\n');
}

TEST(SnapHex, SeventeenBytesMakeTwoLines) {
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0x30 + i);
  std::string out;
  SnapHex(bytes, 17, nullptr, &out);
  const auto lines = dumpLines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0000-30313233 34353637 38393A3B 3C3D3E3F *0123456789:;<=>?*\n");
  // The second line starts at offset 0010 and is padded to the same columns.
  EXPECT_EQ(lines[1], "0010-40" + blanks(34) + "*@" + blanks(15) + "*\n");
}

TEST(SnapHex, SixteenPercentSignsWidenOnlyTheStringForm) {
  const std::vector<unsigned char> percents(16, '%');
  std::string out;
  SnapHex(percents.data(), 16, nullptr, &out);
  // Sixteen doubled percent signs leave no padding to absorb them, so the string line widens by 16
  // while the trace line does not.
  EXPECT_EQ(out, "0000-25252525 25252525 25252525 25252525 *" + std::string(32, '%') + "*\n");

  RAS1_Capture capture;
  SnapHex(percents.data(), 16);
  const auto texts = capture.texts("ZORCUTIL");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "0000-25252525 25252525 25252525 25252525 *" + std::string(16, '%') + "*\n");
}

TEST(SnapHex, PercentConversionsInDataAreShownNotInterpreted) {
  const std::string data = "%s%n%d%*";
  RAS1_Capture capture;
  SnapHex(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
          "label with %s and %n");
  const auto texts = capture.texts("ZORCUTIL");
  ASSERT_EQ(texts.size(), 2u);
  // The label and data are written literally, not read as format conversions. The header is the
  // label, three blanks, '@' and the address.
  EXPECT_EQ(texts[0].rfind("label with %s and %n   @", 0), 0u);
  EXPECT_EQ(texts[1].substr(42, 8), "%s%n%d%*");
  EXPECT_EQ(texts[1][58], '*');
}

TEST(SnapHex, HeaderShowsTheWholeAddress) {
  std::string out;
  SnapHex(kABPercentLf, 4, "Title", &out);
  char address[32];
  // The address is formatted as %lX of the pointer, so all of its digits are expected.
  std::snprintf(address, sizeof address, "%lX", reinterpret_cast<unsigned long>(kABPercentLf));
  const auto lines = dumpLines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("Title   @") + address + "\n");
}

TEST(SnapHex, NothingForNoBytes) {
  RAS1_Capture capture;
  std::string out = "x";
  // A zero or negative length, or null data, returns 0, writes no trace and leaves out empty.
  EXPECT_EQ(SnapHex(kABPercentLf, 0, "T", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(SnapHex(kABPercentLf, -5, "T"), 0);
  EXPECT_EQ(SnapHex(nullptr, 4, "T"), 0);
  EXPECT_TRUE(capture.texts("ZORCUTIL").empty());
}

TEST(SnapHex, OffsetsBeyondFourDigitsWidenTheLine) {
  std::vector<unsigned char> bytes(0x10001, 'x');
  std::string out;
  SnapHex(bytes.data(), static_cast<int>(bytes.size()), nullptr, &out);
  const auto lines = dumpLines(out);
  // 0x10001 bytes make 0x1001 lines. The last offset needs five hex digits, which widens that line
  // by one character.
  ASSERT_EQ(lines.size(), 0x1001u);
  EXPECT_EQ(lines[0xFFF].rfind("FFF0-", 0), 0u);
  EXPECT_EQ(lines[0x1000], "10000-78" + blanks(34) + "*x" + blanks(15) + "*\n");
}

TEST(SnapHex, TakesNothingFromTheAgentsAllocator) {
  const auto before = ZORMemoryManager::currentAllocation();
  std::vector<unsigned char> bytes(100, 0x25);
  RAS1_Capture capture;
  SnapHex(bytes.data(), 100, "t");
  // The manager's current allocation is unchanged, so SnapHex takes nothing from ZORMemoryManager.
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
}

// ---- ZORDebug_PrintUTF8 ----------------------------------------------------

TEST(PrintUTF8, TwoByteCharacterBecomesItsCodePoint) {
  const std::string text = "a\xC3\xA9" "b";
  EXPECT_EQ(printable(text, 4), "a<00E9>b");
  // Length 0 reads up to the NUL and shows it as <nul>.
  EXPECT_EQ(printable(text, 0), "a<00E9>b<nul>");
}

TEST(PrintUTF8, LongerSequences) {
  // 2- and 3-byte characters show four hex digits; 4- to 6-byte sequences show eight.
  EXPECT_EQ(printable("\xE2\x82\xAC", 3), "<20AC>");
  EXPECT_EQ(printable("\xF0\x9F\x98\x80", 4), "<0001F600>");
  EXPECT_EQ(printable("\xF8\x88\x80\x80\x80", 5), "<00200000>");
  EXPECT_EQ(printable("\xFC\x84\x80\x80\x80\x80", 6), "<04000000>");
}

TEST(PrintUTF8, OverlongFormsShowTheirBytes) {
  // An overlong form is shown byte by byte as <errXX> instead of as a code point.
  EXPECT_EQ(printable("\xC0\x80", 2), "<errC0><err80>");
  EXPECT_EQ(printable("\xE0\x80\x80", 3), "<errE0><err80><err80>");
  EXPECT_EQ(printable("\xF0\x80\x80\x80", 4), "<errF0><err80><err80><err80>");
}

TEST(PrintUTF8, InvalidSequenceShowsTheBytesItAnnounced) {
  // Only the lead byte is marked; the following non-continuation bytes print as ordinary text.
  EXPECT_EQ(printable("\xE2" "AB" "C", 4), "<errE2>ABC");
  EXPECT_EQ(printable("x\xE2", 2), "x<errE2>");  // a lone lead at the end
}

TEST(PrintUTF8, ByteNames) {
  // Control bytes get a name and their hex, 0x7F only its hex, and stray continuation bytes and
  // 0xFE/0xFF are marked as errors.
  EXPECT_EQ(printable("\x01\x09\x0A\x1F\x7F", 5), "<soh=01><tab=09><lf=0A><us=1F><7F>");
  EXPECT_EQ(printable("\x80\xBF\xFE\xFF", 4), "<err80><errBF><errFE><errFF>");
  EXPECT_EQ(printable(" ~", 2), " ~");
}

TEST(PrintUTF8, NeverReadsPastTheLength) {
  // Exactly-sized heap copies: AddressSanitizer reports any read past them.
  for (const std::string& bytes : {std::string("\xE2\x82"), std::string("\xF0"), std::string("a\xFC\x80")}) {
    std::unique_ptr<char[]> exact(new char[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    ZORDebug_PrintUTF8 shown(exact.get(), static_cast<int>(bytes.size()));
    EXPECT_NE(std::string(shown.c_str()).find("<err"), std::string::npos);
  }
  // A sequence cut short by the length marks every byte it has.
  EXPECT_EQ(printable(std::string("\xE2\x82"), 2), "<errE2><err82>");
}

TEST(PrintUTF8, NeverReadsPastTheTerminator) {
  // E2 00 ...: the sequence stops before the NUL, which ends the text.
  const char bytes[] = {'\xE2', '\0', 'A', 'B'};
  EXPECT_STREQ(ZORDebug_PrintUTF8(bytes, 0).c_str(), "<errE2><nul>");
  EXPECT_STREQ(ZORDebug_PrintUTF8(bytes, 4).c_str(), "<errE2><nul>");
  const char inside[] = {'a', '\0', 'b'};
  // A NUL inside the given length ends the output as well.
  EXPECT_STREQ(ZORDebug_PrintUTF8(inside, 3).c_str(), "a<nul>");
}

TEST(PrintUTF8, NullOrNegativeGivesEmpty) {
  EXPECT_STREQ(ZORDebug_PrintUTF8(nullptr, 0).c_str(), "");
  EXPECT_STREQ(ZORDebug_PrintUTF8(nullptr, 12).c_str(), "");
  EXPECT_STREQ(ZORDebug_PrintUTF8("abc", -1).c_str(), "");
}

TEST(PrintUTF8, AnItemIsWrittenOnlyWhenItFitsWhole) {
  const std::string top = "\xF4\x8F\xBF\xBF";  // U+10FFFF: "<0010FFFF>", 10 characters
  // 1013 letters and the escape end exactly at 1023 characters.
  const std::string fits = std::string(1013, 'a') + top;
  // 1013 letters plus the 10-character escape reach exactly the 1023-character limit.
  EXPECT_EQ(printable(fits, static_cast<int>(fits.size())), std::string(1013, 'a') + "<0010FFFF>");
  // One letter more and the escape no longer fits: the text stops before it.
  const std::string over = std::string(1014, 'a') + top + "b";
  EXPECT_EQ(printable(over, static_cast<int>(over.size())), std::string(1014, 'a'));
  // Long text of names: never more than 1023 characters.
  const std::string names(2000, '\x01');
  const std::string shown = printable(names, 2000);
  EXPECT_LE(shown.size(), 1023u);
  // Each "<soh=01>" is 8 characters, so whole names stop at 1016.
  EXPECT_EQ(shown.size() % 8, 0u);  // whole "<soh=01>" names only
}

// ---- ZORGetLastError and the thin wrappers ----------------------------------

TEST(GetLastError, GivesNumberAndSystemText) {
  std::string out;
  // The result is "errno=N, " with the system text, and it is also stored into out.
  EXPECT_EQ(ZORGetLastError(&out, 2), "errno=2, No such file or directory");
  EXPECT_EQ(out, "errno=2, No such file or directory");
}

TEST(GetLastError, ZeroReadsErrno) {
  errno = EACCES;
  // A number of 0 means the current errno is read.
  EXPECT_EQ(ZORGetLastError(nullptr, 0), "errno=13, Permission denied");
}

TEST(GetLastError, NumberWithoutSystemTextStandsAlone) {
  // A number with no system text gives "errno=N" alone.
  EXPECT_EQ(ZORGetLastError(nullptr, 99999), "errno=99999");
}

TEST(GetLastError, DumpFlagTracesThePrintableResult) {
  RAS1_FlagsScope flags("ZORCUTIL", RAS1_DUMP);
  RAS1_Capture capture;
  ZORGetLastError(nullptr, 2);
  // The dump flag traces the result in its printable form, ending with <nul>.
  EXPECT_TRUE(capture.contains("\nUTF-8 Buffer = |errno=2, No such file or directory<nul>|"));
}

TEST(NTGetName, StoresAnEmptyStringOnlyWhenThereIsRoom) {
  char buffer[4] = "xyz";
  // A size of 0 or below leaves the buffer untouched, and a null buffer is accepted; a size of 1
  // stores only the terminator.
  NT_GetName(buffer, 0);
  EXPECT_STREQ(buffer, "xyz");
  NT_GetName(buffer, -3);
  EXPECT_STREQ(buffer, "xyz");
  NT_GetName(nullptr, 4);
  NT_GetName(buffer, 1);
  EXPECT_STREQ(buffer, "");
}

TEST(Stricmp, ComparesWithoutRegardToCase) {
  EXPECT_EQ(ZORstricmp("Hello", "hELLO"), 0);
  EXPECT_LT(ZORstricmp("abc", "ABD"), 0);
  EXPECT_GT(ZORstricmp("b", "A"), 0);
  EXPECT_LT(ZORstricmp("ab", "abc"), 0);
  EXPECT_GT(ZORstricmp("abc", "AB"), 0);
  // Two nulls compare equal, and a null sorts before any string, even an empty one; a shorter
  // prefix sorts first.
  EXPECT_EQ(ZORstricmp(nullptr, nullptr), 0);
  EXPECT_LT(ZORstricmp(nullptr, ""), 0);
  EXPECT_GT(ZORstricmp("", nullptr), 0);
}

TEST(Sleep, ZeroSecondsReturns) { ZORSleep(0); }

}  // namespace
