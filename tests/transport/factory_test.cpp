// The sample factory: the types it builds itself, the registration slots,
// and the decoder's reason for a frame that gave no record.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/Trace.h"
#include "tests/transport/TestRecords.h"
#include "tests/transport/TestSamples.h"
#include "transport/Buffer.h"
#include "transport/EndSample.h"
#include "transport/MessageSample.h"
#include "transport/Sample.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/TransportableData.h"

namespace {

using zortest::bytesOf;
using zortest::SlotScope;

// The 32 sample types that own registration slots. RangeBuilds fills them all and checks that each
// still has a slot after they are emptied, while types such as 6, 17, 59 or 998 are refused a
// slot.
constexpr int SlotTypes[] = {1,  2,  3,  4,  5,  7,  8,  9,  14, 31, 32, 33, 34, 35, 39, 41,
                             53, 54, 55, 67, 68, 69, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81};

// A class per slot type, answering its own type.
template <int T>
class SlotSample : public ZORSample {
 public:
  // Returns a new object that the caller owns; builtTypes and the factory tests hold the result in
  // unique_ptr.
  static ZORSample* create() { return new SlotSample(); }
  // Answers T, so the factory's check that a built sample reports its slot's type passes.
  SampleType getSampleType() const override { return T; }
};

// Unpacks the index pack into a comma fold that registers SlotSample<SlotTypes[I]>::create in each
// slot, in array order. The index sequence is needed because the template argument must be a
// constant.
template <std::size_t... I>
void registerAll(std::index_sequence<I...>) {
  (ZORSample::registerSampleClass(SlotTypes[I], SlotSample<SlotTypes[I]>::create), ...);
}

// Puts nullptr in every slot, so later tests see the shared factory slots empty again.
void emptyAll() {
  for (int type : SlotTypes) ZORSample::registerSampleClass(type, nullptr);
}

// Tries every type from -1 to 1000 and collects the ones the factory builds. Each built sample
// must report the type it was built for, and the unique_ptr deletes it before the next type is
// tried.
std::set<int> builtTypes() {
  std::set<int> built;
  for (int type = -1; type <= 1000; ++type) {
    std::unique_ptr<ZORSample> sample(ZORSample::buildFromType(type));
    if (!sample) continue;
    EXPECT_EQ(sample->getSampleType(), type);
    built.insert(type);
  }
  return built;
}

TEST(Factory, RangeBuildsOnlyTheAgentsTypesAndTheFilledSlots) {
  // Tracing for ZORCSAMP is off because the scan hits every empty slot, and an empty slot logs an
  // error the first time it is asked for.
  RAS1_FlagsScope quiet("ZORCSAMP", 0);
  // With no slot filled, only the three types the factory builds itself come back.
  std::set<int> expected = {59, 62, 998};
  EXPECT_EQ(builtTypes(), expected);

  // Fills every slot, then expects the scan to find the 32 slot types on top of those three.
  registerAll(std::make_index_sequence<std::size(SlotTypes)>());
  expected.insert(std::begin(SlotTypes), std::end(SlotTypes));
  EXPECT_EQ(builtTypes(), expected);
  emptyAll();

  for (int type : SlotTypes) EXPECT_TRUE(ZORSample::hasRegistrationSlot(type)) << type;
}

// dynamic_cast checks the concrete class behind each of the three built-in types.
TEST(Factory, TheAgentsOwnClasses) {
  std::unique_ptr<ZORSample> abbreviation(ZORSample::buildFromType(59));
  std::unique_ptr<ZORSample> message(ZORSample::buildFromType(62));
  std::unique_ptr<ZORSample> end(ZORSample::buildFromType(998));
  EXPECT_NE(dynamic_cast<ZORStringAbbreviationSample*>(abbreviation.get()), nullptr);
  EXPECT_NE(dynamic_cast<ZORMessageSample*>(message.get()), nullptr);
  EXPECT_NE(dynamic_cast<ZOREndSample*>(end.get()), nullptr);
  // The seam cannot replace them.
  EXPECT_FALSE(ZORSample::registerSampleClass(62, zortest::KindsSample::create));
}

TEST(Factory, RegistrationOutsideTheSlotsIsRefusedWithAnError) {
  RAS1_FlagsScope flags("ZORCSAMP", RAS1_ERROR);
  // Covers the gaps between slots, the factory's own types 59, 62 and 998, the unslotted 997 and
  // the int extremes. Each must be refused with exactly one error line that names the type.
  for (int type : {-1, 0, 6, 17, 18, 59, 62, 82, 997, 998, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(type);
    // A fresh capture on each pass, so the line count belongs to this type alone.
    RAS1_Capture capture;
    EXPECT_FALSE(ZORSample::registerSampleClass(type, zortest::KindsSample::create));
    EXPECT_FALSE(ZORSample::hasRegistrationSlot(type));
    const auto lines = capture.texts("ZORCSAMP");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Sample type " + std::to_string(type) + " has no registration slot"),
              std::string::npos)
        << lines[0];
  }
}

TEST(Factory, ALaterRegistrationReplacesTheCreator) {
  SlotScope slot(55, zortest::KindsSample::create);  // answers 1: a wiring fault
  // Registering over a filled slot returns true and the newer creator wins, so the built sample is
  // a TestEnvVarsSample.
  EXPECT_TRUE(ZORSample::registerSampleClass(55, zortest::TestEnvVarsSample::create));
  std::unique_ptr<ZORSample> sample(ZORSample::buildFromType(55));
  ASSERT_NE(sample, nullptr);
  EXPECT_NE(dynamic_cast<zortest::TestEnvVarsSample*>(sample.get()), nullptr);
}

// An empty slot is a wiring fault: null, and one error line per type.
TEST(Factory, EmptySlotGivesNullAndOneErrorPerType) {
  RAS1_FlagsScope flags("ZORCSAMP", RAS1_ERROR);
  // Both slots are emptied here so the test does not depend on what earlier tests left in them.
  ZORSample::registerSampleClass(14, nullptr);
  ZORSample::registerSampleClass(39, nullptr);
  RAS1_Capture capture;
  // Three builds per type still log only one line per type, so each empty slot is reported once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ZORSample::buildFromType(14), nullptr);
    EXPECT_EQ(ZORSample::buildFromType(39), nullptr);
  }
  const auto lines = capture.texts("ZORCSAMP");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "No sample class is registered for sample type 14 (Garbage Collection)");
  EXPECT_EQ(lines[1], "No sample class is registered for sample type 39 (Application Server Overview)");

  // Emptied again after a registration, the slot is reported again.
  ZORSample::registerSampleClass(14, nullptr);
  // Emptying slot 14 again arms its report again, which gives a third line.
  EXPECT_EQ(ZORSample::buildFromType(14), nullptr);
  EXPECT_EQ(capture.texts("ZORCSAMP").size(), 3u);
}

