#include "appserver/ApplicationServer.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appserver/AgentServices.h"
#include "appserver/ApplicationContext.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/LogFile.h"
#include "appserver/MemoryHandBack.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "appserver/RefusedPingLimiter.h"
#include "appserver/QuietLines.h"
#include "appserver/ResourceManagerProxy.h"
#include "appserver/ServerMessages.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/KeptMemory.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/Time.h"
#include "runtime/UTF8Handler.h"
#include "samples/AppServerSample.h"
#include "transport/CollectGCData.h"
#include "transport/HXSKeyValueSample.h"
#include "transport/MessageSample.h"
#include "transport/PingRequest.h"
#include "transport/PollRequest.h"
#include "transport/Response.h"
#include "transport/Saturating.h"
#include "transport/SocketConnection.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCAPSV"};

ZORResourceManagerProxy* proxyOfAgent() {
  ZORAgentServices* services = ZORAgentServices::instance();
  return services ? services->getProxy() : nullptr;
}

// Looks without waiting, or waits at most the milliseconds for it: a peer
// that closed (or reset) its end is gone; one open but silent is not.
bool peerHasGone(const ZORSocketConnection* connection, int waitMilliseconds = 0) {
  if (!connection || connection->getDescriptor() < 0) return true;
  pollfd watched{connection->getDescriptor(), POLLRDHUP, 0};
  if (::poll(&watched, 1, waitMilliseconds) <= 0) return false;
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The lines of definitions refused at the process's abbreviation budget.
std::atomic<long long> abbreviationClockShift{0};

ZORMinuteTraceLimiter& abbreviationLines() {
  // Never destroyed, so its timer may still write during the process's exit.
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit,
      {"abbreviations were refused at the process's budget of abbreviation bytes in the last minute",
       "values kept an abbreviation that was not defined in the last minute"},
      [] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(abbreviationClockShift.load()); });
  return *lines;
}

}  // namespace

ZORApplicationServer* ZORApplicationServer::buildNew(const char* name, const char* serverRootDirectory,
                                                     const char* workingDirectory, const char* subnodeName,
                                                     const char* platform, const char* localeName,
                                                     const char* encoding, AppServerType type, int occurrence,
                                                     AppServerStatus status, ZORReturnCode& rc,
                                                     const char* aliasName) {
  auto* server = new ZORApplicationServer(name, serverRootDirectory, workingDirectory, subnodeName, platform,
                                          localeName, encoding, type, aliasName, occurrence);
  rc = server->init(status, 0, nullptr, nullptr, -1);
  if (rc != 0) {
    delete server;
    return nullptr;
  }
  return server;
}

ZORApplicationServer::ZORApplicationServer(const char* name, const char* serverRootDirectory,
                                           const char* workingDirectory, const char* subnodeName,
                                           const char* platform, const char* localeName, const char* encoding,
                                           AppServerType type, const char* aliasName, int occurrence)
    : ZORApplicationServerBase(name, serverRootDirectory, workingDirectory, subnodeName, platform, localeName,
                               encoding, type, aliasName, occurrence, 1),
      abbreviations_(std::make_unique<ZORStringAbbreviationTable>(ZORStringAbbreviationTable::kServerTableBuckets)) {
  abbreviations_->account().setRoomMaker([this](std::size_t bytes) { freeAbbreviationRoom(bytes); });
}

ZORApplicationServer::~ZORApplicationServer() {
  {
    ZORAutoLock hold(logFileLock_, ZORLock::Exclusive);
    logFile_.reset();
  }
  markStoppingForDestruction();
  // A thread stuck in a receive holds the connection lock: the descriptor is
  // shut down without it, so that receive ends now. So is an adoption's.
  interruptConnection();
  // Remote collection lets go of this server (and answers what it queued)
  // before the wait for its threads, which may be waiting on such a request.
  {
    // After an adoption's request for a remote client, never before it.
    std::lock_guard<std::mutex> hold(remoteClientMutex_);
    if (ZORResourceManagerProxy* proxy = proxyOfAgent()) proxy->releaseAppServer(this);
  }
  requestData_.store(0);
  gcData_.store(0);
  stopThreadsForDestruction();
  // Both threads have ended: nothing uses the connection, the table or the
  // lists any more.
  if (ZORSocketConnection* connection = connection_.exchange(nullptr)) disposeConnection(connection);
  abandonPendingAdoption();
  if (const std::size_t given = abbreviations_->clearAndDestroy(); given != 0) ZORMemoryHandBack::freedForGood(given);
  ClearEnvVariables();
  ClearJVMProperties();
}

void ZORApplicationServer::removedFromRegistry() {
  // As the destructor does, and again there: what a program made for this
  // server meanwhile goes with it then.
  std::lock_guard<std::mutex> hold(remoteClientMutex_);
  if (ZORResourceManagerProxy* proxy = proxyOfAgent()) proxy->releaseAppServer(this);
}

unsigned ZORApplicationServer::init(AppServerStatus status, unsigned probeManagerPid, const char* logFile,
                                    const char* errLogFile, long long) {
  if (const ZORReturnCode rc = ZORApplicationServerBase::init(status); rc != 0) return rc;
  if (probeManagerPid != 0) setDCProbeManagerProcessId(probeManagerPid);
  const std::string logName = logFile ? logFile : "";
  setErrLogFile(errLogFile ? errLogFile : "");
  const ZORAppServerConfigParms* config = getConfigParms();
  if (config && !isExcluded()) {
    logScanInterval_ = validateConfigValue(config->getLogScanInterval(), 1, 3600, 38, 60);
    retainedLogEvents_ = validateConfigValue(config->getRetainLogFileEvents(), 1, 1000, 39, 10);
  }
  setLogFile(logName.c_str());
  // Without a set: the default set's "enabled".
  resourceSuspended_.store(config ? !config->getResourceCollectEnabled() : 0);
  return 0;
}

// ---- Connection -----------------------------------------------------------------

void ZORApplicationServer::shutdownSocket() {
  ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
  ZORSocketConnection* connection = nullptr;
  {
    std::lock_guard<std::mutex> pointer(socketMutex_);
    connection = connection_.exchange(nullptr);
  }
  if (!connection) return;
  // What this server holds may now be given back to the others.
  ZORResourceAnchorTable::collectorLeft();
  letGoOfAbbreviations();
  if (ZORProfilerSocketMonitor* monitor = ZORProfilerSocketMonitor::pMonitor.load()) monitor->deleteSocket(connection);
  requestData_.store(0);
  gcData_.store(0);
  zorServerMessage("ZORApplicationServer::shutdownSocket", __LINE__, 16, getServerName());
}

