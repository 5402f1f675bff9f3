// The anchor classes as a whole: the class table (class id, sample type,
// parent, clone), objects of other classes, null texts, assignment and the
// never-obsolete family.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "model/ContainerAnchors.h"
#include "model/KeyValueBaseSample.h"
#include "model/ProfilerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "transport/Sample.h"

namespace {

using Make = ZORResourceAnchor* (*)();
using IsChild = bool (*)(const ZORResourceAnchor*);

// Gives true for Parent itself and for every class derived from it, because dynamic_cast to a base
// pointer succeeds for any subclass object. So a row whose check is derivesFrom<ZORResourceAnchor>
// proves only that the object is some anchor, and a null anchor would give false.
template <class Parent>
bool derivesFrom(const ZORResourceAnchor* anchor) {
  return dynamic_cast<const Parent*>(anchor) != nullptr;
}

// This is the class id that isA reports for the plain ZORResourceAnchor. Every row whose class
// does not define its own isA expects this value too, which is why the uniqueness check leaves
// those rows out.
constexpr unsigned short Base = 0x7FF9;

// Each row describes one anchor class: how to build a sample object and what its isA,
// getSampleType and parentage must report. The summed method constructor has a row of its own
// because it gives the same class a different sample type.
struct ClassRow {
  // SCOPED_TRACE shows this label. The text before the first space is the class name that
  // TableHasEveryClass counts.
  const char* name;
  // Returns a new heap object, and each test takes ownership of it in a unique_ptr.
  Make make;
  // The expected isA value: Base for the plain anchor and for classes without their own isA.
  unsigned short classId;
  // The expected getSampleType. The two ZORMethodAnchor rows show that one class gives 11 or 37
  // depending on the constructor used.
  int sampleType;
  // A predicate run on the built object, true when it derives from the expected parent class.
  IsChild hasParent;
  // Defines its own isA and clone (the parent-only classes do not).
  bool concrete;
  // Keeps the base rules: a plain ZORResourceAnchor pattern of its sample
  // type and name is equal and matches. Every other class refuses one.
  bool baseRules;
};

// Row order means nothing to the tests; only the counts and the values in each row matter. Adding
// a class means adding a row here, updating the 47-name and 42-id counts below, and, for a
// concrete class, giving it an id that no other concrete class uses. The plain anchor's own row
// checks derivation from ZORCollectable, since checking it against itself would prove nothing.
const ClassRow classTable[] = {
    {"ZORResourceAnchor", [] { return new ZORResourceAnchor(5, "n"); }, Base, 5,
     [](const ZORResourceAnchor* a) { return dynamic_cast<const ZORCollectable*>(a) != nullptr; }, true, true},
    {"ZORAppServerAnchor", []() -> ZORResourceAnchor* { return new ZORAppServerAnchor("s"); }, 0x7FF7, 1,
     derivesFrom<ZORResourceAnchor>, true, true},
    {"ZORContainerAnchor", []() -> ZORResourceAnchor* { return new ZORContainerAnchor("c", 0U); }, 0x7FF8, 2,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORContainerTransactionAnchor", []() -> ZORResourceAnchor* { return new ZORContainerTransactionAnchor("c", 0U); },
     0x7FE1, 3, derivesFrom<ZORContainerAnchor>, true, false},
    {"ZORObjectPoolAnchor", []() -> ZORResourceAnchor* { return new ZORObjectPoolAnchor("c", 0U); }, 0x7FE0, 4,
     derivesFrom<ZORContainerAnchor>, true, false},
    {"ZOREJBAnchor", []() -> ZORResourceAnchor* { return new ZOREJBAnchor("c", "b"); }, 0x7FF6, 5,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZOREJBMethodAnchor", []() -> ZORResourceAnchor* { return new ZOREJBMethodAnchor("c", "b", "m"); }, 0x7FF2, 6,
     derivesFrom<ZOREJBAnchor>, true, false},
    {"ZORDBConnectionAnchor", []() -> ZORResourceAnchor* { return new ZORDBConnectionAnchor("p", 1U); }, 0x7FF3, 7,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORApplicationAnchor", []() -> ZORResourceAnchor* { return new ZORApplicationAnchor("v", "a", 0U); }, 0x7FF1, 8,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORServletAnchor", []() -> ZORResourceAnchor* { return new ZORServletAnchor("v", "a", "s", "j", 1U); }, 0x7FF0,
     9, derivesFrom<ZORApplicationAnchor>, true, false},
    {"ZORProfilerSampleAnchor", []() -> ZORResourceAnchor* { return new ZORProfilerSampleAnchor(14, "n", 3U); }, Base,
     14, derivesFrom<ZORResourceAnchor>, false, false},
    {"ZORThreadAnchor", []() -> ZORResourceAnchor* { return new ZORThreadAnchor(1U, 2U); }, 0x7FEF, 10,
     derivesFrom<ZORProfilerSampleAnchor>, true, false},
    {"ZORMethodAnchor", []() -> ZORResourceAnchor* { return new ZORMethodAnchor(1U, 2U, "n", "f", "s"); }, 0x7FEE, 11,
     derivesFrom<ZORThreadAnchor>, true, false},
    {"ZORMethodAnchor (summed)", []() -> ZORResourceAnchor* { return new ZORMethodAnchor(1U, "n", "f", "s"); }, 0x7FEE,
     37, derivesFrom<ZORThreadAnchor>, true, false},
    {"ZORContentionAnchor", []() -> ZORResourceAnchor* { return new ZORContentionAnchor(1U, 2U, "n", "f", "s", "t"); },
     0x7FED, 12, derivesFrom<ZORMethodAnchor>, true, false},
    {"ZORGCAnchor", []() -> ZORResourceAnchor* { return new ZORGCAnchor(7U); }, 0x7FEB, 14,
     derivesFrom<ZORProfilerSampleAnchor>, true, false},
    {"ZORProfilerResourceAnchor", []() -> ZORResourceAnchor* { return new ZORProfilerResourceAnchor(7U); }, 0x7FDA, 18,
     derivesFrom<ZORProfilerSampleAnchor>, true, false},
    {"ZORWorkloadAnalysisAnchor", []() -> ZORResourceAnchor* { return new ZORWorkloadAnalysisAnchor(34, "", 3U); },
     Base, 34, derivesFrom<ZORProfilerSampleAnchor>, false, false},
    {"ZORWorkloadAnchor", []() -> ZORResourceAnchor* { return new ZORWorkloadAnchor(1U, "r", "d", 2U); }, Base, 38,
     derivesFrom<ZORWorkloadAnalysisAnchor>, false, false},
    {"ZORWorkloadDetailAnchor",
     []() -> ZORResourceAnchor* { return new ZORWorkloadDetailAnchor(1U, "r", "d", "t", "f", 2U, 3U, 1); }, 0x7FC5,
     32, derivesFrom<ZORWorkloadAnchor>, true, false},
    {"ZORWorkloadSumAnchor", []() -> ZORResourceAnchor* { return new ZORWorkloadSumAnchor(1U, "r", "d", 2U); }, 0x7FC4,
     31, derivesFrom<ZORWorkloadAnchor>, true, false},
    {"ZORHTTPAnchor", []() -> ZORResourceAnchor* { return new ZORHTTPAnchor("n", "s"); }, 0x7FC2, 33,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORDataSourceAnchor", []() -> ZORResourceAnchor* { return new ZORDataSourceAnchor(1U, "d"); }, 0x7FC1, 34,
     derivesFrom<ZORWorkloadAnalysisAnchor>, true, false},
    {"ZORMQAccessAnchor", []() -> ZORResourceAnchor* { return new ZORMQAccessAnchor(1U, "f", "s"); }, 0x7FC0, 35,
     derivesFrom<ZORWorkloadAnalysisAnchor>, true, false},
    {"ZORPNXSummaryAnchor", []() -> ZORResourceAnchor* { return new ZORPNXSummaryAnchor(1U, "f", "s", "t"); }, 0x7F9D,
     66, derivesFrom<ZORWorkloadAnalysisAnchor>, true, false},
    {"ZORMethodSummaryAnchor", []() -> ZORResourceAnchor* { return new ZORMethodSummaryAnchor("n", "f", "s"); },
     0x7FBB, 37, derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORAFDetailAnchor", []() -> ZORResourceAnchor* { return new ZORAFDetailAnchor(1U, 2U); }, 0x7FB0, 53,
     derivesFrom<ZORProfilerSampleAnchor>, true, false},
    {"ZORGCDetailAnchor", []() -> ZORResourceAnchor* { return new ZORGCDetailAnchor(1U, 2U, 3U); }, 0x7FAF, 54,
     derivesFrom<ZORProfilerSampleAnchor>, true, false},
    {"ZORServerRequestSummaryAnchor", []() -> ZORResourceAnchor* { return new ZORServerRequestSummaryAnchor(); },
     0x7F89, 76, derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORHxs35ResourceAnchor", []() -> ZORResourceAnchor* { return new ZORHxs35ResourceAnchor(39, "", 3U); }, Base,
     39, derivesFrom<ZORWorkloadAnalysisAnchor>, false, false},
    {"ZORAppSrvOverviewAnchor", []() -> ZORResourceAnchor* { return new ZORAppSrvOverviewAnchor(1U, "f", "s"); },
     0x7FBA, 39, derivesFrom<ZORHxs35ResourceAnchor>, true, false},
    // Its class id is the base's, which a plain anchor shares; only the name is read.
    {"ZORHXSKeyValuePropertyAnchor",
     []() -> ZORResourceAnchor* { return new ZORHXSKeyValuePropertyAnchor(5U, "p"); }, Base, 0,
     derivesFrom<ZORHxs35ResourceAnchor>, false, true},
    {"ZORHXSEnvVarsAnchor", []() -> ZORResourceAnchor* { return new ZORHXSEnvVarsAnchor(5U, "PATH"); }, 0x7FAB, 55,
     derivesFrom<ZORHXSKeyValuePropertyAnchor>, true, false},
    {"ZORHXSJavaPropertyAnchor",
     []() -> ZORResourceAnchor* { return new ZORHXSJavaPropertyAnchor(5U, "file.encoding"); }, 0x7F86, 41,
     derivesFrom<ZORHXSKeyValuePropertyAnchor>, true, false},
    {"ZORMessagesAnchor", []() -> ZORResourceAnchor* { return new ZORMessagesAnchor(); }, 0x7FA2, 62,
     derivesFrom<ZORResourceAnchor>, true, true},
    {"ZORCacheAnchor", []() -> ZORResourceAnchor* { return new ZORCacheAnchor("c"); }, 0x7F9C, 67,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORCacheTemplateAnchor", []() -> ZORResourceAnchor* { return new ZORCacheTemplateAnchor("c", 0U); }, 0x7F9B, 68,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORJ2CPoolAnchor", []() -> ZORResourceAnchor* { return new ZORJ2CPoolAnchor("c", 0U); }, 0x7F9A, 69,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORORBAnchor", []() -> ZORResourceAnchor* { return new ZORORBAnchor("o"); }, 0x7F99, 70,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORORBInterceptorAnchor", []() -> ZORResourceAnchor* { return new ZORORBInterceptorAnchor("o", 0U); }, 0x7F98,
     71, derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORServletSessionsAnchor", []() -> ZORResourceAnchor* { return new ZORServletSessionsAnchor("a", 0U); }, 0x7F96,
     72, derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORThreadPoolAnchor", []() -> ZORResourceAnchor* { return new ZORThreadPoolAnchor("t", 0U); }, 0x7F97, 73,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORWLMClientAnchor", []() -> ZORResourceAnchor* { return new ZORWLMClientAnchor("w"); }, 0x7F94, 74,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORWLMServerAnchor", []() -> ZORResourceAnchor* { return new ZORWLMServerAnchor("w"); }, 0x7F95, 75,
     derivesFrom<ZORResourceAnchor>, true, false},
    {"ZORQZMailAnchor", []() -> ZORResourceAnchor* { return new ZORQZMailAnchor(); }, 0x7F85, 77,
     derivesFrom<ZORResourceAnchor>, true, true},
    {"ZORQZImapAnchor", []() -> ZORResourceAnchor* { return new ZORQZImapAnchor(); }, 0x7F84, 78,
     derivesFrom<ZORResourceAnchor>, true, true},
    {"ZORQZPopAnchor", []() -> ZORResourceAnchor* { return new ZORQZPopAnchor(); }, 0x7F83, 79,
     derivesFrom<ZORResourceAnchor>, true, true},
    {"ZORQZQueueManagerAnchor", []() -> ZORResourceAnchor* { return new ZORQZQueueManagerAnchor(); }, 0x7F82, 80,
     derivesFrom<ZORResourceAnchor>, true, true},
};

// Guards against a class missing from the table: the expected count has to change whenever a class
// is added or removed.
TEST(AnchorClasses, TableHasEveryClass) {
  std::map<std::string, int> names;
  for (const ClassRow& row : classTable) {
    std::string name = row.name;
    // find returns npos when there is no space, and substr(0, npos) keeps the whole name, so
    // "ZORMethodAnchor (summed)" is counted under "ZORMethodAnchor".
    names[name.substr(0, name.find(' '))]++;
  }
  // 48 rows, minus the repeated ZORMethodAnchor name, leave 47 distinct classes.
  EXPECT_EQ(names.size(), 47U);
}

// Each row is checked for its class id, sample type and parent. Concrete classes are then also
// checked for an id held by no other class and for a clone that is equal and has the same dynamic
// type.
TEST(AnchorClasses, ClassIdSampleTypeParentAndClone) {
  std::map<unsigned short, std::type_index> classOfId;
  for (const ClassRow& row : classTable) {
    // Every failing expectation inside the loop is reported with the row's name, so the class at
    // fault is visible.
    SCOPED_TRACE(row.name);
    std::unique_ptr<ZORResourceAnchor> anchor(row.make());
    EXPECT_EQ(anchor->isA(), row.classId);
    EXPECT_EQ(anchor->getSampleType(), row.sampleType);
    EXPECT_TRUE(row.hasParent(anchor.get()));
    // Parent-only rows inherit isA, so they report Base just like the plain anchor and would be
    // flagged as sharing its id. They also have no clone of their own to check.
    if (!row.concrete) continue;

    // Concrete class ids are unique: one id, one class.
    const auto [it, inserted] = classOfId.emplace(row.classId, std::type_index(typeid(*anchor)));
    if (!inserted) {
      EXPECT_EQ(it->second, std::type_index(typeid(*anchor))) << "class id shared";
    }

    // The clone is a new object, now owned by this unique_ptr.
    std::unique_ptr<ZORResourceAnchor> copy(anchor->clone());
    // ASSERT ends this test on a null copy, because every line below dereferences it.
    ASSERT_NE(copy, nullptr);
    // typeid of a dereferenced polymorphic object gives its dynamic type, so a clone that came
    // back as a parent class fails here.
    EXPECT_TRUE(typeid(*copy) == typeid(*anchor));
    // Equality is checked in both directions: across classes, isEqual can hold one way only, as
    // the plain-anchor cases in the next test show.
    EXPECT_TRUE(copy->isEqual(anchor.get()));
    EXPECT_TRUE(anchor->isEqual(copy.get()));
    // Equal objects must hash alike, or a table that buckets by hash would file the copy apart
    // from the original.
    EXPECT_EQ(copy->hash(), anchor->hash());
    // doesItMatch returns an int, 1 for a match; here the copy serves as the pattern.
    EXPECT_EQ(anchor->doesItMatch(*copy), 1);
    // A clone must keep the original's specificity, so a copied pattern stays a pattern.
    EXPECT_EQ(copy->isSpecific(), anchor->isSpecific());
  }
  // There are 43 concrete rows, and the two ZORMethodAnchor rows share 0x7FEE, leaving 42 ids. The
  // key-list test expects the same number of entries from zorAnchorClassList.
  EXPECT_EQ(classOfId.size(), 42U);
}

// Objects of other classes: a record, a key/value entry, a plain anchor used
// as a pattern. Where a rule reads another class's keys, the class is checked
// first; the sanitizers see any blind downcast.
TEST(AnchorClasses, ObjectsOfOtherClassesAreUnequalAndUnmatched) {
  // A default ZORSample is a record rather than an anchor, so isEqual must refuse it instead of
  // reading anchor keys from it.
  ZORSample record;
  // A key/value entry of another class, refused in the same way.
  const ZORKeyValueBaseSample entry("n", "v");
  for (const ClassRow& row : classTable) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ZORResourceAnchor> anchor(row.make());
    EXPECT_FALSE(anchor->isEqual(&record));
    EXPECT_FALSE(anchor->isEqual(&entry));
    // A null pointer must give false without being dereferenced.
    EXPECT_FALSE(anchor->isEqual(nullptr));
    // This plain anchor has the row's own sample type and name, and only rows with baseRules
    // accept it. ZORAppServerAnchor("s") meets ZORResourceAnchor(1, "s") and calls it equal.
    // ZORCacheAnchor("c") meets ZORResourceAnchor(67, "c") and refuses it through its class test.
    const ZORResourceAnchor plain(anchor->getSampleType(), anchor->getResourceName().c_str());
    EXPECT_EQ(anchor->isEqual(&plain), row.baseRules);
    // The match result follows the same flag, as 1 or 0.
    EXPECT_EQ(anchor->doesItMatch(plain), row.baseRules ? 1 : 0);
  }
  // The garbage-collection table's pattern built as a plain anchor.
  const ZORResourceAnchor gcPattern(14, "");
  EXPECT_EQ(ZORGCAnchor(0U).doesItMatch(gcPattern), 0);
  EXPECT_FALSE(ZORGCAnchor(0U).isEqual(&gcPattern));
  // The profiler resource anchor refuses a plain pattern of its sample type 18 in the same way.
  EXPECT_EQ(ZORProfilerResourceAnchor(0U).doesItMatch(ZORResourceAnchor(18, "")), 0);
}

