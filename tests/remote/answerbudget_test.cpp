// A remote answer's frames against the process's budget of batch bytes,
// over loopback: the fake remote client answers through a real listener and
// a real manager, and the test thread plays another server's batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "appserver/BatchBytesHold.h"
#include "appserver/ApplicationServerBase.h"
#include "platform/Trace.h"
#include "runtime/HeapBlocks.h"
#include "tests/remote/RemoteFixture.h"
#include "tests/support/ScriptedCollector.h"
#include "tests/transport/HeapPeak.h"
#include "transport/Buffer.h"
#include "transport/Response.h"
#include "transport/TransportableData.h"
#include "transport/Sample.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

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

  // A servlet request whose answer the client program keeps open: the
  // program is up and request 33 came; what answers it is the test's.
  std::future<Collected> openAnswer(zortest::FakeRVDClient*& fake) {
    RVDFault silent;
    silent.kind = RVDMisbehaviour::Silent;
    fake = startWithClient();
    if (!fake) return {};
    fake->setFault(33, silent);
    auto answer = std::async(std::launch::async, [this] { return collect(); });
    EXPECT_TRUE(fake->waitForRequest(33));
    return answer;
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
  zortest::FakeRVDClient* fake = nullptr;
  auto answer = openAnswer(fake);
  ASSERT_NE(fake, nullptr);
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
  // Another frame of the program's may be in flight, charged while it is read.
  EXPECT_TRUE(eventually([] { return Hold::inUse() == 0; }));
  EXPECT_FALSE(fake->connectionEnded());
}

TEST_F(AnswerBudget, ASilentAnswerAskedToEndGivesItsBytesBackAtOnce) {
  zortest::FakeRVDClient* fake = nullptr;
  auto answer = openAnswer(fake);
  ASSERT_NE(fake, nullptr);
  const std::string frame =
      framed(zortest::rvdSampleBody(lastCorrelator33(*fake), 7, {kBigText, std::nullopt, ""}));
  // About 34 KiB, then silence: a fifth frame's decode, drawn while its
  // frame is held, would pass the budget already.
  ASSERT_TRUE(fake->sendRaw(frame + frame + frame + frame));
  // The program's reader holds each frame until the answer has taken it:
  // the answer alone holds the bytes once the reader has given the last
  // frame back, and only then is half the budget another's share.
  ASSERT_TRUE(eventually([] { return Hold::inUse() > kBudget / 2 && Hold::holders() == 1; }))
      << Hold::inUse() << " bytes by " << Hold::holders() << " holders";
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

// A frame on the program's connection is charged while it is read, before
// it belongs to any answer: half of a large one held open is a holder of
// the budget, woken and ended when another's grant passes the budget, and
// its program is dropped, which ends the answer waiting on it.
TEST_F(AnswerBudget, AHalfFrameIsChargedWhileReadAndEndsAtTheBudget) {
  constexpr std::size_t kLargerBudget = std::size_t{4} << 20;
  Hold::budget.store(kLargerBudget);
  zortest::FakeRVDClient* fake = nullptr;
  auto answer = openAnswer(fake);
  ASSERT_NE(fake, nullptr);
  constexpr std::uint32_t kLength = 2u << 20;
  const std::string frame = framed(std::string(kLength, 'h'));
  ASSERT_TRUE(fake->sendRaw(frame.substr(0, 4 + kLength / 2)));
  // The half has come, and the buffer has grown to the whole length.
  ASSERT_TRUE(eventually([] { return Hold::inUse() == ZORHeapBlocks::of(kLength + 1); })) << Hold::inUse();
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Another server's batch within its half carries the total past the
  // budget: the frame, holding the most, ends.
  Hold other;
  ASSERT_TRUE(other.take(kLargerBudget / 2));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Collected got = answer.get();
  // 19 when the answer was in hand as the frame came, 141 when it waited.
  EXPECT_TRUE(got.rc == 19u || got.rc == 141u) << got.rc;
  EXPECT_EQ(got.samples, 0u);
  EXPECT_TRUE(fake->waitForEnd());
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == other.bytes(); }));
  other.release();
}

