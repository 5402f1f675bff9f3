// The application server's readings of the host: a process's CPU time from
// its /proc stat record (real files under a temporary /proc root, and the
// pure parse), and the processor count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "runtime/TraceUnits.h"
#include "samples/AppServerSample.h"

namespace {

namespace fs = std::filesystem;
using zorhost::StatParse;

// A stat record as the kernel writes it, with the given pid, command name
// and user and system ticks.
std::string statRecord(unsigned pid, const std::string& command, const std::string& utime,
                       const std::string& stime) {
  // Counting the pid as field 1, utime lands in field 14 and stime in field 15. The record ends
  // with a newline, as a real one does.
  return std::to_string(pid) + " (" + command + ") S 1 4242 4242 0 -1 4194560 1200 0 3 0 " + utime + " " + stime +
         " 0 0 20 0 4 0 73510 1234567 2345 18446744073709551615 1 1 0 0 0 0 0 4096 16387 0 0 0 17 3 0 0 0 0 0\n";
}

// Falls back to 100 when sysconf fails or reports zero, which is the same default the parser uses
// for a tick rate of 0.
long long hz() {
  const long value = sysconf(_SC_CLK_TCK);
  return value > 0 ? value : 100;
}

class ProcessCPU : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock layer is initialised before the environment is created.
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    // The directory name includes the pid and the test name, so no two tests or test processes
    // write into the same fake /proc tree.
    root_ = fs::temp_directory_path() / ("zor-proc-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    env_.reset();
  }

  // Builds the path as <root>/<pid>/stat, the same layout as /proc. The error messages checked
  // below must contain this path exactly.
  std::string path(unsigned pid) const { return root_.string() + "/" + std::to_string(pid) + "/stat"; }
  void write(unsigned pid, const std::string& bytes) const {
    fs::create_directories(root_ / std::to_string(pid));
    // The file is written in binary mode so it holds exactly the given bytes. A cut record
    // therefore gains no line ending.
    std::ofstream(path(pid), std::ios::binary) << bytes;
  }
  // Passing the temporary root makes the reader use it instead of /proc. The two-argument form is
  // used everywhere except the own-process test.
  long long read(unsigned pid) const { return ZORAppServerSample::getProcessCPUUsage(pid, root_.c_str()); }
  // Counts the captured agent-log lines that carry message ZORA0030E.
  int messages30() const {
    int n = 0;
    for (const std::string& line : capture_.texts(ZORTraceUnit::AgentLog))
      n += line.find("ZORA0030E") != std::string::npos;
    return n;
  }

  RAS1_Capture capture_;
  std::unique_ptr<ZORAgentEnvironment> env_;
  fs::path root_;
};

TEST_F(ProcessCPU, ReadsUserAndSystemTicksAsMilliseconds) {
  write(4242, statRecord(4242, "java", "150", "50"));
  // Each part is converted on its own. At 100 Hz, 150 ticks become 1500 ms and 50 ticks become 500
  // ms, for 2000 in all.
  EXPECT_EQ(read(4242), 150 * 1000 / hz() + 50 * 1000 / hz());
  EXPECT_EQ(messages30(), 0);
}

TEST_F(ProcessCPU, MoreThanTwoToThe31MillisecondsIsNotWrapped) {
  // 3e8 ticks at any usual tick rate are billions of milliseconds.
  write(4242, statRecord(4242, "java", "300000000", "300000000"));
  // At 100 Hz each part is 3,000,000,000 ms and the sum is 6,000,000,000, which would wrap in a
  // 32-bit result.
  const long long expected = 2 * (300000000LL * 1000 / hz());
  ASSERT_GT(expected, INT32_MAX);
  EXPECT_EQ(read(4242), expected);
}

TEST_F(ProcessCPU, CommandNameRunsToTheLastParenthesis) {
  // The command name itself contains ") S 9 (". Fields must therefore be counted from the last
  // closing parenthesis, or utime would be read from inside the name.
  write(4242, statRecord(4242, "my app) S 9 (x", "100", "0"));
  EXPECT_EQ(read(4242), 100 * 1000 / hz());
}

TEST_F(ProcessCPU, MissingRecordGivesMessage30WithTheOpenedPath) {
  // Pid 4243 has no directory, so the open fails with errno 2. The read returns -1 and logs
  // exactly one message naming the path it tried.
  EXPECT_EQ(read(4243), -1);
  EXPECT_EQ(messages30(), 1);
  EXPECT_TRUE(capture_.contains("ZORA0030E Function open " + path(4243) + " failed. Details=errno=2"));
}

TEST_F(ProcessCPU, RecordEndingBeforeField15GivesUnexpectedEndOfFile) {
  const std::string full = statRecord(4242, "java", "150", "50");
  // The cuts are: an empty file, a pid alone, an unclosed command name, a record stopped just
  // before utime, and one whose stime digits run to the end of the file with no delimiter after
  // them.
  for (const std::string& cut : {std::string(), std::string("4242"), std::string("4242 (ja"),
                                 full.substr(0, full.find(" 150 ")), full.substr(0, full.find(" 50 ") + 3)}) {
    SCOPED_TRACE("'" + cut + "'");
    // The capture is cleared on each pass, so the message count covers only the current record.
    capture_.clear();
    write(4242, cut);
    EXPECT_EQ(read(4242), -1);
    EXPECT_EQ(messages30(), 1);
    EXPECT_TRUE(capture_.contains("ZORA0030E Function read " + path(4242) +
                                  " failed. Details=Unexpected end-of-file."));
  }
}

