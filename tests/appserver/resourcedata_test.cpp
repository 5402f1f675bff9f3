// The resource-data road through a test proxy that completes each request at
// once with scripted samples and a code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "model/ContainerAnchors.h"
#include "samples/AppServerSample.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;

// Overrides startProcessing to record each request's mask and servlet keys, insert the scripted
// samples and complete the request with the scripted code; every other proxy call answers a fixed
// code.
class TestProxy : public ZORResourceManagerProxy {
 public:
  // Each call first counts itself in, then waits at the gate. With allowed_ at 1, the first
  // request passes, while the second raises entered_ to 2, wakes waitEntered and blocks until
  // allow(2).
  ZORReturnCode startProcessing(EPMCollectionRequest& request) override {
    std::vector<ZORSample*> samples;
    unsigned answer = 0;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ++entered_;
      changed_.notify_all();
      // The notify before the wait is what lets waitEntered see a request that is about to block.
      changed_.wait(hold, [&] { return entered_ <= allowed_; });
      masks.push_back(request.getRequestMask());
      answer = code;
      if (auto* servlet = dynamic_cast<EPMServletCollectionRequest*>(&request))
        keys = {servlet->getName(), servlet->getArgument(), servlet->getName2(), servlet->getName3()};
      // make runs with mutex_ held, so a sample builder must not call back into this proxy;
      // std::mutex is not recursive and would deadlock.
      if (make) samples = make(request.getRequestMask());
    }
    // Samples are inserted and the request completed after mutex_ is released, so server code
    // never runs while the proxy lock is held.
    for (ZORSample* sample : samples) request.insert(sample);
    request.setComplete(answer);
    return answer;
  }
  // 177 is the answer the last test expects resumeCollectingResourceData on the server to turn
  // into 0.
  unsigned resumeCollectingResourceData(ZORApplicationServerBase*) override { return 177; }
  ZORReturnCode enumerateApplicationServers() override { return 0; }
  ZORReturnCode pingApplicationServers(ZORApplicationServerBase*) override { return 0; }
  ZORReturnCode refreshNameCache(ZORApplicationServerBase*) override { return 0; }
  ZORReturnCode process(EPMCollectionRequest*, int) override { return 0; }

  // Returns a copy taken under the lock, because a monitor thread may still be appending masks.
  std::vector<std::uint64_t> maskList() {
    std::lock_guard<std::mutex> hold(mutex_);
    return masks;
  }

  // Gating: request n goes on only once n requests are allowed. A request
  // that has entered tells the test that the one before it has finished.
  void allow(unsigned requests) {
    std::lock_guard<std::mutex> hold(mutex_);
    allowed_ = requests;
    changed_.notify_all();
  }
  // Gives up after 30 seconds and returns false, so an ASSERT fails rather than the test hanging.
  bool waitEntered(unsigned requests) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return entered_ >= requests; });
  }
  // Code and builder change together under one lock, so a round never pairs a new code with old
  // samples.
  void setAnswer(unsigned answer, std::function<std::vector<ZORSample*>(std::uint64_t)> samples) {
    std::lock_guard<std::mutex> hold(mutex_);
    code = answer;
    make = std::move(samples);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned entered_ = 0;
  // The maximum means no request waits until a test calls allow.
  unsigned allowed_ = std::numeric_limits<unsigned>::max();
  std::vector<std::uint64_t> masks;
  // Only servlet requests overwrite this, so it holds the keys of the last one.
  std::vector<std::string> keys;
  std::function<std::vector<ZORSample*>(std::uint64_t)> make;
  unsigned code = 0;
};

