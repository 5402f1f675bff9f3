/*
 * Tests how ZORSample and its subclasses decode from a buffer, stream back, and store, read and
 * send numeric keys. Each SampleTest registers KindSample, a ShapedSample with one numeric key of
 * each kind, in type slot 1, so buildFromBuffer can build it from a header naming type 1. The
 * helpers build the pieces the tests compare: decode turns bytes into a record, streamed turns a
 * record back into bytes, header builds the fixed prefix, and numericField builds one encoded
 * field. Together they check the wire round trip, -1 as the absent value, what each kind keeps,
 * time and duration widths, key range limits, shared placement arrays, copies and memory
 * accounting.
 */
#include "transport/Sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "runtime/MemoryManager.h"
#include "runtime/Time.h"
#include "transport/Buffer.h"
#include "transport/KeyValueSet.h"
#include "transport/MessageSample.h"
#include "tests/transport/TestRecords.h"

namespace {

using zortest::bytesOf;
using zortest::SampleShape;
using zortest::ShapedSample;

// One key of every kind: 0, 2, 3, 4, 5, 6, 7, 8 and 1, in the slot of type 1.
constexpr unsigned KindNumeric[] = {4, 65, 314, 704, 34, 70, 35, 36, 5};
// Type 1 with the nine numeric keys and no second list. Each key's kind comes from
// zorKeyTableEntry, which the per-kind test asserts before relying on it.
constexpr SampleShape KindShape{1, KindNumeric, 9, nullptr, 0};
using KindSample = ShapedSample<KindShape>;

// Type 62, 2024-01-01 00:00:00 UTC, duration 0, key 4 = 4242,
// key 1123 = 1704067200000, 1121 "ERROR", 1122 "Disk full".
const std::string MessageBody = bytesOf(
    {0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14,
     0x00, 0x00, 0x00, 0x00, 0xE7, 0x5B, 0x4B, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x92, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x63,
     0x00, 0x00, 0x01, 0x8C, 0xC2, 0x51, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04, 0x61,
     0x00, 0x00, 0x00, 0x05, 0x45, 0x52, 0x52, 0x4F, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04,
     0x62, 0x00, 0x00, 0x00, 0x09, 0x44, 0x69, 0x73, 0x6B, 0x20, 0x66, 0x75, 0x6C, 0x6C});

// Encodes one numeric field exactly as ZORBuffer streams it, so a test can look for that byte run
// inside a streamed sample or build an expected stream by concatenation.
std::string numericField(int key, long long value) {
  ZORBuffer b;
  b.streamIntField(key, value);
  return b.bytes();
}

class SampleTest : public ::testing::Test {
 protected:
  // Registering the factory lets buildFromBuffer create a KindSample for type 1. TearDown puts
  // nullptr back, so no later test finds the slot filled.
  void SetUp() override { ZORSample::registerSampleClass(1, KindSample::create); }
  void TearDown() override { ZORSample::registerSampleClass(1, nullptr); }

