#include "appserver/ApplicationContext.h"

#include "appserver/ApplicationServerBase.h"
#include "appserver/ServerMessages.h"

ZORApplicationContext::ZORApplicationContext() = default;

ZORApplicationContext::~ZORApplicationContext() {
  std::vector<ZORApplicationServerBase*> servers;
  {
    ZORAutoLock hold(lock_, ZORLock::Exclusive);
    servers.swap(servers_);
  }
  // Outside the registry lock: a server's destructor waits for its threads,
  // and those may take the registry lock shared.
  for (ZORApplicationServerBase* server : servers) delete server;
}

int ZORApplicationContext::lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait) {
  return lock_.get(type, wait);
}

void ZORApplicationContext::release(ZORLock::LockRequestType type) { lock_.release(type); }

unsigned ZORApplicationContext::defineNewAppServer(ZORApplicationServerBase* server, bool writeFile) {
  if (!server) return 0;
  {
    ZORAutoLock hold(lock_, ZORLock::Exclusive);
    servers_.push_back(server);
    if (writeFile) writeContextFile();
  }
  zorServerMessage("ZORApplicationContext::defineNewAppServer", __LINE__, 7, server->getServerName(),
                   server->getStatusText());
  return 0;
}

int ZORApplicationContext::isSubNodeNameUnique(const char* subnode) {
  const std::string name = subnode ? subnode : "";
  ZORAutoLock hold(lock_, ZORLock::Shared);
  for (ZORApplicationServerBase* server : servers_)
    if (server->isSubnodeRegistered() && server->getSubnodeName() == name) return 0;
  return 1;
}

unsigned ZORApplicationContext::writeContextFile() {
  std::lock_guard<std::mutex> hold(fileMutex_);
  writes_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}
