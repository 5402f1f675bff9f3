// When the sample-gathering service collects before it hands over stored
// samples, over a real agent and a scripted collector on 127.0.0.1: one
// case per road, each on an agent configured for it. A collection shows as
// a poll the collector receives; the walk shows as the samples handed over
// or the code only the walk gives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "agent/OnDemandWaits.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "model/ProfilerAnchors.h"
#include "model/WorkloadAnchors.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"

namespace {

constexpr std::uint32_t kPollRequest = 2;

// Request data on demand; collections are never reused.
const char* const kOnDemand =
    "[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=ONDEMAND\n"
    "[Advanced_J2EE_Config]\nZOR_REQ_ONDEMAND_MAXSAMPLEAGE=0\nZOR_RESOURCE_ONDEMAND_MAXSAMPLEAGE=0\n";
// Request data polled by the server's own thread every hour.
const char* const kTimed =
    "[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=FIXEDINTERVAL\n"
    "[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\nZOR_REQ_ONDEMAND_MAXSAMPLEAGE=0\n"
    "ZOR_RESOURCE_ONDEMAND_MAXSAMPLEAGE=0\n";

// Every poll is answered with one data-source sample (request data) and one
// garbage-collection sample, which no poll can ask for while the server
// collects no verbose-GC data (it has no GC log).
zortest::Batch batch() {
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto sample = [&](std::uint32_t type) {
    zortest::Bytes bytes;
    bytes.header(2, type).numeric(20, unixSeconds + 2177452800LL).numeric(21, 60).numeric(4, 4242);
    return bytes;
  };
  zortest::Batch b;
  b.bodies = {sample(34).text(8, "jdbc/ds").numeric(783, 6).body(), sample(14).numeric(352, 4).body()};
  return b;
}

unsigned countSamples(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<int*>(parms->request);
  return 0;
}

enum class Type { DataSource, GarbageCollection };

struct Case {
  const char* what;
  const char* config;
  const char* historicalCollection;  // the server's words
  Type type;
  ZORAgent::_SampleType request;
  ZORAgent::_GetNewSample newSample;
  bool polls;        // a collection reaches the collector
  int handed;        // samples handed to the callback
  unsigned code;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class GatheringWorld : public agenttest::AgentWorld {
 protected:
  void TearDown() override {
    if (collector_) collector_->stop();
    AgentWorld::TearDown();
  }

  ZORApplicationServerBase* adopt() {
    // The listener may still be opening its port.
    for (int i = 0; i < 200; ++i) {
      collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
      if (collector_->connected()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    collector_->setDefaultBatch(batch());
    EXPECT_TRUE(collector_->sendPing(zortest::PingFields{}));
    const auto answer = collector_->readAnswer(20000);
    if (!answer || answer->value != 6005164) return nullptr;
    collector_->start();
    return connectedServer();
  }

  // Samples of the pattern's type handed over now, and the code.
  std::pair<int, unsigned> gather(const ZORResourceAnchor& pattern, const std::string& subnode,
                                  ZORAgent::_SampleType request, ZORAgent::_GetNewSample newSample) {
    int handed = 0;
    ZORSampleCallbackParms parms{reinterpret_cast<ctira*>(&handed), nullptr, nullptr};
    const unsigned code = agent_->getSamples(countSamples, &parms, subnode.c_str(), &pattern, request, newSample);
    return {handed, code};
  }

  std::unique_ptr<zortest::ScriptedCollector> collector_;
};

class Gathering : public GatheringWorld, public ::testing::WithParamInterface<Case> {};

TEST_P(Gathering, CollectsOnlyWhereTheRoadAsksForIt) {
  const Case& c = GetParam();
  start(c.config);
  agent_->getConfigParms("server1", "/opt/s")->setHistoricalCollection(c.historicalCollection);
  ZORApplicationServerBase* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::string subnode = server->getSubnodeName();
  const ZORDataSourceAnchor sources(0, "");
  const ZORGCAnchor collections(0);

  // The collection made when the collector connected stores both samples.
  bool stored = false;
  for (int i = 0; i < 500 && !stored; ++i) {
    stored = gather(sources, subnode, ZORAgent::CurrentData, 1).first == 1 &&
             gather(collections, subnode, ZORAgent::CurrentData, 1).first == 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stored);

  const std::size_t pollsBefore = collector_->count(1, kPollRequest);
  const ZORResourceAnchor& pattern =
      c.type == Type::DataSource ? static_cast<const ZORResourceAnchor&>(sources) : collections;
  const auto [handed, code] = gather(pattern, subnode, c.request, c.newSample);
  EXPECT_EQ(collector_->count(1, kPollRequest) > pollsBefore, c.polls);
  EXPECT_EQ(handed, c.handed);
  EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Gathering,
    ::testing::Values(
        Case{"current data on demand collects, then walks", kOnDemand, "ALL", Type::DataSource,
             ZORAgent::CurrentData, 0, true, 1, 0},
        Case{"stored data only (NEW_SAMP 1): no collection", kOnDemand, "ALL", Type::DataSource,
             ZORAgent::CurrentData, 1, false, 1, 0},
        Case{"a type the server's thread keeps fresh: no collection", kTimed, "ALL", Type::DataSource,
             ZORAgent::CurrentData, 0, false, 1, 0},
        // The walk answers for a type kept without history.
        Case{"history with historical collection off: no collection, the walk's 149", kOnDemand, "LOG",
             Type::DataSource, ZORAgent::HistoricalData, 0, false, 0, 149},
        Case{"history collects before it walks", kOnDemand, "ALL", Type::DataSource, ZORAgent::HistoricalData,
             0, true, 1, 0},
        // A GC poll cannot be made (21): current data hands nothing over,
        // history still hands the kept samples over.
        Case{"failed collection of current data: its code, nothing handed", kOnDemand, "ALL",
             Type::GarbageCollection, ZORAgent::CurrentData, 0, false, 0, 21},
        Case{"failed collection of history: the stored samples still handed", kOnDemand, "ALL",
             Type::GarbageCollection, ZORAgent::HistoricalData, 0, false, 1, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// A collector that holds its answer open holds the collection, not the
// request: it waits the set time and is handed what is stored, and a
// request meanwhile waits for the same collection, never a second poll.
TEST_F(GatheringWorld, ARequestWaitsForAHeldCollectionAtMostTheSetTime) {
  start(kOnDemand);
  ZORApplicationServerBase* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::string subnode = server->getSubnodeName();
  const ZORDataSourceAnchor sources(0, "");
  bool stored = false;
  for (int i = 0; i < 500 && !stored; ++i) {
    stored = gather(sources, subnode, ZORAgent::CurrentData, 1).first == 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stored);

  ZOROnDemandWaits::kWaitMilliseconds.store(300);
  zortest::Batch held = batch();
  held.end = zortest::BatchEnd::OnRelease;
  collector_->queueBatch(held);
  const std::size_t pollsBefore = collector_->count(1, kPollRequest);
  for (int request = 0; request < 2; ++request) {
    auto gathered = std::async(std::launch::async, [&] { return gather(sources, subnode, ZORAgent::CurrentData, 0); });
    // Without the limit it waits for the release below.
    const bool ended = gathered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "request " << request;
    if (!ended) collector_->releaseBatch();
    const auto [handed, code] = gathered.get();
    EXPECT_EQ(handed, 1) << "request " << request;
    EXPECT_EQ(code, 0u) << "request " << request;
  }
  // The collection's poll goes out on a thread of its own, which a loaded
  // machine may not have run yet when both requests are done: one poll, once
  // it has gone, and never a second.
  for (int i = 0; i < 1000 && collector_->count(1, kPollRequest) == pollsBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(collector_->count(1, kPollRequest), pollsBefore + 1);
  collector_->releaseBatch();
  ZOROnDemandWaits::kWaitMilliseconds.store(30000);
}

}  // namespace
