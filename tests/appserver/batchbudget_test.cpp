// The process's budget of batch bytes over 127.0.0.1: every server's batch
// draws on it from its first frame until its samples are filed, the batch
// that would pass it ends as one past its server's own cap, and whatever
// way a batch ends its bytes are given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model/ContainerAnchors.h"
#include "runtime/HeapBlocks.h"
#include "transport/Buffer.h"
#include "transport/Sample.h"
#include "support/Eventually.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/transport/HeapPeak.h"

namespace {

using apptest::ServerWorld;
using zortest::Batch;
using zortest::BatchEnd;
using zor::test::eventually;
using Hold = ZORApplicationServerBase::BatchBytesHold;

unsigned countServlet(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<std::size_t*>(parms);
  return 0;
}

std::size_t servletsOf(ZORApplicationServer& server) {
  std::size_t rows = 0;
  const ZORServletAnchor pattern("", "", "", "", 0xFFFFFFFFU);
  server.returnSamples(countServlet, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 0);
  return rows;
}

constexpr std::size_t kServlets = 40;
constexpr std::size_t kFewServlets = 5;

// What a frame's body draws while it is read: the heap block its buffer
// holds (a capacity just past the inline one is doubled), or its bytes
// when that is more (one kept inline).
std::size_t frameCharge(const std::string& body) {
  const std::size_t block =
      body.size() > ZORHeapBlocks::kInlineText
          ? ZORHeapBlocks::of(std::max(body.size(), 2 * ZORHeapBlocks::kInlineText) + 1)
          : 0;
  return std::max(body.size(), block);
}

// What a batch draws for one frame: the frame, or what its sample holds
// once decoded with its place in the batch's list, whichever is more.
std::size_t chargeOf(const std::string& body) {
  ZORBuffer buffer(body);
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
  const auto* sample = dynamic_cast<const ZORSample*>(record.get());
  if (!sample) return frameCharge(body);
  return std::max(frameCharge(body), sample->heldBytes() + ZORApplicationServerBase::kListBytesPerSample);
}

// count servlets; bytes gets what the batch draws before its end sample.
Batch servlets(BatchEnd end, std::size_t* bytes = nullptr, std::size_t count = kServlets) {
  Batch batch;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    batch.bodies.push_back(zortest::servletBody("/shop", "host", "Servlet" + std::to_string(i), "/s.jsp"));
    total += chargeOf(batch.bodies.back());
  }
  batch.end = end;
  if (bytes) *bytes = total;
  return batch;
}

std::size_t linesWith(const RAS1_Capture& capture, const std::string& fragment) {
  std::size_t lines = 0;
  for (const std::string& text : capture.texts())
    if (text.find(fragment) != std::string::npos) ++lines;
  return lines;
}

std::size_t budgetLines(const RAS1_Capture& capture) {
  return linesWith(capture, "Batch of application server");
}

const std::string kCounted = "more batches were ended at the process's budget of batch bytes in the last minute";

// The budget's rules without sockets: a table of steps on three holds.
struct Step {
  int holder;
  long bytes;  // -1: release
  bool granted;
  ZORBatchBytesHold::Refusal why;
  std::size_t total;  // in use after the step
};

struct Rules {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Rules& rules, std::ostream* out) { *out << rules.name; }

class BudgetRules : public ::testing::TestWithParam<Rules> {
 protected:
  // One thread plays every holder: none gives bytes back while another waits.
  void SetUp() override { ZORBatchBytesHold::askedToEndWait.store(0); }
  void TearDown() override {
    ZORBatchBytesHold::budget.store(std::size_t{1} << 30);
    ZORBatchBytesHold::askedToEndWait.store(2000);
  }
};

using R = ZORBatchBytesHold::Refusal;

