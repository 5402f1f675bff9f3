/*
 * Implements the agent-side services the server model calls: the process-wide instance pointer,
 * the collector port rule, the host and subnode names the framework sees, and the node a request
 * row aims at. The system name is read from uname once per object under a once flag, and
 * getHostName reuses it. Both name builders keep their results within the 32-byte subnode limit by
 * cutting components rather than failing. Values taken from the configuration fall back to
 * defaults when there is no configuration object.
 */
#include "appserver/AgentServices.h"

#include <sys/utsname.h>

#include <cstring>

#include "appserver/AgentConfigParms.h"
#include "platform/Ctira.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"

namespace {
RAS1_Unit RAS1_unit{"ZORCAGSV"};
}  // namespace

std::atomic<ZORAgentServices*> ZORAgentServices::instance_{nullptr};

ZORAgentServices::ZORAgentServices() { instance_.store(this, std::memory_order_release); }

ZORAgentServices::~ZORAgentServices() {
  ZORAgentServices* self = this;
  // Clears the instance only if it still points here, so destroying an older object does not erase
  // a newer one that has registered since.
  instance_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

unsigned short ZORAgentServices::effectiveCollectorPort(long long configured) {
  if (configured > 0 && configured <= 65535) return static_cast<unsigned short>(configured);
  // Example: 70000 or -1 is traced when error tracing is on and gives 63335, while 0 means unset
  // and gives 63335 without a trace.
  if (configured != 0 && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Collector session port %lld is not a port; %u used", configured,
                static_cast<unsigned>(kDefaultCollectorPort));
  return kDefaultCollectorPort;
}

unsigned short ZORAgentServices::getEffectiveCollectorPort() {
  ZORAgentConfigParms* config = getConfigParms();
  return effectiveCollectorPort(config ? config->getCollectorSessionPort() : 0);
}

std::string ZORAgentServices::cutDomain(const char* nodeName) {
  const std::string name = nodeName ? nodeName : "";
  return name.substr(0, name.find('.'));
}

void ZORAgentServices::setSystemNameForTest(const std::string& name) {
  // Spends the once flag on an empty call, so a later getCurrentSystemName keeps the pinned name
  // instead of asking uname.
  std::call_once(systemNameOnce_, [] {});
  systemName_ = name;
}

std::string ZORAgentServices::getCurrentSystemName() {
  std::call_once(systemNameOnce_, [this] {
    utsname host{};
    // A failed uname yields "$UNKNOWN$"; otherwise everything from the first '.' of the node name
    // is dropped before conversion.
    const std::string name = ::uname(&host) == 0 ? cutDomain(host.nodename) : std::string("$UNKNOWN$");
    if (RAS1_Flags(RAS1_unit) & RAS1_DUMP) RAS1_Printf(RAS1_unit, __LINE__, "SystemName=%s", name.c_str());
    systemName_ = ZORUTF8Handler::createFromLocalString(name.c_str());
  });
  return systemName_;
}

std::string ZORAgentServices::getHostName(const std::string&) {
  std::string start;
  if (ZORAgentConfigParms* config = getConfigParms(); config && *config->getAgentId()) {
    start = config->getAgentId();
    start += ':';
  }
  std::string name =
      ZORUTF8Handler(getCurrentSystemName()).convertToSBLocalString(ZORUTF8Handler::defaultMBSubstituteString);
  // Example: id "AGENT01" gives start "AGENT01:" (8 bytes), and a 30-byte name makes 8+30+5 = 43 >
  // 32, so the name is cut to 27-8 = 19 bytes and the result is exactly 32.
  const std::size_t room = kSubnodeNameLimit - 5;  // ':' and "ZORA"
  if (start.size() + name.size() + 5 > kSubnodeNameLimit) {
    // An id that fills the room alone is cut too, keeping its ':'.
    if (start.size() > room) start = start.substr(0, room - 1) + ':';
    name.resize(room - start.size());
  }
  return start + name + ':' + kHostSuffix;
}

std::string ZORAgentServices::editSubNodeComponent(std::string& component) {
  // '\0' is tested first because strchr matches the terminator itself and would otherwise let a
  // NUL byte through.
  for (char& c : component)
    if (c == '\0' || !std::strchr(kComponentCharacters, c)) c = '_';
  return component;
}

std::string ZORAgentServices::assembleSubnodeName(std::string first, std::string second) {
  return formSubnodeName(std::move(first), std::move(second));
}

std::string ZORAgentServices::formSubnodeName(std::string first, std::string second) {
  editSubNodeComponent(first);
  editSubNodeComponent(second);
  const std::size_t suffix = std::strlen(kSubnodeSuffix);
  // Example: a 30-byte first and "SERVER01" give 30+8+6 = 44 > 32; second stays at 8 bytes, keep
  // is 30-8-4 = 18, first keeps its last 18 bytes, and the result is 18+1+8+1+4 = 32.
  if (first.size() + second.size() + suffix + 2 > kSubnodeNameLimit) {
    if (second.size() > 8) second.resize(8);
    const std::size_t keep = 30 - second.size() - suffix;
    if (first.size() > keep) first.erase(0, first.size() - keep);
  }
  return first + ':' + second + ':' + kSubnodeSuffix;
}

std::string ZORAgentServices::DetermineName(ctira* request, int row) {
  if (!request) return {};
  std::string name;
  if (request->tableName() != "CLACTRMT") {
    ColumnInfo column;
    if (request->GetColumnInfoByName("ORIGINNODE", &column) == 0 && request->rowBuffer() && row >= 0) {
      // A row or column outside the buffer names nothing.
      const std::size_t start = static_cast<std::size_t>(row) * request->rowSize() + column.offset;
      // The whole 32-byte field must lie inside the buffer; strnlen then stops at a NUL or at the
      // limit, so an unterminated field is read as 32 bytes.
      if (start + kSubnodeNameLimit <= request->bufferLength()) {
        const char* field = request->rowBuffer() + start;
        name.assign(field, strnlen(field, kSubnodeNameLimit));
      }
    }
  } else {
    // For CLACTRMT the request's own node name is used, or, when that is empty, the first subnode
    // after the subnode walk is reset.
    name = request->nodeName();
    if (name.empty()) {
      request->ResetGetSubnode();
      if (const char* subnode = request->GetSubnode()) name = subnode;
    }
  }
  // An all-blank or empty name becomes empty.
  const auto end = name.find_last_not_of(' ');
  name.resize(end == std::string::npos ? 0 : end + 1);
  return name;
}
