// Storing a sample of a new collection in its anchor, with rate computation,
// against doing the same sample work by hand (calculateRates against the
// previous sample, mergeIntoHistoricalSample for an interval sample, delete
// the older one). Aim: within 1.25x of the by-hand figure, and no allocation
// beyond the incoming sample once the first historical clone exists.
//
// Counters: samplesAllocated/call counts sample objects made (the filled one
// and any clone); netBytes/call is the allocator's current-allocation change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "model/ResourceAnchor.h"
#include "runtime/MemoryManager.h"
#include "transport/KeyTable.h"
#include "transport/Sample.h"

namespace {

std::atomic<long long> samplesAllocated{0};

// The container's keys: plain (59, 17), counters (kind 2), statistics (5, 6).
constexpr unsigned ContainerKeys[] = {59,  120, 121, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
                                      160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172,
                                      173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 17,  212, 213};
// Interval counters (kind 3) and their percents (kind 4).
constexpr unsigned IntervalKeys[] = {314, 703, 704, 706, 707, 708, 709, 710, 711, 712, 713, 714, 715, 716, 717,
                                     718, 719, 720, 721, 722, 723, 724, 725, 726, 727, 728, 729, 730, 731};

template <const unsigned* Keys, int N, int Interval>
class BenchSample : public ZORSample {
 public:
  BenchSample() : ZORSample(N, Keys) {}
  static constexpr SampleType Type = Interval ? 31 : 2;
  SampleType getSampleType() const override { return Type; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement = makeKeyPlacementArray(Keys, N);
    return placement.data();
  }
  int isIntervalSample() const override { return Interval; }
  BenchSample* clone() const override { return new BenchSample(*this); }

  static void* operator new(std::size_t size) {
    samplesAllocated.fetch_add(1, std::memory_order_relaxed);
    return ZORCollectable::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept { ZORCollectable::operator delete(block, size); }

  // A freshly received sample: time t, every key present and growing with step.
  static BenchSample* filled(std::uint64_t t, long long step) {
    auto* sample = new BenchSample();
    sample->setSampleTime(t);
    if (Interval) sample->setDuration(60);
    for (int i = 0; i < N; ++i) {
      const int key = static_cast<int>(Keys[i]);
      switch (zorKeyTableEntry(key).kind) {
        case 5:
        case 6:
          sample->saveStatInfoData(Keys[i], static_cast<double>(step * 40 + i), static_cast<double>(step + i + 1));
          break;
        default:
          sample->saveNumericData(key, step * (i + 3) + 100);
          break;
      }
    }
    return sample;
  }
};

using ContainerSample =
    BenchSample<ContainerKeys, static_cast<int>(std::size(ContainerKeys)), 0>;  // case (a)
using IntervalSample = BenchSample<IntervalKeys, static_cast<int>(std::size(IntervalKeys)), 1>;  // case (b)

// Reports the allocation counters over the timed loop.
class AllocationWatch {
 public:
  AllocationWatch() : bytes_(ZORMemoryManager::currentAllocation()), samples_(samplesAllocated.load()) {}
  void report(benchmark::State& state) const {
    const double calls = static_cast<double>(state.iterations());
    state.counters["samplesAllocated/call"] =
        static_cast<double>(samplesAllocated.load() - samples_) / calls;
    state.counters["netBytes/call"] =
        (static_cast<double>(ZORMemoryManager::currentAllocation()) - static_cast<double>(bytes_)) / calls;
  }

 private:
  std::uint64_t bytes_;
  long long samples_;
};

template <class Sample>
void BM_AnchorSaveNewSample(benchmark::State& state) {
  ZORResourceAnchor anchor(Sample::Type, "bench");
  std::uint64_t t = 1000;
  unsigned collection = 1;
  long long step = 1;
  anchor.saveNewSample(Sample::filled(t, step), collection);  // first sample, first historical clone
  const AllocationWatch watch;
  for (auto _ : state) {
    t += 60;
    anchor.saveNewSample(Sample::filled(t, ++step), ++collection);
    benchmark::DoNotOptimize(anchor.getLastSample());
  }
  watch.report(state);
  state.SetItemsProcessed(state.iterations());
}

template <class Sample>
void BM_BaselineRatesByHand(benchmark::State& state) {
  std::uint64_t t = 1000;
  long long step = 1;
  std::unique_ptr<ZORSample> previous(Sample::filled(t, step));
  previous->calculateRates(nullptr);
  std::unique_ptr<ZORSample> historical;
  if (previous->isIntervalSample()) {
    historical.reset(previous->clone());
    historical->resetRates();
  }
  const AllocationWatch watch;
  for (auto _ : state) {
    t += 60;
    std::unique_ptr<ZORSample> current(Sample::filled(t, ++step));
    current->calculateRates(previous.get());
    if (historical) historical->mergeIntoHistoricalSample(current.get());
    previous = std::move(current);
    benchmark::DoNotOptimize(previous.get());
  }
  watch.report(state);
  state.SetItemsProcessed(state.iterations());
}

// On a loaded machine the fastest repetition is the steadiest figure to compare.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK_TEMPLATE(BM_AnchorSaveNewSample, ContainerSample)
    ->Name("AnchorSaveNewSample/a_container")
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_BaselineRatesByHand, ContainerSample)
    ->Name("BaselineRatesByHand/a_container")
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_AnchorSaveNewSample, IntervalSample)
    ->Name("AnchorSaveNewSample/b_interval")
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_BaselineRatesByHand, IntervalSample)
    ->Name("BaselineRatesByHand/b_interval")
    ->ComputeStatistics("min", fastest);
