// The EJB and workload bases, the message sample (62) and the end-of-batch
// sample (998).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/transport/TestRecords.h"
#include "tests/transport/TestSamples.h"
#include "transport/Buffer.h"
#include "transport/EJBBaseSample.h"
#include "transport/EndSample.h"
#include "transport/MessageSample.h"
#include "transport/TransportableData.h"
#include "transport/WorkloadBaseSample.h"

namespace {

using zortest::bytesOf;
using zortest::TestEJBSample;
using zortest::TestWorkloadSample;

// Builds a record from the buffer and downcasts it to ZORSample. A null result stays null.
std::unique_ptr<ZORSample> decode(const std::string& body) {
  ZORBuffer buffer(body);
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
  return std::unique_ptr<ZORSample>(dynamic_cast<ZORSample*>(record.release()));
}

std::string streamed(const ZORTransportableData& record) {
  ZORBuffer buffer;
  record.stream(buffer);
  return buffer.bytes();
}

// The EJB test sample keeps only key 6 as its resource name; key 701 is ignored.
TEST(Markers, EJBBaseKeepsOnlyItsName) {
  TestEJBSample sample;
  EXPECT_EQ(sample.getResourceName(), "");
  sample.saveStringData(701, "workload");
  sample.saveStringData(6, "container1");
  EXPECT_EQ(sample.getResourceName(), "container1");
  EXPECT_EQ(sample.getStringData(6), "container1");
  EXPECT_EQ(sample.getStringData(701), "");
  EXPECT_EQ(sample.isIntervalSample(), 0);

  // The clone and the assignment are taken before key 6 changes. Both must keep the old name, so
  // neither shares storage with the original.
  std::unique_ptr<ZORSample> copy(sample.clone());
  TestEJBSample assigned;
  assigned = sample;
  sample.saveStringData(6, "changed");
  EXPECT_EQ(copy->getResourceName(), "container1");
  EXPECT_EQ(assigned.getResourceName(), "container1");

  // By itself the base lists no string key: nothing of it is sent.
  ZOREJBBaseSample base(2, zortest::EJBKeys);
  base.saveStringData(6, "alone");
  EXPECT_EQ(base.getNumStringKeys(), 0);
  EXPECT_EQ(streamed(base).find("alone"), std::string::npos);
}

// In the workload sample, key 701 is the resource name and 702 is kept. Key 6 is ignored, and
// isIntervalSample reports 1.
TEST(Markers, WorkloadBaseIsAnIntervalSampleWithTwoStrings) {
  TestWorkloadSample sample;
  EXPECT_EQ(sample.getResourceName(), "");
  EXPECT_EQ(sample.isIntervalSample(), 1);
  sample.saveStringData(6, "container");
  sample.saveStringData(701, "/shop");
  sample.saveStringData(702, "GET");
  EXPECT_EQ(sample.getResourceName(), "/shop");
  EXPECT_EQ(sample.getStringData(702), "GET");
  EXPECT_EQ(sample.getStringData(6), "");

  TestWorkloadSample assigned;
  assigned = sample;
  std::unique_ptr<ZORSample> copy(sample.clone());
  for (const ZORSample* s :
       {static_cast<const ZORSample*>(&assigned), static_cast<const ZORSample*>(copy.get())}) {
    EXPECT_EQ(s->getStringData(701), "/shop");
    EXPECT_EQ(s->getStringData(702), "GET");
    EXPECT_EQ(s->isIntervalSample(), 1);
  }
}

// Decoded through its slot, a workload sample keeps the duration it was
// sent and counts its interval from zero.
TEST(Markers, WorkloadSampleFromAFrame) {
  // Registers the factory in slot 31 for the scope of this test.
  zortest::SlotScope slot(31, TestWorkloadSample::create);
  ZORBuffer body;
  // The body is built by hand: the header shorts 2 and 2, then type 31, then fields 20 (time
  // 1000), 21 (duration 30), 706 (12) and 701.
  body.streamShortInt(2);
  body.streamShortInt(2);
  body.streamInt(31);
  body.streamIntField(20, 1000);
  body.streamIntField(21, 30);
  body.streamIntField(706, 12);
  body.streamStringField(701, "/shop");
  auto sample = decode(body.bytes());
  ASSERT_NE(sample, nullptr);
  // A second decode of the same bytes serves as the previous sample. Because the sample is an
  // interval sample, it keeps its sent duration of 30, and 706 counts from zero, so it stays 12.
  auto previous = decode(body.bytes());
  sample->calculateRates(previous.get());
  EXPECT_EQ(sample->getDuration(), 30);
  EXPECT_EQ(sample->getNumericData(706), 12);
  // 12 / 30 = 0.4, which truncates to 0 at scale 0.
  EXPECT_EQ(sample->getRate(706), 0);  // 12 / 30 at scale 0
  EXPECT_EQ(sample->getResourceName(), "/shop");
  // calculateRates leaves the streamed form unchanged.
  EXPECT_EQ(streamed(*sample), body.bytes());
}

// Sample type 62 lists exactly the string keys 1121 and 1122, so key 1020 is dropped. Numeric key
// 1120 is still stored.
TEST(Markers, MessageSample) {
  ZORMessageSample message;
  EXPECT_EQ(message.getSampleType(), 62);
  EXPECT_EQ(message.getNumStringKeys(), 2);
  // The array must have room for getNumStringKeys() entries, which is 2 here.
  int keys[2] = {};
  message.stringKeys(keys);
  EXPECT_EQ(keys[0], 1121);
  EXPECT_EQ(keys[1], 1122);

  message.saveNumericData(1120, 17);
  message.saveStringData(1122, "Disk full");
  message.saveStringData(1121, "ERROR");
  message.saveStringData(1020, "ignored");
  EXPECT_EQ(message.getNumericData(1120), 17);
  EXPECT_EQ(message.getStringData(1122), "Disk full");
  EXPECT_EQ(message.getStringData(1020), "");

  std::unique_ptr<ZORMessageSample> copy(message.clone());
  ZORMessageSample assigned;
  assigned = message;
  message.saveStringData(1122, "changed");
  EXPECT_EQ(copy->getStringData(1122), "Disk full");
  EXPECT_EQ(assigned.getStringData(1121), "ERROR");
  EXPECT_EQ(assigned.getNumericData(1120), 17);
  // Both copies were taken before the change, so they stream identical bytes.
  EXPECT_EQ(streamed(*copy), streamed(assigned));
}

// Severity follows the first byte of key 1121: W gives 1, E gives 2, S gives 3. A lowercase e, an
// empty string, I, X and a multibyte leading byte all give 0.
TEST(Markers, MessageSeverityComesFromTheFirstLetter) {
  const struct {
    const char* word;
    int severity;
  } cases[] = {{"", 0},       {"INFO", 0}, {"I", 0}, {"WARNING", 1}, {"ERROR", 2},
               {"SEVERE", 3}, {"e", 0},    {"X", 0}, {"\xC3\x89", 0}};
  for (const auto& c : cases) {
    ZORMessageSample message;
    message.saveStringData(1121, c.word);
    EXPECT_EQ(message.getSeverity(), c.severity) << c.word;
  }
}

TEST(Markers, EndSampleKeepsKey13AsAPlainValue) {
  // This is a minimal type-998 body: header 2, 2 and type 0x3E6 with no fields. Key 13 reads -1,
  // and the data source is OtherData.
  auto without = decode(bytesOf({0, 2, 0, 2, 0, 0, 0x03, 0xE6}));
  ASSERT_NE(without, nullptr);
  EXPECT_NE(dynamic_cast<ZOREndSample*>(without.get()), nullptr);
  EXPECT_EQ(without->getNumericData(13), -1);
  EXPECT_EQ(without->getDataSource(), ZORSample::OtherData);

  ZORBuffer body;
  body.streamShortInt(2);
  body.streamShortInt(2);
  body.streamInt(998);
  body.streamIntField(20, 5);
  body.streamIntField(21, 0);
  // The value 77 for key 13 survives both decode and clone. The clone stays a ZOREndSample and
  // streams the original body.
  body.streamIntField(13, 77);
  auto with = decode(body.bytes());
  ASSERT_NE(with, nullptr);
  EXPECT_EQ(with->getNumericData(13), 77);
  std::unique_ptr<ZORSample> copy(with->clone());
  EXPECT_NE(dynamic_cast<ZOREndSample*>(copy.get()), nullptr);
  EXPECT_EQ(streamed(*copy), body.bytes());
}

}  // namespace