void ZORApplicationServer::interruptConnection() {
  std::lock_guard<std::mutex> hold(socketMutex_);
  if (ZORSocketConnection* connection = connection_.load()) connection->shutdownSocket();
  if (adoptingConnection_) adoptingConnection_->shutdownSocket();
  if (pendingAdoption_ && pendingAdoption_->connection) pendingAdoption_->connection->shutdownSocket();
}

void ZORApplicationServer::forgetConnection() {
  // Whoever still uses the connection does so under the connection lock.
  ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
  {
    std::lock_guard<std::mutex> pointer(socketMutex_);
    // The listener stopped the profiler thread first: nothing is adopted now.
    pendingAdoption_.reset();
    if (!connection_.exchange(nullptr)) return;
  }
  ZORResourceAnchorTable::collectorLeft();
  // Under the connection lock, not the socket mutex, which is a leaf.
  letGoOfAbbreviations();
  requestData_.store(0);
  gcData_.store(0);
}

void ZORApplicationServer::disposeConnection(ZORSocketConnection* connection) {
  if (!connection) return;
  if (ZORProfilerSocketMonitor* monitor = ZORProfilerSocketMonitor::pMonitor.load()) monitor->deleteSocket(connection);
}

void ZORApplicationServer::socketError(const ZORReturnCode& rc) {
  const std::string what =
      rc == RcBatchBudget ? std::string("The process's budget of batch bytes was reached") : rc.getDescription();
  zorServerMessage("ZORApplicationServer::socketError", __LINE__, 15, what, getServerName());
  shutdownSocket();
  setStatus(NotActive);
}

// The listener's part of adopting a collector: it answered the ping, and
// the exchanges that follow (the default requests and the first collection,
// which wait on the collector) run on the profiler thread, which owns all
// traffic to the collector. The listener goes back to its accept loop at
// once.
int ZORApplicationServer::foundProfiler(ZORSocketConnection* connection, const ZORPingRequest* ping) {
  if (isExcluded()) return 0;
  Adoption adoption;
  adoption.connection = connection;
  if (ping) {
    adoption.fromPing = true;
    adoption.processId = static_cast<unsigned>(static_cast<unsigned long long>(ping->getProcessId()));
    adoption.localeName = ping->getLocaleName();
  }
  return handOver(std::move(adoption));
}

int ZORApplicationServer::claimPing(ZORSocketConnection* connection, const ZORPingRequest* ping) {
  if (isExcluded() || !ping) return 0;
  Adoption claim;
  claim.connection = connection;
  claim.fromPing = true;
  claim.processId = static_cast<unsigned>(static_cast<unsigned long long>(ping->getProcessId()));
  claim.localeName = ping->getLocaleName();
  claim.claim = true;
  claim.correlator = ping->getCorrelatorId();
  claim.since = std::chrono::steady_clock::now();
  return handOver(std::move(claim));
}

int ZORApplicationServer::handOver(Adoption adoption) {
  ZORSocketConnection* connection = adoption.connection;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    // At most one collector waits: the listener answers another 174.
    if (pendingAdoption_) return 0;
    pendingAdoption_ = std::move(adoption);
  }
  // Starts the thread, or wakes it for its new work.
  startProfilerMonitorThread();
  if (hasProfilerMonitorThread()) return 1;
  // No thread to adopt it: the listener closes the connection.
  RAS1_Printf(RAS1_unit, __LINE__, "No collector session monitor for application server %s: connection refused",
              getServerName().c_str());
  std::lock_guard<std::mutex> hold(socketMutex_);
  if (pendingAdoption_ && pendingAdoption_->connection == connection) {
    pendingAdoption_.reset();
    return 0;
  }
  return 1;  // a thread took it meanwhile
}

std::optional<std::chrono::steady_clock::duration> ZORApplicationServer::expireClaim() {
  std::optional<Adoption> overdue;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    if (!pendingAdoption_ || !pendingAdoption_->claim) return std::nullopt;
    const auto limit = std::chrono::steady_clock::duration(std::chrono::seconds(kTestPingSeconds.load()));
    const auto waited = std::chrono::steady_clock::now() - pendingAdoption_->since;
    if (waited < limit) return limit - waited;
    overdue.swap(pendingAdoption_);
  }
  answerPing(overdue->connection, overdue->correlator, 0, RcPingNotExpected);
  disposeConnection(overdue->connection);
  return std::nullopt;
}

bool ZORApplicationServer::isAdopting() const {
  std::lock_guard<std::mutex> hold(socketMutex_);
  return pendingAdoption_.has_value() || adoptionRunning_;
}

bool ZORApplicationServer::isAdoptionPending() const {
  std::lock_guard<std::mutex> hold(socketMutex_);
  return pendingAdoption_.has_value();
}

void ZORApplicationServer::abandonPendingAdoption() {
  std::optional<Adoption> adoption;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    adoption.swap(pendingAdoption_);
    if (!adoption) return;
  }
  RAS1_Printf(RAS1_unit, __LINE__, "Collector of application server %s not adopted: its session monitor stopped",
              getServerName().c_str());
  disposeConnection(adoption->connection);
}

void ZORApplicationServer::runPendingAdoption() {
  std::optional<Adoption> adoption;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    adoption.swap(pendingAdoption_);
    if (!adoption) return;
    adoptingConnection_ = adoption->connection;
    adoptionRunning_ = true;
  }
  // Whatever way the adoption ends, the next collector may be adopted; a
  // connection not yet kept by the server is closed.
  struct Settle {
    ZORApplicationServer& server;
    ~Settle() {
      ZORSocketConnection* unkept = nullptr;
      {
        std::lock_guard<std::mutex> hold(server.socketMutex_);
        unkept = server.adoptingConnection_;
        server.adoptingConnection_ = nullptr;
        server.adoptionRunning_ = false;
      }
      disposeConnection(unkept);
    }
  } settle{*this};
  // A peer that closed at once after its ping is no collector: adopting it
  // would issue every message of a collector that came and failed, as often
  // as a peer pings and closes. Its connection is let go unadopted.
  const auto letGo = [&] {
    ZORProfilerSocketMonitor* monitor = ZORProfilerSocketMonitor::pMonitor.load();
    if (monitor && !profilerStopRequested()) monitor->traceGoneBeforeAdoption(getServerName(), adoption->processId);
  };
  if (adoption->connection && peerHasGone(adoption->connection)) return letGo();
  if (adoption->claim && !settleClaim(*adoption)) return;
  // After an adoption whose collector went before it answered anything, a
  // peer that reads its answer and closes is let go the same way: the next
  // collector is adopted once it has stayed a moment. A real one stays.
  if (adoption->connection && onProbation() &&
      peerHasGone(adoption->connection, static_cast<int>(kProbationMilliseconds.load())))
    return letGo();
  adopt(*adoption);
  if (!isConnectedWithProfiler() && !answeredSinceAdoption())
    silentFailure_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool ZORApplicationServer::onProbation() const {
  const auto failed = std::chrono::steady_clock::duration(silentFailure_.load(std::memory_order_relaxed));
  if (failed == std::chrono::steady_clock::duration::min()) return false;
  return std::chrono::steady_clock::now().time_since_epoch() - failed < std::chrono::minutes(1);
}

