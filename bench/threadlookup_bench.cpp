// Finding thread records: the calling thread's own (getActiveThread) with 1
// and with 512 records registered, against reading a thread_local pointer;
// and another thread's record by its id (findThread, under the table mutex).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "runtime/AgentEnvironment.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ThreadTable.h"

namespace {

RAS1_Unit benchUnit{"ZORCBNCH"};

ZORAgentEnvironment& Environment() {
  static ZORAgentEnvironment* env = [] {
    ZORLock::init();
    return new ZORAgentEnvironment();
  }();
  return *env;
}

class FakeRecord : public ZORRecoverableThread {
 public:
  explicit FakeRecord(unsigned long id) { setThreadId(static_cast<pthread_t>(id)); }
};

// Fills the table with other records around the benchmark thread's own.
class OtherRecords {
 public:
  explicit OtherRecords(int n) {
    for (int i = 0; i < n; ++i) {
      records_.push_back(std::make_unique<FakeRecord>(0x70000 + i));
      Environment().getThreadTable()->insert(records_.back().get());
    }
  }
  ~OtherRecords() {
    for (auto& r : records_) Environment().getThreadTable()->remove(r.get());
  }
  const FakeRecord& at(int i) const { return *records_[i]; }

 private:
  std::vector<std::unique_ptr<FakeRecord>> records_;
};

thread_local void* plainThreadLocal = nullptr;

void BM_ThreadLocalRead(benchmark::State& state) {
  int anchor = 0;
  plainThreadLocal = &anchor;
  for (auto _ : state) benchmark::DoNotOptimize(plainThreadLocal);
}
BENCHMARK(BM_ThreadLocalRead);

void BM_GetActiveThread(benchmark::State& state) {
  Environment();
  OtherRecords others(static_cast<int>(state.range(0)) - 1);
  ZORGuardedOperation::run(benchUnit, "LookupBench::own", [&] {
    for (auto _ : state) benchmark::DoNotOptimize(ZORAgentEnvironment::getActiveThread());
  });
}
BENCHMARK(BM_GetActiveThread)->Arg(1)->Arg(512);

void BM_FindOtherThread(benchmark::State& state) {
  ZORAgentEnvironment& env = Environment();
  OtherRecords others(static_cast<int>(state.range(0)));
  const pthread_t id = others.at(static_cast<int>(state.range(0)) - 1).getThreadId();
  for (auto _ : state) benchmark::DoNotOptimize(env.findThread(&id));
}
BENCHMARK(BM_FindOtherThread)->Arg(1)->Arg(511);

}  // namespace
