/*
 * Holds the agent's global settings, a default server set and per-server sets, filled from a
 * parsed configuration file. The constructor sets built-in defaults. readFromFile parses the file,
 * or failing that parses by the name zr, and applyConfig routes each section's entries to a key
 * handler chosen by section name. Any other section becomes a server definition, copied from the
 * default set as it stands at that moment. Readers block in waitUntilReady until readFromFile
 * marks the values ready, which it does whether or not parsing succeeded, and print writes the
 * result to the trace.
 */
#include "agent/ConfigParms.h"

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/PqwConfig.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCCOPA"};

// Every detailed trace in this file is gated on the dump flag of this unit.
bool traced() { return RAS1_Flags(RAS1_unit) & RAS1_DUMP; }

// A text for the trace, its own bytes only (no terminator shown).
ZORDebug_PrintUTF8 shown(const char* text) {
  // Null and empty text both print as an empty string, passed with length -1.
  return ZORDebug_PrintUTF8(text && *text ? text : "", text && *text ? static_cast<int>(std::strlen(text)) : -1);
}

// Any action other than 1 prints as FIXEDINTERVAL, including the 2 that applyBasic sets.
const char* requestWord(int action) { return action == 1 ? "ONDEMAND" : "FIXEDINTERVAL"; }

const char* enabledWord(int value) {
  if (value == 0) return "DISABLED";
  if (value == 1) return "ENABLED";
  return "*invalid*";
}

const char* levelWord(int value) {
  switch (value) {
    case 0:
      return "DISABLED";
    case 1:
      return "LEVEL1";
    case 2:
      return "LEVEL2";
    default:
      return "*invalid*";
  }
}

void appendLine(std::string& out, int indent, const char* format, ...) __attribute__((format(printf, 3, 4)));
void appendLine(std::string& out, int indent, const char* format, ...) {
  // Four spaces per indent level. vsnprintf cuts a longer line to 1199 characters rather than
  // overflowing the buffer.
  out.append(static_cast<std::size_t>(indent) * 4, ' ');
  char line[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
  out += '\n';
}

}  // namespace

ZORConfigParms::ZORConfigParms() { applyDefaults(); }

ZORConfigParms::~ZORConfigParms() = default;

// Only these agent fields get defaults here; the default set's values come from
// setBuiltInDefaults.
void ZORConfigParms::applyDefaults() {
  agent_.setAgentId("");
  agent_.setVersion(600);
  agent_.setCollectorSessionPort(63335);
  agent_.setLogScanInterval(60);
  agent_.setRetainProductEvents(100);
  agent_.setSocketReceiveTimeout(300);
  agent_.setLogFileMessagesMax(100);
  agent_.setRetainLogFileEvents(100);

  ZORAppServerConfigParms& set = defaultSet_;
  set.setName(ZORUTF8Handler::createFromLocalString(DefaultSetName).c_str());
  set.setBuiltInDefaults();
}

