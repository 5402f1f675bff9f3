// What a decoded sample is charged (heldBytes: what a batch and an anchor
// count for keeping it) against what its decode really holds on the heap:
// every member of the family and the factory's own classes, bare and with
// texts in every string key, decoded by the thousand as a batch keeps them.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

Measured decodeMany(const std::string& body, std::size_t kRecords = 2000) {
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

// What a store charges a sample, added up where each class keeps its texts,
// is what asking for every string key's text one by one gives: texts of
// every length, inline and in blocks, in the class's own keys and in its
// base's, by both measures.
TEST(HeldBytes, EveryClassAddsUpItsTextsAsEachKeyCosts) {
  for (const samplestest::Member& m : samplestest::members()) {
    SCOPED_TRACE(m.name);
    const std::unique_ptr<ZORSample> sample(m.make());
    const ZORSampleStringKeys keys(*sample);
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      constexpr std::size_t kLengths[] = {0, 5, 15, 16, 40, 1000};
      std::size_t n = shift;
      for (const int key : keys)
        sample->saveStringData(key, std::string(kLengths[n++ % std::size(kLengths)], 'x').c_str());
      for (const ZORTextMeasure measure : {ZORTextMeasure::Length, ZORTextMeasure::Heap}) {
        std::size_t each = 0;
        for (const int key : keys) each += ZORSample::textCostOf(*sample, key, measure);
        EXPECT_EQ(sample->textBytes(measure), each) << "shift " << shift;
      }
    }
  }
}

// The bytes of a string field as a collector may send them: any bytes, zero
// bytes among them, at any length.
void appendText(std::string& body, int key, std::string_view text) {
  const std::size_t at = body.size();
  body.resize(at + ZORBuffer::StringFieldHeaderSize + text.size());
  ZORBuffer::putStringField(body.data() + at, key, text.data(), static_cast<std::uint32_t>(text.size()));
}

// A text that padding follows after a zero byte: stored as the text alone.
std::string padded(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\0');
  bytes.append(65536, 'p');
  return bytes;
}

// Bodies a hostile collector would send: the frame pays for the padding,
// the decoded sample must not keep it. Each is charged what its decode
// holds, and holds no block of the padding's size.
TEST(HeldBytes, PaddedAndRepeatedFieldsKeepBlocksOfTheirTextsSize) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  ASSERT_TRUE(registerSampleTypes());
  const std::string pad(65536, 'p');
  struct Case {
    const char* what;
    int type;
    std::vector<std::pair<int, std::string>> fields;
  } cases[] = {
      {"pool name padded after a zero byte", 7, {{8, padded("jdbc/pool-0123456789")}}},
      {"pool name sent padded, then short", 7, {{8, pad}, {8, "jdbc/p"}}},
      {"pool name sent long, then at 20 bytes", 7, {{8, pad}, {8, "jdbc/pool-0123456789"}}},
      {"environment variable name sent padded, then short", 55, {{870, pad}, {870, "PATH"}}},
      {"environment variable value sent twice", 55, {{870, "PATH"}, {871, pad}, {871, "/usr/bin:/bin:/x"}}},
      {"workload request name sent twice", 31, {{701, pad}, {701, "/shop"}, {702, padded("GET")}}},
      {"EJB name sent twice", 5, {{6, pad}, {6, "CartBean"}}},
      {"message text padded", 62, {{1122, padded("out of memory")}, {1121, pad}, {1121, "E"}}},
      {"abbreviation padded", 59, {{1020, padded("/servlet/main")}, {1021, padded("#1")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<ZORSample> empty(ZORSample::buildFromType(c.type));
    ASSERT_NE(empty, nullptr);
    ZORBuffer buffer;
    empty->stream(buffer);
    std::string body = buffer.bytes();
    for (const auto& [key, text] : c.fields) appendText(body, key, text);
    const Measured m = decodeMany(body, 200);
    EXPECT_GE(m.charged, m.held * 3 / 4) << "held " << m.held << ", charged " << m.charged;
    EXPECT_LE(m.charged, m.held * 5 / 4) << "held " << m.held << ", charged " << m.charged;
    EXPECT_LT(m.held, pad.size() / 16) << "the padding's block is kept";
  }
}

// A remote client's text that gives a keyword twice, long then short: the
// sample made from it keeps the short text's block and is charged it.
TEST(HeldBytes, AKeywordGivenTwiceInTextKeepsTheLastTextsBlock) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  ASSERT_TRUE(registerSampleTypes());
  const std::string pad(65536, 'p');
  struct Case {
    int type;
    std::string text;
  } cases[] = {
      {7, "dbname=" + pad + "\ndbname=jdbc/p\npoolSize=4\n"},
      {7, "dbname=" + pad + "\ncont_name=jdbc/pool-0123456789\n"},
      {73, "tpool_name=" + pad + "\nTPOOL_NAME=WebContainer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    constexpr std::size_t kSamples = 200;
    std::vector<std::unique_ptr<ZORSample>> made;
    const std::size_t before = zortest::heapBytesInUse();
    for (std::size_t i = 0; i < kSamples; ++i) made.emplace_back(ZORSample::buildFromSampleString(c.type, c.text.c_str()));
    const std::size_t held = (zortest::heapBytesInUse() - before) / kSamples;
    ASSERT_NE(made.front(), nullptr);
    const std::size_t charged = made.front()->heldBytes();
    EXPECT_GE(charged, held * 3 / 4) << "held " << held << ", charged " << charged;
    EXPECT_LE(charged, held * 5 / 4) << "held " << held << ", charged " << charged;
    EXPECT_LT(held, pad.size() / 16) << "the first text's block is kept";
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
