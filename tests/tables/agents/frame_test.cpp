// The sampled-table frame through the framework's own request path: a real
// agent, a scripted collector adopted over 127.0.0.1 into the agent's
// registry, and table requests opened in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "model/ContainerAnchors.h"
#include "platform/Framework.h"
#include "runtime/GuardedOperation.h"
#include "runtime/MemoryManager.h"
#include "tables/agents/RowFilling.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/Response.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace {

using zor::framework::RequestOptions;

std::string servlet(const std::string& name, std::int64_t type, std::int64_t requests, std::int64_t loaded = -1) {
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return zortest::Bytes()
      .header(2, 9)
      .numeric(20, unixSeconds + 2177452800LL)
      .numeric(21, 60)
      .numeric(272, type)
      .numeric(261, requests)
      .numeric(260, (1LL << 32) + 1)
      .numeric(264, loaded)
      .text(9, "/shop")
      .text(267, "host")
      .text(270, name)
      .text(271, "")
      .body();
}

class TableFrame : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n");
    ZORAgent::LoadAgents();
  }

  void TearDown() override {
    if (collector_) collector_->stop();
    AgentWorld::TearDown();
  }

  // Connects a collector answering every poll with the batch to the agent's
  // listener and waits until the registry lists its server.
  ZORApplicationServerBase* adopt(const zortest::Batch& batch) {
    if (!listening()) {
      ADD_FAILURE() << "the agent's listener never held its port";
      return nullptr;
    }
    collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
    collector_->setDefaultBatch(batch);
    EXPECT_TRUE(collector_->sendPing(zortest::PingFields{}));
    const auto answer = collector_->readAnswer(20000);
    EXPECT_TRUE(answer.has_value());
    if (!answer || answer->value != 6005164) return nullptr;
    collector_->start();
    return connectedServer();
  }

  zor::framework::SampledRows rows(const std::string& table, std::vector<ctira_TermSpec> terms = {}) {
    RequestOptions options;
    options.table = table;
    options.terms = std::move(terms);
    return zor::framework::sampleTable(options);
  }

  // Waits until the first poll's servlets are stored.
  zor::framework::SampledRows storedServlets(std::size_t count) {
    zor::framework::SampledRows answer;
    for (int i = 0; i < 500; ++i) {
      answer = rows("ZORSERVLT", {parma("TOP;NEW_SAMP;1")});
      if (answer.count >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
  }

  static ctira_TermSpec parma(const std::string& text) { return ctira_TermSpec::text("PARMA", IntfOper_EQ, text); }

  static const zor_zorservlt_data_t& servletRow(const zor::framework::SampledRows& answer, std::size_t i) {
    return *reinterpret_cast<const zor_zorservlt_data_t*>(answer.rows.data() + i * sizeof(zor_zorservlt_data_t));
  }
  static std::string text(const char* field, std::size_t width) {
    std::string out(field, width);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
  }

  std::unique_ptr<zortest::ScriptedCollector> collector_;
};

TEST_F(TableFrame, StoredServletsBecomeRowsFilteredSortedAndLimited) {
  zortest::Batch batch;
  batch.bodies = {servlet("Cart", 0, 5), servlet("Login", 1, 9), servlet("Search", 1, 7)};
  ZORApplicationServerBase* server = adopt(batch);
  ASSERT_NE(server, nullptr);
  const auto all = storedServlets(3);
  ASSERT_EQ(all.count, 3u);
  const auto& first = servletRow(all, 0);
  EXPECT_EQ(text(first.text<"server_nam">(), 256), "server1");
  EXPECT_EQ(text(first.text<"originnode">(), 128), server->getSubnodeName());
  EXPECT_EQ(text(first.text<"node_name">(), 256), agent_->getCurrentSystemName());
  EXPECT_EQ(first.integer<"iltype">(), 4);
  EXPECT_EQ(first.integer<"num_errors">(), -1);  // a counter without a previous sample has no change
  EXPECT_EQ(text(first.text<"load_time">(), 16), "");
  EXPECT_EQ(text(first.text<"appl_name">(), 128), "/shop");

  // Without NEW_SAMP a collection is asked for; no resource manager: none.
  EXPECT_EQ(rows("ZORSERVLT").count, 0u);

  const auto one = rows("ZORSERVLT", {parma("TOP;NEW_SAMP;1"), ctira_TermSpec::text("SVLT_NAME", IntfOper_EQ, "Login")});
  ASSERT_EQ(one.count, 1u);
  EXPECT_EQ(text(servletRow(one, 0).text<"svlt_name">(), 128), "Login");

  // "> 0" is checked on each row by the framework; it builds no type-0 key.
  const auto jsps = rows("ZORSERVLT", {parma("TOP;NEW_SAMP;1"), ctira_TermSpec::integer("SVLT_TYPE", IntfOper_GT, 0)});
  EXPECT_EQ(jsps.count, 2u);

  const auto top = rows("ZORSERVLT", {parma("TOP;NEW_SAMP;1;COLUMN;svlt_type;ROWS;2;ORDER;ASC")});
  ASSERT_EQ(top.count, 2u);
  EXPECT_EQ(text(servletRow(top, 0).text<"svlt_name">(), 128), "Cart");
  EXPECT_EQ(text(servletRow(top, 1).text<"svlt_name">(), 128), "Login");  // ties keep arrival order

  const auto descending = rows("ZORSERVLT", {parma("TOP;NEW_SAMP;1;COLUMN;svlt_type")});
  ASSERT_EQ(descending.count, 3u);
  EXPECT_EQ(text(servletRow(descending, 2).text<"svlt_name">(), 128), "Cart");
}

TEST_F(TableFrame, TheApplicationServerRowAndTheComponentTrace) {
  ZORApplicationServerBase* server = adopt(zortest::Batch{});
  ASSERT_NE(server, nullptr);
  const auto answer = rows("ZORAPSRV");
  ASSERT_EQ(answer.count, 1u);
  const auto& row = *reinterpret_cast<const zor_zorapsrv_data_t*>(answer.rows.data());
  EXPECT_EQ(row.integer<"status">(), 1);
  EXPECT_EQ(text(row.text<"server_nam">(), 256), "server1");
  EXPECT_EQ(text(row.text<"stdate_tim">(), 16), "");  // start time unknown
  EXPECT_EQ(text(row.text<"hxs_vers">(), 8), "");
  EXPECT_EQ(row.integer<"srv_type">(), 1);
  ASSERT_NE(agent_->getComponentTrace(), nullptr);
  EXPECT_GE(agent_->getComponentTrace()->entries(), 1u);

  // A predicate naming no server yields no rows.
  EXPECT_EQ(rows("ZORAPSRV", {ctira_TermSpec::text("SERVER_NAM", IntfOper_EQ, "other")}).count, 0u);
}

// The collection thread replaces the platform property while the table
// reads it: the row takes a copy made under the list's lock, never the text
// of an entry that a replacement may free meanwhile.
TEST_F(TableFrame, TheServerRowReadsThePlatformWhileItIsReplaced) {
  auto* server = dynamic_cast<ZORApplicationServer*>(adopt(zortest::Batch{}));
  ASSERT_NE(server, nullptr);
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    for (int i = 0; !done.load(); ++i)
      server->AddJVMProperty(new ZORHXSJavaProperty("appserver.platform", std::string(64 + i % 64, 'p').c_str()));
  });
  for (int i = 0; i < 1000; ++i) {
    const auto answer = rows("ZORAPSRV");
    ASSERT_EQ(answer.count, 1u);
    const auto& row = *reinterpret_cast<const zor_zorapsrv_data_t*>(answer.rows.data());
    const std::string platform = text(row.text<"hxs_vers">(), 8);
    EXPECT_TRUE(platform.empty() || platform == "pppppppp") << platform;
  }
  done.store(true);
  replacer.join();
}

