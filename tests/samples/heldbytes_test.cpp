// What a decoded sample is charged (heldBytes: what a batch and an anchor
// count for keeping it) against what its decode really holds on the heap:
// every member of the family and the factory's own classes, bare and with
// texts in every string key, decoded by the thousand as a batch keeps them.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/ResourceAnchor.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/samples/SampleMembers.h"
#include "tests/transport/HeapBytes.h"
#include "transport/Buffer.h"
#include "transport/SampleStringKeys.h"
#include "transport/TransportableData.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

// The frame body of a sample of this class with every string key holding
// text bytes, as a collector would send it.
std::string bodyOf(ZORSample& sample, std::size_t text) {
  const std::string value(text, 't');
  for (const int key : ZORSampleStringKeys(sample)) sample.saveStringData(key, value.c_str());
  ZORBuffer buffer;
  sample.stream(buffer);
  return buffer.bytes();
}

struct Measured {
  std::size_t charged;  // heldBytes of one decoded sample
  std::size_t held;     // heap growth per decoded sample
};

Measured decodeMany(const std::string& body) {
  constexpr std::size_t kRecords = 2000;
  std::vector<std::unique_ptr<ZORTransportableData>> kept;
  kept.reserve(kRecords);
  const std::size_t before = zortest::heapBytesInUse();
  for (std::size_t i = 0; i < kRecords; ++i) {
    ZORBuffer frame(body);
    kept.emplace_back(ZORTransportableData::buildFromBuffer(frame));
  }
  const std::size_t after = zortest::heapBytesInUse();
  const auto* sample = dynamic_cast<const ZORSample*>(kept.front().get());
  EXPECT_NE(sample, nullptr) << "not decoded";
  if (!sample) return {0, 0};
#if defined(__SANITIZE_ADDRESS__)
  // Every class answers its own size, so the object's block is counted whole.
  EXPECT_EQ(__sanitizer_get_allocated_size(sample), sample->objectBytes());
#endif
  return {sample->heldBytes(), (after - before) / kRecords};
}

TEST(HeldBytes, EveryClassIsChargedWhatItsDecodeHolds) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  ASSERT_TRUE(registerSampleTypes());
  std::vector<std::pair<std::string, std::unique_ptr<ZORSample>>> classes;
  for (const samplestest::Member& m : samplestest::members()) {
    // A class the factory does not build never comes from a collector.
    if (std::unique_ptr<ZORSample>(ZORSample::buildFromType(m.type))) classes.emplace_back(m.name, m.make());
  }
  // The factory's own: abbreviations, messages, the end of a batch.
  for (const int type : {59, 62, 998})
    classes.emplace_back("type " + std::to_string(type), ZORSample::buildFromType(type));
  for (auto& [name, sample] : classes) {
    ASSERT_NE(sample, nullptr) << name;
    for (const std::size_t text : {std::size_t{0}, std::size_t{40}, std::size_t{1000}}) {
      SCOPED_TRACE(name + ", texts of " + std::to_string(text));
      const Measured m = decodeMany(bodyOf(*sample, text));
      ASSERT_GT(m.held, 0u);
      // The allocator's rounding is in the charge and not always in the
      // counters; within a quarter either way.
      EXPECT_GE(m.charged, m.held * 3 / 4) << "held " << m.held << ", charged " << m.charged;
      EXPECT_LE(m.charged, m.held * 5 / 4) << "held " << m.held << ", charged " << m.charged;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Every anchor class a sample builds answers its own size, so a stored
// anchor's block is counted whole.
TEST(HeldBytes, EveryAnchorClassAnswersItsOwnSize) {
  for (const samplestest::Member& m : samplestest::members()) {
    SCOPED_TRACE(m.name);
    const std::unique_ptr<ZORSample> sample(m.make());
    const std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
    if (!anchor) continue;
    EXPECT_EQ(__sanitizer_get_allocated_size(anchor.get()), anchor->objectBytes());
    const std::unique_ptr<ZORResourceAnchor> copy(anchor->clone());
    EXPECT_EQ(__sanitizer_get_allocated_size(copy.get()), copy->objectBytes());
  }
}
#endif

}  // namespace
