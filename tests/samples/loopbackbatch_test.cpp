// One collection's batch over a real socket on 127.0.0.1, with every key of
// every factory type filled as a collector fills it: each frame decodes
// through the factory into its member class and is filed under its anchor in
// a test-side anchor table, the workload summaries also give the
// collection's server request summary, and a second batch of the same
// collection merges. (The sparse batch with the example thread-pool frame is
// CollectorBatch's.)
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/ResourceAnchor.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "runtime/Time.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/ExampleFrames.h"
#include "tests/samples/CollectorFixture.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/ServerSocket.h"

namespace {

using zortest::Bytes;
using zortest::TestCollector;


// The anchor table of one server: an equal anchor found by hash and
// isEqual, else the new one inserted. The server itself is the anchor of
// its own sample (type 1). Also the server that summaries are handed to.
class AnchorTable {
 public:
  void saveSample(ZORSample* sample, int /*saveType*/, unsigned collectionId) {
    std::unique_ptr<ZORSample> owned(sample);
    std::unique_ptr<ZORResourceAnchor> made(owned->getResourceAnchor());
    if (!made) {
      serverSamples.push_back(std::move(owned));
      return;
    }
    ZORResourceAnchor* anchor = nullptr;
    if (auto found = index_.find(made.get()); found != index_.end()) {
      anchor = *found;
    } else {
      anchor = made.get();
      index_.insert(anchor);
      anchors.push_back(std::move(made));
    }
    anchor->saveNewSample(owned.release(), collectionId);
  }

  int countOfType(int type) const {
    int n = 0;
    for (const auto& a : anchors) n += a->getSampleType() == type ? 1 : 0;
    return n;
  }
  const ZORSample* lastOfType(int type) const {
    for (const auto& a : anchors)
      if (a->getSampleType() == type) return a->getLastSample();
    return nullptr;
  }

  std::vector<std::unique_ptr<ZORResourceAnchor>> anchors;
  std::vector<std::unique_ptr<ZORSample>> serverSamples;

 private:
  std::unordered_set<ZORResourceAnchor*, ZORResourceAnchorHash, ZORResourceAnchorEqual> index_;
};

std::vector<int> numericKeysOf(ZORSample::SampleType type) {
  std::unique_ptr<ZORSample> probe(ZORSample::buildFromType(type));
  std::vector<int> keys(static_cast<std::size_t>(probe->getNumNumericKeys()));
  probe->numericKeys(keys.data());
  return keys;
}

// The value a frame gives a key: 10 plus its position in the class's list.
long long generatedValue(ZORSample::SampleType type, int key) {
  const std::vector<int> keys = numericKeysOf(type);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<long long>(10 + i);
  return -1;
}

// A frame of the type with every numeric key (generatedValue, except the
// overrides) and every string key ("s" and the key); omitted keys are not
// sent.
std::string frameOf(ZORSample::SampleType type, const std::map<int, long long>& overrides = {},
                    const std::set<int>& omitted = {}) {
  std::unique_ptr<ZORSample> probe(ZORSample::buildFromType(type));
  Bytes body;
  body.header(2, static_cast<std::uint32_t>(type));
  for (int key : numericKeysOf(type)) {
    if (omitted.count(key)) continue;
    long long value = generatedValue(type, key);
    if (key == ZORSample::SampleTimeKey) value = static_cast<long long>(ZORTime::now().value());
    if (key == ZORSample::DurationKey) value = 60;
    if (auto o = overrides.find(key); o != overrides.end()) value = o->second;
    body.numeric(static_cast<std::uint32_t>(key), value);
  }
  std::vector<int> strings(static_cast<std::size_t>(probe->getNumStringKeys()));
  probe->stringKeys(strings.data());
  for (int key : strings) body.text(static_cast<std::uint32_t>(key), std::string("s").append(std::to_string(key)));
  return body.frame();
}

class LoopbackBatch : public samplestest::CollectorFixture {
 protected:
  // Every factory type once (the container with its per-kind counters but
  // no totals, as collectors send it), a second workload summary and AF
  // detail that differ only in the process id, then the end of the batch.
  static std::string batch() {
    std::string stream;
    for (const ZORSampleTypeRow& row : zorSampleTypeRows())
      stream += row.type == 2 ? frameOf(2, {}, {174, 175, 176, 177, 178, 179}) : frameOf(row.type);
    stream += frameOf(31, {{4, 9999}});
    stream += frameOf(53, {{4, 9999}});
    stream += zortest::frames::hexBytes(samplestest::EndOfBatch998);
    return stream;
  }

