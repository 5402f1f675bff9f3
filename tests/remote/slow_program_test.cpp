// A remote client program that answers slowly or not at all: the proxy
// keeps serving, flagged requests are deleted once, and what waits on a
// silent program ends with an error after a bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "model/ContainerAnchors.h"
#include "tests/remote/RemoteFixture.h"
#include "transport/SocketConnection.h"

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;
using zortest::RVDFault;
using zortest::RVDMisbehaviour;

// Counts its deletions: a flagged request must be deleted exactly once.
class CountedRequest : public Manager::EPMCollectionRequest {
 public:
  using EPMCollectionRequest::EPMCollectionRequest;
  ~CountedRequest() override { deleted.fetch_add(1); }
  static inline std::atomic<int> deleted{0};
};

class SlowProgram : public remotetest::RemoteWorld {
 protected:
  void bringUp() {
    fake_ = startWithClient();
    ASSERT_NE(fake_, nullptr);
  }

  static unsigned collect(Manager::EPMCollectionRequest& request, Manager& manager) {
    manager.startProcessing(request);
    while (ZORCollectable* item = request.get()) delete item;
    return request.getReturnCode();
  }

  zortest::FakeRVDClient* fake_ = nullptr;
};

TEST_F(SlowProgram, AFlaggedRequestIsHandedToASlowClientWhileTheProxyServesOthers) {
  bringUp();
  RVDFault late;
  late.kind = RVDMisbehaviour::Late;
  late.delayMs = 5000;
  late.times = 1;
  fake_->setFault(33, late);
  CountedRequest::deleted.store(0);
  const std::size_t sent = fake_->count(33);
  auto* flagged = new CountedRequest(0x8, server1(), "pool");
  flagged->setDeleteAfterProcessing(1);
  ASSERT_EQ(manager_->startProcessing(*flagged), 0u);
  ASSERT_TRUE(eventually([&] { return fake_->count(33) > sent; }));
  // Served by the proxy while the client still waits for the late answer.
  Manager::EPMCollectionRequest unknown(0x8, nullptr, "pool");
  EXPECT_EQ(collect(unknown, *manager_), 7u);
  Manager::DefineRVDClientRequest again(server1());
  EXPECT_EQ(collect(again, *manager_), 138u);
  EXPECT_EQ(CountedRequest::deleted.load(), 0);
  // The client deletes it once it has its answer; nobody else does.
  EXPECT_TRUE(eventually([&] { return CountedRequest::deleted.load() == 1; }));
  Manager::EPMCollectionRequest after(0x8, server1(), "pool");
  EXPECT_EQ(collect(after, *manager_), 0u);
  EXPECT_EQ(CountedRequest::deleted.load(), 1);
}

// A frame that keeps coming a byte at a time, each within the stall limit,
// would be read until its rate rule ends it (a minute and more); the
// request's own time-out ends it instead, and the client waiting on it.
TEST_F(SlowProgram, ADribbledFrameEndsAtItsRequestsTimeOut) {
  constexpr int kTimeout = 2;  // seconds, the socket receive time-out
  bringUp();
  manager_->setSocketReceiveTimeout(kTimeout);
  RVDFault dribble;
  dribble.kind = RVDMisbehaviour::Dribble;
  dribble.delayMs = 200;
  dribble.times = 1;
  fake_->setFault(33, dribble);
  Manager::EPMCollectionRequest pools(0x8, server1(), "pool");
  manager_->startProcessing(pools);
  // Two time-outs and slack for a loaded machine; the frame alone would
  // take its stall limit and 1 MiB at the least rate, 76 s.
  EXPECT_TRUE(eventually([&] { return pools.isComplete() != 0; }, (2 * kTimeout + 10) * 1000));
  while (ZORCollectable* item = pools.get()) delete item;
  EXPECT_NE(pools.getReturnCode(), 0u);
  EXPECT_TRUE(capture_.contains("ZORA0134E"));
}

// A collection a table read started, held by a program that keeps a frame
// coming a byte at a time under the default five-minute receive time-out:
// left alone it ends at 300 s. The thread holds a pin on its server, as
// the agent's on-demand collections do.
class HeldCollection : public SlowProgram {
 protected:
  void SetUp() override {
    SlowProgram::SetUp();
    bringUp();
    if (HasFatalFailure()) return;
    manager_->setSocketReceiveTimeout(300);
    RVDFault dribble;
    dribble.kind = RVDMisbehaviour::Dribble;
    dribble.delayMs = 200;
    dribble.times = 1;
    dribble.dribbleLength = ZORSocketConnection::kMaxFrameBodyBytes;
    fake_->setFault(33, dribble);
    const std::size_t sent = fake_->count(33);
    ZORApplicationContext::ServerPin pin = registry_->pin(server1());
    ASSERT_NE(pin, nullptr);
    collection_ = std::thread([this, pin] {
      const ZORDBConnectionAnchor pools("", ZORAnySummaryKey);
      code_.store(pin->takeSample(&pools));
      ended_.store(true);
    });
    ASSERT_TRUE(eventually([&] { return fake_->count(33) > sent; }, remotetest::kLoadedMs));
  }

