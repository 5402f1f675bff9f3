// Deltas, rates, percents and averages against the previous sample, the
// merges, history, and the readers.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Time.h"
#include "tests/transport/TestSamples.h"
#include "transport/Sample.h"

namespace {

using zortest::KindsSample;

constexpr long long kMax = LLONG_MAX;

// A sample at a time with the given raw values (key, value).
std::unique_ptr<KindsSample> at(std::uint64_t time, std::initializer_list<std::pair<int, long long>> values,
                                bool interval = false) {
  auto sample = std::make_unique<KindsSample>();
  sample->setInterval(interval);
  sample->setSampleTime(time);
  for (const auto& [key, value] : values) sample->saveNumericData(key, value);
  return sample;
}

TEST(Rates, FirstSampleOfANonIntervalResource) {
  auto first = at(1000, {{65, 500}, {314, 40}});
  first->calculateRates(nullptr);
  EXPECT_EQ(first->getDuration(), 0);
  // Kind 2 needs a previous sample.
  EXPECT_EQ(first->getNumericData(65), -1);
  EXPECT_EQ(first->getRate(65), -1);
  // Kind 3 starts from zero; its rate was never set.
  EXPECT_EQ(first->getNumericData(314), 40);
  EXPECT_EQ(first->getRate(314), 0);
  EXPECT_TRUE(first->ratesAreCalculated());
}

TEST(Rates, CounterOverSixtySeconds) {
  auto previous = at(1000, {{65, 1000}, {372, 10}});
  auto current = at(1060, {{65, 1600}, {372, 70}});
  current->calculateRates(previous.get());
  EXPECT_EQ(current->getDuration(), 60);
  EXPECT_EQ(current->getNumericData(65), 600);
  EXPECT_EQ(current->getRate(65), 10000);  // 10.000 a second at scale 3
  EXPECT_EQ(current->getNumericData(372), 60);
  EXPECT_EQ(current->getRate(372), 1);
  EXPECT_EQ(current->getTotalCount(65), 1600);
}

// Values near the ends of 64 bits saturate; under UBSan nothing overflows.
TEST(Rates, CountersNearTheLimitsSaturate) {
  struct Case {
    long long before;
    long long now;
    long long delta;
    long long rate;
  } cases[] = {
      {0, kMax, kMax, kMax},               // delta x 1000 / 1
      {LLONG_MIN, kMax, kMax, kMax},       // the difference itself
      {kMax - 2000, kMax, 2000, 2000000},  // sane values stay exact
      {LLONG_MIN, LLONG_MIN + 5, 5, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " -> " << c.now);
    auto previous = at(1000, {{65, c.before}});
    auto current = at(1001, {{65, c.now}});
    current->calculateRates(previous.get());
    EXPECT_EQ(current->getNumericData(65), c.delta);
    EXPECT_EQ(current->getRate(65), c.rate);
  }
}

TEST(Rates, FallenOrMissingCounterHasNoDelta) {
  auto previous = at(1000, {{65, 900}, {314, 50}});
  auto current = at(1060, {{65, 100}, {314, 60}, {372, 5}});
  current->calculateRates(previous.get());
  EXPECT_EQ(current->getNumericData(65), -1);
  EXPECT_EQ(current->getRate(65), -1);
  EXPECT_EQ(current->getNumericValueEntry(65)->delta, 0);
  // The previous sample lacks 372: no baseline.
  EXPECT_EQ(current->getNumericData(372), -1);
  EXPECT_EQ(current->getNumericData(314), 10);
}

// Times going backwards give duration 0, and a rate is only updated for a
// positive duration.
TEST(Rates, NonPositiveDurationsLeaveTheRate) {
  auto previous = at(2000, {{65, 1000}});
  auto current = at(1000, {{65, 1600}});
  current->calculateRates(previous.get());
  EXPECT_EQ(current->getDuration(), 0);
  EXPECT_EQ(current->getNumericData(65), 600);
  EXPECT_EQ(current->getRate(65), 0);  // computed, never set

  // An interval sample keeps the duration it was sent, even a negative one.
  auto interval = at(1000, {{65, 300}}, true);
  interval->setDuration(-5);
  interval->calculateRates(previous.get());
  EXPECT_EQ(interval->getDuration(), -5);
  EXPECT_EQ(interval->getNumericData(65), 300);
  EXPECT_EQ(interval->getRate(65), 0);

  // A gap beyond 32 bits is the longest duration, not a wrapped one.
  auto far = at(1ULL << 40, {{65, 1600}});
  far->calculateRates(at(1, {{65, 1000}}).get());
  EXPECT_EQ(far->getDuration(), INT_MAX);
}

TEST(Rates, IntervalCountersStartFromZero) {
  auto previous = at(1000, {{65, 1000}}, true);
  auto current = at(1060, {{65, 120}, {314, 30}}, true);
  current->setDuration(60);
  current->calculateRates(previous.get());
  EXPECT_EQ(current->getDuration(), 60);
  EXPECT_EQ(current->getNumericData(65), 120);
  EXPECT_EQ(current->getRate(65), 2000);
  EXPECT_EQ(current->getNumericData(314), 30);
}

// Percents are computed after every other kind, so a base that stands later
// in the key list (704 before 703) or is itself a percent (756 of 754) is
// read as this sample's value.
TEST(Rates, PercentsOfTheirBase) {
  auto previous = at(1000, {{703, 1000}, {704, 100}, {310, 1000}, {311, 100}, {753, 0}, {754, 0}, {756, 0}});
  auto current =
      at(1060, {{703, 1400}, {704, 900}, {310, 2000}, {311, 350}, {753, 200}, {754, 50}, {756, 10}});
  current->calculateRates(previous.get());
  EXPECT_EQ(current->getPercent(704), 2);    // 800 / 400, scale 0
  EXPECT_EQ(current->getPercent(311), 250);  // 250 x 1000 / 1000
  EXPECT_EQ(current->getPercent(754), 2);    // 50 x 10 / 200
  EXPECT_EQ(current->getPercent(756), 200);  // 10 x 1000 / 50
  EXPECT_EQ(current->getNumericData(704), 800);
}

// A class with more percents than the first pass keeps a list of: every
// one is still computed. 70 copies of key 311 come before the one entry
// that holds its value, then its base 310.
constexpr auto ManyPercentKeys = [] {
  std::array<unsigned, 72> keys{};
  for (std::size_t i = 0; i < 71; ++i) keys[i] = 311;
  keys[71] = 310;
  return keys;
}();
class ManyPercentsSample : public ZORSample {
 public:
  ManyPercentsSample() : ZORSample(static_cast<unsigned>(ManyPercentKeys.size()), ManyPercentKeys.data()) {}
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement =
        makeKeyPlacementArray(ManyPercentKeys.data(), static_cast<int>(ManyPercentKeys.size()));
    return placement.data();
  }
};

