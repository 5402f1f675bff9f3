/*
 * Keeps the shared state of one application server: its identity strings (subnode name, affinity,
 * locale, encoding, log file and topology names), its collection settings and the resource anchors
 * it files. Identity strings are read and written under identityMutex_, and text from a peer is
 * checked for length and control characters first, with refusals traced once a minute. init stores
 * the status, reads the agent configuration, builds a subnode name that the registry finds unique,
 * registers it and may start the monitor threads. Anchor tables change only under serverLock_ held
 * exclusive, while the registry lock is taken shared, and giveBackRoom walks the other servers'
 * tables without waiting on any lock.
 */
#include "appserver/ApplicationServerBase.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "appserver/AgentConfigParms.h"
#include "appserver/AgentServices.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/ApplicationContext.h"
#include "appserver/RefusedPingLimiter.h"
#include "appserver/ServerMessages.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "runtime/Catalogue.h"
#include "runtime/RecoverableThread.h"
#include "runtime/Time.h"
#include "runtime/UTF8Handler.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCASBM"};

// A text that would split a context-file record.
bool hasRecordBreak(const std::string& text) {
  // The length 4 makes the NUL part of the set; built from a plain C string, the set would end at
  // the NUL and leave it out.
  return text.find_first_of(std::string("\t\r\n\0", 4)) != std::string::npos;
}

// A peer sends its locale with every ping and its encoding with every
// poll's JVM properties: the lines refusing them keep the minute rule.
enum IdentityLine : std::size_t { LocaleRefused, EncodingRefused };

// Added to the clock of the identity lines, so tests can end their minute.
std::atomic<long long> identityClockShift{0};

// Its two lines follow the IdentityLine order, so LocaleRefused indexes the first text; its clock
// is the steady clock plus identityClockShift, which endIdentityLineMinutes moves forward.
ZORMinuteTraceLimiter& identityLines() {
  // Never destroyed, so its timer may still write during the process's exit.
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit,
      {"locales of application servers were refused in the last minute",
       "encodings of application servers were refused in the last minute"},
      [] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(identityClockShift.load()); });
  return *lines;
}

// Whether a locale or encoding may be kept; when not, the minute's first
// refusal of its kind is traced with what the server does instead: keeps
// *kept, or, without one (a server being made), does not use the text.
bool acceptable(IdentityLine kind, const std::string& text, std::size_t maxBytes, const std::string& server,
                const std::string* kept) {
  // Length is tested first, so a 300-byte text that also holds a newline is traced as too long,
  // not as holding a control character.
  const bool tooLong = text.size() > maxBytes;
  if (!tooLong && !hasRecordBreak(text)) return true;
  // With error tracing off the note is never taken, because of the short-circuit, so nothing is
  // counted; only the first refusal of a minute (note returns 1) is traced, and the text is
  // refused in every case.
  if (!(RAS1_Flags(RAS1_unit) & RAS1_ERROR) || identityLines().note(kind) != 1) return false;
  const char* what = kind == LocaleRefused ? "Locale" : "Encoding";
  // Three cases: no kept pointer (the constructor) gives "not used", an empty kept value gives
  // "none kept", and a kept "fr_FR" gives "kept fr_FR".
  const std::string insteadText = !kept ? "not used" : kept->empty() ? "none kept" : "kept " + *kept;
  // Points into insteadText, which lives until the return, so it is still valid in the RAS1_Printf
  // calls below.
  const char* instead = insteadText.c_str();
  if (tooLong)
    RAS1_Printf(RAS1_unit, __LINE__,
                "%s of application server %s is %zu bytes long, past the limit of %zu: %s; further refusals "
                "are counted once a minute",
                what, server.c_str(), text.size(), maxBytes, instead);
  else
    RAS1_Printf(RAS1_unit, __LINE__,
                "%s of application server %s holds a control character: %s; further refusals are counted once "
                "a minute",
                what, server.c_str(), instead);
  return false;
}

// Forty-three blanks: affinity_ is filled with them and then ended at index 43, so the affinity
// field always holds 43 characters, padded with blanks.
constexpr const char* kAffinityBlanks = "                                           ";  // 43

// May return null; every caller in this file tests for that before using it.
ZORAgentServices* agent() { return ZORAgentServices::instance(); }

// A peer can send an overlong name with every description: the first refusal
// of a minute is traced, then one line counts the others. Never destroyed,
// so its timer may still write during the process's exit.
ZORMinuteTraceLimiter& refusedNameLines() {
  // A single line, index 0, which nameFits notes for every name that is too long.
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit, {"names given to application servers were refused for their length in the last minute"});
  return *lines;
}

}  // namespace

