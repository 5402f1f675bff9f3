// Every member of the sample family against its row of the member table:
// class and type as the factory builds them, key lists, keyword table,
// interval flag and anchor class; clones equal to and independent of their
// source; keys outside the table stored nowhere and read as nothing; and
// first calls raced by threads.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "model/ResourceAnchor.h"
#include "platform/Trace.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/samples/SampleMembers.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/TransportableData.h"

namespace {

using samplestest::Member;
using samplestest::members;

// Wraps the raw pointer from the member's factory so that every sample a test builds is deleted
// when the test step ends.
std::unique_ptr<ZORSample> build(const Member& m) { return std::unique_ptr<ZORSample>(m.make()); }

// Counts the rows of a sample's keyword table up to the first row whose keyword is null. A class
// without a table counts as zero rows, and the caller checks that case separately.
int keywordRows(const ZORSample& sample) {
  const ZORSample::EPMKeywordTable* row = sample.getEPMKeywordTable();
  if (!row) return 0;
  int n = 0;
  while (row[n].keyword) ++n;
  // The terminating row must also carry key 0, so a table that stops on a null keyword but keeps a
  // nonzero key fails here.
  EXPECT_EQ(row[n].key, 0u);
  return n;
}

TEST(MemberTable, EveryMemberHasItsRow) {
  // The member table must list exactly 32 classes. Adding or removing a sample class means
  // changing this count along with the table.
  ASSERT_EQ(members().size(), 32u);
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    const auto sample = build(m);
    EXPECT_EQ(typeid(*sample), m.cls);
    EXPECT_EQ(sample->getSampleType(), m.type);
    // getNumNumericKeys counts two more keys than the member's integer keys, while numericKeysOf
    // yields only the integer keys. A member with 3 integer keys must therefore read 5 here and 3
    // on the next line.
    EXPECT_EQ(sample->getNumNumericKeys(), 2 + m.numIntKeys);
    EXPECT_EQ(samplestest::numericKeysOf(*sample).size(), static_cast<std::size_t>(m.numIntKeys));
    EXPECT_EQ(samplestest::stringKeysOf(*sample), m.stringKeys);
    EXPECT_EQ(keywordRows(*sample), m.words);
    EXPECT_EQ(sample->getEPMKeywordTable() != nullptr, m.words > 0);
    // isIntervalSample returns an int, so the member's boolean flag is compared as 1 or 0.
    EXPECT_EQ(sample->isIntervalSample(), m.interval ? 1 : 0);

    // The caller owns the anchor. An anchorId of 0 in the table means the class makes no anchor at
    // all.
    const std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
    if (m.anchorId == 0) {
      EXPECT_EQ(anchor, nullptr);
    } else {
      ASSERT_NE(anchor, nullptr);
      EXPECT_EQ(anchor->isA(), m.anchorId);
      // The anchor must carry the sample type of the sample that made it.
      EXPECT_EQ(anchor->getSampleType(), m.type);
    }

    // Every numeric key has its own entry, found through the class's array.
    const int* placement = sample->getKeyPlacementArray();
    ASSERT_NE(placement, nullptr);
    const std::vector<int> keys = samplestest::numericKeysOf(*sample);
    // Placement counts from 1 in the order of the key list, so the first numeric key maps to 1 and
    // the second to 2. A value of 0 marks a key the class does not carry.
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(placement[keys[i]], static_cast<int>(i) + 1);
    int placed = 0;
    // Scanning all ZORNumKeyIds slots proves that no key outside the member's list has a nonzero
    // placement.
    for (int k = 0; k < ZORNumKeyIds; ++k) placed += placement[k] != 0;
    EXPECT_EQ(placed, m.numIntKeys);
  }
}