TEST(Rates, PercentsBeyondTheFirstPassList) {
  ManyPercentsSample sample;
  // Placement names the last copy; the 70 entries before it count as
  // received zeros, so each becomes a computed percent too.
  ZORSample::NumericValue* last = sample.getNumericValueEntry(311);
  for (ZORSample::NumericValue* copy = last - 70; copy != last; ++copy) copy->present = 1;
  sample.saveNumericData(311, 30);
  sample.saveNumericData(310, 60);
  sample.calculateRates(nullptr);
  EXPECT_EQ(sample.getPercent(311), 500);  // 30 x 1000 / 60
}

// An absent or uncomputed base (-1) and a base of 0 leave the percent as it
// was, and the key counts as computed.
TEST(Rates, PercentWithoutABaseKeepsItsFormerValue) {
  auto first = at(1000, {{305, 10}, {1175, 5}, {311, 20}, {310, 5}});  // 305's base 314 absent
  first->calculateRates(nullptr);
  EXPECT_EQ(first->getPercent(305), 0);
  EXPECT_EQ(first->getPercent(1175), 0);
  EXPECT_EQ(first->getPercent(311), 4000);
  EXPECT_EQ(first->getNumericValueEntry(305)->computed, 1);

  first->resetRates();
  first->saveNumericData(310, -1);  // the base is gone now
  first->calculateRates(nullptr);
  EXPECT_EQ(first->getPercent(311), 4000);
}