// Builds the server from raw C strings through textOf; a locale or encoding that is refused leaves
// its field empty, and the subnode name stays as given until init calls buildSubnodeName.
ZORApplicationServerBase::ZORApplicationServerBase(const char* name, const char* serverRoot,
                                                   const char* workingDirectory, const char* subnodeNameUTF8,
                                                   const char* platform, const char* localeName,
                                                   const char* encoding, AppServerType type, const char* aliasName,
                                                   int occurrence, int startThreads)
    : ZORAppServerAnchor(name),
      startThreads_(startThreads),
      type_(type),
      serverRoot_(textOf(serverRoot)),
      workingDirectory_(textOf(workingDirectory)),
      platform_(textOf(platform)),
      rememberedAlias_(textOf(aliasName)),
      occurrence_(occurrence) {
  // Until buildSubnodeName fills it, the affinity is all blanks.
  std::memcpy(affinity_, kAffinityBlanks, 43);
  affinity_[43] = '\0';
  // The start time is formatted once, at construction, from getAppServerStartTime.
  getFormattedAppServerStartTime(formattedStartTime_, sizeof formattedStartTime_);
  subnodeNameUTF8_ = textOf(subnodeNameUTF8);
  subnodeName_ = ZORUTF8Handler(subnodeNameUTF8_).convertToLocalString();
  // A locale or encoding that could split a context-file record, or is
  // longer than a real one, is not taken.
  std::string locale = textOf(localeName);
  // The resource name identifies the server in the trace, and the null kept pointer makes the
  // trace say the text is not used.
  if (acceptable(LocaleRefused, locale, kMaxLocaleBytes, getResourceName(), nullptr))
    localeName_ = std::move(locale);
  std::string code = textOf(encoding);
  if (acceptable(EncodingRefused, code, kMaxEncodingBytes, getResourceName(), nullptr))
    encoding_ = std::move(code);
  // Both callbacks capture this: the account asks this server to give back room when it needs
  // count anchors or bytes, and asks it whether a profiler is connected.
  anchors_.account().setRoomMaker([this](std::size_t count, std::size_t bytes) { giveBackRoom(count, bytes); });
  anchors_.account().setCollectorTest([this] { return isConnectedWithProfiler() != 0; });
}

// Retired threads are deleted and cached requests cleared before the anchors are destroyed.
ZORApplicationServerBase::~ZORApplicationServerBase() {
  deleteRetiredThreads();
  cachedRequests_.clear();
  // Both threads have ended (the concrete class waits): nobody else can
  // reach the anchors now.
  anchors_.destroyAll();
}

// Needs the app-server class id, a successful downcast, equality under the base anchor test, and
// the same serverRoot_ and occurrence_; two servers that pass the base test but differ in
// occurrence are not equal.
bool ZORApplicationServerBase::isEqual(const ZORCollectable* other) const {
  if (!other || other->isA() != ZORAnchorClassId::AppServerAnchor) return false;
  const auto* server = dynamic_cast<const ZORApplicationServerBase*>(other);
  if (!server || !ZORResourceAnchor::isEqual(other)) return false;
  return serverRoot_ == server->serverRoot_ && occurrence_ == server->occurrence_;
}

// ---- Status -------------------------------------------------------------------

std::string ZORApplicationServerBase::getStatusText(AppServerStatus status) {
  // Only NotActive and Active have a built-in text for the catalogue to fall back on.
  const char* builtIn = status == NotActive ? "Disconnected" : status == Active ? "Connected" : "";
  std::string text = ZORCatalogueText("ZORS", static_cast<unsigned>(status), builtIn);
  if (!text.empty()) return text;
  char key[16];
  // With no text at all, the catalogue key is returned instead: status 7 gives "ZORS0007". The
  // modulo keeps at most four digits, so the key fits in 16 bytes.
  std::snprintf(key, sizeof key, "ZORS%04u", static_cast<unsigned>(status) % 10000);
  return key;
}

