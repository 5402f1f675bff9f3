// A fake collector on 127.0.0.1 sends one frame per type the factory builds,
// then the end of the batch; the test files each sample under its anchor the
// way a server does (an equal stored anchor, else the new one), and a second
// batch of the same collection merges into the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/ResourceAnchor.h"
#include "model/ServerResourceAnchors.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/samples/SampleMembers.h"
#include "tests/support/ExampleFrames.h"
#include "tests/samples/CollectorFixture.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace {

using zortest::Bytes;
using zortest::TestCollector;

// Thread pool "Default": 92 = 1, 87 = 10, 17 = 0.
constexpr const char* ThreadPool73 =
    "00 00 00 4B 00 02 00 02 00 00 00 49 "
    "00 00 00 01 00 00 00 5C 00 00 00 00 00 00 00 01 "
    "00 00 00 01 00 00 00 57 00 00 00 00 00 00 00 0A "
    "00 00 00 01 00 00 00 11 00 00 00 00 00 00 00 00 "
    "00 00 00 02 00 00 05 0F 00 00 00 07 44 65 66 61 75 6C 74";

class CollectorBatch : public samplestest::CollectorFixture {
 protected:
  void TearDown() override {
    anchors_.clear();
    owned_.clear();
    CollectorFixture::TearDown();
  }

  // One frame per type the factory builds: its first numeric key and a text
  // for every string key. Workload summaries twice, differing only in key 4,
  // and allocation-failure details the same way.
  static std::string batch() {
    std::string out;
    for (const samplestest::Member& m : samplestest::members()) {
      if (m.type == 60 || m.type == 73) continue;
      const std::unique_ptr<ZORSample> probe(m.make());
      const int first = samplestest::numericKeysOf(*probe).front();
      for (long long pid : {4242LL, 4343LL}) {
        Bytes body;
        body.header(2, static_cast<std::uint32_t>(m.type)).numeric(4, pid);
        if (first != 4) body.numeric(static_cast<std::uint32_t>(first), 3);
        for (int key : m.stringKeys) body.text(static_cast<std::uint32_t>(key), std::string("s").append(std::to_string(key)));
        out += body.frame();
        if (m.type != 31 && m.type != 53) break;
      }
    }
    out += zortest::frames::hexBytes(ThreadPool73);
    out += zortest::frames::hexBytes(samplestest::EndOfBatch998);
    return out;
  }

  // Reads one batch and files its samples under collection id; the number
  // of samples read before the end of the batch.
  int fileBatch(unsigned collectionId) {
    int samples = 0;
    for (;;) {
      ZORReturnCode rc;
      std::unique_ptr<ZORBuffer> buffer(connection_->receive(rc, 5));
      EXPECT_EQ(rc, 0u);
      if (!buffer) return samples;
      std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(*buffer));
      auto* sample = dynamic_cast<ZORSample*>(record.get());
      EXPECT_NE(sample, nullptr);
      if (!sample) return samples;
      if (sample->getSampleType() == 998) return samples;
      ++samples;
      record.release();
      std::unique_ptr<ZORSample> owned(sample);
      std::unique_ptr<ZORResourceAnchor> fresh(owned->getResourceAnchor());
      if (!fresh) continue;  // the application server's own sample: the server is its anchor
      auto found = anchors_.find(fresh.get());
      ZORResourceAnchor* anchor = found != anchors_.end() ? *found : fresh.get();
      if (anchor == fresh.get()) {
        anchors_.insert(anchor);
        owned_.push_back(std::move(fresh));
      }
      anchor->saveNewSample(owned.release(), collectionId);
    }
  }

  const ZORResourceAnchor* find(const ZORResourceAnchor& pattern) const {
    const auto found = anchors_.find(&pattern);
    return found == anchors_.end() ? nullptr : *found;
  }

  RAS1_Capture capture_;
  std::unordered_set<ZORResourceAnchor*, ZORResourceAnchorHash, ZORResourceAnchorEqual> anchors_;
  std::vector<std::unique_ptr<ZORResourceAnchor>> owned_;
};

TEST_F(CollectorBatch, EverySampleIsFiledUnderItsAnchorAndASecondBatchMerges) {
  const std::string frames = batch();
  ASSERT_TRUE(collector_->send(frames));
  // 31 types, a second workload summary and AF detail, the thread pool.
  EXPECT_EQ(fileBatch(1), 30 + 2 + 1);
  // No anchor for the server's own sample; one for the two workload
  // summaries; two for the AF details.
  EXPECT_EQ(anchors_.size(), 29u + 1u + 1u);

  const ZORThreadPoolAnchor pattern("Default", 0);
  const ZORResourceAnchor* pool = find(pattern);
  ASSERT_NE(pool, nullptr);
  const ZORSample* last = pool->getLastSample();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->getNumericData(92), 1);
  EXPECT_EQ(last->getTotalCount(87), 10);
  EXPECT_EQ(last->getNumericData(17), 0);
  EXPECT_EQ(last->getResourceName(), "Default");

  // The same collection again: every sample merges into the one stored.
  ASSERT_TRUE(collector_->send(frames));
  EXPECT_EQ(fileBatch(1), 33);
  EXPECT_EQ(anchors_.size(), 31u);
  last = find(pattern)->getLastSample();
  EXPECT_EQ(last->getNumericData(92), 1);
  EXPECT_EQ(last->getTotalCount(87), 20);
}

}  // namespace