TEST_P(BudgetRules, GrantShareAndEnd) {
  ZORBatchBytesHold::budget.store(100);
  Hold holds[3];
  std::size_t n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    Hold& hold = holds[step.holder];
    if (step.bytes < 0) {
      hold.release();
    } else {
      EXPECT_EQ(hold.take(static_cast<std::size_t>(step.bytes)), step.granted);
      EXPECT_EQ(hold.refusal(), step.why);
    }
    EXPECT_EQ(Hold::inUse(), step.total);
  }
  for (Hold& hold : holds) hold.release();
  EXPECT_EQ(Hold::inUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BudgetRules,
    ::testing::Values(
        Rules{"AloneUpToTheBudget", {{0, 100, true, R::None, 100}, {0, 1, false, R::PastShare, 100}}},
        // The second is granted its half although the first holds the
        // budget; the first, holding the most, ends at its next frame.
        Rules{"WithinItsSharePastTheBudget",
              {{0, 100, true, R::None, 100},
               {1, 50, true, R::None, 150},
               {0, 1, false, R::AskedToEnd, 150},
               {0, -1, false, R::None, 50},
               {0, 50, true, R::None, 100}}},
        // Past its share at the budget: its own batch ends (whatever it asks
        // until it gives its bytes back), nobody else's.
        Rules{"PastItsShareAtTheBudget",
              {{0, 60, true, R::None, 60},
               {1, 40, true, R::None, 100},
               {1, 11, false, R::PastShare, 100},
               {1, 1, false, R::PastShare, 100},
               {0, 1, false, R::PastShare, 100},
               {1, -1, false, R::None, 60},
               {1, 40, true, R::None, 100}}},
        // Only the holders needed to bring the others back within the
        // budget are asked to end, the largest first.
        Rules{"TheLargestEndFirst",
              {{0, 50, true, R::None, 50},
               {1, 30, true, R::None, 80},
               {2, 20, true, R::None, 100},
               {2, 10, true, R::None, 110},
               {1, 1, true, R::None, 111},
               {0, 1, false, R::AskedToEnd, 111}}},
        // Never past one and a half budgets, even for a holder within its
        // share while those asked to end keep theirs; given back, the bytes
        // are granted again.
        Rules{"TheCeiling",
              {{0, 100, true, R::None, 100},
               {1, 50, true, R::None, 150},
               {2, 1, false, R::AtCeiling, 150},
               {0, -1, false, R::None, 50},
               {2, -1, false, R::None, 50},
               {2, 1, true, R::None, 51}}}),
    [](const ::testing::TestParamInfo<Rules>& info) { return std::string(info.param.name); });

TEST(BudgetHold, AMovedHoldKeepsItsBytesAndItsEnd) {
  ZORBatchBytesHold::budget.store(100);
  Hold first;
  ASSERT_TRUE(first.take(100));
  Hold second;
  ASSERT_TRUE(second.take(50));  // asks the first to end
  Hold moved(std::move(first));
  EXPECT_EQ(moved.bytes(), 100u);
  EXPECT_FALSE(moved.take(1));
  EXPECT_EQ(moved.refusal(), R::AskedToEnd);
  moved = Hold();
  EXPECT_EQ(Hold::inUse(), 50u);
  second.release();
  EXPECT_EQ(Hold::inUse(), 0u);
  ZORBatchBytesHold::budget.store(std::size_t{1} << 30);
}

