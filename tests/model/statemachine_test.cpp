// One anchor driven through its samples: merges, rates, the historical
// sample, aging, and what each request hands to the table callback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "model/ResourceAnchor.h"
#include "runtime/Lock.h"
#include "tests/model/TestAnchorSample.h"

namespace {

using zortest::AnchorSample;
using zortest::CallbackRecorder;
using zortest::fakeServer;
using zortest::Handed;

constexpr auto Current = ZORResourceAnchor::CurrentSample;
constexpr auto History = ZORResourceAnchor::HistoricalSample;

class AnchorStates : public ::testing::Test {
 protected:
  int current() { return anchor.returnSamples(CallbackRecorder::callback, recorder.parms(), Current, fakeServer()); }
  int history() { return anchor.returnSamples(CallbackRecorder::callback, recorder.parms(), History, fakeServer()); }
  const Handed& last() const { return recorder.calls.back(); }

  ZORResourceAnchor anchor{AnchorSample::Type, "app"};
  CallbackRecorder recorder;
};

// A second sample of one collection is merged into the last one and freed;
// the collection id and the aging flags stay, and a non-interval last
// sample reports no deltas until the next collection.
TEST_F(AnchorStates, MergesSamplesOfOneCollection) {
  anchor.saveNewSample(AnchorSample::make(false, 1000, 1, 100, 10), 5);
  const ZORSample* first = anchor.getLastSample();
  anchor.saveNewSample(AnchorSample::make(false, 1010, 2, 50, 5), 5);
  ASSERT_EQ(anchor.getLastSample(), first);
  EXPECT_EQ(first->getTotalCount(AnchorSample::Counter), 150);
  EXPECT_EQ(first->getTotalCount(AnchorSample::FromZero), 15);
  EXPECT_EQ(anchor.getLastCollectionId(), 5u);

  EXPECT_EQ(current(), 1);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(last().sample, first);
  EXPECT_EQ(last().parms, recorder.parms());
  EXPECT_EQ(last().server, fakeServer());
  EXPECT_EQ(last().plain, 2);
  EXPECT_EQ(last().counterDelta, -1);
  EXPECT_EQ(last().fromZeroDelta, -1);
  EXPECT_FALSE(last().ratesCalculated);

  anchor.markObsoletePending();
  anchor.saveNewSample(AnchorSample::make(false, 1020, 3, 1, 1), 5);
  EXPECT_TRUE(anchor.isObsoletePending());
  EXPECT_EQ(anchor.getLastSample(), first);
  EXPECT_EQ(first->getTotalCount(AnchorSample::Counter), 151);
}

// A new collection computes rates against the previous last sample; id 0
// never merges and leaves the last collection id.
TEST_F(AnchorStates, ComputesRatesAcrossCollections) {
  anchor.saveNewSample(AnchorSample::make(false, 1000, 1, 1000, 10, 100.0, 4), 1);
  anchor.saveNewSample(AnchorSample::make(false, 1060, 2, 1600, 25, 400.0, 10), 2);
  ASSERT_EQ(current(), 1);
  EXPECT_EQ(last().duration, 60);
  EXPECT_EQ(last().counterDelta, 600);
  EXPECT_EQ(last().counterRate, 10000);  // 0.600 per second at scale 3
  EXPECT_EQ(last().fromZeroDelta, 15);
  EXPECT_EQ(last().statAverage, 50);  // (400 - 100) / (10 - 4)

  const ZORSample* before = anchor.getLastSample();
  anchor.saveNewSample(AnchorSample::make(false, 1120, 3, 2200, 30), 0);
  EXPECT_NE(anchor.getLastSample(), before);
  EXPECT_EQ(anchor.getLastCollectionId(), 2u);
  anchor.saveNewSample(AnchorSample::make(false, 1180, 4, 2500, 30), 0);
  ASSERT_EQ(current(), 1);
  EXPECT_EQ(last().counterDelta, 300);
  EXPECT_EQ(anchor.getLastCollectionId(), 2u);
}

// The first interval sample is also the first historical sample (a copy);
// a merge adds into it with mergeSampleData, a new collection with
// mergeIntoHistoricalSample. A history request consumes it.
TEST_F(AnchorStates, AccumulatesIntervalSamplesIntoTheHistoricalSample) {
  anchor.saveNewSample(AnchorSample::make(true, 1000, 1, 100, 10), 1);
  anchor.saveNewSample(AnchorSample::make(true, 1030, 2, 40, 4), 1);    // merged: duration stays
  anchor.saveNewSample(AnchorSample::make(true, 1090, 3, 60, 6), 2);    // accumulated: duration adds

  ASSERT_EQ(history(), 1);
  ASSERT_EQ(recorder.calls.size(), 1u);
  const Handed& handed = last();
  EXPECT_NE(handed.sample, anchor.getLastSample());
  EXPECT_EQ(handed.duration, 120);
  EXPECT_EQ(handed.plain, 3);
  EXPECT_EQ(handed.counterDelta, 200);
  EXPECT_EQ(handed.counterRate, 200 * 1000 / 120);
  EXPECT_EQ(handed.fromZeroDelta, 20);

  EXPECT_EQ(history(), 1);  // nothing left to hand, still served
  EXPECT_EQ(recorder.calls.size(), 1u);
  ASSERT_EQ(current(), 1);
  EXPECT_EQ(last().counterDelta, 60);
}

TEST_F(AnchorStates, FirstIntervalSampleIsACopyWithItsRatesReset) {
  anchor.saveNewSample(AnchorSample::make(true, 1000, 1, 100, 10), 1);
  const ZORSample* historical = anchor.getLastHistoricalSample();
  ASSERT_NE(historical, nullptr);
  EXPECT_NE(historical, anchor.getLastSample());
  EXPECT_EQ(historical->getNumericData(AnchorSample::Counter), 100);
  EXPECT_EQ(historical->getDuration(), 60);
}

TEST_F(AnchorStates, WithoutKeepHistoricalNothingAccumulates) {
  anchor.setKeepHistorical(0);
  anchor.saveNewSample(AnchorSample::make(true, 1000, 1, 100, 10), 1);
  anchor.saveNewSample(AnchorSample::make(true, 1060, 1, 100, 10), 2);
  anchor.saveNewHistoricalSample(AnchorSample::make(true, 1060, 1, 100, 10));
  EXPECT_EQ(anchor.getLastHistoricalSample(), nullptr);
  EXPECT_EQ(history(), 1);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(AnchorStates, HistoricalSampleWithoutLastSampleHandsNothing) {
  anchor.saveNewHistoricalSample(AnchorSample::make(false, 1000, 1, 100, 10));
  ASSERT_NE(anchor.getLastHistoricalSample(), nullptr);
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(history(), 0);
  EXPECT_TRUE(recorder.calls.empty());
}

// obsolete pending -> history request -> logically deleted -> a new
// collection -> active again, with no rates against the stale sample.
TEST_F(AnchorStates, AgesThroughHistoryRequestAndComesBackActive) {
  anchor.saveNewSample(AnchorSample::make(false, 1000, 1, 1000, 10), 1);
  anchor.saveNewSample(AnchorSample::make(false, 1060, 2, 1600, 25), 2);
  anchor.markObsoletePending();
  EXPECT_EQ(anchor.isObsolete(3), 1);

  EXPECT_EQ(current(), 0);
  EXPECT_TRUE(recorder.calls.empty());

  ASSERT_EQ(history(), 1);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(last().plain, 2);
  EXPECT_EQ(last().counterDelta, -1);  // a copy, rated against no earlier historical sample
  EXPECT_EQ(last().fromZeroDelta, 25);
  EXPECT_EQ(last().sample, anchor.getLastHistoricalSample());
  EXPECT_TRUE(anchor.isLogicallyDeleted());
  EXPECT_FALSE(anchor.isObsoletePending());
  EXPECT_EQ(anchor.getLastSample(), nullptr);
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(history(), 0);

  anchor.saveNewSample(AnchorSample::make(false, 1120, 3, 2000, 30), 3);
  EXPECT_FALSE(anchor.isLogicallyDeleted());
  EXPECT_FALSE(anchor.isObsoletePending());
  EXPECT_EQ(anchor.getLastHistoricalSample(), nullptr);  // a non-interval sample drops it
  ASSERT_EQ(current(), 1);
  EXPECT_EQ(last().counterDelta, -1);
  EXPECT_EQ(last().fromZeroDelta, -1);

  anchor.saveNewSample(AnchorSample::make(false, 1180, 4, 2600, 30), 4);
  ASSERT_EQ(current(), 1);
  EXPECT_EQ(last().counterDelta, 600);
  EXPECT_EQ(last().counterRate, 10000);
}

TEST_F(AnchorStates, IntervalHistoryRequestOfObsoleteAnchorDeletesItLogically) {
  anchor.saveNewSample(AnchorSample::make(true, 1000, 1, 100, 10), 1);
  anchor.markObsoletePending();
  ASSERT_EQ(history(), 1);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_TRUE(anchor.isLogicallyDeleted());
  EXPECT_NE(anchor.getLastSample(), nullptr);
}

// A history request on a non-interval anchor whose copy is not kept (keep-
// historical 0, or logically deleted) still hands a readable copy, applies the
// aging of the save, and frees the copy afterwards (LeakSanitizer checks).
TEST_F(AnchorStates, HistoryRequestHandsTheCopyEvenWhenTheAnchorDiscardsIt) {
  struct Case {
    int keep;
    bool obsolete;
    bool deleted;  // reached through a reset of an obsolete anchor
    bool lastAfter;
    bool deletedAfter;
  } cases[] = {
      {0, false, false, true, false},
      {0, true, false, false, true},
      {1, false, true, true, false},
      {0, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " obsolete " << c.obsolete << " deleted " << c.deleted);
    ZORResourceAnchor subject(AnchorSample::Type, "app");
    CallbackRecorder calls;
    subject.saveNewSample(AnchorSample::make(false, 1000, 7, 70, 7), 1);
    if (c.deleted) {
      subject.markObsoletePending();
      subject.resetHistoricalSample();
    }
    subject.setKeepHistorical(c.keep);
    if (c.obsolete) subject.markObsoletePending();

    EXPECT_EQ(subject.returnSamples(CallbackRecorder::callback, calls.parms(), History, fakeServer()), 1);
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].plain, 7);
    EXPECT_EQ(calls.calls[0].fromZeroDelta, -1);  // rates reset on the copy
    EXPECT_NE(calls.calls[0].sample, subject.getLastSample());
    EXPECT_EQ(subject.getLastHistoricalSample(), nullptr);
    EXPECT_EQ(subject.getLastSample() != nullptr, c.lastAfter);
    EXPECT_EQ(subject.isLogicallyDeleted(), c.deletedAfter);
    EXPECT_FALSE(subject.isObsoletePending());
  }
}

