// The log-event record: its 16-digit time stamp, the severity table, texts
// that may be null, and the fixed-width copies the log-analysis row is made
// of.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Time.h"
#include "samples/LogEventSample.h"

namespace {

// The agent time of a local calendar time.
ZORTime localTime(int year, int month, int day, int hour, int minute, int second) {
  // Zero-initialising the struct clears the fields that mktime does not set here.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so the wall-clock time
  // given is the one that gets converted.
  fields.tm_isdst = -1;
  const std::time_t unixTime = std::mktime(&fields);
  // mktime returns Unix seconds, and adding UnixEpochOffset moves them to the agent's time base.
  return ZORTime(ZORTime::UnixEpochOffset + static_cast<std::uint64_t>(unixTime));
}

// copyTimeStamp writes exactly 16 bytes and no terminator. The 17th byte, zeroed in advance, ends
// the string.
std::string stampOf(const ZORTime& time, int milliseconds) {
  ZORLogEventSample event;
  event.setTimeStamp(&time, milliseconds);
  char field[17] = {};
  event.copyTimeStamp(field, 16);
  return std::string(field);
}

TEST(LogEventTimeStamp, IsSixteenDigitsWithYearsAndMillisecondsHeldToTheirWidth) {
  const ZORTime october = localTime(2005, 10, 25, 14, 30, 22);
  struct Case {
    ZORTime time;
    int milliseconds;
    const char* stamp;
  };
  // The stamp is the year minus 1900 in three digits, then MMDDhhmmss, then milliseconds in three
  // digits. For example, 2005-10-25 14:30:22 with 123 ms gives 105|1025|143022|123. Milliseconds
  // are clamped to 0..999. The year field is clamped as well: 2950 gives 999, and 1901 gives 001.
  const Case cases[] = {
      {october, 123, "1051025143022123"},
      {october, 0, "1051025143022000"},
      {october, 999, "1051025143022999"},
      {october, 1000, "1051025143022999"},
      {october, -1, "1051025143022000"},
      {october, 2147483647, "1051025143022999"},
      {october, -2147483647 - 1, "1051025143022000"},
      {localTime(2899, 12, 31, 23, 59, 59), 5, "9991231235959005"},
      {localTime(2950, 6, 1, 0, 0, 0), 5, "9990601000000005"},
      {localTime(1901, 6, 1, 0, 0, 0), 7, "0010601000000007"},
  };
  for (const Case& c : cases) {
    const std::string stamp = stampOf(c.time, c.milliseconds);
    EXPECT_EQ(stamp, c.stamp) << "milliseconds " << c.milliseconds;
    EXPECT_EQ(stamp.size(), 16u);
  }
}

// Setting a null time after a valid one resets all 16 stamp bytes to zero instead of leaving the
// earlier stamp in place.
TEST(LogEventTimeStamp, NullTimeLeavesTheStampEmpty) {
  ZORLogEventSample event;
  const ZORTime time = localTime(2005, 10, 25, 14, 30, 22);
  event.setTimeStamp(&time, 1);
  event.setTimeStamp(nullptr, 1);
  char field[16];
  event.copyTimeStamp(field, 16);
  EXPECT_EQ(std::string(field, 16), std::string(16, '\0'));
}

// Only the first byte is looked up, so "Info" maps to 1 like "I". Lowercase i and w map to 0,
// while e, d, m and u have values of their own. An empty text, a null text and a multibyte lead
// byte all give 0.
TEST(LogEventSeverity, FirstCharacterThroughTheTableElseZero) {
  struct Case {
    const char* type;
    int severity;
  };
  const Case cases[] = {
      {"A", 20},  {"I", 1},  {"W", 21}, {"E", 22}, {"F", 24},  {"O", 4},   {"R", 5},  {"U", 6},
      {"Z", 99},  {">", 10}, {"<", 11}, {"e", 12}, {"d", 13},  {"m", 3},   {"u", 2},  {"X", 0},
      {"", 0},    {"i", 0},  {"w", 0},  {"Info", 1}, {"\xC3\xA9", 0}, {nullptr, 0},
  };
  for (const Case& c : cases) {
    ZORLogEventSample event;
    event.setSeverity("E");  // a later text replaces an earlier severity, also with 0
    event.setSeverity(c.type);
    EXPECT_EQ(event.getSeverity(), c.severity) << (c.type ? c.type : "(null)");
  }
}

// A new record has severity 0 and sequence -1. Copying an unset text fills the whole field with
// zeros and overwrites the 'x' bytes.
TEST(LogEventRecord, NewRecordIsEmptyWithSequenceMinusOne) {
  ZORLogEventSample event;
  EXPECT_EQ(event.getSeverity(), 0);
  EXPECT_EQ(event.getLogEventSampleSeqNum(), -1);
  char jobName[8];
  std::memset(jobName, 'x', sizeof jobName);
  event.copyJobName(jobName, 8);
  EXPECT_EQ(std::string(jobName, 8), std::string(8, '\0'));
}

TEST(LogEventRecord, NullTextsMeanEmptyOrUnchangedAsEachSetterSays) {
  ZORLogEventSample event;
  event.setThreadId("T1");
  event.setComponent("WebContainer");
  event.setMsgId("SRVE0001I");
  event.setMessage("started");
  event.setProcessId("4242");
  event.setServerInstanceName("server1");

  // A null thread id, component or message id clears the field. A null message, process id or
  // server name leaves the earlier text in place.
  event.setThreadId(nullptr);
  event.setComponent(nullptr);
  event.setMsgId(nullptr);
  event.setMessage(nullptr);
  event.setProcessId(nullptr);
  event.setServerInstanceName(nullptr);

  // The buffer is filled with 'x' first, so the expected text only appears if the copy wrote it
  // and ended it within size bytes.
  auto field = [](auto copy, int size) {
    std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
    copy(buffer.data(), size);
    return std::string(buffer.data());
  };
  EXPECT_EQ(field([&](char* b, int n) { event.copyThreadId(b, n); }, 16), "");
  EXPECT_EQ(field([&](char* b, int n) { event.copyComponent(b, n); }, 32), "");
  EXPECT_EQ(field([&](char* b, int n) { event.copyMsgId(b, n); }, 12), "");
  EXPECT_EQ(field([&](char* b, int n) { event.copyMessage(b, n); }, 256), "started");
  EXPECT_EQ(field([&](char* b, int n) { event.copyProcessId(b, n); }, 8), "4242");
  EXPECT_EQ(field([&](char* b, int n) { event.copyServerInstanceName(b, n); }, 8), "server1");
}

TEST(LogEventCopy, FillsTheFieldAndCutsOnlyOnCharacterBoundaries) {
  struct Case {
    std::string message;
    int size;
    std::string expected;  // all size bytes of the field
  };
  // 255 ASCII bytes plus the two-byte "é" make 257 bytes. That is one over the 256-byte field, so
  // "é" is dropped whole and a zero fills the last byte.
  const std::string ascii255(255, 'a');
  const Case cases[] = {
      {std::string(300, 'm'), 256, std::string(256, 'm')},                          // full, unterminated
      {"0123456789", 256, "0123456789" + std::string(246, '\0')},                    // zero behind
      {ascii255 + "\xC3\xA9", 256, ascii255 + std::string(1, '\0')},                 // "é" would be cut
      {ascii255 + "e", 256, ascii255 + "e"},                                         // exactly full
      {std::string(254, 'a') + "\xC3\xA9", 256, std::string(254, 'a') + "\xC3\xA9"}, // fits exactly
      {"ab\xE2\x82\xAC", 4, std::string("ab\0\0", 4)},                                // "€" cut
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},                                  // 4-byte fits
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},                                   // stray bytes cut anywhere
  };
  for (const Case& c : cases) {
    ZORLogEventSample event;
    event.setMessage(c.message.c_str());
    // Four 'G' guard bytes after the field catch any write past size.
    std::vector<char> field(static_cast<std::size_t>(c.size) + 4, 'G');
    event.copyMessage(field.data(), c.size);
    EXPECT_EQ(std::string(field.data(), static_cast<std::size_t>(c.size)), c.expected) << c.message.size();
    EXPECT_EQ(std::string(field.data() + c.size, 4), "GGGG") << "wrote past the field";
  }
}

