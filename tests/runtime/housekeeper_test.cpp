// The housekeeper on its own thread with a recording sweep: the rounds, the
// wake-up, a failing sweep, and shutdown in the middle of a round.
#include "runtime/HouseKeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/Event.h"
#include "runtime/Exception.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceUnits.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::Eventually;

// Records each data source swept; a round ends with data source 6.
class SweepLog {
 public:
  // Appends under the mutex so the sweep thread and the checking thread see one sequence; each 6
  // also ends a round.
  void swept(int dataSource) {
    std::lock_guard<std::mutex> guard(mutex_);
    sources_.push_back(dataSource);
    if (dataSource == 6) rounds_.fetch_add(1);
  }
  std::vector<int> sources() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sources_;
  }
  int rounds() const { return rounds_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<int> sources_;
  // Atomic so Eventually can poll rounds() without taking the mutex.
  std::atomic<int> rounds_{0};
};

class HouseKeeper : public CoreTest {};

TEST_F(HouseKeeper, SweepsAtOnceAndAgainWhenWoken) {
  SweepLog log;
  // Keeps dump-level tracing on for the housekeeper unit so the start line is captured.
  RAS1_FlagsScope dump(ZORTraceUnit::HouseKeeper, RAS1_DUMP | RAS1_ERROR);
  // The callback gets each data source number; one round as the keeper drives it is 0, 1, 2, then
  // 6.
  auto keeper = std::make_unique<ZORHouseKeeper>([&](int d) { log.swept(d); });
  EXPECT_EQ(keeper->startBackgroundThread(), 1);
  // The first round runs as soon as the thread starts, without waiting for the interval.
  ASSERT_TRUE(Eventually([&] { return log.rounds() == 1; }));
  EXPECT_EQ(log.sources(), (std::vector<int>{0, 1, 2, 6}));
  EXPECT_TRUE(saw("Starting housekeeping thread"));

  // The wake event without the stop flag: the next round, not 900 s later.
  keeper->getWakeEvent().post();
  ASSERT_TRUE(Eventually([&] { return log.rounds() == 2; }));
  EXPECT_EQ(log.sources(), (std::vector<int>{0, 1, 2, 6, 0, 1, 2, 6}));
  static_assert(ZORHouseKeeper::SweepIntervalSeconds == 900);

  // Destruction posts the wake event with the stop flag and waits for the thread, which then
  // starts no further round.
  keeper.reset();  // returns at once: the wait ends with the shutdown's post
  EXPECT_EQ(log.rounds(), 2);
}

TEST_F(HouseKeeper, FailedSweepIsShownOnceAndTheOtherSourcesAreStillSwept) {
  SweepLog log;
  auto keeper = std::make_unique<ZORHouseKeeper>([&](int d) {
    // Source 1 raises in every round, so it is never logged.
    if (d == 1) ZORRaise(ZORException(ZORReturnCode::DeadlockAverted, 1, 1, 1, 2, 0));
    // rounds() is 1 only while the second round runs, so bad_alloc hits source 2 just then: round
    // one logs 0, 2, 6 and round two logs 0, 6.
    if (d == 2 && log.rounds() == 1) throw std::bad_alloc();
    log.swept(d);
  });
  ASSERT_EQ(keeper->startBackgroundThread(), 1);
  ASSERT_TRUE(Eventually([&] { return log.rounds() == 1; }));
  EXPECT_EQ(log.sources(), (std::vector<int>{0, 2, 6}));
  // After round one the deadlock message from source 1 has been written once.
  EXPECT_EQ(count("ZORA0002E A deadlock condition was averted exception caught in zorchoke "
                  "ZORHouseKeeper::backgroundProcessing."),
            1);

  keeper->getWakeEvent().post();
  ASSERT_TRUE(Eventually([&] { return log.rounds() == 2; }));
  EXPECT_EQ(log.sources(), (std::vector<int>{0, 2, 6, 0, 6}));
  // A non-ZOR exception such as bad_alloc is reported with the general "An exception was caught"
  // text.
  EXPECT_EQ(count("ZORA0002E An exception was caught exception caught in zorchoke "
                  "ZORHouseKeeper::backgroundProcessing."),
            1);
  keeper.reset();
}

TEST_F(HouseKeeper, ShutdownDuringARoundWaitsForAllFourSources) {
  SweepLog log;
  ZOREvent inSweep;
  ZOREvent release;
  // Only the first round's source 0 blocks, holding that round open until release is posted.
  auto keeper = std::make_unique<ZORHouseKeeper>([&](int d) {
    if (d == 0 && log.rounds() == 0) {
      inSweep.post();
      release.wait();
    }
    log.swept(d);
  });
  ASSERT_EQ(keeper->startBackgroundThread(), 1);
  inSweep.wait();
  std::atomic<bool> deleted{false};
  // The reset runs on its own thread because the destructor is expected to block until the open
  // round ends.
  std::thread deleter([&] {
    keeper.reset();
    deleted = true;
  });
  // After 30 ms the deleter must still be blocked inside the destructor.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(deleted.load());
  release.post();
  deleter.join();
  // Released, the round goes on through 1, 2 and 6, and the stop request keeps a second round from
  // starting.
  EXPECT_EQ(log.sources(), (std::vector<int>{0, 1, 2, 6}));  // the round ended, no other began
}

TEST_F(HouseKeeper, EmptySweepSweepsNothing) {
  // Built with no sweep callback: the thread still starts and the rounds do nothing.
  ZORHouseKeeper keeper;
  EXPECT_EQ(keeper.startBackgroundThread(), 1);
  // isA gives the type code of the class.
  EXPECT_EQ(keeper.isA(), 0x7FD7);
}

}  // namespace
