// The name/value property sample through a test class on type 55, the way
// the environment-variable sample plugs in.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "tests/support/ExampleFrames.h"
#include "transport/Buffer.h"
#include "transport/HXSKeyValueSample.h"

namespace {

// Gives the key-value base a concrete sample type, 55, so that a frame of that type can be built
// through a factory registered for slot 55.
class TestEnvVarsSample : public ZORHXSKeyValueSample {
 public:
  // This is the factory passed to registerSampleClass for slot 55.
  static ZORSample* create() { return new TestEnvVarsSample(); }
  SampleType getSampleType() const override { return 55; }
  TestEnvVarsSample* clone() const override { return new TestEnvVarsSample(*this); }
};

// Fills slot 55 for the test and empties it again.
class KeyValueSample : public ::testing::Test {
 protected:
  // Registration must succeed before any type-55 frame is decoded. TearDown registers nullptr so
  // that this test class no longer fills the slot after the test.
  void SetUp() override { ASSERT_TRUE(ZORSample::registerSampleClass(55, TestEnvVarsSample::create)); }
  void TearDown() override { ZORSample::registerSampleClass(55, nullptr); }

  // Takes ownership of whatever buildFromBuffer returns, which may be null.
  static std::unique_ptr<ZORTransportableData> decode(const std::string& body) {
    ZORBuffer buffer(body);
    return std::unique_ptr<ZORTransportableData>(ZORTransportableData::buildFromBuffer(buffer));
  }
  // Serializes a record into a fresh buffer, so a decoded sample can be compared byte for byte
  // with the body it came from.
  static std::string streamed(const ZORTransportableData& record) {
    ZORBuffer buffer;
    record.stream(buffer);
    return buffer.bytes();
  }
};

// The raw keys 870 and 871 must also show through getName and getValue. Re-streaming the decoded
// sample must reproduce the original body exactly.
TEST_F(KeyValueSample, ExampleFrameDecodesAndStreamsTheSameBytes) {
  const std::string body = zortest::frames::frameBody(zortest::frames::KeyValue55);
  auto record = decode(body);
  auto* sample = dynamic_cast<ZORHXSKeyValueSample*>(record.get());
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->getNumericData(833), 1);
  EXPECT_EQ(sample->getStringData(870), "PATH");
  EXPECT_EQ(sample->getStringData(871), "/usr/bin");
  EXPECT_EQ(sample->getName(), "PATH");
  EXPECT_EQ(sample->getValue(), "/usr/bin");
  EXPECT_EQ(sample->getDuration(), 60);
  EXPECT_EQ(streamed(*sample), body);

  // Copies keep name, value and id; the copy streams the same frame.
  std::unique_ptr<ZORSample> clone(sample->clone());
  TestEnvVarsSample assigned;
  // The reference dynamic_cast throws std::bad_cast if the decoded record is not the test
  // subclass.
  assigned = dynamic_cast<const TestEnvVarsSample&>(*sample);
  // Both the clone and the assigned copy are checked in the same way, including a byte-exact
  // re-stream.
  for (const ZORSample* copy : std::initializer_list<const ZORSample*>{clone.get(), &assigned}) {
    EXPECT_EQ(copy->getStringData(870), "PATH");
    EXPECT_EQ(copy->getStringData(871), "/usr/bin");
    EXPECT_EQ(copy->getNumericData(833), 1);
    EXPECT_EQ(streamed(*copy), body);
  }
}

// Only key 870 sets the name. Keys 1020 and 6 are not kept by this class, so 1020 reads back
// empty. Key 871 stays empty because nothing set it.
TEST_F(KeyValueSample, OtherStringKeysLeaveNameAndValueAlone) {
  TestEnvVarsSample sample;
  sample.saveStringData(870, "HOME");
  sample.saveStringData(1020, "/elsewhere");
  sample.saveStringData(6, "/elsewhere");
  EXPECT_EQ(sample.getStringData(870), "HOME");
  EXPECT_EQ(sample.getStringData(871), "");
  EXPECT_EQ(sample.getStringData(1020), "");
  // Without an id the sample sends no key 833 (absent, not 0).
  EXPECT_EQ(sample.getNumericData(833), -1);
}

}  // namespace