TEST(LogEventCopy, SizeZeroOrBelowWritesNothing) {
  ZORLogEventSample event;
  event.setMessage("text");
  // Zero, negative and INT_MIN sizes must all leave the buffer untouched.
  for (int size : {0, -1, -2147483647 - 1}) {
    char guard[4] = {'G', 'G', 'G', 'G'};
    event.copyMessage(guard, size);
    EXPECT_EQ(std::string(guard, 4), "GGGG") << size;
  }
  // copyString with a null source and a null destination must not write anything.
  ZORLogEventSample::copyString(nullptr, nullptr, 16);
  char field[3] = {'x', 'x', 'x'};
  // With a null source and a real field, all three bytes are zeroed.
  ZORLogEventSample::copyString(nullptr, field, 3);
  EXPECT_EQ(std::string(field, 3), std::string(3, '\0'));
}

TEST(LogEventRecord, CloneCopiesEveryFieldAndStaysIndependent) {
  ZORLogEventSample event;
  const ZORTime time = localTime(2005, 10, 25, 14, 30, 22);
  event.setLogEventSampleSeqNum(7);
  event.setTimeStamp(&time, 123);
  event.setServerInstanceName("server1");
  event.setProcessId("4242");
  event.setThreadId("0000002a");
  event.setComponent("WebContainer");
  event.setSeverity("W");
  event.setMsgId("SRVE0255E");
  event.setMessage("A WebGroup was not defined");

  // The changes made after clone must not reach the copy, so the copy keeps its own texts,
  // severity and sequence number.
  std::unique_ptr<ZORLogEventSample> copy(event.clone());
  event.setMessage("changed");
  event.setSeverity("I");
  event.setLogEventSampleSeqNum(8);

  // 21 is the table's value for "W". The later "I" (1) must not show through.
  EXPECT_EQ(copy->getSeverity(), 21);
  EXPECT_EQ(copy->getLogEventSampleSeqNum(), 7);
  char message[64];
  copy->copyMessage(message, sizeof message);
  EXPECT_STREQ(message, "A WebGroup was not defined");
  char stamp[17] = {};
  copy->copyTimeStamp(stamp, 16);
  EXPECT_STREQ(stamp, "1051025143022123");
  char msgId[13] = {};
  copy->copyMsgId(msgId, 12);
  EXPECT_STREQ(msgId, "SRVE0255E");
}