// Null and empty text count as numeric, while a sign or a blank makes text non-numeric, so -5
// gives 0.
int ZORConfigParms::isNumeric(const char* text) {
  if (!text) return 1;
  for (const char* p = text; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  return 1;
}

// The blanks, sign and digits "%d" would read, but a number beyond int keeps
// the previous value instead of being undefined.
int ZORConfigParms::scanInteger(const char* text, int previous) {
  // Null text keeps the previous value, and so does text with no digit after its optional blanks
  // and one sign.
  if (!text) return previous;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return previous;
  long long value = 0;
  // Reading stops at the first non-digit, so 12abc reads as 12.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    // Accumulation stops once the value passes INT_MAX + 1, so a long digit string cannot overflow
    // long long. -2147483648 still gets through: its value 2147483648 equals the bound, is negated
    // and fits.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  // Example: 3000000000 exceeds INT_MAX, so it is traced and the previous value is returned.
  if (value > INT_MAX || value < INT_MIN) {
    RAS1_Printf(RAS1_unit, __LINE__, "Number %s out of range; value %d kept", shown(text).c_str(),
                previous);
    return previous;
  }
  return static_cast<int>(value);
}

void ZORConfigParms::applyBasic(std::string_view key, const char* value) {
  ZORAppServerConfigParms& set = defaultSet_;
  const std::string_view word(value);
  // Comparisons are case-sensitive. Any sample method other than ONDEMAND selects action 2, and
  // only DISABLE turns GC monitoring off.
  if (key == "ZOR_REQ_SAMPLEMETHOD") {
    set.setRequestCollectAction(word == "ONDEMAND" ? 1 : 2);
  } else if (key == "ZOR_RESOURCE_SAMPLEMETHOD") {
    set.setResourceCollectAction(word == "ONDEMAND" ? 1 : 2);
  } else if (key == "ZOR_GC_MONITORING") {
    set.setGCCollectAction(word == "DISABLE" ? 0 : 1);
  } else if (key == "ZOR_ALT_NODEID") {
    agent_.setAgentId(value);
  } else if (key == "ZOR_REQ_MONITORING_LEVEL") {
    if (word == "DISABLE") set.setWorkloadCollectLevel(0);
    if (word == "LEVEL1") set.setWorkloadCollectLevel(1);
    if (word == "LEVEL2") set.setWorkloadCollectLevel(2);
  } else if (key == "ZOR_RESOURCE_MONITORING") {
    if (word == "DISABLE") set.setResourceCollectEnabled(0);
    if (word == "ENABLE") set.setResourceCollectEnabled(1);
  }
}

void ZORConfigParms::applyAdvancedAgent(std::string_view key, const char* value) {
  if (key == "ZOR_MAX_AGENTLOG_MSGS") {
    agent_.setLogFileMessagesMax(scanInteger(value, agent_.getLogFileMessagesMax()));
  } else if (key == "ZOR_PORT") {
    agent_.setCollectorSessionPort(scanInteger(value, agent_.getCollectorSessionPort()));
  } else if (key == "ZOR_ALT_NODEID") {
    agent_.setAgentId(value);
  }
}

void ZORConfigParms::applyAdvancedJ2EE(std::string_view key, const char* value) {
  ZORAppServerConfigParms& set = defaultSet_;
  // One interval feeds both the default set and the agent. When the text is not a number, the
  // agent's current value is kept.
  if (key == "ZOR_APPSRVR_LOGSCANINTERVAL") {
    const int interval = scanInteger(value, agent_.getLogScanInterval());
    set.setLogScanInterval(interval);
    agent_.setLogScanInterval(interval);
  } else if (key == "ZOR_GC_LOG_SCANINTERVAL") {
    set.setGCCollectPollFrequency(scanInteger(value, set.getGCCollectPollFrequency()));
  } else if (key == "ZOR_REQ_FIXEDINTERVAL_TIME") {
    set.setRequestCollectPollFrequency(scanInteger(value, set.getRequestCollectPollFrequency()));
  } else if (key == "ZOR_REQ_ONDEMAND_MAXSAMPLEAGE") {
    set.setRequestCollectAgeMax(scanInteger(value, set.getRequestCollectAgeMax()));
  } else if (key == "ZOR_RESOURCE_FIXEDINTERVAL_TIME") {
    set.setResourceCollectPollFrequency(scanInteger(value, set.getResourceCollectPollFrequency()));
  } else if (key == "ZOR_RESOURCE_ONDEMAND_MAXSAMPLEAGE") {
    set.setResourceCollectAgeMax(scanInteger(value, set.getResourceCollectAgeMax()));
  } else if (key == "ZOR_REQ_SAMPLE_RATE") {
    set.setWorkloadCapturePercent(scanInteger(value, set.getWorkloadCapturePercent()));
  }
}

void ZORConfigParms::addServerSection(const char*, const char* id,
                                      const std::vector<std::pair<std::string, std::string>>& entries) {
  // A section without an ID is ignored. After conversion the alias and the server name must be
  // non-empty, while the root may stay empty.
  if (!id) return;
  const std::string alias = ZORUTF8Handler::createFromLocalString(id);
  std::string name;
  std::string root;
  for (const auto& [key, value] : entries) {
    if (key == "ZOR_APPSRVR_NAME") name = ZORUTF8Handler::createFromLocalString(value.c_str());
    if (key == "ZOR_APPSRVR_ROOT") root = ZORUTF8Handler::createFromLocalString(value.c_str());
  }
  if (alias.empty() || name.empty()) {
    if (traced())
      RAS1_Printf(RAS1_unit, __LINE__, "Missing fields for section %s, AppServer name %s, AppServer root %s",
                  shown(alias.c_str()).c_str(), shown(name.c_str()).c_str(),
                  shown(root.c_str()).c_str());
    return;
  }
  // A section is a duplicate when its alias is already used, or when the same name and root pair
  // already exists. The check covers the default set and each earlier server set.
  auto isDuplicate = [&](const ZORAppServerConfigParms& set) {
    if (alias == set.getSubnodeAliasName()) {
      if (traced())
        RAS1_Printf(RAS1_unit, __LINE__, "Duplicate section %s Subnode alias already exists",
                    shown(alias.c_str()).c_str());
      return true;
    }
    if (name == set.getName() && root == set.getServerRoot()) {
      if (traced())
        RAS1_Printf(RAS1_unit, __LINE__, "Duplicate section %s AppServer name %s, AppServer root %s already exists",
                    shown(alias.c_str()).c_str(), shown(name.c_str()).c_str(),
                    shown(root.c_str()).c_str());
      return true;
    }
    return false;
  };
  if (isDuplicate(defaultSet_)) return;
  for (const auto& set : serverSets_)
    if (isDuplicate(*set)) return;
  // The new set starts as a copy of the default set as it is now. Only basic and J2EE values read
  // from sections before this one carry into it.
  auto set = std::make_unique<ZORAppServerConfigParms>(defaultSet_);
  set->setSubnodeAliasName(alias.c_str());
  set->setName(name.c_str());
  set->setServerRoot(root.c_str());
  serverSets_.push_back(std::move(set));
  if (traced())
    RAS1_Printf(RAS1_unit, __LINE__, "Added Section %s AppServer name %s, AppServer root %s",
                shown(alias.c_str()).c_str(), shown(name.c_str()).c_str(),
                shown(root.c_str()).c_str());
}

void ZORConfigParms::applyConfig(const PQW::AgentConfig& config) {
  const PQW::String instanceName("");
  // Only the instance with an empty name is read.
  const PQW::ConfigBase* instance = config.getInstance(instanceName);
  if (!instance) {
    if (traced()) RAS1_Printf(RAS1_unit, __LINE__, "Instance %s not found", "");
    return;
  }
  for (unsigned i = 0; i < instance->getNumSections(); ++i) {
    const PQW::ConfigSection* section = instance->getSection(i);
    if (!section) continue;
    const PQW::String sectionName = section->getName();
    using Apply = void (ZORConfigParms::*)(std::string_view, const char*);
    Apply apply = nullptr;
    // A section not named by one of these three is handled as a server section below.
    if (sectionName == "Basic_Config") apply = &ZORConfigParms::applyBasic;
    if (sectionName == "Advanced_Agent_Config") apply = &ZORConfigParms::applyAdvancedAgent;
    if (sectionName == "Advanced_J2EE_Config") apply = &ZORConfigParms::applyAdvancedJ2EE;
    const std::vector<PQW::String> names = section->getEntryNames();
    if (apply) {
      for (const PQW::String& entry : names) {
        PQW::String value;
        // Entries whose value cannot be read are skipped, and a null value reaches the handler as
        // an empty string.
        if (!section->getEntryValue(entry, value)) continue;
        const char* text = value.c_str();
        (this->*apply)(entry.view(), text ? text : "");
      }
      continue;
    }
    // Only the name and root entries of a server section are read; the last
    // value of each stands, as a lookup by name gives it.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const PQW::String& entry : names) {
      if (!(entry == "ZOR_APPSRVR_NAME") && !(entry == "ZOR_APPSRVR_ROOT")) continue;
      PQW::String value;
      if (section->getEntryValue(entry, value)) entries.emplace_back(std::string(entry.view()), std::string(value.view()));
    }
    const PQW::String id = section->getID();
    const std::string idText(id.view());
    const std::string nameText(sectionName.view());
    // A null section ID is passed as null, and addServerSection then drops the section.
    addServerSection(nameText.c_str(), id.isNull() ? nullptr : idText.c_str(), entries);
  }
}