// Returns 1 only when the server becomes Active and is not excluded; setting the same status again
// returns 0 and has no effects.
int ZORApplicationServerBase::setStatus(AppServerStatus status) {
  AppServerStatus previous;
  {
    std::lock_guard<std::mutex> hold(identityMutex_);
    previous = status_.load();
    if (previous == status) return 0;
    status_.store(status, std::memory_order_release);
  }
  // The transition is decided once; its effects run without the leaf mutex.
  if (status != Active) {
    zorServerMessage("ZORApplicationServerBase::setStatus", __LINE__, 18, getServerName());
    startTime_.store(0, std::memory_order_release);
    shutdownSocket();
    for (auto source : {ZORSample::ResourceData, ZORSample::ProfilerData, ZORSample::WorkloadData,
                        ZORSample::GarbageCollection})
      markResourceAnchorsLogicallyDeleted(source);
    return 0;
  }
  // An excluded server still stores Active, but issues no message and starts no thread.
  if (excluded_) return 0;
  zorServerMessage("ZORApplicationServerBase::setStatus", __LINE__, 17, getServerName());
  if (startThreads_) startProfilerMonitorThread();
  return 1;
}

// Each call moves the identity clock two minutes further on, so any open minute has ended before
// the limiter is asked to close ended minutes.
void ZORApplicationServerBase::endIdentityLineMinutes() {
  identityClockShift.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::minutes(2)).count());
  identityLines().closeEndedMinutes();
}

int ZORApplicationServerBase::setLocaleChecked(const std::string& locale) {
  // The kept value is read before the check because getLocaleName takes identityMutex_, a
  // non-recursive std::mutex, which must not be held at that point.
  const std::string kept = getLocaleName();
  // Returns 1 only when a locale that passes the check differs from the one kept.
  if (!acceptable(LocaleRefused, locale, kMaxLocaleBytes, getServerName(), &kept)) return 0;
  std::lock_guard<std::mutex> hold(identityMutex_);
  if (localeName_ == locale) return 0;
  localeName_ = locale;
  return 1;
}

// Lets a caller test an encoding from a poll before using it; it applies the same rule and trace
// as setEncodingChecked.
bool ZORApplicationServerBase::encodingAcceptable(const std::string& encoding) const {
  const std::string kept = getEncoding();
  return acceptable(EncodingRefused, encoding, kMaxEncodingBytes, getServerName(), &kept);
}

// Checks before locking, for the same reason as setLocaleChecked, and returns 1 only on a change.
int ZORApplicationServerBase::setEncodingChecked(const std::string& encoding) {
  if (!encodingAcceptable(encoding)) return 0;
  std::lock_guard<std::mutex> hold(identityMutex_);
  if (encoding_ == encoding) return 0;
  encoding_ = encoding;
  return 1;
}

// ---- Configuration ----------------------------------------------------------

int ZORApplicationServerBase::validateConfigValue(int value, int minimum, int maximum, int messageNumber,
                                                  int fallback) const {
  // The range is inclusive; for example, 700 against 0..600 issues message 39 with 700, the server
  // name and the fallback 0, and returns 0.
  if (value >= minimum && value <= maximum) return value;
  zorServerMessage("ZORApplicationServerBase::validateConfigValue", __LINE__, messageNumber, value, getServerName(),
                   fallback);
  return fallback;
}

int ZORApplicationServerBase::getMinSamplingInterval(ZORSample::SampleType type) const {
  const auto source = ZORSample::getDataSource(type);
  // Resource and garbage collection sources use the resource age limit; all others use the request
  // age limit.
  return source == ZORSample::ResourceData || source == ZORSample::GarbageCollection ? resourceAgeLimit_
                                                                                      : requestAgeLimit_;
}

unsigned ZORApplicationServerBase::getHistoricalCollectionFlag(const char* text) {
  return ZORAppServerConfigParms::historicalCollectionFlag(text);
}

int ZORApplicationServerBase::retainHistorySeconds() const {
  // Without a set the default set's value.
  return config_ ? config_->getRetainHistory() : 3600;
}