// A clone that raises (the allocator out of storage) leaves the anchor as it
// was, and frees the sample it was given (LeakSanitizer checks).
TEST_F(AnchorStates, RaisingCloneLeavesTheAnchorAsItWas) {
  struct Resetter {
    ~Resetter() { AnchorSample::failClones = false; }
  } resetter;
  anchor.saveNewSample(AnchorSample::make(false, 1000, 1, 100, 10), 1);
  const ZORSample* last = anchor.getLastSample();

  AnchorSample::failClones = true;
  // A first interval sample of a new collection, then of the same one: each
  // would clone the first historical sample.
  EXPECT_THROW(anchor.saveNewSample(AnchorSample::make(true, 1060, 2, 200, 20), 2), std::bad_alloc);
  EXPECT_THROW(anchor.saveNewSample(AnchorSample::make(true, 1060, 2, 200, 20), 1), std::bad_alloc);
  EXPECT_THROW(history(), std::bad_alloc);
  ZORResourceAnchor target(AnchorSample::Type, "target");
  EXPECT_THROW(target = anchor, std::bad_alloc);
  AnchorSample::failClones = false;

  EXPECT_EQ(anchor.getLastSample(), last);
  EXPECT_EQ(last->getTotalCount(AnchorSample::Counter), 100);
  EXPECT_EQ(anchor.getLastCollectionId(), 1u);
  EXPECT_EQ(anchor.getLastHistoricalSample(), nullptr);
  EXPECT_EQ(target.getResourceName(), "target");
  EXPECT_EQ(target.getLastSample(), nullptr);
  EXPECT_TRUE(recorder.calls.empty());
}

