// Garbage-collection samples: the activity sample's merge rule for 354/355,
// the anchors keyed by numbers, and the detail sample's one string.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "model/ProfilerAnchors.h"
#include "model/WorkloadAnchors.h"
#include "samples/GCSamples.h"

namespace {

// kMax is the top of the counters' range, so adding anything to it would overflow a long long.
constexpr long long kMax = LLONG_MAX;

// Builds an activity sample with anchor key 4 = 4242, 314 = 10 and 357 = 1, plus the given 352,
// 354 and 355. When filed is true, calculateRates(nullptr) runs with no earlier sample, as when
// the sample is filed.
std::unique_ptr<ZORGarbageCollectionSample> activity(long long k352, long long k354, long long k355,
                                                     bool filed) {
  auto s = std::make_unique<ZORGarbageCollectionSample>();
  s->saveNumericData(4, 4242);
  s->saveNumericData(314, 10);
  s->saveNumericData(352, k352);
  s->saveNumericData(354, k354);
  s->saveNumericData(355, k355);
  s->saveNumericData(357, 1);
  // The "fresh sample" case depends on this call: without it, 352 is expected to read -1 even
  // though 0 was saved.
  if (filed) s->calculateRates(nullptr);
  return s;
}

// Going by the cases, 354 and 355 are replaced by the other sample's figures unless its 352 reads
// exactly 0. Both a -1 that was saved and an unfiled sample read -1, so they count as having
// collected.
TEST(GarbageCollectionSample, HeapFiguresMergeOnlyFromASampleThatCollected) {
  struct Case {
    const char* what;
    long long other352;
    bool otherFiled;
    bool taken;  // 354 and 355 come over
  };
  const Case cases[] = {
      {"no collections", 0, true, false},
      {"five collections", 5, true, true},
      {"fresh sample reads -1", 0, false, true},
      {"352 absent reads -1", -1, true, true},
  };
  for (const Case& c : cases) {
    auto stored = activity(3, 100, 200, true);
    auto other = activity(c.other352, 111, 222, c.otherFiled);
    // The samples differ in 357 (1 against 9), and the stored sample ends with 9. This key
    // therefore takes the newer value, while 314 is summed.
    other->saveNumericData(357, 9);
    stored->mergeSampleData(other.get());
    EXPECT_EQ(stored->getTotalCount(354), c.taken ? 111 : 100) << c.what;
    EXPECT_EQ(stored->getTotalCount(355), c.taken ? 222 : 200) << c.what;
    // Every other key merges by the base rule.
    EXPECT_EQ(stored->getTotalCount(357), 9) << c.what;
    // 314 adds up: 10 from each sample gives 20.
    EXPECT_EQ(stored->getTotalCount(314), 20) << c.what;
  }
}

TEST(GarbageCollectionSample, CountersSaturateInMergeAndHistory) {
  // The stored 352 is kMax and the other's is 5. Merging by sum would exceed LLONG_MAX, so the
  // expected result is kMax again. Key 341 checks the same rule with kMax on both sides.
  auto stored = activity(kMax, 1, 1, true);
  stored->saveNumericData(341, kMax);
  auto other = activity(5, 1, 1, true);
  other->saveNumericData(341, kMax);
  stored->mergeSampleData(other.get());
  EXPECT_EQ(stored->getTotalCount(352), kMax);
  EXPECT_EQ(stored->getTotalCount(341), kMax);

  // Historical merging uses a separate path from mergeSampleData. Durations add (60 + 60 = 120),
  // and the saturated 341 must stay at kMax there too.
  std::unique_ptr<ZORSample> history(stored->clone());
  history->setDuration(60);
  other->setDuration(60);
  history->mergeIntoHistoricalSample(other.get());
  EXPECT_EQ(history->getDuration(), 120);
  EXPECT_EQ(history->getTotalCount(341), kMax);
}

TEST(GCSamples, AnchorsTakeTheLow32BitsOfTheirKeys) {
  ZORGarbageCollectionSample gc;
  // 0x100000000 + 42 has bit 32 set. Only the low 32 bits, 42, may reach the anchor.
  gc.saveNumericData(4, 0x100000000LL + 42);
  std::unique_ptr<ZORResourceAnchor> gcAnchor(gc.getResourceAnchor());
  const ZORGCAnchor gcExpected(42);
  EXPECT_TRUE(gcAnchor->isEqual(&gcExpected));

  ZORAFDetailSample af;
  af.saveNumericData(4, 42);
  // From 0x500000007 the anchor keeps the low half, 7, and the high 5 is lost.
  af.saveNumericData(1061, 0x500000007LL);
  std::unique_ptr<ZORResourceAnchor> afAnchor(af.getResourceAnchor());
  const ZORAFDetailAnchor afExpected(42, 7);
  EXPECT_TRUE(afAnchor->isEqual(&afExpected));

  ZORGCDetailSample cycle;
  cycle.saveNumericData(4, 42);
  cycle.saveNumericData(1061, 3);
  std::unique_ptr<ZORResourceAnchor> cycleAnchor(cycle.getResourceAnchor());
  const ZORGCDetailAnchor cycleExpected(42, 3, 0xFFFFFFFFu);  // 1076 absent
  EXPECT_TRUE(cycleAnchor->isEqual(&cycleExpected));

  // None of the three classes has a resource name or a keyword table, and each one reports itself
  // as an interval sample.
  for (const ZORSample* s : {static_cast<const ZORSample*>(&gc), static_cast<const ZORSample*>(&af),
                             static_cast<const ZORSample*>(&cycle)}) {
    EXPECT_EQ(s->isIntervalSample(), 1);
    EXPECT_EQ(s->getResourceName(), "");
    EXPECT_EQ(s->getEPMKeywordTable(), nullptr);
  }
}

// Only key 1064 is stored. Key 6 and key -1 are ignored silently, reading one back gives "", and
// the key count stays at 1.
TEST(AFDetailSample, KeepsOnlyItsOneString) {
  ZORAFDetailSample sample;
  sample.saveStringData(1064, "Java heap");
  sample.saveStringData(6, "dropped");
  sample.saveStringData(-1, "dropped");
  EXPECT_EQ(sample.getStringData(1064), "Java heap");
  EXPECT_EQ(sample.getStringData(6), "");
  EXPECT_EQ(sample.getNumStringKeys(), 1);
  int key = 0;
  sample.stringKeys(&key);
  EXPECT_EQ(key, 1064);
}

}  // namespace
