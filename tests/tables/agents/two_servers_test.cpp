// Two application servers on two subnodes, each fed two collections of the
// all-tables script by its own collector over 127.0.0.1: server1 on
// platform "hxs61.0.2" captures 2 % of the requests (the default), server2
// on "hxs70.0.1" 100 % (set through its collector). One request reads both
// subnodes; each row follows its own server's platform and percent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "platform/Framework.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/AllTablesScript.h"
#include "tests/support/ScriptedCollector.h"

namespace {

std::string text(const char* field, std::size_t width) {
  std::string out(field, width);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// Batch k of the script with one more data source whose connections come
// at 7 per 1000 s: a rate of 7 thousandths per second.
zortest::Batch batchWithSlowSource(int k, long long start) {
  zortest::Batch batch = zortest::allTablesBatch(k, start);
  zortest::Bytes slow;
  slow.header(2, 34).numeric(20, start + 60LL * k + 2177452800LL).numeric(21, 1000).numeric(4, 4242)
      .text(8, "jdbc/slow").numeric(783, 7);
  batch.bodies.push_back(slow.body());
  return batch;
}

class TwoServers : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n");
    ZORAgent::LoadAgents();
    const long long now = static_cast<long long>(std::time(nullptr));
    server1_ = adopt(0, "server1", "hxs61.0.2", now);
    ASSERT_NE(server1_, nullptr);
    server2_ = adopt(1, "server2", "hxs70.0.1", now);
    ASSERT_NE(server2_, nullptr);
    ASSERT_NE(server1_->getSubnodeName(), server2_->getSubnodeName());
    ASSERT_EQ(server2_->processCollectRequest(1, 100), 0u);
    ASSERT_EQ(server1_->getRequestCapturePercent(), 2);
    ASSERT_EQ(server2_->getRequestCapturePercent(), 100);
    // The second collection of each server: an all-types poll, as the
    // agent makes when a collector connects.
    for (std::size_t i = 0; i < 2; ++i) {
      ZORApplicationServerBase* server = i == 0 ? server1_ : server2_;
      const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
      ASSERT_EQ(server->getOnDemandProfilerSamples(&everything), 0u);
      ASSERT_TRUE(collectors_[i]->waitForFrame(
          [](const zortest::SeenFrame& f) { return f.dataType == 1 && f.type == 2; }, 10000));
    }
    // Both collections are stored once both servers' running counters show
    // their step.
    for (int i = 0; i < 500; ++i) {
      int seen = 0;
      const auto containers = stored("ZORCONTNR");
      for (std::size_t r = 0; r < containers.count; ++r)
        if (row<zor_zorcontnr_data_t>(containers, r).integer<"mthd_calls">() == 10) ++seen;
      if (seen == 2) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the second collections never arrived";
  }

  void TearDown() override {
    for (auto& collector : collectors_)
      if (collector) collector->stop();
    AgentWorld::TearDown();
  }

  ZORApplicationServerBase* adopt(std::size_t i, const std::string& name, const std::string& platform,
                                  long long start) {
    if (!listening()) {
      ADD_FAILURE() << "the agent's listener never held its port";
      return nullptr;
    }
    collectors_[i] = std::make_unique<zortest::ScriptedCollector>(port_);
    for (int k = 0; k < 2; ++k) collectors_[i]->queueBatch(batchWithSlowSource(k, start));
    // A poll beyond the two collections keeps the counters' pace.
    collectors_[i]->setDefaultBatch(batchWithSlowSource(2, start));
    zortest::PingFields ping;
    ping.name = name;
    ping.root = "/opt/" + name;
    ping.platform = platform;
    ping.pid = 4242 + static_cast<std::int64_t>(i);
    EXPECT_TRUE(collectors_[i]->sendPing(ping));
    const auto answer = collectors_[i]->readAnswer(20000);
    if (!answer) return nullptr;
    collectors_[i]->start();
    return connectedServer(name);
  }

  static zor::framework::SampledRows stored(const std::string& table) {
    zor::framework::RequestOptions options;
    options.table = table;
    options.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;NEW_SAMP;1")};
    return zor::framework::sampleTable(options);
  }

  template <class Row>
  static const Row& row(const zor::framework::SampledRows& answer, std::size_t i) {
    return *reinterpret_cast<const Row*>(answer.rows.data() + i * sizeof(Row));
  }

  // The subnode's server name for a row.
  template <class Row>
  std::string serverOf(const Row& r) const {
    const std::string subnode = text(r.template text<"originnode">(), 128);
    EXPECT_TRUE(subnode == server1_->getSubnodeName() || subnode == server2_->getSubnodeName()) << subnode;
    const std::string name = text(r.template text<"server_nam">(), 256);
    EXPECT_EQ(subnode, name == "server1" ? server1_->getSubnodeName() : server2_->getSubnodeName());
    return name;
  }

  std::unique_ptr<zortest::ScriptedCollector> collectors_[2];
  ZORApplicationServerBase* server1_ = nullptr;
  ZORApplicationServerBase* server2_ = nullptr;
};

// Rates of request data are scaled by 100 / p below 100 %, never at 100 %.
TEST_F(TwoServers, RatesFollowEachServersCapturePercent) {
  const auto sources = stored("ZORDATAS");
  ASSERT_EQ(sources.count, 4u);
  std::map<std::string, int> conn;
  for (std::size_t i = 0; i < sources.count; ++i) {
    const auto& r = row<zor_zordatas_data_t>(sources, i);
    const std::string server = serverOf(r);
    conn[server + " " + text(r.text<"name">(), 256)] = r.integer<"conn_rate">();
    EXPECT_EQ(r.integer<"samp_rate">(), server == "server1" ? 2 : 100);
  }
  EXPECT_EQ(conn, (std::map<std::string, int>{{"server1 jdbc/ds", 5000},
                                              {"server1 jdbc/slow", 350},
                                              {"server2 jdbc/ds", 100},
                                              {"server2 jdbc/slow", 7}}));

  const auto queues = stored("ZORJMSSUM");
  ASSERT_EQ(queues.count, 2u);
  for (std::size_t i = 0; i < queues.count; ++i) {
    const auto& r = row<zor_zorjmssum_data_t>(queues, i);
    const bool first = serverOf(r) == "server1";
    EXPECT_EQ(r.integer<"get_rate">(), first ? 5000 : 100);
    EXPECT_EQ(r.integer<"pub_rate">(), first ? 1650 : 33);
  }

  const auto requests = stored("ZORREQUEST");
  ASSERT_EQ(requests.count, 6u);
  for (std::size_t i = 0; i < requests.count; ++i) {
    const auto& r = row<zor_zorrequest_data_t>(requests, i);
    const bool first = serverOf(r) == "server1";
    EXPECT_EQ(r.integer<"c8">(), first ? 5000 : 100);
    EXPECT_EQ(r.integer<"c61">(), first ? 2 : 100);
  }

  // The history's request rate is not a scaled rate.
  const auto history = stored("ZORREQHIS");
  ASSERT_EQ(history.count, 2u);
  for (std::size_t i = 0; i < history.count; ++i) {
    const auto& r = row<zor_zorreqhis_data_t>(history, i);
    const std::string subnode = text(r.text<"originnode">(), 128);
    EXPECT_EQ(r.integer<"req_rate">(), 40);
    EXPECT_EQ(r.integer<"samp_rate">(), subnode == server1_->getSubnodeName() ? 2 : 100);
  }
}

// Cache templates are numbered per subnode: each subnode's pass starts again
// at 1 and, sorted, numbers its rows in the sorted order.
TEST_F(TwoServers, CacheTemplateNumbersStartAgainOnEachSubnode) {
  struct Case {
    const char* parma;
    std::vector<std::string> names;  // of each subnode, in emitted order; empty: any order
  };
  const Case cases[] = {
      {"TOP;NEW_SAMP;1", {}},
      {"TOP;NEW_SAMP;1;COLUMN;num_misses", {"tB", "tC", "tA"}},
      {"TOP;NEW_SAMP;1;COLUMN;num_misses;ROWS;2", {"tB", "tC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parma);
    zor::framework::RequestOptions options;
    options.table = "ZORCACHT";
    options.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, c.parma)};
    const auto answer = zor::framework::sampleTable(options);
    const std::size_t perSubnode = c.names.empty() ? 3 : c.names.size();
    ASSERT_EQ(answer.count, 2 * perSubnode);
    std::vector<std::string> servers;
    for (std::size_t i = 0; i < answer.count; ++i) {
      const auto& r = row<zor_zorcacht_data_t>(answer, i);
      servers.push_back(serverOf(r));
      EXPECT_EQ(r.integer<"ref_num">(), static_cast<int>(i % perSubnode) + 1) << i;
      if (!c.names.empty()) {
        EXPECT_EQ(text(r.text<"cachet_nam">(), 256), c.names[i % perSubnode]) << i;
      }
    }
    // Each subnode's rows come together.
    for (std::size_t i = 0; i < answer.count; ++i) EXPECT_EQ(servers[i], servers[i - i % perSubnode]) << i;
    EXPECT_NE(servers.front(), servers.back());
  }
}

// The allocation-failure totals count expansion and freed bytes one way on
// "hxs61" servers and another on the rest.
TEST_F(TwoServers, AllocationTotalsFollowEachServersPlatform) {
  const auto failures = stored("ZORGCAF");
  ASSERT_EQ(failures.count, 6u);
  for (std::size_t i = 0; i < failures.count; ++i) {
    const auto& r = row<zor_zorgcaf_data_t>(failures, i);
    const bool hxs61 = serverOf(r) == "server1";
    EXPECT_EQ(r.integer<"total_used">(), hxs61 ? 450 : 420);
    EXPECT_EQ(r.integer<"total_avai">(), hxs61 ? 150 : 130);
    EXPECT_EQ(r.integer<"total_free">(), 30);
  }
  // A request on one subnode sees only that server.
  zor::framework::RequestOptions one;
  one.table = "ZORGCAF";
  one.subnodes = std::vector<std::string>{server2_->getSubnodeName()};
  one.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;NEW_SAMP;1")};
  const auto second = zor::framework::sampleTable(one);
  ASSERT_EQ(second.count, 3u);
  for (std::size_t i = 0; i < second.count; ++i)
    EXPECT_EQ(row<zor_zorgcaf_data_t>(second, i).integer<"total_used">(), 420);
}

}  // namespace
