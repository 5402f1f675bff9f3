// The real zoragent program under hostile and numerous peers on its
// collector port: silent connections and a collector silent after
// its ping hold up no other collector, and a flood of new server names leaves
// the agent serving, its threads bounded and its SIGTERM stop clean. Each
// test prints what it measured (answer delay, threads, resident memory).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ScriptedCollector.h"
#include "tests/support/TestCollector.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kWireSuccess = 2;
constexpr std::int64_t kWireFailure = 1;

using e2e::procStatus;

class CollectorLoad : public ::testing::Test {
 protected:
  // A table request; null json when it was not answered within the time.
  json get(const std::string& path, int timeoutSeconds = 120) {
    zor::test::http::Client client = agent_.client();
    client.set_read_timeout(timeoutSeconds, 0);
    auto res = client.Get(path);
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  static std::optional<zortest::SeenFrame> ping(zortest::ScriptedCollector& collector, const std::string& name,
                                                int timeoutMs) {
    return e2e::answeredPing(collector, name, timeoutMs);
  }
  std::unique_ptr<zortest::ScriptedCollector> warmUp() { return e2e::servedCollector(agent_.collectorPort(), "warm"); }

  e2e::AgentProcess agent_{"load"};
};

TEST_F(CollectorLoad, SilentPeersAheadOfACollectorDoNotDelayItsAnswer) {
  ASSERT_TRUE(agent_.start());
  auto warm = warmUp();

  // Five connections that send nothing, then a collector that pings and
  // never answers the agent's collect-workload request.
  std::vector<std::unique_ptr<zortest::TestCollector>> quiet;
  for (int i = 0; i < 5; ++i) {
    quiet.push_back(std::make_unique<zortest::TestCollector>(agent_.collectorPort()));
    ASSERT_TRUE(quiet.back()->connected());
  }
  auto silent = std::make_unique<zortest::ScriptedCollector>(agent_.collectorPort());
  zortest::Answer none;
  none.silent = true;
  silent->setAnswer(none);
  const auto silentAnswer = ping(*silent, "silent", 30000);
  ASSERT_TRUE(silentAnswer);
  EXPECT_EQ(silentAnswer->status, kWireSuccess);
  silent->start();
  ASSERT_TRUE(silent->waitForFrame([](const zortest::SeenFrame& f) { return f.dataType == 1; }, 30000));

  // Before this change the five held the accept loop 10 s each and the
  // silent collector up to 300 s: the bound is generous, the figure printed.
  auto good = std::make_unique<zortest::ScriptedCollector>(agent_.collectorPort());
  const auto asked = Clock::now();
  const auto answer = ping(*good, "good", 20000);
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  std::printf("good collector's ping answered after %lld ms\n", static_cast<long long>(delay.count()));
  ASSERT_TRUE(answer) << "no answer within 20 s";
  EXPECT_EQ(answer->status, kWireSuccess);
  EXPECT_EQ(answer->value, 6005164);
  good->start();
  // Adopted: its batches are asked for (every 2 s).
  EXPECT_TRUE(good->waitForRequest(2, 30000));

  // The silent collector's adoption is still waiting: SIGTERM ends it like
  // any exchange, and the agent stops with status 0.
  EXPECT_FALSE(silent->closedByAgent());
  ASSERT_TRUE(agent_.stop());
  for (int i = 0; i < 100 && !silent->closedByAgent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(silent->closedByAgent());
  silent->stop();
  good->stop();
  warm->stop();
}

TEST_F(CollectorLoad, AFloodOfNewNamesLeavesTheAgentServingWithBoundedThreads) {
  ASSERT_TRUE(agent_.start());
  auto warm = warmUp();
  const long threadsAtStart = procStatus(agent_.pid(), "Threads");

  // Servers up to the cap (256, the warm one among them), each collector
  // served by the test.
  std::vector<std::unique_ptr<zortest::ScriptedCollector>> adopted;
  for (int i = 1; i < 256; ++i) {
    auto collector = std::make_unique<zortest::ScriptedCollector>(agent_.collectorPort());
    const auto answer = ping(*collector, "srv" + std::to_string(i), 30000);
    ASSERT_TRUE(answer) << "server " << i << ": no answer within 30 s";
    ASSERT_EQ(answer->status, kWireSuccess) << "server " << i;
    collector->start();
    adopted.push_back(std::move(collector));
  }
  // Every adoption has run (each asks for a first batch).
  for (auto& collector : adopted) ASSERT_TRUE(collector->waitForRequest(2, 60000));
  const json servers = get("/v1/tables/ZORAPSRV/rows");
  ASSERT_TRUE(servers.is_object()) << "ZORAPSRV not answered";
  EXPECT_EQ(servers["count"], 256);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long threadsAdopted = procStatus(agent_.pid(), "Threads");
  const long rssAdopted = procStatus(agent_.pid(), "VmRSS");
  std::printf("at start: %ld threads; after 256 adopted servers: %ld threads, %ld kB resident\n", threadsAtStart,
              threadsAdopted, rssAdopted);

  // 2,000 pings with new names: each refused like a failed buildNew.
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    zortest::ScriptedCollector collector(agent_.collectorPort());
    const auto answer = ping(collector, "new" + std::to_string(i), 30000);
    ASSERT_TRUE(answer) << "new name " << i << ": no answer within 30 s";
    EXPECT_EQ(answer->status, kWireFailure);
    if (answer->value == 175) ++refused;
  }
  EXPECT_EQ(refused, 2000);
  const long threadsRefused = procStatus(agent_.pid(), "Threads");
  const long rssRefused = procStatus(agent_.pid(), "VmRSS");
  std::printf("after 2,000 refused new names: %ld threads, %ld kB resident\n", threadsRefused, rssRefused);
  // Refused names make no threads; adopted servers a few each.
  EXPECT_LE(threadsRefused, threadsAdopted + 32);
  EXPECT_LE(threadsAdopted, threadsAtStart + 256 * 4);

  // Still serving: health, the server tables, a known collector's reconnect.
  EXPECT_EQ(get("/v1/health")["initialised"], true);
  const json after = get("/v1/tables/ZORAPSRV/rows");
  ASSERT_TRUE(after.is_object()) << "ZORAPSRV not answered";
  EXPECT_EQ(after["count"], 256);
  const json status = get("/v1/tables/ZORAPSST/rows");
  ASSERT_TRUE(status.is_object()) << "ZORAPSST not answered";
  adopted[9]->stop();
  zortest::ScriptedCollector back(agent_.collectorPort());
  const auto answer = ping(back, "srv10", 30000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kWireSuccess);
  EXPECT_EQ(get("/v1/tables/ZORAPSRV/rows")["count"], 256);

  const auto stopping = Clock::now();
  ASSERT_TRUE(agent_.stop());
  std::printf("SIGTERM to exit: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                       Clock::now() - stopping)
                                                                       .count()));
  for (auto& collector : adopted) collector->stop();
  warm->stop();
}

}  // namespace