TEST(MemberTable, StartUpWiringBuildsEveryClassButTheCpuSample) {
  // After registration the type rows hold 31 entries, one fewer than the 32 members, because the
  // CPU sample (type 60) is not registered.
  EXPECT_TRUE(registerSampleTypes());
  EXPECT_EQ(zorSampleTypeRows().size(), 31u);
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    const std::unique_ptr<ZORSample> built(ZORSample::buildFromType(m.type));
    // Type 60 is the one member the factory does not build, so it must come back null rather than
    // as some other class.
    if (m.type == 60) {
      EXPECT_EQ(built, nullptr);
      continue;
    }
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(typeid(*built), m.cls);
  }
  // Ids the factory does not know must all give null: zero, negative numbers, INT_MAX, unused
  // positive ids, and type 60.
  for (int type : {0, 6, 18, 60, 61, 81 + 1000, -1, INT_MAX})
    EXPECT_EQ(std::unique_ptr<ZORSample>(ZORSample::buildFromType(type)), nullptr) << type;
}

TEST(MemberTable, CloneOfAFilledSampleEqualsItsSourceAndStaysApart) {
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    const auto source = build(m);
    // Every key is filled with 7 and a duration is set, so the comparisons below check real state
    // rather than two empty samples that happen to match.
    samplestest::fillEveryKey(*source, 7);
    source->setDuration(42);
    const std::string before = samplestest::contents(*source);
    const std::string bytes = samplestest::streamed(*source);

    const std::unique_ptr<ZORSample> copy(source->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(typeid(*copy), m.cls);
    EXPECT_EQ(samplestest::contents(*copy), before);
    EXPECT_EQ(samplestest::streamed(*copy), bytes);
    EXPECT_EQ(copy->getResourceName(), source->getResourceName());
    // The static cast relies on the member table placing AppServerCpuSample at type 60. Its extra
    // CPU value lives outside the keyed data, so clone has to carry that value as well.
    if (m.type == 60) {
      static_cast<AppServerCpuSample&>(*source).setAsCpu(1234);
      const std::unique_ptr<ZORSample> cpu(source->clone());
      EXPECT_EQ(static_cast<AppServerCpuSample&>(*cpu).getAsCpu(), 1234);
    }

    // Changing the copy, rates included, leaves the source as it was.
    samplestest::fillEveryKey(*copy, 9);
    // The copy also computes its rates against the source. If the two shared rate state, the
    // source's contents would change and the last check would fail.
    copy->calculateRates(source.get());
    EXPECT_NE(samplestest::contents(*copy), before);
    EXPECT_EQ(samplestest::contents(*source), before);
  }
}

TEST(MemberTable, AssignmentCopiesTheBasePartThenTheTexts) {
  ZORServletSample servlet;
  // The source gets the servlet's four text keys and its numeric key. The target is given a
  // different text at 270, so the check shows that assignment replaces it instead of keeping it.
  servlet.saveStringData(9, "shop");
  servlet.saveStringData(267, "host");
  servlet.saveStringData(270, "Cart");
  servlet.saveStringData(271, "/cart.jsp");
  servlet.saveNumericData(272, 1);
  ZORServletSample other;
  other.saveStringData(270, "old");
  other = servlet;
  EXPECT_EQ(samplestest::contents(other), samplestest::contents(servlet));

  ZORQZPopSample pop;
  pop.saveNumericData(1440, 7);
  // The copy constructor must keep the service-kind key 1440 at the value just saved, not reset it
  // to the class preset.
  ZORQZPopSample copy(pop);
  EXPECT_EQ(copy.getNumericData(1440), 7);
}

// Ids the table does not have: a negative int, the first id past it, the
// largest int, and the same bits as the unsigned readers get them.
constexpr long long ForeignKeys[] = {-1, INT_MIN, ZORNumKeyIds, INT_MAX};
// Taken element by element, these are the ForeignKeys values converted to unsigned. 0xFFFFFFFF is
// -1 and 0x80000000 is INT_MIN, so 1491 has to be ZORNumKeyIds for the third pair to match.
constexpr unsigned ForeignUnsignedKeys[] = {0xFFFFFFFFu, 0x80000000u, 1491u, 0x7FFFFFFFu};