bool ZORApplicationServer::answeredSinceAdoption() const {
  return lastAnswer_.load(std::memory_order_relaxed) != std::chrono::steady_clock::duration::min().count();
}

bool ZORApplicationServer::settleClaim(const Adoption& claim) {
  // A claim that waited past the test's own limit found the collector busy
  // in an exchange all that time, and one that answered a moment ago is
  // live without a test of its own.
  const auto limit = std::chrono::seconds(kTestPingSeconds.load());
  bool live = false;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    live = liveByLastAnswer();
  }
  if (isConnectedWithProfiler() && !live && std::chrono::steady_clock::now() - claim.since < limit)
    testConnectivity();
  if (isConnectedWithProfiler()) {
    answerPing(claim.connection, claim.correlator, 0, RcPingNotExpected);
    return false;
  }
  if (isExcluded()) return false;
  return answerPing(claim.connection, claim.correlator, 1, ZORAgentServices::ProductBuildLevel);
}

bool ZORApplicationServer::answerPing(ZORSocketConnection* connection, unsigned correlator, int status,
                                      long long value) {
  if (!connection) return false;
  ZORResponse answer(status, value, nullptr);
  answer.setCorrelatorId(correlator);
  return answer.send(*connection) == 0;
}

void ZORApplicationServer::adopt(Adoption& adoption) {
  // The return of a collector dropped at the batch budget is as quiet as
  // its drop; its first collection is not.
  std::optional<ZORQuietLines> lines(std::in_place, takeQuietBudgetCycle());
  ClearEnvVariables();
  ClearJVMProperties();
  setStatus(Active);
  if (adoption.fromPing) {
    setDCProbeManagerProcessId(adoption.processId);
    if (adoption.localeName != getLocaleName() && setLocaleChecked(adoption.localeName)) rewriteContextInfo();
  }
  {
    ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
    if (connection_.load()) shutdownSocket();
    {
      std::lock_guard<std::mutex> pointer(socketMutex_);
      connection_.store(adoption.connection);
      // The last collector's answers say nothing of this one.
      lastAnswer_.store(std::chrono::steady_clock::duration::min().count(), std::memory_order_relaxed);
      // Kept: from here it goes the way of every connection of the server.
      adoptingConnection_ = nullptr;
      // A stop that came before the connection was kept found nothing to
      // shut down; the exchanges below must not wait on it.
      if (profilerStopRequested() && adoption.connection) adoption.connection->shutdownSocket();
    }
    zorServerMessage("ZORApplicationServer::foundProfiler", __LINE__, 12, getServerName());
    if (adoption.connection) adoption.connection->setConnectionName(getServerName().c_str());
    // Left by no collector: every one lets go of its table when it goes.
    if (const std::size_t given = abbreviations_->clearAndDestroy(); given != 0) ZORMemoryHandBack::freedForGood(given);
    if (const ZORReturnCode rc = startDefaultRequestCollection(); rc != 0)
      zorServerMessage("ZORApplicationServer::foundProfiler", __LINE__, 64, getServerName(), rc.getDescription());
    if (const ZORReturnCode rc = startDefaultGCCollection(); rc != 0 && rc != RcNoGCLog)
      zorServerMessage("ZORApplicationServer::foundProfiler", __LINE__, 121, getServerName(), rc.getDescription());
  }
  lines.reset();
  // The first collection, which fills the model: this is the thread that
  // serves on-demand requests, so it runs the request's work itself.
  if (CollectingRequestData()) {
    const ZORResourceAnchor everything(kAllTypesPoll, "");
    takeSampleFromProfiler(&everything);
  }
  if (getResourceCollectAction() == 1 || getResourceCollectAction() == 2) {
    // The destructor raises the stop flag, then lets remote collection go of
    // this server under the same mutex: a request made here is either
    // released with the rest or not made at all.
    std::lock_guard<std::mutex> hold(remoteClientMutex_);
    if (!profilerStopRequested())
      if (ZORResourceManagerProxy* proxy = proxyOfAgent()) proxy->createRVDClient(this);
  }
}

void ZORApplicationServer::setDCProbeManagerProcessId(unsigned pid) {
  ZORApplicationServerBase::setDCProbeManagerProcessId(pid);
  setPendingDCInstanceId(pid);
  if (isDCInstancePending()) bindPendingDCInstance();
}

void ZORApplicationServer::bindPendingDCInstance() {
  if (getCurrentDCInstanceId() != 0)
    terminateCurrentDCInstance();
  else if ((RAS1_Flags(RAS1_unit) & RAS1_ERROR) && !ZORQuietLines::active())
    RAS1_Printf(RAS1_unit, __LINE__, "Binding initial DC session. Pending DC InstanceID: %d",
                static_cast<int>(getPendingDCInstanceId()));
  setCurrentDCInstanceId();
}

void ZORApplicationServer::terminateCurrentDCInstance() {
  if ((RAS1_Flags(RAS1_unit) & RAS1_ERROR) && !ZORQuietLines::active())
    RAS1_Printf(RAS1_unit, __LINE__, "Terminating current DC session. DC InstanceID: %d",
                static_cast<int>(getCurrentDCInstanceId()));
  requestData_.store(0);
  gcData_.store(0);
  shutdownSocket();
  for (auto source : {ZORSample::ResourceData, ZORSample::ProfilerData, ZORSample::WorkloadData,
                      ZORSample::GarbageCollection})
    markResourceAnchorsLogicallyDeleted(source);
}