// A grant within its share at the ceiling waits for the holders asked to
// end, instead of being refused while they give their bytes back.
TEST(BudgetHold, AGrantAtTheCeilingWaitsForHoldersAskedToEnd) {
  ZORBatchBytesHold::budget.store(100);
  ZORBatchBytesHold::askedToEndWait.store(60'000);
  Hold first;
  Hold second;
  ASSERT_TRUE(first.take(100));
  ASSERT_TRUE(second.take(50));  // asks the first to end: 150, the ceiling
  Hold third;
  std::atomic<int> granted{-1};
  std::thread waiting([&] { granted = third.take(10) ? 1 : 0; });
  // The grant is seen waiting, not merely not yet run: one refused at once
  // never waits, and is then refused, not granted after the release.
  bool seenWaiting = false;
  for (int i = 0; i < 6000 && !seenWaiting && granted.load() == -1; ++i) {
    seenWaiting = Hold::waitingAtCeiling() == 1;
    if (!seenWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(seenWaiting);
  EXPECT_EQ(granted.load(), -1);
  first.release();
  waiting.join();
  EXPECT_EQ(granted.load(), 1);
  EXPECT_EQ(Hold::waitingAtCeiling(), 0u);
  EXPECT_EQ(Hold::inUse(), 60u);

  second.release();
  third.release();
  EXPECT_EQ(Hold::inUse(), 0u);
  ZORBatchBytesHold::budget.store(std::size_t{1} << 30);
  ZORBatchBytesHold::askedToEndWait.store(2000);
}

class BatchBudget : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    ZORApplicationServerBase::kMaxBatchBytesTotal.store(std::size_t{1} << 30);
    agent_->set_.setRequestCollectPollFrequency(3600);  // only the adoption and the test poll
    ASSERT_EQ(Hold::inUse(), 0u);
    // A minute of budget lines an earlier test opened ends here.
    ZORApplicationServerBase::advanceBudgetLinesClock(61);
    capture_.clear();
  }
  void TearDown() override {
    ServerWorld::TearDown();
    EXPECT_EQ(Hold::inUse(), 0u);
    ZORApplicationServerBase::kMaxBatchBytesTotal.store(std::size_t{1} << 30);
  }

  std::unique_ptr<zortest::ScriptedCollector> connectAs(const char* name, std::int64_t pid) {
    zortest::PingFields fields;
    fields.name = name;
    fields.root = std::string("/opt/") + name;
    fields.pid = pid;
    return connect(fields);
  }

  // A well-behaved collector's polls go on: its next three batches are
  // filed whole.
  void filesThreePolls(zortest::ScriptedCollector& small) {
    ZORApplicationServer* server = adopt();
    ASSERT_NE(server, nullptr);
    for (int poll = 0; poll < 3; ++poll) {
      small.queueBatch(servlets(BatchEnd::EndSample, nullptr, kFewServlets));
      EXPECT_EQ(server->getOnDemandProfilerSamples(&everything_), 0u);
      EXPECT_TRUE(server->isConnectedWithProfiler());
      EXPECT_EQ(servletsOf(*server), kFewServlets);
    }
  }

  const ZORResourceAnchor everything_{997, ""};
};

TEST_F(BatchBudget, AServerHoldingTheWholeBudgetStarvesNoOther) {
  std::size_t bytes = 0;
  const Batch whole = servlets(BatchEnd::EndSample, &bytes);
  // Room for the last frame's decode as well, drawn while the frame is
  // held and given back with it.
  const std::size_t budget = bytes + ZORTransportableData::decodeBytesBound(whole.bodies.back().size());
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(budget);

  auto first = connectAs("server1", 4001);
  ZORApplicationServer* one = adopt();
  ASSERT_NE(one, nullptr);
  auto second = connectAs("server2", 4002);
  ZORApplicationServer* two = adopt();
  ASSERT_NE(two, nullptr);

  // The first server's batch holds the budget: all but its end has come.
  first->queueBatch(servlets(BatchEnd::OnRelease));
  std::atomic<unsigned> firstRc{99};
  std::thread held([&] { firstRc = one->getOnDemandProfilerSamples(&everything_); });
  ASSERT_TRUE(eventually([&] { return Hold::inUse() == bytes; }));

  // The other's small batches are within its half: filed whole, its
  // collector kept, nothing traced about its own batches.
  for (int poll = 0; poll < 2; ++poll) {
    second->queueBatch(servlets(BatchEnd::EndSample, nullptr, kFewServlets));
    EXPECT_EQ(two->getOnDemandProfilerSamples(&everything_), 0u);
    EXPECT_TRUE(two->isConnectedWithProfiler());
    EXPECT_EQ(servletsOf(*two), kFewServlets);
  }
  EXPECT_FALSE(capture_.contains("Batch of application server server2"));

  // The first, holding the most when the budget was passed, ended then,
  // without another frame; what it says names the budget, not its data.
  EXPECT_TRUE(eventually([&] { return firstRc.load() != 99; }));
  first->releaseBatch();
  held.join();
  EXPECT_EQ(firstRc.load(), 19u);
  EXPECT_FALSE(one->isConnectedWithProfiler());
  EXPECT_EQ(servletsOf(*one), 0u);
  EXPECT_TRUE(capture_.contains("Batch of application server server1 ended at the process's budget of " +
                                std::to_string(budget) + " batch bytes: it held the most"));
  EXPECT_TRUE(capture_.contains(
      "ZORA0015E Error The process's budget of batch bytes was reached received on socket interface for "
      "application server server1."));
  EXPECT_FALSE(capture_.contains("Invalid or unsupported data"));
  EXPECT_FALSE(capture_.contains("ZORA0079"));
  EXPECT_EQ(Hold::inUse(), 0u);
}

// Silent collectors each take a batch within its share at that moment, in
// frames of a type the agent skips, until together they hold the ceiling;
// those asked to end give their bytes back at once, so a small server's
// batches are still filed whole and its collector kept.
TEST_F(BatchBudget, SilentHoldersAtTheCeilingStarveNoOther) {
  const std::string skipped = zortest::unknownSampleBody(18);
  const std::size_t unit = frameCharge(skipped);
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(1024 * unit);
  // Each holder's frames, within its share when it comes (1024/4, /5, /6,
  // /7 of the budget), and in use once its batch is in: as the holders
  // asked to end keep their bytes, and as they give them back.
  struct Fill {
    std::size_t frames;
    std::size_t keptUnits;
    std::size_t givenBackUnits;
  };
  const Fill fills[] = {{255, 255, 255},  {255, 510, 510},  {255, 765, 765},  {255, 1020, 1020},
                        {204, 1224, 969}, {170, 1394, 884}, {142, 1536, 771}};
  std::vector<std::unique_ptr<zortest::ScriptedCollector>> silent;
  std::vector<ZORApplicationServer*> servers;
  std::vector<std::thread> polls;
  std::vector<std::atomic<unsigned>> rcs(std::size(fills));
  for (std::size_t n = 0; n < std::size(fills); ++n) {
    rcs[n] = 99;
    const std::string name = "silent" + std::to_string(n + 1);
    silent.push_back(connectAs(name.c_str(), 5001 + static_cast<std::int64_t>(n)));
    servers.push_back(adopt());
    ASSERT_NE(servers.back(), nullptr);
    Batch batch;
    batch.bodies.assign(fills[n].frames, skipped);
    batch.end = BatchEnd::OnRelease;
    silent.back()->queueBatch(batch);
    polls.emplace_back([&, n] { rcs[n] = servers[n]->getOnDemandProfilerSamples(&everything_); });
    ASSERT_TRUE(eventually([&] {
      const std::size_t units = Hold::inUse() / unit;
      return units == fills[n].keptUnits || units == fills[n].givenBackUnits;
    })) << name;
  }

  // The first three were asked to end: dropped at once, while their
  // collectors still wait to send their ends.
  EXPECT_TRUE(eventually([&] {
    for (std::size_t n = 0; n < 3; ++n)
      if (rcs[n].load() == 99 || servers[n]->isConnectedWithProfiler()) return false;
    return true;
  }));
  EXPECT_LE(Hold::inUse(), ZORApplicationServerBase::kMaxBatchBytesTotal.load());

  auto small = connectAs("small", 4001);
  filesThreePolls(*small);
  EXPECT_FALSE(capture_.contains("Batch of application server small"));
  EXPECT_FALSE(capture_.contains("ZORA0079"));

  // The holders never asked to end still wait, their frames counted.
  EXPECT_EQ(Hold::inUse(), 771 * unit);
  for (std::size_t n = 3; n < std::size(fills); ++n) EXPECT_TRUE(servers[n]->isConnectedWithProfiler()) << n;
  for (auto& collector : silent) collector->releaseBatch();
  for (auto& poll : polls) poll.join();
  for (std::size_t n = 0; n < std::size(fills); ++n) EXPECT_EQ(rcs[n].load(), n < 3 ? 19u : 0u) << n;
  EXPECT_EQ(Hold::inUse(), 0u);
}

TEST_F(BatchBudget, ABatchPastItsShareEndsAloneAndItsRepeatsAreCounted) {
  // The first holds its half of the budget; the second's batch is larger.
  constexpr std::size_t kHalf = kServlets / 2;
  std::size_t bytes = 0;
  servlets(BatchEnd::EndSample, &bytes, kHalf);
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(2 * bytes);

  auto first = connectAs("server1", 4001);
  ZORApplicationServer* one = adopt();
  ASSERT_NE(one, nullptr);
  auto second = connectAs("server2", 4002);
  ZORApplicationServer* two = adopt();
  ASSERT_NE(two, nullptr);
  first->queueBatch(servlets(BatchEnd::OnRelease, nullptr, kHalf));
  unsigned firstRc = 99;
  std::thread held([&] { firstRc = one->getOnDemandProfilerSamples(&everything_); });
  ASSERT_TRUE(eventually([&] { return Hold::inUse() == bytes; }));

  // The second's full batch is past its half: it alone ends, dropped, and
  // this first cycle is traced whole.
  second->queueBatch(servlets(BatchEnd::EndSample));
  EXPECT_EQ(two->getOnDemandProfilerSamples(&everything_), 19u);
  EXPECT_FALSE(two->isConnectedWithProfiler());
  EXPECT_TRUE(capture_.contains("Batch of application server server2 ended at the process's budget of " +
                                std::to_string(2 * bytes) + " batch bytes: it holds more than its share"));
  const std::string dropped = "ZORA0015E Error The process's budget of batch bytes was reached";
  const std::string adopted = "ZORA0012I Collector session started for application server server2";
  EXPECT_EQ(linesWith(capture_, dropped), 1u);
  EXPECT_EQ(linesWith(capture_, adopted), 1u);

  // It comes back with the same batch, twice: ended at each adoption's
  // poll; the first return is still the traced cycle's, the rest is quiet.
  for (std::int64_t pid : {4003, 4004}) {
    ASSERT_TRUE(eventually([&] { return second->closedByAgent(); }));
    second = connectAs("server2", pid);
    second->queueBatch(servlets(BatchEnd::EndSample));
    ASSERT_EQ(adopt(), two);
    EXPECT_FALSE(two->isConnectedWithProfiler());
  }
  EXPECT_EQ(budgetLines(capture_), 1u);
  EXPECT_EQ(linesWith(capture_, dropped), 1u);
  EXPECT_EQ(linesWith(capture_, adopted), 2u);
  EXPECT_EQ(linesWith(capture_, "ZORA0018I Application server server2 is no longer active"), 1u);
  // When the minute ends, one line counts the quiet cycles.
  EXPECT_FALSE(capture_.contains(kCounted));
  ZORApplicationServerBase::advanceBudgetLinesClock(61);
  EXPECT_TRUE(capture_.contains("2 " + kCounted));

  // The first was never asked to end: filed whole.
  first->releaseBatch();
  held.join();
  EXPECT_EQ(firstRc, 0u);
  EXPECT_EQ(servletsOf(*one), kHalf);
  EXPECT_EQ(servletsOf(*two), 0u);
}

// However a batch ends, the bytes it drew are given back.
// A frame is charged while it is read: half of its body has come and the
// batch already holds the block its buffer grew to, before the rest; a
// connection that ends then gives it back.
TEST_F(BatchBudget, AHalfFrameIsChargedWhileReadAndGivenBackWhenItsConnectionEnds) {
  constexpr std::uint32_t kLength = 1u << 20;
  auto holder = connectAs("holder", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  Batch batch;
  batch.end = BatchEnd::HalfFrame;
  batch.halfFrameLength = kLength;
  holder->queueBatch(batch);
  std::atomic<unsigned> rc{99};
  std::thread poll([&] { rc = server->getOnDemandProfilerSamples(&everything_); });
  EXPECT_TRUE(eventually([] { return Hold::inUse() == ZORHeapBlocks::of(kLength + 1); })) << Hold::inUse();
  EXPECT_EQ(rc.load(), 99u);
  holder->stop();
  poll.join();
  EXPECT_NE(rc.load(), 0u);
  EXPECT_EQ(Hold::inUse(), 0u);
}

// A complete frame keeps what it drew while it was read as its charge: a
// batch of large frames of a skipped type holds one block for each, not
// the block and the frame again.
TEST_F(BatchBudget, ACompleteFrameIsChargedOnce) {
  constexpr std::uint32_t kText = 200 * 1024;
  const std::string body =
      zortest::unknownSampleBody(18) + zortest::Bytes().u32(2).u32(1).u32(kText).raw(std::string(kText, 'p')).body();
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  Batch batch;
  batch.bodies.assign(3, body);
  batch.end = BatchEnd::OnRelease;
  collector->queueBatch(batch);
  std::atomic<unsigned> rc{99};
  std::thread poll([&] { rc = server->getOnDemandProfilerSamples(&everything_); });
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == 3 * ZORHeapBlocks::of(body.size() + 1); }))
      << Hold::inUse();
  collector->releaseBatch();
  poll.join();
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(Hold::inUse(), 0u);
}

