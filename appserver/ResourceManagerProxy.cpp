/*
 * Serves collection requests for application servers on one background thread, and reads what
 * peers report about a server. Requesters queue a request with startProcessing.
 * backgroundProcessing runs serveUntilStopped in guarded rounds: between timed enumerate, ping and
 * name-cache refresh steps, it pops each queued request, marks it in hand, processes it and
 * finishes it. releaseAppServer and finishInHand share the in-hand state through inHandMutex_ and
 * inHandDone_, so that a server's release can wait for its request. describeAppServer reads
 * keyword=value lines in place, and parseAppServerSample copies what it found.
 */
#include "appserver/ResourceManagerProxy.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/BaseServices.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/OwnSizeText.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/Utilities.h"

namespace {
RAS1_Unit RAS1_unit{"ZORCRMPX"};

// True when any bit of flag is set in this unit's trace flags.
bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

// Read with acquire by getProxy and swapped with acq_rel by installCreator. It stays null until a
// creator is installed.
std::atomic<ZORResourceManagerProxy::Creator> installedCreator{nullptr};

// One remote collection method. In every row of kMethods, parameters equals the number of
// Ljava/lang/String; arguments in signature, e.g. getServletSample takes 3.
struct CollectionMethod {
  const char* name;
  int parameters;
  const char* signature;
};

// Indexed by category; the remote client's collection methods.
constexpr CollectionMethod kMethods[ZORResourceManagerProxy::kCategoryCount] = {
    {"getAppServerSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getContainerSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getTransactionSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getObjectPoolSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getEJBSample", 3, "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getEJBMethodSample", 4,
     "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getDBConnectPoolSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getApplicationSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getServletSample", 3, "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getCacheSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getCacheTemplateSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getJ2CPoolSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getORBSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getORBInterceptorSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getServletSessionsSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getThreadPoolSample", 2, "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
    {"getWLMServerSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getWLMClientSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getMailServiceSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getIMapServiceSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getPopServiceSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
    {"getQueueManagerSample", 1, "(Ljava/lang/String;)Ljava/lang/Object;"},
};

// Guards each lookup in kMethods: an out-of-range category gives a null name or signature and 0
// parameters.
bool validCategory(int category) { return category >= 0 && category < ZORResourceManagerProxy::kCategoryCount; }

// The C library's decimal prefix rules (leading blanks, a sign, digits up to
// the first other byte) without its undefined overflow: a value outside
// [low, high] gives 0 and an error trace.
// A peer's text for a trace line, shown up to what one line holds.
ZORDebug_PrintUTF8 printable(std::string_view text) {
  // An empty view may carry a null data pointer, so a literal is passed instead.
  if (text.empty()) return ZORDebug_PrintUTF8("", -1);
  // The length is capped at 4096 bytes, which also keeps the int cast in range.
  return ZORDebug_PrintUTF8(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 4096)));
}

// Example: "  -42x" skips two blanks, reads the minus, accumulates -4 then -42, stops at 'x', and
// returns -42 when it lies in [low, high]. Text with no digits gives 0, traced only when 0 is
// outside the range.
long long decimalPrefix(std::string_view text, long long low, long long high, const char* keyword) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Accumulated as a negative number so that the lowest value fits.
  long long value = 0;
  bool overflow = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    // Stops before value * 10 - digit would fall below LLONG_MIN. With 922337203685477580 read, a
    // final 8 passes ((LLONG_MIN + 8) / 10 equals value) and gives LLONG_MIN; a final 9 fails,
    // since the quotient truncates to -922337203685477579.
    if (value < (LLONG_MIN + digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 - digit;
  }
  // LLONG_MIN has no positive counterpart: unsigned text 9223372036854775808 reaches it and is out
  // of range.
  if (!overflow && !negative && value == LLONG_MIN) overflow = true;
  if (!overflow) {
    // Negating here cannot overflow, since an unsigned LLONG_MIN was ruled out above.
    value = negative ? value : -value;
    if (value >= low && value <= high) return value;
  }
  if (traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Value of %s is out of range and is taken as 0: %s", keyword,
                printable(text).c_str());
  return 0;
}

// Null gives an empty string, so every request constructor accepts null texts.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

// A null server gives an empty server name.
ZORResourceManagerProxy::EPMCollectionRequest::EPMCollectionRequest(std::uint64_t mask,
                                                                    ZORApplicationServerBase* server,
                                                                    const char* argument)
    : mask_(mask),
      serverName_(server ? server->getResourceName() : std::string()),
      argument_(textOf(argument)),
      server_(server) {}

// Each request kind passes its own Mask to the base constructor; its extra name texts go through
// textOf, so a null name is stored empty.
ZORResourceManagerProxy::EPMEJBCollectionRequest::EPMEJBCollectionRequest(ZORApplicationServerBase* server,
                                                                          const char* name, const char* argument)
    : EPMCollectionRequest(Mask, server, argument), name_(textOf(name)) {}

ZORResourceManagerProxy::EPMApplicationCollectionRequest::EPMApplicationCollectionRequest(
    ZORApplicationServerBase* server, const char* name, const char* argument)
    : EPMCollectionRequest(Mask, server, argument), name_(textOf(name)) {}

ZORResourceManagerProxy::EPMServletCollectionRequest::EPMServletCollectionRequest(ZORApplicationServerBase* server,
                                                                                  const char* name,
                                                                                  const char* argument,
                                                                                  const char* name2,
                                                                                  const char* name3)
    : EPMCollectionRequest(Mask, server, argument), name_(textOf(name)), name2_(textOf(name2)), name3_(textOf(name3)) {}

// Null while no creator is installed; otherwise whatever the creator returns on this call.
ZORResourceManagerProxy* ZORResourceManagerProxy::getProxy() {
  const Creator create = installedCreator.load(std::memory_order_acquire);
  return create ? create() : nullptr;
}

// Returns the creator it replaces, so a caller can restore it; installing null makes getProxy
// return null.
ZORResourceManagerProxy::Creator ZORResourceManagerProxy::installCreator(Creator creator) {
  return installedCreator.exchange(creator, std::memory_order_acq_rel);
}

// Passes completeQueued a predicate that is true for every request, with the shutdown code.
ZORResourceManagerProxy::~ZORResourceManagerProxy() {
  completeQueued([](const EPMCollectionRequest&) { return true; }, kShutdownInProgress);
}

// The ownership flag is read before setComplete; after it, the request is touched only to delete
// it when it was marked for deletion.
void ZORResourceManagerProxy::finishRequest(EPMCollectionRequest* request, unsigned code) {
  const bool owned = request->getDeleteAfterProcessing() != 0;
  request->setComplete(code);
  if (owned) delete request;
}

void ZORResourceManagerProxy::backgroundProcessing() {
  {
    std::lock_guard<std::mutex> hold(inHandMutex_);
    // Recorded so that releaseAppServer, when called on this thread, returns rather than waiting
    // for itself.
    servingThread_ = std::this_thread::get_id();
  }
  // Not under the task lock: the starter holds it until startupCompleted.
  accepting_.store(true, std::memory_order_release);
  // Startup result 1 is what startProcessing requires before it queues anything.
  startupCompleted(1);
  for (;;) {
    bool raised = false;
    const int failed = ZORGuardedOperation::run(RAS1_unit, "ZORResourceManagerProxy::backgroundProcessing",
                                                [&] { serveUntilStopped(raised); });
    // A round returns cleanly only when stopped, so a guarded failure or a raised error code leads
    // to the pause and another round.
    if (stopRequested() || (!failed && !raised)) break;
    // A failure that persists would otherwise spin: the next round starts
    // after a pause that a stop cuts short.
    getWakeEvent().waitWithTimeout(static_cast<long>(timing_.restartWait.count()));
    if (stopRequested()) break;
  }
  // Requesters wait in get() without a time-out: what is left is answered,
  // and nothing more is accepted.
  std::deque<EPMCollectionRequest*> left;
  {
    // accepting_ is cleared and the queue is taken in one hold of the task lock. startProcessing
    // checks accepting_ under the same lock, so each request is either swapped out here or refused
    // there with kNotActive.
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    accepting_.store(false, std::memory_order_release);
    left.swap(queue_);
  }
  // Finished outside the lock, each with the shutdown code.
  for (EPMCollectionRequest* request : left) finishRequest(request, kShutdownInProgress);
}

void ZORResourceManagerProxy::serveUntilStopped(bool& raised) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // Starting enumerate and refresh a full period in the past makes the first pass run both at
  // once. The first ping waits a full period.
  Clock::time_point lastEnumerate = start - timing_.enumerate;
  Clock::time_point lastPing = start;
  Clock::time_point lastRefresh = start - timing_.refresh;
  auto check = [&](ZORReturnCode rc) {
    if (rc == 0) return true;
    ZORRaise(ZORException(rc));
    // No frame to raise through: end the round as a failure all the same.
    raised = true;
    return false;
  };
  while (!stopRequested()) {
    Clock::time_point now = Clock::now();
    if (now >= lastEnumerate + timing_.enumerate) {
      if (!check(enumerateApplicationServers())) return;
      // An enumeration also counts as a ping, pushing the next ping a full period on.
      lastEnumerate = lastPing = now = Clock::now();
    }
    if (now >= lastPing + timing_.ping) {
      if (!check(pingApplicationServers(nullptr))) return;
      lastPing = now = Clock::now();
    }
    if (now >= lastRefresh + timing_.refresh) {
      if (!check(refreshNameCache(nullptr))) return;
      lastRefresh = now = Clock::now();
    }
    const Clock::time_point next =
        std::min({lastPing + timing_.ping, lastEnumerate + timing_.enumerate, lastRefresh + timing_.refresh});
    // Rounded up to whole seconds: 2.3 s left waits 3 s. A step already due gives zero or less,
    // and then there is no wait.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(next - Clock::now());
    bool queued = false;
    {
      ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
      queued = !queue_.empty();
    }
    // A post consumed by the restart pause leaves requests queued: no wait then.
    ZORThreadCaches::handBack();
    if (!queued && wait.count() > 0) getWakeEvent().waitWithTimeout(static_cast<long>(wait.count()));
    if (stopRequested()) return;
    for (;;) {
      EPMCollectionRequest* request = nullptr;
      {
        ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
        // The event is reset under the task lock before the queue is read. A request pushed after
        // this posts again, so the next wait wakes for it.
        getWakeEvent().reset();
        if (queue_.empty()) break;
        request = queue_.front();
        queue_.pop_front();
        // Taken while still under the task lock, so a request is never out of the queue without
        // being in hand, as releaseAppServer sees it.
        std::lock_guard<std::mutex> inHand(inHandMutex_);
        inHand_ = request;
        inHandServer_ = request->getAppServer();
        inHandCancelled_ = false;
        inHandHandedOver_ = false;
      }
      // Read before process, which may hand the request over to another owner.
      const bool owned = request->getDeleteAfterProcessing() != 0;
      // Cleared on every way out of process, a raise included: a removal
      // waits for it.
      struct Finish {
        ZORResourceManagerProxy& proxy;
        bool kept = true;
        bool done = false;
        void now() {
          if (!done) kept = proxy.finishInHand();
          done = true;
        }
        ~Finish() { now(); }
      } finish{*this};
      process(request, 0);
      finish.now();
      // An owned request is deleted here only when finishInHand reports that no handedOver call
      // took it.
      if (owned && finish.kept) delete request;
      if (stopRequested()) return;
    }
  }
}

