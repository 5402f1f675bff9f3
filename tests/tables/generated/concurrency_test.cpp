// Pushes racing sampling and initialisation; run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "TableFixture.h"
#include "platform/Framework.h"

namespace {

// Each pusher uses its thread index 0..3 as the severity, so kAgentSource 4 and the agent's own
// inserted rows at 100 stay distinguishable from them.
constexpr int kPushers = 4;
constexpr int kRowsEach = 10000;
constexpr int kAgentRows = 10000;
constexpr int kAgentPushEvery = 10;
constexpr int kAgentSource = kPushers;  // severity of the rows the agent pushes

zor_zorprev_data_t event(int source, int index) {
  zor_zorprev_data_t row{};
  row.setInteger<"severity">(source);
  row.setInteger<"line">(index);
  return row;
}

// Set by the agent as sampling begins, so the pushers start only once the sample is under way and
// race it.
std::atomic<bool> go{false};

// Inserts its own rows and, as the product-event agent does, posts events
// that are pushed to the same table while it samples.
struct PushingPrevAgent : zor::tables::Base<zor::tables::tableIndex("zorprev")> {
  using Base::Base;
  void TakeSampleConstructor() {}
  // Inserts 10000 rows of severity 100 into the answer and, on every tenth row, pushes an event of
  // severity 4 with line i/10, giving 1000 pushes numbered 0..999.
  void TakeSample() override {
    go.store(true);
    for (int i = 0; i < kAgentRows; ++i) {
      auto row = event(100, i);
      AddData(&row, 1);
      if (i % kAgentPushEvery == 0) {
        auto pushed = event(kAgentSource, i / kAgentPushEvery);
        zor_zorprev_manager::EventArrived(&pushed, 1);
      }
    }
  }
};

TEST(PushWhileSampling, TheAnswerHoldsOnlyTheAgentsRowsAndTheRingEveryPushOnce) {
  zor::test::loadTables();
  constexpr int kAgentPushes = kAgentRows / kAgentPushEvery;
  // The ring holds 40000 + 1000 + 10 = 41010 rows, more than all the pushes, so none need be
  // dropped.
  zor::framework::setEventRingRows(kPushers * kRowsEach + kAgentPushes + 10);
  zor::framework::clearEventRings();
  // The ring's position before this test's pushes; reading from it later skips rows left by
  // earlier tests.
  const std::uint64_t base = zor::framework::readEvents("ZORPREV", 0, {}).next;
  zor::tables::installTableAgent<PushingPrevAgent>();

  std::vector<std::thread> pushers;
  for (int t = 0; t < kPushers; ++t)
    pushers.emplace_back([t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRowsEach; ++i) {
        auto row = event(t, i);
        zor_zorprev_manager::EventArrived(&row, 1);
      }
    });
  zor::framework::RequestOptions options;
  options.table = "ZORPREV";
  // Runs the agent's TakeSample on this thread while the pushers push.
  const auto answer = zor::framework::sampleTable(options);
  for (auto& p : pushers) p.join();
  // Puts the no-rows agent back so later samples of ZORPREV are unaffected.
  zor::tables::restoreNoRowsAgent<PushingPrevAgent>();

  ASSERT_EQ(answer.outcome, zor::framework::Outcome::ok) << answer.error;
  ASSERT_EQ(answer.count, static_cast<std::size_t>(kAgentRows));
  for (int i = 0; i < kAgentRows; ++i) {
    zor_zorprev_data_t row;
    std::memcpy(row.bytes, answer.rows.data() + i * sizeof row.bytes, sizeof row.bytes);
    // Pushed events must not reach the sample's answer: every row is the agent's own, in insert
    // order.
    ASSERT_EQ(row.integer<"severity">(), 100);
    ASSERT_EQ(row.integer<"line">(), i);
  }

  const auto events = zor::framework::readEvents("ZORPREV", base, {});
  EXPECT_EQ(events.dropped, 0u);
  ASSERT_EQ(events.rows.size(), static_cast<std::size_t>(kPushers * kRowsEach + kAgentPushes));
  std::map<int, int> nextIndex;
  for (const auto& e : events.rows) {
    zor_zorprev_data_t row;
    std::memcpy(row.bytes, e.bytes.data(), sizeof row.bytes);
    const int source = row.integer<"severity">();
    // Sources may interleave in any way, but each source's rows must appear once each and in its
    // own push order.
    ASSERT_EQ(row.integer<"line">(), nextIndex[source]++) << "source " << source;
  }
  for (int t = 0; t < kPushers; ++t) EXPECT_EQ(nextIndex[t], kRowsEach);
  EXPECT_EQ(nextIndex[kAgentSource], kAgentPushes);
}

TEST(PushDuringInit, PushesBeforeTheManagerAnswerZeroAndLaterOnesReachTheRing) {
  // The test needs the table not yet initialised, and an earlier test in the same process may
  // already have loaded it.
  if (zor_zorloganal_static_manager.load() != nullptr) GTEST_SKIP() << "ZORLOGANAL already loaded in this process";
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t)
    pushers.emplace_back([&] {
      zor_zorloganal_data_t row{};
      while (!stop.load()) {
        // These pushes begin before any manager exists and keep going while it is made.
        zor_zorloganal_manager::EventArrived(&row, 1);
        pushed.fetch_add(1);
      }
    });
  while (pushed.load() < 100) std::this_thread::yield();
  // Two initialisations race each other and the pushers; the one on this thread must answer 0.
  std::thread second([] { zor_zorloganal_init(); });
  const unsigned long status = zor_zorloganal_init();
  second.join();
  EXPECT_EQ(status, 0u);
  auto* manager = zor_zorloganal_static_manager.load();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(zor_zorloganal_init(), 0u);
  EXPECT_EQ(zor_zorloganal_static_manager.load(), manager);  // one manager, made once
  const int at = pushed.load();
  while (pushed.load() < at + 100) std::this_thread::yield();
  stop.store(true);
  for (auto& p : pushers) p.join();
  EXPECT_FALSE(zor::framework::readEvents("ZORLOGANAL", 0, {}).rows.empty());
  int registered = 0;
  // The raced initialisations must register the table only once.
  for (const auto& table : zor::framework::tables()) registered += table.name == "ZORLOGANAL";
  EXPECT_EQ(registered, 1);
}

}  // namespace
