/*
 * Builds the agent at startup, runs it and tears it down. The constructor reads trace switches
 * from the environment, forms a configuration path prefix and reads the configuration. A nonzero
 * code from that read ends construction before any framework registration or thread start, leaving
 * isInitialised at 0. Otherwise it registers with the framework, creates and starts each
 * background service, and only then registers the command callback and publishes the initialised
 * flag. The destructor shuts every service down before destroying any, in the order their threads
 * rely on one another.
 */
#include "agent/Agent.h"

#include <strings.h>

#include <cstring>

#include "agent/ConfigParms.h"
#include "appserver/ApplicationContext.h"
#include "appserver/LogFileCollector.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "appserver/ResourceManagerProxy.h"
#include "appserver/SystemCommandManager.h"
#include "platform/BaseServices.h"
#include "platform/Ctira.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "runtime/GuardedOperation.h"
#include "runtime/HouseKeeper.h"
#include "runtime/Log.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/UTF8Handler.h"
#include "tables/generated/Tables.h"

namespace {

RAS1_Unit RAS1_unit{"ZORAAGNT"};

// Matches the value case-insensitively against the table. YES and MINOR give the same word, and
// anything unmatched gives 0, including the default NO.
int internalTraceWord(const std::string& value) {
  struct Word {
    const char* text;
    int flags;
  };
  static constexpr Word words[] = {
      {"YES", 0x1e00}, {"MINOR", 0x1e00}, {"PRIVATE", 0x0e00}, {"RESTRICTED", 0x0600}, {"PUBLIC", 0x0200},
  };
  for (const Word& word : words)
    if (strcasecmp(value.c_str(), word.text) == 0) return word.flags;
  return 0;
}

}  // namespace

ZORAgent* ZORAgent::agent() { return dynamic_cast<ZORAgent*>(ZORAgentServices::instance()); }

ZORAgent::ZORAgent(const char*) {
  // Only the exact upper-case value NO turns the component trace off, and an unset variable counts
  // as YES. With no trace, saveComponentTraceEntry returns 0.
  if (std::string(BSS1_GetEnv("ZOR_AGENT_COMPONENT_TRACE", "YES")) != "NO")
    componentTrace_ = std::make_unique<ZORAgentFrameworkComponentTrace>(ZORAgentFrameworkComponentTrace::DefaultMaximumEntries);

  setInternalTrace(0, 0);
  const int traceWord = internalTraceWord(std::string(BSS1_GetEnv("ZOR_INTERNAL_TRACE", "NO")));
  // A zero word also gives a table size of zero, so an unrecognised value switches internal
  // tracing off entirely.
  setInternalTrace(traceWord, traceWord ? DefaultTraceTableSize : 0);

  config_ = std::make_unique<ZORConfigParms>();

  configPrefix_ = std::string(BSS1_GetEnv("ZOR_CONFIG_DIR", ""));
  // A separator is added only to a non-empty directory that lacks one, so an unset variable leaves
  // a bare system-name prefix. Example: directory /etc/zr and system host1 give /etc/zr/host1_, to
  // which readFromFile appends its file name.
  if (!configPrefix_.empty() && configPrefix_.back() != '/' && configPrefix_.back() != '\\') configPrefix_ += '/';
  configPrefix_ += getCurrentSystemName();
  configPrefix_ += '_';

  if (config_->readFromFile(configPrefix_.c_str()) != 0) return;

  // readFromFile has already marked the configuration ready, so this call, which waits for
  // readiness, returns at once.
  ZORAgentConfigParms* agentValues = getConfigParms();
  if (ZORProductEventCollector* events = getProductEventCollector())
    events->setMaxSamples(agentValues->getLogFileMessagesMax());

  IRA_SetAffinity("0000000000000000000000000000001000000000000");
  IRA_SetAffinity("AFF_FEAT_INTERNATIONALIZATION");
  IRA_SetSubsystemId(ZORUTF8Handler(agentValues->getAgentId()).convertToSBLocalString(nullptr).c_str());
  IRA_RegisterAgentLoader(&ZORAgent::LoadAgents);
  IRA_SetCurrency(2, 100);
  std::memset(versionBuffer(), 0, 9);
  IRA_SetVersionUsingProduct("ZR", versionBuffer(), 9);

  registry_ = std::make_unique<ZORApplicationContext>(configPrefix_.c_str(), kRegistryLoadDelaySeconds.load());
  setRegistry(registry_.get());
  registry_->startBackgroundThread();

  // getProxy may give null; then no proxy is registered or started, and the destructor skips it.
  proxy_.reset(ZORResourceManagerProxy::getProxy());
  if (proxy_) {
    setProxy(proxy_.get());
    proxy_->startBackgroundThread();
  }

  logFileCollector_ = std::make_unique<ZORLogFileCollector>();
  ZORLogFileCollector::setAgentCollector(logFileCollector_.get());
  logFileCollector_->startBackgroundThread();

  // Held as a raw pointer because the destructor may leave a manager whose script is still running
  // undeleted.
  commandManager_ = new ZORSystemCommandManager();
  commandManager_->startBackgroundThread();
  setSystemCommandManager(commandManager_);

  listener_ = std::make_unique<ZORProfilerSocketMonitor>(
      effectiveCollectorPort(agentValues ? agentValues->getCollectorSessionPort() : 0));
  listener_->startBackgroundThread();

  // The callback captures this, which is why the destructor resets the housekeeper before anything
  // else it could reach.
  houseKeeper_ = std::make_unique<ZORHouseKeeper>(
      [this](int source) { removeObsoleteResourceAnchorsByTime(static_cast<ZORSample::DataSource>(source)); });
  houseKeeper_->startBackgroundThread();

  IRA_RegisterCommandCallback(CommandPrefix, &ZORAgent::handleCTCommand);
  IRA_SetCurrency(2, 10);
  // The release store pairs with the acquire load in isInitialised, so a thread that sees 1 also
  // sees every member set above.
  initialised_.store(1, std::memory_order_release);
}