ZORReturnCode ZORApplicationServer::isThisYourPing(const ZORPingRequest* ping) {
  if (!ping || getServerName() != ping->getAppServerName()) return RcNotMyPing;
  if (getServerRootDirectory() != ping->getServerRootDirectory()) return RcNotMyPing;
  ZORSocketConnection* dropped = nullptr;
  bool live = false;
  {
    // A collector handed over, waiting or in its first exchanges on the
    // profiler thread, is live unless its peer has gone: a test queued
    // behind those exchanges would hold the listener up. One whose peer has
    // gone is dropped; the ping is then taken as after that drop.
    std::lock_guard<std::mutex> hold(socketMutex_);
    if (pendingAdoption_) {
      if (!peerHasGone(pendingAdoption_->connection)) return RcPingNotExpected;
      dropped = pendingAdoption_->connection;
      pendingAdoption_.reset();
    } else if (adoptionRunning_) {
      ZORSocketConnection* adopting = adoptingConnection_ ? adoptingConnection_ : connection_.load();
      if (adopting) {
        if (!peerHasGone(adopting)) return RcPingNotExpected;
        // Its exchange under way ends now, as a dropped collector's does.
        adopting->shutdownSocket();
      }
    }
    live = liveByLastAnswer();
  }
  // Once taken out, nothing else refers to the dropped connection: it is
  // closed whatever the answer, or its descriptor stays until the listener
  // stops.
  disposeConnection(dropped);
  if (live) return RcPingNotExpected;
  // A connected collector is tested on the profiler thread, never here.
  return isConnectedWithProfiler() ? ZORReturnCode(RcPingClaimed) : ZORReturnCode(0);
}

ZORReturnCode ZORApplicationServer::testConnectivity() {
  ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
  ZORSocketConnection* connection = connection_.load();
  if (!connection) return RcNotConnected;
  const ZORPingRequest ping;
  const ZORReturnCode rc =
      sendRequestToProfiler(connection, ping, static_cast<int>(kTestPingSeconds.load()), ResponseExpected, nullptr, nullptr);
  if (rc == 0)
    noteAnswered();
  else
    socketError(rc);
  return rc == RcBatchBudget ? ZORReturnCode(RcInvalidData) : rc;
}

void ZORApplicationServer::noteAnswered() {
  lastAnswer_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  silentFailure_.store(std::chrono::steady_clock::duration::min().count(), std::memory_order_relaxed);
}

bool ZORApplicationServer::liveByLastAnswer() const {
  // Under socketMutex_, the connection cannot be disposed of under the look.
  ZORSocketConnection* connected = connection_.load();
  return connected && answeredRecently() && !peerHasGone(connected);
}

bool ZORApplicationServer::answeredRecently() const {
  const auto last = std::chrono::steady_clock::duration(lastAnswer_.load(std::memory_order_relaxed));
  if (last == std::chrono::steady_clock::duration::min()) return false;
  return std::chrono::steady_clock::now().time_since_epoch() - last < std::chrono::seconds(kLiveAnswerSeconds.load());
}

ZORReturnCode ZORApplicationServer::sendProfilerCollectionRequest(const ZORRequest& request, long long* value,
                                                                  std::string* text) {
  ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
  const ZORReturnCode rc =
      sendRequestToProfiler(connection_.load(), request, getSocketReceiveTimeout(), ResponseExpected, value, text);
  // A refusal is a reply too.
  if (rc == 0 || rc == RcInvalidResponse)
    noteAnswered();
  else
    socketError(rc);
  // An answer ended at the budget of batch bytes reaches callers as the
  // invalid data a batch so ended is; the message above names the budget.
  return rc == RcBatchBudget ? ZORReturnCode(RcInvalidData) : rc;
}

ZORReturnCode ZORApplicationServer::sendInitProfilerCollectionRequest(const ZORRequest& request, long long* value) {
  return sendProfilerCollectionRequest(request, value, nullptr);
}

// ---- Collection ---------------------------------------------------------------------

ZORReturnCode ZORApplicationServer::obtainSamplesFromProfiler(ZORPollRequest& poll, const ZORResourceAnchor* pattern) {
  // Declared first, so given back to the process budget after the samples.
  BatchBytesHold held;
  SampleList received;
  unsigned id = 0;
  {
    ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
    id = nextProfilerCollectionId();
    if (ZORSocketConnection* connection = connection_.load()) {
      ZORReturnCode rc = collectDataFromProfilerSocket(connection, poll, received, &held);
      if (rc == 0) {
        noteAnswered();
        // Before the lock goes: the collector's table is let go under it,
        // so every sample is expanded while the definitions it uses are
        // there. What the expansions hold is the batch's too.
        rc = expandReceivedSamples(received, &held);
      }
      if (rc != 0) {
        // A failed batch saves nothing; what it brought is freed here, and
        // its bytes are given back before its collector is dropped.
        received.clear();
        held.releaseUnfiled();
        if (rc != RcBatchBudget) {
          socketError(rc);
          return rc;
        }
        // Dropped: a batch ended while it was read leaves frames unread,
        // which put the collector out of step; one ended while it was
        // expanded is lost whole all the same, and is treated alike.
        ZORQuietLines quiet(quietBudgetCycle());
        socketError(rc);
        return RcInvalidData;
      }
    }
  }
  fileReceivedSamples(received, pattern, id);
  return 0;
}

void ZORApplicationServer::saveReceivedSamples(SampleList& samples, const ZORResourceAnchor* pattern,
                                               unsigned collectionId) {
  {
    ZORAutoLock hold(connectionLock_, ZORLock::Exclusive);
    expandReceivedSamples(samples, nullptr);
  }
  fileReceivedSamples(samples, pattern, collectionId);
}

ZORReturnCode ZORApplicationServer::expandReceivedSamples(SampleList& samples, BatchBytesHold* held) {
  // Charged a mebibyte at a time: one draw a sample would cost every
  // abbreviated batch a lock a sample, and the overshoot stays that small.
  constexpr std::size_t kChargeStep = std::size_t{1} << 20;
  std::size_t grown = 0;
  for (auto& sample : samples) {
    if (!sample) continue;
    grown += convertAbbreviatedStringsInSample(*sample);
    if (!held || grown < kChargeStep) continue;
    if (const unsigned rc = chargeBatch(*held, grown); rc != 0) return rc;
    grown = 0;
  }
  return held && grown != 0 ? chargeBatch(*held, grown) : 0;
}