  // buildFromBuffer hands back a raw pointer, null when it refuses the bytes. The unique_ptr takes
  // ownership so the record is freed when the test ends.
  static std::unique_ptr<ZORTransportableData> decode(const std::string& body) {
    ZORBuffer buffer(body);
    return std::unique_ptr<ZORTransportableData>(ZORTransportableData::buildFromBuffer(buffer));
  }
  static std::string streamed(const ZORTransportableData& record) {
    ZORBuffer buffer;
    record.stream(buffer);
    return buffer.bytes();
  }
  // The two short ints of 2 match the first four bytes of MessageBody. These eight bytes alone
  // form a body with a type and no fields.
  static std::string header(int type) {
    ZORBuffer b;
    b.streamShortInt(2);
    b.streamShortInt(2);
    b.streamInt(static_cast<unsigned>(type));
    return b.bytes();
  }
};

TEST_F(SampleTest, MessageSampleBodyRoundTrips) {
  auto record = decode(MessageBody);
  ASSERT_NE(record, nullptr);
  auto& sample = dynamic_cast<ZORSample&>(*record);
  EXPECT_EQ(sample.getSampleType(), 62);
  // The stored time is the field's value plus this constant. The final byte comparison shows that
  // streaming takes the constant off again.
  EXPECT_EQ(sample.getSampleTime(), 2177452800ull + 1704067200ull);
  EXPECT_EQ(sample.getDuration(), 0);
  EXPECT_EQ(sample.getNumericData(4), 4242);
  EXPECT_EQ(sample.getNumericData(1123), 1704067200000LL);
  EXPECT_EQ(sample.getStringData(1121), "ERROR");
  EXPECT_EQ(sample.getStringData(1122), "Disk full");
  // Re-streaming must give back the input byte for byte, so field order and encoding survive the
  // round trip.
  EXPECT_EQ(streamed(sample), MessageBody);
}

TEST_F(SampleTest, HeaderOnlyBodyGivesSampleWithConstructedValues) {
  // With no time field the sample keeps the time set when it was built, so that time must fall
  // between the two clock readings around decode.
  const auto before = ZORTime::now().value();
  auto record = decode(header(62));
  const auto after = ZORTime::now().value();
  ASSERT_NE(record, nullptr);
  auto& sample = dynamic_cast<ZORSample&>(*record);
  EXPECT_GE(sample.getSampleTime(), before);
  EXPECT_LE(sample.getSampleTime(), after);
  EXPECT_EQ(sample.getDuration(), 0);
  EXPECT_EQ(sample.getNumericData(4), -1);  // nothing received
  EXPECT_EQ(sample.getStringData(1121), "");
}

// Type 63 has no class and -1 is out of range: both give null and write no error trace. A header
// cut to seven bytes also gives null but writes exactly one error line.
TEST_F(SampleTest, UnknownOrCutSampleTypeGivesNoRecord) {
  RAS1_FlagsScope flags("ZORCTRAN", RAS1_ERROR);
  RAS1_Capture capture;
  EXPECT_EQ(decode(header(63)), nullptr);
  EXPECT_EQ(decode(header(-1)), nullptr);
  EXPECT_TRUE(capture.texts("ZORCTRAN").empty());
  EXPECT_EQ(decode(header(62).substr(0, 7)), nullptr);
  EXPECT_EQ(capture.texts("ZORCTRAN").size(), 1u);
}

// What each kind stores, answers and sends.
TEST_F(SampleTest, KindsDecideWhatIsStoredReadAndSent) {
  struct Case {
    int key;
    int kind;
    long long read;  // getNumericData after storing 1234
    long long sent;  // getNumericValueForStream after storing 1234
  } cases[] = {
      {4, 0, 1234, 1234},  {65, 2, -1, 1234}, {314, 3, -1, 1234}, {704, 4, -1, 1234}, {34, 5, -1, 0},
      {70, 6, -1, 0},      {35, 7, 1234, 1234}, {36, 8, 1234, 1234}, {5, 1, 0, 0},
  };
  // A fresh entry is absent and streams as -1. After storing 1234 the kind decides the result:
  // kinds 0, 7 and 8 read 1234, kinds 2 to 6 read -1, and kind 1 reads 0. Kinds 5, 6 and 1 send 0,
  // the others send 1234.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(zorKeyTableEntry(c.key).kind, c.kind);
    KindSample sample;
    const ZORSample::NumericValue* entry = sample.getNumericValueEntry(static_cast<unsigned>(c.key));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->present, 0);
    EXPECT_EQ(sample.getNumericValueForStream(static_cast<unsigned>(c.key)), -1);

    sample.saveNumericData(c.key, 1234);
    EXPECT_EQ(entry->present, 1);
    EXPECT_EQ(sample.getNumericData(c.key), c.read);
    EXPECT_EQ(sample.getNumericValueForStream(static_cast<unsigned>(c.key)), c.sent);
    EXPECT_NE(streamed(sample).find(numericField(c.key, c.sent)), std::string::npos);