TEST(LogEventRecord, DumpWritesTheFieldsInOrder) {
  ZORLogEventSample event;
  const ZORTime time = localTime(2005, 10, 25, 14, 30, 22);
  event.setLogEventSampleSeqNum(3);
  event.setTimeStamp(&time, 123);
  event.setServerInstanceName("server1");
  event.setProcessId("4242");
  event.setThreadId("0000002a");
  event.setComponent("WebContainer");
  event.setSeverity("E");
  event.setMsgId("SRVE0255E");
  event.setMessage("bad\x01text");

  // The capture collects the trace lines that the dump writes under ZORCLESA.
  RAS1_Capture capture;
  event.dumpLogEventSample();
  const std::vector<std::string> lines = capture.texts("ZORCLESA");
  const std::vector<std::string> expected = {
      "Server Name ..... server1",  "Sequence No ..... 3",         "JobName ......... ",
      "ASID ............ ",         "TimeStamp ....... 1051025143022123", "ProcessId ....... 4242",
      "ThreadId ........ 0000002a", "Component ....... WebContainer",     "Severity ........ 22",
      "Origin .......... ",         "MsgId ........... SRVE0255E",
  };
  // The message comes last on a line of its own. It is checked only by its prefix, because the
  // test does not fix how the control byte is written.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines.back().rfind("Message ......... bad", 0), 0u) << lines.back();
  // The 0x01 byte in the message must not reach the trace line as it is.
  EXPECT_EQ(lines.back().find('\x01'), std::string::npos) << "control bytes reach the trace raw";
}

}  // namespace
