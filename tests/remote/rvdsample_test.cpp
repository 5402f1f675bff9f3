// The remote carrier sample: its keys, its texts, and how it travels.
#include <gtest/gtest.h>

#include <memory>

#include "remote/RVDSample.h"
#include "remote/RemoteCollection.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "transport/Buffer.h"

namespace {

class RVDSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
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
  sample.saveStringData(6, "ignored");
  EXPECT_EQ(sample.getStringData(6), "");
  EXPECT_EQ(sample.getNumericData(1372), 9);
  EXPECT_EQ(sample.getNumericData(13), 42);
  EXPECT_EQ(sample.getNumericData(1370), 7);
  EXPECT_EQ(sample.getServerName(), "server1");
  EXPECT_EQ(sample.getText(), "name=a\nvalue=1");
  EXPECT_EQ(sample.getResourceAnchor(), nullptr);
  EXPECT_EQ(sample.getEPMKeywordTable(), nullptr);
  // One placement array for every instance.
  ZORRVDSample other;
  EXPECT_EQ(other.getKeyPlacementArray(), sample.getKeyPlacementArray());
  std::unique_ptr<ZORRVDSample> copy(sample.clone());
  EXPECT_EQ(copy->getText(), sample.getText());
  EXPECT_EQ(copy->getNumericData(13), 42);
}

TEST_F(RVDSampleTest, TravelsThroughTheFactory) {
  ZORRVDSample sample;
  sample.saveNumericData(1372, 9);
  sample.saveNumericData(13, 0xCCCCCCCCLL);
  sample.saveStringData(5, "server1");
  sample.saveStringData(1371, "servletName=a");
  ZORBuffer out;
  sample.stream(out);
  ZORBuffer in(out.bytes());
  std::unique_ptr<ZORTransportableData> back(ZORTransportableData::buildFromBuffer(in));
  auto* rvd = dynamic_cast<ZORRVDSample*>(back.get());
  ASSERT_NE(rvd, nullptr);
  EXPECT_EQ(rvd->getNumericData(1372), 9);
  EXPECT_EQ(rvd->getNumericData(13), 0xCCCCCCCCLL);
  EXPECT_EQ(rvd->getNumericData(1370), -1);
  EXPECT_EQ(rvd->getServerName(), "server1");
  EXPECT_EQ(rvd->getText(), "servletName=a");
}

}  // namespace
