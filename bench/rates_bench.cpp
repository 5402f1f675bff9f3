// Rates on a 40-key sample (counters of kinds 2 and 3, percents with their
// bases, statistics and plain values): resetRates plus calculateRates against
// the previous sample, against decoding the same sample's frame. Aim: the
// rates at most half the decode time.
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

#include "transport/Buffer.h"
#include "transport/Sample.h"
#include "transport/TransportableData.h"

namespace {

constexpr unsigned BenchKeys[] = {
    // kind 0
    1, 2, 3, 4, 12, 13, 14, 15,
    // kind 2
    65, 66, 67, 72, 73, 79, 80, 372,
    // kind 3, the bases of the percents below
    314, 310, 315, 703, 753, 783, 786, 788,
    // kind 4
    305, 311, 312, 704, 754, 784, 787, 789,
    // kinds 5 and 6
    34, 68, 69, 120, 70, 71, 74, 75};
constexpr int NumBenchKeys = static_cast<int>(std::size(BenchKeys));
static_assert(NumBenchKeys == 40);

class RatesBenchSample : public ZORSample {
 public:
  RatesBenchSample() : ZORSample(NumBenchKeys, BenchKeys) {}
  static ZORSample* create() { return new RatesBenchSample(); }
  SampleType getSampleType() const override { return 1; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement = makeKeyPlacementArray(BenchKeys, NumBenchKeys);
    return placement.data();
  }
  ZORSample* clone() const override { return new RatesBenchSample(*this); }
};

std::unique_ptr<RatesBenchSample> makeSample(std::uint64_t time, long long base) {
  auto sample = std::make_unique<RatesBenchSample>();
  sample->setSampleTime(time);
  for (int i = 0; i < 32; ++i) sample->saveNumericData(static_cast<int>(BenchKeys[i]), base * (i + 1) + 1000);
  for (int i = 32; i < 40; ++i)
    sample->saveStatInfoData(BenchKeys[i], static_cast<double>(base * 50 + i), static_cast<double>(base + i));
  return sample;
}

void BM_ResetAndCalculateRates40(benchmark::State& state) {
  const auto previous = makeSample(1000, 10);
  const auto current = makeSample(1060, 25);
  for (auto _ : state) {
    current->resetRates();
    current->calculateRates(previous.get());
    benchmark::DoNotOptimize(current->getRate(65));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResetAndCalculateRates40);

void BM_DecodeRatesSample40(benchmark::State& state) {
  ZORSample::registerSampleClass(1, RatesBenchSample::create);
  ZORBuffer frame;
  makeSample(1060, 25)->stream(frame);
  const ZORBuffer received(frame.bytes());
  ZORBuffer buffer;
  for (auto _ : state) {
    buffer = received;
    std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
    if (!record) state.SkipWithError("the frame did not decode");
    benchmark::DoNotOptimize(record.get());
  }
  state.SetItemsProcessed(state.iterations());
  ZORSample::registerSampleClass(1, nullptr);
}
BENCHMARK(BM_DecodeRatesSample40);

}  // namespace
