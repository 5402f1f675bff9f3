// Merging a second sample of the same collection into an anchor's last one,
// on the widest interval sample (the 44-key workload summary), against
// decoding the same sample's frame. Aim: a merged key costs no more than one
// decoded field (compare the per-item times of the two).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "samples/HTTPSample.h"
#include "samples/RegisterSampleTypes.h"
#include "samples/WorkloadSamples.h"
#include "transport/Buffer.h"
#include "transport/TransportableData.h"

namespace {

std::unique_ptr<ZORWorkloadSumSample> filledWorkloadSummary(long long base) {
  auto sample = std::make_unique<ZORWorkloadSumSample>();
  sample->setSampleTime(3900000000ULL);
  sample->setDuration(60);
  long long value = base;
  for (unsigned key : ZORWorkloadSumSample::WorkloadSumSampleIntKeys)
    sample->saveNumericData(static_cast<int>(key), value++);
  sample->saveStringData(701, "/shop/cart");
  sample->saveStringData(702, "GET");
  return sample;
}

void BM_MergeWorkloadSummary(benchmark::State& state) {
  const auto into = filledWorkloadSummary(100);
  const auto other = filledWorkloadSummary(7);
  // Rates are computed as they are for an anchor's last sample; merging
  // leaves them alone, so every round does the same work.
  into->calculateRates(nullptr);
  other->calculateRates(nullptr);
  for (auto _ : state) {
    into->mergeSampleData(other.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * ZORWorkloadSumSample::NumWorkloadSumSampleIntKeys);
  state.SetLabel("items = merged keys");
}
BENCHMARK(BM_MergeWorkloadSummary);

// The reference: the same sample's frame (time, duration, 44 numeric and 2
// string fields) decoded into a new workload summary and deleted.
void BM_DecodeWorkloadSummaryFrame(benchmark::State& state) {
  registerSampleTypes();
  const auto sample = filledWorkloadSummary(100);
  ZORBuffer streamed;
  sample->stream(streamed);
  const std::string frame = streamed.bytes();
  const int fields = sample->getNumNumericKeys() + sample->getNumStringKeys();
  for (auto _ : state) {
    ZORBuffer buffer(frame);
    std::unique_ptr<ZORTransportableData> decoded(ZORTransportableData::buildFromBuffer(buffer));
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetItemsProcessed(state.iterations() * fields);
  state.SetLabel("items = decoded fields");
}
BENCHMARK(BM_DecodeWorkloadSummaryFrame);

// The HTTP merge decides every key against key 770 and the larger counts.
void BM_MergeHTTPSample(benchmark::State& state) {
  ZORHTTPSample into;
  ZORHTTPSample other;
  long long value = 1;
  for (unsigned key : ZORHTTPSample::HTTPSampleIntKeys) {
    into.saveNumericData(static_cast<int>(key), value + 10);
    other.saveNumericData(static_cast<int>(key), value++);
  }
  into.calculateRates(nullptr);
  other.calculateRates(nullptr);
  for (auto _ : state) {
    into.mergeSampleData(&other);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * ZORHTTPSample::NumHTTPSampleIntKeys);
  state.SetLabel("items = merged keys");
}
BENCHMARK(BM_MergeHTTPSample);

}  // namespace
