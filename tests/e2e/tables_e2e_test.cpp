// The real zoragent program over loopback, fed a linear script of batches
// holding a sample of every type the container, pool, request, garbage
// collection and mail tables read: counters grow by fixed steps and sample
// times are 60 s apart, so from the second batch on every value and rate is
// fixed. The operator reads the tables over HTTP as stored data.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;

const std::string kLongPool = "jdbc/a-forty-byte-data-source-name-here0";

// Batch k of the script: sample times 60 s apart, counters k x their step.
zortest::Batch scriptBatch(int k, long long startSeconds) {
  auto sample = [&](std::uint32_t type) {
    zortest::Bytes bytes;
    bytes.header(2, type).numeric(20, startSeconds + 60LL * k + 2177452800LL).numeric(21, 60);
    return bytes;
  };
  const long long step = k;
  zortest::Batch batch;
  batch.bodies = {
      sample(2).text(6, "cont1").numeric(17, 0).numeric(59, 3).numeric(121, 10 * step).body(),
      sample(5).text(6, "cont1").text(7, "beanA").numeric(200, 2).numeric(122, 6 * step).body(),
      sample(4).text(6, "cont1").numeric(17, 0).numeric(122, 6 * step).body(),
      sample(3).text(6, "cont1").numeric(17, 0).numeric(370, 6 * step).body(),
      sample(7).text(8, kLongPool).numeric(17, 0).numeric(252, 50).body(),
      sample(69).text(1245, "cf1").numeric(17, 0).numeric(1246, 10).body(),
      sample(69).text(1245, "cf2").numeric(17, 0).numeric(1246, 20).body(),
      sample(69).text(1245, "cf3").numeric(17, 0).numeric(1246, 30).body(),
      sample(73).text(1295, "WebContainer").numeric(17, 0).numeric(1296, 50).body(),
      sample(74).text(6, "wlmc").numeric(1280, 1).numeric(1289, 6 * step).body(),
      sample(75).text(6, "wlms").numeric(1280, 1).numeric(1292, 7).body(),
      sample(34).numeric(4, 4242).text(8, "jdbc/ds").numeric(783, 6 * step).body(),
      sample(35).numeric(4, 4242).text(800, "QM1").text(801, "Q.A").numeric(808, 1).numeric(802, 6 * step).body(),
      sample(31).numeric(4, 4242).numeric(700, 2).text(701, "/a").text(702, "d").numeric(705, 9).body(),
      sample(31).numeric(4, 4242).numeric(700, 4).text(701, "/b").text(702, "d").numeric(705, 9).body(),
      sample(31).numeric(4, 4242).numeric(700, 5).text(701, "/c").text(702, "d").numeric(705, 9).body(),
      sample(32).numeric(4, 4242).numeric(700, 2).text(701, "/a").text(702, "d").numeric(750, 4)
          .text(751, "select x from y").text(752, "").numeric(755, 8).body(),
      sample(76).numeric(703, 6 * step).body(),
      sample(14).numeric(4, 4242).body(),
      sample(54).numeric(4, 4242).numeric(1061, 1).numeric(1076, 1).numeric(1077, 1000).numeric(1071, 300)
          .numeric(1078, 4000).numeric(1088, 0).body(),
      sample(77).numeric(1490, 2).body(),
      sample(78).numeric(1490, 3).body(),
      sample(79).numeric(1490, 4).body(),
  };
  for (long long af : {3, 1, 2})
    batch.bodies.push_back(sample(53).numeric(4, 4242).numeric(1061, af).numeric(1066, 100).numeric(1067, 400)
                               .numeric(1068, 50).numeric(1069, 200).numeric(1071, 30).numeric(1073, -20).body());
  zortest::Bytes queues = sample(80);
  queues.numeric(1490, 5);
  for (int key = 1450; key <= 1481; ++key) queues.numeric(static_cast<std::uint32_t>(key), 5 * step);
  batch.bodies.push_back(queues.body());
  return batch;
}

class TablesProgram : public ::testing::Test {
 protected:
  void start() { ASSERT_TRUE(agent_.start()); }
  void stop() { ASSERT_TRUE(agent_.stop()); }

  json rows(const std::string& table, std::vector<std::string> where, bool history = false) {
    httplib::Params params;
    for (auto& term : where) params.emplace("where", term);
    if (history) params.emplace("history", "1");
    httplib::Client client("127.0.0.1", operatorPort_);
    client.set_read_timeout(60, 0);
    auto res = client.Get("/v1/tables/" + table + "/rows", params, httplib::Headers{});
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << table << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  json stored(const std::string& table, std::vector<std::string> more = {}) {
    more.push_back("PARMA=TOP;NEW_SAMP;1");
    return rows(table, more);
  }

  e2e::AgentProcess agent_{"tables_e2e"};
  const unsigned short collectorPort_ = agent_.collectorPort();
  const unsigned short operatorPort_ = agent_.operatorPort();
};

TEST_F(TablesProgram, EveryTableAfterACollectorsBatches) {
  start();
  auto collector = std::make_unique<zortest::ScriptedCollector>(collectorPort_);
  ASSERT_TRUE(collector->connected());
  const long long startSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int k = 0; k < 60; ++k) collector->queueBatch(scriptBatch(k, startSeconds));
  zortest::PingFields ping;
  ping.name = "server1";
  ping.platform = "hxs70.0.1";
  ASSERT_TRUE(collector->sendPing(ping));
  ASSERT_TRUE(collector->readAnswer(30000).has_value());
  collector->start();

