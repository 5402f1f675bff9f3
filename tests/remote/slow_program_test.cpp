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
    startManager();
    const zortest::RVDScript remote = script();
    connectServer1(&remote);
    ASSERT_TRUE(connected());
    fake_ = client();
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

}  // namespace
