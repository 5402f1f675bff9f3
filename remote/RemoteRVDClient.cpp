/*
 * Serves one client of a remote client program on its own thread. Each queued collection request
 * is dispatched by its mask to ping, enumerate, refresh, collect-all or one data category, and
 * each becomes a record passed to the program, whose thread sends it and reads the answer while
 * this thread waits. Before serving, checkReady makes sure the client exists remotely, creating it
 * with a capped number of reconnects, and has proved itself fully initialised, which also sets the
 * delimiter and enumerates the servers. Answers that come as remote samples are turned into
 * samples, charged to the request's hold on the budget of batch bytes, and handed to the requester
 * in batches; a failed exchange drops the unfiled samples with their hold.
 */
#include "remote/RemoteRVDClient.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "appserver/AgentServices.h"
#include "appserver/BatchBytesHold.h"
#include "appserver/RefusedPingLimiter.h"
#include "appserver/ServerMessages.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "remote/RVDBaseRequest.h"
#include "remote/RVDSample.h"
#include "remote/RemoteJVM.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "runtime/UTF8Handler.h"
#include "transport/Response.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCRRVC"};

bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

using Client = ZORRemoteResourceManager::RemoteRVDClient;

// One row of kCategories: the single-bit mask a request carries, the category index the manager
// turns into a method name and parameter count, the sample type the answer's samples are built as,
// and which parts of the request name the resource.
struct CategoryRow {
  std::uint64_t mask;
  int category;
  ZORSample::SampleType type;
  Client::NamePart part;
};

// Which method and sample type a single-bit request mask asks for.
constexpr CategoryRow kCategories[] = {
    {0x1, 0, 1, Client::NamePart::None},
    {0x2, 1, 2, Client::NamePart::Text},
    {0x4, 2, 3, Client::NamePart::Text},
    {0x8, 3, 4, Client::NamePart::Text},
    {0x10, 4, 5, Client::NamePart::NameAndText},
    {0x40, 6, 7, Client::NamePart::Text},
    {0x80, 7, 8, Client::NamePart::NameAndText},
    {0x100, 8, 9, Client::NamePart::Servlet},
    {0x4000000, 9, 67, Client::NamePart::None},
    {0x8000000, 10, 68, Client::NamePart::Text},
    {0x10000000, 11, 69, Client::NamePart::Text},
    {0x20000000, 12, 70, Client::NamePart::None},
    {0x40000000, 13, 71, Client::NamePart::Text},
    {0x80000000ull, 14, 72, Client::NamePart::Text},
    {1ull << 32, 15, 73, Client::NamePart::Text},
    {1ull << 33, 16, 75, Client::NamePart::None},
    {1ull << 34, 17, 74, Client::NamePart::None},
    {1ull << 42, 18, 77, Client::NamePart::None},
    {1ull << 43, 19, 78, Client::NamePart::None},
    {1ull << 44, 20, 79, Client::NamePart::None},
    {1ull << 45, 21, 80, Client::NamePart::None},
};

// Types that carry no measurement of a server: they never come out of a
// remote answer, whatever key 1372 says.
bool buildableFromRemote(ZORSample::SampleType type) {
  // These four types are refused before any probe; every other type counts as buildable only when
  // buildFromType makes an object for it, which is destroyed at once.
  if (type == 59 || type == 62 || type == 81 || type == 998) return false;
  std::unique_ptr<ZORSample> probe(ZORSample::buildFromType(type));
  return probe != nullptr;
}

}  // namespace

ZORRemoteResourceManager::RemoteRVDClient::RemoteRVDClient(RemoteJVM* program) : program_(program) {}

ZORRemoteResourceManager::RemoteRVDClient::~RemoteRVDClient() {
  shutdown();
  drainQueue();
}