// A frame is decoded while it is held, its texts copied out of it: at the
// worst moment of the poll's own thread (frame, decoded sample and a copy
// of its text all live), the batch already holds what that thread holds;
// once the frame is freed the charge settles to the frame's or the
// sample's, whichever is more.
TEST_F(BatchBudget, AFrameAndItsDecodedSampleAreChargedTogether) {
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  constexpr std::size_t kText = 4u << 20;
  const std::string body = zortest::Bytes().header(2, 2).text(6, std::string(kText, 'c')).body();
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // The collector builds and sends its frames on its own thread: not the
  // agent's memory.
  collector->onFrame([](const zortest::SeenFrame&) { zortest::HeapPeak::ignoreThisThread(); });
  Batch batch;
  batch.bodies.push_back(body);
  batch.end = BatchEnd::OnRelease;
  collector->queueBatch(batch);
  const std::size_t settled = chargeOf(body);
  std::atomic<unsigned> rc{99};
  zortest::ChargeCover::watch([] { return Hold::inUse(); });
  std::thread poll([&] { rc = server->getOnDemandProfilerSamples(&everything_); });
  EXPECT_TRUE(eventually([&] { return Hold::inUse() == settled; })) << Hold::inUse();
  zortest::HeapPeak::stopWatching();
  const long long peak = zortest::HeapPeak::peak();
  collector->releaseBatch();
  poll.join();
  EXPECT_EQ(rc.load(), 0u);
  // The thread's worst: the frame, the decoded text and the copy the
  // container keeps, each a block of the text.
  EXPECT_GE(peak, static_cast<long long>(3 * kText));
  // At every new most the charge was at least what the thread held, but
  // for its own small blocks (the poll, the read-ahead area).
  const long long charged = zortest::ChargeCover::chargedAtWorst();
  EXPECT_GE(zortest::ChargeCover::shortest(), -(64LL << 10)) << "charged " << charged << " at a peak of " << peak;
  std::printf("peak %lld bytes, charged %lld then, settled at %zu\n", peak, charged, settled);
  EXPECT_EQ(Hold::inUse(), 0u);
}

