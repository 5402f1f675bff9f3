#include "remote/RemoteResourceManager.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appserver/AgentConfigParms.h"
#include "appserver/AgentServices.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "model/ResourceAnchor.h"
#include "platform/Trace.h"
#include "remote/RVDSample.h"
#include "remote/RemoteJVM.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "remote/RemoteRVDClient.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCRRMN"};

bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

ZORAgentConfigParms* agentValues() {
  ZORAgentServices* agent = ZORAgentServices::instance();
  return agent ? agent->getConfigParms() : nullptr;
}

using Client = ZORRemoteResourceManager::RemoteRVDClient;

// A request of the periodic rounds. Flagged, so whoever finishes it deletes
// it, once; its end lets the rounds queue the next of its kind on the client
// (a client outlives every request queued on it).
class PeriodicRequest : public ZORResourceManagerProxy::EPMCollectionRequest {
 public:
  PeriodicRequest(std::uint64_t mask, Client* client) : EPMCollectionRequest(mask, nullptr), client_(client) {
    setDeleteAfterProcessing(1);
  }
  ~PeriodicRequest() override { client_->endPeriodic(getRequestMask()); }

 private:
  Client* client_;
};

// A program that stops answering would otherwise collect one request of
// each round per client, each costing a full socket time-out.
void queuePeriodic(Client* client, std::uint64_t mask) {
  if (!client->beginPeriodic(mask)) return;
  client->processRequest(new PeriodicRequest(mask, client), ZORServiceTask::Asynchronous);
}

}  // namespace

// ---- Application-server entries --------------------------------------------------------------

ZORRemoteResourceManager::AppServer::AppServer(ZORApplicationServerBase* server, const char* longName,
                                               RemoteRVDClient* client)
    : fullServerName_(server ? server->getServerName() : std::string()),
      serverLongName_(textOf(longName)),
      server_(server),
      client_(client),
      hashKey_(ZORResourceAnchor::createHashKey(fullServerName_)) {
  if (server) setCollectionSuspended(server->isResourceDataCollectionSuspended());
  if (traced(RAS1_DETAIL))
    RAS1_Printf(RAS1_unit, __LINE__, "AppServer::AppServer FullServerName=%s, ServerLongName=%s",
                fullServerName_.c_str(), serverLongName_.c_str());
}

ZORRemoteResourceManager::AppServer::AppServer(const char* fullName, const char* longName, RemoteRVDClient* client)
    : fullServerName_(textOf(fullName)),
      serverLongName_(textOf(longName)),
      client_(client),
      hashKey_(ZORResourceAnchor::createHashKey(fullServerName_)) {
  if (traced(RAS1_DETAIL))
    RAS1_Printf(RAS1_unit, __LINE__, "AppServer::AppServer FullServerName=%s, ServerLongName=%s",
                fullServerName_.c_str(), serverLongName_.c_str());
}

bool ZORRemoteResourceManager::AppServer::isEqual(const ZORCollectable* other) const {
  if (!other) return false;
  if (other->isA() == ClassId) {
    const auto* entry = static_cast<const AppServer*>(other);
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "AppServer::isEqual comparing FullServerName=%s to Other.FullServiceName=%s",
                  fullServerName_.c_str(), entry->fullServerName_.c_str());
    return entry->server_ == server_;
  }
  if (const auto* name = dynamic_cast<const ZORCollectableString*>(other))
    return name->bytes() == (server_ ? server_->getServerName() : fullServerName_);
  return false;
}

void ZORRemoteResourceManager::AppServer::setCollectionSuspended(int suspended) {
  suspended_ = suspended;
  if (client_) client_->setSuspended(suspended);
}

void ZORRemoteResourceManager::AppServer::notifyConnected(int connected) {
  if (!server_) return;
  if (connected)
    server_->connectedWithResourceManager();
  else
    server_->disconnectedFromResourceManager();
}

// ---- The manager -----------------------------------------------------------------------------

ZORRemoteResourceManager::ZORRemoteResourceManager() {
  ZORAgentConfigParms* values = agentValues();
  socketReceiveTimeout_.store(values ? values->getSocketReceiveTimeout() : 300);
  char port[16];
  std::snprintf(port, sizeof port, "%i",
                static_cast<int>(ZORAgentServices::effectiveCollectorPort(values ? values->getCollectorSessionPort() : 0)));
  collectorPortText_ = port;
}