    // -1 is the absent value: it clears the entry and is not sent.
    sample.saveNumericData(c.key, -1);
    EXPECT_EQ(entry->present, 0);
    EXPECT_EQ(sample.getNumericValueForStream(static_cast<unsigned>(c.key)), -1);
    // Kind 1 reads 0 even while the entry holds 1234, so the -1 read check after clearing does not
    // apply to it.
    if (c.kind != 1) {
      EXPECT_EQ(sample.getNumericData(c.key), -1);
    }
    EXPECT_EQ(streamed(sample).find(numericField(c.key, -1)), std::string::npos);
  }
}

// The stream is the header, then time (key 20), duration (key 21), then present keys. A stored 0
// is sent, while every key left at -1 is not.
TEST_F(SampleTest, SampleSendsZeroAndLeavesOutAbsentValues) {
  KindSample sample;
  sample.setSampleTime(5);
  sample.saveNumericData(4, 0);
  EXPECT_EQ(streamed(sample), header(1) + numericField(20, 5) + numericField(21, 0) + numericField(4, 0));
}

// A plain ZORSample has no entries beyond time and duration. Saving to key 4 is dropped, reading
// gives 0, the entry lookup is null, and the stream holds only the two fixed fields.
TEST_F(SampleTest, BareSampleHasOnlyTimeAndDuration) {
  ZORSample bare;
  bare.setSampleTime(9);
  bare.saveNumericData(4, 5);
  EXPECT_EQ(bare.getNumericData(4), 0);
  EXPECT_EQ(bare.getNumericValueEntry(4), nullptr);
  EXPECT_EQ(bare.getNumNumericKeys(), 2);
  EXPECT_EQ(bare.getSampleType(), 0);
  EXPECT_EQ(bare.getResourceAnchor(), nullptr);
  EXPECT_EQ(streamed(bare), header(0) + numericField(20, 9) + numericField(21, 0));
}

// Time keeps its full 64-bit value and refuses a negative one; the duration
// keeps the low 32 bits and reads back zero-extended.
TEST_F(SampleTest, TimeAndDurationKeys) {
  struct Case {
    int key;
    long long stored;
    long long read;
  } cases[] = {
      {20, 0x100000005LL, 0x100000005LL}, {20, -5, 77}, {20, LLONG_MIN, 77}, {20, -1, 77},
      {21, 0x100000007LL, 7},             {21, -1, 0xFFFFFFFFLL},            {21, 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " " << c.stored);
    KindSample sample;
    sample.setSampleTime(77);
    sample.saveNumericData(c.key, c.stored);
    EXPECT_EQ(sample.getNumericData(c.key), c.read);
    // The streamed field carries the value as read back, not as stored. For example, 0x100000007
    // on key 21 goes out as 7.
    EXPECT_NE(streamed(sample).find(numericField(c.key, c.read)), std::string::npos);
  }
}

// The negative time field is refused, so the construction time stays. The fields after it, such as
// key 4 = 1, are still decoded.
TEST_F(SampleTest, NegativeTimeOnTheWireKeepsTheTimeOfReceipt) {
  const auto before = ZORTime::now().value();
  auto record = decode(header(1) + numericField(20, -2) + numericField(4, 1));
  ASSERT_NE(record, nullptr);
  const auto& sample = dynamic_cast<const ZORSample&>(*record);
  EXPECT_GE(sample.getSampleTime(), before);
  EXPECT_LE(sample.getSampleTime(), ZORTime::now().value());
  EXPECT_EQ(sample.getNumericData(4), 1);
}

// Keys outside 0..1490 (a wire key of 2^31 and above arrives negative) are
// keys the class lacks.
TEST_F(SampleTest, KeysOutsideTheTableAreIgnored) {
  KindSample sample;
  // -1491 and 1491 lie just past each end of the range. Saving to them does nothing, reading gives
  // 0 and no entry exists.
  for (int key : {-5, INT_MIN, -1491, 1491, 5000, INT_MAX}) {
    sample.saveNumericData(key, 3);
    EXPECT_EQ(sample.getNumericData(key), 0) << key;
    EXPECT_EQ(sample.getNumericValueEntry(static_cast<unsigned>(key)), nullptr) << key;
  }
  // 0x80000004 becomes a negative int, so the decoder skips that field but still stores the key 4
  // field that follows.
  auto record = decode(header(1) + numericField(static_cast<int>(0x80000004u), 9) + numericField(4, 1));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getNumericData(4), 1);
  EXPECT_EQ(record->getNumericData(static_cast<int>(0x80000004u)), 0);
}

