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

#include "tests/remote/RemoteFixture.h"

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