ZORRemoteResourceManager::~ZORRemoteResourceManager() {
  ZORRemoteResourceManager::shutdown();
  std::vector<std::unique_ptr<RemoteJVM>> programs;
  {
    ZORLockGuard hold(programsLock_, ZORLock::Exclusive);
    programs.swap(retired_);
  }
  programs.clear();
  ZORLockGuard hold(appServersLock_, ZORLock::Exclusive);
  appServers_.clear();
  namedAppServers_.clear();
}

int ZORRemoteResourceManager::collectorPortForPrograms() {
  if (ZORProfilerSocketMonitor* listener = ZORProfilerSocketMonitor::pMonitor.load(std::memory_order_acquire))
    if (const unsigned short port = listener->getListeningPort(); port != 0) return port;
  ZORAgentConfigParms* values = agentValues();
  return ZORAgentServices::effectiveCollectorPort(values ? values->getCollectorSessionPort() : 0);
}

std::vector<std::unique_ptr<ZORRemoteResourceManager::RemoteJVM>> ZORRemoteResourceManager::takePrograms() {
  std::vector<std::unique_ptr<RemoteJVM>> taken;
  ZORLockGuard hold(programsLock_, ZORLock::Exclusive);
  closing_.store(true, std::memory_order_release);
  for (auto& [server, program] : programs_) taken.push_back(std::move(program));
  programs_.clear();
  return taken;
}

void ZORRemoteResourceManager::stopPrograms(const std::vector<RemoteJVM*>& programs) {
  // Every program lets go of its peer first, so the waits below end
  // together rather than one after another.
  for (RemoteJVM* program : programs) program->requestStop();
  for (RemoteJVM* program : programs) program->stopWithClients();
}

void ZORRemoteResourceManager::shutdown() {
  // Taken out of the table (so that a server's removal meanwhile finds
  // nothing to destroy under our feet) and stopped outside the lock; the
  // stopped programs, whose clients entries still name, live on until the
  // destructor. A define that comes later is refused.
  std::vector<std::unique_ptr<RemoteJVM>> programs = takePrograms();
  std::vector<RemoteJVM*> stopping;
  for (const auto& program : programs) stopping.push_back(program.get());
  stopPrograms(stopping);
  {
    ZORLockGuard hold(programsLock_, ZORLock::Exclusive);
    for (auto& program : programs) retired_.push_back(std::move(program));
  }
  ZORResourceManagerProxy::shutdown();
}

ZORRemoteResourceManager::RemoteJVM* ZORRemoteResourceManager::findProgram(const ZORApplicationServerBase* server) {
  ZORLockGuard hold(programsLock_, ZORLock::Shared);
  auto at = programs_.find(server);
  return at == programs_.end() ? nullptr : at->second.get();
}

std::size_t ZORRemoteResourceManager::programCount() {
  ZORLockGuard hold(programsLock_, ZORLock::Shared);
  return programs_.size();
}

std::size_t ZORRemoteResourceManager::appServerCount() {
  ZORLockGuard hold(appServersLock_, ZORLock::Shared);
  return appServers_.size() + namedAppServers_.size();
}

bool ZORRemoteResourceManager::tokenInUse(int token) const {
  for (const auto& [server, program] : programs_)
    if (program->getToken() == token) return true;
  return false;
}

unsigned ZORRemoteResourceManager::createRVDClient(ZORApplicationServerBase* server) {
  auto* request = new DefineRVDClientRequest(server);
  request->setDeleteAfterProcessing(1);
  // A refusal completes and deletes the flagged request.
  return startProcessing(*request);
}

ZORReturnCode ZORRemoteResourceManager::process(EPMCollectionRequest* request, int markComplete) {
  if (request->getRequestMask() == DefineClientMask) {
    auto* define = dynamic_cast<DefineRVDClientRequest*>(request);
    const ZORReturnCode rc = define ? processDefineRVDClientRequest(define) : ZORReturnCode(ZORReturnCode::InvalidData);
    if (markComplete == 0) request->setComplete(rc);
    return rc;
  }
  const ZORReturnCode rc = queueRequestToRVDClient(request);
  if (rc != 0 && markComplete == 0) request->setComplete(rc);
  return rc;
}