  // Reads one batch as the server's collection thread does, filing each
  // sample and, after the batch, the summaries derived from it. The number
  // of samples filed, -1 on a failure.
  int collect(AnchorTable& table, unsigned collectionId) {
    std::vector<std::unique_ptr<ZORResourceAnchor>> summaries;
    int filed = 0;
    for (;;) {
      ZORReturnCode rc;
      std::unique_ptr<ZORBuffer> buffer(connection_->receive(rc, 5));
      EXPECT_EQ(rc, 0u);
      if (!buffer) return -1;
      std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(*buffer));
      auto* sample = dynamic_cast<ZORSample*>(record.get());
      EXPECT_NE(sample, nullptr) << zortest::toHex(buffer->bytes());
      if (!sample) return -1;
      if (sample->getSampleType() == 998) break;
      if (sample->shouldCreateSummarySamples()) sample->createSummarizedSamples(summaries);
      record.release();
      table.saveSample(sample, 0, collectionId);
      ++filed;
    }
    ZORSample::saveSummarizedSamples(table, summaries, collectionId);
    return filed;
  }
};

TEST_F(LoopbackBatch, FullFramesOfEveryTypeFileMergeAndSummarise) {
  const std::size_t types = zorSampleTypeRows().size();
  ASSERT_EQ(types, 31u);
  AnchorTable table;

  ASSERT_TRUE(collector_->send(batch()));
  ASSERT_EQ(collect(table, 7), static_cast<int>(types) + 2);

  // One anchor per type but the server's own, plus the second AF detail:
  // workload summaries that differ only in the process id share theirs.
  ASSERT_EQ(table.serverSamples.size(), 1u);
  EXPECT_EQ(table.serverSamples.front()->getSampleType(), 1);
  EXPECT_EQ(table.anchors.size(), types);
  EXPECT_EQ(table.countOfType(31), 1);
  EXPECT_EQ(table.countOfType(53), 2);
  for (const auto& anchor : table.anchors) {
    ASSERT_NE(anchor->getLastSample(), nullptr);
    EXPECT_EQ(anchor->getLastSample()->getSampleType(), anchor->getSampleType());
  }

  // The received server request summary and the one derived from the two
  // workload summaries fall under one key-less anchor and merge.
  const long long workload314 = generatedValue(31, 314);
  const long long received314 = generatedValue(76, 314);
  EXPECT_EQ(table.countOfType(76), 1);
  EXPECT_EQ(table.lastOfType(31)->getTotalCount(314), 2 * workload314);
  EXPECT_EQ(table.lastOfType(76)->getTotalCount(314), received314 + 2 * workload314);

  // Per-kind counters arrive only as their totals.
  const long long creates = generatedValue(2, 159) + generatedValue(2, 170);
  EXPECT_EQ(table.lastOfType(2)->getTotalCount(174), creates);
  EXPECT_EQ(table.lastOfType(2)->getTotalCount(159), -1);

  // The same collection again: every sample merges into its anchor's last.
  ASSERT_TRUE(collector_->send(batch()));
  ASSERT_EQ(collect(table, 7), static_cast<int>(types) + 2);
  EXPECT_EQ(table.anchors.size(), types);
  EXPECT_EQ(table.lastOfType(31)->getTotalCount(314), 4 * workload314);
  EXPECT_EQ(table.lastOfType(76)->getTotalCount(314), 2 * (received314 + 2 * workload314));
  EXPECT_EQ(table.lastOfType(2)->getTotalCount(174), 2 * creates);

  // A later collection computes rates against the merged sample.
  ASSERT_TRUE(collector_->send(batch()));
  ASSERT_EQ(collect(table, 8), static_cast<int>(types) + 2);
  EXPECT_EQ(table.anchors.size(), types);
  EXPECT_EQ(table.lastOfType(2)->getTotalCount(174), creates);
  EXPECT_TRUE(table.lastOfType(2)->ratesAreCalculated());
}

}  // namespace
