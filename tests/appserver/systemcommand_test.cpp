// The system command runner on real processes: scripts in a temporary
// directory run by the manager's own thread, what a started program
// inherits, which children are reaped, the bounded stop, and the pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appserver/Pipe.h"
#include "appserver/SystemCommandManager.h"
#include "runtime/TraceUnits.h"
#include "runtime/core_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using coretest::CoreTest;
using coretest::Eventually;
using Command = ZORSystemCommandManager::SystemCommand;

class SystemCommands : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "zorcommand-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    CoreTest::TearDown();
  }

  // Writes an executable file; a script is "#!/bin/sh" plus the body unless
  // shebang is false (then the kernel refuses it with ENOEXEC).
  void script(const std::string& name, const std::string& body, bool shebang = true,
              mode_t mode = 0755) const {
    const fs::path file = dir_ / name;
    std::ofstream(file) << (shebang ? "#!/bin/sh\n" : "") << body << "\n";
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::string contents(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // A script that runs until the file "go" appears, leaving "<name>.started".
  void gate(const std::string& name) const {
    script(name, "touch " + file(name + ".started") + "\nwhile [ ! -e " + file("go") +
                     " ]; do sleep 0.01; done");
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& text : capture_.texts(ZORTraceUnit::AgentLog))
      if (text.find(" Take Action command ") != std::string::npos) out.push_back(text);
    return out;
  }
  ZORReturnCode run(const std::string& executable, const std::string& arguments) const {
    Command command(dir_.string(), executable, arguments);
    return command.start();
  }

  fs::path dir_;
};

TEST_F(SystemCommands, ExitStatusZeroIsSuccessEverythingElseIs43) {
  script("ok.sh", "exit 0");
  script("one.sh", "exit 1");
  script("killed.sh", "kill -9 $$");
  script("plain.sh", "exit 0", false);
  script("plainfails.sh", "exit 3", false);
  script("notexec.sh", "exit 0", true, 0644);
  struct Case {
    const char* executable;
    unsigned rc;
  } cases[] = {{"ok.sh", 0},          {"one.sh", 43},     {"killed.sh", 43}, {"missing.sh", 43},
               {"notexec.sh", 43},    {"plain.sh", 0},    {"plainfails.sh", 43}};
  for (const Case& c : cases) EXPECT_EQ(run(c.executable, "srv1"), c.rc) << c.executable;
  EXPECT_TRUE(capture_.contains("Results = 256, WEXITSTATUS=1, WTERMSIG=0, WSTOPSIG=1"));
}

