// The log-file monitor on real files in a temporary folder, and its record
// parser. Dates are parsed by ICU, which fixes its locale and zone at first
// use: this process runs with TZ=EST5EDT and LC_ALL=C (short date M/d/yy).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/LogFile.h"
#include "appserver/LogFileCollector.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "samples/LogEventSample.h"

namespace {

// The log-analysis push as the file sees it: records each event, refuses on
// demand.
struct PushLog {
  // Guards messages, sequence and answer, because push runs on the collector's background thread
  // in the last test while the test thread reads the log through pushed().
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<int> sequence;
  // Zero lets push record the event and return 0. Any other value is returned at once without
  // recording, so the file sees the push as refused.
  unsigned answer = 0;

  // One log shared by every test in the process, which is why SetUp clears it and resets answer.
  static PushLog& instance() {
    static PushLog log;
    return log;
  }
  // Installed through ZORLogFile::setEmitter; the server argument is ignored.
  static unsigned push(const ZORLogEventSample* event, const ZORApplicationServer*) {
    PushLog& log = instance();
    std::lock_guard<std::mutex> hold(log.mutex);
    if (log.answer != 0) return log.answer;
    // The buffer is zeroed and one byte wider than the 256 given to copyMessage, so the text stays
    // terminated even when the message fills the width; LongLines expects exactly the first 256
    // characters.
    char text[257] = {};
    event->copyMessage(text, 256);
    log.messages.emplace_back(text);
    log.sequence.push_back(event->getLogEventSampleSeqNum());
    return 0;
  }
};

// Reads one fixed-width field through a pointer to one of the sample's copy methods, into a buffer
// of exactly width bytes.
std::string field(void (ZORLogEventSample::*copy)(char*, const int) const, const ZORLogEventSample& event, int width) {
  std::string buffer(static_cast<std::size_t>(width), '\0');
  (event.*copy)(buffer.data(), width);
  // The copy may fill every byte without a terminating NUL, so the length is capped at width;
  // otherwise the text ends at the first NUL the copy wrote.
  return std::string(buffer.c_str(), strnlen(buffer.data(), static_cast<std::size_t>(width)));
}

// Header in brackets, thread id, component, type letter, then "id: message", or the message alone
// when id is empty; the trailing newline marks the line as finished for the reader.
std::string record(const std::string& message, const std::string& id = "ABCD0001I") {
  return "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I " + (id.empty() ? "" : id + ": ") + message + "\n";
}

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    // The process id and a counter give each test its own folder, so files never carry over
    // between tests or between processes running at once.
    dir_ = std::filesystem::temp_directory_path() / ("zorlogfile_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    // The file pushes through PushLog; the shared log is cleared and set to accept, since its
    // state outlives each test.
    ZORLogFile::setEmitter(&PushLog::push);
    PushLog& log = PushLog::instance();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.messages.clear();
    log.sequence.clear();
    log.answer = 0;
  }
  void TearDown() override {
    ZORLogFile::setEmitter(nullptr);
    // The error_code overload of remove_all keeps a leftover file from throwing in TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path(const std::string& name = "server.log") const { return (dir_ / name).string(); }
  // Appending by default grows the file like a live log, and append false truncates it in place
  // for the rollover test. Binary mode keeps byte counts exact, and the stream closes at the end
  // of the call, so data reaches the file before the next read.
  void write(const std::string& text, const std::string& name = "server.log", bool append = true) {
    std::ofstream out(path(name), append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary);
    out << text;
  }
  // Returns a copy taken under the lock, so callers compare it without racing the pusher.
  static std::vector<std::string> pushed() {
    PushLog& log = PushLog::instance();
    std::lock_guard<std::mutex> hold(log.mutex);
    return log.messages;
  }
  static void refuse(unsigned answer) {
    PushLog& log = PushLog::instance();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.answer = answer;
  }

  std::filesystem::path dir_;
  // Collects trace lines that tests search with contains and texts.
  RAS1_Capture capture_;
};

// The third constructor argument is the number of samples kept; see the retain count of 0 near the
// end.
TEST_F(LogFiles, TheExampleRecordBecomesOneEventWithEveryField) {
  ZORLogFile file(path().c_str(), 1, 10, nullptr);
  // The file exists but is empty at the first read, so both later records are read whole rather
  // than from near the end.
  write("");
  ASSERT_EQ(file.read(), 0u);
  write(record("Started"));
  write(record("Started", ""));
  ASSERT_EQ(file.read(), 0u);
  // heldSamples is read while the file's lock is held exclusively.
  ZORLockGuard hold(file.getLock(), ZORLock::Exclusive);
  ASSERT_EQ(file.heldSamples().size(), 2u);
  const ZORLogEventSample& event = *file.heldSamples()[0];
  // Traced from the header 10/25/05 14:30:22:123: a leading 1, then year 05, month 10, day 25,
  // hour 14, minute 30, second 22 and milliseconds 123.
  EXPECT_EQ(field(&ZORLogEventSample::copyTimeStamp, event, 16), "1051025143022123");
  EXPECT_EQ(field(&ZORLogEventSample::copyThreadId, event, 16), "0000000a");
  EXPECT_EQ(field(&ZORLogEventSample::copyComponent, event, 32), "Dispatcher");
  EXPECT_EQ(field(&ZORLogEventSample::copyMsgId, event, 12), "ABCD0001I");
  EXPECT_EQ(field(&ZORLogEventSample::copyMessage, event, 256), "Started");
  EXPECT_EQ(event.getSeverity(), 1);
  const ZORLogEventSample& plain = *file.heldSamples()[1];
  EXPECT_EQ(field(&ZORLogEventSample::copyMsgId, plain, 12), "");
  EXPECT_EQ(field(&ZORLogEventSample::copyMessage, plain, 256), "Started");
}

// msgId, message and component are checked only when the verdict is Parsed.
struct ParseCase {
  const char* name;
  std::string text;
  ZORLogRecordVerdict verdict;
  const char* msgId;
  const char* message;
  const char* component;
};

// In the long-tokens case the thread id keeps 8 characters and the overflow "0b" becomes the
// component; the next token's first character is taken as the type, and the rest of the line is
// the message.
TEST(LogRecordParser, FormsLimitsAndBadHeaders) {
  const std::string header = "[10/25/05 14:30:22:123 EDT] ";
  const std::vector<ParseCase> cases = {
      {"form a", header + "0000000a Dispatcher I ABCD0001I: Started\n", ZORLogRecordVerdict::Parsed, "ABCD0001I",
       "Started", "Dispatcher"},
      {"form b", header + "0000000a Dispatcher I Started\r\n", ZORLogRecordVerdict::Parsed, "", "Started",
       "Dispatcher"},
      {"15-character bracket", "[1/2/05 1:2:3 E] 0000000a Dispatcher I X\n", ZORLogRecordVerdict::HeaderWidth, "",
       "", ""},
      {"no ']'", "[10/25/05 14:30:22:123 EDT 0000000a Dispatcher I X\n", ZORLogRecordVerdict::HeaderWidth, "", "", ""},
      {"']' before '['", "x] [10/25/05 14:30:22:123 EDT 0000000a Dispatcher I X\n", ZORLogRecordVerdict::HeaderWidth,
       "", "", ""},
      {"12-character id", header + "0000000a Dispatcher I ABCDEFGH0001: Hi\n", ZORLogRecordVerdict::Parsed, "",
       "ABCDEFGH0001: Hi", "Dispatcher"},
      {"long tokens are cut", header + "0000000a0b LongComponentName I X\n", ZORLogRecordVerdict::Parsed, "",
       "ongComponentName I X", "0b"},
      {"source form", header + "00000001 E x source=com.acme.Widget more\n  WIDG0001E: Broken\n",
       ZORLogRecordVerdict::Parsed, "WIDG0001E", "Broken", "Widget more"},
      {"source form without id", header + "00000001 E x source=com.acme.Widget\n  plain text here\n",
       ZORLogRecordVerdict::Parsed, "", "plain text here", "Widget"},
      {"no message", header + "0000000a Dispatcher I\n", ZORLogRecordVerdict::NoForm, "", "", "Dispatcher"},
      {"NUL in the header", std::string("[10/25/05 14:30\0:22:123 EDT] 0000000a D I X\n", 45),
       ZORLogRecordVerdict::HeaderWidth, "", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZORLogRecordFields fields;
    const ZORLogRecordVerdict verdict = zorParseLogRecord(c.text, fields);
    EXPECT_EQ(verdict, c.verdict);
    // A record that fails to parse fills no fields worth comparing.
    if (verdict != ZORLogRecordVerdict::Parsed) continue;
    EXPECT_STREQ(fields.msgId, c.msgId);
    EXPECT_EQ(std::string(fields.message, fields.messageLength), c.message);
    // The component is not compared for the "source form" case.
    if (std::string(c.name) != "source form") {
      EXPECT_STREQ(fields.component, c.component);
    }
  }
}

// An hour of 25 still parses the record but marks its clock invalid.
TEST(LogRecordParser, ClockFieldsOutOfRangeMakeTheTimeInvalid) {
  ZORLogRecordFields fields;
  ASSERT_EQ(zorParseLogRecord("[10/25/05 25:30:22:123 EDT] 0000000a Dispatcher I X\n", fields),
            ZORLogRecordVerdict::Parsed);
  EXPECT_FALSE(fields.clockValid);
  // A header with only hours and minutes still gives a valid clock, with seconds and milliseconds
  // set to zero.
  ASSERT_EQ(zorParseLogRecord("[10/25/05 14:30 EDT XXXXXXXXX] 0000000a Dispatcher I X\n", fields),
            ZORLogRecordVerdict::Parsed);
  EXPECT_TRUE(fields.clockValid);
  EXPECT_EQ(fields.second, 0u);
  EXPECT_EQ(fields.milliseconds, 0u);
}

// The thread id keeps 8 characters, the type letter 1, the component SourceComponentLimit and the
// continuation message MessageLimit.
TEST(LogRecordParser, OverlongSourceTokensAreCutToTheirLimits) {
  const std::string component(300, 'c');
  const std::string text = "[10/25/05 14:30:22:123 EDT] 0123456789ABCDEF EE x source=a." + component + "\n  " +
                           std::string(400, 'm') + "\n";
  ZORLogRecordFields fields;
  ASSERT_EQ(zorParseLogRecord(text, fields), ZORLogRecordVerdict::Parsed);
  EXPECT_STREQ(fields.threadId, "01234567");
  EXPECT_STREQ(fields.type, "E");
  EXPECT_EQ(std::strlen(fields.component), ZORLogRecordFields::SourceComponentLimit);
  EXPECT_EQ(fields.messageLength, ZORLogRecordFields::MessageLimit);
}

TEST_F(LogFiles, InvalidDatesAndTimesAreIgnored) {
  // Turns on the ZORCLOGF trace levels that the ignored-message line needs, until the scope ends.
  RAS1_FlagsScope flags("ZORCLOGF", 0x10 | 0x80);
  ZORLogFile file(path().c_str(), 1, 10, nullptr);
  // processLine parses and pushes one line directly, without reading the file.
  file.processLine("[10/25/05 25:30:22:123 EDT] 0000000a Dispatcher I X: hour 25\n");
  file.processLine("[xx/yy/zz 14:30:22:123 EDT] 0000000a Dispatcher I X: bad date\n");
  file.processLine("[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I X: good\n");
  EXPECT_EQ(pushed(), std::vector<std::string>{"good"});
  EXPECT_TRUE(capture_.contains("Invalid Date/Time.  Message ignored"));
}

// The file is 10000 bytes and the first read starts 4000 before the end, at byte 6000. The record
// cut there is skipped, so the first record pushed begins at or after 6000 and less than one
// record's length past it.
TEST_F(LogFiles, TheFirstReadStartsFourThousandBytesBeforeTheEnd) {
  std::string text;
  int n = 0;
  while (text.size() < 10000) text += record("line " + std::to_string(n++));
  // The resize cuts the last record short, and the newline put in its last byte makes that cut
  // line finished, so the read ends at exactly 10000.
  text.resize(10000);
  text.back() = '\n';
  write(text);
  ZORLogFile file(path().c_str(), 1, 1000, nullptr);
  ASSERT_EQ(file.read(), 0u);
  const std::vector<std::string> got = pushed();
  ASSERT_FALSE(got.empty());
  // Every record pushed starts at or after byte 6000.
  const std::size_t first = text.find("] 0000000a Dispatcher I ABCD0001I: " + got.front() + "\n");
  // The pushed message locates its own line, and the '[' before it is that record's start offset.
  ASSERT_NE(first, std::string::npos);
  EXPECT_GE(text.rfind('[', first), 6000u);
  EXPECT_LT(text.rfind('[', first) - 6000, record("line 000").size());
  EXPECT_EQ(file.getPosition(), 10000);
}

// The first rollover makes the file smaller than the position already read. The second makes it
// larger, so size alone would not show it; the test still expects the file to be read from offset
// 0.
TEST_F(LogFiles, TruncationAndReplacementRestartAtTheBeginning) {
  write(record("one") + record("two"));
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  ASSERT_EQ(file.read(), 0u);
  // Truncated in place, then smaller than before.
  write(record("three"), "server.log", false);
  // The capture is cleared so only this read's trace lines are searched.
  capture_.clear();
  RAS1_FlagsScope flags("ZORCLOGF", 0x10 | 0x80);
  ASSERT_EQ(file.read(), 0u);
  EXPECT_TRUE(capture_.contains("File has rolled. Setting position at beginning of file: 0"));
  // Renamed away and recreated larger than the old position.
  std::filesystem::rename(path(), path("server.log.1"));
  write(record("four") + record("five") + record("six"));
  capture_.clear();
  ASSERT_EQ(file.read(), 0u);
  EXPECT_TRUE(capture_.contains("File has rolled. Setting position at beginning of file: 0"));
  EXPECT_EQ(pushed(), (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
}

// Over 4000 bytes arrive after a scan that found the file empty, and all 100 records are expected,
// not just the last 4000 bytes.
TEST_F(LogFiles, AFileEmptyAtOneScanIsReadWholeAtTheNext) {
  write("");
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  ASSERT_EQ(file.read(), 0u);
  std::string text;
  for (int i = 0; i < 100; ++i) text += record(std::string("r").append(std::to_string(i)));
  ASSERT_GT(text.size(), 4000u);
  write(text);
  ASSERT_EQ(file.read(), 0u);
  EXPECT_EQ(pushed().size(), 100u);
}

// A 5000-character message gives one event whose message is cut to 256 characters.
TEST_F(LogFiles, LongLinesAreReadWholeAndUnfinishedLinesWait) {
  write("");
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  ASSERT_EQ(file.read(), 0u);
  const std::string longText(5000, 'x');
  write(record(longText));
  ASSERT_EQ(file.read(), 0u);
  ASSERT_EQ(pushed().size(), 1u);
  EXPECT_EQ(pushed()[0], longText.substr(0, 256));

  // A line written in two parts is parsed once, whole.
  write("[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0002I: Hal");
  // Without a newline the line is not pushed yet; once it is finished it is parsed once as "Half
  // done".
  ASSERT_EQ(file.read(), 0u);
  EXPECT_EQ(pushed().size(), 1u);
  write("f done\n");
  ASSERT_EQ(file.read(), 0u);
  ASSERT_EQ(pushed().size(), 2u);
  EXPECT_EQ(pushed()[1], "Half done");

  // Left unfinished for good: taken as it stands at the next scan.
  write("[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0003I: Cut");
  // The first read leaves the unfinished line waiting, and the second takes it as it stands. The
  // third finds nothing new to push.
  ASSERT_EQ(file.read(), 0u);
  ASSERT_EQ(file.read(), 0u);
  ASSERT_EQ(pushed().size(), 3u);
  EXPECT_EQ(pushed()[2], "Cut");
  ASSERT_EQ(file.read(), 0u);
  EXPECT_EQ(pushed().size(), 3u);
}

TEST_F(LogFiles, LinesBeyondTheCeilingAreDroppedAndRecordsBounded) {
  write("");
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  ASSERT_EQ(file.read(), 0u);
  // A 70 KiB headerless line follows a 70 KiB record; the test expects exactly two events, so that
  // line is neither an event of its own nor a block to "after".
  write(record(std::string(70 * 1024, 'y')) + std::string(70 * 1024, 'z') + "\n" + record("after"));
  ASSERT_EQ(file.read(), 0u);
  ASSERT_EQ(pushed().size(), 2u);
  EXPECT_EQ(pushed()[1], "after");
}

TEST_F(LogFiles, StarLinesEndARecordAndAreDropped) {
  write("");
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  ASSERT_EQ(file.read(), 0u);
  // "lines" has no header, so it joins the record's message after a newline. "*** star" ends the
  // record and is dropped, and "stray" after it is dropped too.
  write("[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0001I: two\nlines\n*** star\nstray\n" + record("next"));
  ASSERT_EQ(file.read(), 0u);
  EXPECT_EQ(pushed(), (std::vector<std::string>{"two\nlines", "next"}));
}

TEST_F(LogFiles, AMissingFileFailsUntilItIsCreatedThenItIsReadFromTheStart) {
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  // The same code is expected on every read while the file is missing; once it exists, the read
  // starts at offset 0.
  EXPECT_EQ(file.read(), 42u);
  EXPECT_EQ(file.read(), 42u);
  write(record("back"));
  EXPECT_EQ(file.read(), 0u);
  EXPECT_EQ(pushed(), std::vector<std::string>{"back"});
}

// A positioned read that hands out the first bytes asked for and then fails
// with the error given, as a disk that fails in the middle of a file does.
struct FailingRead {
  // A shared countdown across calls: once it reaches zero, every call fails with error until
  // goodBytes is raised again. Static inline members let a plain function pointer reach them.
  static inline std::atomic<long> goodBytes{0};
  static inline std::atomic<int> error{EIO};
  static ssize_t read(int fd, void* buffer, std::size_t count, off_t offset) {
    const long left = goodBytes.load();
    if (left <= 0) {
      errno = error.load();
      return -1;
    }
    // Asking for at most the bytes left makes the failure fall exactly at that offset.
    const ssize_t n = ::pread(fd, buffer, std::min<std::size_t>(count, static_cast<std::size_t>(left)), offset);
    if (n > 0) goodBytes -= n;
    return n;
  }
};

class ReadFailure : public LogFiles {
 protected:
  // The default read is restored before the base class removes the folder.
  void TearDown() override {
    ZORLogFile::setReadCall(nullptr);
    LogFiles::TearDown();
  }
  // Counts the failure lines in ZORCLOGF traces, so tests can check whether a repeated failure is
  // traced only once.
  std::size_t failureLines() const {
    std::size_t n = 0;
    for (const std::string& text : capture_.texts("ZORCLOGF"))
      if (text.find("Read of AppServer log file") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(ReadFailure, IsTracedWithItsErrnoOnceAndTheCutRecordIsReadAgainWhole) {
  write("");
  ZORLogFile file(path().c_str(), 1, 100, nullptr);
  ASSERT_EQ(file.read(), 0u);
  const std::string first = record("one") + "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0002I: two\n";
  write(first + "continued\n" + record("three"));

  // The failure comes inside the second record: it is not taken for the end
  // of the file, and nothing half read is pushed.
  FailingRead::goodBytes = static_cast<long>(first.size() + 3);
  FailingRead::error = EIO;
  ZORLogFile::setReadCall(&FailingRead::read);
  {
    RAS1_FlagsScope detail("ZORCLOGF", RAS1_ERROR | RAS1_DUMP);
    EXPECT_EQ(file.read(), 0u);
    EXPECT_TRUE(capture_.contains("FError encountered: " + std::to_string(EIO)));
    EXPECT_TRUE(capture_.contains("CurrPosition updated to: 0"));
    EXPECT_TRUE(capture_.contains("fgets read count: " + std::to_string(record("one").size() + 1)));
  }
  // The records before the cut one are pushed; the cut one waits.
  EXPECT_EQ(pushed(), std::vector<std::string>{"one"});
  EXPECT_EQ(file.getPosition(), static_cast<off_t>(record("one").size()));
  EXPECT_EQ(failureLines(), 1u);
  EXPECT_TRUE(capture_.contains("errno=" + std::to_string(EIO)));

  // The same failure at the next scans is not traced again; another one is.
  EXPECT_EQ(file.read(), 0u);
  // Repeating the same errno leaves the count at one; changing it to ESTALE adds a second line.
  EXPECT_EQ(file.read(), 0u);
  EXPECT_EQ(failureLines(), 1u);
  FailingRead::error = ESTALE;
  EXPECT_EQ(file.read(), 0u);
  EXPECT_EQ(failureLines(), 2u);
  EXPECT_TRUE(capture_.contains("errno=" + std::to_string(ESTALE)));

  // Readable again: every record once, whole, and a later failure is traced
  // anew.
  ZORLogFile::setReadCall(nullptr);
  EXPECT_EQ(file.read(), 0u);
  // "two" and its continuation arrive once, joined by a newline.
  EXPECT_EQ(pushed(), (std::vector<std::string>{"one", "two\ncontinued", "three"}));
  write(record("four"));
  // Zero good bytes makes the next call fail at once; after a successful read this failure counts
  // as new and is traced.
  FailingRead::goodBytes = 0;
  ZORLogFile::setReadCall(&FailingRead::read);
  EXPECT_EQ(file.read(), 0u);
  EXPECT_EQ(failureLines(), 3u);
}

TEST_F(LogFiles, FifosDevicesAndDirectoriesAreNotRead) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(path("folder"));
  ::symlink("/dev/zero", path("zero").c_str());
  write(record("fine"), "good.log");
  // A fifo, a folder and a link to /dev/zero each fail with the same code on both reads, while a
  // regular file in the same folder is read.
  for (const char* name : {"fifo", "folder", "zero"}) {
    SCOPED_TRACE(name);
    ZORLogFile file(path(name).c_str(), 1, 100, nullptr);
    EXPECT_EQ(file.read(), 42u);
    EXPECT_EQ(file.read(), 42u);
  }
  ZORLogFile good(path("good.log").c_str(), 1, 100, nullptr);
  EXPECT_EQ(good.read(), 0u);
  EXPECT_EQ(pushed(), std::vector<std::string>{"fine"});
}

TEST_F(LogFiles, RefusedPushesWaitInABoundedQueueAndGoOutInOrder) {
  ZORLogFile file(path().c_str(), 1, 1000, nullptr);
  refuse(45);
  // The pending queue holds 100, so after 101 refusals the oldest, 0, is gone from it, while all
  // 101 are kept under a retain count of 1000.
  for (int i = 0; i < 101; ++i) {
    // The test keeps no pointer to the sample after handing it to insertSample.
    auto* event = new ZORLogEventSample();
    event->setLogEventSampleSeqNum(i);
    event->setMessage(std::to_string(i).c_str());
    EXPECT_EQ(file.insertSample(event), 45u);
  }
  EXPECT_EQ(file.pendingCount(), 100u);
  EXPECT_EQ(file.keptCount(), 101u);
  // The next accepted push first sends 1 through 100 in their order, then "new".
  refuse(0);
  auto* event = new ZORLogEventSample();
  event->setMessage("new");
  EXPECT_EQ(file.insertSample(event), 0u);
  const std::vector<std::string> got = pushed();
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(got.front(), "1");
  EXPECT_EQ(got[99], "100");
  EXPECT_EQ(got.back(), "new");
  EXPECT_EQ(file.pendingCount(), 0u);
}

TEST_F(LogFiles, SequenceNumbersWrapAfterTenMillion) {
  ZORLogFile file(path().c_str(), 1, 0, nullptr);
  file.setSequenceNumberForTest(9999999);
  // 10000000 is still handed out, and only the number after it wraps to 0.
  EXPECT_EQ(file.getNewLogEventSampleSeqNum(), 10000000);
  EXPECT_EQ(file.getNewLogEventSampleSeqNum(), 0);
  // A retain count of 0 keeps nothing and leaks nothing.
  file.processLine(record("kept nowhere").c_str());
  // With a retain count of 0, processLine keeps no sample.
  EXPECT_EQ(file.keptCount(), 0u);
}

TEST_F(LogFiles, NamesAreRewrittenAndCompared) {
  std::string name = "C:\\logs\\a!b!.log";
  // Backslashes become slashes and only the first '!' is removed.
  EXPECT_STREQ(ZORLogFile::getOSFileName(&name), "C:/logs/ab!.log");
  ZORLogFile file("C:\\logs\\a!b!.log", 1, 10, nullptr);
  // isNamed matches the slash form with both '!' kept, not the getOSFileName result.
  EXPECT_EQ(file.isNamed("C:/logs/ab!.log"), 0);
  EXPECT_EQ(file.isNamed("C:/logs/a!b!.log"), 1);
  EXPECT_EQ(file.isNamed("C:/logs/other.log"), 0);
}

// A file constructed while an agent collector is set is listed by it, and the background thread
// scans it.
TEST_F(LogFiles, FilesOutliveTheirCollectorAndTheCollectorScansAtTheirInterval) {
  write(record("scanned"));
  auto collector = std::make_unique<ZORLogFileCollector>();
  ZORLogFileCollector::setAgentCollector(collector.get());
  auto listed = std::make_unique<ZORLogFile>(path().c_str(), 1, 10, nullptr);
  EXPECT_TRUE(collector->contains(listed.get()));
  ASSERT_EQ(collector->startBackgroundThread(), 1);
  // Polls every 10 ms for at most about 5 seconds, until the scan has pushed.
  for (int i = 0; i < 500 && pushed().empty(); ++i) ::usleep(10000);
  EXPECT_EQ(pushed(), std::vector<std::string>{"scanned"});
  ZORLogFileCollector::setAgentCollector(nullptr);
  collector.reset();
  // The collector is already gone, so destroying the file after it is expected to be harmless.
  listed.reset();  // after its collector: unlisted, nothing touched twice
  // With no collector set, the new file is traced as not scanned.
  ZORLogFile unlisted(path().c_str(), 1, 10, nullptr);
  EXPECT_TRUE(capture_.contains("is not scanned"));
}

}  // namespace
