// What the server model asks of the agent: its configuration, its naming
// rules (host identity, subnode names, the node a framework request aims
// at), the registry and proxy set at start-up, and the version text. The
// agent object of the controller derives from this; the model reaches it
// through instance() and copes with none (no configuration, no registry).
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

class ctira;
class ZORAgentConfigParms;
class ZORAppServerConfigParms;
class ZORApplicationContext;
class ZORResourceManagerProxy;
class ZORSystemCommandManager;

class ZORAgentServices {
 public:
  // The framework's subnode-name limit, in bytes.
  static constexpr std::size_t kSubnodeNameLimit = 32;
  static constexpr const char* kSubnodeSuffix = "ZORS";
  static constexpr const char* kHostSuffix = "ZORA";
  static constexpr const char* kComponentCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789$#_";
  // The agent's build level, the value every accepted collector is answered.
  static constexpr long long ProductBuildLevel = 6005164;
  static constexpr unsigned short kDefaultCollectorPort = 63335;

  // The collector session port to listen on: the configured value when it
  // is a port, else 63335. 0 means "not set"; any other value outside
  // 1..65535 is traced, never cut to 16 bits.
  static unsigned short effectiveCollectorPort(long long configured);
  // The same for this agent's configuration (63335 without one).
  unsigned short getEffectiveCollectorPort();

  // Becomes the one instance.
  ZORAgentServices();
  // Stops being it.
  virtual ~ZORAgentServices();
  ZORAgentServices(const ZORAgentServices&) = delete;
  ZORAgentServices& operator=(const ZORAgentServices&) = delete;

  // The live instance, or null.
  static ZORAgentServices* instance() { return instance_.load(std::memory_order_acquire); }

  // The agent values, or null without configuration.
  virtual ZORAgentConfigParms* getConfigParms() = 0;
  // A server's set by name and root (the set is not owned), or null.
  virtual ZORAppServerConfigParms* getConfigParms(const char* name, const char* serverRoot) = 0;
  // Non-zero once the agent has begun to end.
  virtual int isTerminating() const { return 0; }

  // The host's node name without its domain, in UTF-8; filled once.
  std::string getCurrentSystemName();
  // Agent id, ':', system name, ':', "ZORA"; at most 32 bytes. The argument
  // is not used.
  std::string getHostName(const std::string& unused);
  // first ':' second ':' "ZORS", both components cleaned and cut so the
  // result stays within 32 bytes.
  std::string assembleSubnodeName(std::string first, std::string second);
  // The same rule without an agent.
  static std::string formSubnodeName(std::string first, std::string second);
  // Every byte outside the allowed characters becomes '_'; returns a copy.
  static std::string editSubNodeComponent(std::string& component);
  // The node a framework request is aimed at (trailing blanks removed).
  static std::string DetermineName(ctira* request, int row);
  // What stands before the first '.' of a node name.
  static std::string cutDomain(const char* nodeName);

  ZORApplicationContext* getRegistry() const { return registry_.load(std::memory_order_acquire); }
  void setRegistry(ZORApplicationContext* registry) { registry_.store(registry, std::memory_order_release); }
  ZORResourceManagerProxy* getProxy() const { return proxy_.load(std::memory_order_acquire); }
  void setProxy(ZORResourceManagerProxy* proxy) { proxy_.store(proxy, std::memory_order_release); }
  // The one script runner, set at start-up before the registry loads and
  // the listener opens; null only in tests that give none.
  ZORSystemCommandManager* getSystemCommandManager() const {
    return systemCommandManager_.load(std::memory_order_acquire);
  }
  void setSystemCommandManager(ZORSystemCommandManager* manager) {
    systemCommandManager_.store(manager, std::memory_order_release);
  }
  // The buffer the framework fills with the version text at start-up.
  char* versionBuffer() { return version_; }
  std::string getVersionText() const { return std::string(version_, strnlen(version_, sizeof version_)); }

 protected:
  // Lets tests pin the name instead of asking the system.
  void setSystemNameForTest(const std::string& name);

 private:
  static std::atomic<ZORAgentServices*> instance_;

  std::once_flag systemNameOnce_;
  std::string systemName_;
  std::atomic<ZORApplicationContext*> registry_{nullptr};
  std::atomic<ZORResourceManagerProxy*> proxy_{nullptr};
  std::atomic<ZORSystemCommandManager*> systemCommandManager_{nullptr};
  char version_[9] = {};
};
