#include "appserver/ProfilerSocketMonitor.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AgentServices.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/ResourceManagerProxy.h"
#include "appserver/ServerMessages.h"
#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/Response.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCPSMN"};

bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

ZORApplicationContext* registryOfAgent() {
  ZORAgentServices* services = ZORAgentServices::instance();
  return services ? services->getRegistry() : nullptr;
}

// Gives back one shared hold of the registry lock.
class SharedRegistryHold {
 public:
  explicit SharedRegistryHold(ZORApplicationContext& registry) : registry_(registry) {}
  ~SharedRegistryHold() { registry_.release(ZORLock::Shared); }
  SharedRegistryHold(const SharedRegistryHold&) = delete;
  SharedRegistryHold& operator=(const SharedRegistryHold&) = delete;

 private:
  ZORApplicationContext& registry_;
};

constexpr unsigned kTimedOut = ZORSocketConnection::SocketTimedOut;

}  // namespace

std::atomic<ZORProfilerSocketMonitor*> ZORProfilerSocketMonitor::pMonitor{nullptr};

ZORProfilerSocketMonitor::ZORProfilerSocketMonitor(unsigned short port) : port_(port) {
  pMonitor.store(this, std::memory_order_release);
}

ZORProfilerSocketMonitor::~ZORProfilerSocketMonitor() {
  shutdown();
  ZORProfilerSocketMonitor* self = this;
  pMonitor.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> hold(socketMutex_);
  serverSocket_ = nullptr;
  ownedSocket_.reset();
}

void ZORProfilerSocketMonitor::shutdown() {
  setStopFlag();
  {
    // A thread waiting in accept wakes at once, not at the end of its wait.
    std::lock_guard<std::mutex> hold(socketMutex_);
    if (ownedSocket_ && ownedSocket_->getDescriptor() != -1) ::shutdown(ownedSocket_->getDescriptor(), SHUT_RDWR);
  }
  // The thread may be handing a connection over: a new server's first batch
  // runs on it and may wait in a long receive. Shutting every collector
  // connection down ends that at once; the thread then does the rest.
  if (getBackgroundThread()) interruptConnections(std::chrono::seconds(2));
  ZORAsynchronousTask::shutdown();
}

std::vector<ZORApplicationContext::ServerPin> ZORProfilerSocketMonitor::pinServers(
    std::chrono::steady_clock::duration patience, bool interrupt) {
  std::vector<ZORApplicationContext::ServerPin> servers;
  ZORApplicationContext* registry = registryOfAgent();
  if (!registry) return servers;
  // Bounded: a registry still loading (or never started) holds its lock
  // exclusively, and the servers it makes have no collector yet.
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (registry->lock(ZORLock::Shared, ZORLock::NoWait) != 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Registry lock not available: collector connections left to the registry");
      return servers;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SharedRegistryHold hold(*registry);
  std::unique_ptr<ZORAppServerIterator> listed(registry->getAppServerIterator());
  while ((*listed)()) servers.push_back(listed->pin());
  if (interrupt)
    for (const auto& server : servers)
      if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->interruptConnection();
  return servers;
}

void ZORProfilerSocketMonitor::interruptConnections(std::chrono::steady_clock::duration patience) {
  pinServers(patience, true);
}

void ZORProfilerSocketMonitor::setServerSocket(ZORServerSocket* socket) {
  std::lock_guard<std::mutex> hold(socketMutex_);
  serverSocket_ = socket;
}

unsigned short ZORProfilerSocketMonitor::getListeningPort() {
  std::lock_guard<std::mutex> hold(socketMutex_);
  return ownedSocket_ ? ownedSocket_->localPort() : 0;
}

void ZORProfilerSocketMonitor::deleteSocket(ZORSocketConnection* connection) {
  if (!connection) return;
  std::lock_guard<std::mutex> hold(socketMutex_);
  if (serverSocket_) serverSocket_->deleteSocket(connection);
}

void ZORProfilerSocketMonitor::writeProductEvent(const char* unit, const char* function, int line,
                                                 const char* text) {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getProductEventCollector()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  env->getProductEventCollector()->postProductEvent(unit, function, line, &local, 2, text);
}

// ---- The thread -----------------------------------------------------------------------

void ZORProfilerSocketMonitor::backgroundProcessing() {
  startupCompleted(1);
  if (openServerSocket()) {
    if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "ZORProfilerSocketMonitor is ready for client connections");
    acceptLoop();
  }
  stopServers();
  std::lock_guard<std::mutex> hold(socketMutex_);
  serverSocket_ = nullptr;
  ownedSocket_.reset();
}