// An answer of records with almost nothing in them is charged what they
// hold once decoded, many times their frames.
TEST_F(AnswerBudget, AnAnswerIsChargedWhatItsSamplesHoldDecoded) {
  zortest::FakeRVDClient* fake = nullptr;
  auto answer = openAnswer(fake);
  ASSERT_NE(fake, nullptr);
  const std::string body = zortest::rvdSampleBody(lastCorrelator33(*fake), 7, {"", std::nullopt, ""});
  ZORBuffer decoding(body);
  const std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(decoding));
  const auto* decoded = dynamic_cast<const ZORSample*>(record.get());
  ASSERT_NE(decoded, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__sanitizer_get_allocated_size(decoded), decoded->objectBytes());
#endif
  const std::size_t each = decoded->heldBytes() + ZORApplicationServerBase::kListBytesPerSample;
  EXPECT_GT(each, 4 * body.size());
  constexpr std::size_t kRecords = 40;
  std::string frames;
  for (std::size_t i = 0; i < kRecords; ++i) frames += framed(body);
  ASSERT_TRUE(fake->sendRaw(frames));
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == kRecords * each; })) << Hold::inUse();
  ASSERT_TRUE(fake->sendRaw(framed(zortest::rvdEndBody(lastCorrelator33(*fake)))));
  ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(remotetest::kLoadedMs)), std::future_status::ready);
  EXPECT_EQ(answer.get().rc, 0u);
  EXPECT_TRUE(eventually([] { return Hold::inUse() == 0; }));
}

// Short texts can make large samples, and the requester files them at its
// own pace: what waits for it is charged until the request goes, and an
// answer whose samples would pass the budget stops there, with what it made
// before handed over.
TEST_F(AnswerBudget, SamplesMadeFromAnAnswerAreChargedUntilTheRequestGoes) {
  zortest::RVDScript remote = script();
  constexpr int kRecords = 100;  // about half the budget as records; their samples, more
  for (int i = 0; i < kRecords; ++i)
    remote.byMethod["getServletSample"].push_back(
        {"applicationName=app\nservletName=s" + std::to_string(i) + "\nrequestCount=5\n", std::nullopt, ""});
  zortest::FakeRVDClient* fake = startWithClient(remote);
  ASSERT_NE(fake, nullptr);
  RAS1_Capture capture;
  const Collected got = collect();
  EXPECT_EQ(got.rc, 19u);
  EXPECT_GT(got.samples, 0u);
  EXPECT_LT(got.samples, static_cast<std::size_t>(kRecords));
  std::size_t lines = 0;
  for (const std::string& text : capture.texts())
    lines += text.find("stopped at the process's budget of 65536 batch bytes") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(eventually([] { return Hold::inUse() == 0; }));
  // The program stays: only the request ended.
  EXPECT_FALSE(fake->connectionEnded());
}