ZORReturnCode ZORApplicationServerBase::init(AppServerStatus status) {
  // Stored without setStatus, so no message is issued and no effect runs; later setStatus calls
  // compare against this value.
  status_.store(status, std::memory_order_release);
  // An unsupported server is excluded and returns success without configuration, subnode name,
  // registration or threads.
  if (type_ != SupportedServer) {
    excluded_ = 1;
    return 0;
  }
  ZORAgentServices* services = agent();
  config_ = services ? services->getConfigParms(getServerName().c_str(), serverRoot_.c_str()) : nullptr;
  // A naming failure returns before registration and before any thread starts.
  if (const ZORReturnCode rc = buildSubnodeName(); rc != 0) return rc;
  ZORAgentConfigParms* agentConfig = services ? services->getConfigParms() : nullptr;
  // 300 when the agent or its configuration is absent.
  socketReceiveTimeout_ = agentConfig ? agentConfig->getSocketReceiveTimeout() : 300;
  if (config_) {
    historicalFlags_ = config_->getHistoricalCollection();
    requestCollectAction_ = config_->getRequestCollectAction();
    setKeepHistorical(collectingHistoricalDataForSampleType(1));
    requestAgeLimit_ = validateConfigValue(config_->getRequestCollectAgeMax(), 0, 600, 39, 0);
    resourceAgeLimit_ = validateConfigValue(config_->getResourceCollectAgeMax(), 0, 600, 39, 0);
    // Action 1 turns request polling off, action 2 reads a validated frequency, and any other
    // action leaves the current interval.
    if (requestCollectAction_ == 1)
      requestPollInterval_ = 0;
    else if (requestCollectAction_ == 2)
      requestPollInterval_ = validateConfigValue(config_->getRequestCollectPollFrequency(), 0, 999999, 36, 0);
    resourceCollectAction_ = config_->getResourceCollectAction();
    if (resourceCollectAction_ == 2)
      resourcePollInterval_ = validateConfigValue(config_->getResourceCollectPollFrequency(), 0, 999999, 34, 0);
    gcCollectAction_.store(config_->getGCCollectAction());
    gcPollFrequency_.store(config_->getGCCollectPollFrequency());
    requestCollectLevel_.store(config_->getWorkloadCollectLevel());
    requestCapturePercent_.store(config_->getWorkloadCapturePercent());
  }
  registerSubNode();
  // The monitor thread starts here only for a server that is Active, allowed to start threads and
  // not excluded.
  if (status == Active && startThreads_ && !excluded_) startProfilerMonitorThread();
  // Checked and started under the exclusive server lock, so a second init finds epmThread_ set and
  // starts no second thread; epmStop_ is cleared first so the new thread does not stop at once.
  if (isRVDSupported() && resourcePollInterval_ != 0) {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    if (!epmThread_) {
      epmStop_.store(0);
      epmThread_ = std::make_unique<ZORRecoverableThread>(launchBackgroundEPMMonitor, this, 0, 0);
      epmThread_->start();
    }
  }
  return 0;
}

// ---- Subnode ----------------------------------------------------------------

ZORReturnCode ZORApplicationServerBase::buildSubnodeName() {
  // A configured alias that differs from the remembered one clears the name, so a new name is
  // built; otherwise an existing name is kept and only the affinity is refreshed.
  std::unique_lock<std::mutex> hold(identityMutex_);
  if (config_) configuredAlias_ = config_->getSubnodeAliasName();
  if (configuredAlias_ != rememberedAlias_) {
    subnodeName_.clear();
    rememberedAlias_ = configuredAlias_;
  }
  const std::string affinity = getSubnodeAffinity();
  auto fillAffinity = [&] {
    std::memcpy(affinity_, kAffinityBlanks, 43);
    affinity_[43] = '\0';
    // A longer affinity is cut at 43 characters, and a shorter one keeps the blank padding.
    std::memcpy(affinity_, affinity.data(), std::min<std::size_t>(affinity.size(), 43));
  };
  if (!subnodeName_.empty()) {
    fillAffinity();
    return 0;
  }
  // First component: the subsystem id, or else the agent's system name in local form.
  std::string first = IRA_GetSubsystemId();
  if (first.empty() && agent()) first = ZORUTF8Handler(agent()->getCurrentSystemName()).convertToLocalString();
  std::string second;
  // Second component: the configured alias, else the platform when the server name holds
  // double-byte characters, else the server name.
  if (!configuredAlias_.empty())
    second = ZORUTF8Handler(configuredAlias_).convertToLocalString();
  else if (ZORUTF8Handler(getServerName()).containsDBCharacters())
    second = ZORUTF8Handler(platform_).convertToLocalString();
  else
    second = ZORUTF8Handler(getServerName()).convertToLocalString();
  // Released before the registry is reached, as the comment below explains.
  hold.unlock();

  // The registry check takes the registry lock: not under the leaf mutex.
  ZORApplicationContext* registry = agent() ? agent()->getRegistry() : nullptr;
  std::string chosen;
  // Forms one candidate name and returns whether the registry, if there is one, finds it unique;
  // chosen then holds that name.
  auto attempt = [&](const std::string& suffix) {
    std::string component = second;
    if (!suffix.empty()) {
      std::string cleanFirst = first, cleanSecond = second + suffix;
      ZORAgentServices::editSubNodeComponent(cleanFirst);
      ZORAgentServices::editSubNodeComponent(cleanSecond);
      // Where the name would be cut, the component gives way to the suffix,
      // so every suffix still forms its own name.
      if (cleanFirst.size() + cleanSecond.size() + std::strlen(ZORAgentServices::kSubnodeSuffix) + 2 >
              ZORAgentServices::kSubnodeNameLimit &&
          cleanSecond.size() > 8) {
        // Uses the raw second component, not its edited form: with suffix ".B" the component keeps
        // 6 characters plus ".B", and with "." it keeps 7 plus ".".
        component = second.substr(0, 8 - suffix.size());
      }
      component += suffix;
    }
    const std::string name = agent() ? agent()->assembleSubnodeName(first, component)
                                     : ZORAgentServices::formSubnodeName(first, component);
    {
      std::lock_guard<std::mutex> set(identityMutex_);
      // Every candidate is stored, even one that is refused, so getSubnodeName can return a
      // candidate until the search ends.
      subnodeName_ = name;
    }
    if (!registry || registry->isSubNodeNameUnique(name.c_str())) {
      chosen = name;
      return true;
    }
    return false;
  };
  // Tries no suffix, then ".A" through ".Z", then "." alone: at most 28 names.
  bool found = attempt("");
  for (char letter = 'A'; !found && letter <= 'Z'; ++letter) found = attempt(std::string(".") + letter);
  if (!found) found = attempt(".");
  std::lock_guard<std::mutex> set(identityMutex_);
  // After 28 refused names both forms are cleared and the affinity is left as it was.
  if (!found) {
    subnodeName_.clear();
    subnodeNameUTF8_.clear();
    return RcSubnodeNotUnique;
  }
  // The UTF-8 form is derived from the chosen local name.
  subnodeNameUTF8_ = ZORUTF8Handler::createFromLocalString(subnodeName_.c_str());
  fillAffinity();
  return 0;
}