// Words taken from collectors and operators must never be read as shell
// syntax, also when the script is handed to /bin/sh for want of "#!".
TEST_F(SystemCommands, WordsReachTheProgramAsGivenNeverThroughAShell) {
  const std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + file("words");
  const std::string hostile = "srv1  a;touch${IFS}" + file("pwned") + " $(touch${IFS}" + file("pwned") +
                              ") `touch " + file("pwned") + "` 'q' * \"";
  const std::vector<std::string> expected = {"srv1", "a;touch${IFS}" + file("pwned"),
                                             "$(touch${IFS}" + file("pwned") + ")", "`touch",
                                             file("pwned") + "`", "'q'", "*", "\""};
  std::string joined;
  for (const std::string& word : expected) joined += word + "\n";
  for (const bool shebang : {true, false}) {
    script("echo.sh", body, shebang);
    EXPECT_EQ(run("echo.sh", hostile), 0u);
    EXPECT_EQ(contents("words"), joined) << "shebang " << shebang;
    EXPECT_FALSE(exists("pwned"));
  }

  // The display text is not what runs: a password passes whole.
  Command masked(dir_.string(), "echo.sh", "srv1 -user admin -password ********",
                 {"srv1", "-user", "admin", "-password", "pa ss;$(x)"});
  EXPECT_EQ(masked.start(), 0u);
  EXPECT_EQ(contents("words"), "srv1\n-user\nadmin\n-password\npa ss;$(x)\n");
  EXPECT_EQ(masked.getServer(), "srv1 -user admin -password ********");

  EXPECT_EQ(Command::splitAtBlanks(""), std::vector<std::string>{});
  EXPECT_EQ(Command::splitAtBlanks("  a  b "), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SystemCommands, ProgramGetsDefaultSignalsAnEmptyMaskAndOnlyDescriptors0To2) {
  // The masks are read by the shell's own image: a forking shell blocks every
  // signal around each fork, so a child reading the shell's status could see
  // that passing mask instead of the one the runner gave.
  script("inherit.sh", "if [ -e /proc/$$/fd/77 ]; then echo open; else echo closed; fi > " + file("fd") +
                           "\nexec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + file("signals"));
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  sigset_t usr2, mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &mask);
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(dup2(leaked, 77), 77);

  const ZORReturnCode rc = run("inherit.sh", "");

  close(77);
  close(leaked);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_EQ(rc, 0u);
  std::istringstream lines(contents("signals"));
  std::string name;
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  while (lines >> name) {
    std::string hex;
    lines >> hex;
    (name == "SigBlk:" ? blocked : ignored) = std::stoull(hex, nullptr, 16);
  }
  EXPECT_EQ(ignored & (1ull << (SIGUSR1 - 1)), 0u);
  EXPECT_EQ(blocked & (1ull << (SIGUSR2 - 1)), 0u);
  EXPECT_EQ(contents("fd"), "closed\n");
}

// A child of the agent that the runner did not start stays the agent's own
// to reap, whatever the runner and its commands' destructors do.
TEST_F(SystemCommands, ReapsOnlyTheProcessesItStarted) {
  pid_t other = 0;
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(posix_spawn(&other, "/bin/true", nullptr, nullptr, argv, environ), 0);
  const std::string stat = "/proc/" + std::to_string(other) + "/stat";
  ASSERT_TRUE(Eventually([&] {
    std::ifstream in(stat);
    std::string pid, comm, state;
    in >> pid >> comm >> state;
    return state == "Z";
  }));

  script("ok.sh", "exit 0");
  {
    Command command(dir_.string(), "ok.sh", "srv1");
    EXPECT_EQ(command.start(), 0u);
    EXPECT_EQ(command.getProcessId(), 0);
    EXPECT_EQ(command.stop(), 0);
  }
  int status = -1;
  EXPECT_EQ(waitpid(other, &status, WNOHANG), other);
  EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(SystemCommands, QueuedCommandsRunInOrderAfterOneWakeUpEachWithItsMessage) {
  gate("gate.sh");
  script("stopServer.sh", "echo stop >> " + file("log"));
  script("fail.sh", "echo fail >> " + file("log") + "\nexit 1");
  script("startServer.sh", "echo start >> " + file("log"));
  {
    ZORSystemCommandManager manager;
    ASSERT_EQ(manager.startBackgroundThread(), 1);
    const std::string bin = dir_.string();
    manager.QueueCommand(bin, "gate.sh", "srv0");
    ASSERT_TRUE(Eventually([&] { return exists("gate.sh.started"); }));
    manager.QueueCommand(bin, "stopServer.sh", "srv1 -user admin -password secret");
    manager.QueueCommand(bin, "fail.sh", "srv2");
    manager.QueueCommand(bin, "startServer.sh", "srv1");
    std::ofstream(file("go")).close();
    ASSERT_TRUE(Eventually([&] { return messages().size() == 4; }));
    EXPECT_EQ(contents("log"), "stop\nfail\nstart\n");
  }
  const std::vector<std::string> expected = {
      "ZORA0071I Take Action command gate.sh completed successfully for application server srv0.",
      "ZORA0071I Take Action command stopServer.sh completed successfully for application server "
      "srv1 -user admin -password secret.",
      "ZORA0072E Take Action command fail.sh failed for application server srv2 - Reason: Unable "
      "to start the new process.",
      "ZORA0071I Take Action command startServer.sh completed successfully for application server "
      "srv1."};
  const std::vector<std::string> seen = messages();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(seen[i].find(expected[i]), std::string::npos) << seen[i];
}

// The agent's shutdown asks the manager to stop and waits a bounded time:
// a script under way holds the loop, nothing queued behind it runs, and the
// agent's own signal dispositions are untouched while it runs.
TEST_F(SystemCommands, StopEndsTheLoopOnceTheCommandUnderWayEnds) {
  gate("gate.sh");
  script("late.sh", "touch " + file("late"));
  {
    ZORSystemCommandManager idle;
    EXPECT_EQ(idle.waitForCompletion(10), 1) << "never started";
    ASSERT_EQ(idle.startBackgroundThread(), 1);
    idle.requestStop();
    EXPECT_EQ(idle.waitForCompletion(10), 1);
    EXPECT_TRUE(Eventually([&] { return idle.getBackgroundThread() == nullptr; }));
  }

  auto manager = std::make_unique<ZORSystemCommandManager>();
  ASSERT_EQ(manager->startBackgroundThread(), 1);
  manager->QueueCommand(dir_.string(), "gate.sh", "srv1");
  ASSERT_TRUE(Eventually([&] { return exists("gate.sh.started"); }));
  struct sigaction quit {};
  ASSERT_EQ(sigaction(SIGQUIT, nullptr, &quit), 0);
  EXPECT_NE(quit.sa_handler, SIG_IGN);
  manager->QueueCommand(dir_.string(), "late.sh", "srv2");
  manager->requestStop();
  EXPECT_EQ(manager->waitForCompletion(0), 0);

  std::ofstream(file("go")).close();
  EXPECT_EQ(manager->waitForCompletion(10), 1);
  EXPECT_EQ(manager->waitForCompletion(0), 1);
  manager.reset();
  EXPECT_FALSE(exists("late"));
  EXPECT_EQ(messages().size(), 1u);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Start commands pile up behind a script that runs long: a queued command
// holds no descriptor, and past the cap the rest are refused at once as
// failed starts instead of waiting without bound.
TEST_F(SystemCommands, QueuedCommandsHoldNoDescriptorAndPastTheCapAreRefused) {
  gate("gate.sh");
  script("quick.sh", "echo ran >> " + file("log"));
  ZORSystemCommandManager manager;
  ASSERT_EQ(manager.startBackgroundThread(), 1);
  const std::string bin = dir_.string();
  manager.QueueCommand(bin, "gate.sh", "srv0");
  ASSERT_TRUE(Eventually([&] { return exists("gate.sh.started"); }));

  const std::size_t before = openDescriptors();
  std::vector<int> queued;
  for (int i = 1; i <= 100; ++i) queued.push_back(manager.QueueCommand(bin, "quick.sh", "srv" + std::to_string(i)));
  EXPECT_LE(openDescriptors(), before + 4);
  std::vector<int> expected(64, 1);
  expected.resize(100, 0);
  EXPECT_EQ(queued, expected);
  std::vector<std::string> refused;
  for (const std::string& text : messages())
    if (text.find("Reason: Too many commands are waiting to run") != std::string::npos) refused.push_back(text);
  ASSERT_EQ(refused.size(), 36u);
  const std::string first = refused.front().substr(0, refused.front().find_last_not_of("\r\n") + 1);
  EXPECT_TRUE(first.ends_with("ZORA0072E Take Action command quick.sh failed for application server srv65 - "
                              "Reason: Too many commands are waiting to run."))
      << first;

  std::ofstream(file("go")).close();
  // 65 scripts run one after the other: a loaded machine needs far more than
  // the usual few seconds for them.
  ASSERT_TRUE(Eventually([&] { return messages().size() == 36 + 1 + 64; }, std::chrono::seconds(120)));
  std::istringstream ran(contents("log"));
  int lines = 0;
  for (std::string line; std::getline(ran, line);) ++lines;
  EXPECT_EQ(lines, 64);
  EXPECT_FALSE(capture_.contains("ZORA0030E"));
  Command idle(bin, "quick.sh", "srv1");
  std::string out;
  EXPECT_EQ(idle.getOutput(&out), 44u);  // no pipe before it starts
}

class Pipes : public CoreTest {
 protected:
  int messages30() const {
    int n = 0;
    for (const std::string& text : capture_.texts(ZORTraceUnit::AgentLog))
      n += text.find("ZORA0030E") != std::string::npos;
    return n;
  }
};

TEST_F(Pipes, WhatIsWrittenIsReadBackToTheEnd) {
  ZORPipe pipe;
  ASSERT_GT(pipe.getReadEnd(), 2);
  ASSERT_GT(pipe.getWriteEnd(), 2);
  EXPECT_EQ(fcntl(pipe.getReadEnd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(pipe.getWriteEnd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const std::string text("out\0put\n", 8);
  EXPECT_EQ(pipe.Write(text), 0u);
  EXPECT_EQ(pipe.closeWriteEnd(), 0);
  EXPECT_EQ(pipe.getWriteEnd(), 0);
  std::string read = "x";
  EXPECT_EQ(pipe.Read(&read), 0u);
  EXPECT_EQ(read, "x" + text);
  int end = 0;
  EXPECT_EQ(pipe.destroy(&end), 0u);
  EXPECT_EQ(messages30(), 0);
}

// SIGPIPE keeps its default action in the agent: a write to a reader that
// is gone must come back as 44, not end the process.
TEST_F(Pipes, AWriteWithoutReaderOrOnAClosedEndFailsWith44) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &fallback, &previous), 0);
  ZORPipe pipe;
  pipe.closeReadEnd();
  EXPECT_EQ(pipe.Write("lost"), 44u);
  EXPECT_TRUE(capture_.contains("ZORA0030E Function write failed. Details=errno=32"));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigaction(SIGPIPE, &previous, nullptr);

  // A closed end is 0, which is the agent's standard input, never read.
  std::string out;
  EXPECT_EQ(pipe.Read(&out), 44u);
  pipe.closeWriteEnd();
  EXPECT_EQ(pipe.Write("lost"), 44u);
  EXPECT_EQ(messages30(), 3);
}

}  // namespace
