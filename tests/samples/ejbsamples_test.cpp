// The EJB-based samples: container totals folded from per-kind counters and
// statistics, the EJB remap of per-kind figures to 209/210, and the anchors
// the four classes file their samples under. Statistics reach these samples
// only as keyword text, so that is how they are fed here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "model/ContainerAnchors.h"
#include "samples/EJBSamples.h"

namespace {

constexpr long long kMax = LLONG_MAX;
constexpr long long kMin = LLONG_MIN;

template <class T>
std::unique_ptr<T> fromText(const char* text) {
  auto sample = std::make_unique<T>();
  sample->buildFromSampleString(text);
  return sample;
}

struct StatPair {
  double total;
  long long count;
};

StatPair statOf(const ZORSample& sample, unsigned key) {
  return {sample.getTotalForStatinfo(key), sample.getTotalNumSamplesForStatinfo(key)};
}

TEST(ContainerSample, PerKindCountersAreHeldOnlyAsTheirTotals) {
  auto sample = fromText<ZORContainerSample>("entityBeanCreates=5\nstatefulBeanCreates=3");
  EXPECT_EQ(sample->getTotalCount(174), 8);
  EXPECT_EQ(sample->getTotalCount(159), -1);  // a slot, never filled
  EXPECT_EQ(sample->getTotalCount(170), -1);

  // Each row of the counter table, alone in a sample.
  for (const auto& row : ZORContainerSample::CounterTotals) {
    ZORContainerSample one;
    one.saveNumericData(row.perKind, 7);
    EXPECT_EQ(one.getTotalCount(static_cast<unsigned>(row.total)), 7) << row.perKind;
    EXPECT_EQ(one.getTotalCount(static_cast<unsigned>(row.perKind)), -1) << row.perKind;
  }

  // All kinds of one total, and a repeated value, add up.
  ZORContainerSample all;
  for (int key : {152, 157, 168, 168}) all.saveNumericData(key, 10);
  EXPECT_EQ(all.getTotalCount(178), 40);

  // Counters without a row are stored as received.
  all.saveNumericData(163, 11);
  all.saveNumericData(164, 12);
  EXPECT_EQ(all.getTotalCount(163), 11);
  EXPECT_EQ(all.getTotalCount(164), 12);
}

TEST(ContainerSample, KeywordTextKeepsTheFirstRowOfAnyRepeatedKeyword) {
  struct Case {
    const char* text;
    unsigned total;
    long long value;
  };
  const Case cases[] = {
      {"creates=5", 174, 5},      {"CREATES=5", 174, 5},       {"removes=6", 175, 6},
      {"activates=7", 176, 7},    {"passivates=8", 177, 8},    {"instantiates=9", 178, 9},
      {"destroys=10", 179, 10},   {"creates=5\ncreates=4", 174, 9},
  };
  for (const Case& c : cases) {
    auto sample = fromText<ZORContainerSample>(c.text);
    EXPECT_EQ(sample->getTotalCount(c.total), c.value) << c.text;
  }
}

TEST(ContainerSample, PerKindStatisticsAddIntoTheirTotalAndStayAsReceived) {
  auto sample = fromText<ZORContainerSample>("entityBeansLive=10/2\nstatelessBeansLive=4/1");
  const StatPair lives = statOf(*sample, 181);
  EXPECT_DOUBLE_EQ(lives.total, 14.0);
  EXPECT_EQ(lives.count, 3);
  EXPECT_DOUBLE_EQ(statOf(*sample, 154).total, 10.0);
  EXPECT_EQ(statOf(*sample, 154).count, 2);
  EXPECT_DOUBLE_EQ(statOf(*sample, 150).total, 4.0);

  // Two pairs for one per-kind key: both in the total, the last one kept.
  auto twice = fromText<ZORContainerSample>("statefulBeansActive=6/2\nstatefulBeansActive=1/1");
  EXPECT_DOUBLE_EQ(statOf(*twice, 180).total, 7.0);
  EXPECT_EQ(statOf(*twice, 180).count, 3);
  EXPECT_DOUBLE_EQ(statOf(*twice, 166).total, 1.0);

  // 156 is a counter: as a pair it feeds 182 and is not kept.
  ZORContainerSample load;
  load.saveStatInfoData(156, 6.0, 2.0);
  EXPECT_DOUBLE_EQ(statOf(load, 182).total, 6.0);
  EXPECT_EQ(statOf(load, 182).count, 2);
  EXPECT_EQ(load.getTotalCount(156), -1);

  // The average of a total is computed like any statistic's.
  sample->calculateRates(nullptr);
  ZORContainerSample later;
  later.buildFromSampleString("entityBeansLive=24/4\nstatelessBeansLive=4/1");
  later.calculateRates(sample.get());
  EXPECT_EQ(later.getNumericData(181), 7000);  // (28 - 14) / (5 - 3), scale 3
}

// Collector counters of several kinds together may pass the 64-bit limits:
// the totals saturate, by keyed store, by keyword text and by merging.
TEST(ContainerSample, TotalsSaturateAtTheLimits) {
  ZORContainerSample keyed;
  keyed.saveNumericData(159, kMax);
  keyed.saveNumericData(170, 5);
  EXPECT_EQ(keyed.getTotalCount(174), kMax);

  ZORContainerSample low;
  low.saveNumericData(160, kMin);
  low.saveNumericData(171, -5);
  EXPECT_EQ(low.getTotalCount(175), kMin);

  auto text = fromText<ZORContainerSample>("entityBeanCreates=9223372036854775807\nstatefulBeanCreates=5");
  EXPECT_EQ(text->getTotalCount(174), kMax);

  ZORContainerSample merged;
  merged.saveNumericData(159, 5);
  merged.mergeSampleData(&keyed);
  EXPECT_EQ(merged.getTotalCount(174), kMax);

  // A rate against a previous total at the other end stays defined.
  ZORContainerSample previous;
  previous.saveNumericData(159, kMin);
  previous.setSampleTime(keyed.getSampleTime() - 1);
  keyed.calculateRates(&previous);
  EXPECT_EQ(keyed.getNumericData(174), kMax);
}

TEST(ContainerSample, AbsentPerKindCounterLeavesItsTotalAlone) {
  ZORContainerSample sample;
  sample.saveNumericData(159, 5);
  sample.saveNumericData(170, -1);
  EXPECT_EQ(sample.getTotalCount(174), 5);
  ZORContainerSample none;
  none.saveNumericData(170, -1);
  EXPECT_EQ(none.getTotalCount(174), -1);
}

TEST(ContainerSample, KeysOutsideTheTableAreKeysItLacks) {
  ZORContainerSample sample;
  for (int key : {-1, INT_MIN, 1491, 0x7FFFFFFF, 0}) {
    sample.saveNumericData(key, 5);
    sample.saveStatInfoData(static_cast<unsigned>(key), 1.0, 1.0);
    EXPECT_EQ(sample.getNumericData(key), 0) << key;
  }
  for (unsigned key : {0xFFFFFFFFu, 1491u, 0x80000000u}) {
    sample.saveStatInfoData(key, 1.0, 1.0);
    EXPECT_EQ(sample.getTotalCount(key), 0) << key;
    EXPECT_EQ(sample.getTotalForStatinfo(key), 0.0) << key;
  }
  for (unsigned key : ZORContainerSample::ContainerSampleIntKeys)
    EXPECT_EQ(sample.getTotalCount(key), -1) << "a stray key landed in " << key;
}

TEST(EJBSample, PerKindFiguresAreRemappedToLiveAndActive) {
  struct Case {
    const char* text;
    unsigned key;  // where the pair lands
    double total;
    long long count;
  };
  const Case cases[] = {
      {"entityBeansLive=10/2", 210, 10.0, 2},
      {"concurrentLives=9/3", 210, 9.0, 3},
      {"statelessBeansLive=4/1", 210, 4.0, 1},
      {"statefulBeansLive=8/4", 210, 8.0, 4},
      {"entityBeansActive=6/3", 209, 6.0, 3},
      {"concurrentActives=2/2", 209, 2.0, 2},
      {"statefulBeansActive=5/5", 209, 5.0, 5},
      // Each pair replaces the one before: the last kind stated wins.
      {"entityBeansLive=10/2\nstatelessBeansLive=4/1", 210, 4.0, 1},
      {"methodLoad=3/1", 211, 3.0, 1},
      {"poolSize=12/3", 128, 12.0, 3},
  };
  for (const Case& c : cases) {
    auto sample = fromText<ZOREJBSample>(c.text);
    EXPECT_DOUBLE_EQ(statOf(*sample, c.key).total, c.total) << c.text;
    EXPECT_EQ(statOf(*sample, c.key).count, c.count) << c.text;
  }

  // The received key has no slot of its own: reading it gives 0.
  auto stateful = fromText<ZOREJBSample>("statefulBeansLive=8/4");
  EXPECT_EQ(stateful->getNumericData(165), 0);
  EXPECT_EQ(stateful->getTotalForStatinfo(165), 0.0);

  // 151 is not remapped and has no slot: dropped without a trace.
  ZOREJBSample dropped;
  dropped.saveStatInfoData(151, 3.0, 1.0);
  for (unsigned key : ZOREJBSample::EJBSampleIntKeys) EXPECT_EQ(dropped.getTotalCount(key), -1) << key;
}

TEST(EJBSample, NamesAndAnchor) {
  auto sample = fromText<ZOREJBSample>("cont_name=Inventory\nbean_name=OrderBean\nbean_type=2");
  EXPECT_EQ(sample->getStringData(6), "Inventory");
  EXPECT_EQ(sample->getStringData(7), "OrderBean");
  EXPECT_EQ(sample->getResourceName(), "OrderBean");
  EXPECT_EQ(sample->getNumericData(200), 2);

  std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
  const ZOREJBAnchor expected("Inventory", "OrderBean");
  ASSERT_NE(anchor, nullptr);
  EXPECT_TRUE(anchor->isEqual(&expected));

  // Without a bean name: an empty name, and an anchor with an empty bean.
  auto nameless = fromText<ZOREJBSample>("cont_name=Inventory");
  EXPECT_EQ(nameless->getResourceName(), "");
  std::unique_ptr<ZORResourceAnchor> partial(nameless->getResourceAnchor());
  const ZOREJBAnchor empty("Inventory", "");
  EXPECT_TRUE(partial->isEqual(&empty));
}

TEST(EJBBasedSamples, AnchorsCarryNameAndSummaryKey) {
  struct Case {
    ZORSample* sample;
    const char* text;
    std::unique_ptr<ZORResourceAnchor> expected;
  };
  Case cases[] = {
      {new ZORContainerSample, "cont_name=C1\nsummary=1", std::make_unique<ZORContainerAnchor>("C1", 1u)},
      {new ZORContainerSample, "cont_name=C1", std::make_unique<ZORContainerAnchor>("C1", 0xFFFFFFFFu)},
      {new ZORTransactionSample, "cont_name=C1\nSUMMARY=0",
       std::make_unique<ZORContainerTransactionAnchor>("C1", 0u)},
      {new ZORObjectPoolSample, "cont_name=Pool\nsummary=4294967298",
       std::make_unique<ZORObjectPoolAnchor>("Pool", 2u)},  // the low 32 bits
  };
  for (Case& c : cases) {
    std::unique_ptr<ZORSample> sample(c.sample);
    sample->buildFromSampleString(c.text);
    std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
    ASSERT_NE(anchor, nullptr) << c.text;
    EXPECT_EQ(anchor->getSampleType(), sample->getSampleType()) << c.text;
    EXPECT_TRUE(anchor->isEqual(c.expected.get())) << c.text;
    EXPECT_EQ(sample->getResourceName(), anchor->getResourceName()) << c.text;
  }
}

TEST(TransactionSample, ActiveTransactionsAreCountersWithADelta) {
  auto first = fromText<ZORTransactionSample>("cont_name=C1\nactiveGlobalTrans=7\nactiveLocalTrans=2/1");
  EXPECT_EQ(first->getTotalCount(373), 7);
  EXPECT_EQ(first->getTotalCount(374), 2);  // a pair's total part, read as an integer
  first->calculateRates(nullptr);
  auto second = fromText<ZORTransactionSample>("cont_name=C1\nactiveGlobalTrans=12");
  second->setSampleTime(first->getSampleTime() + 10);
  second->calculateRates(first.get());
  EXPECT_EQ(second->getNumericData(373), 5);
  EXPECT_EQ(second->getRate(373), 500);  // 0.5 per second at scale 3
}

}  // namespace