class ResourceRoad : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    agent_->setProxy(&proxy_);
  }
  void TearDown() override {
    // Opens the gate first so that a collection thread blocked in startProcessing can return
    // before the registry is reset.
    proxy_.allow(std::numeric_limits<unsigned>::max());
    registry_.reset();
    // Detached before the base teardown so the agent is not left pointing at proxy_, which is
    // destroyed with the fixture.
    agent_->setProxy(nullptr);
    ServerWorld::TearDown();
  }
  // Registers one server named "server1"; the status defaults to Active.
  ZORApplicationServer* build(ZORApplicationServerBase::AppServerStatus status = ZORApplicationServerBase::Active) {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew("server1", "/opt/s", "/w", nullptr, "hxs6", "en_US",
                                                                  nullptr, ZORApplicationServerBase::SupportedServer, 0,
                                                                  status, rc, nullptr);
    registry_->defineNewAppServer(server, false);
    return server;
  }
  // Builds a type-2 sample whose string field 6 is the name that listedContainers reads back.
  static ZORSample* container(const char* name, long long value) {
    ZORSample* sample = ZORSample::buildFromType(2);
    sample->saveStringData(6, name);
    sample->saveNumericData(17, 0);
    sample->saveNumericData(152, value);
    return sample;
  }
  // The containers a current-data request lists.
  static std::vector<std::string> listedContainers(ZORApplicationServer& server) {
    std::vector<std::string> names;
    // An anchor with an empty name and ZORAnySummaryKey, which the tests use to list every stored
    // container.
    const ZORContainerAnchor all("", ZORAnySummaryKey);
    // The parms pointer is the address of names, cast back here to collect each sample's field 6.
    auto callback = [](ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase*) {
      reinterpret_cast<std::vector<std::string>*>(parms)->push_back(
          static_cast<const ZORSample*>(sample)->getStringData(6));
      return 0u;
    };
    server.returnSamples(callback, reinterpret_cast<ZORSampleCallbackParms*>(&names), &all,
                         ZORResourceAnchor::CurrentSample);
    // Sorted so that comparisons do not depend on the order in which samples come back.
    std::sort(names.begin(), names.end());
    return names;
  }
  TestProxy proxy_;
};

// The call still returns 0; the failure shows only in the stored sample, whose field 61 is 1, and
// in the single mask recorded.
TEST_F(ResourceRoad, AFailedServerRequestStoresNameAndStatus) {
  proxy_.code = 34;
  ZORApplicationServer* server = build();
  const ZORAppServerAnchor pattern("server1");
  EXPECT_EQ(server->takeSampleFromEPM(&pattern), 0u);
  ASSERT_NE(server->getLastSample(), nullptr);
  EXPECT_EQ(server->getLastSample()->getStringData(5), "server1");
  EXPECT_EQ(server->getLastSample()->getNumericData(61), 1);
  // The four wildcard collections stop at the first hard failure.
  EXPECT_EQ(proxy_.maskList(), (std::vector<std::uint64_t>{0x2}));
}

TEST_F(ResourceRoad, MasksByTypeAndServletKeys) {
  ZORApplicationServer* server = build();
  // The proxy should receive the four keys in the anchor's order.
  const ZORServletAnchor servlets("vhost", "shop", "Cart", "/cart.jsp", 0xFFFFFFFFU);
  EXPECT_EQ(server->takeSampleFromEPM(&servlets), 0u);
  EXPECT_EQ(proxy_.keys, (std::vector<std::string>{"vhost", "shop", "Cart", "/cart.jsp"}));
  const ZORResourceAnchor dataSources(6, "");
  EXPECT_EQ(server->takeSampleFromEPM(&dataSources), 0u);
  const ZORResourceAnchor pools(73, "");
  EXPECT_EQ(server->takeSampleFromEPM(&pools), 0u);
  // Three calls record only two masks, so one of them returns 0 without reaching the proxy.
  EXPECT_EQ(proxy_.maskList(), (std::vector<std::uint64_t>{256, 0x100000000ULL}));
}