void ZORConfigParms::markReady() {
  // The flag is stored with release order before the post, so a waiter that wakes or polls sees
  // the values written before it.
  readyFlag_.store(1, std::memory_order_release);
  ready_.post();
}

ZORReturnCode ZORConfigParms::readFromFile(const char* prefix) {
  const std::string path = std::string(prefix ? prefix : "") + FileName;
  if (traced()) {
    RAS1_Printf(RAS1_unit, __LINE__, "Read configuration file=%s", shown(path.c_str()).c_str());
    RAS1_Printf(RAS1_unit, __LINE__, "Read PC=%s instance=%s configuration file", "zr", "");
  }
  const PQW::String instances[1] = {PQW::String("")};
  PQW::ConfigParser parser;
  PQW::AgentConfig config;
  bool parsed = parser.parseConfigFromFile(path.c_str(), &config);
  // When the file cannot be parsed, the parser is asked for the configuration by the name zr and
  // the empty instance. If that fails too, the defaults stand.
  if (!parsed) parsed = parser.parseConfig(PQW::String("zr"), instances[0], &config);
  if (parsed) applyConfig(config);
  // The values are marked ready on every path, so readers in waitUntilReady are released even when
  // nothing was parsed. The returned code is always 0.
  markReady();
  print();
  return ZORReturnCode(0);
}

// Waits in short timed rounds and rechecks the flag each time, so it does not depend on catching a
// single post.
void ZORConfigParms::waitUntilReady() {
  while (!readyFlag_.load(std::memory_order_acquire)) ready_.waitWithTimeout(1);
}