// Current requests on a merged interval anchor, from two threads holding a
// real lock shared, see the rates computed at the store and write nothing
// (ThreadSanitizer checks the second part).
TEST(AnchorReaders, SharedReadersSeeRatesComputedAtTheStore) {
  ZORLock::init();
  ZORLock serverLock("server");
  ZORResourceAnchor anchor(AnchorSample::Type, "app");

  std::unique_ptr<AnchorSample> first(AnchorSample::make(true, 1000, 1, 100, 10, 300.0, 3));
  std::unique_ptr<AnchorSample> second(AnchorSample::make(true, 1030, 2, 40, 4, 200.0, 2));
  std::unique_ptr<ZORSample> expectedSample(first->clone());
  expectedSample->mergeSampleData(second.get());
  expectedSample->resetRates();
  expectedSample->calculateRates(nullptr);
  CallbackRecorder expected;
  CallbackRecorder::callback(expected.parms(), expectedSample.get(), nullptr);

  ASSERT_EQ(serverLock.get(ZORLock::Exclusive), 0);
  anchor.saveNewSample(first.release(), 1);
  anchor.saveNewSample(second.release(), 1);
  serverLock.release(ZORLock::Exclusive);
  ASSERT_TRUE(anchor.getLastSample()->ratesAreCalculated());

  constexpr int Rounds = 200;
  CallbackRecorder readers[2];
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (CallbackRecorder& reader : readers)
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < Rounds; ++i) {
        ZORLockGuard hold(serverLock, ZORLock::Shared);
        anchor.returnSamples(CallbackRecorder::callback, reader.parms(), Current, fakeServer());
      }
    });
  for (auto& thread : threads) thread.join();

  const Handed& want = expected.calls.at(0);
  EXPECT_EQ(want.counterDelta, 140);
  for (const CallbackRecorder& reader : readers) {
    ASSERT_EQ(reader.calls.size(), static_cast<std::size_t>(Rounds));
    for (const Handed& seen : reader.calls) {
      EXPECT_EQ(seen.counterDelta, want.counterDelta);
      EXPECT_EQ(seen.counterRate, want.counterRate);
      EXPECT_EQ(seen.fromZeroDelta, want.fromZeroDelta);
      EXPECT_EQ(seen.statAverage, want.statAverage);
      EXPECT_EQ(seen.duration, want.duration);
    }
  }
}

