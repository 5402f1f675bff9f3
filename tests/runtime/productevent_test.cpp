/*
 * Checks how a product event sample stores its fields and copies them into fixed-width,
 * zero-filled row buffers. It covers the defaults, the timestamp layout, the file name cut at its
 * first point, the UTF-8-aware cut of copyString, and that clone, copy and assignment carry every
 * field. The field helper calls a copy member through a member pointer into a buffer pre-filled
 * with 'x', so any byte the copy leaves untouched shows up in the comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ProductEventSample.h"

namespace {

// The field exactly as a row would hold it: all size bytes, NULs included.
// The buffer is exactly size bytes so AddressSanitizer sees a write past it.
template <class Copy>
std::string field(const ZORProductEventSample& sample, Copy copy, int size) {
  auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(size));
  // Pre-filling with 'x' makes bytes the copy skipped distinguishable from the zeros it should
  // have written.
  std::memset(buffer.get(), 'x', static_cast<std::size_t>(size));
  (sample.*copy)(buffer.get(), size);
  // The length is passed explicitly so embedded NULs stay in the returned string instead of ending
  // it.
  return std::string(buffer.get(), static_cast<std::size_t>(size));
}

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// A default-constructed sample has empty texts and zero numbers, so every copied field is all
// NULs.
TEST(ProductEventSample, NewRecordCopiesAsZeroFilledFields) {
  const ZORProductEventSample sample;
  EXPECT_EQ(field(sample, &ZORProductEventSample::copyTimeStamp, 16), zeros(16));
  EXPECT_EQ(field(sample, &ZORProductEventSample::copyMsgDesc, 256), zeros(256));
  EXPECT_EQ(sample.getSeverity(), 0);
  EXPECT_EQ(sample.getLine(), 0);
}

TEST(ProductEventSample, TimeStampIsSixteenDigits) {
  std::tm t{};
  t.tm_year = 126;  // 2026
  t.tm_mon = 11;    // December
  t.tm_mday = 8;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  ZORProductEventSample sample;
  sample.setTimeStamp(&t);
  // Traced: tm_year 126 gives 126, and tm_mon 11 plus one gives 12. Day 08, hour 09, minute 05 and
  // second 07 follow, two digits each, and three zeros close the sixteen.
  EXPECT_EQ(sample.timeStamp(), "1261208090507000");
  EXPECT_EQ(field(sample, &ZORProductEventSample::copyTimeStamp, 16), "1261208090507000");
  t.tm_year = 5;  // 1905 keeps three digits
  sample.setTimeStamp(&t);
  // A tm_year of 5 is zero-padded to 005, so the year part always takes three digits here.
  EXPECT_EQ(sample.timeStamp(), "0051208090507000");
}

// setFile keeps only the text before the first '.', so a leading point leaves nothing and a null
// pointer is stored as empty.
TEST(ProductEventSample, FileKeepsWhatPrecedesTheFirstPoint) {
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"zorcagfr.cpp", "zorcagfr"},
      {"a.b.c", "a"},
      {"Makefile", "Makefile"},
      {"", ""},
      {".hidden", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    ZORProductEventSample sample;
    sample.setFile(c.given);
    // The streamed text names the failing case, with null printed as (null) because streaming a
    // null char pointer is undefined.
    EXPECT_EQ(sample.file(), c.kept) << (c.given ? c.given : "(null)");
  }
}

// baseName returns what follows the last '/', and setFile then trims that at its point. A trailing
// slash yields an empty name, and null yields empty.
TEST(ProductEventSample, BaseNameDropsTheDirectories) {
  ZORProductEventSample sample;
  sample.setFile(ZORProductEventSample::baseName("runtime/AgentLog.cpp"));
  EXPECT_EQ(sample.file(), "AgentLog");
  sample.setFile(ZORProductEventSample::baseName("./x.cpp"));
  EXPECT_EQ(sample.file(), "x");
  EXPECT_STREQ(ZORProductEventSample::baseName("plain"), "plain");
  EXPECT_STREQ(ZORProductEventSample::baseName("dir/"), "");
  EXPECT_STREQ(ZORProductEventSample::baseName(nullptr), "");
}

// copyString against every kind of cut. e2 82 ac is the euro sign, c3 a9 e acute.
TEST(ProductEventSample, CopyStringCutsOnCharacterBoundariesAndZeroFills) {
  // Each case gives the text, the buffer size and the exact bytes expected. A UTF-8 sequence that
  // does not end within size is dropped whole and its bytes are zeroed. For example, "abcdef" plus
  // the euro sign into 8 bytes would need bytes 7 to 9, so six bytes are kept and two zeros
  // follow. Continuation bytes with no lead byte are cut like plain bytes.
  const struct {
    std::string text;
    int size;
    std::string expected;
  } cases[] = {
      {"ZORA0030E", 8, "ZORA0030"},                                 // exactly full: unterminated
      {"abc", 8, std::string("abc") + zeros(5)},                    // short: zeros behind
      {"abcdefgh", 8, "abcdefgh"},                                  // fits exactly
      {"abcdef\xE2\x82\xAC", 8, std::string("abcdef") + zeros(2)},  // euro would straddle: dropped
      {"abcde\xE2\x82\xAC", 8, "abcde\xE2\x82\xAC"},                // euro ends at the edge
      {"abcdef\xC3\xA9z", 8, "abcdef\xC3\xA9"},                     // e acute ends at the edge
      {"abcdefg\xC3\xA9", 8, std::string("abcdefg") + zeros(1)},    // e acute straddles
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, std::string("\xF0\x9F\x98\x80") + zeros(2)},
      {"\xE2\x82\xAC", 2, zeros(2)},                // nothing fits
      {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80"},  // stray continuations: plain cut
      {"", 3, zeros(3)},
  };
  for (const auto& c : cases) {
    // Refilled with 'x' per case so skipped bytes are visible, as in field.
    std::vector<char> buffer(static_cast<std::size_t>(c.size), 'x');
    ZORProductEventSample::copyString(&c.text, buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.expected)
        << c.text << " into " << c.size;
  }
}

// A null buffer or a zero size leaves memory untouched, while a null string copies as empty and
// zero-fills the single byte.
TEST(ProductEventSample, CopyStringIgnoresUnusableBuffers) {
  const std::string text = "abc";
  ZORProductEventSample::copyString(&text, nullptr, 8);
  char one = 'x';
  ZORProductEventSample::copyString(&text, &one, 0);
  EXPECT_EQ(one, 'x');
  ZORProductEventSample::copyString(nullptr, &one, 1);
  EXPECT_EQ(one, '\0');
}

// A text as long as the field width or longer is cut with no terminating NUL, as the 9-byte
// message id in 8 bytes and the 50-byte function in 32 show.
TEST(ProductEventSample, RowWidthsOfTheTableAgent) {
  ZORProductEventSample sample;
  sample.setMsgId("ZORA0030E");
  sample.setFunction("ZORApplicationServer::handleTheConnectionLostEvent");  // 50 bytes
  sample.setMsgDesc("Function open failed. Details=errno=2 No such file or directory.");
  sample.setFile("zorcagfr.cpp");
  EXPECT_EQ(field(sample, &ZORProductEventSample::copyMsgId, 8), "ZORA0030");
  EXPECT_EQ(field(sample, &ZORProductEventSample::copyFunction, 32),
            "ZORApplicationServer::handleTheC");
  EXPECT_EQ(field(sample, &ZORProductEventSample::copyFile, 8), "zorcagfr");
  // The description is shorter than 256 bytes, so its bytes are followed by zeros up to the end of
  // the field.
  const std::string desc = field(sample, &ZORProductEventSample::copyMsgDesc, 256);
  EXPECT_EQ(desc.substr(0, sample.msgDesc().size()), sample.msgDesc());
  EXPECT_EQ(desc.substr(sample.msgDesc().size()), zeros(256 - sample.msgDesc().size()));
}

// Covers three copy paths: clone, assignment, and copy through the ZORCollectable base. The last
// must yield a ZORProductEventSample, or the dynamic_cast to a reference throws.
TEST(ProductEventSample, CloneAndAssignmentCopyEveryField) {
  std::tm t{};
  t.tm_year = 105;
  t.tm_mon = 0;
  t.tm_mday = 2;
  ZORProductEventSample original;
  original.setTimeStamp(&t);
  original.setFile("f.cpp");
  original.setFunction("fn");
  original.setSeverity(2);
  original.setMsgId("ZORA0002E");
  original.setLine(77);
  original.setMsgDesc("desc");
  auto check = [&](const ZORProductEventSample& copy) {
    EXPECT_EQ(copy.timeStamp(), original.timeStamp());
    // setFile already cut f.cpp to f, so every copy carries the cut value.
    EXPECT_EQ(copy.file(), "f");
    EXPECT_EQ(copy.function(), "fn");
    EXPECT_EQ(copy.getSeverity(), 2);
    EXPECT_EQ(copy.msgId(), "ZORA0002E");
    EXPECT_EQ(copy.getLine(), 77);
    EXPECT_EQ(copy.msgDesc(), "desc");
  };
  std::unique_ptr<ZORProductEventSample> clone(original.clone());
  check(*clone);
  ZORProductEventSample assigned;
  assigned = original;
  check(assigned);
  std::unique_ptr<ZORCollectable> viaBase(original.copy());
  check(dynamic_cast<const ZORProductEventSample&>(*viaBase));
}

}  // namespace