ZORReturnCode ZORResourceManagerProxy::startProcessing(EPMCollectionRequest& request) {
  {
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    // Requests are queued only while the thread accepts, no stop is asked, a background thread
    // exists and startup reported 1.
    if (accepting_.load(std::memory_order_acquire) && !stopRequested() && getBackgroundThread() && getStartupResult() == 1) {
      queue_.push_back(&request);
      getWakeEvent().post();
      return 0;
    }
  }
  // Refused requests are finished at once, outside the lock, and kNotActive is also returned.
  finishRequest(&request, kNotActive);
  return kNotActive;
}

std::size_t ZORResourceManagerProxy::queuedRequests() {
  ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
  return queue_.size();
}

void ZORResourceManagerProxy::releaseAppServer(ZORApplicationServerBase* server) {
  // First completes the server's queued requests. Then, if the server's request is in hand, it is
  // marked cancelled for isCancelled.
  completeQueued([server](const EPMCollectionRequest& request) { return request.getAppServer() == server; },
                 kShutdownInProgress);
  std::unique_lock<std::mutex> hold(inHandMutex_);
  if (!inHand_ || inHandServer_ != server) return;
  inHandCancelled_ = true;
  // The proxy's own thread cannot wait for itself.
  if (std::this_thread::get_id() == servingThread_) return;
  // Blocks until finishInHand clears the slot. A different server's request coming into hand also
  // ends the wait, since this server's request is then done.
  inHandDone_.wait(hold, [&] { return !inHand_ || inHandServer_ != server; });
}