TEST_F(ProcessCPU, ForeignOrMalformedRecordGivesMinusOneAndNoMessage) {
  // Detail and error tracing are switched on for the sample's unit while these records are read.
  // Each record must log the invalid-data line and no ZORA0030E message.
  RAS1_FlagsScope detail(ZORAppServerSample::Unit, RAS1_DETAIL | RAS1_ERROR);
  // Five thousand digits with no parentheses at all, as large as the oversized record above it.
  const std::string big(5000, '9');
  for (const std::string& record :
       {statRecord(4241, "java", "150", "50"),                        // another process
        statRecord(4242, "java", "-150", "50"),                       // signed ticks
        statRecord(4242, "java", "15x", "50"),                        // not decimal
        statRecord(4242, "java", "18446744073709551616", "0"),        // beyond 64 bits
        statRecord(4242, "java", "18446744073709551615", "0"),        // milliseconds beyond 63 bits
        std::string("java 4242 (x) S") + std::string(30, ' '),        // pid not first
        std::string("4242 (java)  S 1 2 3 4 5 6 7 8 9 10 11 12 13\n"),  // an empty field
        statRecord(4242, std::string(5000, 'x'), "1", "1"),          // larger than any stat record
        big}) {
    // Only the first 60 characters are shown, so the two 5000-byte records stay readable in
    // failure output.
    SCOPED_TRACE(record.substr(0, 60));
    capture_.clear();
    write(4242, record);
    EXPECT_EQ(read(4242), -1);
    EXPECT_EQ(messages30(), 0);
    EXPECT_TRUE(capture_.contains("Data read from " + path(4242) + " is invalid"));
  }
}

TEST_F(ProcessCPU, DetailTraceDumpsTheRecord) {
  RAS1_FlagsScope detail(ZORAppServerSample::Unit, RAS1_DETAIL | RAS1_ERROR);
  // The ZORCUTIL unit is enabled as well, and the captured text must include the record dump that
  // starts with "pstatus follows".
  RAS1_FlagsScope dump("ZORCUTIL", RAS1_DETAIL | RAS1_ERROR);
  write(4242, statRecord(4242, "java", "1", "2"));
  EXPECT_GE(read(4242), 0);
  EXPECT_TRUE(capture_.contains("pstatus follows"));
}

TEST_F(ProcessCPU, OwnProcessIsNonNegativeAndNeverDecreases) {
  const long long first = ZORAppServerSample::getProcessCPUUsage(static_cast<unsigned>(getpid()));
  ASSERT_GE(first, 0);
  // The volatile counter keeps the busy loop from being optimised away. The loop burns about 50 ms
  // of CPU, so the second reading has a chance to grow.
  volatile std::uint64_t spin = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  const long long second = ZORAppServerSample::getProcessCPUUsage(static_cast<unsigned>(getpid()));
  // The check is greater-or-equal because tick granularity can leave both readings the same.
  EXPECT_GE(second, first);
  EXPECT_EQ(messages30(), 0);
}

TEST(ProcessStatParse, FieldsAndTicks) {
  // The value -7 is a marker. Cases that expect -7 prove that a result other than Valid leaves the
  // output untouched.
  long long ms = -7;
  struct Case {
    std::string record;
    unsigned pid;
    long long hz;
    StatParse result;
    long long milliseconds;
  } cases[] = {
      {statRecord(7, "a", "199", "0"), 7, 100, StatParse::Valid, 1990},
      // Each part truncates on its own: 1 tick at 3 Hz is 333 ms, twice.
      {statRecord(7, "a", "1", "1"), 7, 3, StatParse::Valid, 666},
      {statRecord(7, "a b)c", "2", "3"), 7, 1000, StatParse::Valid, 5},
      {statRecord(7, "a", "1", "1"), 7, 0, StatParse::Valid, 20},  // no tick rate: 100
      {statRecord(8, "a", "1", "1"), 7, 100, StatParse::Invalid, -7},
      {"7 (a) S 1 2 3 4 5 6 7 8 9 10 11 12", 7, 100, StatParse::Truncated, -7},  // field 15 unfinished
      {"7 (a) S 1 2 3 4 5 6 7 8 9 10 11 12\n", 7, 100, StatParse::Valid, 230},
      {"7 (a", 7, 100, StatParse::Truncated, -7},
      {"7 a) S", 7, 100, StatParse::Invalid, -7},
      {"(a) S 1", 7, 100, StatParse::Invalid, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ms = -7;
    // Traced through the table: 199 ticks at 100 Hz give 1990 ms. Two and three ticks at 1000 Hz
    // give 2 + 3 = 5. A rate of 0 is treated as 100, so 10 + 10 = 20. In the bare numbered record,
    // fields 14 and 15 are 11 and 12, giving 110 + 120 = 230 once a newline ends field 15.
    EXPECT_EQ(zorhost::parseProcessStat(c.record, c.pid, c.hz, &ms), c.result);
    EXPECT_EQ(ms, c.milliseconds);
  }
}

TEST(Processors, FailureOrNoneCountsAsOne) {
  // A failed or zero count from the system becomes 1, and a positive count passes through
  // unchanged.
  EXPECT_EQ(zorhost::processorCount(-1), 1);
  EXPECT_EQ(zorhost::processorCount(0), 1);
  EXPECT_EQ(zorhost::processorCount(64), 64);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // The count equals the online processor count, raised to 1 if it is below 1, and repeated calls
  // agree.
  EXPECT_EQ(ZORAppServerSample::getNumProcessors(), online < 1 ? 1 : online);
  EXPECT_EQ(ZORAppServerSample::getNumProcessors(), ZORAppServerSample::getNumProcessors());
}

}  // namespace