  void TearDown() override {
    if (collection_.joinable()) {
      // Whatever the test did, nothing may wait on the collection for its
      // five minutes.
      manager_->shutdown();
      collection_.join();
    }
    SlowProgram::TearDown();
  }

  // Far below the 300 s the collection would otherwise take, with room
  // for a loaded machine: the end comes within a second or two.
  bool endsPromptly() { return eventually([&] { return ended_.load(); }, remotetest::kLoadedMs); }

  std::thread collection_;
  std::atomic<bool> ended_{false};
  std::atomic<unsigned> code_{0};
};

TEST_F(HeldCollection, TheStopEndsItAndWaitsForNoPeer) {
  EXPECT_FALSE(ended_.load());
  // The agent's order: the listener, then remote collection.
  listener_->shutdown();
  manager_->shutdown();
  EXPECT_TRUE(endsPromptly());
  collection_.join();
  EXPECT_NE(code_.load(), 0u);
  // Shut down on purpose: no socket error is reported for it.
  EXPECT_FALSE(capture_.contains("ZORA0136E"));
}

TEST_F(HeldCollection, TheServersRemovalAfterItsCollectorWentEndsIt) {
  ZORApplicationServerBase* server = server1();
  // The collector goes (its server would find out at its next exchange).
  server->setStatus(ZORApplicationServerBase::NotActive);
  // The collector's going leaves the program and its frame alone.
  EXPECT_FALSE(ended_.load());
  ASSERT_EQ(registry_->deleteAppServerContext(server), 0u);
  EXPECT_TRUE(endsPromptly());
  collection_.join();
  EXPECT_NE(code_.load(), 0u);
  EXPECT_EQ(manager_->programCount(), 0u);
  EXPECT_TRUE(fake_->waitForEnd());
}

// Every request the program can get goes unanswered.
void silence(zortest::FakeRVDClient& fake) {
  RVDFault silent;
  silent.kind = RVDMisbehaviour::Silent;
  for (std::uint32_t type : {22u, 23u, 24u, 26u, 30u, 33u, 35u}) fake.setFault(type, silent);
}

TEST_F(SlowProgram, ASilentProgramIsDroppedAndItsRequestersGetAnErrorInBoundedTime) {
  constexpr int kTimeout = 2;  // seconds, the socket receive time-out
  manager_->timing().enumerate = std::chrono::seconds(2);
  manager_->timing().ping = std::chrono::seconds(1);
  manager_->timing().refresh = std::chrono::seconds(3);
  // The first program serves; the ones the collector starts after a drop
  // are as silent as it became.
  std::atomic<int> launched{0};
  launcher_ = std::make_unique<zortest::RVDClientLauncher>(script());
  launcher_->onClient([&](zortest::FakeRVDClient& fake) {
    if (launched.fetch_add(1) > 0) silence(fake);
  });
  startManager();
  connectServer1(nullptr);
  ASSERT_TRUE(connected());
  fake_ = client();
  ASSERT_NE(fake_, nullptr);
  Manager::RemoteRVDClient* rvd = manager_->findProgram(server1())->getClients().at(0);

  manager_->setSocketReceiveTimeout(kTimeout);
  // A request keeps the time-out it was sent with: one sent before the line
  // above and read by the program after the silence below would hold the
  // client for the five minutes it was given. The client sends one request
  // at a time, each once the one before it has its answer, so the second
  // request the program reads from here on was sent after the time-out was
  // lowered, and every one before it is answered.
  const std::size_t sent = fake_->requestTypes().size();
  ASSERT_TRUE(eventually([&] { return fake_->requestTypes().size() >= sent + 2; }, remotetest::kLoadedMs));
  silence(*fake_);
  // Several rounds: the client's queue holds at most one request of each
  // periodic kind, plus one of the server's own collections.
  std::size_t most = 0;
  auto watch = [&](std::chrono::seconds span, const char* until) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      most = std::max(most, rvd->queuedRequests());
      if (until && capture_.contains(until)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return until == nullptr;
  };
  // Two requests expire in a row: the connection goes as a broken one would.
  EXPECT_TRUE(watch(std::chrono::seconds(30 * kTimeout),
                    "ZORA0136E Socket error Remote RVD Request Timed out occurred on connection to remote RVD JVM "
                    "server1."));
  EXPECT_TRUE(watch(std::chrono::seconds(3 * kTimeout), nullptr));
  EXPECT_LE(most, 4u);

  // A collection asked for now ends with an error within two time-outs
  // (and some slack for a loaded machine; without the drop it never ends).
  Manager::EPMCollectionRequest all(Manager::CollectAllMask, server1());
  manager_->startProcessing(all);
  EXPECT_TRUE(eventually([&] { return all.isComplete() != 0; }, (2 * kTimeout + 10) * 1000));
  manager_->shutdown();
  while (ZORCollectable* item = all.get()) delete item;
  EXPECT_NE(all.getReturnCode(), 0u);
}

}  // namespace