  // The second batch is in once the counters show a change.
  json dataSources;
  for (int i = 0; i < 600; ++i) {
    dataSources = stored("ZORDATAS");
    if (dataSources["count"] == 1 && dataSources["rows"][0]["num_conn"] == 6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(dataSources["count"], 1) << dataSources.dump();
  const json& ds = dataSources["rows"][0];
  EXPECT_EQ(ds["num_conn"], 6);
  EXPECT_EQ(ds["samp_rate"], 2);
  EXPECT_EQ(ds["conn_rate"], 100 * 50);  // 6 per 60 s in thousandths, scaled by 100 / 2
  EXPECT_EQ(ds["name"], "jdbc/ds");

  const json queues = stored("ZORJMSSUM");
  ASSERT_EQ(queues["count"], 1);
  EXPECT_EQ(queues["rows"][0]["full_name"], "QM1/Q.A");
  EXPECT_EQ(queues["rows"][0]["num_get"], 6);

  const json pools = stored("ZORDBCONP");
  ASSERT_EQ(pools["count"], 1) << pools.dump();
  EXPECT_EQ(pools["rows"][0]["dssh_name"], kLongPool.substr(0, 26) + "000000");
  EXPECT_EQ(pools["rows"][0]["max_size"], 50);

  const json j2c = stored("ZORJ2C");
  ASSERT_EQ(j2c["count"], 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(j2c["rows"][i]["row_num"], i + 1);

  const json mailQueues = stored("ZORQZMQM");
  ASSERT_EQ(mailQueues["count"], 9) << mailQueues.dump();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(mailQueues["rows"][i]["queue"], i < 8 ? i + 1 : 99);
    EXPECT_EQ(mailQueues["rows"][i]["ready"], i < 8 ? 5 : 40);
  }
  const json imapPop = stored("ZORQZMIP");
  ASSERT_EQ(imapPop["count"], 2);
  EXPECT_EQ(imapPop["rows"][0]["protocol"], 0);
  EXPECT_EQ(imapPop["rows"][1]["protocol"], 1);
  EXPECT_EQ(stored("ZORQZMSV")["rows"][0]["inst_level"], 2);

  const json failures = stored("ZORGCAF");
  ASSERT_EQ(failures["count"], 3);
  for (const auto& row : failures["rows"]) {
    EXPECT_EQ(row["total_used"], 420);
    EXPECT_EQ(row["total_avai"], 130);
    EXPECT_EQ(row["total_free"], 30);
  }
  const json history = rows("ZORGCAF", {}, true);
  ASSERT_GE(history["count"].get<int>(), 3) << history.dump();
  int previous = 0;
  for (const auto& row : history["rows"]) {
    EXPECT_GE(row["af_no"].get<int>(), previous);
    previous = row["af_no"].get<int>();
  }
  EXPECT_EQ(history["rows"][0]["af_no"], 1);
  EXPECT_EQ(previous, 3);

  const json cycles = stored("ZORGCCYC");
  ASSERT_EQ(cycles["count"], 1);
  EXPECT_EQ(cycles["rows"][0]["gc_time"], "0000000000000000");
  EXPECT_EQ(cycles["rows"][0]["byte_free"], 700);
  EXPECT_EQ(cycles["rows"][0]["byte_used"], 3000);
  const json gc = stored("ZORGCACT");
  ASSERT_EQ(gc["count"], 1);
  EXPECT_EQ(gc["rows"][0]["in_use"], 0);
  EXPECT_EQ(gc["rows"][0]["byte_free"], -1);

  const json activities = stored("ZORREQSEL");
  ASSERT_EQ(activities["count"], 1);
  EXPECT_EQ(activities["rows"][0]["act_shname"], "SQL Query,select x from y,");
  const json above3 = stored("ZORREQUEST", {"REQ_TYPE>3"});
  ASSERT_EQ(above3["count"], 2) << above3.dump();
  for (const auto& row : above3["rows"]) EXPECT_GT(row["req_type"].get<int>(), 3);
  EXPECT_EQ(stored("ZORREQUEST")["count"], 3);
  EXPECT_EQ(stored("ZORREQHIS")["count"], 1);

  const json containers = stored("ZORCONTNR");
  ASSERT_EQ(containers["count"], 1);
  EXPECT_EQ(containers["rows"][0]["mthd_calls"], 10);
  EXPECT_EQ(containers["rows"][0]["cont_il"], 3);
  EXPECT_EQ(stored("ZOREJB")["rows"][0]["num_gets"], 6);
  EXPECT_EQ(stored("ZORCNTROP")["rows"][0]["num_gets"], 6);
  EXPECT_EQ(stored("ZORTRANS")["rows"][0]["gl_tr_beg"], 6);
  EXPECT_EQ(stored("ZORTHRDP")["rows"][0]["max_size"], 50);
  EXPECT_EQ(stored("ZORWLMCL")["rows"][0]["num_outreq"], 6);
  EXPECT_EQ(stored("ZORWLMSR")["rows"][0]["srv_weight"], 7);

  collector->stop();
  stop();
}

}  // namespace
