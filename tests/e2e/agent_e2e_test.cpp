// The real zoragent program over loopback: it starts on the bundled
// configuration, adopts a scripted collector, serves the web and
// application-server tables to an operator over HTTP, remembers its server
// across a restart and stops with status 0 on SIGTERM. A failing test keeps
// the agent's folder (configuration, context file, trace) and names it.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using e2e::readFile;

// A servlet sample with its request count (key 261).
std::string servlet(const std::string& name, std::int64_t requests) {
  // Key 20 gets the current Unix seconds plus a fixed offset, so each sample carries the time it
  // was built rather than a constant.
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return zortest::Bytes()
      .header(2, 9)
      .numeric(20, unixSeconds + 2177452800LL)
      .numeric(21, 60)
      .numeric(272, 0)
      .numeric(261, requests)
      .numeric(264, -1)
      .text(9, "/shop")
      .text(267, "host")
      .text(270, name)
      .text(271, "")
      .body();
}

// Every poll sends three servlet samples (Cart 5, Login 9, Search 7) and one key-value body. The
// three samples are why the tests below wait for a servlet count of exactly 3.
zortest::Batch everyPoll() {
  zortest::Batch batch;
  batch.bodies = {servlet("Cart", 5), servlet("Login", 9), servlet("Search", 7),
                  zortest::keyValueBody(41, "file.encoding", "UTF-8")};
  return batch;
}

// Each test gets its own AgentProcess, so every test starts from a fresh folder and ports.
class AgentProgram : public ::testing::Test {
 protected:
  fs::path contextPath() const { return agent_.contextPath(); }
  std::string trace() const { return agent_.trace(); }
  // A failing ASSERT here returns only from this helper, not from the test, so the test goes on
  // and its later checks report their own failures.
  void start() { ASSERT_TRUE(agent_.start()); }
  void stop() { ASSERT_TRUE(agent_.stop()); }

