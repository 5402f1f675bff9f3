// A collector's texts over 127.0.0.1, each of a frame's length: at every
// new most of the heap while a record is read, handled and filed, what the
// agent holds is charged, to the batch (its frame and decode) or to the
// stored resources and lists; and what outlives a charge is only what a
// message shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ResourceAnchorTable.h"
#include "runtime/Log.h"
#include "runtime/ProductEventCollector.h"
#include "tests/support/CaseNames.h"
#include "support/Eventually.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/support/TestCollector.h"
#include "tests/transport/HeapPeak.h"
#include "transport/CollectWorkload.h"

namespace {

using apptest::ServerWorld;
using zortest::Batch;
using zortest::BatchEnd;
using zor::test::eventually;
using Hold = ZORApplicationServerBase::BatchBytesHold;

constexpr std::size_t kLong = 4u << 20;
// The agent's own small blocks at a peak: the poll, the read-ahead area.
constexpr long long kSlack = 64 << 10;

// What the process has charged since the watch began: the batch bytes in
// use, and what stored resources and lists drew.
std::atomic<std::size_t> anchorsAtStart{0};
std::size_t charged() {
  return Hold::inUse() + (ZORResourceAnchorTable::bytesInUse() - anchorsAtStart.load());
}

struct CollectorText {
  const char* name;
  std::string (*body)();
  // A record of the same resource before it in the batch, which the text's
  // record is then merged into; none for a text filed on its own.
  std::string (*first)() = nullptr;
};

// A request detail (type 33) of one session and request: its order key 770
// decides whose texts a merge keeps.
std::string requestDetail(long long order, const std::string& servlet) {
  return zortest::Bytes()
      .header(2, 33)
      .numeric(770, order)
      .numeric(773, 1)
      .text(777, "session-1")
      .text(774, "req-1")
      .text(771, servlet)
      .body();
}

const CollectorText kTexts[] = {
    {"a JVM property's name", [] { return zortest::keyValueBody(41, std::string(kLong, 'j'), "v"); }},
    {"an environment variable's name", [] { return zortest::keyValueBody(55, std::string(kLong, 'e'), "v"); }},
    {"a message's text", [] { return zortest::messageBody("E", std::string(kLong, 'm'), 1700000000000); }},
    {"a new pool's name",
     [] { return zortest::Bytes().header(2, 7).text(8, std::string(kLong, 'p')).numeric(17, 0).body(); }},
    {"a pool's name in the form of an abbreviation never defined",
     [] { return zortest::Bytes().header(2, 7).text(8, "#" + std::string(kLong, 'a')).numeric(17, 0).body(); }},
    // A merge fills a text the stored record lacks; the control files the
    // same text on its own.
    {"a JVM property's value", [] { return zortest::keyValueBody(41, "p", std::string(kLong, 'v')); }},
    {"a JVM property's value merged into its earlier record",
     [] { return zortest::keyValueBody(41, "p", std::string(kLong, 'v')); },
     [] { return zortest::keyValueBody(41, "p", ""); }},
    // A merge takes over the texts of the record with the smaller order.
    {"a request's text", [] { return requestDetail(1, std::string(kLong, 's')); }},
    {"a request's text merged over its earlier record", [] { return requestDetail(1, std::string(kLong, 's')); },
     [] { return requestDetail(5, "s"); }},
};

class TextCopies : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    agent_->set_.setRequestCollectPollFrequency(3600);  // only the adoption and the test poll
    ASSERT_EQ(Hold::inUse(), 0u);
  }

  std::unique_ptr<zortest::ScriptedCollector> connectAs(const char* name, std::int64_t pid) {
    zortest::PingFields fields;
    fields.name = name;
    fields.root = std::string("/opt/") + name;
    fields.pid = pid;
    return connect(fields);
  }

  const ZORResourceAnchor everything_{997, ""};
};

class CollectorTextCopies : public TextCopies, public ::testing::WithParamInterface<CollectorText> {};