ZORReturnCode ZORRemoteResourceManager::processDefineRVDClientRequest(DefineRVDClientRequest* request) {
  ZORApplicationServerBase* server = request->getRequester();
  if (!server) return ZORReturnCode::AppServerNotFound;
  // The server's removal came while the proxy held this request: the server
  // is going, and nothing may be built for it.
  if (isCancelled(request)) return ZORReturnCode::ServiceTaskShuttingDown;
  auto fresh = std::make_unique<RemoteJVM>(server, this);
  RemoteJVM* program = nullptr;
  {
    ZORLockGuard hold(programsLock_, ZORLock::Exclusive);
    if (closing_.load(std::memory_order_acquire) || isCancelled(request))
      return ZORReturnCode::ServiceTaskShuttingDown;
    auto at = programs_.find(server);
    if (at != programs_.end()) {
      program = at->second.get();
    } else {
      if (const ZORReturnCode rc = fresh->assignToken([this](int token) { return tokenInUse(token); }); rc != 0)
        return rc;
      program = fresh.get();
      programs_.emplace(server, std::move(fresh));
      // Started in the same hold, so that a shutdown or a removal that takes
      // it out finds it running: the wait is only for its first step, which
      // takes no lock.
      program->startBackgroundThread();
    }
  }
  fresh.reset();
  // Held shared to the end: the program and its clients cannot be taken out
  // and destroyed meanwhile.
  ZORLockGuard table(programsLock_, ZORLock::Shared);
  if (findProgram(server) != program) return ZORReturnCode::AppServerNotFound;
  RemoteRVDClient* client = nullptr;
  {
    ZORLockGuard hold(program->getClientListLock(), ZORLock::Exclusive);
    client = program->findRVDClient(server);
    if (!client) client = program->getFreeRVDClient();
    // At the cap a new client would be one more thread asking the same
    // program the same questions: the define is answered as for a client
    // that exists, and the clients there go on as they are.
    if (!client && program->clientCount() >= RemoteJVM::kMaxClients) return RcClientExists;
    if (!client) {
      client = new RemoteRVDClient(program);
      program->defineRVDClient(client);
    } else {
      client->resetForReuse();
      program->resetRetryCount();
      return RcClientExists;
    }
  }
  client->startBackgroundThread();
  return 0;
}

ZORRemoteResourceManager::EntryView ZORRemoteResourceManager::lookupAppServer(const ZORApplicationServerBase* server) {
  EntryView view;
  ZORLockGuard hold(appServersLock_, ZORLock::Shared);
  auto at = appServers_.find(server);
  if (at == appServers_.end()) return view;
  view.found = true;
  view.client = at->second->getClient();
  view.longName = at->second->getServerLongName();
  view.suspended = at->second->getCollectionSuspended();
  return view;
}

ZORReturnCode ZORRemoteResourceManager::queueRequestToRVDClient(EPMCollectionRequest* request) {
  // Held shared while the client is used: a removal of the server cannot
  // destroy the client meanwhile.
  ZORLockGuard table(programsLock_, ZORLock::Shared);
  const EntryView entry = lookupAppServer(request->getAppServer());
  if (!entry.found || !entry.client) return ZORReturnCode::AppServerNotFound;
  if (entry.suspended) return RcCollectionSuspended;
  // From here the request is the client's: the proxy's thread neither waits
  // for it nor touches it again, and a flagged one is deleted once, by
  // whoever finishes it there.
  handedOver(request);
  entry.client->processRequest(request, ZORServiceTask::Asynchronous);
  return 0;
}

ZORReturnCode ZORRemoteResourceManager::enumerateApplicationServers() {
  ZORLockGuard table(programsLock_, ZORLock::Exclusive);
  for (const auto& [server, program] : programs_) {
    ZORLockGuard hold(program->getClientListLock(), ZORLock::Exclusive);
    for (RemoteRVDClient* client : program->getClients()) queuePeriodic(client, EnumerateMask);
  }
  return 0;
}

ZORReturnCode ZORRemoteResourceManager::roundOrOne(std::uint64_t mask, ZORApplicationServerBase* server) {
  if (server) {
    ZORLockGuard table(programsLock_, ZORLock::Shared);
    const EntryView entry = lookupAppServer(server);
    if (!entry.found || !entry.client) return ZORReturnCode::AppServerNotFound;
    if (entry.suspended) return RcCollectionSuspended;
    auto* request = new EPMCollectionRequest(mask, server);
    request->setDeleteAfterProcessing(1);
    entry.client->processRequest(request, ZORServiceTask::Asynchronous);
    return 0;
  }
  ZORLockGuard table(programsLock_, ZORLock::Exclusive);
  for (const auto& [owner, program] : programs_) {
    ZORLockGuard hold(program->getClientListLock(), ZORLock::Exclusive);
    for (RemoteRVDClient* client : program->getClients())
      if (!client->isSuspended()) queuePeriodic(client, mask);
  }
  return 0;
}

