// The hand-over of a long answer from the program's thread to the waiting
// client: in batches, not sample by sample, and nothing left behind when the
// answer fails half-way.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/RVDBaseRequest.h"
#include "remote/RemoteCollection.h"
#include "remote/RemoteJVM.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "tests/remote/RemoteFixture.h"
#include "tests/support/FakeRVDClient.h"
#include "transport/Buffer.h"

namespace {

using Manager = ZORRemoteResourceManager;
using SocketRequest = Manager::RemoteJVMSocketRequest;

class AnswerHandOver : public remotetest::ProgramWorld {
 protected:
  Program::FrameResult step(const std::string& body, SocketRequest* current) {
    return ProgramWorld::step(body, current, [](const ZORRequest&) { return 0u; });
  }

  std::string sample(std::uint32_t correlator) {
    return zortest::rvdSampleBody(correlator, 7, {"threadPoolName=p\n", 73, ""});
  }
};

TEST_F(AnswerHandOver, ALongAnswerGoesOverInBatchesAndWhole) {
  ZORGetRVDSamples record(7, "getThreadPoolSample", 2, "server1\np");
  SocketRequest inHand(&record, nullptr, 1, 0);
  const std::uint32_t id = record.getCorrelatorId();
  for (int i = 0; i < 600; ++i) ASSERT_FALSE(step(sample(id), &inHand).finished);
  // Some went over already, not each one as it came, and not all.
  EXPECT_GT(inHand.entries(), 0u);
  EXPECT_LT(inHand.entries(), 600u);
  EXPECT_TRUE(step(zortest::rvdEndBody(id), &inHand).finished);
  EXPECT_EQ(inHand.entries(), 600u);
  std::size_t taken = 0;
  while (std::unique_ptr<ZORCollectable> item{inHand.get()}) ++taken;
  EXPECT_EQ(taken, 600u);
  EXPECT_EQ(inHand.getReturnCode(), 0u);
}

TEST_F(AnswerHandOver, SamplesHeldWhenTheAnswerFailsAreDestroyedWithTheRequest) {
  ZORGetRVDSamples record(7, "getThreadPoolSample", 2, "server1\np");
  auto inHand = std::make_unique<SocketRequest>(&record, nullptr, 1, 0);
  const std::uint32_t id = record.getCorrelatorId();
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(step(sample(id), inHand.get()).finished);
  inHand->setComplete(141);
  EXPECT_EQ(inHand->get(), nullptr);
  inHand.reset();  // the sanitizer reports the ten samples if they leak
}

}  // namespace