ZORAgentConfigParms* ZORConfigParms::getAgentConfigParms() {
  waitUntilReady();
  return &agent_;
}

// Looks first for a server set matching both name and root, with a null root treated as empty. It
// then tries the name with an empty root, and finally falls back to the default set. Example: srv1
// with root /opt/a tries the pair (srv1, /opt/a), then (srv1, empty).
ZORAppServerConfigParms* ZORConfigParms::getAppServerConfigParms(const char* name, const char* serverRoot) {
  waitUntilReady();
  if (!name) {
    if (traced()) RAS1_Printf(RAS1_unit, __LINE__, "Application Server name is NULL; using default parameters");
    return &defaultSet_;
  }
  if (traced())
    RAS1_Printf(RAS1_unit, __LINE__, "Find Server %s and Server Root %s", shown(name).c_str(),
                !serverRoot ? "(null)" : (*serverRoot ? shown(serverRoot).c_str() : "(none)"));
  auto find = [&](const char* root) -> ZORAppServerConfigParms* {
    // Matching is done by isEqual against a temporary set built from the name and root.
    const ZORAppServerConfigParms pattern(name, root ? root : "");
    for (const auto& set : serverSets_)
      if (set->isEqual(&pattern)) return set.get();
    return nullptr;
  };
  if (ZORAppServerConfigParms* found = find(serverRoot)) return found;
  if (traced()) RAS1_Printf(RAS1_unit, __LINE__, "Find Server %s and Server Root %s", shown(name).c_str(), "(none)");
  if (ZORAppServerConfigParms* found = find("")) return found;
  if (traced())
    RAS1_Printf(RAS1_unit, __LINE__,
                "Configuration parameters not found for application server <%s>; using default parameters",
                shown(name).c_str());
  return &defaultSet_;
}

std::string ZORConfigParms::printText() const {
  std::string out;
  appendLine(out, 0, "ZORAgent configuration parameters:");
  appendLine(out, 1, "Global parameters:");
  appendLine(out, 2, "Agent Id ............................. %s", agent_.getAgentId());
  appendLine(out, 2, "Collector Session Port ............... %d", agent_.getCollectorSessionPort());
  appendLine(out, 2, "Log File Maximum Messages ............ %d", agent_.getLogFileMessagesMax());
  auto printSet = [&out](const ZORAppServerConfigParms& set) {
    appendLine(out, 1, "Application Server <%s> configuration parameters:", shown(set.getName()).c_str());
    appendLine(out, 2, "Subnode Alias Name ................... %s", shown(set.getSubnodeAliasName()).c_str());
    appendLine(out, 2, "Server Root .......................... %s", shown(set.getServerRoot()).c_str());
    appendLine(out, 2, "Collector Session Sample Interval .... %d", set.getCollectorSessionSampleInterval());
    appendLine(out, 2, "Log Scan Interval .................... %d", set.getLogScanInterval());
    appendLine(out, 2, "Collecting Request Data .............. %s", requestWord(set.getRequestCollectAction()));
    appendLine(out, 2, "Collecting Request Fixed Interval .... %d", set.getRequestCollectPollFrequency());
    appendLine(out, 2, "Collecting Request Maximum Age ....... %d", set.getRequestCollectAgeMax());
    appendLine(out, 2, "Collecting Resource Data ............. %s", requestWord(set.getResourceCollectAction()));
    appendLine(out, 2, "Collecting Resource Fixed Interval ... %d", set.getResourceCollectPollFrequency());
    appendLine(out, 2, "Collecting Resource Maximum Age ...... %d", set.getResourceCollectAgeMax());
    appendLine(out, 2, "Collecting Verbose GC Data ........... %s", set.getGCCollectAction() == 0 ? "DISABLE" : "ENABLE");
    appendLine(out, 2, "Verbose GC Poll Frequency ............ %d", set.getGCCollectPollFrequency());
    appendLine(out, 2, "Resource Monitoring .................. %s", enabledWord(set.getResourceCollectEnabled()));
    appendLine(out, 2, "Workload Capture ..................... %d%%", set.getWorkloadCapturePercent());
    appendLine(out, 2, "Workload Monitoring Level ............ %s", levelWord(set.getWorkloadCollectLevel()));
  };
  // The default set is printed first, then each server set in the order it was added.
  printSet(defaultSet_);
  for (const auto& set : serverSets_) printSet(*set);
  return out;
}

// The whole report goes out as one trace call, without the dump-flag check that the other traces
// use.
void ZORConfigParms::print() {
  const std::string text = printText();
  RAS1_Printf(RAS1_unit, __LINE__, "%s", text.c_str());
}