// Each key in range gets its 1-based position in the list: key 7 at index 0 gets 1, and key 3 at
// index 3 gets 4. Keys 20 and 21, and the out-of-range 1491 and 0xFFFFFFFF, leave no mark, so
// exactly two slots change.
TEST_F(SampleTest, PlacementArrayMapsKeysToEntries) {
  const unsigned keys[] = {7, 20, 1491, 3, 21, 0xFFFFFFFFu};
  std::vector<int> array(ZORNumKeyIds, 0);  // exact size, so a stray write shows
  ZORSample::createKeyPlacementArray(array.data(), keys, 6);
  EXPECT_EQ(array[7], 1);
  EXPECT_EQ(array[3], 4);
  EXPECT_EQ(array[20], 0);
  EXPECT_EQ(array[21], 0);
  EXPECT_EQ(std::count(array.begin(), array.end(), 0), ZORNumKeyIds - 2);

  // Key 5 is ninth in KindNumeric, so its slot holds 9.
  const auto made = ZORSample::makeKeyPlacementArray(KindNumeric, 9);
  EXPECT_EQ(made[5], 9);
  KindSample a, b;
  EXPECT_EQ(a.getKeyPlacementArray(), b.getKeyPlacementArray());  // one per class
}

// clone and copy assignment each get their own values and their own key-value set. Changing key 4
// on the source afterwards leaves both copies at 11.
TEST_F(SampleTest, CopiesAreIndependent) {
  KindSample sample;
  sample.setSampleTime(100);
  sample.setDuration(60);
  sample.saveNumericData(4, 11);
  sample.saveNumericData(65, 22);
  ZORKeyValueSet set;
  set.defineKeyValuePair(3, 3LL);
  sample.save(set);

  std::unique_ptr<ZORSample> clone(sample.clone());
  KindSample assigned;
  assigned = sample;
  sample.saveNumericData(4, 99);
  for (const ZORSample* copy : {static_cast<const ZORSample*>(clone.get()), static_cast<const ZORSample*>(&assigned)}) {
    EXPECT_EQ(copy->getSampleTime(), 100u);
    EXPECT_EQ(copy->getDuration(), 60);
    EXPECT_EQ(copy->getNumericData(4), 11);
    EXPECT_EQ(copy->getNumericValueForStream(65), 22);
    ASSERT_NE(copy->getKeyValueSet(), nullptr);
    EXPECT_NE(copy->getKeyValueSet(), sample.getKeyValueSet());
  }
}

// A KindSample raises the memory manager's count by at least nine NumericValue entries, and
// destroying it brings the count back exactly.
TEST_F(SampleTest, EntriesAreCountedByTheMemoryManager) {
  const auto before = ZORMemoryManager::currentAllocation();
  {
    KindSample sample;
    EXPECT_GE(ZORMemoryManager::currentAllocation() - before, 9 * sizeof(ZORSample::NumericValue));
  }
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
}

// Static lookups by type number give English names, with "Unknown" for a type without one, and a
// data source class. A default ZORMessageSample reports the same source as type 62.
TEST(SampleTypes, NamesAndDataSources) {
  EXPECT_STREQ(ZORSample::getSampleTypeInEnglish(59), "Unknown");
  EXPECT_STREQ(ZORSample::getSampleTypeInEnglish(36), "Workload Exceptionl");
  EXPECT_STREQ(ZORSample::getSampleTypeInEnglish(998), "End of samples");
  EXPECT_EQ(ZORSample::getDataSource(16), ZORSample::OtherData);
  EXPECT_EQ(ZORSample::getDataSource(37), ZORSample::ProfilerData);
  EXPECT_EQ(ZORSample::getDataSource(62), ZORSample::WorkloadData);
  EXPECT_EQ(ZORMessageSample().getDataSource(), ZORSample::WorkloadData);
}

}  // namespace
