// ZORLock get/release, uncontended, on a thread with a record: the first hold
// (through pLockMutex, and for a shared hold a LockHolder allocation) and the
// re-entrant hold (the fast paths, no mutex), shared and exclusive. The floor
// is a bare std::shared_mutex; a first hold's get and release each take
// pLockMutex, whose get/release pair is measured on its own.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "runtime/AgentEnvironment.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/Mutex.h"

namespace {

RAS1_Unit benchUnit{"ZORCBNCH"};

void Environment() {
  static ZORAgentEnvironment* env = [] {
    ZORLock::init();
    return new ZORAgentEnvironment();
  }();
  benchmark::DoNotOptimize(env);
}

// Runs the loop inside a guarded operation, so the thread has its record.
template <class Loop>
void WithRecord(Loop&& loop) {
  Environment();
  ZORGuardedOperation::run(benchUnit, "LockBench::loop", loop);
}

void BM_ZORLock_FirstHold(benchmark::State& state) {
  const auto type = static_cast<ZORLock::LockRequestType>(state.range(0));
  WithRecord([&] {
    ZORLock lock("bench");
    for (auto _ : state) {
      lock.get(type);
      lock.release(type);
    }
  });
}
BENCHMARK(BM_ZORLock_FirstHold)->Arg(ZORLock::Shared)->Arg(ZORLock::Exclusive);

void BM_ZORLock_Reentrant(benchmark::State& state) {
  const auto type = static_cast<ZORLock::LockRequestType>(state.range(0));
  WithRecord([&] {
    ZORLock lock("bench");
    lock.get(type);
    for (auto _ : state) {
      lock.get(type);
      lock.release(type);
    }
    lock.release(type);
  });
}
BENCHMARK(BM_ZORLock_Reentrant)->Arg(ZORLock::Shared)->Arg(ZORLock::Exclusive);

void BM_SharedMutex(benchmark::State& state) {
  std::shared_mutex mutex;
  const bool exclusive = state.range(0) == ZORLock::Exclusive;
  for (auto _ : state) {
    if (exclusive) {
      mutex.lock();
      mutex.unlock();
    } else {
      mutex.lock_shared();
      mutex.unlock_shared();
    }
  }
}
BENCHMARK(BM_SharedMutex)->Arg(ZORLock::Shared)->Arg(ZORLock::Exclusive);

void BM_ZORMutexPair(benchmark::State& state) {
  ZORMutex mutex;
  for (auto _ : state) {
    mutex.get();
    mutex.release();
  }
}
BENCHMARK(BM_ZORMutexPair);

}  // namespace
