// Request data collected on demand by the real zoragent program: operator
// reads of a slow server at the same time share one poll of its collector.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/AllTablesScript.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;

using e2e::eventually;

TEST(OnDemandProgram, ReadsOfASlowServerAtOnceShareOnePoll) {
  e2e::AgentProcess agent("ondemand_e2e");
  // No age limit: without sharing, every read would poll.
  agent.appendConfig("[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=ONDEMAND\n"
                     "[Advanced_J2EE_Config]\nZOR_REQ_ONDEMAND_MAXSAMPLEAGE=0\n");
  ASSERT_TRUE(agent.start());
  zortest::ScriptedCollector collector(agent.collectorPort());
  ASSERT_TRUE(collector.connected());
  const long long start = static_cast<long long>(std::time(nullptr));
  collector.setDefaultBatch(zortest::allTablesBatch(0, start));
  ASSERT_TRUE(collector.sendPing(zortest::allTablesPing()));
  collector.start();

  const std::string path = "/v1/tables/ZORREQUEST/rows";
  const auto read = [&] {
    auto client = agent.client();
    auto res = client.Get(path);
    if (!res || res->status != 200) return json();
    return json::parse(res->body, nullptr, false);
  };
  // A first read waits for the adoption and shows what a poll stores.
  json first;
  ASSERT_TRUE(eventually([&] {
    first = read();
    return first.is_object() && first["count"].get<int>() > 0;
  })) << first.dump();

  zortest::Batch slow = zortest::allTablesBatch(0, start);
  // Late, yet within the test client's read time-out.
  slow.delay = std::chrono::seconds(3);
  collector.queueBatch(slow);
  const std::size_t before = collector.count(1, 2);
  constexpr int kReads = 6;
  std::vector<json> answers(kReads);
  std::vector<std::thread> reads;
  const auto at = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) reads.emplace_back([&, i] { answers[i] = read(); });
  for (std::thread& thread : reads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
  std::printf("%d reads at once: %zu polls, all answered after %.1f s\n", kReads, collector.count(1, 2) - before,
              seconds);

  EXPECT_EQ(collector.count(1, 2), before + 1);
  // The time of the request is each answer's own.
  const auto stored = [](json answer) {
    for (json& row : answer["rows"]) row.erase("sdate_time");
    return answer["rows"];
  };
  for (int i = 0; i < kReads; ++i) {
    ASSERT_TRUE(answers[i].is_object()) << i;
    EXPECT_EQ(stored(answers[i]), stored(first)) << i;
  }
  collector.stop();
  EXPECT_TRUE(agent.stop());
}

}  // namespace