ZORReturnCode ZORRemoteResourceManager::pingApplicationServers(ZORApplicationServerBase* server) {
  return roundOrOne(PingMask, server);
}

ZORReturnCode ZORRemoteResourceManager::refreshNameCache(ZORApplicationServerBase* server) {
  return roundOrOne(RefreshMask, server);
}

int ZORRemoteResourceManager::isThisPingExpected(ZORPingRequest* ping) {
  ZORLockGuard table(programsLock_, ZORLock::Shared);
  for (const auto& [server, program] : programs_)
    if (program->isWaitingForPing(ping)) return 1;
  return 0;
}

int ZORRemoteResourceManager::takeRemoteRVDSocket(ZORSocketConnection* connection, ZORPingRequest* ping) {
  ZORLockGuard table(programsLock_, ZORLock::Shared);
  for (const auto& [server, program] : programs_)
    if (program->pingHasArrived(connection, ping)) return 1;
  return 0;
}

ZORRemoteResourceManager::AppServer* ZORRemoteResourceManager::findAppServer(const ZORApplicationServerBase* server,
                                                                             ZORLock::LockRequestType type) {
  ZORLockGuard hold(appServersLock_, type);
  auto at = appServers_.find(server);
  return at == appServers_.end() ? nullptr : at->second.get();
}

ZORRemoteResourceManager::AppServer* ZORRemoteResourceManager::findAppServerForName(const char* name,
                                                                                    ZORLock::LockRequestType type) {
  const AppServer probe(name, nullptr, nullptr);
  ZORLockGuard hold(appServersLock_, type);
  for (const auto& entry : namedAppServers_)
    if (entry->isEqual(&probe)) return entry.get();
  return nullptr;
}

unsigned ZORRemoteResourceManager::suspendCollectingResourceData(ZORApplicationServerBase* server) {
  ZORLockGuard hold(appServersLock_, ZORLock::Shared);
  auto at = appServers_.find(server);
  if (at == appServers_.end()) return RcNotConnectedToManager;
  at->second->setCollectionSuspended(1);
  return 0;
}

unsigned ZORRemoteResourceManager::resumeCollectingResourceData(ZORApplicationServerBase* server) {
  ZORLockGuard hold(appServersLock_, ZORLock::Shared);
  auto at = appServers_.find(server);
  if (at == appServers_.end()) return RcNotConnectedToManager;
  at->second->setCollectionSuspended(0);
  return 0;
}

// Servers are told outside the table lock. An entry names a server of the
// client's own program, whose removal waits for this client's thread, so the
// server outlives the call.
void ZORRemoteResourceManager::notifyAppServersAreConnected(RemoteRVDClient* client, int connected) {
  std::vector<ZORApplicationServerBase*> servers;
  {
    ZORLockGuard hold(appServersLock_, ZORLock::Shared);
    for (const auto& [server, entry] : appServers_)
      if (entry->getClient() == client && entry->getAppServer()) servers.push_back(entry->getAppServer());
  }
  for (ZORApplicationServerBase* server : servers) {
    if (connected)
      server->connectedWithResourceManager();
    else
      server->disconnectedFromResourceManager();
  }
}

void ZORRemoteResourceManager::removeAppServersRelatedToClient(RemoteRVDClient* client) {
  std::vector<std::unique_ptr<AppServer>> removed;
  {
    ZORLockGuard hold(appServersLock_, ZORLock::Exclusive);
    for (auto it = appServers_.begin(); it != appServers_.end();) {
      if (it->second->getClient() != client) {
        ++it;
        continue;
      }
      removed.push_back(std::move(it->second));
      it = appServers_.erase(it);
    }
  }
  for (const auto& entry : removed) entry->notifyConnected(0);
}

void ZORRemoteResourceManager::setDelimiter(char) {}

struct ZORRemoteResourceManager::Described {
  bool any = false;
  std::string instanceName;  // the first description's: it only names a new entry
  unsigned processId = 0;
  long long startTime = 0;
  std::optional<std::string> logFile, errLogFile, verboseGCLogFile, clusterName, nodeName, cellName;

  // One more description, after those taken before it; its texts are
  // copied only once they pass their bounds.
  void take(const ZORApplicationServerBase& server, const AppServerDescription& description);
};

