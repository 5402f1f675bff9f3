// The anchor table and the server's filing, aging and roll-up over it:
// walking order, bounds, the per-server cap, removal by time and totals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "runtime/Time.h"
#include "samples/AppServerSample.h"
#include "samples/EJBSamples.h"
#include "samples/ThreadPoolSample.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;

TEST(AnchorTable, WalksTypesInOrderAndInsertionOrderWithin) {
  ZORResourceAnchorTable table;
  ZORResourceAnchorTableIterator empty(table);
  EXPECT_EQ(empty(), nullptr);
  EXPECT_EQ(empty.key(), nullptr);
  std::vector<ZORResourceAnchor*> added = {new ZORServletAnchor("h", "a", "s1", "", 1), new ZOREJBAnchor("c", "b1"),
                                           new ZORServletAnchor("h", "a", "s2", "", 1), new ZOREJBAnchor("c", "b2")};
  for (ZORResourceAnchor* anchor : added) ASSERT_EQ(table.insert(anchor), anchor);
  ZORResourceAnchorTableIterator walk(table);
  std::vector<ZORResourceAnchor*> order;
  while (ZORResourceAnchor* anchor = walk()) order.push_back(anchor);
  EXPECT_EQ(order, (std::vector<ZORResourceAnchor*>{added[1], added[3], added[0], added[2]}));
  EXPECT_EQ(walk.key(), nullptr);
  walk.reset();
  const ZOREJBAnchor probe("c", "b2");
  EXPECT_EQ(walk.findNext(&probe), added[3]);
  EXPECT_EQ(table.find(&probe), added[3]);
  table.destroyAll();
}

TEST(AnchorTable, TypesOutsideTheTableAndTheCapInsertNothing) {
  ZORResourceAnchorTable table(2);
  ZORResourceAnchor outside(82, "x");
  ZORResourceAnchor negative(-1, "x");
  ZORResourceAnchor pseudo(997, "");
  EXPECT_EQ(table.insert(&outside), nullptr);
  EXPECT_EQ(table.insert(&negative), nullptr);
  EXPECT_EQ(table.find(&pseudo), nullptr);
  EXPECT_TRUE(table.anchorsOfType(997).empty());
  auto* a = new ZORThreadPoolAnchor("a", 0);
  auto* b = new ZORThreadPoolAnchor("b", 0);
  ZORThreadPoolAnchor c("c", 0);
  EXPECT_EQ(table.insert(a), a);
  EXPECT_EQ(table.insert(b), b);
  EXPECT_EQ(table.insert(&c), nullptr);
  EXPECT_EQ(table.size(), 2u);
  table.destroyAll();
}

TEST(AnchorTable, CollidingHashesStillFindEveryAnchor) {
  ZORResourceAnchorTable table;
  for (int i = 0; i < 500; ++i)
    ASSERT_NE(table.insert(new ZOREJBAnchor("container", ("bean" + std::to_string(i)).c_str())), nullptr);
  for (int i = 0; i < 500; ++i) {
    const ZOREJBAnchor probe("container", ("bean" + std::to_string(i)).c_str());
    const ZORResourceAnchor* found = table.find(&probe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getResourceName(), probe.getResourceName());
  }
  table.destroyAll();
}

// A sample whose anchor is missing or of a type no table holds.
class OddSample : public ZORSample {
 public:
  explicit OddSample(SampleType anchorType) : anchorType_(anchorType) {}
  SampleType getSampleType() const override { return 9; }
  ZORResourceAnchor* getResourceAnchor() const override {
    return anchorType_ < 0 ? nullptr : new ZORResourceAnchor(anchorType_, "odd");
  }

 private:
  SampleType anchorType_;
};

class ServerAnchors : public ServerWorld {
 protected:
  ZORApplicationServer* build() {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew("server1", "/opt/s", "/w", nullptr, "hxs6", "en_US",
                                                                  nullptr, ZORApplicationServerBase::SupportedServer, 0,
                                                                  ZORApplicationServerBase::NotActive, rc, nullptr);
    registry_->defineNewAppServer(server, false);
    return server;
  }

  static ZORSample* pool(const char* name, std::int64_t ageSeconds) {
    ZORSample* sample = ZORSample::buildFromType(73);
    sample->saveStringData(1295, name);
    sample->saveNumericData(92, 1);
    sample->setSampleTime(ZORTime::now().value() - static_cast<std::uint64_t>(ageSeconds));
    return sample;
  }

  static std::size_t count(ZORApplicationServer* server, int type) {
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
    return server->getAnchorTable().anchorsOfType(type).size();
  }
};

TEST_F(ServerAnchors, SamplesWithoutAStorableAnchorAreDropped) {
  ZORApplicationServer* server = build();
  server->saveSample(new OddSample(-1), 0, 1);
  server->saveSample(new OddSample(997), 0, 1);
  server->saveSample(new OddSample(82), 0, 1);
  EXPECT_EQ(server->getAnchorTable().size(), 0u);
  EXPECT_TRUE(capture_.contains("has no anchor: dropped"));
  EXPECT_TRUE(capture_.contains("cannot be stored: dropped"));
}

