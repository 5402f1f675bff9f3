/*
 * Checks the trace layer through its public calls. It covers unit flags read from ZOR_TRACE at
 * reload, formatted lines, events and hex dumps seen through RAS1_Capture, and the file sink named
 * by ZOR_TRACE_FILE: its size limit, its cutover to a ".1" predecessor and its fallback to stderr.
 * TraceEnv changes one variable and reloads, so each test gets fresh settings and leaves the old
 * ones behind. TraceFolder and StderrToFile give the file tests their own folder and stderr
 * target. runPathCase drives the path tests on a worker thread, so a sink that waits on a FIFO is
 * caught after 5 s rather than hanging the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "platform/BaseServices.h"
#include "platform/Trace.h"

namespace {

// unitA is declared in upper case and unitB in lower case; the tests name each in the other case
// to show that names match regardless of case.
RAS1_Unit unitA{"ZORCTSTA"};
RAS1_Unit unitB{"zorctstb"};

// Sets an environment variable for the scope and reloads the trace settings;
// restores both on the way out.
class TraceEnv {
 public:
  TraceEnv(const char* name, const char* value) : name_(name) {
    // Keeps the previous value only if one was set, so the destructor can tell an unset variable
    // from an empty one.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable must be absent for the scope.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    // The trace reads its variables at reload, so without this call the new value would not be
    // seen.
    RAS1_Reload();
  }
  ~TraceEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
    // Reloading after the restore hands later tests the outer settings rather than this scope's.
    RAS1_Reload();
  }

 private:
  std::string name_;
  // Empty when the variable was unset on entry.
  std::optional<std::string> old_;
};

// With ZOR_TRACE absent, a unit gets exactly RAS1_ERROR and no other bit.
TEST(Trace, ErrorsAreOnByDefault) {
  TraceEnv env("ZOR_TRACE", nullptr);
  EXPECT_EQ(RAS1_Flags(unitA), RAS1_ERROR);
}

TEST(Trace, EnvironmentSetsUnitsCaseInsensitivelyAndDefault) {
  // "zorctsta" matches unitA, declared as ZORCTSTA, and "*" covers every unit not named, so unitB
  // gets 16; hex and decimal values are both accepted.
  TraceEnv env("ZOR_TRACE", "zorctsta=0x51, *=16");
  EXPECT_EQ(RAS1_Flags(unitA), 0x51u);
  EXPECT_EQ(RAS1_Flags(unitB), 16u);
}

TEST(Trace, MalformedEntriesAreSkippedWithALine) {
  RAS1_Capture capture;
  // One valid entry, one without "=", one whose value is not a number and one with an empty name.
  // Each bad entry is reported by its text and skipped, while the good one still applies. unitB
  // keeps RAS1_ERROR because no "*" entry is given.
  TraceEnv env("ZOR_TRACE", "ZORCTSTA=0x11,bogus,ZORCTSTB=0xZZ,=5");
  EXPECT_EQ(RAS1_Flags(unitA), 0x11u);
  EXPECT_EQ(RAS1_Flags(unitB), RAS1_ERROR);
  EXPECT_TRUE(capture.contains("\"bogus\" skipped"));
  EXPECT_TRUE(capture.contains("\"ZORCTSTB=0xZZ\" skipped"));
  EXPECT_TRUE(capture.contains("\"=5\" skipped"));
}

TEST(Trace, SettingFlagsBumpsTheStampAndScopesRestore) {
  const unsigned before = RAS1_Flags(unitA);
  {
    // Each scope sets a unit by name for its lifetime and puts back the value it found, so nested
    // scopes unwind in order: 0xFF, 0x01, 0xFF, then the original.
    RAS1_FlagsScope scope("zorctsta", 0xFF);
    EXPECT_EQ(RAS1_Flags(unitA), 0xFFu);
    {
      RAS1_FlagsScope inner("ZORCTSTA", 0x01);
      EXPECT_EQ(RAS1_Flags(unitA), 0x01u);
    }
    EXPECT_EQ(RAS1_Flags(unitA), 0xFFu);
  }
  EXPECT_EQ(RAS1_Flags(unitA), before);
}

TEST(Trace, CaptureKeepsUnitAndExactText) {
  RAS1_Capture capture;
  RAS1_Printf(unitA, __LINE__, "value %d of %s", 42, "x");
  RAS1_Printf(unitB, __LINE__, "%s", std::string(3000, 'z').c_str());  // longer than the stack buffer
  // A record's text is the bare formatted text, without the unit prefix or newline the file sink
  // adds; texts(unit) filters by unit name.
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].unit, "ZORCTSTA");
  EXPECT_EQ(records[0].text, "value 42 of x");
  EXPECT_EQ(records[1].text.size(), 3000u);
  EXPECT_EQ(capture.texts("ZORCTSTB").size(), 1u);
}

TEST(Trace, EventsAndDumps) {
  RAS1_Capture capture;
  // Three events give one line each. The 18-byte dump gives three lines: a title with the size, a
  // hex row, and a second row starting at offset 00000010, which holds bytes 16 and 17.
  RAS1_Event(unitA, 10, RAS1_EV_ENTRY);
  RAS1_Event(unitA, 11, RAS1_EV_EXIT_RESULT, 7LL);
  RAS1_Event(unitA, 12, RAS1_EV_EXIT);
  // Only the first three bytes are set; the other 15 are zero.
  const unsigned char bytes[18] = {0x41, 0x42, 0xFF};
  RAS1_Dump(unitA, 13, bytes, sizeof bytes, "title");
  const auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_NE(texts[0].find("Entry"), std::string::npos);
  EXPECT_NE(texts[1].find("result=7"), std::string::npos);
  EXPECT_NE(texts[2].find("Exit"), std::string::npos);
  EXPECT_NE(texts[3].find("title (18 bytes"), std::string::npos);
  EXPECT_NE(texts[4].find("41 42 FF"), std::string::npos);
  EXPECT_NE(texts[5].find("00000010"), std::string::npos);
}

TEST(Trace, FileSinkAppendsWholeLinesAndUnopenableFileFallsBack) {
  char dir[] = "/tmp/zortraceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/trace.log";
  {
    TraceEnv env("ZOR_TRACE_FILE", path.c_str());
    RAS1_Printf(unitA, __LINE__, "into the file");
  }
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  // The written line carries the unit name before the text and ends with a newline.
  EXPECT_NE(content.str().find("ZORCTSTA into the file\n"), std::string::npos);

  RAS1_Capture capture;
  {
    // Opening a path inside a missing folder fails at reload, and the complaint goes through the
    // trace itself, where the capture sees it.
    TraceEnv env("ZOR_TRACE_FILE", (std::string(dir) + "/no/such/dir/x.log").c_str());
  }
  EXPECT_TRUE(capture.contains("cannot be opened"));
  std::remove(path.c_str());
  rmdir(dir);
}

// A temporary folder for trace files, removed with what it holds.
class TraceFolder {
 public:
  TraceFolder() {
    char name[] = "/tmp/zortraceXXXXXX";
    // mkdtemp fills in name in place; if it fails, path_ stays empty.
    path_ = mkdtemp(name) ? name : "";
  }
  ~TraceFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename());
    // Sorted, so tests can compare against a fixed list whatever order the directory yields.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sends fd 2 to a file for the scope.
class StderrToFile {
 public:
  // dup keeps the real stderr so the destructor can put it back. Everything written to fd 2 in
  // between, from any thread, lands in the file.
  explicit StderrToFile(const std::string& path) : saved_(dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copy made by dup2 keeps the file open, so the first descriptor can be closed at once.
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(TraceFile, EightWritersKeepTwoFilesWithinTheLimitAndEveryRecentLineWhole) {
  TraceFolder folder;
  // Eight writers with 600 lines each against an 8 KiB limit force many cutovers, yet only the
  // current file and one predecessor may remain.
  TraceEnv env("ZOR_TRACE_FILE", folder.file("trace.log").c_str());
  constexpr std::uint64_t kLimit = 8192;
  RAS1_SetFileLimit(kLimit);
  constexpr int kThreads = 8, kLines = 600;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int n = 0; n < kLines; ++n)  // lengths vary so cutovers fall at every offset
        RAS1_Printf(unitA, __LINE__, "writer %d line %d %s|", t, n, std::string((n * 7 + t) % 90, 'x').c_str());
    });
  for (auto& w : writers) w.join();

  EXPECT_EQ(folder.names(), (std::vector<std::string>{"trace.log", "trace.log.1"}));
  const std::string older = slurp(folder.file("trace.log.1"));
  const std::string newer = slurp(folder.file("trace.log"));
  EXPECT_LE(older.size(), kLimit);
  EXPECT_LE(newer.size(), kLimit);
  // The predecessor was full: the next line would not have fitted.
  EXPECT_GT(older.size(), kLimit - 200);
  // Both files end on a newline, so a cutover never split a line across the two.
  ASSERT_EQ(older.back(), '\n');
  ASSERT_EQ(newer.back(), '\n');

  // Both files together hold everything since one cutover: each writer's
  // numbers run on without a gap up to its last line.
  std::map<int, std::vector<int>> seen;
  for (const auto& line : linesOf(older + newer)) {
    int t = -1, n = -1, used = 0;
    const auto at = line.find("ZORCTSTA writer ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "ZORCTSTA writer %d line %d %n", &t, &n, &used), 2) << line;
    EXPECT_EQ(line.back(), '|') << "split line: " << line;
    EXPECT_EQ(line.size() - at - static_cast<size_t>(used), static_cast<size_t>((n * 7 + t) % 90) + 1) << line;
    seen[t].push_back(n);
  }
  // Each writer's numbers must be consecutive and end at 599: the two files hold an unbroken tail
  // of every writer's output.
  for (const auto& [t, numbers] : seen) {
    EXPECT_EQ(numbers.back(), kLines - 1) << "writer " << t;
    for (size_t i = 1; i < numbers.size(); ++i)
      ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "writer " << t << " lost a line";
  }
}

TEST(TraceFile, ALineLongerThanTheLimitIsCutToIt) {
  TraceFolder folder;
  TraceEnv env("ZOR_TRACE_FILE", folder.file("trace.log").c_str());
  // A 5000-character line cannot fit 1000 bytes. The sink first cuts over, moving "short" into
  // trace.log.1, then writes the long line cut so the new file is exactly 1000 bytes, marker and
  // newline included.
  RAS1_SetFileLimit(1000);
  RAS1_Printf(unitA, __LINE__, "short");
  RAS1_Printf(unitA, __LINE__, "%s", std::string(5000, 'y').c_str());
  const std::string cut = slurp(folder.file("trace.log"));
  EXPECT_EQ(cut.size(), 1000u);
  EXPECT_NE(cut.find(" [line cut at the trace file's limit]\n"), std::string::npos);
  EXPECT_NE(slurp(folder.file("trace.log.1")).find("short\n"), std::string::npos);
}

// The variable is read at reload: whole MiB, anything else the default 64.
TEST(TraceFile, LimitVariableInMiBOtherwiseTheDefault) {
  struct Case {
    const char* value;
    bool complaint;
    bool cutBelowTwoMiB;
  };
  // "1" and " 1 " (spaces allowed) give 1 MiB. Zero, text, negative, fractional and overflowing
  // values are each refused with one complaint, and the 64 MiB default applies.
  const Case cases[] = {{"1", false, true},   {" 1 ", false, true}, {"0", true, false},
                        {"abc", true, false}, {"-1", true, false},  {"1.5", true, false},
                        {"99999999999999999999", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TraceFolder folder;
    RAS1_Capture capture;
    TraceEnv file("ZOR_TRACE_FILE", folder.file("trace.log").c_str());
    TraceEnv limit("ZOR_TRACE_FILE_LIMIT", c.value);
    EXPECT_EQ(capture.contains("is not a positive number of MiB; 64 used"), c.complaint);
    const std::string text(1000, 'z');
    // 1100 lines of 1000 characters plus prefix pass 1 MiB but stay far below 64 MiB, so a
    // predecessor appears only under the 1 MiB limit.
    for (int i = 0; i < 1100; ++i) RAS1_Printf(unitA, __LINE__, "%s", text.c_str());
    EXPECT_EQ(std::filesystem::exists(folder.file("trace.log.1")), c.cutBelowTwoMiB);
    if (c.cutBelowTwoMiB) {
      EXPECT_LE(std::filesystem::file_size(folder.file("trace.log.1")), 1u << 20);
    }
  }
}

TEST(TraceFile, CutoverThatCannotRenameGoesToStderrAndReturnsOnceItCan) {
  TraceFolder folder;
  TraceFolder elsewhere;
  const std::string inner = folder.file("logs");
  std::filesystem::create_directory(inner);
  TraceEnv env("ZOR_TRACE_FILE", (inner + "/trace.log").c_str());
  RAS1_SetFileLimit(100);  // the second line already begins a new file
  const std::string errors = elsewhere.file("stderr");
  {
    StderrToFile redirect(errors);
    RAS1_Printf(unitA, __LINE__, "first line into the file");
    std::filesystem::remove_all(inner);  // the folder is gone: no rename can succeed
    for (int n = 0; n < 10; ++n) RAS1_Printf(unitA, __LINE__, "after the folder went %d", n);
    std::filesystem::create_directory(inner);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Lines go to stderr while the path cannot be renamed. The loop keeps tracing until the sink
    // recreates trace.log in the restored folder, giving up after 10 s.
    while (!std::filesystem::exists(inner + "/trace.log") && std::chrono::steady_clock::now() < deadline) {
      RAS1_Printf(unitA, __LINE__, "waiting");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    RAS1_Printf(unitA, __LINE__, "back in the file");
  }
  const std::string diverted = slurp(errors);
  // One complaint, then the diverted lines themselves, and no repeat of the complaint on the later
  // failed attempts.
  EXPECT_NE(diverted.find("ZOR_TRACE_FILE cannot be renamed at its limit"), std::string::npos) << diverted;
  for (int n = 0; n < 10; ++n)
    EXPECT_NE(diverted.find("after the folder went " + std::to_string(n) + "\n"), std::string::npos) << n;
  EXPECT_EQ(diverted.find("cannot be renamed"), diverted.rfind("cannot be renamed")) << "complained twice";
  EXPECT_NE(slurp(inner + "/trace.log").find("back in the file\n"), std::string::npos);
}

TEST(TraceFile, DiscardedLinesAreFormattedAndCapturedButWrittenNowhere) {
  TraceFolder folder;
  // With ZOR_TRACE_FILE unset, written lines go to stderr. RAS1_DiscardLines stops writing until
  // the next reload, while formatting and capture go on.
  TraceEnv env("ZOR_TRACE_FILE", nullptr);
  const std::string errors = folder.file("stderr");
  RAS1_Capture capture;
  {
    StderrToFile redirect(errors);
    RAS1_DiscardLines();
    RAS1_Printf(unitA, __LINE__, "discarded %d", 1);
    RAS1_Reload();  // a reload writes again
    RAS1_Printf(unitA, __LINE__, "written %d", 2);
  }
  EXPECT_EQ(capture.texts("ZORCTSTA"), (std::vector<std::string>{"discarded 1", "written 2"}));
  const std::string written = slurp(errors);
  EXPECT_EQ(written.find("discarded"), std::string::npos) << written;
  EXPECT_NE(written.find("ZORCTSTA written 2\n"), std::string::npos) << written;
}

// What a trace path names, by its own entry and by what it resolves to.
std::string kindOf(const std::string& path) {
  struct stat entry {};
  struct stat resolved {};
  // lstat looks at the entry itself, so a link can be spotted.
  if (::lstat(path.c_str(), &entry) != 0) return "nothing";
  const bool link = S_ISLNK(entry.st_mode);
  // stat follows the link; if it fails after lstat succeeded, the link points at nothing.
  if (::stat(path.c_str(), &resolved) != 0) return "a dangling link";
  const char* type = S_ISREG(resolved.st_mode)    ? "a regular file"
                     : S_ISCHR(resolved.st_mode)  ? "a character device"
                     : S_ISFIFO(resolved.st_mode) ? "a FIFO"
                     : S_ISDIR(resolved.st_mode)  ? "a folder"
                     : S_ISSOCK(resolved.st_mode) ? "a socket"
                                                  : "something else";
  return link ? std::string("a link to ") + type : std::string(type);
}

// A null device of the folder's own (never the machine's), or false where
// the process may not make device nodes.
bool makeNullDevice(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A path case: what is put at the trace path before the sink opens it, what
// replaces it once the first line is in the file (the sink about to cut),
// what the path must still be afterwards and what the folder holds, and the
// line stderr must show (null: no line of the trace goes to stderr).
struct PathCase {
  const char* name;
  // Either function may be empty; runPathCase skips an empty one.
  std::function<void(const TraceFolder&)> before;
  std::function<void(const TraceFolder&)> atCut;
  const char* kindAfter;
  std::vector<std::string> namesAfter;
  const char* diverted;
};

// Runs a case on a thread of its own: a trace open that waits would stop it,
// and is released after 5 s by opening the FIFO for reading.
void runPathCase(const PathCase& c) {
  SCOPED_TRACE(c.name);
  TraceFolder folder;
  TraceFolder elsewhere;
  const std::string path = folder.file("trace.log");
  if (c.before) c.before(folder);
  // Unset here, so the sink opens the path only on the worker thread, after before() has shaped
  // it.
  TraceEnv env("ZOR_TRACE_FILE", nullptr);  // restores the settings at the end
  const std::string errors = elsewhere.file("stderr");
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);  // a released FIFO may lose its reader again
  {
    StderrToFile redirect(errors);
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
      // The worker sets the variable and reloads itself, so an open that waits stops this thread,
      // not the test.
      setenv("ZOR_TRACE_FILE", path.c_str(), 1);
      RAS1_Reload();
      // "first line" fits in 300 bytes; the 20 lines of about 57 characters each then force
      // cutovers.
      RAS1_SetFileLimit(300);
      RAS1_Printf(unitA, __LINE__, "first line");
      if (c.atCut) c.atCut(folder);
      for (int n = 0; n < 20; ++n) RAS1_Printf(unitA, __LINE__, "line %02d %s", n, std::string(40, 'w').c_str());
      done.set_value();
    });
    int reader = -1;
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the trace waited on its path";
      // A non-blocking open for reading gives a waiting writer's open its reader, so the worker
      // can finish and be joined.
      reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    worker.join();
    if (reader >= 0) ::close(reader);
    unsetenv("ZOR_TRACE_FILE");
    RAS1_Reload();  // the path is let go while SIGPIPE is still ignored
  }
  // SIGPIPE gets its old handling back only after the sink has let go of the path.
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(kindOf(path), c.kindAfter);
  EXPECT_EQ(folder.names(), c.namesAfter);
  const std::string diverted = slurp(errors);
  // With no expected message, the last line must not reach stderr: the trace kept writing to its
  // path.
  if (!c.diverted) {
    EXPECT_EQ(diverted.find("line 19"), std::string::npos) << diverted;
    return;
  }
  EXPECT_NE(diverted.find(c.diverted), std::string::npos) << diverted;
  EXPECT_EQ(diverted.find(c.diverted), diverted.rfind(c.diverted)) << "said twice: " << diverted;
  EXPECT_NE(diverted.find("ZORCTSTA line 19 "), std::string::npos) << diverted;
}

void putFifo(const std::string& path) {
  // Removes whatever is there first, such as the file the sink has just written.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

constexpr const char* kNotWritten = " is a FIFO, not a regular file or a character device; tracing to stderr";

TEST(TraceFile, FifosAndSocketsAreNeitherWrittenNorWaitedOnNorRenamed) {
  const PathCase cases[] = {
      {"a FIFO at start-up", [](const TraceFolder& f) { putFifo(f.file("trace.log")); }, nullptr, "a FIFO",
       {"trace.log"}, kNotWritten},
      {"a FIFO put in the file's place before its cut", nullptr,
       [](const TraceFolder& f) { putFifo(f.file("trace.log")); }, "a FIFO", {"trace.log"},
       kNotWritten},
      // The cut fails (a folder holds the predecessor's name), so the path is
      // tried again a second later: by then it is a FIFO without a reader.
      {"a FIFO put in the file's place while a failed cut waits to retry",
       [](const TraceFolder& f) { std::filesystem::create_directory(f.file("trace.log.1")); },
       [](const TraceFolder& f) {
         // This 300-character line passes the limit and starts the cut that the folder named
         // trace.log.1 makes fail.
         RAS1_Printf(unitA, __LINE__, "%s", std::string(300, 'c').c_str());
         putFifo(f.file("trace.log"));
         // Sleeping past the one-second retry means the next line meets the FIFO.
         std::this_thread::sleep_for(std::chrono::milliseconds(1100));
       },
       "a FIFO", {"trace.log", "trace.log.1"},
       kNotWritten},
      {"a socket at start-up",
       [](const TraceFolder& f) {
         // Binding a Unix socket creates a socket entry at the path; closing the fd leaves the
         // entry there with no listener.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.file("trace.log").c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       nullptr, "a socket", {"trace.log"}, " is a socket, not a regular file or a character device; tracing to stderr"},
  };
  for (const auto& c : cases) runPathCase(c);
}

TEST(TraceFile, OnlyTheRegularFileTheSinkOpenedIsEverRenamed) {
  // Probes once whether device nodes can be made here; cases that need one are skipped if not.
  bool devices = false;
  {
    TraceFolder probe;
    devices = makeNullDevice(probe.file("null"));
  }
  auto linkToDevice = [](const TraceFolder& f) {
    ASSERT_TRUE(makeNullDevice(f.file("null")));
    // Removes any file the sink already wrote, so the link can take its name.
    std::filesystem::remove(f.file("trace.log"));
    std::filesystem::create_symlink(f.file("null"), f.file("trace.log"));
  };
  const struct {
    bool needsDevice;
    PathCase path;
  } cases[] = {
      // Written, never counted, cut or renamed.
      {true,
       {"a link to a character device at start-up", linkToDevice, nullptr, "a link to a character device",
        {"null", "trace.log"}, nullptr}},
      {true,
       {"a link to a character device put in the file's place before its cut", nullptr, linkToDevice,
        "a link to a character device", {"null", "trace.log"}, nullptr}},
      // Renaming it would move the link, not the file.
      {false,
       {"a link to a regular file at start-up",
        [](const TraceFolder& f) {
          // An empty real.log for the link to point at.
          std::ofstream(f.file("real.log")) << "";
          std::filesystem::create_symlink(f.file("real.log"), f.file("trace.log"));
        },
        nullptr, "a link to a regular file", {"real.log", "trace.log"},
        "ZOR_TRACE_FILE cannot be renamed at its limit (a symbolic link is not renamed); tracing to stderr"}},
  };
  for (const auto& c : cases) {
    if (c.needsDevice && !devices) {
      std::printf("skipped (device nodes cannot be made here, not root): %s\n", c.path.name);
      continue;
    }
    runPathCase(c.path);
  }
}

TEST(BaseServices, GetEnvAndLocalTime) {
  // The default is returned when the variable is unset, a null default included.
  EXPECT_STREQ(BSS1_GetEnv("ZOR_SURELY_NOT_SET_ANYWHERE", "dflt"), "dflt");
  EXPECT_EQ(BSS1_GetEnv("ZOR_SURELY_NOT_SET_ANYWHERE", nullptr), nullptr);
  setenv("ZOR_TEST_VALUE", "v", 1);
  EXPECT_STREQ(BSS1_GetEnv("ZOR_TEST_VALUE", "dflt"), "v");
  unsetenv("ZOR_TEST_VALUE");
  // Epoch zero must convert; a null time pointer gives null.
  time_t zero = 0;
  tm parts{};
  EXPECT_NE(BEX_localtime(&zero, &parts), nullptr);
  EXPECT_EQ(BEX_localtime(nullptr, &parts), nullptr);
}

}  // namespace