ZORReturnCode ZORRemoteResourceManager::handleAppServerSamples(const SampleSet& samples, RemoteRVDClient* client,
                                                              ZORApplicationServerBase* server) {
  // Every description names the same server, and a program may send as many
  // as an answer holds: what they leave is gathered first and applied once,
  // so that a name changing from one description to the next rebuilds no
  // log-file monitor, and sends no collection request, for each of them.
  ZORReturnCode result = 0;
  Described described;
  for (const auto& item : samples) {
    auto* sample = dynamic_cast<ZORRVDSample*>(item.get());
    if (!sample || sample->getSampleType() != ZORRVDSample::Type) {
      // The descriptions before it stay applied, unrefreshed.
      if (described.any)
        if (const ZORReturnCode rc = applyDescribed(described, client, server); rc != 0) return rc;
      return RcUnexpectedData;
    }
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "pSampleText=%s.",
                  ZORDebug_PrintUTF8(sample->getText().c_str(),
                                     static_cast<int>(std::min<std::size_t>(sample->getText().size(), 4096)))
                      .c_str());
    // Read in place, up to the text's first zero byte as its C text ends.
    const AppServerDescription description = describeAppServer(sample->getText().c_str());
    if (!server) {
      result = ZORReturnCode::AppServerNotFound;
      continue;
    }
    // The entry keeps the instance name and every request names it: a
    // description beyond the bound is refused whole.
    if (!server->nameFits("Remote instance name", description.instanceName.value_or(std::string_view()),
                          ZORApplicationServerBase::kMaxPathNameBytes))
      continue;
    described.take(*server, description);
  }
  if (!described.any) return result;
  if (const ZORReturnCode rc = applyDescribed(described, client, server); rc != 0) return rc;
  // One refresh for the answer: one per description would queue as many
  // requests on the client as the program sends descriptions, each waiting
  // for the program's answer.
  return refreshNameCache(server);
}

void ZORRemoteResourceManager::Described::take(const ZORApplicationServerBase& server,
                                               const AppServerDescription& description) {
  const auto text = [](const std::optional<std::string_view>& given) { return given.value_or(std::string_view()); };
  if (!any) instanceName = text(description.instanceName);
  any = true;
  processId = description.processId.value_or(0);
  startTime = description.startTime.value_or(0);
  // As the server's setters take them: an empty stdout, cluster, node or
  // cell name changes nothing; a name past its bound is refused here, where
  // it comes, and the one before it kept.
  const auto keep = [&server](std::optional<std::string>& kept, std::string_view name, bool emptyChangesNothing,
                              const char* what, std::size_t bound) {
    if (emptyChangesNothing && name.empty()) return;
    if (server.nameFits(what, name, bound)) kept = std::string(name);
  };
  constexpr std::size_t path = ZORApplicationServerBase::kMaxPathNameBytes;
  constexpr std::size_t shortName = ZORApplicationServerBase::kMaxShortNameBytes;
  keep(logFile, text(description.stdoutFileName), true, "Log file name", path);
  keep(errLogFile, text(description.stderrFileName), false, "Error log file name", path);
  keep(verboseGCLogFile, text(description.verboseGCFileName), false, "Garbage collection log file name", path);
  keep(clusterName, text(description.clusterName), true, "Cluster name", shortName);
  keep(nodeName, text(description.hxsNodeName), true, "Node name", shortName);
  keep(cellName, text(description.hxsCellName), true, "Cell name", shortName);
}

