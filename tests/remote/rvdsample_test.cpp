// The remote carrier sample: its keys, its texts, and how it travels.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remote/RVDSample.h"
#include "remote/RemoteCollection.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/transport/HeapBytes.h"
#include "transport/Buffer.h"

namespace {

// Each test gets a fresh lock setup and agent environment, with the sample types and the remote
// collection registered before any sample is built; a failed registration stops the test.
class RVDSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    // The factory tests below rely on these registrations to rebuild a sample from streamed bytes.
    ASSERT_TRUE(registerSampleTypes());
    ASSERT_TRUE(registerRemoteCollection());
  }
  std::unique_ptr<ZORAgentEnvironment> env_;
};

TEST_F(RVDSampleTest, KeysAndTexts) {
  ZORRVDSample sample;
  EXPECT_EQ(sample.getSampleType(), 81);
  // Absent numbers read -1.
  EXPECT_EQ(sample.getNumericData(1372), -1);
  sample.saveNumericData(1372, 9);
  sample.saveNumericData(13, 42);
  sample.saveNumericData(1370, 7);
  sample.saveStringData(5, "server1");
  sample.saveStringData(1371, "name=a\nvalue=1");
  // Key 6 is not kept by this sample: the save is dropped and reading it back gives an empty
  // string.
  sample.saveStringData(6, "ignored");
  EXPECT_EQ(sample.getStringData(6), "");
  EXPECT_EQ(sample.getNumericData(1372), 9);
  EXPECT_EQ(sample.getNumericData(13), 42);
  EXPECT_EQ(sample.getNumericData(1370), 7);
  // The server name reads key 5 and the text reads key 1371, as saved above.
  EXPECT_EQ(sample.getServerName(), "server1");
  EXPECT_EQ(sample.getText(), "name=a\nvalue=1");
  EXPECT_EQ(sample.getResourceAnchor(), nullptr);
  EXPECT_EQ(sample.getEPMKeywordTable(), nullptr);
  // One placement array for every instance.
  ZORRVDSample other;
  // Both instances return the same pointer.
  EXPECT_EQ(other.getKeyPlacementArray(), sample.getKeyPlacementArray());
  // The clone carries both the texts and the numbers.
  std::unique_ptr<ZORRVDSample> copy(sample.clone());
  EXPECT_EQ(copy->getText(), sample.getText());
  EXPECT_EQ(copy->getNumericData(13), 42);
}

TEST_F(RVDSampleTest, TravelsThroughTheFactory) {
  ZORRVDSample sample;
  sample.saveNumericData(1372, 9);
  // 0xCCCCCCCC does not fit a signed 32-bit value, so the round trip shows the number keeps its
  // full width.
  sample.saveNumericData(13, 0xCCCCCCCCLL);
  sample.saveStringData(5, "server1");
  sample.saveStringData(1371, "servletName=a");
  ZORBuffer out;
  sample.stream(out);
  ZORBuffer in(out.bytes());
  // The sample's type is taken from the streamed bytes, and the cast below checks that a
  // ZORRVDSample comes back.
  std::unique_ptr<ZORTransportableData> back(ZORTransportableData::buildFromBuffer(in));
  auto* rvd = dynamic_cast<ZORRVDSample*>(back.get());
  ASSERT_NE(rvd, nullptr);
  EXPECT_EQ(rvd->getNumericData(1372), 9);
  EXPECT_EQ(rvd->getNumericData(13), 0xCCCCCCCCLL);
  // Key 1370 was never saved, so it is still absent after the trip and reads -1.
  EXPECT_EQ(rvd->getNumericData(1370), -1);
  EXPECT_EQ(rvd->getServerName(), "server1");
  EXPECT_EQ(rvd->getText(), "servletName=a");
}

// A program's answer that sends its text and server name twice, padded and
// long first: the answer keeps and is charged the blocks of the last texts.
TEST_F(RVDSampleTest, TextsSentTwiceKeepTheLastTextsBlock) {
  // Without working heap counters the byte measurements below mean nothing.
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  ZORRVDSample sample;
  sample.saveNumericData(1372, 7);
  ZORBuffer out;
  sample.stream(out);
  std::string body = out.bytes();
  const std::string pad(65536, 'p');
  // Grows the body by one field header plus the text, then writes the string field in place at the
  // old end.
  const auto append = [&body](int key, const std::string& text) {
    const std::size_t at = body.size();
    body.resize(at + ZORBuffer::StringFieldHeaderSize + text.size());
    ZORBuffer::putStringField(body.data() + at, key, text.data(), static_cast<std::uint32_t>(text.size()));
  };
  append(1371, pad);
  append(1371, "dbname=jdbc/pool-0123456789");
  // The first server name is 65536 bytes of padding plus a trailing NUL; "srv" follows.
  append(5, pad + std::string(1, '\0'));
  append(5, "srv");
  constexpr std::size_t kAnswers = 200;
  std::vector<std::unique_ptr<ZORTransportableData>> kept;
  const std::size_t before = zortest::heapBytesInUse();
  for (std::size_t i = 0; i < kAnswers; ++i) {
    ZORBuffer in(body);
    kept.emplace_back(ZORTransportableData::buildFromBuffer(in));
  }
  // This is the average heap growth per rebuilt answer over 200 builds.
  const std::size_t held = (zortest::heapBytesInUse() - before) / kAnswers;
  auto* rvd = dynamic_cast<ZORRVDSample*>(kept.front().get());
  ASSERT_NE(rvd, nullptr);
  EXPECT_EQ(rvd->getText(), "dbname=jdbc/pool-0123456789");
  EXPECT_EQ(rvd->getServerName(), "srv");
  const std::size_t charged = rvd->heldBytes();
  // The charge must fall within 25% of the measurement: if held is 400, charged must be 300 to
  // 500.
  EXPECT_GE(charged, held * 3 / 4) << "held " << held << ", charged " << charged;
  EXPECT_LE(charged, held * 5 / 4) << "held " << held << ", charged " << charged;
  // pad.size() / 16 is 4096, so an answer still holding a 65536-byte text fails here.
  EXPECT_LT(held, pad.size() / 16) << "the first text's block is kept";
}

}  // namespace