TEST_F(TableFrame, ALargeRequestKeepsAtMostAHundredRowsInItsTraceEntry) {
  zortest::Batch batch;
  for (int i = 0; i < 150; ++i) batch.bodies.push_back(servlet(std::string("S").append(std::to_string(i)), 0, i));
  ASSERT_NE(adopt(batch), nullptr);
  ASSERT_EQ(storedServlets(150).count, 150u);
  ZORAgentFrameworkComponentTraceEntry entry("probe");
  for (int i = 0; i < 150; ++i) entry.addRowValue("r", 1);
  EXPECT_EQ(entry.argumentCount(), 100u);
  EXPECT_EQ(entry.rowsLeftOut(), 50u);
  entry.finishRows();
  EXPECT_EQ(entry.argumentCount(), 101u);
}

// The time since a session was last activated is a statistic, averaged over
// what arrived since the previous sample; the row shows it as elapsed time.
TEST_F(TableFrame, SessionRowsShowTheTimeSinceTheLastActivation) {
  ZORApplicationServerBase* server = adopt(zortest::Batch{});
  ASSERT_NE(server, nullptr);
  struct Case {
    const char* application;
    const char* before;  // the running total and count of the statistic
    const char* now;
    const char* shown;
  };
  const Case cases[] = {
      {"/oneHour", "timeSinceLastActivated=1000/1", "timeSinceLastActivated=7447008/3", "01:02:03.004"},
      {"/hundredHours", "timeSinceLastActivated=0/0", "timeSinceLastActivated=360000000/1", "100:00:00.000"},
      {"/noneSince", "timeSinceLastActivated=5/1", "timeSinceLastActivated=5/1", "00:00:00.000"},
      {"/neverSent", "", "", "00:00:00.000"},
  };
  unsigned collection = 1;
  for (const Case& c : cases)
    for (const char* statistic : {c.before, c.now}) {
      const std::string text = std::string("appl_name=") + c.application + "\nsummary=0\n" + statistic;
      ZORSample* sample = ZORSample::buildFromSampleString(72, text.c_str());
      ASSERT_NE(sample, nullptr);
      server->saveSample(sample, ZORResourceAnchor::CurrentSample, collection++);
    }
  const auto answer = rows("ZORSERVS", {parma("TOP;NEW_SAMP;1")});
  ASSERT_EQ(answer.count, std::size(cases));
  for (std::size_t i = 0; i < answer.count; ++i) {
    const auto& row =
        *reinterpret_cast<const zor_zorservs_data_t*>(answer.rows.data() + i * sizeof(zor_zorservs_data_t));
    const std::string application = text(row.text<"wappl_name">(), 256);
    const Case* c = std::find_if(std::begin(cases), std::end(cases),
                                 [&](const Case& k) { return application == k.application; });
    ASSERT_NE(c, std::end(cases)) << application;
    EXPECT_EQ(text(row.text<"lact_time">(), 16), c->shown) << application;
    EXPECT_EQ(row.integer<"iltype">(), 18);
  }
}