ZORReturnCode ZORRemoteResourceManager::applyDescribed(const Described& described, RemoteRVDClient* client,
                                                       ZORApplicationServerBase* server) {
  // Made before the update begins: whatever fails from there on, even the
  // entry's allocation, ends the update, or the server's release would
  // wait for it for ever.
  struct Ending {
    ZORRemoteResourceManager& manager;
    const ZORApplicationServerBase* server;
    bool begun = false;
    ~Ending() {
      if (begun) manager.endServerUpdate(server);
    }
  } ending{*this, server};
  bool made = false;
  {
    ZORLockGuard hold(appServersLock_, ZORLock::Exclusive);
    // A server on its way out, or a client whose removal has begun, gets
    // no entry: it would name freed objects once the removal ends.
    if (!beginServerUpdate(server, client)) return ZORReturnCode::ServiceTaskShuttingDown;
    ending.begun = true;
    if (!findAppServer(server, ZORLock::Exclusive)) {
      appServers_[server] = std::make_unique<AppServer>(server, described.instanceName.c_str(), client);
      made = true;
    }
  }
  if (made) server->connectedWithResourceManager();
  if (traced(RAS1_DETAIL))
    RAS1_Printf(RAS1_unit, __LINE__, "Connected AppServer. DCResourceManagerProcessID: %d",
                static_cast<int>(described.processId));
  // In the order a single description sets them: the log-file monitor takes
  // the process id as it is built.
  server->setDCResourceManagerProcessId(described.processId);
  if (described.logFile) server->setLogFile(described.logFile->c_str());
  if (described.errLogFile) server->setErrLogFile(described.errLogFile->c_str());
  if (described.verboseGCLogFile) server->setVerboseGCLogFile(described.verboseGCLogFile->c_str());
  server->setAppServerStartTime(described.startTime);
  if (described.clusterName) server->setClusterName(described.clusterName->c_str());
  if (described.nodeName) server->setHXSNodeName(described.nodeName->c_str());
  if (described.cellName) server->setHXSCellName(described.cellName->c_str());
  return 0;
}

bool ZORRemoteResourceManager::beginServerUpdate(const ZORApplicationServerBase* server, RemoteRVDClient* client) {
  if (client && (client->stopRequested() || (client->getProgram() && client->getProgram()->stopRequested())))
    return false;
  std::lock_guard<std::mutex> hold(updatesMutex_);
  if (releasing_.count(server) != 0) return false;
  ++updating_[server];
  return true;
}

std::size_t ZORRemoteResourceManager::updatesUnderWay(const ZORApplicationServerBase* server) {
  std::lock_guard<std::mutex> hold(updatesMutex_);
  const auto at = updating_.find(server);
  return at == updating_.end() ? 0 : static_cast<std::size_t>(at->second);
}

void ZORRemoteResourceManager::endServerUpdate(const ZORApplicationServerBase* server) {
  {
    std::lock_guard<std::mutex> hold(updatesMutex_);
    auto at = updating_.find(server);
    if (at != updating_.end() && --at->second <= 0) updating_.erase(at);
  }
  updatesDone_.notify_all();
}

void ZORRemoteResourceManager::releaseAppServer(ZORApplicationServerBase* server) {
  {
    // From here no enumeration answer updates the server.
    std::lock_guard<std::mutex> hold(updatesMutex_);
    ++releasing_[server];
  }
  // The proxy's part: what is queued for the server is answered, and a
  // define in hand is cancelled and waited for, so that no program for the
  // server can appear after it is taken out below.
  ZORResourceManagerProxy::releaseAppServer(server);
  std::unique_ptr<RemoteJVM> program;
  {
    ZORLockGuard hold(programsLock_, ZORLock::Exclusive);
    auto at = programs_.find(server);
    if (at != programs_.end()) {
      program = std::move(at->second);
      programs_.erase(at);
    }
  }
  {
    // An answer that began before the mark finishes calling the server
    // (still whole) first; the entry it may have made goes below.
    std::unique_lock<std::mutex> hold(updatesMutex_);
    updatesDone_.wait(hold, [&] { return updating_.count(server) == 0; });
  }
  {
    // Dropped without a word to the server: it is being destroyed.
    ZORLockGuard hold(appServersLock_, ZORLock::Exclusive);
    appServers_.erase(server);
  }
  if (program) {
    program->stopWithClients();
    program.reset();
  }
  std::lock_guard<std::mutex> hold(updatesMutex_);
  auto at = releasing_.find(server);
  if (at != releasing_.end() && --at->second <= 0) releasing_.erase(at);
}

std::string ZORRemoteResourceManager::fixupClassName(const char* name) {
  std::string fixed = textOf(name);
  std::replace(fixed.begin(), fixed.end(), '/', '.');
  return fixed;
}

void ZORRemoteResourceManager::parseDelimitedString(const char* text, std::string* parts, int count, char delimiter) {
  if (!parts || count <= 0) return;
  const std::string all = textOf(text);
  int filled = 0;
  std::size_t at = 0;
  while (filled < count && at < all.size()) {
    if (all[at] == delimiter) {
      ++at;
      continue;
    }
    std::size_t end = all.find(delimiter, at);
    if (end == std::string::npos) end = all.size();
    parts[filled++] = all.substr(at, end - at);
    at = end;
  }
  for (; filled < count; ++filled) parts[filled].clear();
}