// A null text is the empty text, in every constructor.
TEST(AnchorClasses, NullTextsAreEmptyTexts) {
  // A typed null pointer makes the const char* constructors the ones chosen. Each pair below
  // differs only in null versus empty texts.
  const char* const null = nullptr;
  // A const array of aggregates, with the unique_ptr members built in place, so nothing has to be
  // copied.
  const struct {
    const char* what;
    std::unique_ptr<ZORResourceAnchor> withNulls;
    std::unique_ptr<ZORResourceAnchor> withEmpties;
  } cases[] = {
      {"app server", std::make_unique<ZORAppServerAnchor>(null), std::make_unique<ZORAppServerAnchor>("")},
      {"container", std::make_unique<ZORContainerAnchor>(null, 1U), std::make_unique<ZORContainerAnchor>("", 1U)},
      {"transaction", std::make_unique<ZORContainerTransactionAnchor>(null, 1U),
       std::make_unique<ZORContainerTransactionAnchor>("", 1U)},
      {"EJB method", std::make_unique<ZOREJBMethodAnchor>(null, null, null),
       std::make_unique<ZOREJBMethodAnchor>("", "", "")},
      {"servlet", std::make_unique<ZORServletAnchor>(null, null, null, null, 0U),
       std::make_unique<ZORServletAnchor>("", "", "", "", 0U)},
      {"method", std::make_unique<ZORMethodAnchor>(1U, 2U, null, null, null),
       std::make_unique<ZORMethodAnchor>(1U, 2U, "", "", "")},
      {"summed method", std::make_unique<ZORMethodAnchor>(1U, null, null, null),
       std::make_unique<ZORMethodAnchor>(1U, "", "", "")},
      {"contention", std::make_unique<ZORContentionAnchor>(1U, 2U, null, null, null, null),
       std::make_unique<ZORContentionAnchor>(1U, 2U, "", "", "", "")},
      {"workload detail", std::make_unique<ZORWorkloadDetailAnchor>(1U, null, null, null, null, 2U, 3U, 1),
       std::make_unique<ZORWorkloadDetailAnchor>(1U, "", "", "", "", 2U, 3U, 1)},
      {"workload sum", std::make_unique<ZORWorkloadSumAnchor>(1U, null, null, 2U),
       std::make_unique<ZORWorkloadSumAnchor>(1U, "", "", 2U)},
      {"HTTP", std::make_unique<ZORHTTPAnchor>(null, null), std::make_unique<ZORHTTPAnchor>("", "")},
      {"data source", std::make_unique<ZORDataSourceAnchor>(1U, null), std::make_unique<ZORDataSourceAnchor>(1U, "")},
      {"MQ", std::make_unique<ZORMQAccessAnchor>(1U, null, null), std::make_unique<ZORMQAccessAnchor>(1U, "", "")},
      {"PNX", std::make_unique<ZORPNXSummaryAnchor>(1U, null, null, null),
       std::make_unique<ZORPNXSummaryAnchor>(1U, "", "", "")},
      {"method summary", std::make_unique<ZORMethodSummaryAnchor>(null, null, null),
       std::make_unique<ZORMethodSummaryAnchor>("", "", "")},
      {"overview", std::make_unique<ZORAppSrvOverviewAnchor>(1U, null, null),
       std::make_unique<ZORAppSrvOverviewAnchor>(1U, "", "")},
      {"env var", std::make_unique<ZORHXSEnvVarsAnchor>(1U, null), std::make_unique<ZORHXSEnvVarsAnchor>(1U, "")},
      {"JVM property", std::make_unique<ZORHXSJavaPropertyAnchor>(1U, null),
       std::make_unique<ZORHXSJavaPropertyAnchor>(1U, "")},
      {"cache", std::make_unique<ZORCacheAnchor>(null), std::make_unique<ZORCacheAnchor>("")},
      {"thread pool", std::make_unique<ZORThreadPoolAnchor>(null, 1U), std::make_unique<ZORThreadPoolAnchor>("", 1U)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checked both ways, so a null text reads as empty whichever side is the stored anchor.
    EXPECT_TRUE(c.withNulls->isEqual(c.withEmpties.get()));
    EXPECT_TRUE(c.withEmpties->isEqual(c.withNulls.get()));
    // A null text must hash like the empty text; the key tests show that both createHashKey("")
    // and createHashKey(nullptr) give 0.
    EXPECT_EQ(c.withNulls->hash(), c.withEmpties->hash());
    // Empty texts are match-any keys, so no anchor built with nulls here is specific.
    EXPECT_EQ(c.withNulls->isSpecific(), 0);
    // The empty-text anchor used as a pattern matches the null-text one.
    EXPECT_EQ(c.withNulls->doesItMatch(*c.withEmpties), 1);
  }
  // Only the second text may be missing; the method stays specific.
  const ZORMethodAnchor method(1U, 2U, "n", "f", null);
  EXPECT_TRUE(method.getSecondText().empty());
  EXPECT_EQ(method.isSpecific(), 1);
  // In a method summary, by contrast, an empty first text does make the anchor unspecific.
  EXPECT_EQ(ZORMethodSummaryAnchor("n", null, "s").isSpecific(), 0);
}

// Assignment takes the source's keys and drops the cached hash; assigning an
// anchor to itself keeps it whole.
TEST(AnchorClasses, AssignmentTakesKeysAndRecomputesHash) {
  // The EJB hash uses the container name alone: H("c") = 0x63000000.
  ZOREJBAnchor ejb("c", "b");
  EXPECT_EQ(ejb.hash(), 0x63000000U);
  // If assignment kept the cached hash, the next line would still read 0x63000000.
  ejb = ZOREJBAnchor("d", "e");
  EXPECT_EQ(ejb.hash(), 0x64000000U);
  EXPECT_TRUE(ejb.isEqual(std::make_unique<ZOREJBAnchor>("d", "e").get()));

  ZORServletAnchor servlet("v", "a", "s", "j", 1U);
  // The servlet hash is H(application) ^ H(servlet name): 0x61000000 ^ 0x73000000 = 0x12000000.
  EXPECT_EQ(servlet.hash(), 0x61000000U ^ 0x73000000U);
  servlet = ZORServletAnchor("v", "b", "t", "k", 2U);
  // After assignment the hash is H("b") ^ H("t") = 0x62000000 ^ 0x74000000 = 0x16000000.
  EXPECT_EQ(servlet.hash(), 0x62000000U ^ 0x74000000U);
  // The numeric servlet type is taken along with the texts.
  EXPECT_EQ(servlet.getServletType(), 2U);

  ZORGCDetailAnchor detail(1U, 2U, 3U);
  // 29 x (29 x (551 + 1) + 2) + 3 = 29 x 16010 + 3 = 464293.
  EXPECT_EQ(detail.hash(), 464293U);
  detail = ZORGCDetailAnchor(1U, 2U, 4U);
  // Only the third key changes, from 3 to 4, so the hash rises by one to 464294.
  EXPECT_EQ(detail.hash(), 464294U);

  ZORThreadPoolAnchor pool("p", 1U);
  // Through the alias, pool = alias is an assignment of the object to itself.
  ZORThreadPoolAnchor& alias = pool;
  // Caches the hash first, so the self-assignment must neither clear the keys nor leave a stale
  // cached value.
  pool.hash();
  pool = alias;
  EXPECT_EQ(pool.getResourceName(), "p");
  EXPECT_EQ(pool.getSummaryKey(), 1U);
  // H("p") = 0x70000000, computed from the name that was kept.
  EXPECT_EQ(pool.hash(), 0x70000000U);
}

// The overview and property anchors are never obsolete; other anchors are
// for every collection other than the last one they received. Property
// anchors drop the id they are given.
TEST(AnchorClasses, ServerResourceFamilyIsNeverObsoleteAndPropertiesDropTheirId) {
  // Ids 0, 1 and the largest unsigned value cover both ends of the range.
  for (unsigned id : {0U, 1U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ZORAppSrvOverviewAnchor(1U, "f", "s").isObsolete(id), 0);
    EXPECT_EQ(ZORHXSEnvVarsAnchor(1U, "n").isObsolete(id), 0);
    EXPECT_EQ(ZORHXSJavaPropertyAnchor(1U, "n").isObsolete(id), 0);
  }
  // A cache anchor, which is outside the family, is obsolete for collection 1.
  EXPECT_EQ(ZORCacheAnchor("c").isObsolete(1U), 1);
  // Built with id 42, the property anchors report 0. This is why the key table's env var rows with
  // ids 42 and 7 are equal.
  EXPECT_EQ(ZORHXSEnvVarsAnchor(42U, "N").getId(), 0U);
  EXPECT_EQ(ZORHXSJavaPropertyAnchor(42U, "N").getId(), 0U);
  // An anchor outside the family keeps the id it was given.
  EXPECT_EQ(ZORGCAnchor(42U).getId(), 42U);
  // The data source anchor shares the ZORWorkloadAnalysisAnchor ancestor of the overview family,
  // yet it is still obsolete. Having that ancestor does not make an anchor never obsolete.
  EXPECT_EQ(ZORDataSourceAnchor(1U, "d").isObsolete(1U), 1);
}

}  // namespace