// Seeded random walks through every operation, checked against a small
// model of the anchor's states; the sanitizers check that every handed
// sample is live and nothing leaks.
struct Model {
  bool hasLast = false, hasHistorical = false, lastInterval = false;
  bool obsolete = false, deleted = false;
  int keep = 1;
  unsigned lastCollection = 0;

  void settleHistoricalSave() {
    if (obsolete) {
      hasLast = false;
      deleted = true;
    } else {
      deleted = false;
    }
    obsolete = false;
  }
  void save(bool interval, unsigned id) {
    if (id != 0 && id == lastCollection && hasLast) {
      if (interval && keep) hasHistorical = true;
      return;
    }
    hasLast = true;
    lastInterval = interval;
    if (id != 0) lastCollection = id;
    if (interval && keep) hasHistorical = true;
    if (obsolete || deleted) {
      if (!interval) hasHistorical = false;
      obsolete = deleted = false;
    }
  }
  void saveHistorical() {
    if (!deleted && keep) hasHistorical = true;
    settleHistoricalSave();
  }
  void reset() {
    hasHistorical = false;
    if (obsolete) {
      obsolete = false;
      deleted = true;
    }
  }
  // Result and number of samples handed.
  std::pair<int, int> request(bool historical) {
    if (!hasLast) return {0, 0};
    if (historical) {
      if (lastInterval) {
        if (!hasHistorical) return {1, 0};
        reset();
        return {1, 1};
      }
      saveHistorical();
      return {1, 1};
    }
    if (obsolete) return {0, 0};
    return {1, 1};
  }
};

TEST(AnchorRandomWalk, SeededSequencesKeepTheStatesConsistent) {
  for (unsigned seed : {1u, 2u, 3u, 42u, 4711u, 20240601u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    ZORResourceAnchor anchor(AnchorSample::Type, "walk");
    CallbackRecorder recorder;
    Model model;
    unsigned collection = 1;
    std::uint64_t time = 1000;

    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const bool interval = pick(2) == 0;
      time += 10;
      auto sample = [&] { return AnchorSample::make(interval, time, pick(50), pick(5000), pick(5000), pick(900), 1 + pick(9)); };
      const std::size_t callsBefore = recorder.calls.size();
      std::pair<int, int> expected{-1, 0};
      int result = -1;
      switch (pick(9)) {
        case 0: {
          const unsigned id = ++collection;
          anchor.saveNewSample(sample(), id);
          model.save(interval, id);
          break;
        }
        case 1:
          anchor.saveNewSample(sample(), collection);
          model.save(interval, collection);
          break;
        case 2:
          anchor.saveNewSample(sample(), 0);
          model.save(interval, 0);
          break;
        case 3:
          anchor.saveNewHistoricalSample(sample());
          model.saveHistorical();
          break;
        case 4:
        case 5: {
          const bool historical = pick(2) == 0;
          result = anchor.returnSamples(CallbackRecorder::callback, recorder.parms(),
                                        historical ? ZORResourceAnchor::HistoricalSample
                                                   : ZORResourceAnchor::CurrentSample,
                                        fakeServer());
          expected = model.request(historical);
          break;
        }
        case 6:
          anchor.markObsoletePending();
          if (!model.deleted) model.obsolete = true;
          break;
        case 7:
          anchor.resetHistoricalSample();
          model.reset();
          break;
        default: {
          const int keep = pick(2);
          anchor.setKeepHistorical(keep);
          model.keep = keep;
          break;
        }
      }
      ASSERT_FALSE(anchor.isObsoletePending() && anchor.isLogicallyDeleted());
      if (expected.first >= 0) {
        ASSERT_EQ(result, expected.first);
        ASSERT_EQ(recorder.calls.size() - callsBefore, static_cast<std::size_t>(expected.second));
      }
      ASSERT_EQ(anchor.getLastSample() != nullptr, model.hasLast);
      ASSERT_EQ(anchor.isObsoletePending(), model.obsolete);
      ASSERT_EQ(anchor.isLogicallyDeleted(), model.deleted);
      ASSERT_EQ(anchor.getLastCollectionId(), model.lastCollection);
    }
  }
}

}  // namespace