void ZORApplicationServer::fileReceivedSamples(SampleList& samples, const ZORResourceAnchor* pattern,
                                               unsigned collectionId) {
  std::vector<std::unique_ptr<ZORResourceAnchor>> summaries;
  const bool counting = (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0;
  std::array<unsigned, 2048> counts{};
  for (auto& sample : samples) {
    if (!sample) continue;
    if (sample->shouldCreateSummarySamples()) sample->createSummarizedSamples(summaries);
    const int type = sample->getSampleType();
    if (counting && type >= 0 && type < 2048) ++counts[static_cast<std::size_t>(type)];
    saveSample(sample.release(), 0, collectionId);
  }
  samples.clear();
  if (counting) {
    RAS1_Printf(RAS1_unit, __LINE__, "Collection Sample Summary");
    for (std::size_t type = 0; type < counts.size(); ++type)
      if (counts[type] != 0)
        RAS1_Printf(RAS1_unit, __LINE__, "Collection Sample Type %s with %i samples",
                    ZORSample::getSampleTypeInEnglish(static_cast<int>(type)), static_cast<int>(counts[type]));
  }
  if (!summaries.empty()) ZORSample::saveSummarizedSamples(*this, summaries, collectionId);
  const ZORSample::SampleType type = pattern ? pattern->getSampleType() : kAllTypesPoll;
  if (type == kAllTypesPoll) {
    for (auto source : {ZORSample::ProfilerData, ZORSample::WorkloadData, ZORSample::GarbageCollection})
      removeObsoleteResourceAnchors(source, collectionId);
    return;
  }
  const auto source = ZORSample::getDataSource(type);
  if (source == ZORSample::WorkloadData || source == ZORSample::GarbageCollection)
    removeObsoleteResourceAnchors(source, collectionId);
  else
    removeObsoleteResourceAnchors(pattern, collectionId);
}

void ZORApplicationServer::saveSample(ZORSample* received, int saveType, unsigned collectionId) {
  if (!received) return;
  if (received->getSampleType() != 1) {
    ZORApplicationServerBase::saveSample(received, saveType, collectionId);
    return;
  }
  std::unique_ptr<ZORSample> sample(received);
  ZORAutoLock hold(getAnchorLock(), ZORLock::Exclusive);
  sample->saveNumericData(4, getProcessId());
  if (saveType == 0) sample->saveNumericData(61, getStatus());
  storeIn(*this, std::move(sample), saveType, collectionId);
}

ZORReturnCode ZORApplicationServer::returnSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms,
                                                  const ZORResourceAnchor* pattern, int saveType) {
  if (isExcluded()) return RcExcluded;
  if (!pattern) return RcResourceNotFound;
  const ZORSample::SampleType type = pattern->getSampleType();
  const bool history = saveType == 1;
  if (history && !collectingHistoricalDataForSampleType(type)) {
    issueNoHistoricalDataCollectedMessage(type);
    return RcNoHistory;
  }
  ZORAutoLock hold(getAnchorLock(), history ? ZORLock::Exclusive : ZORLock::Shared);
  const auto kind = history ? ZORResourceAnchor::HistoricalSample : ZORResourceAnchor::CurrentSample;
  if (type != 1) {
    if (!history && getStatus() != Active) return RcNotActive;
    int delivered = 0;
    if (pattern->isSpecific()) {
      ZORResourceAnchor* stored = getAnchorTable().find(pattern);
      if (stored && !stored->isLogicallyDeleted()) delivered |= handSamples(*stored, callback, parms, kind);
    } else {
      getAnchorTable().forEachMatch(*pattern, [&](ZORResourceAnchor* anchor) {
        if (!anchor->isLogicallyDeleted()) delivered |= handSamples(*anchor, callback, parms, kind);
      });
    }
    return delivered ? ZORReturnCode(0) : ZORReturnCode(RcResourceNotFound);
  }
  if (!isResourceDataCollected() && !history) {
    ZORAppServerSample fresh;
    fresh.saveStringData(5, getServerName().c_str());
    fresh.saveNumericData(61, getStatus());
    if (callback) callback(parms, &fresh, this);
    return 0;
  }
  if (!getLastSample()) return 0;
  if (!history) {
    if (callback) callback(parms, getLastSample(), this);
    return 0;
  }
  // The history road: the copy merged into the server's historical sample
  // goes to the callback, and outlives the call even when it is not kept.
  handSamples(*this, callback, parms, ZORResourceAnchor::HistoricalSample);
  return 0;
}

void ZORApplicationServer::rollupTo(ZORAppServerSample* sample) {
  if (!sample) return;
  std::int64_t totals[10] = {};
  auto add = [](std::int64_t& total, long long value) {
    if (value != -1) total = zorsat::add(total, value);
  };
  {
    ZORAutoLock hold(getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : getAnchorTable().anchorsOfType(2)) {
      totals[0] = zorsat::add(totals[0], 1);
      if (const ZORSample* last = anchor->getLastSample())
        for (unsigned key : {152U, 157U, 168U, 178U}) add(totals[1], last->getTotalCount(key));
    }
    for (const ZORResourceAnchor* anchor : getAnchorTable().anchorsOfType(3)) {
      const ZORSample* last = anchor->getLastSample();
      if (!last) continue;
      for (unsigned key : {370U, 372U}) add(totals[2], last->getTotalCount(key));
      for (unsigned key : {383U, 384U}) add(totals[3], last->getTotalCount(key));
      for (unsigned key : {385U, 386U}) add(totals[4], last->getTotalCount(key));
    }
    auto summaryOf = [](const ZORResourceAnchor* anchor) -> std::uint32_t {
      if (const auto* summary = dynamic_cast<const ZORSummaryKeyedAnchor*>(anchor)) return summary->getSummaryKey();
      if (const auto* app = dynamic_cast<const ZORApplicationAnchor*>(anchor)) return app->getSummaryKey();
      return 0;
    };
    for (const ZORResourceAnchor* anchor : getAnchorTable().anchorsOfType(7)) {
      const ZORSample* last = anchor->getLastSample();
      if (!last || summaryOf(anchor) == 1) continue;
      add(totals[5], last->getTotalCount(240));
      add(totals[6], last->getTotalCount(241));
      add(totals[7], last->getTotalCount(242));
    }
    for (const ZORResourceAnchor* anchor : getAnchorTable().anchorsOfType(8)) {
      const ZORSample* last = anchor->getLastSample();
      if (!last || summaryOf(anchor) == 1) continue;
      add(totals[8], last->getTotalCount(260));
      add(totals[9], last->getTotalCount(261));
    }
  }
  sample->saveRollUpValues(totals[0], totals[1], totals[2], totals[3], totals[4], totals[5], totals[6], totals[7],
                           totals[8], totals[9]);
}