ZORReturnCode ZORApplicationServerBase::registerSubNode() {
  // Builds a name first when none is set, and stops on a naming failure.
  if (getSubnodeName().empty())
    if (const ZORReturnCode rc = buildSubnodeName(); rc != 0) return rc;
  const std::string name = getSubnodeName();
  const std::string affinity = getSubnodeAffinityField();
  const std::string version = agent() ? agent()->getVersionText() : std::string();
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Dump(RAS1_unit, __LINE__, name.data(), name.size(), "Subnode name follows:");
  // registered_ is set only when both the registration and the request that sends it succeed.
  if (IRA_Subnode_Register_nAff(name.c_str(), "ZR", version.c_str(), 2, affinity.c_str(),
                                "AFF_FEAT_INTERNATIONALIZATION") != 0)
    return RcRegistrationFailed;
  if (IRA_Subnode_SendRequest() != 0) return RcRegistrationFailed;
  registered_.store(1);
  return 0;
}

ZORReturnCode ZORApplicationServerBase::deRegisterSubNode() {
  // Refused while the server is Active.
  if (getStatus() == Active) return RcRegistrationFailed;
  const std::string name = getSubnodeName();
  if (IRA_Subnode_Deregister(name.c_str()) != 0) return RcRegistrationFailed;
  if (IRA_Subnode_SendRequest() != 0) return RcRegistrationFailed;
  registered_.store(0);
  return 0;
}

// ---- Collector ids ----------------------------------------------------------

void ZORApplicationServerBase::setDCProbeManagerProcessId(unsigned pid) {
  // exchange returns the previous id for the detail trace; the same holds for the three setters
  // below.
  const unsigned old = probeManagerPid_.exchange(pid);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ProbeManagerProcessId %u -> %u", old, pid);
}

void ZORApplicationServerBase::setDCResourceManagerProcessId(unsigned pid) {
  const unsigned old = resourceManagerPid_.exchange(pid);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ResourceManagerProcessId %u -> %u", old, pid);
}

void ZORApplicationServerBase::setPendingDCInstanceId(unsigned id) {
  const unsigned old = pendingInstance_.exchange(id);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "PendingDCInstanceId %u -> %u", old, id);
}

void ZORApplicationServerBase::setCurrentDCInstanceId(unsigned id) {
  const unsigned old = currentInstance_.exchange(id);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "CurrentDCInstanceId %u -> %u", old, id);
}

void ZORApplicationServerBase::setCurrentDCInstanceId() {
  const unsigned pending = getPendingDCInstanceId();
  // A pending id of 0 means none is pending and leaves the current id unchanged.
  if (pending != 0 && pending != getCurrentDCInstanceId()) setCurrentDCInstanceId(pending);
}

void ZORApplicationServerBase::getFormattedAppServerStartTime(char* buffer, int size) const {
  // A null or empty buffer is ignored; snprintf cuts a longer time to size - 1 characters.
  if (!buffer || size <= 0) return;
  ZORTime time;
  time.convertFromJavaTime(getAppServerStartTime());
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", time.asString().c_str());
}