// Equal only for the same class, the same program pointer and the same client id.
bool ZORRemoteResourceManager::RemoteRVDClient::isEqual(const ZORCollectable* other) const {
  if (!other || other->isA() != ClassId) return false;
  const auto* client = static_cast<const RemoteRVDClient*>(other);
  return client->program_ == program_ && client->getClientId() == getClientId();
}

ZORRemoteResourceManager* ZORRemoteResourceManager::RemoteRVDClient::manager() const {
  return program_ ? program_->getManager() : nullptr;
}

// The delete flag is read before setComplete, and only a collection request with it set is deleted
// here; any other kind is just completed.
void ZORRemoteResourceManager::RemoteRVDClient::requestRefused(EPMAsynchronousCollectionRequest* request) {
  auto* owned = dynamic_cast<EPMCollectionRequest*>(request);
  const bool remove = owned && owned->getDeleteAfterProcessing() != 0;
  request->setComplete(ZORReturnCode::ServiceTaskShuttingDown);
  if (remove) delete owned;
}

// Built once under the name lock: after the release store, the acquire load lets later callers
// read name_ without the lock. The id is the one the client had at that first call and is not
// refreshed, and a client with no program gets an empty program part, as ":" followed by the id.
const char* ZORRemoteResourceManager::RemoteRVDClient::getName() {
  if (!nameBuilt_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(nameMutex_);
    if (!nameBuilt_.load(std::memory_order_relaxed)) {
      name_ = std::string(program_ ? program_->getName() : "") + ":" + std::to_string(getClientId());
      nameBuilt_.store(true, std::memory_order_release);
    }
  }
  return name_.c_str();
}

// 1 only when the manager's entry for the server is found and names this very client; 0 without a
// manager.
int ZORRemoteResourceManager::RemoteRVDClient::hasAppServer(const ZORApplicationServerBase* server) {
  ZORRemoteResourceManager* owner = manager();
  if (!owner) return 0;
  const EntryView entry = owner->lookupAppServer(server);
  return entry.found && entry.client == this ? 1 : 0;
}

namespace {

// Each of the three periodic masks gets its own bit; any other mask gets 0, which beginPeriodic
// refuses and which makes endPeriodic clear nothing, since ~0 keeps every bit.
unsigned periodicBit(std::uint64_t mask) {
  if (mask == ZORRemoteResourceManager::EnumerateMask) return 1u;
  if (mask == ZORRemoteResourceManager::PingMask) return 2u;
  if (mask == ZORRemoteResourceManager::RefreshMask) return 4u;
  return 0u;
}

}  // namespace

// True only for the caller that sets the bit: a second begin for the same mask before endPeriodic
// sees the bit already set and gets false.
bool ZORRemoteResourceManager::RemoteRVDClient::beginPeriodic(std::uint64_t mask) {
  const unsigned bit = periodicBit(mask);
  return bit != 0 && (periodic_.fetch_or(bit, std::memory_order_acq_rel) & bit) == 0;
}

void ZORRemoteResourceManager::RemoteRVDClient::endPeriodic(std::uint64_t mask) {
  periodic_.fetch_and(~periodicBit(mask), std::memory_order_acq_rel);
}

// ---- The thread ------------------------------------------------------------------------------

void ZORRemoteResourceManager::RemoteRVDClient::backgroundProcessing() {
  // Startup is reported before the remote client is created; the initialisation test runs only
  // when creation returned 0.
  startupCompleted(1);
  if (createRemoteRVDClient() == 0) testIfFullyInitialized();
  while (!stopRequested()) {
    EPMAsynchronousCollectionRequest* next = waitForNextRequest();
    // A wake with no request only rechecks the stop flag.
    if (!next) continue;
    auto* request = dynamic_cast<EPMCollectionRequest*>(next);
    // Anything that is not a collection request cannot be served: it completes with
    // RcUnexpectedData and is never deleted here.
    if (!request) {
      next->setComplete(RcUnexpectedData);
      continue;
    }
    // Once the program has stopped nothing can be served: its requests get
    // what a stopped client's would.
    if (program_ && program_->stopRequested()) {
      requestRefused(request);
      continue;
    }
    // Read before setComplete, as in requestRefused.
    const bool remove = request->getDeleteAfterProcessing() != 0;
    const ZORReturnCode rc = serve(request);
    request->setComplete(rc);
    if (remove) delete request;
  }
  // Whatever is still queued once stop was asked is drained after the loop.
  drainQueue();
}