// With no proxy set, the call returns 34 rather than 0.
TEST_F(ResourceRoad, NoProxyGives34) {
  ZORApplicationServer* server = build();
  agent_->setProxy(nullptr);
  const ZORResourceAnchor pools(73, "");
  EXPECT_EQ(server->takeSampleFromEPM(&pools), 34u);
}

TEST_F(ResourceRoad, TheThreadSavesABatchAndRollsTheTotalsUp) {
  agent_->set_.setResourceCollectAction(2);
  agent_->set_.setResourceCollectPollFrequency(1);
  // Containers and server samples are interleaved. The last server sample wins, so field 5 is
  // "server1", not "stale". The two containers give 2 in field 78 and a total of 5 + 7 = 12 in
  // field 207.
  proxy_.make = [](std::uint64_t) {
    auto* first = new ZORAppServerSample();
    first->saveStringData(5, "stale");
    auto* last = new ZORAppServerSample();
    last->saveStringData(5, "server1");
    return std::vector<ZORSample*>{container("c1", 5), first, container("c2", 7), last};
  };
  ZORApplicationServer* server = build();
  server->connectedWithResourceManager();
  ASSERT_TRUE(server->hasEPMMonitorThread());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  long long containers = 0;
  // Polls every 20 ms for up to 10 seconds, reading under the shared anchor lock because the
  // monitor thread replaces the last sample.
  while (std::chrono::steady_clock::now() < end) {
    {
      ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
      if (const ZORSample* last = server->getLastSample()) containers = last->getNumericData(78);
    }
    if (containers == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(containers, 2);
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  EXPECT_EQ(server->getLastSample()->getTotalCount(207), 12);
  EXPECT_EQ(server->getLastSample()->getStringData(5), "server1");
}

// The timed road hides a resource only after a complete answer: a round that
// failed half way (a remote client timing out) keeps every stored resource
// listed, and the next good round settles the set.
TEST_F(ResourceRoad, AFailedTimedRoundKeepsTheStoredResourcesListed) {
  agent_->set_.setResourceCollectAction(2);
  agent_->set_.setResourceCollectPollFrequency(1);
  auto containers = [](std::vector<const char*> names) {
    return [names](std::uint64_t) {
      std::vector<ZORSample*> batch;
      for (const char* name : names) batch.push_back(container(name, 1));
      return batch;
    };
  };
  // Only the first round may pass; once the second request has entered, the first round has been
  // stored.
  proxy_.allow(1);
  proxy_.setAnswer(0, containers({"c1", "c2"}));
  ZORApplicationServer* server = build();
  server->connectedWithResourceManager();
  ASSERT_TRUE(server->hasEPMMonitorThread());

  ASSERT_TRUE(proxy_.waitEntered(2));  // the first round has finished
  EXPECT_EQ(listedContainers(*server), (std::vector<std::string>{"c1", "c2"}));

  // Code 169 with only c1: the failed round must leave c2 listed.
  proxy_.setAnswer(169, containers({"c1"}));
  proxy_.allow(2);
  ASSERT_TRUE(proxy_.waitEntered(3));
  EXPECT_EQ(listedContainers(*server), (std::vector<std::string>{"c1", "c2"}));

  // A good round answering only c1 is what removes c2.
  proxy_.setAnswer(0, containers({"c1"}));
  proxy_.allow(3);
  ASSERT_TRUE(proxy_.waitEntered(4));
  EXPECT_EQ(listedContainers(*server), (std::vector<std::string>{"c1"}));
}

// The proxy answers 177 to the resume, and the server must report 0 and clear the suspended flag.
TEST_F(ResourceRoad, AResumeAnswerOf177BecomesSuccess) {
  ZORApplicationServer* server = build();
  server->suspendCollectingResourceData();
  EXPECT_TRUE(server->isResourceDataCollectionSuspended());
  EXPECT_EQ(server->resumeCollectingResourceData(), 0u);
  EXPECT_FALSE(server->isResourceDataCollectionSuspended());
}

}  // namespace
