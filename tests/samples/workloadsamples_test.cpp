// Workload and overview samples: the HTTP merge by key 770, the workload
// detail's delay category, the server request summary a collection's
// workload summaries add up to, and the anchors of the group.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "samples/HTTPSample.h"
#include "samples/WorkloadSamples.h"

namespace {

// The largest count, used to check that sums stop there instead of overflowing.
constexpr long long kMax = LLONG_MAX;

struct HTTPFigures {
  // Each field is named after the key it fills.
  long long k770, k4, k700, k314, k773, k775, k776, k778, k779;
};

// An HTTP sample with its figures and strings tagged by who owns them. A
// sample that has been filed has its rates computed; kind-3 keys read -1
// until then.
std::unique_ptr<ZORHTTPSample> http(const HTTPFigures& f, const std::string& tag, bool filed = true) {
  // Each string key gets its tag followed by its key number, so a check can tell which sample's
  // text survived a merge.
  auto s = std::make_unique<ZORHTTPSample>();
  const std::pair<int, long long> values[] = {{770, f.k770}, {4, f.k4},     {700, f.k700},
                                              {314, f.k314}, {773, f.k773}, {775, f.k775},
                                              {776, f.k776}, {778, f.k778}, {779, f.k779}};
  for (auto [key, value] : values) s->saveNumericData(key, value);
  for (int key : ZORHTTPSample::HTTPSampleStringKeys) s->saveStringData(key, (tag + std::to_string(key)).c_str());
  // Rates are computed with no earlier sample.
  if (filed) s->calculateRates(nullptr);
  return s;
}

TEST(HTTPSample, MergeFollowsKey770AndTheLargerRequestCounts) {
  const HTTPFigures mine{5, 100, 1, 10, 20, 30, 40, 50, 60};
  struct Case {
    const char* what;
    long long other770;
    bool otherFiled;
    bool theirStrings;     // 777, 771, 772, 701, 702 taken over
    long long k4, k700, k314, k770, k776;
    long long k773, k775, k778, k779;
  };
  // The other sample: 4=200, 700=2, 314=11, 773=25, 775=35, 776=45, 778=40, 779=70.
  const Case cases[] = {
      // Smaller: strings and every ordered key, 776 included, come over.
      {"5 then 3", 3, true, true, 200, 2, 21, 3, 45, 45, 35, 50, 130},
      // Larger or equal: only the larger request counts.
      {"5 then 8", 8, true, false, 100, 1, 10, 5, 40, 45, 35, 50, 130},
      {"5 then 5", 5, true, false, 100, 1, 10, 5, 40, 45, 35, 50, 130},
      // No 770 reads -1: the smaller one; its own 770 (absent) is not merged.
      {"5 then none", -1, true, true, 200, 2, 21, 5, 45, 45, 35, 50, 130},
      // Not yet filed: its kind-3 counts read -1 and never win; 775 still can.
      {"5 then 3 fresh", 3, false, true, 200, 2, 21, 3, 45, 20, 35, 50, 60},
  };
  // In "5 then 3" the other sample wins: keys 4, 700, 770 and 776 take its 200, 2, 3 and 45, and
  // 314 adds up to 10 + 11 = 21. When the stored 770 wins, 314 stays 10. Keys 773 and 779 add in
  // every filed case, to 45 and 130. Keys 775 and 778 keep the larger value, 35 and 50.
  for (const Case& c : cases) {
    auto stored = http(mine, "mine");
    auto other = http({c.other770, 200, 2, 11, 25, 35, 45, 40, 70}, "their", c.otherFiled);
    // A store charges the merged texts before it merges.
    const std::size_t forecast = stored->textBytesAfterMerging(other.get());
    stored->mergeSampleData(other.get());
    // The byte count forecast before the merge must equal the text bytes afterwards.
    EXPECT_EQ(stored->textBytes(), forecast) << c.what;
    const std::string owner = c.theirStrings ? "their" : "mine";
    for (int key : {777, 771, 772, 701, 702}) EXPECT_EQ(stored->getStringData(key), owner + std::to_string(key)) << c.what;
    // Key 774 is never taken from the other sample.
    EXPECT_EQ(stored->getStringData(774), "mine774") << c.what;
    EXPECT_EQ(stored->getTotalCount(4), c.k4) << c.what;
    EXPECT_EQ(stored->getTotalCount(700), c.k700) << c.what;
    EXPECT_EQ(stored->getTotalCount(314), c.k314) << c.what;
    EXPECT_EQ(stored->getTotalCount(770), c.k770) << c.what;
    EXPECT_EQ(stored->getTotalCount(776), c.k776) << c.what;
    EXPECT_EQ(stored->getTotalCount(773), c.k773) << c.what;
    EXPECT_EQ(stored->getTotalCount(775), c.k775) << c.what;
    EXPECT_EQ(stored->getTotalCount(778), c.k778) << c.what;
    EXPECT_EQ(stored->getTotalCount(779), c.k779) << c.what;
  }
}

// Texts a sample lacks are filled from the other, whichever 770 wins; the
// forecast of a store's charge follows.
TEST(HTTPSample, EmptyTextsAreFilledAndTheForecastCountsThem) {
  for (const long long other770 : {3LL, 8LL}) {
    // Every text starts empty except 774, so the merge has gaps to fill whichever sample's 770
    // wins.
    auto stored = http({5, 1, 1, 1, 1, 1, 1, 1, 1}, "");
    for (int key : ZORHTTPSample::HTTPSampleStringKeys) stored->saveStringData(key, "");
    stored->saveStringData(774, "kept");
    auto other = http({other770, 1, 1, 1, 1, 1, 1, 1, 1}, "a long text of the other sample ");
    const std::size_t forecast = stored->textBytesAfterMerging(other.get());
    stored->mergeSampleData(other.get());
    EXPECT_EQ(stored->getStringData(777), other->getStringData(777)) << other770;
    EXPECT_EQ(stored->getStringData(774), "kept") << other770;
    EXPECT_EQ(stored->textBytes(), forecast) << other770;
  }
}

TEST(HTTPSample, MergedCountsSaturate) {
  auto stored = http({5, 1, 1, kMax, kMax, 1, 1, 1, 1}, "mine");
  auto other = http({3, 1, 1, 9, kMax, 1, 1, 1, 1}, "their");
  stored->mergeSampleData(other.get());
  // The other 770 is smaller, so 314 adds LLONG_MAX and 9, and stops at LLONG_MAX.
  EXPECT_EQ(stored->getTotalCount(314), kMax);
}

TEST(HTTPSample, KeepsItsOwnStringsAndAnEmptyResourceName) {
  ZORHTTPSample sample;
  sample.saveStringData(701, "/shop");
  sample.saveStringData(702, "GET");
  sample.saveStringData(777, "session-1");
  sample.saveStringData(774, "host:9080");
  EXPECT_EQ(sample.getStringData(701), "/shop");
  // The resource name stays empty even with texts set. The anchor is built from 777 and 774.
  EXPECT_EQ(sample.getResourceName(), "");
  EXPECT_EQ(sample.isIntervalSample(), 1);
  std::unique_ptr<ZORResourceAnchor> anchor(sample.getResourceAnchor());
  const ZORHTTPAnchor expected("session-1", "host:9080");
  EXPECT_TRUE(anchor->isEqual(&expected));
}

TEST(WorkloadDetailSample, AnchorCarriesTheDelayCategory) {
  struct Case {
    long long delay;  // -1: absent
    long long received763;
    int category;
  };
  const Case cases[] = {
      {8, -1, 2}, {2, -1, 0},  {12, -1, 0}, {3, -1, 1}, {6, -1, 1},  {7, -1, 2},
      {10, -1, 2}, {11, -1, 3}, {-1, -1, 0}, {0, -1, 0}, {8, 7, 7},   {2, 0, 0},
      {0x100000008LL, -1, 2},  // the low 32 bits of 750 decide
  };
  // From the table: delays 8, 7 and 10 give 2, and 11 gives 3. Delays 3 and 6 give 1. Delays 2, 12
  // and 0, and an absent delay, give 0. When key 763 already holds 7 or 0, that value stands.
  // 0x100000008 keeps its low 32 bits, 8, and gives 2.
  for (const Case& c : cases) {
    ZORWorkloadDetailSample sample;
    sample.saveNumericData(4, 4242);
    sample.saveNumericData(700, 1);
    sample.saveNumericData(750, c.delay);
    sample.saveNumericData(763, c.received763);
    sample.saveStringData(701, "/shop");
    sample.saveStringData(702, "GET");
    sample.saveStringData(751, "jdbc/Orders");
    sample.saveStringData(752, "select");
    std::unique_ptr<ZORResourceAnchor> anchor(sample.getResourceAnchor());
    ASSERT_NE(anchor, nullptr);
    const auto& detail = static_cast<const ZORWorkloadDetailAnchor&>(*anchor);
    EXPECT_EQ(detail.getDetailClass(), c.category) << c.delay << " " << c.received763;
    // The category is written back into key 763 of the sample.
    EXPECT_EQ(sample.getNumericData(763), c.category) << "the sample keeps its category";
    const ZORWorkloadDetailAnchor built(4242, "/shop", "GET", "jdbc/Orders", "select", 1,
                                        static_cast<std::uint32_t>(c.delay), c.category);
    EXPECT_TRUE(anchor->isEqual(&built));
  }
}

// A collection's workload summaries, each asked for its summary in turn.
struct Collection {
  // Anchors made by the summaries so far. add requires each workload summary to ask for a summary,
  // then passes it the list.
  std::vector<std::unique_ptr<ZORResourceAnchor>> anchors;
  void add(ZORWorkloadSumSample& workload) {
    ASSERT_EQ(workload.shouldCreateSummarySamples(), 1);
    workload.createSummarizedSamples(anchors);
  }
};

std::unique_ptr<ZORWorkloadSumSample> workload(long long k314, long long k703, long long k704) {
  auto s = std::make_unique<ZORWorkloadSumSample>();
  s->saveNumericData(314, k314);
  s->saveNumericData(703, k703);
  s->saveNumericData(704, k704);
  s->saveNumericData(705, 99);
  s->saveStringData(701, "/shop");
  s->setDuration(60);
  return s;
}

TEST(WorkloadSumSample, CollectionSummaryAddsUpItsWorkloadSummaries) {
  Collection collection;
  auto a = workload(10, 1000, 5);
  auto b = workload(20, 2000, 6);
  auto c = workload(30, -1, 7);
  // The three summaries share one anchor of type 76. Key 314 adds to 10 + 20 + 30 = 60. Key 703
  // skips the absent -1 and makes 3000. Key 704 adds to 18. The duration stays 60 instead of
  // adding up.
  for (auto* w : {a.get(), b.get(), c.get()}) collection.add(*w);

  ASSERT_EQ(collection.anchors.size(), 1u);
  const ZORResourceAnchor& anchor = *collection.anchors.front();
  EXPECT_EQ(anchor.getSampleType(), 76);
  const ZORSample* summary = anchor.getLastSample();
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->getSampleType(), 76);
  EXPECT_EQ(summary->getTotalCount(314), 60);
  EXPECT_EQ(summary->getTotalCount(703), 3000);
  EXPECT_EQ(summary->getTotalCount(704), 18);
  EXPECT_EQ(summary->getDuration(), 60);
}