TEST(MemberTable, KeysOutsideTheTableStoreNothingByDirectCall) {
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    const auto sample = build(m);
    const std::string empty = samplestest::contents(*sample);
    for (long long k : ForeignKeys) {
      // Every value fits in an int, so the keys passed are exactly -1, INT_MIN, ZORNumKeyIds and
      // INT_MAX.
      const int key = static_cast<int>(k);
      sample->saveNumericData(key, 5);
      sample->sumNumericData(key, 5);
      // The stat-info writers take unsigned keys, so -1 reaches them as 0xFFFFFFFF and INT_MIN as
      // 0x80000000.
      sample->saveStatInfoData(static_cast<unsigned>(key), 1.0, 1.0);
      sample->sumStatInfoData(static_cast<unsigned>(key), 1.0, 1.0);
      sample->saveStringData(key, "x");
      EXPECT_EQ(sample->getNumericData(key), 0);
      EXPECT_EQ(sample->getStringData(key), "");
    }
    for (unsigned key : ForeignUnsignedKeys) {
      sample->saveStatInfoData(key, 2.0, 1.0);
      EXPECT_EQ(sample->getTotalCount(key), 0);
      EXPECT_EQ(sample->getRate(key), 0);
      EXPECT_EQ(sample->getPercent(key), 0);
      EXPECT_EQ(sample->getTotalForStatinfo(key), 0.0);
      EXPECT_EQ(sample->getTotalNumSamplesForStatinfo(key), 0);
    }
    // Comparing the full contents with the empty snapshot catches a write that landed on some
    // other key, which the per-key getters would miss.
    EXPECT_EQ(samplestest::contents(*sample), empty);
  }
}

TEST(MemberTable, KeysOutsideTheTableStoreNothingByFrame) {
  samplestest::registerMembers();
  for (const Member& m : members()) {
    // Type 60 is skipped because the factory cannot build it, so a frame of that type would decode
    // to nothing.
    if (m.type == 60) continue;
    SCOPED_TRACE(m.name);
    zortest::Bytes body;
    // The frame names the member's type. Each foreign key then arrives twice, once as a numeric
    // field and once as a text field.
    body.header(2, static_cast<std::uint32_t>(m.type));
    for (unsigned key : ForeignUnsignedKeys) body.numeric(key, 5).text(key, "x");
    // A key the class has, after the foreign ones, still arrives.
    const std::vector<int> keys = [&] {
      const auto probe = build(m);
      return samplestest::numericKeysOf(*probe);
    }();
    // The member's first numeric key follows the foreign fields, so decoding has to keep going
    // past the rejected ones.
    body.numeric(static_cast<unsigned>(keys.front()), 3);

    ZORBuffer buffer(body.body());
    std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
    ASSERT_NE(record, nullptr);
    auto* sample = dynamic_cast<ZORSample*>(record.get());
    ASSERT_NE(sample, nullptr);

    const auto expected = build(m);
    expected->saveNumericData(keys.front(), 3);
    // The decoded sample's time is copied over so that only the stored keys decide whether the two
    // contents match.
    expected->setSampleTime(sample->getSampleTime());
    EXPECT_EQ(samplestest::contents(*sample), samplestest::contents(*expected));
  }
}

TEST(MemberTable, ThreadsRacingTheFirstCallsSeeOneValue) {
  // Each thread builds samples of every class and asks for the placement
  // arrays and the processor count at once.
  constexpr int Threads = 8;
  // For each thread, seen collects the placement array pointer of every member, in table order.
  std::vector<std::vector<const int*>> seen(Threads);
  std::vector<long long> processors(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread asks for the processor count first, so all threads race on its first
      // computation.
      processors[static_cast<std::size_t>(t)] = ZORAppServerSample::getNumProcessors();
      for (const Member& m : members()) {
        const auto sample = build(m);
        // Each thread writes its own value into its samples, so they are in use while the arrays
        // are being fetched.
        sample->saveNumericData(samplestest::numericKeysOf(*sample).front(), t);
        seen[static_cast<std::size_t>(t)].push_back(sample->getKeyPlacementArray());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < Threads; ++t) {
    // Every thread must get the same pointer for each class, which shows the array is created once
    // per class rather than once per caller.
    EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
    EXPECT_EQ(processors[static_cast<std::size_t>(t)], processors[0]);
  }
  // One array per class: the servlet's is not the application's.
  EXPECT_EQ(std::set<const int*>(seen[0].begin(), seen[0].end()).size(), members().size());
}

}  // namespace
