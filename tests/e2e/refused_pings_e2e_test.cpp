// The real zoragent under a flood of remote-client pings with wrong tokens:
// the trace grows by a few lines, the agent keeps serving, and the program
// that the data collector starts afterwards, with the right token, is taken.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/FakeRVDClient.h"
#include "tests/support/HttpClient.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using e2e::readFile;

// Runs a helper program with its output in the file; its pid.
pid_t spawnHelper(std::vector<std::string> argv, const fs::path& out) {
  return e2e::spawnWithOutput(std::move(argv), environ, out, out);
}

bool waitFor(const fs::path& file, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t n = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

TEST(RefusedPingsE2E, ThreeThousandWrongTokensCostAFewTraceLinesAndTheRightOneIsTaken) {
  e2e::AgentProcess agent("refusedpings");
  ASSERT_TRUE(agent.start());
  const auto traceBefore = fs::file_size(agent.tracePath());

  int answered = 0;
  for (int i = 0; i < 3000; ++i) {
    zortest::FakeRVDClient guess;
    ASSERT_TRUE(guess.connect(agent.collectorPort())) << i;
    zortest::RVDPing ping;
    ping.token = 1000 + i;  // the agent's tokens start at 1
    ASSERT_TRUE(guess.sendPing(ping)) << i;
    if (guess.readAnswer(10000)) ++answered;
  }
  zor::test::http::Client client("127.0.0.1", agent.operatorPort());
  client.set_read_timeout(30, 0);
  const auto health = client.Get("/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const std::string trace = agent.trace();
  const auto growth = trace.size() - traceBefore;
  EXPECT_LE(growth, 64u * 1024u);
  EXPECT_GE(occurrences(trace, "Unexpected PING request from remote RVD process id 4711 is rejected"), 1u);
  // At most sixty a minute were answered; the flood may span two minutes
  // on a slow machine.
  EXPECT_LE(answered, 120);
  std::printf("3000 refused pings: %d answered, trace grew by %zu bytes\n", answered, static_cast<std::size_t>(growth));

  // A collector whose server asks for a remote client, in the same minute.
  const fs::path peers = agent.dir() / "peers.log";
  pid_t collector = spawnHelper({ZOR_TEST_COLLECTOR_PROGRAM, "--port", std::to_string(agent.collectorPort()), "--name",
                                 "server1", "--rvd-client", ZOR_TEST_RVD_CLIENT_PROGRAM, "--rvd-arg", "--description",
                                 "--rvd-arg", "instanceName=server1"},
                                peers);
  ASSERT_GT(collector, 0);
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{collector};
  EXPECT_TRUE(waitFor(agent.tracePath(), "ZORA0067I Started collecting resource data for server1", 60))
      << readFile(peers);
  EXPECT_NE(readFile(peers).find("ping status=2"), std::string::npos) << readFile(peers);

  EXPECT_TRUE(agent.stop());
  // The collector ends with the agent's connection.
  int status = 0;
  ASSERT_EQ(::waitpid(collector, &status, 0), collector);
  collector = -1;
}

}  // namespace
