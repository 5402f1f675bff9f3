// What a decode takes from the heap at its worst moment, while the body it
// reads is still held, against the bound a batch draws before decoding
// (decodeBytesBound): every member of the family, the factory's own
// classes and the response record, with the bodies a peer can shape:
// long texts in every key, a key sent twice either way, a zero byte in a
// long text, and thousands of short texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "samples/RegisterSampleTypes.h"
#include "tests/samples/SampleMembers.h"
#include "tests/support/TestCollector.h"
#include "tests/transport/HeapPeak.h"
#include "transport/Buffer.h"
#include "transport/Response.h"
#include "transport/SampleStringKeys.h"
#include "transport/TransportableData.h"

namespace {

using zortest::Bytes;

struct Shape {
  const char* name;
  // The fields after the header, for the record's string keys.
  std::string (*fields)(const std::vector<int>& keys);
};

std::string text(std::size_t n, char c = 't') { return std::string(n, c); }

const Shape kShapes[] = {
    {"long texts in every key",
     [](const std::vector<int>& keys) {
       Bytes b;
       for (int key : keys) b.text(key, text(64 << 10));
       return b.body();
     }},
    {"first key short, then long",
     [](const std::vector<int>& keys) { return Bytes().text(keys[0], text(20)).text(keys[0], text(256 << 10)).body(); }},
    {"first key long, then short, then longer",
     [](const std::vector<int>& keys) {
       return Bytes().text(keys[0], text(100 << 10)).text(keys[0], text(20)).text(keys[0], text(150 << 10)).body();
     }},
    {"first key half, then a bit longer",
     [](const std::vector<int>& keys) {
       return Bytes().text(keys[0], text(100 << 10)).text(keys[0], text((100 << 10) + 5000)).body();
     }},
    {"a zero byte early in a long text",
     [](const std::vector<int>& keys) {
       std::string padded = text(20);
       padded += '\0';
       padded += text(200 << 10, 'p');
       return Bytes().text(keys[0], padded).body();
     }},
    {"thousands of short texts",
     [](const std::vector<int>& keys) {
       Bytes b;
       for (int round = 0; round < 1000; ++round)
         for (int key : keys) b.text(key, text(16 + round % 3));
       return b.body();
     }},
};

struct Record {
  std::string name;
  unsigned dataType;
  std::uint32_t type;
  std::vector<int> keys;
};

std::vector<Record> records() {
  std::vector<Record> out;
  auto add = [&out](std::string name, unsigned dataType, std::uint32_t type, const ZORTransportableData& empty) {
    std::vector<int> keys;
    for (int key : ZORSampleStringKeys(empty)) keys.push_back(key);
    if (keys.empty()) keys.push_back(6);  // dropped, but copied out first
    out.push_back({std::move(name), dataType, type, std::move(keys)});
  };
  for (const samplestest::Member& m : samplestest::members()) {
    const std::unique_ptr<ZORSample> sample(ZORSample::buildFromType(m.type));
    if (sample) add(m.name, ZORTransportableData::Sample, static_cast<std::uint32_t>(m.type), *sample);
  }
  for (const int type : {59, 62, 998}) {
    const std::unique_ptr<ZORSample> sample(ZORSample::buildFromType(type));
    add("type " + std::to_string(type), ZORTransportableData::Sample, static_cast<std::uint32_t>(type), *sample);
  }
  add("response", ZORTransportableData::Request, ZORRequest::Response, ZORResponse(1, 0, nullptr));
  return out;
}

TEST(DecodeBound, EveryRecordDecodesWithinTheBoundWhileItsBodyIsHeld) {
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  ASSERT_TRUE(registerSampleTypes());
  std::size_t worstSlack = 0;
  for (const Record& r : records()) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(r.name + ", " + shape.name);
      const std::string body = Bytes().header(r.dataType, r.type).body() + shape.fields(r.keys);
      ZORBuffer frame(body);
      zortest::HeapPeak::watch();
      std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(frame));
      zortest::HeapPeak::stopWatching();
      const auto peak = static_cast<std::size_t>(zortest::HeapPeak::peak());
      ASSERT_NE(record, nullptr);
      const std::size_t bound = ZORTransportableData::decodeBytesBound(frame);
      EXPECT_EQ(bound, ZORTransportableData::decodeBytesBound(body.size()));
      EXPECT_LE(peak, bound) << "body " << body.size();
      const std::size_t texts = 2 * ZORHeapBlocks::of(body.size());
      if (peak > texts) worstSlack = std::max(worstSlack, peak - texts);
    }
  }
  // A sample of a type without a class builds nothing, and its fields are
  // walked without a copy: nothing is drawn for it.
  const std::string unknown = Bytes().header(ZORTransportableData::Sample, 17).text(6, text(64 << 10)).body();
  ZORBuffer frame(unknown);
  EXPECT_EQ(ZORTransportableData::decodeBytesBound(frame), 0u);
  ZORTransportableData::NoRecordReason why = ZORTransportableData::RecordBuilt;
  zortest::HeapPeak::watch();
  EXPECT_EQ(ZORTransportableData::buildFromBuffer(frame, &why), nullptr);
  zortest::HeapPeak::stopWatching();
  EXPECT_EQ(why, ZORTransportableData::UnknownRecordType);
  EXPECT_EQ(zortest::HeapPeak::peak(), 0);
  // What the fixed part of the bound must cover, measured.
  std::printf("largest decode past twice its body: %zu bytes (bound allows %zu)\n", worstSlack,
              ZORTransportableData::kDecodeFixedBytes);
}

}  // namespace