// ---- GC collection ----------------------------------------------------------------------

ZORReturnCode ZORApplicationServer::processGCCollectData(int enable, unsigned interval, int, unsigned) {
  if (isExcluded()) return RcExcluded;
  if (!isConnectedWithProfiler()) return RcNotCollecting;
  std::string log = getVerboseGCLogFileName();
  if (log.empty()) log = getErrLogFileName();
  if (log.empty()) return RcNoGCLog;
  const ZORCollectGCData request(enable ? ZORCollectGCData::CollectStart : ZORCollectGCData::CollectStop, log.c_str(),
                                 interval, ZORCollectGCData::DiscardDefault, 200);
  long long value = 0;
  std::string text;
  ZORReturnCode rc = sendProfilerCollectionRequest(request, &value, &text);
  if (rc != 0) {
    const bool collectorCode = rc == RcInvalidResponse && value >= 1 && value <= 0xFFFFFFFFLL;
    const unsigned reason = collectorCode ? static_cast<unsigned>(value) : static_cast<unsigned>(rc);
    zorServerMessage("ZORApplicationServer::processGCCollectData", __LINE__, 123, getServerName(),
                     ZORReturnCode::getDescription(reason), text);
    if (collectorCode) rc = reason;
  } else if (enable) {
    zorServerMessage("ZORApplicationServer::processGCCollectData", __LINE__, 122, getServerName());
    startedCollectingGCData(1);
    setGCCollection(1, static_cast<int>(interval));
  } else {
    zorServerMessage("ZORApplicationServer::processGCCollectData", __LINE__, 124, getServerName());
    startedCollectingGCData(0);
    markResourceAnchorsLogicallyDeleted(ZORSample::GarbageCollection);
    setGCCollection(0, 60);
  }
  if (rc == 0) wakeupBackgroundProfilerMonitor();
  return rc;
}

// ---- Abbreviations and messages -----------------------------------------------------

std::optional<std::string> ZORApplicationServer::expandAbbreviation(const char* abbreviation, int) const {
  if (!abbreviation) return std::nullopt;
  if (auto full = abbreviations_->getFullStringForAbbreviation(abbreviation)) return full;
  // A collector decides how many values miss: one line a minute, the rest
  // counted.
  if ((RAS1_Flags(RAS1_unit) & RAS1_ERROR) && abbreviationLines().note(1) == 1) {
    const int length = static_cast<int>(std::min<std::size_t>(std::strlen(abbreviation), 1023));
    RAS1_Printf(RAS1_unit, __LINE__, "Unable to find abbreviated string for %s in AppServer %s",
                ZORDebug_PrintUTF8(abbreviation, length).c_str(), getServerName().c_str());
  }
  return std::nullopt;
}

void ZORApplicationServer::saveStringAbbreviationSample(const ZORStringAbbreviationSample& sample) {
  ZORStringAbbreviationTable::Refusal why = ZORStringAbbreviationTable::Defined;
  abbreviations_->createAbbreviation(sample, &why);
  if (why != ZORStringAbbreviationTable::AtProcessBudget) return;
  // A collector can have every definition of every batch refused: one line
  // a minute, the rest counted.
  if (!(RAS1_Flags(RAS1_unit) & RAS1_ERROR) || abbreviationLines().note(0) != 1) return;
  const ZORSharedBudget& budget = ZORStringAbbreviationTable::budget();
  // The text's own length, so the form shows no terminator.
  const std::string& abbreviation = sample.getAbbreviation();
  const int length = static_cast<int>(std::min<std::size_t>(abbreviation.size(), 1023));
  RAS1_Printf(RAS1_unit, __LINE__,
              "Abbreviation %s of application server %s refused: the process's budget of abbreviation bytes "
              "(%zu bytes beyond each server's share of %zu) is used up; any earlier definition of it is removed, "
              "so references to it keep the abbreviation as their text, and further refusals are counted once a "
              "minute",
              abbreviation.empty() ? "" : ZORDebug_PrintUTF8(abbreviation.c_str(), length).c_str(),
              getServerName().c_str(), budget.limit(),
              budget.share());
}

void ZORApplicationServer::endAbbreviationMinutes() {
  abbreviationClockShift.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::minutes(2)).count());
  abbreviationLines().closeEndedMinutes();
}

void ZORApplicationServer::letGoOfAbbreviations() {
  const std::size_t given = abbreviations_->clearAndDestroy();
  ZORStringAbbreviationTable::budget().holderLeft();
  if (given != 0) ZORMemoryHandBack::freedForGood(given);
}

void ZORApplicationServer::freeAbbreviationRoom(std::size_t bytes) {
  ZORSharedBudget& budget = ZORStringAbbreviationTable::budget();
  if (!budget.walkMayFindRoom()) return;
  ZORAgentServices* services = ZORAgentServices::instance();
  ZORApplicationContext* registry = services ? services->getRegistry() : nullptr;
  if (!registry) return;
  const std::uint64_t round = budget.round();
  // Never waits: the drawer holds its connection and table locks, and the
  // registry may be held by whoever waits for this very server.
  ZORAutoLock hold(registry->getLock(), ZORLock::Shared, ZORLock::NoWait);
  if (!hold.held()) return;
  bool busy = false;
  for (ZORApplicationServerBase* server : registry->servers()) {
    if (budget.roomFor(bytes)) return;
    if (server == this || server->isConnectedWithProfiler()) continue;
    auto* other = dynamic_cast<ZORApplicationServer*>(server);
    if (!other || other->abbreviations_->account().held() == 0) continue;
    other->giveBackAbbreviations(busy);
  }
  if (!busy) budget.nothingLeftToFree(round);
}

std::size_t ZORApplicationServer::giveBackAbbreviations(bool& busy) {
  ZORAutoLock hold(connectionLock_, ZORLock::Exclusive, ZORLock::NoWait);
  if (!hold.held()) {
    busy = true;
    return 0;
  }
  // Asked again under the lock, under which a collector is adopted.
  if (connection_.load()) return 0;
  const std::size_t given = abbreviations_->tryClearAndDestroy();
  if (given == 0 && abbreviations_->account().held() != 0) busy = true;
  if (given != 0) ZORMemoryHandBack::freedForGood(given);
  return given;
}