TEST(WorkloadSumSample, AbsentTotalsStayAbsentInTheSummary) {
  Collection collection;
  auto only = workload(10, -1, -1);
  collection.add(*only);
  const ZORSample* summary = collection.anchors.front()->getLastSample();
  EXPECT_EQ(summary->getTotalCount(314), 10);
  // A key that no summary supplies stays -1 in the summary instead of becoming 0.
  EXPECT_EQ(summary->getTotalCount(703), -1);
  EXPECT_EQ(summary->getTotalCount(704), -1);

  auto big = workload(kMax, kMax, 1);
  auto more = workload(5, 5, 1);
  Collection saturating;
  saturating.add(*big);
  saturating.add(*more);
  // LLONG_MAX plus 5 stops at LLONG_MAX, for 314 and 703 alike.
  EXPECT_EQ(saturating.anchors.front()->getLastSample()->getTotalCount(314), kMax);
  EXPECT_EQ(saturating.anchors.front()->getLastSample()->getTotalCount(703), kMax);
}

TEST(ServerRequestSummary, TakesTimeDurationAndThreeTotalsOfAWorkloadSummary) {
  auto w = workload(10, 1000, 5);
  w->setSampleTime(123456);
  ZORServerRequestSummary summary;
  // Assignment takes the time, the duration and keys 314, 703 and 704. Key 705 is not carried, so
  // it reads 0.
  summary = *w;
  EXPECT_EQ(summary.getSampleTime(), 123456u);
  EXPECT_EQ(summary.getDuration(), 60);
  EXPECT_EQ(summary.getTotalCount(314), 10);
  EXPECT_EQ(summary.getTotalCount(703), 1000);
  EXPECT_EQ(summary.getTotalCount(704), 5);
  EXPECT_EQ(summary.getTotalCount(705), 0);  // not one of its keys
  EXPECT_EQ(summary.isIntervalSample(), 1);

  // A summary from the collector falls under the same key-less anchor.
  std::unique_ptr<ZORResourceAnchor> made(summary.getResourceAnchor());
  const ZORServerRequestSummaryAnchor received;
  // The anchor has no key fields, so any request summary's anchor equals a default-built one.
  EXPECT_TRUE(made->isEqual(&received));
  EXPECT_EQ(w->isPopulated(), 0);
}

TEST(AppServerOverviewSample, StringsAndAnchor) {
  ZORAppServerOverviewSample sample;
  // Key 833 gets a value with bit 32 set. The anchor below takes only the low part, 7.
  sample.saveNumericData(833, 0x100000007LL);
  const std::pair<int, const char*> texts[] = {
      {830, "cell"}, {831, "node"}, {832, "server1"}, {837, "host"}, {838, "6.1"}};
  for (auto [key, text] : texts) sample.saveStringData(key, text);
  sample.saveStringData(6, "ignored");
  for (auto [key, text] : texts) EXPECT_EQ(sample.getStringData(key), text);
  // Key 6 is not one of the overview's texts, so the save is dropped.
  EXPECT_EQ(sample.getStringData(6), "");
  EXPECT_EQ(sample.isIntervalSample(), 1);
  std::unique_ptr<ZORResourceAnchor> anchor(sample.getResourceAnchor());
  const ZORAppSrvOverviewAnchor expected(7, "host", "server1");
  EXPECT_TRUE(anchor->isEqual(&expected));
}

}  // namespace