// A collector's answer to a request outside a batch draws the same way:
// half of it held open is charged, and ended by the budget's rule, its
// collector dropped with a message that names the budget.
TEST_F(BatchBudget, AnAnswerOutsideABatchIsChargedWhileReadAndEndsAtTheBudget) {
  constexpr std::uint32_t kLength = 2u << 20;
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(std::size_t{4} << 20);
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // A poll behind the adoption's own exchanges: they are over once it is.
  collector->queueBatch(servlets(BatchEnd::EndSample, nullptr, kFewServlets));
  ASSERT_EQ(server->getOnDemandProfilerSamples(&everything_), 0u);
  zortest::Answer half;
  half.halfFrameLength = kLength;
  collector->setAnswer(half);
  std::atomic<unsigned> rc{99};
  std::thread test([&] { rc = server->testConnectivity(); });
  ASSERT_TRUE(eventually([] { return Hold::inUse() == ZORHeapBlocks::of(kLength + 1); })) << Hold::inUse();
  EXPECT_EQ(rc.load(), 99u);
  // Another holder within its half passes the budget: the answer ends.
  Hold other;
  ASSERT_TRUE(other.take(std::size_t{2} << 20));
  test.join();
  EXPECT_EQ(rc.load(), 19u);
  EXPECT_FALSE(server->isConnectedWithProfiler());
  EXPECT_TRUE(capture_.contains("ZORA0015E Error The process's budget of batch bytes was reached"));
  EXPECT_EQ(Hold::inUse(), other.bytes());
  other.release();
}