TEST(Factory, ClassAnsweringAnotherTypeIsDeletedAndRefused) {
  RAS1_FlagsScope flags("ZORCSAMP", RAS1_ERROR);
  SlotScope slot(7, zortest::KindsSample::create);
  // Snapshot of the manager's allocation count. Equality after the two builds shows that the
  // sample created for slot 7 was deleted when its type did not match.
  const auto before = ZORMemoryManager::currentAllocation();
  RAS1_Capture capture;
  EXPECT_EQ(ZORSample::buildFromType(7), nullptr);
  // The second build of the mismatched slot adds no error line, so this error is also logged once
  // per type.
  EXPECT_EQ(ZORSample::buildFromType(7), nullptr);
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
  const auto lines = capture.texts("ZORCSAMP");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("sample type 7 answers sample type 1"), std::string::npos) << lines[0];
}

TEST(Factory, BuildFromBufferReadsTheTypeNumber) {
  // The four bytes 0,0,3,0xE6 form the big-endian type 3*256+230 = 998, which the factory builds
  // itself.
  ZORBuffer whole(bytesOf({0, 0, 3, 0xE6}));
  std::unique_ptr<ZORSample> end(ZORSample::buildFromBuffer(whole));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->getSampleType(), 998);

  // Three bytes cannot hold the type word, so no sample is built and the buffer records an
  // overrun.
  ZORBuffer cut(bytesOf({0, 0, 3}));
  EXPECT_EQ(ZORSample::buildFromBuffer(cut), nullptr);
  EXPECT_TRUE(cut.overrun());
}

// Bytes of one numeric field: a 4-byte type, a 4-byte key and an 8-byte value, 16 in all. Cutting
// it to 13 or 15 bytes therefore ends the frame inside the value.
std::string numericField(int key, long long value) {
  ZORBuffer b;
  b.streamIntField(key, value);
  return b.bytes();
}

// An 8-byte frame header: a short 2, a short data type and a 4-byte record type. The cases expect
// data type 2 to decode as a sample and 1 as a request.
std::string header(int dataType, int type) {
  ZORBuffer b;
  b.streamShortInt(2);
  b.streamShortInt(static_cast<std::uint16_t>(dataType));
  b.streamInt(static_cast<std::uint32_t>(type));
  return b.bytes();
}