TEST(Rates, Statistics) {
  struct Case {
    const char* name;
    bool interval;
    bool withPrevious;
    double total;
    double count;
    long long read;  // getNumericData(68) after calculateRates
  } cases[] = {
      {"new observations", false, true, 160.0, 7.0, 20000},  // (160-100) x 1000 / 3
      {"no new observations", false, true, 160.0, 4.0, -1},
      {"interval ignores the previous", true, true, 160.0, 4.0, 40000},  // 160 x 1000 / 4
      {"interval without observations", true, false, 10.0, 0.0, 0},
      {"total fell", false, true, 50.0, 9.0, -1},
      {"first sample", false, false, 10.0, 4.0, -1},
      {"infinite total", true, false, HUGE_VAL, 1.0, kMax},
      {"huge count", true, false, 5.0, 1e300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KindsSample previous;
    previous.saveStatInfoData(68, 100.0, 4.0);
    KindsSample current;
    current.setInterval(c.interval);
    current.saveStatInfoData(68, c.total, c.count);
    current.calculateRates(c.withPrevious ? &previous : nullptr);
    EXPECT_EQ(current.getNumericData(68), c.read);
  }

  // A previous sample that lacks the statistic gives no baseline.
  KindsSample lacking, current;
  current.saveStatInfoData(68, 10.0, 2.0);
  current.calculateRates(&lacking);
  EXPECT_EQ(current.getNumericData(68), -1);
}

TEST(Rates, NaNIsNeverStored) {
  KindsSample sample;
  sample.saveStatInfoData(68, NAN, 1.0);
  sample.saveStatInfoData(70, 1.0, NAN);
  EXPECT_EQ(sample.getTotalNumSamplesForStatinfo(68), -1);
  EXPECT_EQ(sample.getTotalNumSamplesForStatinfo(70), -1);
  sample.saveStatInfoData(68, 4.0, 2.0);
  sample.sumStatInfoData(68, NAN, 1.0);
  EXPECT_EQ(sample.getTotalForStatinfo(68), 4.0);
  EXPECT_EQ(sample.getTotalNumSamplesForStatinfo(68), 2);
}

TEST(Rates, CalculatedOnceUntilReset) {
  auto previous = at(1000, {{65, 1000}});
  auto other = at(1030, {{65, 1500}});
  auto current = at(1060, {{65, 1600}});
  current->calculateRates(previous.get());
  current->calculateRates(other.get());
  EXPECT_EQ(current->getNumericData(65), 600);
  EXPECT_EQ(current->getDuration(), 60);

  current->resetRates();
  EXPECT_FALSE(current->ratesAreCalculated());
  EXPECT_EQ(current->getDuration(), 0);
  EXPECT_EQ(current->getNumericData(65), -1);
  EXPECT_EQ(current->getRate(65), -1);
  EXPECT_EQ(current->getNumericValueEntry(65)->rate, 10000);  // kept, not reported

  current->calculateRates(other.get());
  EXPECT_EQ(current->getNumericData(65), 100);
  EXPECT_EQ(current->getDuration(), 30);

  auto interval = at(1000, {{65, 5}}, true);
  interval->setDuration(60);
  interval->calculateRates(nullptr);
  interval->resetRates();
  EXPECT_EQ(interval->getDuration(), 60);
}

TEST(Rates, MergeSampleData) {
  auto mine = at(1000, {{4, 1}, {65, 100}, {35, 10}, {36, 10}, {314, kMax - 1}});
  mine->saveStatInfoData(68, 10.0, 2.0);
  mine->saveStringData(5, "mine");
  auto other = at(2000, {{4, 2}, {65, -1}, {35, 20}, {36, 5}, {314, 10}, {372, 7}});
  other->saveStatInfoData(68, 5.0, 1.0);
  other->saveStatInfoData(70, 1.0, 1.0);
  other->saveStringData(5, "other");

  mine->mergeSampleData(other.get());
  EXPECT_EQ(mine->getTotalCount(4), 2);       // replaced
  EXPECT_EQ(mine->getTotalCount(65), 100);    // the other's is absent
  EXPECT_EQ(mine->getTotalCount(35), 20);     // larger kept
  EXPECT_EQ(mine->getTotalCount(36), 5);      // smaller kept
  EXPECT_EQ(mine->getTotalCount(314), kMax);  // sum saturates
  EXPECT_EQ(mine->getTotalCount(372), 7);     // absent here: taken
  EXPECT_EQ(mine->getTotalForStatinfo(68), 15.0);
  EXPECT_EQ(mine->getTotalNumSamplesForStatinfo(68), 3);
  EXPECT_EQ(mine->getTotalForStatinfo(70), 1.0);
  EXPECT_EQ(mine->getStringData(5), "mine");  // a string already set is kept
  EXPECT_EQ(mine->getSampleTime(), 1000u);

  KindsSample empty;
  {
    RAS1_FlagsScope flags("ZORCRATE", RAS1_DUMP);
    RAS1_Capture capture;
    empty.mergeSampleData(other.get());
    EXPECT_TRUE(capture.contains("ZORSample::mergeSampleData current sample follows"));
    EXPECT_TRUE(capture.contains("ZORSample::mergeSampleData merging sample follows"));
    EXPECT_TRUE(capture.contains("Merging string data other for key 5 for sample type 1"));
    EXPECT_TRUE(capture.contains("ZORSample::mergeSampleData resulting merged sample follows"));
  }
  EXPECT_EQ(empty.getStringData(5), "other");
  mine->mergeSampleData(nullptr);  // nothing happens

  ZORSample bare;
  bare.mergeSampleData(other.get());
  EXPECT_EQ(bare.getTotalCount(65), 0);
}

TEST(Rates, HistoryAddsIntervals) {
  auto history = at(1000, {{65, 100}, {314, 7}}, true);
  history->setDuration(60);
  auto next = at(1060, {{65, 50}, {314, 3}}, true);
  next->setDuration(60);
  history->mergeIntoHistoricalSample(next.get());
  EXPECT_EQ(history->getDuration(), 120);
  EXPECT_EQ(history->getSampleTime(), 1060u);
  EXPECT_EQ(history->getTotalCount(65), 150);
  EXPECT_EQ(history->getTotalCount(314), 10);

  next->setDuration(INT_MAX);
  history->mergeIntoHistoricalSample(next.get());
  EXPECT_EQ(history->getDuration(), INT_MAX);
}

// Any key id reaches the readers: outside 0..1490 it is a key the class lacks.
TEST(Rates, ReadersOfKeysTheClassLacks) {
  auto sample = at(1000, {{65, 1}});
  sample->calculateRates(nullptr);
  for (unsigned key : {3u, 1491u, 5000u, 0x80000000u, UINT_MAX}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(sample->getRate(key), 0);
    EXPECT_EQ(sample->getPercent(key), 0);
    EXPECT_EQ(sample->getTotalCount(key), 0);
    EXPECT_EQ(sample->getTotalForStatinfo(key), 0.0);
    EXPECT_EQ(sample->getTotalNumSamplesForStatinfo(key), 0);
    sample->sumNumericData(static_cast<int>(key), 5);
    sample->sumStatInfoData(key, 1.0, 1.0);
    sample->saveStatInfoData(key, 1.0, 1.0);
  }
  // Readers of another kind answer 0; absent values -1.
  EXPECT_EQ(sample->getRate(4), 0);
  EXPECT_EQ(sample->getPercent(65), 0);
  EXPECT_EQ(sample->getTotalCount(4), -1);
  EXPECT_EQ(sample->getTotalForStatinfo(68), -1.0);
  EXPECT_EQ(sample->getTotalCount(68), -1);
  sample->saveStatInfoData(68, 3.0, 2.0);
  EXPECT_EQ(sample->getTotalCount(68), 0);
  EXPECT_EQ(sample->getTotalForStatinfo(65), 0.0);
}

TEST(Rates, CopySampleTimeAndDuration) {
  KindsSample sample;
  sample.setSampleTime(ZORTime::UnixEpochOffset + 1704067200ULL);
  sample.setDuration(60);
  char area[20];
  std::memset(area, 'x', sizeof area);
  long duration = 0;
  sample.copySampleTimeAndDuration(area, &duration);
  char expected[17] = {};
  ZORTime(sample.getSampleTime()).getCTTime(expected, sizeof expected);
  EXPECT_EQ(std::string(area, 16), std::string(expected, 16));
  EXPECT_EQ(std::string(area + 16, 4), "xxxx");
  EXPECT_EQ(duration, 60);

  sample.setSampleTime(0);  // no time: sixteen blanks
  sample.copySampleTimeAndDuration(area, &duration);
  EXPECT_EQ(std::string(area, 16), std::string(16, ' '));
  EXPECT_EQ(area[16], 'x');
}

TEST(Rates, ScaleFactorMultipliers) {
  const unsigned expected[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 1000000, 1000000};
  for (unsigned scale = 0; scale < std::size(expected); ++scale)
    EXPECT_EQ(ZORSample::getScaleFactorMultiplier(scale), expected[scale]) << scale;
  EXPECT_EQ(ZORSample::getScaleFactorMultiplier(UINT_MAX), 1000000u);
}

// Fakes of the server and anchors that the summaries work through.
struct FakeAnchor {
  const ZORSample* last;
  const ZORSample* getLastSample() const { return last; }
};

struct FakeServer {
  struct Saved {
    std::unique_ptr<ZORSample> sample;
    int type;
    unsigned collection;
  };
  std::vector<Saved> saved;
  void saveSample(ZORSample* sample, int type, unsigned collection) {
    saved.push_back({std::unique_ptr<ZORSample>(sample), type, collection});
  }
};

TEST(Rates, SaveSummarizedSamplesFilesResetClones) {
  auto first = at(1000, {{65, 5}, {314, 3}});
  first->calculateRates(nullptr);
  auto second = at(2000, {{4, 9}});
  FakeAnchor anchors[] = {{first.get()}, {nullptr}, {second.get()}};
  std::vector<FakeAnchor*> range = {&anchors[0], nullptr, &anchors[1], &anchors[2]};
  FakeServer server;
  ZORSample::saveSummarizedSamples(server, range, 42u);

  ASSERT_EQ(server.saved.size(), 2u);
  EXPECT_NE(server.saved[0].sample.get(), first.get());
  EXPECT_FALSE(server.saved[0].sample->ratesAreCalculated());
  EXPECT_EQ(server.saved[0].sample->getNumericData(314), -1);
  EXPECT_EQ(server.saved[0].sample->getTotalCount(314), 3);
  EXPECT_TRUE(first->ratesAreCalculated());  // the anchor's own sample is untouched
  EXPECT_EQ(server.saved[1].sample->getNumericData(4), 9);
  for (const auto& s : server.saved) {
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.collection, 42u);
  }

  // Owning pointers work as well.
  std::vector<std::unique_ptr<FakeAnchor>> owned;
  owned.push_back(std::make_unique<FakeAnchor>(FakeAnchor{second.get()}));
  ZORSample::saveSummarizedSamples(server, owned, 43u);
  EXPECT_EQ(server.saved.size(), 3u);
}

}  // namespace