// A half frame held open is one more holder of the budget: when another
// holder's grant within its share passes the budget, the one holding the
// most is woken from its read and ended, its collector dropped, while a
// well-behaved server's polls go on.
TEST_F(BatchBudget, AHalfFrameHoldingTheMostEndsWhenAnotherPassesTheBudget) {
  // The first holds a 2-MiB block, the second grows to a 1-MiB one, which
  // is within its half and carries the total past 3.5 MiB.
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(std::size_t{7} << 19);
  auto largest = connectAs("largest", 4001);
  ZORApplicationServer* one = adopt();
  ASSERT_NE(one, nullptr);
  auto second = connectAs("second", 4002);
  ZORApplicationServer* two = adopt();
  ASSERT_NE(two, nullptr);

  Batch big;
  big.end = BatchEnd::HalfFrame;
  big.halfFrameLength = 2u << 20;
  largest->queueBatch(big);
  std::atomic<unsigned> oneRc{99};
  std::thread onePoll([&] { oneRc = one->getOnDemandProfilerSamples(&everything_); });
  ASSERT_TRUE(eventually([] { return Hold::inUse() == ZORHeapBlocks::of((2u << 20) + 1); })) << Hold::inUse();

  Batch smaller = big;
  smaller.halfFrameLength = 1u << 20;
  second->queueBatch(smaller);
  std::atomic<unsigned> twoRc{99};
  std::thread twoPoll([&] { twoRc = two->getOnDemandProfilerSamples(&everything_); });

  // Ended without another byte from its collector, long before any time-out.
  EXPECT_TRUE(eventually([&] { return oneRc.load() != 99; }));
  onePoll.join();
  EXPECT_EQ(oneRc.load(), 19u);
  EXPECT_FALSE(one->isConnectedWithProfiler());
  EXPECT_TRUE(eventually([&] { return largest->closedByAgent(); }));
  EXPECT_TRUE(capture_.contains("Batch of application server largest ended at the process's budget of " +
                                std::to_string(std::size_t{7} << 19) + " batch bytes: it held the most"));
  EXPECT_TRUE(eventually([] { return Hold::inUse() == ZORHeapBlocks::of((1u << 20) + 1); })) << Hold::inUse();

  auto small = connectAs("small", 4003);
  filesThreePolls(*small);
  EXPECT_FALSE(capture_.contains("Batch of application server small"));
  EXPECT_FALSE(capture_.contains("ZORA0079"));
  EXPECT_EQ(twoRc.load(), 99u);

  second->stop();
  twoPoll.join();
  EXPECT_EQ(Hold::inUse(), 0u);
}