TEST_F(ServerAnchors, TheCapDropsNewResourcesWithOneTracePerBatch) {
  ZORApplicationServer* server = build();
  server->getAnchorTable().setMaxAnchors(2);
  for (const char* name : {"a", "b", "c", "d"}) server->saveSample(pool(name, 0), 0, 7);
  server->saveSample(pool("a", 0), 0, 7);
  EXPECT_EQ(count(server, 73), 2u);
  std::size_t traces = 0;
  for (const std::string& text : capture_.texts())
    if (text.find("new resources dropped") != std::string::npos) ++traces;
  EXPECT_EQ(traces, 1u);
}

TEST_F(ServerAnchors, RemovalByTimeFollowsRetainHistory) {
  agent_->set_.setRetainHistory(3600);
  ZORApplicationServer* server = build();
  const auto source = ZORSample::getDataSource(73);
  server->saveSample(pool("young", 10), 0, 1);
  server->saveSample(pool("old", 3600), 0, 1);
  server->saveSample(pool("fresh", 10), 0, 2);
  // Collection 2 did not refresh the first two: obsolete.
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(source);
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  std::vector<std::string> left;
  for (const ZORResourceAnchor* anchor : server->getAnchorTable().anchorsOfType(73))
    left.push_back(anchor->getResourceName());
  EXPECT_EQ(left, (std::vector<std::string>{"young", "fresh"}));
}

TEST_F(ServerAnchors, WithoutConfigurationAnHourIsRetained) {
  agent_->configured = false;
  ZORApplicationServer* server = build();
  server->saveSample(pool("young", 10), 0, 1);
  server->saveSample(pool("old", 4000), 0, 1);
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(ZORSample::getDataSource(73));
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  ASSERT_EQ(server->getAnchorTable().anchorsOfType(73).size(), 1u);
  EXPECT_EQ(server->getAnchorTable().anchorsOfType(73).front()->getResourceName(), "young");
}

TEST_F(ServerAnchors, RetainHistoryZeroRemovesEveryObsoleteAnchor) {
  agent_->set_.setRetainHistory(0);
  ZORApplicationServer* server = build();
  for (int i = 0; i < 100; ++i) server->saveSample(pool(("p" + std::to_string(i)).c_str(), 0), 0, i % 2 ? 1 : 2);
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(ZORSample::getDataSource(73));
  EXPECT_EQ(count(server, 73), 50u);
}

TEST_F(ServerAnchors, RollUpAddsTotalsWithoutOverflow) {
  ZORApplicationServer* server = build();
  for (const char* name : {"c1", "c2", "c3"}) {
    ZORSample* container = ZORSample::buildFromType(2);
    container->saveStringData(6, name);
    container->saveNumericData(17, 0);
    container->saveNumericData(152, 0x7FFFFFFFFFFFFFF0LL);
    server->saveSample(container, 0, 1);
  }
  ZORAppServerSample total;
  server->rollupTo(&total);
  EXPECT_EQ(total.getNumericData(78), 3);
  EXPECT_EQ(total.getTotalCount(207), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(total.getTotalCount(240), 0);
}

TEST_F(ServerAnchors, TheServersOwnSampleTakesItsOwnRoad) {
  ZORApplicationServer* server = build();
  server->setDCProbeManagerProcessId(4242);
  auto* sample = new ZORAppServerSample();
  sample->saveStringData(5, "server1");
  server->saveSample(sample, 0, 1);
  ASSERT_NE(server->getLastSample(), nullptr);
  EXPECT_EQ(server->getLastSample()->getNumericData(4), 4242);
  EXPECT_EQ(server->getAnchorTable().size(), 0u);
  // History road: the callback gets the copy, whatever the anchor keeps.
  server->setStatus(ZORApplicationServerBase::Active);
  const ZORAppServerAnchor pattern("server1");
  int calls = 0;
  auto callback = [](ZORSampleCallbackParms* parms, const void* s, const ZORApplicationServerBase*) -> unsigned {
    ++*reinterpret_cast<int*>(parms);
    EXPECT_EQ(static_cast<const ZORSample*>(s)->getStringData(5), "server1");
    return 0;
  };
  server->markResourceAnchorsLogicallyDeleted(ZORSample::getDataSource(1));
  EXPECT_EQ(server->returnSamples(callback, reinterpret_cast<ZORSampleCallbackParms*>(&calls), &pattern, 1), 0u);
  EXPECT_EQ(calls, 1);
}

TEST_F(ServerAnchors, HistoryOfATypeNotCollectedGives149AndOneMessage) {
  agent_->set_.setHistoricalCollection("LOG");
  ZORApplicationServer* server = build();
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  EXPECT_EQ(server->returnSamples(nullptr, nullptr, &all, 1), 149u);
  EXPECT_EQ(server->returnSamples(nullptr, nullptr, &all, 1), 149u);
  std::size_t messages = 0;
  for (const std::string& text : capture_.texts())
    if (text.find("ZORA0099W") != std::string::npos) ++messages;
  EXPECT_EQ(messages, 1u);
}

}  // namespace