ZORRemoteResourceManager::RemoteRVDClient::Dispatch ZORRemoteResourceManager::RemoteRVDClient::dispatchFor(
    std::uint64_t mask) {
  // Exact match only: a mask with several bits, or one not in the table, finds no row and gets a
  // default Dispatch.
  for (const CategoryRow& row : kCategories)
    if (row.mask == mask) return {row.category, row.type, row.part};
  return {};
}

// The four special masks are checked first, so they never reach dispatchFor.
ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::serve(EPMCollectionRequest* request) {
  const std::uint64_t mask = request->getRequestMask();
  const bool detail = traced(RAS1_DETAIL);
  if (mask == PingMask) {
    if (detail) RAS1_Printf(RAS1_unit, __LINE__, "Calling to ping application server");
    return pingApplicationServers(request->getAppServer());
  }
  if (mask == EnumerateMask) {
    if (detail) RAS1_Printf(RAS1_unit, __LINE__, "Calling to enumerate application servers");
    return processEnumerateAppServersRequest(request);
  }
  if (mask == RefreshMask) {
    if (detail) RAS1_Printf(RAS1_unit, __LINE__, "Calling to Refresh Name Cache");
    return processRefreshNameCacheRequest(request);
  }
  if (mask == CollectAllMask) {
    if (detail) RAS1_Printf(RAS1_unit, __LINE__, "Calling to collect all data");
    return collectAllRVDData(request);
  }
  // Delim is a char (setDelimiter takes it), so sizeof Delim is 1: with an empty long name and a
  // Text part "abc", resourceName gives the delimiter then "abc", and substr(1) leaves "abc".
  const Dispatch dispatch = dispatchFor(mask);
  // The request's own part; processSpecificRVDRequest puts the entry's long
  // name and the delimiter before it.
  const std::string part = resourceName("", *request, dispatch.part).substr(sizeof Delim);
  return processSpecificRVDRequest(request, dispatch.category, part.c_str(), dispatch.type);
}

// Always the long name and one delimiter first. Text adds the argument; NameAndText adds the EJB's
// or application's name (empty for any other request), a delimiter and the argument; Servlet adds
// the servlet's name, a delimiter and the argument, then its second and third names with no
// delimiter between them.
std::string ZORRemoteResourceManager::RemoteRVDClient::resourceName(const std::string& longName,
                                                                     const EPMCollectionRequest& request,
                                                                     NamePart part) {
  std::string name = longName + Delim;
  switch (part) {
    case NamePart::None:
      break;
    case NamePart::Text:
      name += request.getArgument();
      break;
    case NamePart::NameAndText: {
      std::string first;
      if (const auto* ejb = dynamic_cast<const EPMEJBCollectionRequest*>(&request))
        first = ejb->getName();
      else if (const auto* application = dynamic_cast<const EPMApplicationCollectionRequest*>(&request))
        first = application->getName();
      name += first + Delim + request.getArgument();
      break;
    }
    case NamePart::Servlet: {
      const auto* servlet = dynamic_cast<const EPMServletCollectionRequest*>(&request);
      name += (servlet ? servlet->getName() : std::string()) + Delim + request.getArgument();
      if (servlet) name += servlet->getName2() + servlet->getName3();
      break;
    }
  }
  return name;
}

