// Posting one product event of a 90-byte message text in steady state: each
// post evicts one of 100 recent records. Accepted: the emitter takes it.
// Refused: 100 are pending, so each post makes one failed retry, one clone
// and drops the oldest pending one. The floor is filling the same record with
// its seven setters. Aims: accepted within 3x the floor, refused within 2x
// accepted.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

#include "runtime/Lock.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ProductEventSample.h"

namespace {

// 90 bytes: the id, a blank and 80 bytes of description.
constexpr char kTextBytes[] =
    "ZORA0017I Application server server1.example.com:9080/cells/node1/servers/app12 is active.";
static_assert(sizeof kTextBytes - 1 == 90);
const std::string kText = kTextBytes;

const std::tm kTime{7, 5, 9, 8, 11, 126, 0, 0, 0, 0, nullptr};

void BM_PostProductEvent(benchmark::State& state) {
  ZORLock::init();
  const bool refused = state.range(0) == 1;
  ZORProductEventCollector collector;
  collector.setMaxSamples(100);
  const unsigned answer = refused ? 45u : 0u;
  collector.setEmitter([answer](const ZORProductEventSample&) { return answer; });
  for (int i = 0; i < 101; ++i)
    collector.postProductEvent("runtime/Log.cpp", "ZOR_Agent_Log::SendMessage", 17, &kTime, 0,
                               kText.c_str());
  for (auto _ : state)
    collector.postProductEvent("runtime/Log.cpp", "ZOR_Agent_Log::SendMessage", 17, &kTime, 0,
                               kText.c_str());
  if (collector.pendingCount() != (refused ? 100u : 0u)) state.SkipWithError("not in steady state");
  state.SetLabel(refused ? "refused, 100 pending" : "accepted");
}

void BM_FillProductEventRecord(benchmark::State& state) {
  const std::string id = kText.substr(0, 9);
  const std::string description = kText.substr(10);
  for (auto _ : state) {
    auto record = std::make_unique<ZORProductEventSample>();
    record->setTimeStamp(&kTime);
    record->setFile("Log");
    record->setFunction("ZOR_Agent_Log::SendMessage");
    record->setSeverity(0);
    record->setMsgId(id.c_str());
    record->setLine(17);
    record->setMsgDesc(description.c_str());
    benchmark::DoNotOptimize(record.get());
  }
}

}  // namespace

BENCHMARK(BM_PostProductEvent)->Arg(0)->Arg(1);
BENCHMARK(BM_FillProductEventRecord);