// ---- Identity strings ---------------------------------------------------------

#define ZOR_IDENTITY_GETTER(getter, field)                \
  std::string ZORApplicationServerBase::getter() const {  \
    std::lock_guard<std::mutex> hold(identityMutex_);     \
    return field;                                         \
  }
// Each getter returns a copy made under identityMutex_, so a setter running later cannot change
// what the caller holds.
ZOR_IDENTITY_GETTER(getSubnodeName, subnodeName_)
ZOR_IDENTITY_GETTER(getSubnodeNameUTF8, subnodeNameUTF8_)
ZOR_IDENTITY_GETTER(getSubnodeAffinityField, std::string(affinity_))
ZOR_IDENTITY_GETTER(getLocaleName, localeName_)
ZOR_IDENTITY_GETTER(getEncoding, encoding_)
ZOR_IDENTITY_GETTER(getLogFileName, logFile_)
ZOR_IDENTITY_GETTER(getErrLogFileName, errLogFile_)
ZOR_IDENTITY_GETTER(getVerboseGCLogFileName, verboseGCLogFile_)
ZOR_IDENTITY_GETTER(getHXSNodeName, nodeName_)
ZOR_IDENTITY_GETTER(getHXSCellName, cellName_)
ZOR_IDENTITY_GETTER(getClusterName, clusterName_)
ZOR_IDENTITY_GETTER(getAliasName, rememberedAlias_)
#undef ZOR_IDENTITY_GETTER

bool ZORApplicationServerBase::nameFits(const char* what, const char* name, std::size_t bound) const {
  // A null name counts as empty and so always fits.
  return nameFits(what, name ? std::string_view(name) : std::string_view(), bound);
}

bool ZORApplicationServerBase::nameFits(const char* what, std::string_view name, std::size_t bound) const {
  const std::size_t length = name.size();
  if (length <= bound) return true;
  // The note is taken before the flag test, so refusals are counted whatever the trace level, but
  // only the minute's first one is traced.
  if (refusedNameLines().note(0) == 1 && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "%s of %zu bytes for application server %s refused: longer than %zu bytes; the previous one kept; "
                "further names refused are counted once a minute",
                what, length, getServerName().c_str(), bound);
  return false;
}

void ZORApplicationServerBase::setLogFile(const char* name) {
  if (!nameFits("Log file name", name, kMaxPathNameBytes)) return;
  std::lock_guard<std::mutex> hold(identityMutex_);
  logFile_ = textOf(name);
}

void ZORApplicationServerBase::setErrLogFile(const char* name) {
  if (!nameFits("Error log file name", name, kMaxPathNameBytes)) return;
  std::lock_guard<std::mutex> hold(identityMutex_);
  errLogFile_ = textOf(name);
}

// Returns 1 only when the new name differs from the one kept.
int ZORApplicationServerBase::setVerboseGCLogFile(const char* name) {
  if (!nameFits("Garbage collection log file name", name, kMaxPathNameBytes)) return 0;
  std::lock_guard<std::mutex> hold(identityMutex_);
  if (verboseGCLogFile_ == textOf(name)) return 0;
  verboseGCLogFile_ = textOf(name);
  return 1;
}

void ZORApplicationServerBase::setHXSNodeName(const char* name) {
  if (!nameFits("Node name", name, kMaxShortNameBytes)) return;
  std::lock_guard<std::mutex> hold(identityMutex_);
  nodeName_ = textOf(name);
}

void ZORApplicationServerBase::setHXSCellName(const char* name) {
  if (!nameFits("Cell name", name, kMaxShortNameBytes)) return;
  std::lock_guard<std::mutex> hold(identityMutex_);
  cellName_ = textOf(name);
}

void ZORApplicationServerBase::setClusterName(const char* name) {
  if (!nameFits("Cluster name", name, kMaxShortNameBytes)) return;
  std::lock_guard<std::mutex> hold(identityMutex_);
  clusterName_ = textOf(name);
}

void ZORApplicationServerBase::rewriteContextInfo() {
  ZORApplicationContext* registry = agent() ? agent()->getRegistry() : nullptr;
  if (!registry) return;
  // Shared: a server's thread must never queue for the exclusive registry
  // lock while listener and table threads hold it shared and wait for this
  // very thread. The registry serialises rewrites itself.
  ZORAutoLock hold(registry->getLock(), ZORLock::Shared);
  // Gives up without writing when the shared lock is not held.
  if (!hold.held()) return;
  registry->writeContextFile();
}