// A frame is decoded while it is held, its text copied out of it: at the
// worst moment of the program's thread (frame and decoded sample both
// live) the budget already holds what that thread holds; once the frame
// is freed the answer keeps its charge, the frame's or its sample's.
TEST_F(AnswerBudget, AFrameAndItsDecodedSampleAreChargedTogether) {
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  Hold::budget.store(std::size_t{1} << 30);
  zortest::FakeRVDClient* fake = nullptr;
  auto answer = openAnswer(fake);
  ASSERT_NE(fake, nullptr);
  constexpr std::size_t kText = 2u << 20;
  const std::string text = "applicationName=app\nservletName=" + std::string(kText, 'n') + "\nrequestCount=5\n";
  const std::string body = zortest::rvdSampleBody(lastCorrelator33(*fake), 7, {text, std::nullopt, ""});
  std::size_t settled = 0;
  {
    ZORBuffer decoding(body);
    const std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(decoding));
    const auto* decoded = dynamic_cast<const ZORSample*>(record.get());
    ASSERT_NE(decoded, nullptr);
    settled = std::max(body.size(), decoded->heldBytes() + ZORApplicationServerBase::kListBytesPerSample);
  }
  const std::string frame = framed(body);
  // This thread plays the program: its copies are not the agent's.
  zortest::HeapPeak::ignoreThisThread();
  zortest::ChargeCover::watch([] { return Hold::inUse(); });
  ASSERT_TRUE(fake->sendRaw(frame));
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == settled; })) << Hold::inUse();
  zortest::HeapPeak::stopWatching();
  const long long peak = zortest::HeapPeak::peak();
  // Frame and decoded text, each a block of the text, at once.
  EXPECT_GE(peak, static_cast<long long>(2 * kText));
  const long long charged = zortest::ChargeCover::chargedAtWorst();
  EXPECT_GE(zortest::ChargeCover::shortest(), -(64LL << 10)) << "charged " << charged << " at a peak of " << peak;
  std::printf("peak %lld bytes, charged %lld then, settled at %zu\n", peak, charged, settled);
  ASSERT_TRUE(fake->sendRaw(framed(zortest::rvdEndBody(lastCorrelator33(*fake)))));
  ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(remotetest::kLoadedMs)), std::future_status::ready);
  const Collected got = answer.get();
  EXPECT_EQ(got.rc, 0u);
  EXPECT_EQ(got.samples, 1u);
  EXPECT_TRUE(eventually([] { return Hold::inUse() == 0; }));
}

// A response keeps its text until the client takes it, after its frame is
// gone: its answer carries it, and one that would take an answer past its
// share when the budget is passed ends the answer there, as a sample does.
TEST_F(AnswerBudget, AResponseIsChargedToItsAnswerUntilTaken) {
  zortest::FakeRVDClient* fake = nullptr;
  auto answer = openAnswer(fake);
  ASSERT_NE(fake, nullptr);
  const std::uint32_t correlator = lastCorrelator33(*fake);
  const std::string sample = framed(zortest::rvdSampleBody(correlator, 7, {kBigText, std::nullopt, ""}));
  ASSERT_TRUE(fake->sendRaw(sample + sample + sample));
  std::size_t samples = 0;
  ASSERT_TRUE(eventually([&] {
    samples = Hold::inUse();
    return samples > 3 * kBigText.size();
  }));
  // Another frame of the program's may be in flight, charged while read:
  // the answer's own bytes are the least the total settles to.
  for (int quiet = 0, reads = 0; quiet < 5 && reads < 200; ++reads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = Hold::inUse();
    quiet = now == samples ? quiet + 1 : 0;
    samples = std::min(samples, now);
  }
  // The response's frame and decode fit under the budget with another
  // server's batch; its text, kept, passes it by half of itself, while
  // the answer holds more than a third of the budget.
  constexpr std::size_t kText = 4096;
  const std::string response = zortest::responseBody(correlator, true, 0, std::string(kText, 'r'));
  const std::size_t reading =
      ZORHeapBlocks::of(response.size() + 1) + ZORTransportableData::decodeBytesBound(response.size());
  const std::size_t kept = ZORHeapBlocks::ofObject<ZORResponse>() + ZORHeapBlocks::of(kText + 1);
  ASSERT_GT(samples + kept, kBudget / 3);
  ASSERT_LT(samples + reading + kept / 2, kBudget);
  Hold other;
  ASSERT_TRUE(other.take(kBudget - samples - reading - kept / 2));
  ASSERT_TRUE(fake->sendRaw(framed(response)));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Collected got = answer.get();
  EXPECT_EQ(got.rc, 19u);
  EXPECT_EQ(got.samples, 0u);
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == other.bytes(); }));
  other.release();
}

}  // namespace