TEST(ElapsedTime, HoursAreUnboundedAndNegativesShowZero) {
  EXPECT_EQ(zorElapsedTimeText(3723004), "01:02:03.004");
  EXPECT_EQ(zorElapsedTimeText(-1), "00:00:00.000");
  EXPECT_EQ(zorElapsedTimeText(360000000), "100:00:00.000");
  EXPECT_EQ(zorElapsedTimeText(30LL * 24 * 3600 * 1000), "720:00:00.000");  // past 24.8 days
  EXPECT_EQ(zorElapsedTimeText(-2147483648LL), "00:00:00.000");
}

}  // namespace

namespace {

TEST(RowFilling, IntegersKeepTheirLow32BitsAndTimesNeverCopyGarbage) {
  EXPECT_EQ(zor::agents::low32((1LL << 32) + 1), 1);
  EXPECT_EQ(zor::agents::low32(-1), -1);
  EXPECT_EQ(zor::agents::low32(0x80000000LL), -2147483647 - 1);
  char field[17];
  field[16] = 'X';
  zor::agents::putJavaTime(field, -1);
  EXPECT_EQ(std::string(field, 16), std::string(16, ' '));
  // Times the converter cannot write leave blanks, never stray bytes.
  for (long long extreme : {9223372036854775807LL, -2300000000000LL, -9223372036854775807LL}) {
    zor::agents::putJavaTime(field, extreme);
    const std::string text(field, 16);
    EXPECT_TRUE(text == std::string(16, ' ') || text.find_first_not_of("0123456789") == std::string::npos) << text;
  }
  zor::agents::putJavaTime(field, 1700000000000LL);
  EXPECT_EQ(std::string(field, 16).find(' '), std::string::npos);
  EXPECT_EQ(field[16], 'X');
  // A cut never splits a character: "é" does not fit in one byte.
  char narrow[3] = {'?', '?', '?'};
  zor::agents::putText(narrow, 2, "a\xC3\xA9");
  EXPECT_EQ(std::string(narrow, 3), "a ?");
}

}  // namespace