// ---- Historical collection --------------------------------------------------

namespace {
// Sources 0 and 4 share bit 1; source 1 and any unknown source use 127, the seven low bits, so
// flags of 4 make sources 3 and 1 collect but not source 2.
unsigned historicalBitOf(ZORSample::DataSource source) {
  switch (static_cast<int>(source)) {
    case 0:
    case 4:
      return 1;
    case 1:
      return 127;
    case 2:
      return 2;
    case 3:
      return 4;
    case 5:
      return 8;
    case 6:
      return 16;
    default:
      return 127;
  }
}
}  // namespace

int ZORApplicationServerBase::collectingHistoricalDataForSampleType(ZORSample::SampleType type) const {
  return (historicalFlags_ & historicalBitOf(ZORSample::getDataSource(type))) != 0 ? 1 : 0;
}

void ZORApplicationServerBase::issueNoHistoricalDataCollectedMessage(ZORSample::SampleType type) {
  if (!ResourceAnchorTable::isStorableType(type)) return;
  // exchange sets the type's flag, so the message is issued only once per sample type.
  if (noHistoryMessage_[type].exchange(1) != 0) return;
  const std::string name = ZORUTF8Handler::createFromLocalString(ZORSample::getSampleTypeInEnglish(type));
  zorServerMessage("ZORApplicationServerBase::issueNoHistoricalDataCollectedMessage", __LINE__, 99, name,
                   getServerName());
}

// ---- Anchor aging -------------------------------------------------------------

void ZORApplicationServerBase::removeObsoleteResourceAnchors(const ZORResourceAnchor* pattern, unsigned collectionId) {
  if (!pattern) return;
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  // A specific pattern needs one lookup; any other pattern is matched across the table. Either way
  // anchors are only marked pending here, and removeObsoleteResourceAnchorsByTime deletes them
  // later.
  if (pattern->isSpecific()) {
    ZORResourceAnchor* stored = anchors_.find(pattern);
    if (stored && !stored->isLogicallyDeleted() && stored->isObsolete(collectionId)) stored->markObsoletePending();
    return;
  }
  anchors_.forEachMatch(*pattern, [&](ZORResourceAnchor* anchor) {
    if (anchor->isObsolete(collectionId) && !anchor->isLogicallyDeleted()) anchor->markObsoletePending();
  });
}

void ZORApplicationServerBase::removeObsoleteResourceAnchors(ZORSample::DataSource source, unsigned collectionId) {
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  for (int type = 0; type < ResourceAnchorTable::kNumSampleTypes; ++type) {
    // Types collected only on demand are not aged by collection id.
    if (ZORSample::getDataSource(type) != source || collectOnDemandOnly(type)) continue;
    for (ZORResourceAnchor* anchor : anchors_.anchorsOfType(type))
      if (anchor->isObsolete(collectionId) && !anchor->isLogicallyDeleted()) anchor->markObsoletePending();
  }
}

void ZORApplicationServerBase::markResourceAnchorsLogicallyDeleted(ZORSample::DataSource source) {
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  // The server itself is marked too when the source is that of sample type 1.
  if (ZORSample::getDataSource(1) == source && !isLogicallyDeleted()) markObsoletePending();
  for (int type = 0; type < ResourceAnchorTable::kNumSampleTypes; ++type) {
    if (ZORSample::getDataSource(type) != source) continue;
    for (ZORResourceAnchor* anchor : anchors_.anchorsOfType(type))
      if (!anchor->isLogicallyDeleted()) anchor->markObsoletePending();
  }
}

void ZORApplicationServerBase::removeObsoleteResourceAnchorsByTime(ZORSample::DataSource source) {
  // The retention and the time are read before the exclusive lock is taken.
  const std::int64_t retain = retainHistorySeconds();
  const auto now = static_cast<std::int64_t>(ZORTime::now().value());
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  for (int type = 0; type < ResourceAnchorTable::kNumSampleTypes; ++type) {
    if (ZORSample::getDataSource(type) != source || anchors_.anchorsOfType(type).empty()) continue;
    anchors_.removeIf(type, [&](const ZORResourceAnchor* anchor) {
      // A logically deleted anchor is always removed; a pending one goes at once when retention is
      // 0 or less, else when its last sample is at least retain seconds old, and one without a
      // sample is kept.
      if (anchor->isLogicallyDeleted()) return true;
      const ZORSample* last = anchor->getLastSample();
      if (anchor->isObsoletePending()) {
        if (retain <= 0) return true;
        return last && now - static_cast<std::int64_t>(last->getSampleTime()) >= retain;
      }
      if (!last || !last->isIntervalSample()) return false;
      const std::int64_t age = now - static_cast<std::int64_t>(last->getSampleTime());
      // Only interval samples age out: with a duration of 60 and a retention of 3600, an age of
      // 3700 removes the anchor and an age of 100 keeps it.
      return age > 2 * static_cast<std::int64_t>(last->getDuration()) && age > retain;
    });
  }
}

