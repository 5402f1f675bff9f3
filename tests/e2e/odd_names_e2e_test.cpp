// The real zoragent program restarted with collectors whose server names or
// roots hold bytes the context file cannot keep ("=", TAB): each restart
// finds exactly the servers that ping, no ghost read back from the file, and
// the file only ever holds the plain server. A failing test keeps the
// agent's folder (configuration, context file, trace) and names it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;

constexpr std::int64_t kWireSuccess = 2;

json statusRows(const e2e::AgentProcess& agent) {
  zor::test::http::Client client = agent.client();
  client.set_read_timeout(60, 0);
  auto res = client.Get("/v1/tables/ZORAPSST/rows", zor::test::http::Params{}, zor::test::http::Headers{});
  if (!res || res->status != 200) return json();
  return json::parse(res->body, nullptr, false);
}

std::vector<std::string> serverNames(const json& rows) {
  std::vector<std::string> names;
  if (!rows.is_object() || !rows.contains("rows")) return names;
  for (const auto& row : rows["rows"]) names.push_back(row["server_nam"].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AgentProgramOddNames, RestartsGiveNoGhostServers) {
  e2e::AgentProcess agent("oddnames");
  std::vector<zortest::PingFields> pings(3);
  pings[0].name = "plain";
  pings[0].root = "/opt/p";
  pings[1].name = "a=b";
  pings[1].root = "/opt/r=1";
  pings[1].pid = 4243;
  pings[2].name = "t\tx";
  pings[2].root = "/opt/t";
  pings[2].pid = 4244;
  const std::vector<std::string> expected{"a=b", "plain", "t\tx"};

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(agent.start());
    std::vector<std::unique_ptr<zortest::ScriptedCollector>> collectors;
    for (const zortest::PingFields& ping : pings) {
      auto collector = std::make_unique<zortest::ScriptedCollector>(agent.collectorPort());
      ASSERT_TRUE(collector->sendPing(ping));
      // The registry loads its file first: answers wait for that.
      const auto answer = collector->readAnswer(60000);
      ASSERT_TRUE(answer.has_value()) << "no answer for " << ping.root;
      EXPECT_EQ(answer->status, kWireSuccess) << ping.root << " refused with " << answer->value;
      collector->start();
      collectors.push_back(std::move(collector));
    }
    json rows;
    for (int i = 0; i < 600; ++i) {
      rows = statusRows(agent);
      if (rows.is_object() && rows.value("count", 0) >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(serverNames(rows), expected) << rows.dump();

    for (auto& collector : collectors) collector->stop();
    ASSERT_TRUE(agent.stop());
    const std::string file = e2e::readFile(agent.contextPath());
    EXPECT_EQ(file.rfind("\nappServerName=plain\tworkingDirectory=/w\tserverRootDirectory=/opt/p\t", 0), 0u) << file;
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
  }
  const std::string trace = agent.trace();
  EXPECT_NE(trace.find("left out of the context file"), std::string::npos);
}

}  // namespace
