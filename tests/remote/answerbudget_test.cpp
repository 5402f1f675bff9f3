// A remote answer's frames against the process's budget of batch bytes,
// over loopback: the fake remote client answers through a real listener and
// a real manager, and the test thread plays another server's batch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "appserver/BatchBytesHold.h"
#include "tests/remote/RemoteFixture.h"
#include "transport/Sample.h"

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;
using Hold = ZORBatchBytesHold;
using zortest::RVDFault;
using zortest::RVDFrame;
using zortest::RVDMisbehaviour;

constexpr std::size_t kBudget = 64 * 1024;
// One servlet sample text of about 8 KiB: eight of them pass the budget.
const std::string kBigText = "applicationName=app\nservletName=" + std::string(8 * 1024, 's') + "\nrequestCount=5\n";

std::string framed(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  return frame + body;
}

class AnswerBudget : public remotetest::RemoteWorld {
 protected:
  void SetUp() override {
    RemoteWorld::SetUp();
    Hold::budget.store(kBudget);
    Hold::askedToEndWait.store(0);
    // A silent answer ends by its time-out at the latest, past the waits of
    // the tests: a test that fails still ends in time.
    manager_->setSocketReceiveTimeout(60);
  }
  void TearDown() override {
    RemoteWorld::TearDown();
    Hold::budget.store(std::size_t{1} << 30);
    Hold::askedToEndWait.store(2000);
  }

  // A servlet request through the proxy, as a server's thread makes it.
  struct Collected {
    unsigned rc = 0;
    std::size_t samples = 0;
  };
  Collected collect() {
    Manager::EPMServletCollectionRequest request(server1(), "app", "mod", "sv1", "x");
    manager_->startProcessing(request);
    Collected result;
    while (ZORCollectable* item = request.get()) {
      delete item;
      ++result.samples;
    }
    result.rc = request.getReturnCode();
    return result;
  }

  // The correlator of the client's latest request 33.
  std::uint32_t lastCorrelator33(zortest::FakeRVDClient& fake) {
    std::uint32_t correlator = 0;
    for (const RVDFrame& frame : fake.frames())
      if (frame.type() == 33) correlator = frame.correlator();
    return correlator;
  }
};

TEST_F(AnswerBudget, AnAnswerPastTheBudgetEndsThereAndDropsItsProgram) {
  zortest::RVDScript remote = script();
  for (int i = 0; i < 12; ++i) remote.byMethod["getServletSample"].push_back({kBigText, std::nullopt, ""});
  zortest::FakeRVDClient* fake = startWithClient(remote);
  ASSERT_NE(fake, nullptr);
  const Collected got = collect();
  // 19, as a collector's batch ended at the budget; nothing of it is filed.
  EXPECT_EQ(got.rc, 19u);
  EXPECT_EQ(got.samples, 0u);
  EXPECT_TRUE(fake->waitForEnd());
  EXPECT_TRUE(eventually([] { return Hold::inUse() == 0; }));
}

TEST_F(AnswerBudget, AnAnswerHoldsItsFramesUntilFiledThenGivesThemBack) {
  RVDFault silent;
  silent.kind = RVDMisbehaviour::Silent;
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  fake->setFault(33, silent);
  auto answer = std::async(std::launch::async, [&] { return collect(); });
  ASSERT_TRUE(fake->waitForRequest(33));
  const std::uint32_t correlator = lastCorrelator33(*fake);
  const std::string frame = framed(zortest::rvdSampleBody(correlator, 7, {kBigText, std::nullopt, ""}));
  ASSERT_TRUE(fake->sendRaw(frame + frame));
  // The answer is open: its two frames are held.
  EXPECT_TRUE(eventually([&] { return Hold::inUse() >= 2 * (frame.size() - 4); }));
  ASSERT_TRUE(fake->sendRaw(framed(zortest::rvdEndBody(correlator))));
  ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(remotetest::kLoadedMs)), std::future_status::ready);
  const Collected got = answer.get();
  EXPECT_EQ(got.rc, 0u);
  EXPECT_EQ(got.samples, 2u);
  EXPECT_EQ(Hold::inUse(), 0u);
  EXPECT_FALSE(fake->connectionEnded());
}

TEST_F(AnswerBudget, ASilentAnswerAskedToEndGivesItsBytesBackAtOnce) {
  RVDFault silent;
  silent.kind = RVDMisbehaviour::Silent;
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  fake->setFault(33, silent);
  auto answer = std::async(std::launch::async, [&] { return collect(); });
  ASSERT_TRUE(fake->waitForRequest(33));
  const std::string frame =
      framed(zortest::rvdSampleBody(lastCorrelator33(*fake), 7, {kBigText, std::nullopt, ""}));
  ASSERT_TRUE(fake->sendRaw(frame + frame + frame + frame + frame));  // about 40 KiB, then silence
  ASSERT_TRUE(eventually([] { return Hold::inUse() > kBudget / 2; }));
  // Another server's batch within its share (half the budget for two)
  // carries the total past the budget: the answer, holding the most, ends.
  Hold other;
  ASSERT_TRUE(other.take(kBudget / 2 - 1024));
  // Well within the answer's time-out: only the budget ends it this soon.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Collected got = answer.get();
  EXPECT_EQ(got.rc, 19u);
  EXPECT_EQ(got.samples, 0u);
  EXPECT_TRUE(fake->waitForEnd());
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == other.bytes(); }));
  other.release();
}

}  // namespace
