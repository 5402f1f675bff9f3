// The agent's loaded configuration: the agent-wide values, the default
// application-server set and one set per application-server section of the
// configuration file. Read once at start-up; the getters wait until reading
// has finished, then read without a lock since nothing changes afterwards.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/AgentConfigParms.h"
#include "appserver/AppServerConfigParms.h"
#include "runtime/Event.h"
#include "runtime/MemoryManager.h"
#include "runtime/ReturnCode.h"

namespace PQW {
class AgentConfig;
}

class ZORConfigParms : public ZORMemoryManager {
 public:
  static constexpr const char* DefaultSetName = "All Application Servers default";
  static constexpr const char* FileName = "zr.cfg";

  // Every built-in default, not ready.
  ZORConfigParms();
  ~ZORConfigParms() override;
  ZORConfigParms(const ZORConfigParms&) = delete;
  ZORConfigParms& operator=(const ZORConfigParms&) = delete;

  // Reads prefix + "zr.cfg", marks the object ready, prints it. Always 0:
  // an unreadable file leaves the built-in defaults.
  ZORReturnCode readFromFile(const char* prefix);
  // The reader's walk over a parsed configuration (the file reader and the
  // fuzz target share it); does not mark the object ready.
  void applyConfig(const PQW::AgentConfig& config);
  // Marks ready and wakes the getters.
  void markReady();

  void waitUntilReady();
  ZORAgentConfigParms* getAgentConfigParms();
  // The server's own set, else the default set; never null, not owned.
  ZORAppServerConfigParms* getAppServerConfigParms(const char* name, const char* serverRoot);
  // The whole configuration as one trace record.
  void print();
  // The text print writes.
  std::string printText() const;
  static int isNumeric(const char* text);

  // "%d"-like scan, range-checked: blanks, an optional sign, digits. The
  // previous value stays (with a trace naming the text) when there are no
  // digits or the number is beyond int.
  static int scanInteger(const char* text, int previous);

  std::size_t serverSetCount() const { return serverSets_.size(); }

 private:
  void applyDefaults();
  void applyBasic(std::string_view key, const char* value);
  void applyAdvancedAgent(std::string_view key, const char* value);
  void applyAdvancedJ2EE(std::string_view key, const char* value);
  void addServerSection(const char* sectionName, const char* id, const std::vector<std::pair<std::string, std::string>>& entries);

  std::vector<std::unique_ptr<ZORAppServerConfigParms>> serverSets_;
  ZORAgentConfigParms agent_;
  ZORAppServerConfigParms defaultSet_{DefaultSetName};
  ZOREvent ready_;
  std::atomic<int> readyFlag_{0};
};