// ---- Creation and initialisation -------------------------------------------------------------

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::createRemoteRVDClient() {
  // A cheap check, then a compare-exchange that makes this call the only creator; a caller that
  // sees or loses the race gets RcStartInProcess.
  if (creating_.load()) return RcStartInProcess;
  ZORAgentServices* agent = ZORAgentServices::instance();
  if (agent && agent->isTerminating()) return ZORReturnCode::ServiceTaskShuttingDown;
  int expected = 0;
  if (!creating_.compare_exchange_strong(expected, 1)) return RcStartInProcess;
  ZORRemoteResourceManager* owner = manager();
  // The name goes through fixupClassName whether it comes from the manager or from the fallback.
  const std::string exceptionClass = fixupClassName(owner ? owner->getExceptionClassName() : "zr/rvd/ZORException");
  ZORCreateRVDClientRequest request(nullptr, "5.0.2", nullptr, 0, nullptr, exceptionClass.c_str(), nullptr);
  ZORResponse* response = nullptr;
  const ZORReturnCode rc = sendAndGetResponse(&request, response, 0);
  // The id changes only when rc is 0 and a response came. The value is cut to 32 unsigned bits and
  // stored as an int, so 0xFFFFFFFF becomes -1, the id isConnected reads as no client.
  if (rc == 0 && response) clientId_.store(static_cast<int>(static_cast<std::uint32_t>(response->getValue())));
  delete response;
  // On every path past the compare-exchange, the client is left not fully initialised and
  // creating_ is cleared, so a later call may create again.
  fullyInitialised_.store(0);
  creating_.store(0);
  return rc;
}

int ZORRemoteResourceManager::RemoteRVDClient::isConnected() {
  // With an id the client counts as connected without any exchange.
  if (getClientId() != -1) return 1;
  ZORRemoteResourceManager* owner = manager();
  const int limit = owner ? owner->limits().clientRetryLimit : 10;
  // Each attempt adds one to the count, which only a successful initialisation test resets. With
  // the default limit of 10, attempts run at counts 0 to 9, and the eleventh call after ten failed
  // attempts returns 0 without trying.
  if (getReconnectCount() >= limit) {
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Unable to reconnect to RVD client for HXSHome %s - maximum retry limit reached",
                  getName());
    return 0;
  }
  reconnectCount_.fetch_add(1);
  return createRemoteRVDClient() == 0 ? 1 : 0;
}