  // Returns null json when no response arrives within the 60 s read timeout. A non-200 status is
  // recorded as a failure but its body is still parsed. Parsing with exceptions off turns a
  // malformed body into a discarded value instead of throwing.
  json get(const std::string& path, const zor::test::http::Params& params = {}) {
    auto client = agent_.client();
    client.set_read_timeout(60, 0);
    auto res = client.Get(path, params, zor::test::http::Headers{});
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // Each term is emplaced under the same key "where", one entry per term, so an empty list sends
  // no filter at all.
  json servletRows(std::vector<std::string> where) {
    zor::test::http::Params params;
    for (auto& term : where) params.emplace("where", term);
    return get("/v1/tables/ZORSERVLT/rows", params);
  }

  // Waits until the trace holds the text.
  bool traceEventually(const std::string& text) {
    // 600 rounds of 50 ms give the agent about 30 s, and each round rereads the whole trace.
    for (int i = 0; i < 600; ++i) {
      if (trace().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The accepted ping's answer (status 1, build level 6005164) for
  // correlator id 1, without its length.
  static constexpr const char* kAccepted =
      "00 02 00 01 00 00 00 05 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 0E 00 00 00 00 "
      "00 00 00 02 00 00 00 01 00 00 00 0F 00 00 00 00 00 5B A1 AC";

  // The default batch is set before the ping so the agent's first poll already finds it. The
  // ping's answer is read and checked against kAccepted before start(), and only then does the
  // collector begin serving the agent's requests.
  std::unique_ptr<zortest::ScriptedCollector> connectCollector() {
    auto collector = std::make_unique<zortest::ScriptedCollector>(collectorPort_);
    EXPECT_TRUE(collector->connected());
    collector->setDefaultBatch(everyPoll());
    zortest::PingFields ping;
    ping.name = "server1";
    ping.root = "/opt/srv";
    ping.locale = "en_US";
    EXPECT_TRUE(collector->sendPing(ping));
    const auto answer = collector->readAnswer(30000);
    EXPECT_TRUE(answer.has_value());
    if (answer) {
      EXPECT_EQ(zortest::toHex(answer->body), kAccepted);
    }
    collector->start();
    return collector;
  }

  e2e::AgentProcess agent_{"e2e"};
  // This member must stay declared after agent_, because members are initialised in declaration
  // order and the agent must exist before its port is read.
  const unsigned short collectorPort_ = agent_.collectorPort();
};

// With no collector connected, health reports all 29 tables and the server table is empty.
TEST_F(AgentProgram, StartsOnTheBundledConfigurationAndStopsOnSigterm) {
  start();
  const json health = get("/v1/health");
  EXPECT_EQ(health, json::parse(R"({"initialised": true, "tables": 29})"));
  const std::string text = trace();
  EXPECT_NE(text.find("ZORAgent configuration parameters:"), std::string::npos);
  EXPECT_NE(text.find("ZORA0001I Vantrell for Halcyrion monitoring agent startup complete."), std::string::npos);
  EXPECT_EQ(get("/v1/tables/ZORAPSRV/rows")["count"], 0);
  stop();
}

TEST_F(AgentProgram, ServesACollectorsServersAndRemembersThemAcrossARestart) {
  start();
  auto collector = connectCollector();
  EXPECT_TRUE(traceEventually("ZORA0007I Application server server1 discovered."));

  // Stored servlets: the collector's batches arrive every 2 seconds.
  json rows;
  // Batches arrive every 2 s, so the loop retries up to 600 times at 50 ms (about 30 s) until all
  // three servlets are stored.
  for (int i = 0; i < 600; ++i) {
    rows = servletRows({"PARMA=TOP;NEW_SAMP;1"});
    if (rows["count"] == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows["count"], 3) << rows.dump();
  const json subnodes = get("/v1/subnodes");
  ASSERT_EQ(subnodes.size(), 1u) << subnodes.dump();
  // The one subnode's name is reused below, both for every row's originnode and inside the
  // expected context-file line.
  const std::string subnode = subnodes[0]["name"];
  for (const auto& row : rows["rows"]) {
    EXPECT_EQ(row["server_nam"], "server1");
    EXPECT_EQ(row["originnode"], subnode);
  }
  // Without NEW_SAMP a collection is asked for, and without a resource
  // manager it gives nothing.
  EXPECT_EQ(servletRows({})["count"], 0);
  // Adding a name filter to the stored-sample request narrows the three rows to Login alone.
  const json one = servletRows({"PARMA=TOP;NEW_SAMP;1", "SVLT_NAME=Login"});
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["rows"][0]["svlt_name"], "Login");
  // COLUMN num_req with ROWS 2 keeps two of the three rows, and the test requires them ordered by
  // descending request count.
  const json top = servletRows({"PARMA=TOP;NEW_SAMP;1;COLUMN;num_req;ROWS;2"});
  ASSERT_EQ(top["count"], 2) << top.dump();
  EXPECT_GE(top["rows"][0]["num_req"].get<long>(), top["rows"][1]["num_req"].get<long>());

  const json servers = get("/v1/tables/ZORAPSRV/rows");
  ASSERT_EQ(servers["count"], 1) << servers.dump();
  // Status 1 is expected while the collector is connected. After the restart below, the same
  // server shows 0 until it reconnects.
  EXPECT_EQ(servers["rows"][0]["status"], 1);
  EXPECT_EQ(servers["rows"][0]["server_nam"], "server1");

  // The context file is read only after the agent has stopped. It must hold one tab-separated
  // key=value line, preceded by a newline, that records the ping's name, root and locale.
  collector->stop();
  stop();
  const std::string expected = "\nappServerName=server1\tworkingDirectory=/w\tserverRootDirectory=/opt/srv\toccurrence=0\t"
                               "platform=hxs6\tsubnodeName=" + subnode +
                               "\taliasName=\tlocaleName=en_US\tencoding=UTF-8\n";
  EXPECT_EQ(readFile(contextPath()), expected);

  // A restart re-creates the remembered server, not active until its
  // collector comes back.
  start();
  EXPECT_TRUE(traceEventually("ZORA0007I Application server server1 discovered."));
  json reloaded;
  // The remembered server is rebuilt from the context file, and the loop waits up to about 30 s
  // for it to appear in the table.
  for (int i = 0; i < 600; ++i) {
    reloaded = get("/v1/tables/ZORAPSRV/rows");
    if (reloaded["count"] == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(reloaded["count"], 1) << reloaded.dump();
  EXPECT_EQ(reloaded["rows"][0]["status"], 0);
  // Reconnecting under the same name is expected to log "now active" rather than a second
  // discovery, and then to fill the servlet table again.
  auto again = connectCollector();
  EXPECT_TRUE(traceEventually("ZORA0017I Application server server1 is now active."));
  for (int i = 0; i < 600; ++i) {
    rows = servletRows({"PARMA=TOP;NEW_SAMP;1"});
    if (rows["count"] == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(rows["count"], 3);
  again->stop();
  stop();
}

// Two connections send a bad first frame and close as their scopes end, and a third stays open and
// silent. The agent passes if it still adopts a real collector and reports 29 tables.
TEST_F(AgentProgram, HostileFirstFramesLeaveItServing) {
  start();
  {
    zortest::TestCollector garbage(collectorPort_);
    // The explicit length 8 is needed because the literal starts with NUL bytes, which would
    // otherwise end the string at zero characters.
    garbage.send(std::string("\x00\x00\x00\x04garb", 8));
  }
  {
    zortest::TestCollector huge(collectorPort_);
    huge.send(std::string("\xFF\xFF\xFF\xFF", 4));
  }
  zortest::TestCollector silent(collectorPort_);
  auto collector = connectCollector();
  EXPECT_TRUE(traceEventually("ZORA0007I Application server server1 discovered."));
  EXPECT_EQ(get("/v1/health")["tables"], 29);
  collector->stop();
  stop();
}

// The collectors' messages and the servers' status as tables: the agent's
// own messages sampled and pushed, a workload-analysis message listed once
// however it arrives, and a server's status row while connected and after.
TEST_F(AgentProgram, ProductEventsAndServerStatusThroughTheOperatorRoutes) {
  start();
  const json startup = get("/v1/tables/ZORPREV/rows");
  bool started = false;
  for (const auto& row : startup["rows"])
    if (row["msg_id"] == "ZORA0001") {
      started = true;
      EXPECT_EQ(row["msg_desc"], "Vantrell for Halcyrion monitoring agent startup complete.");
      EXPECT_EQ(row["severity"], 0);
    }
  EXPECT_TRUE(started) << startup.dump();
  const json aimed = get("/v1/tables/ZORPREV/rows", {{"where", "ORIGINNODE=abc"}});
  ASSERT_GE(aimed["count"].get<int>(), 1) << aimed.dump();
  for (const auto& row : aimed["rows"]) EXPECT_EQ(row["originnode"], "abc");

  auto collector = connectCollector();
  // Long-polls the event route, moving "after" to the last seq seen. For example, a first call
  // returning seqs 1 to 4 leads to a next call with after=4. The loop stops once the id has been
  // found and a round comes back empty, or after 30 rounds.
  auto eventsFor = [&](const std::string& id) {
    std::vector<json> found;
    std::uint64_t after = 0;
    for (int round = 0; round < 30; ++round) {
      const json got = get("/v1/tables/ZORPREV/events", {{"after", std::to_string(after)}, {"timeout", "1"}});
      for (const auto& row : got["rows"]) {
        if (row["msg_id"] == id) found.push_back(row);
        after = row["seq"].get<std::uint64_t>();
      }
      // Stopping only on an empty round after a match lets a duplicate delivery of the same
      // message show up as a size above 1.
      if (!found.empty() && got["rows"].empty()) break;
    }
    return found;
  };
  const auto sessions = eventsFor("ZORA0012");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["msg_desc"], "Collector session started for application server server1.");
  EXPECT_EQ(sessions[0]["severity"], 0);

  // A workload-analysis message in the next batch, then a rows request.
  const auto unixMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The message text "WLMA0001E Disk full" is expected to come back split into id WLMA0001 and a
  // description with the server's name appended. Severity 2 is expected for the ERROR level.
  zortest::Batch withMessage = everyPoll();
  withMessage.bodies.push_back(zortest::Bytes()
                                   .header(2, 62)
                                   .numeric(1123, unixMillis)
                                   .text(1121, "ERROR")
                                   .text(1122, "WLMA0001E Disk full")
                                   .body());
  collector->queueBatch(withMessage);
  auto countDisk = [](const json& rows) {
    int n = 0;
    for (const auto& row : rows["rows"])
      if (row["msg_id"] == "WLMA0001") {
        ++n;
        EXPECT_EQ(row["msg_desc"], "Disk full Server: server1");
        EXPECT_EQ(row["severity"], 2);
      }
    return n;
  };
  int listed = 0;
  // Waits up to 200 × 50 ms (about 10 s) for the first listing. The second read at the next line
  // checks the message is still listed once rather than repeated.
  for (int i = 0; i < 200 && listed == 0; ++i) {
    listed = countDisk(get("/v1/tables/ZORPREV/rows"));
    if (listed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(countDisk(get("/v1/tables/ZORPREV/rows")), 1);
  EXPECT_EQ(eventsFor("WLMA0001").size(), 1u);

  const json status = get("/v1/tables/ZORAPSST/rows");
  ASSERT_EQ(status["count"], 1) << status.dump();
  const json& row = status["rows"][0];
  EXPECT_EQ(row["server_nam"], "server1");
  EXPECT_EQ(row["status"], 1);
  // The ping set no pid, so the row must carry PingFields' default pid.
  EXPECT_EQ(row["pid"], zortest::PingFields{}.pid);
  EXPECT_EQ(row["type"], 1);
  EXPECT_EQ(row["hxs_rnam"], "/opt/srv");
  EXPECT_EQ(row["stdate_tim"], "");
  // Passing sizeof host - 1 leaves a zeroed last byte, so the name stays terminated even if
  // gethostname truncates it. The node name compared is the part before the first dot.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string node(host);
  EXPECT_EQ(row["node_name"], node.substr(0, node.find('.')));
  // The uppercase SERVER1 matching nothing shows the server-name filter is case-sensitive.
  EXPECT_EQ(get("/v1/tables/ZORAPSST/rows", {{"where", "SERVER_NAM=SERVER1"}})["count"], 0);

  // The agent notices the closed session at its next exchange, which the
  // product-event request's message collection makes.
  collector->stop();
  json after;
  // Retries up to 300 × 50 ms. Once the session is closed, the row must keep its root name and
  // show status 0 with pid -1.
  for (int i = 0; i < 300; ++i) {
    get("/v1/tables/ZORPREV/rows");
    after = get("/v1/tables/ZORAPSST/rows");
    if (after["count"] == 1 && after["rows"][0]["status"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(after["count"], 1) << after.dump();
  EXPECT_EQ(after["rows"][0]["status"], 0);
  EXPECT_EQ(after["rows"][0]["pid"], -1);
  EXPECT_EQ(after["rows"][0]["stdate_tim"], "");
  EXPECT_EQ(after["rows"][0]["hxs_rnam"], "/opt/srv");
  stop();
}

}  // namespace
