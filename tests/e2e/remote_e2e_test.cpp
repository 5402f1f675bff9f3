// The real zoragent program on the remote road, with the bundled
// configuration (resource data on demand): the zor_test_collector program
// pings as server1 and, on request 42, starts the zor_test_rvd_client
// program, which connects back with its token. A plain servlet-table request
// then travels to the remote client and its two servlets come back as rows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/OperatorAccess.h"

extern char** environ;

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using e2e::freePort;
using e2e::readFile;
using e2e::systemName;

// The environment without the agent's own variables, plus the given ones.
std::vector<std::string> environmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> kept;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "ZOR_CONFIG_DIR" && name != "ZOR_OPERATOR_PORT" && name != "ZOR_TRACE_FILE" && name != "ZOR_RB_PATH" &&
        name != "ZOR_RVD_TOKEN")
      kept.push_back(entry);
  }
  kept.insert(kept.end(), added.begin(), added.end());
  return kept;
}

// Runs the program with its standard output and error in the files.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out, const fs::path& err) {
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return e2e::spawnWithOutput(std::move(argv), envp.data(), out, err);
}

class RemoteProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zoragent_remote_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    collectorPort_ = freePort();
    operatorPort_ = freePort();
    std::ofstream(dir_ / (systemName() + "_zr.cfg"))
        << readFile(ZOR_BUNDLED_CONFIG) << "\n[Advanced_Agent_Config]\nZOR_PORT=" << collectorPort_ << "\n";
  }

  void TearDown() override {
    for (pid_t* pid : {&agent_, &collector_}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
    }
    if (HasFailure())
      std::printf("agent folder kept: %s\n", dir_.c_str());
    else
      fs::remove_all(dir_);
  }

  // Starts the agent on the folder and waits until it serves; the client
  // then carries the operator's token.
  void startAgent(zor::test::http::Client& client) {
    agent_ = spawn({ZOR_AGENT_PROGRAM},
                   environmentWith({"ZOR_CONFIG_DIR=" + dir_.string(),
                                    "ZOR_OPERATOR_PORT=" + std::to_string(operatorPort_),
                                    "ZOR_TRACE_FILE=" + (dir_ / "trace.log").string(),
                                    std::string("ZOR_RB_PATH=") + ZOR_RB_DIR}),
                   dir_ / "agent.out", dir_ / "agent.err");
    ASSERT_GT(agent_, 0);
    client.set_read_timeout(60, 0);
    for (;;) {
      if (auto res = client.Get("/v1/health"); res && res->status == 200) break;
      int status = 0;
      ASSERT_EQ(::waitpid(agent_, &status, WNOHANG), 0) << "the agent ended before it served";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client.set_bearer_token_auth(zor::test::operatorToken(dir_));
  }

  bool waitFor(const fs::path& file, const std::string& text, int seconds) const {
    for (int i = 0; i < seconds * 20; ++i) {
      if (readFile(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir_;
  unsigned short collectorPort_ = 0;
  unsigned short operatorPort_ = 0;
  pid_t agent_ = -1;
  pid_t collector_ = -1;
};

TEST_F(RemoteProgram, ServletRowsComeFromTheRemoteClient) {
  zor::test::http::Client client("127.0.0.1", operatorPort_);
  ASSERT_NO_FATAL_FAILURE(startAgent(client));

  // The remote client's answers, "\n" standing for line breaks.
  const std::string servlet = "appl_name=app1\\nvhost_name=default_host\\njspPath=/a.jsp\\ntotalRequests=5\\nsvlt_name=";
  const fs::path peers = dir_ / "peers.log";
  collector_ = spawn({ZOR_TEST_COLLECTOR_PROGRAM, "--port", std::to_string(collectorPort_), "--name", "server1",
                      "--rvd-client", ZOR_TEST_RVD_CLIENT_PROGRAM,
                      "--rvd-arg", "--description", "--rvd-arg", "instanceName=server1",
                      "--rvd-arg", "--sample", "--rvd-arg", "getServletSample", "--rvd-arg", servlet + "s1",
                      "--rvd-arg", "--sample", "--rvd-arg", "getServletSample", "--rvd-arg", servlet + "s2"},
                     environmentWith({}), peers, dir_ / "peers.err");
  ASSERT_GT(collector_, 0);

  ASSERT_TRUE(waitFor(dir_ / "trace.log", "ZORA0067I Started collecting resource data for server1", 60))
      << readFile(dir_ / "trace.log") << readFile(peers);
  EXPECT_NE(readFile(peers).find("ping status=2"), std::string::npos) << readFile(peers);

  auto res = client.Get("/v1/tables/ZORSERVLT/rows");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json rows = json::parse(res->body, nullptr, false);
  ASSERT_EQ(rows["count"], 2) << res->body << readFile(peers);
  std::set<std::string> names;
  for (const json& row : rows["rows"]) {
    EXPECT_EQ(row["server_nam"], "server1");
    EXPECT_EQ(row["appl_name"], "app1");
    names.insert(row["svlt_name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::set<std::string>{"s1", "s2"}));
  EXPECT_NE(readFile(peers).find("type=33 correlator="), std::string::npos);
  EXPECT_NE(readFile(peers).find("method=getServletSample parms=3 resource=server1\\n"), std::string::npos)
      << readFile(peers);

  // Stopped with the program and its client live.
  ASSERT_EQ(::kill(agent_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(agent_, &status, 0), agent_);
  agent_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir_ / "agent.err").find("Sanitizer"), std::string::npos) << readFile(dir_ / "agent.err");
  // The collector ends with the agent's connection, and ends its client.
  ASSERT_EQ(::waitpid(collector_, &status, 0), collector_);
  collector_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The remote client answers the servlet request with the length of a 16-MiB
// frame and then a byte every 200 ms: the read's collection would hold the
// stop to the five-minute receive time-out. SIGTERM ends the agent at once.
TEST_F(RemoteProgram, SigtermEndsTheAgentWhileARemoteProgramHoldsACollection) {
  const fs::path trace = dir_ / "trace.log";
  zor::test::http::Client client("127.0.0.1", operatorPort_);
  ASSERT_NO_FATAL_FAILURE(startAgent(client));
  const fs::path peers = dir_ / "peers.log";
  collector_ = spawn({ZOR_TEST_COLLECTOR_PROGRAM, "--port", std::to_string(collectorPort_), "--name", "server1",
                      "--rvd-client", ZOR_TEST_RVD_CLIENT_PROGRAM, "--rvd-arg", "--description", "--rvd-arg",
                      "instanceName=server1", "--rvd-arg", "--dribble", "--rvd-arg", "33"},
                     environmentWith({}), peers, dir_ / "peers.err");
  ASSERT_GT(collector_, 0);
  ASSERT_TRUE(waitFor(trace, "ZORA0067I Started collecting resource data for server1", 60))
      << readFile(trace) << readFile(peers);

  // The read waits its share and is answered with what is stored; the
  // collection it started stays held by the frame.
  std::thread read([&] { client.Get("/v1/tables/ZORSERVLT/rows"); });
  const bool held = waitFor(peers, "type=33 correlator=", 60);
  if (held) ::kill(agent_, SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = false;
  // The reference is 10 s; the bound leaves room for a loaded machine and
  // still tells the stop from the 300-s time-out it waited for.
  while (held && !ended && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(60)) {
    ended = ::waitpid(agent_, &status, WNOHANG) == agent_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  if (ended) agent_ = -1;
  read.join();
  ASSERT_TRUE(held) << readFile(peers);
  ASSERT_TRUE(ended) << "still running " << seconds << " s after SIGTERM";
  std::printf("SIGTERM with a held collection to exit: %.1f s\n", seconds);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(readFile(trace).find("Agent shutdown occurred"), std::string::npos);
  EXPECT_EQ(readFile(dir_ / "agent.err").find("Sanitizer"), std::string::npos) << readFile(dir_ / "agent.err");
  // The context file is whole: its empty first line and server1's record.
  const std::string context = readFile(dir_ / (systemName() + "_zorapctx"));
  EXPECT_EQ(context.rfind("\nappServerName=server1\t", 0), 0u) << context;
  EXPECT_EQ(context.back(), '\n') << context;
}

}  // namespace