void ZORApplicationServerBase::giveBackRoomOfDisconnectedServers() {
  // takeRoomWanted takes the request; when the walk cannot get the registry lock, wantRoom sets it
  // again for a later try.
  if (!ResourceAnchorTable::takeRoomWanted()) return;
  if (!giveBackRoom(0, 0)) ResourceAnchorTable::wantRoom();
}

// Returns false only when the registry lock cannot be had without waiting, so the caller may try
// again later.
bool ZORApplicationServerBase::giveBackRoom(std::size_t count, std::size_t bytes) {
  if (!ResourceAnchorTable::giveBackMayFindRoom(this)) return true;
  ZORApplicationContext* registry = agent() ? agent()->getRegistry() : nullptr;
  if (!registry) return true;
  // The round is read before the lock and the walk, and passed to nothingLeftToGiveBack at the
  // end.
  const std::uint64_t round = ResourceAnchorTable::giveBackRound();
  // Never waits: the drawer may hold its server lock, its list locks, or
  // (a table request's resource-data road) the registry lock already.
  ZORAutoLock hold(registry->getLock(), ZORLock::Shared, ZORLock::NoWait);
  if (!hold.held()) return false;
  ResourceAnchorTable::giveBackWalkStarted();
  bool busy = false;
  bool keptOwn = false;
  for (ZORApplicationServerBase* server : registry->servers()) {
    // Room enough: the servers not reached keep theirs, and the next walk
    // may still find them.
    if (ResourceAnchorTable::roomFor(count, bytes)) return true;
    // A server with a connected profiler never gives back anchors.
    if (server->isConnectedWithProfiler()) continue;
    // The drawer's own are not taken from it, but another server's walk
    // may take them.
    if (server == this) {
      if (anchors_.account().count() != 0) keptOwn = true;
      continue;
    }
    // Its account counts its anchors: one that holds nothing has none.
    if (server->getAnchorTable().account().count() == 0) continue;
    // Lists count toward the total given back, and the trace is limited to the minute's first
    // server.
    const std::size_t given = server->giveBackAnchors(busy);
    if (given != 0 && (RAS1_Flags(RAS1_unit) & RAS1_ERROR) &&
        ResourceAnchorTable::dropLines().note(ResourceAnchorTable::GaveBack) == 1)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Application server %s has no collector: its %zu resources are given back to the process budget "
                  "for application server %s, and learned again at its next collection; further servers giving "
                  "back are counted once a minute",
                  server->getServerName().c_str(), given, getServerName().c_str());
  }
  // Every server without a collector was seen: none holds anchors now,
  // unless a busy one was skipped, which the next walk may find free. What
  // the drawer kept, only another server's walk can take: the drawer's own
  // refused draws need not walk again.
  if (!busy) ResourceAnchorTable::nothingLeftToGiveBack(round, keptOwn ? this : nullptr);
  return true;
}

std::size_t ZORApplicationServerBase::giveBackAnchors(bool& busy) {
  // A server whose lock is held elsewhere is marked busy, so the walk does not report that nothing
  // is left.
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive, ZORLock::NoWait);
  if (!hold.held()) {
    busy = true;
    return 0;
  }
  // Asked again under the lock: a collector adopted since the walk looked
  // files its first resources under this lock, so one not seen here has
  // filed nothing yet, and what is deleted is only what its server held
  // before it came.
  if (isConnectedWithProfiler()) return 0;
  const std::size_t given = anchors_.size();
  // As the housekeeper's removal: nothing outside the server lock keeps an
  // anchor (cached requests hold clones of patterns).
  if (given != 0) anchors_.destroyAll();
  // The lists are cleared at the next adoption anyway: kept meanwhile, a
  // server that filled them and left would hold that room for good.
  return given + giveBackLists(busy);
}

bool ZORApplicationServerBase::anyAnchorOfSource(ZORSample::DataSource source) const {
  // True when any sample type of the source has at least one anchor.
  for (int type = 0; type < ResourceAnchorTable::kNumSampleTypes; ++type)
    if (ZORSample::getDataSource(type) == source && !anchors_.anchorsOfType(type).empty()) return true;
  return false;
}
