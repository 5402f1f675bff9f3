// zoragent: the monitoring agent's program.
#include <malloc.h>

#include <cstdlib>
#include <memory>

#include "agent/Agent.h"
#include "agent/ShutdownSignalHandler.h"
#include "platform/Trace.h"
#include "remote/RemoteCollection.h"
#include "runtime/Lock.h"
#include "runtime/ProductEventCollector.h"
#include "samples/RegisterSampleTypes.h"
#include "tables/agents/TableAgents.h"

namespace {
RAS1_Unit RAS1_unit{"ZORAMAIN"};

// The operator endpoint answers on many threads, each of which would get an
// arena of its own, where what one large answer freed would wait to be
// handed back while the next answer takes new pages: four arenas, whichever
// allocator runs (jemalloc's are set with its kept arena, in
// program/KeptArena.cpp). An operator's MALLOC_ARENA_MAX still wins.
constexpr int kMallocArenas = 4;
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, kMallocArenas);
  ZORLock::init();
  registerSampleTypes();
  registerTableAgents();
  registerRemoteCollection();
  auto* agent = new ZORAgent(argc > 1 ? argv[1] : nullptr);
  if (!agent->isInitialised()) {
    RAS1_Printf(RAS1_unit, __LINE__, "Agent initialization failed");
    delete agent;
    return 0;
  }
  if (ZORProductEventCollector* events = agent->getProductEventCollector()) installProductEventEmitter(*events);
  ZORShutdownSignalWatcher watcher;
  watcher.start();
  agent->Process(argc, argv);
  RAS1_Printf(RAS1_unit, __LINE__, "Agent shutdown occurred");
  watcher.stop();
  delete agent;
  return 0;
}
