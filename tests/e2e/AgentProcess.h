// The real zoragent program in a folder of its own, for end-to-end tests.
//
//   e2e::AgentProcess agent("ta");          // folder, ports, configuration
//   ASSERT_TRUE(agent.start());              // spawned, /v1/health answers 200
//   ... agent.client().Get(...), agent.collectorPort(), agent.trace() ...
//   ASSERT_TRUE(agent.stop());               // SIGTERM, exit status 0
//
// The folder holds the operator token the agent makes at its first start
// (client() shows it), the configuration (the bundled file, then the collector
// port and a 2 s request interval, then anything appended), the context
// file and the trace. The agent inherits the test's environment without any
// ZOR_ variable, then gets its folder, operator port, trace file, message
// catalogue and whatever setEnvironment added. The destructor kills an agent
// still running and removes the folder, unless the test has failed: then it
// keeps the folder and names it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/OperatorAccess.h"

extern char** environ;

namespace e2e {

class AgentProcess {
 public:
  // The folder is <temp>/zoragent_<label>_<test pid>_<test name>.
  explicit AgentProcess(const std::string& label)
      : collectorPort_(freePort()), operatorPort_(freePort()) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zoragent_" + label + "_" + std::to_string(::getpid()) + "_" + (test ? test->name() : "none"));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(configPath()) << readFile(ZOR_BUNDLED_CONFIG) << "\n[Advanced_Agent_Config]\nZOR_PORT="
                                << collectorPort_ << "\n[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=2\n";
  }

  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  ~AgentProcess() {
    kill();
    if (::testing::Test::HasFailure())
      std::printf("agent folder kept: %s\n", dir_.c_str());
    else
      std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& dir() const { return dir_; }
  unsigned short collectorPort() const { return collectorPort_; }
  unsigned short operatorPort() const { return operatorPort_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  std::filesystem::path configPath() const { return dir_ / (systemName() + "_zr.cfg"); }
  std::filesystem::path contextPath() const { return dir_ / (systemName() + "_zorapctx"); }
  std::filesystem::path tracePath() const { return dir_ / "trace.log"; }
  std::string trace() const { return readFile(tracePath()); }

  // The operator token in the folder, and a client of the operator endpoint
  // that shows it: every route but health answers only with it.
  std::filesystem::path tokenPath() const { return dir_ / "operator.token"; }
  std::string token() const { return zor::test::operatorToken(dir_); }
  zor::test::http::Client client() const {
    zor::test::http::Client c("127.0.0.1", operatorPort_);
    c.set_bearer_token_auth(token());
    // A table read waits for the server registry, which the context file's
    // load holds for its first five seconds: a read in that window answers
    // only after it, later still on a loaded machine.
    c.set_read_timeout(30);
    return c;
  }

  // Lines for the configuration file, read at the next start.
  void appendConfig(const std::string& text) { std::ofstream(configPath(), std::ios::app) << text; }

  // One more variable for the next start ("ZOR_TRACE", "*=0xFF").
  void setEnvironment(const std::string& name, const std::string& value) {
    extra_.push_back(name + "=" + value);
  }

  // The agent's working directory; the test's own when not set.
  void setWorkingDirectory(const std::filesystem::path& path) { workingDirectory_ = path; }

  // Spawns the agent and waits until its operator endpoint answers
  // /v1/health with 200, and a route that needs its token too: the port was
  // free when it was chosen, but under parallel tests another agent may
  // have taken it since, and answer health in its place. An agent that ends
  // because its operator port was taken is started again on a new one, a
  // few times. Fails if the agent ends first or takes longer than the limit.
  ::testing::AssertionResult start(std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (int tries = 1;; ++tries) {
      bool portTaken = false;
      ::testing::AssertionResult started = spawnAndWait(limit, portTaken);
      if (started || !portTaken || tries == 3) return started;
      operatorPort_ = freePort();
    }
  }

 private:
  ::testing::AssertionResult spawnAndWait(std::chrono::seconds limit, bool& portTaken) {
    if (running()) return ::testing::AssertionFailure() << "the agent is already running";
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("ZOR_", 0) != 0) entries.push_back(entry);
    }
    entries.push_back("ZOR_CONFIG_DIR=" + dir_.string());
    entries.push_back("ZOR_OPERATOR_PORT=" + std::to_string(operatorPort_));
    entries.push_back("ZOR_TRACE_FILE=" + tracePath().string());
    entries.push_back(std::string("ZOR_RB_PATH=") + ZOR_RB_DIR);
    entries.insert(entries.end(), extra_.begin(), extra_.end());
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = ZOR_AGENT_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!workingDirectory_.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory_.c_str());
    // Not the test's own output: an agent left behind by a test that aborts
    // would hold the test runner's pipe open, and the runner wait for it.
    const std::string output = (dir_ / "agent.out").string();
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return ::testing::AssertionFailure() << "posix_spawn " << program << ": " << std::strerror(spawned);
    }
    zor::test::http::Client client("127.0.0.1", operatorPort_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The token is written before the endpoint binds: one that lets a
      // call through is this agent's.
      if (auto res = client.Get("/v1/health"); res && res->status == 200 && std::filesystem::exists(tokenPath()))
        if (auto own = this->client().Get("/v1/subnodes"); own && own->status == 200)
          return ::testing::AssertionSuccess();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        portTaken = trace().find("Operator endpoint cannot bind") != std::string::npos;
        return ::testing::AssertionFailure() << "the agent ended before it served: " << describe(status);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill();
        return ::testing::AssertionFailure() << "the agent did not serve within " << limit.count() << " s";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 public:
  // SIGTERM; the agent must end by itself with status 0, its trace saying
  // it shut down. With a limit, an agent still running past it is killed
  // and the stop fails.
  ::testing::AssertionResult stop(std::chrono::seconds limit = std::chrono::seconds::zero()) {
    if (!running()) return ::testing::AssertionFailure() << "the agent is not running";
    if (::kill(pid_, SIGTERM) != 0) return ::testing::AssertionFailure() << "kill: " << std::strerror(errno);
    int status = 0;
    pid_t waited = 0;
    if (limit == std::chrono::seconds::zero()) {
      waited = ::waitpid(pid_, &status, 0);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while ((waited = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waited == 0) {
        kill();
        return ::testing::AssertionFailure() << "the agent still ran " << limit.count() << " s after SIGTERM";
      }
    }
    pid_ = -1;
    if (waited <= 0) return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return ::testing::AssertionFailure() << "the agent ended with " << describe(status);
    if (trace().find("Agent shutdown occurred") == std::string::npos)
      return ::testing::AssertionFailure() << "no \"Agent shutdown occurred\" in " << tracePath();
    return ::testing::AssertionSuccess();
  }

  // SIGKILL, for an agent a test leaves behind.
  void kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
  }

  std::filesystem::path dir_;
  unsigned short collectorPort_;
  unsigned short operatorPort_;
  std::vector<std::string> extra_;
  std::filesystem::path workingDirectory_;
  pid_t pid_ = -1;
};

}  // namespace e2e