// What the decoder says about each frame, and that asking does not change
// what it returns.
TEST(Factory, DecoderTellsWhyNoRecordCame) {
  using R = ZORTransportableData;
  RAS1_FlagsScope quiet("ZORCSAMP", 0);
  // One numeric field with key 4, appended after the headers that need a body.
  const std::string field = numericField(4, 1);
  const struct Case {
    const char* name;
    std::string body;
    R::NoRecordReason reason;
  } cases[] = {
      {"cut header", bytesOf({0, 2, 0}), R::MalformedBody},
      {"data type 0", bytesOf({0, 2, 0, 0}), R::UnknownDataType},
      {"data type 3", bytesOf({0, 2, 0, 3, 0, 0, 0, 4}), R::UnknownDataType},
      {"cut sample type", bytesOf({0, 2, 0, 2, 0, 0, 0}), R::MalformedBody},
      {"cut request type", bytesOf({0, 2, 0, 1, 0}), R::MalformedBody},
      {"sample type 17", header(2, 17) + field, R::UnknownRecordType},
      {"sample type 18, no fields", header(2, 18), R::UnknownRecordType},
      {"empty slot 2", header(2, 2) + field, R::UnknownRecordType},
      {"sample type 17, cut field", header(2, 17) + field.substr(0, 13), R::MalformedBody},
      {"request type 6", header(1, 6) + numericField(13, 1), R::UnknownRecordType},
      {"request type 22, cut field", header(1, 22) + bytesOf({0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9}),
       R::MalformedBody},
      {"end sample", header(2, 998), R::RecordBuilt},
      {"message, cut field", header(2, 62) + field.substr(0, 15), R::MalformedBody},
  };
  // The list expects MalformedBody rather than UnknownRecordType when a field is cut, as for
  // sample type 17. It expects UnknownRecordType for an unslotted or empty-slot type even when
  // there are no fields.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZORBuffer asked(c.body);
    // Starts at RecordBuilt, so a failing case shows that the decoder wrote its own reason.
    R::NoRecordReason why = R::RecordBuilt;
    std::unique_ptr<R> record(R::buildFromBuffer(asked, &why));
    EXPECT_EQ(why, c.reason);
    // A record comes back exactly when the reason is RecordBuilt.
    EXPECT_EQ(record != nullptr, c.reason == R::RecordBuilt);

    // Decoding the same body again without a reason pointer must give the same presence of a
    // record, so asking for the reason changes nothing.
    ZORBuffer plain(c.body);
    std::unique_ptr<R> again(R::buildFromBuffer(plain));
    EXPECT_EQ(again != nullptr, record != nullptr);
  }
}

// Example sample frames of a collector (bodies after the length word).
TEST(Factory, ExampleSampleFramesDecodeAndStreamBack) {
  const std::string endFrame = bytesOf({0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x03, 0xE6});
  const std::string abbreviationFrame =
      bytesOf({0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14,
               0x00, 0x00, 0x00, 0x00, 0xE7, 0x5B, 0x4B, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x92, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0xFC,
               0x00, 0x00, 0x00, 0x0B, 0x2F, 0x6F, 0x70, 0x74, 0x2F, 0x73, 0x2F, 0x6C, 0x6F, 0x67, 0x73, 0x00,
               0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0xFD, 0x00, 0x00, 0x00, 0x02, 0x23, 0x31});
  const std::string envFrame =
      bytesOf({0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x37, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14,
               0x00, 0x00, 0x00, 0x00, 0xE7, 0x5B, 0x4B, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x41,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x66,
               0x00, 0x00, 0x00, 0x04, 0x50, 0x41, 0x54, 0x48, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x67,
               0x00, 0x00, 0x00, 0x08, 0x2F, 0x75, 0x73, 0x72, 0x2F, 0x62, 0x69, 0x6E});
  // Slot 55 is filled for this test so the environment frame decodes to a TestEnvVarsSample rather
  // than failing on an empty slot.
  SlotScope env(55, zortest::TestEnvVarsSample::create);

  // Decodes through the generic entry point and narrows the result to ZORSample with dynamic_cast,
  // taking ownership from the unique_ptr.
  auto decode = [](const std::string& body) {
    ZORBuffer buffer(body);
    std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
    return std::unique_ptr<ZORSample>(dynamic_cast<ZORSample*>(record.release()));
  };
  // Streams a sample into a fresh buffer and returns its bytes, for the round-trip check.
  auto streamed = [](const ZORSample& sample) {
    ZORBuffer buffer;
    sample.stream(buffer);
    return buffer.bytes();
  };

  auto end = decode(endFrame);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->getSampleType(), 998);
  EXPECT_EQ(end->getNumericData(13), -1);

  auto abbreviation = decode(abbreviationFrame);
  ASSERT_NE(abbreviation, nullptr);
  EXPECT_EQ(abbreviation->getSampleType(), 59);
  EXPECT_EQ(abbreviation->getNumericData(4), 4242);
  EXPECT_EQ(abbreviation->getStringData(1020), "/opt/s/logs");
  EXPECT_EQ(abbreviation->getStringData(1021), "#1");

  auto variable = decode(envFrame);
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->getSampleType(), 55);
  EXPECT_EQ(variable->getDuration(), 60);
  EXPECT_EQ(variable->getNumericData(833), 1);
  EXPECT_EQ(variable->getStringData(870), "PATH");
  EXPECT_EQ(variable->getStringData(871), "/usr/bin");
  // Streaming the decoded sample reproduces the input frame byte for byte, header included.
  EXPECT_EQ(streamed(*variable), envFrame);
}

}  // namespace
