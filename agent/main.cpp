// zoragent: the monitoring agent's program.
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
}  // namespace

int main(int argc, char** argv) {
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
