// A guarded operation's round trip with an empty body: on an agent thread
// (its record exists) with internal tracing off and at 0x1E00, and on a
// foreign thread (its record is created and deleted each time). The floor is
// an uncontended std::mutex lock/unlock pair. allocs/iter counts global
// operator new calls (the recovery stack's growth) per round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "runtime/AgentEnvironment.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"

// The counting operator new below hands out malloc blocks that its operator
// delete frees; inlined into one function GCC takes that for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> globalNews{0};

}  // namespace

void* operator new(std::size_t size) {
  globalNews.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

RAS1_Unit benchUnit{"ZORCBNCH"};

ZORAgentEnvironment& Environment() {
  static ZORAgentEnvironment* env = [] {
    ZORLock::init();
    return new ZORAgentEnvironment();
  }();
  return *env;
}

void Report(benchmark::State& state, long newsBefore) {
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(globalNews.load() - newsBefore), benchmark::Counter::kAvgIterations);
}

void BM_Guard_AgentThread(benchmark::State& state) {
  ZORAgentEnvironment& env = Environment();
  const int flags = static_cast<int>(state.range(0));
  env.setInternalTrace(flags, flags ? 200 : 0);
  // The outer operation makes this thread's record (with a trace table when
  // tracing is on) and keeps it for the loop.
  ZORGuardedOperation::run(benchUnit, "GuardBench::outer", [&] {
    ZORGuardedOperation::run(benchUnit, "GuardBench::empty", [] {});  // first call at the depth
    const long before = globalNews.load();
    for (auto _ : state) ZORGuardedOperation::run(benchUnit, "GuardBench::empty", [] {});
    Report(state, before);
  });
  env.setInternalTrace(0, 0);
}
BENCHMARK(BM_Guard_AgentThread)->Arg(0)->Arg(0x1E00);

void BM_Guard_ForeignThread(benchmark::State& state) {
  ZORAgentEnvironment& env = Environment();
  const int flags = static_cast<int>(state.range(0));
  env.setInternalTrace(flags, flags ? 200 : 0);
  const long before = globalNews.load();
  for (auto _ : state) ZORGuardedOperation::run(benchUnit, "GuardBench::empty", [] {});
  Report(state, before);
  env.setInternalTrace(0, 0);
}
BENCHMARK(BM_Guard_ForeignThread)->Arg(0)->Arg(0x1E00);

void BM_StdMutexPair(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexPair);

}  // namespace