int ZORRemoteResourceManager::RemoteRVDClient::testIfFullyInitialized() {
  // Already initialised and not marked: 1 with no exchange.
  if (isFullyInitialised() && !isMarkedForReinitialisation()) return 1;
  if (!isConnected()) return 0;
  ZORTestRVDClientStatusRequest request(getClientId());
  ZORResponse* response = nullptr;
  // Only rc 0 counts; the response itself is not looked at.
  const ZORReturnCode rc = sendAndGetResponse(&request, response, 0);
  delete response;
  if (rc == 0) {
    // Only the first success logs and tells the manager the client's servers are connected.
    if (!isFullyInitialised()) {
      const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
      if (env && env->getAgentLog())
        env->getAgentLog()->LogError(__FILE__, "RemoteRVDClient::testIfFullyInitialized", __LINE__, 128,
                                     std::string(getName()), getClientId());
      fullyInitialised_.store(1);
      if (ZORRemoteResourceManager* owner = manager()) owner->notifyAppServersAreConnected(this, 1);
    }
    // Every success clears the mark and the reconnect count. The enumeration calls checkReady
    // again, which now returns at once, so it does not loop back here. It runs only when the
    // program accepted the delimiter.
    reinitialise_.store(0);
    reconnectCount_.store(0);
    if (setDelimiter(Delim) == 0) {
      EPMCollectionRequest enumerate(EnumerateMask, nullptr);
      processEnumerateAppServersRequest(&enumerate);
    }
  }
  return isFullyInitialised() && !isMarkedForReinitialisation() ? 1 : 0;
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::setDelimiter(char delimiter) {
  ZORSetRVDDelimeter request(getClientId(), delimiter);
  ZORResponse* response = nullptr;
  const ZORReturnCode rc = sendAndGetResponse(&request, response, 0);
  delete response;
  return rc;
}

void ZORRemoteResourceManager::RemoteRVDClient::disconnected() {
  // -1 makes isConnected create the client again on the next request; the manager drops the
  // servers tied to this client.
  clientId_.store(-1);
  fullyInitialised_.store(0);
  if (ZORRemoteResourceManager* owner = manager()) owner->removeAppServersRelatedToClient(this);
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::checkReady() {
  // Connection before initialisation: testIfFullyInitialized would itself try to connect.
  if (!isConnected()) return RcUnconnectedClient;
  if (!testIfFullyInitialized()) return RcNotFullyInitialized;
  return 0;
}

// ---- Exchanges -------------------------------------------------------------------------------

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::sendAndGetResponse(ZORRequest* request,
                                                                           ZORResponse*& response, int timeout) {
  // Cleared first, so a caller never keeps an earlier value, even when there is no program.
  response = nullptr;
  if (!program_) return RcRemoteJVMGone;
  // The record lives on this stack and is read after processRequest returns, so that call must not
  // return before the program's thread is done with it; takeResponse then keeps the record's
  // destructor from deleting the answer.
  RemoteJVMSocketRequest socketRequest(request, this, 0, timeout);
  // The program's thread sends it and reads the answer; this one only
  // waits, and keeps nothing of the last request it served meanwhile.
  ZORThreadCaches::handBack();
  program_->processRequest(&socketRequest, Synchronous);
  response = socketRequest.takeResponse();
  return socketRequest.getReturnCode();
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::sendRequestAndGetSamples(ZORRequest* request,
                                                                                 ZORResponse*& response,
                                                                                 SampleSet& samples, int timeout,
                                                                                 ZORBatchBytesHold* held) {
  response = nullptr;
  if (!program_) return RcRemoteJVMGone;
  // A record that expects samples; its results are taken one by one until get returns null, and
  // the code after the loop treats the request as complete.
  RemoteJVMSocketRequest socketRequest(request, this, 1, timeout);
  ZORThreadCaches::handBack();
  program_->processRequest(&socketRequest, Asynchronous);
  while (ZORCollectable* result = socketRequest.get()) samples.emplace_back(result);
  // Complete: the program's thread no longer touches the request or its
  // hold. The response is taken first: its draw stays with the request.
  response = socketRequest.takeResponse();
  // When asked for, the request's hold moves to the caller, so the bytes the samples stand for
  // stay drawn until the caller lets go; otherwise it stays in the record.
  if (held) *held = std::move(socketRequest.held);
  return socketRequest.getReturnCode();
}

// ---- Serving ---------------------------------------------------------------------------------

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::pingApplicationServers(ZORApplicationServerBase*) {
  // A ping only proves the client exists and is initialised; the server passed in is not used.
  if (!isConnected()) return RcUnconnectedClient;
  if (!testIfFullyInitialized()) return RcNotFullyInitialized;
  return 0;
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::collectAllRVDData(EPMCollectionRequest* request) {
  ZORRemoteResourceManager* owner = manager();
  // Without a manager the entry is empty, so it is not found.
  const EntryView entry = owner ? owner->lookupAppServer(request->getAppServer()) : EntryView{};
  if (!entry.found) return ZORReturnCode::AppServerNotFound;
  if (const ZORReturnCode rc = checkReady(); rc != 0) return rc;
  ZORGetAllRVDDataRequest record(getClientId(), entry.longName.c_str());
  ZORResponse* response = nullptr;
  // Before the samples: its bytes are given back once they are gone.
  ZORBatchBytesHold held;
  SampleSet samples;
  ZORReturnCode rc = sendRequestAndGetSamples(&record, response, samples, 0, &held);
  // Samples are turned only on success; type 0 lets each sample's own type key choose what it is
  // built as.
  if (rc == 0) rc = processRVDSampleSet(request, samples, 0);
  delete response;
  // Whether the exchange or the turning failed, the samples not yet filed go with their hold.
  if (rc != 0) letGoOfUnfiled(samples, held);
  return rc;
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::processSpecificRVDRequest(EPMCollectionRequest* request,
                                                                                  int category, const char* name,
                                                                                  ZORSample::SampleType type) {
  ZORRemoteResourceManager* owner = manager();
  const EntryView entry = owner ? owner->lookupAppServer(request->getAppServer()) : EntryView{};
  if (!entry.found) return ZORReturnCode::AppServerNotFound;
  if (const ZORReturnCode rc = checkReady(); rc != 0) return rc;
  // With long name "L" and name "abc" the resource is "L", the delimiter, then "abc"; a null name
  // leaves "L" and the delimiter.
  const std::string resource = entry.longName + Delim + (name ? name : "");
  // owner is not null here: without it the entry would not have been found.
  const char* method = owner->getDataCollectionMethodName(category);
  ZORGetRVDSamples record(getClientId(), method ? method : "", owner->getDataCollectionMethodNumParms(category),
                          resource.c_str());
  ZORResponse* response = nullptr;
  ZORBatchBytesHold held;
  SampleSet samples;
  ZORReturnCode rc = sendRequestAndGetSamples(&record, response, samples, 0, &held);
  if (rc == 0) rc = processRVDSampleSet(request, samples, type);
  delete response;
  if (rc != 0) letGoOfUnfiled(samples, held);
  return rc;
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::processEnumerateAppServersRequest(EPMCollectionRequest*) {
  if (const ZORReturnCode rc = checkReady(); rc != 0) return rc;
  ZORGetHXSInstances record(getClientId());
  ZORResponse* response = nullptr;
  ZORBatchBytesHold held;
  SampleSet samples;
  ZORReturnCode rc = sendRequestAndGetSamples(&record, response, samples, 0, &held);
  if (rc == 0) {
    ZORRemoteResourceManager* owner = manager();
    // Without a manager the samples are not filed and rc stays 0.
    rc = owner ? owner->handleAppServerSamples(samples, this, program_->getAppServer()) : ZORReturnCode(0);
  }
  delete response;
  if (rc != 0) letGoOfUnfiled(samples, held);
  return rc;
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::processRefreshNameCacheRequest(
    EPMCollectionRequest* request) {
  if (const ZORReturnCode rc = checkReady(); rc != 0) return rc;
  ZORRemoteResourceManager* owner = manager();
  // A null server is refused before any lookup; this exchange is answered by one response, not
  // samples.
  if (!request->getAppServer() || !owner) return ZORReturnCode::AppServerNotFound;
  const EntryView entry = owner->lookupAppServer(request->getAppServer());
  if (!entry.found) return ZORReturnCode::AppServerNotFound;
  ZORGetRVDNameSpacesRequest record(getClientId(), entry.longName.c_str());
  ZORResponse* response = nullptr;
  const ZORReturnCode rc = sendAndGetResponse(&record, response, 0);
  delete response;
  return rc;
}

void ZORRemoteResourceManager::RemoteRVDClient::letGoOfUnfiled(SampleSet& samples, ZORBatchBytesHold& held) {
  // The samples first: their memory is what the hold stood for.
  samples.clear();
  held.releaseUnfiled();
}

// ---- Turning remote samples into samples -----------------------------------------------------

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::processRVDSampleSet(EPMCollectionRequest* request,
                                                                            const SampleSet& samples,
                                                                            ZORSample::SampleType type) {
  // The requester gets the built samples in batches, each with one wake-up;
  // what was built before an early return is handed over all the same.
  struct Batching {
    RemoteRVDClient& client;
    EPMCollectionRequest* request;
    // While batching_ is set, processRVDSample puts built samples into built_ instead of straight
    // into the request.
    explicit Batching(RemoteRVDClient& c, EPMCollectionRequest* r) : client(c), request(r) { client.batching_ = true; }
    // Runs on every return, early or not. built_ is cleared even with no request, so nothing built
    // stays behind for the next set.
    ~Batching() {
      client.batching_ = false;
      if (request) request->insertAll(client.built_);
      client.built_.clear();
    }
  } batching(*this, request);
  for (const auto& item : samples) {
    // Once built_ holds kHandOverBatch samples or more, they go to the request before the next
    // item is turned.
    if (request && built_.size() >= kHandOverBatch) request->insertAll(built_);
    auto* sample = dynamic_cast<ZORRVDSample*>(item.get());
    // An item that is not a remote sample of its own type ends the whole set with
    // RcUnexpectedData.
    if (!sample || sample->getSampleType() != ZORRVDSample::Type) return RcUnexpectedData;
    if (traced(RAS1_DUMP))
      // What one line shows of a text that may be a frame long: its start,
      // not a translated copy of the whole.
      RAS1_Printf(RAS1_unit, __LINE__, "pSampleText=%s.",
                  ZORUTF8Handler(ZORUTF8Handler(&sample->getText()).safelyTruncate(4096, ZORUTF8Handler::keepHead))
                      .convertToSBLocalString(ZORUTF8Handler::defaultMBSubstituteString)
                      .c_str());
    // The first failing sample ends the set, and the items after it are not turned.
    if (const ZORReturnCode rc = processRVDSample(sample, request, type); rc != 0) return rc;
  }
  return 0;
}

ZORReturnCode ZORRemoteResourceManager::RemoteRVDClient::processRVDSample(ZORRVDSample* sample,
                                                                         EPMCollectionRequest* request,
                                                                         ZORSample::SampleType type) {
  // With type 0 the sample names its own: the numeric value under SampleTypeKey is cut to 32 bits
  // and read as signed, so 0xFFFFFFFF becomes -1.
  if (type == 0)
    type = static_cast<ZORSample::SampleType>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(sample->getNumericData(ZORRVDSample::SampleTypeKey))));
  if (traced(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "Processing sample with SampType=%i.", type);
  // A type that is still 0 builds nothing, and that is not an error.
  if (type == 0) return 0;
  // A refused type is skipped and counts as success.
  if (!buildableFromRemote(type)) {
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Remote sample of type %i builds nothing", type);
    return 0;
  }
  std::unique_ptr<ZORSample> built(ZORSample::buildFromSampleString(type, sample->getText().c_str()));
  // Text that builds nothing, or a sample with no request to take it, is skipped with success; the
  // unique_ptr frees what was built.
  if (!built || !request) return 0;
  // A short text can make a large sample, and the requester files what it
  // is handed at its own pace: what waits for it is charged until then.
  if (!request->made.take(built->heldBytes() + ZORApplicationServerBase::kListBytesPerSample)) {
    traceMadeAtBudget(request->made);
    return ZORReturnCode::InvalidData;
  }
  // Inside processRVDSampleSet samples wait in built_ for the next batch; with batching_ clear,
  // each one goes to the request alone.
  if (batching_)
    built_.emplace_back(built.release());
  else
    request->insert(built.release());
  return 0;
}

void ZORRemoteResourceManager::RemoteRVDClient::traceMadeAtBudget(const ZORBatchBytesHold& made) {
  // A program can answer every request so: the first of a minute is
  // traced, the others counted. Never destroyed, so its timer may still
  // write during the process's exit.
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit, {"answers stopped at the process's budget of batch bytes while their samples were made in the "
                  "last minute"});
  // The budget and the refusal reason are read as they stand when the line is written.
  if (lines->note(0) != 1 || !traced(RAS1_ERROR)) return;
  RAS1_Printf(RAS1_unit, __LINE__,
              "Samples made from an answer of %s stopped at the process's budget of %zu batch bytes: %s; the "
              "request ends with the samples made before; further such answers are counted once a minute",
              getName(), ZORBatchBytesHold::budget.load(), ZORBatchBytesHold::reasonOf(made.refusal()));
}