bool ZORResourceManagerProxy::isCancelled(const EPMCollectionRequest* request) {
  std::lock_guard<std::mutex> hold(inHandMutex_);
  // True only for the very request in hand, after a releaseAppServer for its server.
  return request && inHand_ == request && inHandCancelled_;
}

void ZORResourceManagerProxy::handedOver(const EPMCollectionRequest* request) {
  std::lock_guard<std::mutex> hold(inHandMutex_);
  // Marks the request in hand as taken by another owner, so the serving loop will not delete it.
  if (request && inHand_ == request) inHandHandedOver_ = true;
}

// Returns whether the serving loop still owns the request, which is false after handedOver. The
// slot is cleared under the mutex, and waiters are notified after it is released.
bool ZORResourceManagerProxy::finishInHand() {
  bool kept = true;
  {
    std::lock_guard<std::mutex> hold(inHandMutex_);
    kept = !inHandHandedOver_;
    inHand_ = nullptr;
    inHandServer_ = nullptr;
    inHandCancelled_ = false;
    inHandHandedOver_ = false;
  }
  inHandDone_.notify_all();
  return kept;
}

std::string ZORResourceManagerProxy::createLogFileName() {
  // An unset or empty CTIRA_LOG_PATH gives the relative name java.log. For example, /var/log gives
  // /var/log/java.log.
  std::string name = BSS1_GetEnv("CTIRA_LOG_PATH", "") ? BSS1_GetEnv("CTIRA_LOG_PATH", "") : "";
  if (!name.empty() && name.back() != '/') name += '/';
  return name + "java.log";
}

