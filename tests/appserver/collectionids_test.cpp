// A resource type can reach a server on both roads: in a collector's batch
// and in an on-demand answer through the proxy. Collection ids tell a
// resource refreshed by a collection from one that was not, so the ids of
// the two roads must never be the same number.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/ContainerAnchors.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;

// Completes each request at once with one container sample, or with a
// failure code and nothing, as the proxy does once it has queued a request.
class OneContainerProxy : public ZORResourceManagerProxy {
 public:
  ZORReturnCode startProcessing(EPMCollectionRequest& request) override {
    if (failure != 0) {
      request.setComplete(failure);
      return 0;
    }
    ZORSample* sample = ZORSample::buildFromType(2);
    sample->saveStringData(6, name.c_str());
    sample->saveNumericData(17, 0);
    sample->saveNumericData(59, 9);
    sample->saveNumericData(121, 7);
    request.insert(sample);
    request.setComplete(0);
    return 0;
  }
  unsigned resumeCollectingResourceData(ZORApplicationServerBase*) override { return 0; }
  ZORReturnCode enumerateApplicationServers() override { return 0; }
  ZORReturnCode pingApplicationServers(ZORApplicationServerBase*) override { return 0; }
  ZORReturnCode refreshNameCache(ZORApplicationServerBase*) override { return 0; }
  ZORReturnCode process(EPMCollectionRequest*, int) override { return 0; }

  std::string name;
  unsigned failure = 0;
};

unsigned collectName(ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase*) {
  reinterpret_cast<std::set<std::string>*>(parms)->insert(static_cast<const ZORSample*>(sample)->getStringData(6));
  return 0;
}

class CollectionIds : public ServerWorld {
 protected:
  void TearDown() override {
    registry_.reset();
    agent_->setProxy(nullptr);
    ServerWorld::TearDown();
  }

  std::set<std::string> containers(ZORApplicationServer* server) {
    std::set<std::string> names;
    const ZORContainerAnchor all("", ZORAnySummaryKey);
    server->returnSamples(collectName, reinterpret_cast<ZORSampleCallbackParms*>(&names), &all, 0);
    return names;
  }

  OneContainerProxy proxy_;  // outlives the servers, which call it as they end
};

TEST_F(CollectionIds, AnOnDemandAnswerHidesTheContainerTheCollectorsFirstBatchBrought) {
  agent_->set_.setRequestCollectPollFrequency(3600);  // only the first collection polls
  agent_->set_.setResourceCollectAgeMax(0);
  auto collector = connect();
  zortest::Batch batch;
  zortest::Bytes container;
  container.header(2, 2).text(6, "cont1").numeric(17, 0).numeric(59, 3);
  batch.bodies = {container.body()};
  collector->queueBatch(batch);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (containers(server).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(containers(server), (std::set<std::string>{"cont1"}));

  // The server's first resource collection answers with another container
  // only: the one of the first batch was not refreshed by it.
  proxy_.name = "contR";
  agent_->setProxy(&proxy_);
  const ZORContainerAnchor all("", ZORAnySummaryKey);
  ASSERT_EQ(server->takeSampleFromEPM(&all), 0u);
  EXPECT_EQ(containers(server), (std::set<std::string>{"contR"}));
}

TEST_F(CollectionIds, AnOnDemandSampleReplacesTheBatchsSampleOfTheSameContainer) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  agent_->set_.setResourceCollectAgeMax(0);
  auto collector = connect();
  zortest::Batch batch;
  zortest::Bytes container;
  container.header(2, 2).text(6, "cont1").numeric(17, 0).numeric(59, 3).numeric(121, 5);
  batch.bodies = {container.body()};
  collector->queueBatch(batch);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (containers(server).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(containers(server), (std::set<std::string>{"cont1"}));

  // A sample of a later collection replaces the batch's and counts its
  // steps from it; merged into it as one collection, its counter is lost.
  proxy_.name = "cont1";
  agent_->setProxy(&proxy_);
  const ZORContainerAnchor all("", ZORAnySummaryKey);
  ASSERT_EQ(server->takeSampleFromEPM(&all), 0u);
  const ZORContainerAnchor cont1("cont1", 0);
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  const ZORResourceAnchor* stored = server->getAnchorTable().find(&cont1);
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->getLastSample(), nullptr);
  EXPECT_EQ(stored->getLastSample()->getNumericData(59), 9);
  EXPECT_EQ(stored->getLastSample()->getNumericData(121), 2);  // the counter's step from 5 to 7
}

// A collection that failed tells nothing of which resources exist: what
// the batches stored stays current.
TEST_F(CollectionIds, AFailedOnDemandCollectionLeavesTheBatchsContainers) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  agent_->set_.setResourceCollectAgeMax(0);
  auto collector = connect();
  zortest::Batch batch;
  zortest::Bytes container;
  container.header(2, 2).text(6, "cont1").numeric(17, 0).numeric(59, 3);
  batch.bodies = {container.body()};
  collector->queueBatch(batch);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (containers(server).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(containers(server), (std::set<std::string>{"cont1"}));

  proxy_.failure = 7;
  agent_->setProxy(&proxy_);
  const ZORContainerAnchor all("", ZORAnySummaryKey);
  EXPECT_EQ(server->takeSampleFromEPM(&all), 7u);
  EXPECT_EQ(containers(server), (std::set<std::string>{"cont1"}));

  // A later answer that succeeds still settles which containers exist.
  proxy_.failure = 0;
  proxy_.name = "contR";
  EXPECT_EQ(server->takeSampleFromEPM(&all), 0u);
  EXPECT_EQ(containers(server), (std::set<std::string>{"contR"}));
}

}  // namespace