namespace {

unsigned countSamples(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<int*>(parms->request);
  return 0;
}

// The gathering service's codes over real servers: none, an inactive one, an
// active one with and without matching anchors.
TEST_F(TableFrame, GatheringCombinesTheServersCodes) {
  int handed = 0;
  ZORSampleCallbackParms parms{reinterpret_cast<ctira*>(&handed), nullptr, nullptr};
  const ZORServletAnchor any("", "", "", "", 0xFFFFFFFFU);
  const ZORServletAnchor none("", "", "nope", "", 0xFFFFFFFFU);
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, nullptr, &any, ZORAgent::CurrentData, 1), 7u);
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, "", &any, ZORAgent::CurrentData, 1), 7u);

  ZORReturnCode rc;
  ZORApplicationServer* idle = ZORApplicationServer::buildNew(
      "idle", "/opt/idle", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::NotActive, rc, nullptr);
  ASSERT_NE(idle, nullptr);
  agent_->getRegistry()->defineNewAppServer(idle, false);
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, nullptr, &any, ZORAgent::CurrentData, 1), 41u);

  zortest::Batch batch;
  batch.bodies = {servlet("Cart", 0, 5)};
  ZORApplicationServerBase* active = adopt(batch);
  ASSERT_NE(active, nullptr);
  ASSERT_EQ(storedServlets(1).count, 1u);
  handed = 0;
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, nullptr, &any, ZORAgent::CurrentData, 1), 0u);
  EXPECT_EQ(handed, 1);
  // The idle server comes first: 41, then 9 from the active one.
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, nullptr, &none, ZORAgent::CurrentData, 1), 9u);
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, active->getSubnodeName().c_str(), &any, ZORAgent::CurrentData, 1), 0u);
  EXPECT_EQ(agent_->getSamples(countSamples, &parms, "no:such:ZORS", &any, ZORAgent::CurrentData, 1), 7u);
}

// A row that cannot be allocated while the gathering service walks every
// server: the failure ends the caller's operation, and the registry is free
// again before it does (the caller keeps its thread record, as the agent's
// own threads do, so a hold left behind would outlive the walk).
unsigned outOfStorage(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<int*>(parms->request);
  void* never = ZORMemoryManager::operator new(SIZE_MAX);
  ZORMemoryManager::operator delete(never, SIZE_MAX);
  return 0;
}

TEST_F(TableFrame, AFailureInsideAWalkOfEveryServerLeavesTheRegistryFree) {
  zortest::Batch batch;
  batch.bodies = {servlet("Cart", 0, 5)};
  ASSERT_NE(adopt(batch), nullptr);
  ASSERT_EQ(storedServlets(1).count, 1u);

  ZORApplicationContext* registry = agent_->getRegistry();
  int handed = 0;
  ZORSampleCallbackParms parms{reinterpret_cast<ctira*>(&handed), nullptr, nullptr};
  const ZORServletAnchor any("", "", "", "", 0xFFFFFFFFU);
  int probe = -1;
  static RAS1_Unit testUnit{"ZORTEST"};
  ZORGuardedOperation::run(testUnit, "Test::outer", [&] {
    const int failed = ZORGuardedOperation::run(testUnit, "Test::walk", [&] {
      agent_->getSamples(outOfStorage, &parms, nullptr, &any, ZORAgent::CurrentData, 1);
    });
    EXPECT_EQ(failed, 1);
    std::thread([&] {
      probe = registry->lock(ZORLock::Exclusive, ZORLock::NoWait);
      if (probe == 0) registry->release(ZORLock::Exclusive);
    }).join();
    if (probe != 0) registry->release(ZORLock::Shared);  // so the test ends
  });
  EXPECT_EQ(handed, 1);
  EXPECT_EQ(probe, 0) << "the registry lock was still held after the walk";
  EXPECT_EQ(registry->getLock().holderCount(), 0);
}

}  // namespace