const char* ZORResourceManagerProxy::getExceptionClassName() { return "zr/rvd/ZORException"; }

const char* ZORResourceManagerProxy::getDataCollectionMethodName(int category) {
  return validCategory(category) ? kMethods[category].name : nullptr;
}

const char* ZORResourceManagerProxy::getDataCollectionMethodSignature(int category) {
  return validCategory(category) ? kMethods[category].signature : nullptr;
}

int ZORResourceManagerProxy::getDataCollectionMethodNumParms(int category) {
  return validCategory(category) ? kMethods[category].parameters : 0;
}

// The returned views point into text, so text must outlive the description. Example:
// "processId=12\nclusterName=c1=a" gives processId 12 and clusterName "c1=a". A line without '='
// takes the whole line as its keyword, with an empty value.
ZORResourceManagerProxy::AppServerDescription ZORResourceManagerProxy::describeAppServer(std::string_view text) {
  AppServerDescription out;
  using Text = std::optional<std::string_view> AppServerDescription::*;
  struct Target {
    const char* keyword;
    Text text;
  };
  static constexpr Target texts[] = {
      {"instanceName", &AppServerDescription::instanceName},
      {"hxsNodeName", &AppServerDescription::hxsNodeName},
      {"hxsCellName", &AppServerDescription::hxsCellName},
      {"stdoutFileName", &AppServerDescription::stdoutFileName},
      {"stderrFileName", &AppServerDescription::stderrFileName},
      {"verboseGCFileName", &AppServerDescription::verboseGCFileName},
      {"clusterName", &AppServerDescription::clusterName},
      {"shortCellName", &AppServerDescription::shortCellName},
      {"genericServerShortName", &AppServerDescription::genericServerShortName},
      {"serverShortName", &AppServerDescription::serverShortName},
  };
  // Known keywords that are read past without an error trace.
  static constexpr std::string_view ignored[] = {"procDefOutFileName", "procDefErrFileName", "currentStatus"};
  // Read in place: the description is a peer's, up to a frame long, and
  // only what passes its bounds is ever copied, by the caller.
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      ++at;
      continue;
    }
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end;
    const std::size_t equals = line.find('=');
    const std::string_view keyword = line.substr(0, equals);
    // A file name may hold an '=': the value is the rest of the line.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "AppServer::%s = \"%s\"", printable(keyword).c_str(), printable(value).c_str());
    const auto target = std::find_if(std::begin(texts), std::end(texts),
                                     [&](const Target& t) { return keyword == t.keyword; });
    if (target != std::end(texts)) {
      // A keyword given twice keeps its last value.
      out.*(target->text) = value;
    } else if (keyword == "processId") {
      // Read within the int range, then converted to unsigned, so a negative text wraps modulo
      // 2^32.
      out.processId = static_cast<unsigned>(decimalPrefix(value, INT_MIN, INT_MAX, "processId"));
    } else if (keyword == "startTime") {
      out.startTime = decimalPrefix(value, LLONG_MIN, LLONG_MAX, "startTime");
    } else if (keyword == "type") {
      out.type = static_cast<ZORApplicationServerBase::AppServerType>(decimalPrefix(value, INT_MIN, INT_MAX, "type"));
    } else if (std::find(std::begin(ignored), std::end(ignored), keyword) == std::end(ignored)) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Unexpected keyword = %s, value = %s", printable(keyword).c_str(),
                    printable(value).c_str());
    }
  }
  return out;
}

