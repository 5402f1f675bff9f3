// Issuing one agent message: ZORA0072E with three texts of about 20 bytes,
// the shipped catalogue open, error lines (0x80) on into the trace sink, the
// product event accepted. The floor is a bare trace line of the same English
// text into the same sink. Aims: on one thread within 10x the floor; on 8
// threads, total messages per second no lower than on one.
//
// Lines are formatted in full and then discarded (RAS1_DiscardLines), so
// neither a terminal nor a disk is timed and no path outside the process is
// written.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/AgentLogMessages.h"
#include "runtime/Lock.h"
#include "runtime/Log.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/Time.h"

namespace {

RAS1_Unit benchUnit{"ZORCBNCH"};

// The shipped bundle as the build compiled it: <tree>/rb/zormsg beside
// <tree>/bench, unless ZOR_RB_PATH says otherwise.
std::string shippedBundle() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./rb/zormsg";
  return (exe.parent_path().parent_path() / "rb" / "zormsg").string();
}

ZORAgentEnvironment* Environment() {
  static ZORAgentEnvironment* env = [] {
    unsetenv("ZOR_TRACE_FILE");
    RAS1_Reload();
    RAS1_DiscardLines();
    setenv("ZOR_RB_PATH", shippedBundle().c_str(), 0);
    ZORLock::init();
    auto* made = new ZORAgentEnvironment();
    made->getProductEventCollector()->setEmitter([](const ZORProductEventSample&) { return 0u; });
    return made;
  }();
  return env;
}

void BM_LogMessage3(benchmark::State& state) {
  ZORAgentEnvironment* env = Environment();
  if (!env->getMessages()->isOpen()) {
    state.SkipWithError("the zormsg bundle did not open");
    return;
  }
  const ZOR_Agent_Log& log = *env->getAgentLog();
  for (auto _ : state)
    log.LogMessage(__FILE__, "BM_LogMessage3", __LINE__, 72, "StartAppServer name1",
                   "server1.example.com", "script not found rc=2");
  state.SetItemsProcessed(state.iterations());
}

void BM_TraceLineFloor(benchmark::State& state) {
  Environment();
  const char* english =
      "ZORA0072E Take Action command StartAppServer name1 failed for application server "
      "server1.example.com - Reason: script not found rc=2.";
  const std::string now = ZORTime::now().asString();
  for (auto _ : state)
    if (RAS1_Flags(benchUnit) & RAS1_ERROR)
      RAS1_PrintfAt(benchUnit, __FILE__, "BM_TraceLineFloor", __LINE__, "\n%s %s\r\n", now.c_str(),
                    english);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LogMessage3)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_TraceLineFloor)->Threads(1);