bool ZORProfilerSocketMonitor::openServerSocket() {
  const char* variable = BSS1_GetEnv("ZOR_LOCAL_ADDRESS", "");
  const std::string address = variable ? variable : "";
  while (!stopRequested()) {
    auto socket = std::make_unique<ZORServerSocket>(address.c_str(), port_, "Server Socket", kBacklog, true);
    if (socket->isOpen()) {
      std::lock_guard<std::mutex> hold(socketMutex_);
      // A shutdown that came meanwhile found no descriptor to shut down.
      if (stopRequested()) return false;
      ownedSocket_ = std::move(socket);
      serverSocket_ = ownedSocket_.get();
      return true;
    }
    socket.reset();
    char where[300];
    if (address.empty())
      std::snprintf(where, sizeof where, "%i", static_cast<int>(port_));
    else
      std::snprintf(where, sizeof where, "%s:%i", address.c_str(), static_cast<int>(port_));
    const long retry = kRetrySeconds.load();
    zorServerMessage("ZORProfilerSocketMonitor::backgroundProcessing", __LINE__, 84, std::string(where),
                     static_cast<int>(retry));
    getWakeEvent().waitWithTimeout(retry);
  }
  return false;
}

void ZORProfilerSocketMonitor::acceptLoop() {
  ZORServerSocket* socket = nullptr;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    socket = ownedSocket_.get();  // only this thread deletes it
  }
  while (!stopRequested()) {
    ZORReturnCode rc;
    ZORSocketConnection* connection = socket->clientAccept(rc, kAcceptSeconds.load());
    if (stopRequested()) {
      if (connection) closeConnection(connection);
      return;
    }
    if (connection) {
      handleConnection(connection);
      continue;
    }
    if (rc == kTimedOut) continue;
    // Interrupted, aborted by the peer, out of descriptors: passing, and no
    // reason to stop listening for good.
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Accept failed: %s; listening goes on", rc.getDescription().c_str());
    getWakeEvent().waitWithTimeout(kAcceptErrorPauseSeconds.load());
  }
}

void ZORProfilerSocketMonitor::closeConnection(ZORSocketConnection* connection) {
  std::lock_guard<std::mutex> hold(socketMutex_);
  if (serverSocket_) serverSocket_->deleteSocket(connection);
}

void ZORProfilerSocketMonitor::sendAnswer(ZORSocketConnection* connection, const ZORPingRequest& ping, int status,
                                          long long value) {
  ZORResponse answer(status, value, nullptr);
  answer.setCorrelatorId(ping.getCorrelatorId());
  if (const unsigned rc = answer.send(*connection); rc != 0 && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Answer to the ping of process id %i not sent: %u",
                static_cast<int>(ping.getProcessId()), rc);
}

void ZORProfilerSocketMonitor::handleConnection(ZORSocketConnection* connection) {
  std::unique_ptr<ZORTransportableData> record;
  {
    ZORReturnCode rc;
    connection->setQuietReceiveErrors(true);
    std::unique_ptr<ZORBuffer> frame(connection->receive(rc, kFirstFrameSeconds.load()));
    connection->setQuietReceiveErrors(false);
    if (!frame) {
      if (traced(RAS1_DETAIL))
        RAS1_Printf(RAS1_unit, __LINE__, "First frame of a new connection not read: %s; connection closed",
                    rc.getDescription().c_str());
      closeConnection(connection);
      return;
    }
    record.reset(ZORTransportableData::buildFromBuffer(*frame));
  }
  auto* ping = dynamic_cast<ZORPingRequest*>(record.get());
  if (!ping) {
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "First record of a new connection is not a ping; connection closed");
    closeConnection(connection);
    return;
  }
  if (ping->getSenderKind() == 2)
    handleRemoteClientPing(connection, *ping);
  else
    handleCollectorPing(connection, *ping);
}

void ZORProfilerSocketMonitor::handleRemoteClientPing(ZORSocketConnection* connection, ZORPingRequest& ping) {
  ZORAgentServices* services = ZORAgentServices::instance();
  ZORResourceManagerProxy* proxy = services ? services->getProxy() : nullptr;
  if (proxy && proxy->isThisPingExpected(&ping)) {
    // The program's connection outlives the server socket (which destroys
    // what it holds when the listener stops): it leaves the list first, and
    // whoever ends up with it destroys it.
    std::unique_ptr<ZORSocketConnection> detached;
    {
      std::lock_guard<std::mutex> hold(socketMutex_);
      if (serverSocket_) detached = serverSocket_->releaseSocket(connection);
    }
    if (!detached) {
      closeConnection(connection);
      return;
    }
    sendAnswer(connection, ping, 1, 0);
    if (proxy->takeRemoteRVDSocket(connection, &ping)) {
      detached.release();
      return;
    }
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Connection of remote RVD process id %i not taken; closed",
                  static_cast<int>(ping.getProcessId()));
    return;
  }
  // Past the minute's budget a guess is closed unanswered; the budget also
  // traces the refusal.
  if (refusals_.refuse(static_cast<int>(ping.getProcessId()))) sendAnswer(connection, ping, 0, 0);
  closeConnection(connection);
}