// Half frames from many peers past a lowered budget: whatever order their
// blocks come in, those not ended hold no more than the budget together,
// every holder ended gives its bytes back, and a well-behaved server's
// polls are filed whole.
TEST_F(BatchBudget, HalfFramesOfManyPeersStayWithinTheBudget) {
  constexpr std::size_t kBudget = std::size_t{4} << 20;
  constexpr std::size_t kPeers = 6;
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(kBudget);
  std::vector<std::unique_ptr<zortest::ScriptedCollector>> peers;
  std::vector<ZORApplicationServer*> servers;
  for (std::size_t n = 0; n < kPeers; ++n) {
    const std::string name = "half" + std::to_string(n + 1);
    peers.push_back(connectAs(name.c_str(), 5001 + static_cast<std::int64_t>(n)));
    servers.push_back(adopt());
    ASSERT_NE(servers.back(), nullptr);
    Batch batch;
    batch.end = BatchEnd::HalfFrame;
    batch.halfFrameLength = 2u << 20;
    peers.back()->queueBatch(batch);
  }
  std::atomic<bool> polling{true};
  std::atomic<std::size_t> most{0};
  std::thread watcher([&] {
    while (polling.load()) {
      most = std::max(most.load(), Hold::inUse());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::atomic<unsigned>> rcs(kPeers);
  std::vector<std::thread> polls;
  for (std::size_t n = 0; n < kPeers; ++n) {
    rcs[n] = 99;
    polls.emplace_back([&, n] { rcs[n] = servers[n]->getOnDemandProfilerSamples(&everything_); });
  }
  // Two 2-MiB blocks pass the budget: one peer at most keeps its frame.
  ASSERT_TRUE(eventually([&] {
    std::size_t ended = 0;
    for (auto& rc : rcs) ended += rc.load() != 99;
    return ended >= kPeers - 1 && Hold::inUse() <= ZORHeapBlocks::of((2u << 20) + 1);
  })) << Hold::inUse();
  for (std::size_t n = 0; n < kPeers; ++n) {
    if (rcs[n].load() != 99) {
      EXPECT_EQ(rcs[n].load(), 19u) << n;
    }
  }

  auto small = connectAs("small", 4001);
  filesThreePolls(*small);
  for (auto& peer : peers) peer->stop();
  for (auto& poll : polls) poll.join();
  polling = false;
  watcher.join();
  EXPECT_LE(most.load(), ZORBatchBytesHold::ceiling());
  EXPECT_EQ(Hold::inUse(), 0u);
}

struct Ending {
  const char* name;
  BatchEnd end;
  std::size_t serverCap;  // 0: the default
  bool destroyServer;     // while the batch is held
  unsigned rc;            // 0 success, 19 a cap or bad data; else any failure
  std::uint32_t halfFrameLength = 0;  // for BatchEnd::HalfFrame
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class BatchEndings : public BatchBudget, public ::testing::WithParamInterface<Ending> {};

TEST_P(BatchEndings, GiveTheirBytesBack) {
  const Ending& ending = GetParam();
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  if (ending.serverCap != 0) ZORApplicationServerBase::kMaxBatchBytes.store(ending.serverCap);
  Batch batch = servlets(ending.end);
  batch.halfFrameLength = ending.halfFrameLength;
  collector->queueBatch(batch);
  unsigned rc = 99;
  std::thread poll([&] { rc = server->getOnDemandProfilerSamples(&everything_); });
  if (ending.destroyServer) {
    ASSERT_TRUE(eventually([] { return Hold::inUse() > 0; }));
    registry_.reset();
    poll.join();
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(Hold::inUse(), 0u);
    return;
  }
  poll.join();
  if (ending.rc == 1)
    EXPECT_NE(rc, 0u);
  else
    EXPECT_EQ(rc, ending.rc);
  EXPECT_EQ(servletsOf(*server), rc == 0 ? kServlets : 0u);
  EXPECT_EQ(Hold::inUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchEndings,
                         ::testing::Values(Ending{"Filed", BatchEnd::EndSample, 0, false, 0},
                                           Ending{"PastItsServersCap", BatchEnd::EndSample, 1000, false, 19},
                                           Ending{"UndecodableFrame", BatchEnd::Garbage, 0, false, 19},
                                           Ending{"DroppedSocket", BatchEnd::Close, 0, false, 1},
                                           Ending{"ServerDestroyed", BatchEnd::StallMidFrame, 0, true, 1},
                                           // Half of a frame larger than the batch's cap ends at the cap
                                           // as its buffer grows, not once the rest has come.
                                           Ending{"HalfFramePastItsServersCap", BatchEnd::HalfFrame, 1u << 20,
                                                  false, 19, 4u << 20},
                                           Ending{"ServerDestroyedDuringAHalfFrame", BatchEnd::HalfFrame, 0, true,
                                                  1, 1u << 20}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// A sample that names an abbreviation holds its full string once expanded,
// up to 64 KiB from a frame of a few dozen bytes: the batch is charged that
// too, so a batch of such samples ends at its cap before the expansions
// pass it, and gives back everything.
TEST_F(BatchBudget, ExpandedAbbreviationsAreChargedToTheirBatch) {
  const std::string full(64000, 'f');
  struct Case {
    std::size_t servlets;
    bool filed;
  } cases[] = {{10, true}, {400, false}};
  // Room for the frames and the decoded samples of the larger batch, not
  // for its expansions: about 10 MiB less.
  ZORApplicationServerBase::kMaxBatchBytes.store(4u << 20);
  std::int64_t pid = 4701;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servlets);
    const std::string name = "expand" + std::to_string(pid);
    auto collector = connectAs(name.c_str(), pid);
    ZORApplicationServer* server = adopt();
    ASSERT_NE(server, nullptr);
    Batch batch;
    batch.bodies.push_back(zortest::abbreviationBody(full, "#1", pid));
    for (std::size_t i = 0; i < c.servlets; ++i)
      batch.bodies.push_back(zortest::servletBody("/shop", "host", "#1", "/s" + std::to_string(i) + ".jsp"));
    batch.end = BatchEnd::EndSample;
    collector->queueBatch(batch);
    const unsigned rc = server->getOnDemandProfilerSamples(&everything_);
    EXPECT_EQ(rc == 0, c.filed) << rc;
    EXPECT_EQ(servletsOf(*server), c.filed ? c.servlets : 0u);
    EXPECT_EQ(capture_.contains("Batch of application server " + name + " ended: its records hold more than"),
              !c.filed);
    EXPECT_EQ(Hold::inUse(), 0u);
    ++pid;
  }
}

}  // namespace