void ZORResourceManagerProxy::parseAppServerSample(
    const char* text, std::string& instanceName, std::string& hxsNodeName, std::string& hxsCellName,
    unsigned& processId, std::string& stdoutFileName, std::string& stderrFileName, std::string& verboseGCFileName,
    long long& startTime, ZORApplicationServerBase::AppServerType& type, std::string& clusterName,
    std::string& shortCellName, std::string& genericServerShortName, std::string& serverShortName) {
  // A null text returns with type 1 and every other output untouched. Otherwise type takes the
  // description's value.
  type = static_cast<ZORApplicationServerBase::AppServerType>(1);
  if (!text) return;
  // The description's views point into text and are copied into the outputs before this returns.
  const AppServerDescription described = describeAppServer(text);
  // A keyword given again shorter leaves no block of the longer value.
  const auto set = [](std::string& target, const std::optional<std::string_view>& value) {
    if (value) ZOROwnSizeText::assign(target, *value);
  };
  set(instanceName, described.instanceName);
  set(hxsNodeName, described.hxsNodeName);
  set(hxsCellName, described.hxsCellName);
  set(stdoutFileName, described.stdoutFileName);
  set(stderrFileName, described.stderrFileName);
  set(verboseGCFileName, described.verboseGCFileName);
  set(clusterName, described.clusterName);
  set(shortCellName, described.shortCellName);
  set(genericServerShortName, described.genericServerShortName);
  set(serverShortName, described.serverShortName);
  // Numbers the text does not name keep the caller's values.
  if (described.processId) processId = *described.processId;
  if (described.startTime) startTime = *described.startTime;
  type = described.type;
}

// These hooks do nothing here and return 0.
unsigned ZORResourceManagerProxy::createRVDClient(ZORApplicationServerBase*) { return 0; }
int ZORResourceManagerProxy::isThisPingExpected(ZORPingRequest*) { return 0; }
int ZORResourceManagerProxy::takeRemoteRVDSocket(ZORSocketConnection*, ZORPingRequest*) { return 0; }
unsigned ZORResourceManagerProxy::suspendCollectingResourceData(ZORApplicationServerBase*) { return 0; }
unsigned ZORResourceManagerProxy::resumeCollectingResourceData(ZORApplicationServerBase*) { return 0; }
