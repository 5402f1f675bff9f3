// The record layer's hot paths on a sample of 40 fields (35 numeric of kinds
// 0, 2 and 4; 5 strings of 8 to 16 bytes), against a floor that walks the same
// body with plain loads. Aim: streaming and decoding each within 5x the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tests/transport/TestRecords.h"
#include "transport/Buffer.h"
#include "transport/Sample.h"
#include "transport/TransportableData.h"

namespace {

using zortest::SampleShape;
using zortest::ShapedSample;

constexpr unsigned BenchNumeric[] = {
    // kind 0
    1, 2, 3, 4, 12, 13, 14, 15, 16, 17, 50, 51,
    // kind 2
    65, 66, 67, 72, 73, 79, 80, 87, 88, 121, 122, 123,
    // kind 4
    704, 732, 1178, 1182, 1186, 754, 311, 321, 322, 305, 307};
constexpr int BenchStrings[] = {5, 6, 7, 8, 9};
constexpr SampleShape BenchShape{1, BenchNumeric, 35, BenchStrings, 5};
using BenchSample = ShapedSample<BenchShape>;

const char* const Texts[] = {"servlet1", "pool-main", "host-alpha", "application-one", "region07-east"};

std::unique_ptr<BenchSample> makeSample() {
  auto sample = std::make_unique<BenchSample>();
  sample->setDuration(60);
  for (int i = 0; i < 35; ++i) sample->saveNumericData(static_cast<int>(BenchNumeric[i]), 1000 + 37LL * i);
  for (int i = 0; i < 5; ++i) sample->saveStringData(BenchStrings[i], Texts[i]);
  return sample;
}

std::string benchBody() {
  ZORBuffer buffer;
  makeSample()->stream(buffer);
  return buffer.bytes();
}

void BM_StreamSample40(benchmark::State& state) {
  const auto sample = makeSample();
  for (auto _ : state) {
    ZORBuffer buffer;
    sample->stream(buffer);
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamSample40);

void BM_DecodeSample40(benchmark::State& state) {
  ZORSample::registerSampleClass(BenchShape.type, BenchSample::create);
  const ZORBuffer received(benchBody());
  ZORBuffer buffer;
  for (auto _ : state) {
    // A fresh read position over the same bytes: the copy reuses the
    // buffer's storage, so it costs a memcpy of the body and no allocation.
    buffer = received;
    std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
    if (!record) state.SkipWithError("the body did not decode");
    benchmark::DoNotOptimize(record.get());
  }
  state.SetItemsProcessed(state.iterations());
  ZORSample::registerSampleClass(BenchShape.type, nullptr);
}
BENCHMARK(BM_DecodeSample40);

inline std::uint32_t load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The least any decoder must do: visit every field and keep its key and value
// (or the place of its text), bounds-checked, into fixed arrays.
void BM_FieldWalkFloor(benchmark::State& state) {
  const std::string body = benchBody();
  struct Fields {
    int keys[64];
    long long values[64];
    std::uint32_t textAt[64];
    std::uint32_t textLength[64];
  } fields;
  for (auto _ : state) {
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t size = body.size();
    std::size_t at = 8;
    int n = 0;
    while (size - at >= 8 && n < 64) {
      const std::uint32_t type = load32(p + at);
      fields.keys[n] = static_cast<int>(load32(p + at + 4));
      at += 8;
      if (type == 1) {
        if (size - at < 8) break;
        fields.values[n] = static_cast<long long>(static_cast<std::uint64_t>(load32(p + at)) << 32 | load32(p + at + 4));
        at += 8;
      } else {
        if (size - at < 4) break;
        const std::uint32_t length = load32(p + at);
        at += 4;
        if (size - at < length) break;
        fields.textAt[n] = static_cast<std::uint32_t>(at);
        fields.textLength[n] = length;
        at += length;
      }
      ++n;
    }
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(&fields);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FieldWalkFloor);

}  // namespace