void ZORApplicationServer::processMessageSample(const ZORMessageSample& message) const {
  // Read in place: the word is a peer's, of any length.
  const int severity = message.getSeverity();
  ZORTime time;
  time.convertFromJavaTime(message.getNumericData(ZORMessageSample::TimeKey));
  std::tm fields{};
  time.extract(&fields);
  // Only the start of the text reaches the event: it is built cut to that,
  // rather than a peer's whole message copied and then grown by an append.
  const std::string* said = message.getStringRef(ZORMessageSample::TextKey);
  const std::string copied = said ? std::string() : message.getStringData(ZORMessageSample::TextKey);
  const std::string_view parts[] = {said ? std::string_view(*said) : std::string_view(copied), " Server: ",
                                    getServerName()};
  constexpr std::size_t shown = ZORProductEventCollector::ShownTextBytes;
  std::string text;
  for (const std::string_view part : parts) text.append(part.substr(0, shown - text.size()));
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (env && env->getProductEventCollector())
    env->getProductEventCollector()->postProductEvent(__FILE__, "ZORApplicationServer::processMessageSample", __LINE__,
                                                      &fields, severity, text.c_str());
}

// ---- Environment variables and JVM properties ------------------------------------------

template <class Entry>
bool ZORApplicationServer::addNamed(NamedList<Entry>& list, std::unique_ptr<Entry> entry, const char* what) {
  ZORResourceAnchorTable::Account& account = getAnchorTable().account();
  // The entry's own name, not a copy: only the index's copy is charged. The
  // entry object stays where it is when the pointer moves into the list.
  const std::string& name = entry->getName();
  const std::size_t bytes = NamedList<Entry>::bytesOf(*entry);
  if (auto found = list.byName.find(name); found != list.byName.end()) {
    const std::size_t held = NamedList<Entry>::bytesOf(**found->second);
    if (bytes > held) {
      if (const auto why = account.take(0, bytes - held); why != ZORResourceAnchorTable::Taken) {
        traceDropped(why, what);
        return false;
      }
    } else {
      account.give(0, held - bytes);
    }
    list.bytes = list.bytes - held + bytes;
    // The newest goes last, as an erase and an append would put it.
    *found->second = std::move(entry);
    list.entries.splice(list.entries.end(), list.entries, found->second);
    return true;
  }
  if (list.entries.size() >= getAnchorTable().getMaxAnchors()) {
    if ((RAS1_Flags(RAS1_unit) & RAS1_ERROR) &&
        ZORResourceAnchorTable::dropLines().note(ZORResourceAnchorTable::DropAtListCap) == 1)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Application server %s keeps %zu %s: %s dropped; further drops are counted once a minute",
                  getServerName().c_str(), list.entries.size(), what, ZORDebug_PrintUTF8(name.c_str()).c_str());
    return false;
  }
  if (const auto why = account.take(1, bytes); why != ZORResourceAnchorTable::Taken) {
    traceDropped(why, what);
    return false;
  }
  // The list gives back what it holds: a refused allocation leaves neither
  // the entry nor its draw.
  try {
    list.entries.push_back(std::move(entry));
  } catch (...) {
    account.give(1, bytes);
    throw;
  }
  try {
    list.byName.emplace(name, std::prev(list.entries.end()));
  } catch (...) {
    list.entries.pop_back();
    account.give(1, bytes);
    throw;
  }
  list.bytes += bytes;
  return true;
}

void ZORApplicationServer::addEnvVariableFromSample(ZORSample* sample) {
  if (!sample || sample->getSampleType() != 55) return;
  const auto* kv = static_cast<const ZORHXSKeyValueSample*>(sample);
  // The entry outlives the batch that brings it.
  const ZORKeptMemory::Scope kept;
  AddEnvVariable(new ZOREnvVariableSample(kv->getName(), kv->getValue(), ZOREnvVariableSample::CollectorVariable));
}

void ZORApplicationServer::addJVMPropertyFromSample(ZORSample* sample) {
  if (!sample || sample->getSampleType() != 41) return;
  const auto* kv = static_cast<const ZORHXSKeyValueSample*>(sample);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    RAS1_Printf(RAS1_unit, __LINE__, "\nJava Property %s = %s", ZORDebug_PrintUTF8(kv->getName().c_str()).c_str(),
                ZORDebug_PrintUTF8(kv->getValue().c_str()).c_str());
  const ZORKeptMemory::Scope kept;
  AddJVMProperty(new ZORHXSJavaProperty(kv->getName().c_str(), kv->getValue().c_str()));
}

void ZORApplicationServer::AddEnvVariable(ZOREnvVariableSample* variable) {
  std::unique_ptr<ZOREnvVariableSample> entry(variable);
  if (!entry) return;
  {
    ZORAutoLock hold(envLock_, ZORLock::Exclusive);
    addNamed(envVariables_, std::move(entry), "environment variables");
  }
  if (ZORResourceAnchorTable::roomWanted()) giveBackRoomOfDisconnectedServers();
}

void ZORApplicationServer::AddJVMProperty(ZORHXSJavaProperty* property) {
  std::unique_ptr<ZORHXSJavaProperty> entry(property);
  if (!entry) return;
  // Only a value that can become the encoding is copied: the list charges
  // what it keeps to the budget, while the encoding outlives the list and
  // goes into the context file, so it is held to its own limit. The name is
  // told on its bytes: only those ASCII bytes make that name in the local
  // single-byte form (each multi-byte character would stand as "_"), and a
  // translated copy of a peer's name, at up to four times its length, would
  // be charged to nothing.
  const bool encodingProperty = entry->getName() == std::string_view("file.encoding");
  const bool takeEncoding = encodingProperty && encodingAcceptable(entry->getValue());
  const std::string value = takeEncoding ? entry->getValue() : std::string();
  {
    ZORAutoLock hold(jvmLock_, ZORLock::Exclusive);
    if (!addNamed(jvmProperties_, std::move(entry), "JVM properties")) return;
  }
  if (ZORResourceAnchorTable::roomWanted()) giveBackRoomOfDisconnectedServers();
  if (!takeEncoding || value == getEncoding()) return;
  if (setEncodingChecked(value)) rewriteContextInfo();
}

