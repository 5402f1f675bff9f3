// zor_registry_crasher <prefix> [count]: loads the context file at
// <prefix>zorapctx, removes what it loaded, then defines servers s1..sN and
// removes them from the last, for ever. It writes one byte to standard output
// once the first file is written; a test kills it at random moments after that
// and reads what the file holds.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

#include "appserver/AgentServices.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "platform/Ira.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"

namespace {

class NoConfigurationAgent : public ZORAgentServices {
 public:
  ZORAgentConfigParms* getConfigParms() override { return nullptr; }
  ZORAppServerConfigParms* getConfigParms(const char*, const char*) override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int count = argc > 2 ? std::atoi(argv[2]) : 8;
  ZORLock::init();
  ZORAgentEnvironment env;
  IRA_SetSubsystemId("host1");
  NoConfigurationAgent agent;
  ZORApplicationContext registry(argv[1], 0);
  agent.setRegistry(&registry);
  registry.startBackgroundThread();
  registry.start();
  while (registry.getBackgroundThread()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<ZORApplicationServerBase*> loaded;
  {
    ZORLockGuard hold(registry.getLock(), ZORLock::Shared);
    loaded = registry.servers();
  }
  for (auto at = loaded.rbegin(); at != loaded.rend(); ++at) registry.deleteAppServerContext(*at);

  bool ready = false;
  for (;;) {
    std::vector<ZORApplicationServerBase*> defined;
    for (int i = 1; i <= count; ++i) {
      ZORReturnCode rc;
      const std::string name = std::string("s").append(std::to_string(i));
      ZORApplicationServer* server = ZORApplicationServer::buildNew(
          name.c_str(), "/r", "/w", nullptr, "hxs6", "en_US", "UTF-8", ZORApplicationServerBase::SupportedServer, i,
          ZORApplicationServerBase::NotActive, rc, nullptr);
      if (!server) return 3;
      registry.defineNewAppServer(server, true);
      defined.push_back(server);
      // The first whole file is on disk: tell the test it may kill from now on.
      if (!ready) ready = ::write(1, "r", 1) == 1;
    }
    for (auto at = defined.rbegin(); at != defined.rend(); ++at)
      if (registry.deleteAppServerContext(*at) != 0) return 4;
  }
}