void ZORProfilerSocketMonitor::handleCollectorPing(ZORSocketConnection* connection, ZORPingRequest& ping) {
  const int pid = static_cast<int>(ping.getProcessId());
  if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "Receive PING request from process id %i", pid);

  const long long profilerLevel = ping.getProfilerBuildLevel();
  const long long workloadLevel = ping.getWorkloadBuildLevel();
  long long refusal = 0;
  if (profilerLevel < kRequiredProfilerLevel) {
    if (traced(RAS1_ERROR)) {
      RAS1_Printf(RAS1_unit, __LINE__, "Error - Profiler build level for Process Id %i is incompatible with the agent",
                  pid);
      RAS1_Printf(RAS1_unit, __LINE__, "Required build level is %li.  Actual build level is %lld",
                  kRequiredProfilerLevel, profilerLevel);
    }
    writeProductEvent(RAS1_unit.name, "ZORProfilerSocketMonitor::backgroundProcessing", __LINE__,
                      ZORUTF8Handler::createFromLocalString(
                          "ZORXXXXE Incompatible Data Collector Native Build Level Detected")
                          .c_str());
    refusal = 104;
  } else if (workloadLevel != 0 && workloadLevel < kRequiredWorkloadLevel) {
    if (traced(RAS1_ERROR)) {
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Error - Workload Analysis build level for Process Id %i is incompatible with the agent", pid);
      RAS1_Printf(RAS1_unit, __LINE__, "Required build level is %li.  Actual build level is %lld",
                  kRequiredWorkloadLevel, workloadLevel);
    }
    writeProductEvent(RAS1_unit.name, "ZORProfilerSocketMonitor::backgroundProcessing", __LINE__,
                      ZORUTF8Handler::createFromLocalString("ZORXXXXE Incompatible Data Collector Build Level Detected")
                          .c_str());
    refusal = 105;
  }
  if (refusal != 0) {
    sendAnswer(connection, ping, 0, refusal);
    closeConnection(connection);
    return;
  }

  ZORApplicationContext* registry = registryOfAgent();
  if (!registry) {
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "No application-server registry: ping of process id %i refused", pid);
    sendAnswer(connection, ping, 0, 0);
    closeConnection(connection);
    return;
  }

  // The owner is pinned: a removal meanwhile cannot free it under us.
  ZORApplicationContext::ServerPin owner;
  bool taken = false;
  {
    // The registry thread holds the lock until the remembered servers are
    // listed; a shutdown meanwhile must not wait for it.
    while (registry->lock(ZORLock::Shared, ZORLock::NoWait) != 0) {
      if (stopRequested()) {
        closeConnection(connection);
        return;
      }
      getWakeEvent().waitWithMillisecondTimeout(50);
    }
    SharedRegistryHold hold(*registry);
    std::unique_ptr<ZORAppServerIterator> servers(registry->getAppServerIterator());
    while (ZORApplicationServerBase* server = (*servers)()) {
      const ZORReturnCode rc = server->isThisYourPing(&ping);
      if (rc == 0) {
        owner = servers->pin();
        break;
      }
      if (rc == ZORApplicationServerBase::RcPingNotExpected) {
        taken = true;
        break;
      }
    }
  }
  if (taken) {
    sendAnswer(connection, ping, 0, ZORApplicationServerBase::RcPingNotExpected);
    closeConnection(connection);
    return;
  }
  if (!owner) {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew(
        ping.getAppServerName().c_str(), ping.getServerRootDirectory().c_str(), ping.getWorkingDirectory().c_str(),
        nullptr, ping.getPlatform().c_str(), ping.getLocaleName().c_str(), nullptr,
        ZORApplicationServerBase::SupportedServer, 0, ZORApplicationServerBase::Active, rc, nullptr);
    if (!server) {
      sendAnswer(connection, ping, 0, static_cast<unsigned>(rc));
      closeConnection(connection);
      return;
    }
    owner.reset(server);
    registry->defineNewAppServer(owner, true);
  }
  sendAnswer(connection, ping, 1, ZORAgentServices::ProductBuildLevel);
  // From here the connection is the server's, unless it declines it.
  if (owner->foundProfiler(connection, &ping) == 0) closeConnection(connection);
}

// ---- Stopping ---------------------------------------------------------------------------

void ZORProfilerSocketMonitor::stopServers() {
  ZORApplicationContext* registry = registryOfAgent();
  if (!registry) return;
  std::vector<ZORApplicationContext::ServerPin> servers = pinServers(std::chrono::seconds(10), false);
  if (servers.empty()) return;
  {
    ZORLockGuard hold(registry->getLock(), ZORLock::Shared);
    for (const auto& server : servers) {
      // A profiler thread may sit in a long receive: its descriptor is shut
      // down first, so the exchange ends and the thread can stop.
      if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->interruptConnection();
      server->stopProfilerMonitorThread(1);
    }
  }
  // The server socket goes next and destroys every connection it accepted:
  // no server may hold on to one.
  for (const auto& server : servers)
    if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->forgetConnection();
}