void ZORApplicationServer::ClearEnvVariables() {
  ZORAutoLock hold(envLock_, ZORLock::Exclusive);
  envVariables_.clear(getAnchorTable().account());
}

void ZORApplicationServer::ClearJVMProperties() {
  ZORAutoLock hold(jvmLock_, ZORLock::Exclusive);
  jvmProperties_.clear(getAnchorTable().account());
}

const ZOREnvVariableSample* ZORApplicationServer::findEnvVariable(const char* name,
                                                                  ZOREnvVariableSample::VariableType type) {
  if (!name) return nullptr;
  ZORAutoLock hold(envLock_, ZORLock::Shared);
  const auto found = envVariables_.byName.find(name);
  if (found == envVariables_.byName.end() || (*found->second)->getType() != type) return nullptr;
  return found->second->get();
}

const ZORHXSJavaProperty* ZORApplicationServer::findJavaProperty(const char* name) {
  if (!name) return nullptr;
  ZORAutoLock hold(jvmLock_, ZORLock::Shared);
  const auto found = jvmProperties_.byName.find(name);
  if (found == jvmProperties_.byName.end()) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Java property %s not found, no property returned",
                  ZORDebug_PrintUTF8(name).c_str());
    return nullptr;
  }
  const ZORHXSJavaProperty* property = found->second->get();
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    RAS1_Printf(RAS1_unit, __LINE__, "Java property %s name=%s, value=%s", ZORDebug_PrintUTF8(name).c_str(),
                ZORDebug_PrintUTF8(property->getName().c_str()).c_str(),
                ZORDebug_PrintUTF8(property->getValue().c_str()).c_str());
  return property;
}

std::optional<std::string> ZORApplicationServer::javaPropertyValue(const char* name) {
  if (!name) return std::nullopt;
  ZORAutoLock hold(jvmLock_, ZORLock::Shared);
  const auto found = jvmProperties_.byName.find(name);
  if (found == jvmProperties_.byName.end()) return std::nullopt;
  return (*found->second)->getValue();
}

std::size_t ZORApplicationServer::giveBackLists(bool& busy) {
  std::size_t given = 0;
  // Never waits: the room maker may run under another server's list lock.
  // Asked again under each list lock: a collector's entries are filed only
  // once it is connected, so a list seen without one holds none of its.
  auto giveBack = [&](ZORLock& lock, auto& list) {
    ZORAutoLock hold(lock, ZORLock::Exclusive, ZORLock::NoWait);
    if (!hold.held()) {
      busy = true;
      return;
    }
    if (isConnectedWithProfiler()) return;
    given += list.entries.size();
    list.clear(getAnchorTable().account());
  };
  giveBack(envLock_, envVariables_);
  giveBack(jvmLock_, jvmProperties_);
  return given;
}

std::size_t ZORApplicationServer::envVariableCount() {
  ZORAutoLock hold(envLock_, ZORLock::Shared);
  return envVariables_.entries.size();
}

std::size_t ZORApplicationServer::jvmPropertyCount() {
  ZORAutoLock hold(jvmLock_, ZORLock::Shared);
  return jvmProperties_.entries.size();
}

// ---- Log files ------------------------------------------------------------------------

void ZORApplicationServer::setLogFile(const char* name) {
  if (!name || !*name) return;
  // Refused before the monitor is made: it keeps two more copies.
  if (!nameFits("Log file name", name, kMaxPathNameBytes)) return;
  ZORAutoLock hold(logFileLock_, ZORLock::Exclusive);
  if (logFile_ && logFile_->isNamed(name)) return;
  logFile_.reset();
  logFile_ = std::make_unique<ZORLogFile>(name, logScanInterval_, retainedLogEvents_, this);
  ZORApplicationServerBase::setLogFile(name);
}

void ZORApplicationServer::setErrLogFile(const char* name) { ZORApplicationServerBase::setErrLogFile(name); }

int ZORApplicationServer::setVerboseGCLogFile(const char* name) {
  const int changed = ZORApplicationServerBase::setVerboseGCLogFile(name);
  if (changed) startDefaultGCCollection();
  return changed;
}

unsigned ZORApplicationServer::returnLogFileSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms) {
  ZORLockGuard hold(logFileLock_, ZORLock::Exclusive);
  if (!hold.held() || !logFile_) return 0;
  ZORLockGuard own(logFile_->getLock(), ZORLock::Exclusive);
  if (!own.held()) return 0;
  for (const auto& sample : logFile_->heldSamples())
    if (callback) callback(parms, sample.get(), this);
  return 0;
}

std::string ZORApplicationServer::getSubnodeAffinity() const {
  return getPlatform().find("nqzMail") != std::string::npos ? "000000000000000000000000000000G000000000000"
                                                            : "0000000000000000000000000000002000000000000";
}

// ---- Resource data ---------------------------------------------------------------------

unsigned ZORApplicationServer::suspendCollectingResourceData() {
  if (isResourceDataCollected())
    zorServerMessage("ZORApplicationServer::suspendCollectingResourceData", __LINE__, 68, getServerName());
  resourceSuspended_.store(1);
  unsigned rc = 0;
  if (ZORResourceManagerProxy* proxy = proxyOfAgent()) rc = proxy->suspendCollectingResourceData(this);
  markResourceAnchorsLogicallyDeleted(ZORSample::ResourceData);
  return rc;
}

unsigned ZORApplicationServer::resumeCollectingResourceData() {
  resourceSuspended_.store(0);
  ZORResourceManagerProxy* proxy = proxyOfAgent();
  if (connectedWithManager_.load())
    zorServerMessage("ZORApplicationServer::resumeCollectingResourceData", __LINE__, 67, getServerName());
  else if (proxy)
    proxy->createRVDClient(this);
  if (!proxy) return 0;
  const unsigned rc = proxy->resumeCollectingResourceData(this);
  return rc == RcNotConnectedToManager ? 0 : rc;
}

void ZORApplicationServer::connectedWithResourceManager() {
  connectedWithManager_.store(1);
  if (!resourceSuspended_.load())
    zorServerMessage("ZORApplicationServer::connectedWithResourceManager", __LINE__, 67, getServerName());
}

void ZORApplicationServer::disconnectedFromResourceManager() {
  if (isResourceDataCollected())
    zorServerMessage("ZORApplicationServer::disconnectedFromResourceManager", __LINE__, 68, getServerName());
  connectedWithManager_.store(0);
}