TEST_P(CollectorTextCopies, AreChargedWhileMade) {
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // The collector builds and sends its frames on its own thread: not the
  // agent's memory.
  collector->onFrame([](const zortest::SeenFrame&) { zortest::HeapPeak::ignoreThisThread(); });
  Batch batch;
  if (GetParam().first) batch.bodies.push_back(GetParam().first());
  batch.bodies.push_back(GetParam().body());
  batch.end = BatchEnd::EndSample;
  collector->queueBatch(batch);
  anchorsAtStart.store(ZORResourceAnchorTable::bytesInUse());
  zortest::ChargeCover::watch(charged);
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything_), 0u);
  zortest::HeapPeak::stopWatching();
  const long long peak = zortest::HeapPeak::peak();
  // The frame alone is a block of the text.
  EXPECT_GE(peak, static_cast<long long>(kLong));
  const long long atWorst = zortest::ChargeCover::chargedAtWorst();
  EXPECT_GE(zortest::ChargeCover::shortest(), -kSlack) << "charged " << atWorst << " at a peak of " << peak;
  std::printf("%s: peak %lld bytes, charged %lld then\n", GetParam().name, peak, atWorst);
  EXPECT_EQ(Hold::inUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Texts, CollectorTextCopies, ::testing::ValuesIn(kTexts),
                         zortest::caseNameOf<CollectorText>);

// A message cut to what its event keeps makes the event the whole text
// made: its id, and the description up to its room.
TEST_F(TextCopies, ALongMessageMakesTheEventOfItsStart) {
  std::string id;
  std::string description;
  std::mutex eventMutex;
  env_->getProductEventCollector()->setEmitter([&](const ZORProductEventSample& event) {
    char idText[64] = {};
    std::vector<char> descriptionText(ZORProductEventCollector::DescriptionBytes + 2);
    event.copyMsgId(idText, sizeof idText - 1);
    event.copyMsgDesc(descriptionText.data(), static_cast<int>(descriptionText.size()) - 1);
    std::lock_guard<std::mutex> hold(eventMutex);
    id = idText;
    description = descriptionText.data();
    return 0u;
  });
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  Batch batch;
  batch.bodies.push_back(zortest::messageBody("E", "ZORX0001E " + std::string(kLong, 'd'), 1700000000000));
  batch.end = BatchEnd::EndSample;
  collector->queueBatch(batch);
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything_), 0u);
  env_->getProductEventCollector()->setEmitter(nullptr);
  std::lock_guard<std::mutex> hold(eventMutex);
  EXPECT_EQ(id.substr(0, id.find_last_not_of(' ') + 1), "ZORX0001E");
  EXPECT_EQ(description, std::string(ZORProductEventCollector::DescriptionBytes, 'd'));
}

// A collector's answer to a request carries a text of up to a frame, held
// while the answer is read; what its caller keeps once that hold is given
// back is what a message can show of it.
TEST_F(TextCopies, AnAnswersTextOutlivesItsHoldOnlyAsAMessageShowsIt) {
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  collector->onFrame([](const zortest::SeenFrame&) { zortest::HeapPeak::ignoreThisThread(); });
  zortest::Answer refusal;
  refusal.success = false;
  refusal.value = 5;
  refusal.text = std::string(kLong, 'a');
  collector->setAnswer(refusal);
  const ZORCollectWorkload request("A", "", 1, 100, ZORCollectWorkload::CollectSomeCalls, 0);
  long long value = 0;
  std::string text;
  zortest::HeapPeak::watch();
  const unsigned rc = server->sendProfilerCollectionRequest(request, &value, &text);
  const long long kept = zortest::HeapPeak::held();
  zortest::HeapPeak::stopWatching();
  EXPECT_EQ(rc, 18u);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Hold::inUse(), 0u);
  EXPECT_EQ(text, std::string(ZORLogInsert::kShownBytes, 'a'));
  EXPECT_LE(kept, static_cast<long long>(ZORLogInsert::kShownBytes) + kSlack);
  std::printf("kept %lld bytes of an answer's text of %zu, at a peak of %lld\n", kept, kLong,
              zortest::HeapPeak::peak());
}

}  // namespace