ZORAgent::~ZORAgent() {
  // Set first, with release order, so that threads checking isTerminating during the shutdown
  // below see it.
  terminating_.store(1, std::memory_order_release);
  houseKeeper_.reset();

  if (listener_) listener_->shutdown();
  if (proxy_) proxy_->shutdown();
  if (registry_) registry_->shutdown();
  if (logFileCollector_) logFileCollector_->shutdown();
  // An operator call bexmain left running (a rows request waiting for a
  // collector) has ended now that the collectors are let go; it must be over
  // before the servers and the command manager it may use are destroyed.
  IRA_JoinOperatorWorkers();
  // So have the collections those calls stopped waiting for.
  onDemand_.joinAll();

  listener_.reset();
  ZORLogFileCollector::setAgentCollector(nullptr);
  logFileCollector_.reset();
  config_.reset();
  setRegistry(nullptr);
  registry_.reset();
  // After the registry: servers' threads keep the proxy they took at their
  // start, and a server's destructor lets go of it through the proxy.
  if (proxy_) {
    setProxy(nullptr);
    proxy_.reset();
  }

  // The runner's thread would otherwise outlive the environment it logs
  // through. A script still running keeps it to the process's end, and it
  // then touches nothing of the environment.
  if (commandManager_) {
    setSystemCommandManager(nullptr);
    commandManager_->requestStop();
    // The manager is deleted if its script ends within the wait or if abandon fails. Only a
    // successful abandon leaves it undeleted, with an error trace.
    if (commandManager_->waitForCompletion(kCommandManagerWaitSeconds.load()) || !commandManager_->abandon()) {
      delete commandManager_;
    } else if (RAS1_Flags(RAS1_unit) & RAS1_ERROR) {
      RAS1_Printf(RAS1_unit, __LINE__, "A system command is still running; its runner is left to the process's end");
    }
    commandManager_ = nullptr;
  }
  componentTrace_.reset();
}

int ZORAgent::Process(int argc, char** argv) {
  if (ZOR_Agent_Log* log = getAgentLog()) log->LogMessage(__FILE__, "ZORAgent::Process", __LINE__, 1);
  if (registry_) registry_->start();
  int result = 0;
  // If the guarded run reports a nonzero code, Process returns 0 instead of bexmain's result.
  if (ZORGuardedOperation::run(RAS1_unit, "ZORAgent :: Process", [&] { result = bexmain(argc, argv); }) != 0)
    return 0;
  return result;
}

// Registered with the framework as the agent loader. After every table's init, it releases the
// samples the product event collector held back, but only once an environment has been published.
unsigned long ZORAgent::LoadAgents() {
  zor_zorapp_init();
  zor_zorapsrv_init();
  zor_zorapsst_init();
  zor_zorloganal_init();
  zor_zorcache_init();
  zor_zorcacht_init();
  zor_zorcontnr_init();
  zor_zordatas_init();
  zor_zordbconp_init();
  zor_zorcntrop_init();
  zor_zorejb_init();
  zor_zorgcact_init();
  zor_zorgcaf_init();
  zor_zorgccyc_init();
  zor_zorj2c_init();
  zor_zorjmssum_init();
  zor_zorprev_init();
  zor_zorrequest_init();
  zor_zorservlt_init();
  zor_zorservs_init();
  zor_zorthrdp_init();
  zor_zortrans_init();
  zor_zorreqsel_init();
  zor_zorwlmcl_init();
  zor_zorwlmsr_init();
  zor_zorreqhis_init();
  zor_zorqzmsv_init();
  zor_zorqzmip_init();
  zor_zorqzmqm_init();
  if (ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire))
    if (ZORProductEventCollector* events = env->getProductEventCollector()) events->releasePendingSamples();
  return 0;
}

int ZORAgent::lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait) { return agentLock_.get(type, wait); }

void ZORAgent::release(ZORLock::LockRequestType type) { agentLock_.release(type); }

// Blocks until the configuration is marked ready, and gives null once the destructor has reset
// config_.
ZORAgentConfigParms* ZORAgent::getConfigParms() { return config_ ? config_->getAgentConfigParms() : nullptr; }

ZORAppServerConfigParms* ZORAgent::getConfigParms(const char* name, const char* root) {
  return config_ ? config_->getAppServerConfigParms(name, root) : nullptr;
}

int ZORAgent::saveComponentTraceEntry(ZORAgentFrameworkComponentTraceEntry* entry) {
  if (!componentTrace_) return 0;
  componentTrace_->insert(entry);
  return 1;
}
