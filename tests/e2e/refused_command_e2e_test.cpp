// A start command refused by the real zoragent program's full script queue:
// the operator hears of a failed start, and the server's request-data polls
// go on, since nothing was started or stopped.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

using e2e::eventually;

TEST(RefusedCommandProgram, ARefusedStartIsAFailedStartAndThePollsGoOn) {
  e2e::AgentProcess agent("refused_e2e");
  e2e::ServerRoot root("refused_e2e");
  // Holds the queue until the test lets it go, for two minutes at most.
  root.writeStartScript("#!/bin/sh\ntouch '" + (root / "started").string() + "'\nn=0\nwhile [ ! -e '" +
                        (root / "go").string() + "' ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done\n");

  ASSERT_TRUE(agent.start());
  zortest::ScriptedCollector collector(agent.collectorPort());
  ASSERT_TRUE(e2e::pingAs(collector, "server1", root.path().string()));
  collector.start();
  const auto polls = [&] { return collector.count(1, 2); };
  ASSERT_TRUE(eventually([&] { return polls() >= 1; }));

  auto client = agent.client();
  // Aimed at the agent's own node: the word is followed by the server's name.
  const auto command = [&](const std::string& text) {
    auto res = client.Post("/v1/commands", text, "text/plain");
    if (!res || res->status != 200) return json();
    return json::parse(res->body, nullptr, false);
  };
  json answer = command("ZR:StartAppSvr server1");
  ASSERT_EQ(answer["result"], 176) << answer.dump();
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "started"); }));
  for (int i = 0; i < 64; ++i) {
    answer = command("ZR:StartAppSvr server1");
    ASSERT_EQ(answer["result"], 176) << i << " " << answer.dump();
  }
  // Each queued start suspended request data; collect it again.
  answer = command("ZR:StartRequestMonitor server1");
  ASSERT_EQ(answer["result"], 0) << answer.dump();
  const std::size_t resumed = polls();
  ASSERT_TRUE(eventually([&] { return polls() >= resumed + 2; }));

  answer = command("ZR:StartAppSvr server1");
  EXPECT_EQ(answer["result"], 43) << answer.dump();
  EXPECT_EQ(answer["message"], "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=0;~");
  const std::size_t refused = polls();
  const auto at = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return polls() >= refused + 2; }))
      << "polls after the refusal: " << polls() - refused;
  std::printf("two polls %.1f s after the refused start\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count());
  EXPECT_TRUE(eventually([&] {
    const std::string trace = agent.trace();
    return trace.find("ZORA0072E Take Action command startServer.sh failed for application server server1 - "
                      "Reason: Too many commands are waiting to run.") != std::string::npos &&
           trace.find("ZORA0072E Take Action command StartAppSvr failed for application server server1 - "
                      "Reason: Unable to start the new process.") != std::string::npos;
  }));
  EXPECT_EQ(agent.trace().find("run.."), std::string::npos);

  std::ofstream(root / "go").close();
  collector.stop();
  EXPECT_TRUE(agent.stop());
}

}  // namespace
