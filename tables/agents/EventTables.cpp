/*
 * Fills rows for three tables by two paths. A poll goes through TakeSample, which runs takeSample
 * under ZORGuardedOperation. There, a zeroed row on takeSample's stack gets the filter columns and
 * rowPointer_ is pointed at it. Then a static sampleCallback (one call per event) or a registry
 * walk (one pass per server) refills the row and adds it. A push goes through a static emitEvent,
 * which builds its own row and hands it to the table manager's EventArrived. rowPointer_ and
 * traceEntry_ mean something only while takeSample runs, and the install functions register the
 * agents and route the log-file and product-event emitters to emitEvent.
 */
#include "tables/agents/EventTables.h"

#include <sys/utsname.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/AgentFrameworkComponentTrace.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/LogFile.h"
#include "platform/Trace.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ProductEventSample.h"
#include "runtime/ReturnCode.h"
#include "runtime/Time.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"
#include "samples/LogEventSample.h"
#include "tables/agents/RowFilling.h"
#include "tables/agents/TableAgents.h"

namespace {

// One trace unit per table: prevUnit for ZORPREV, statusUnit for ZORAPSST, logUnit for ZORLOGANAL.
// Each agent checks only its own unit's flags.
RAS1_Unit prevUnit{"ZOR01AGT"};
RAS1_Unit statusUnit{"ZOR02AGT"};
RAS1_Unit logUnit{"ZOR03AGT"};

// Extra flag bit, used only on statusUnit: when set, each ZORAPSST row is dumped right after it is
// added.
constexpr unsigned kRowDumpFlag = 0x4;
// Extra flag bit on each unit: when set, that table's takeSample prints an entry line and passes
// dump = 1 to extractFilterInfo.
constexpr unsigned kEntryTraceFlag = 0x8;
// Returned by both emitEvent functions whenever the table manager's EventArrived answers nonzero;
// success is 0.
constexpr unsigned kRefused = 45;

using zor::agents::putBytes;
using zor::agents::putText;

// The host's name as the agent gives it; without an agent (pushes while it
// is torn down, tests) the same rule, computed once.
std::string systemName() {
  if (ZORAgent* agent = ZORAgent::agent()) return agent->getCurrentSystemName();
  // Function-local static, so the uname lookup runs once and thread-safely. Its result, including
  // the $UNKNOWN$ marker after a failed uname, is reused by every later call made while no agent
  // exists.
  static const std::string name = [] {
    utsname host{};
    const std::string node = ::uname(&host) == 0 ? ZORAgentServices::cutDomain(host.nodename) : "$UNKNOWN$";
    return ZORUTF8Handler::createFromLocalString(node.c_str());
  }();
  return name;
}

// Returns null when there is no agent or component trace is off, so every later use must check for
// null. The caller owns the entry until saveTraceEntry.
std::unique_ptr<ZORAgentFrameworkComponentTraceEntry> traceEntryFor(const char* table) {
  ZORAgent* agent = ZORAgent::agent();
  if (!agent || !agent->getComponentTrace()) return nullptr;
  return std::make_unique<ZORAgentFrameworkComponentTraceEntry>(table);
}

// finishRows closes the entry first. Ownership passes to the agent only when
// saveComponentTraceEntry returns true; otherwise the unique_ptr keeps the entry and deletes it
// when the caller's scope ends.
void saveTraceEntry(std::unique_ptr<ZORAgentFrameworkComponentTraceEntry>& entry) {
  if (!entry) return;
  entry->finishRows();
  ZORAgent* agent = ZORAgent::agent();
  if (agent && agent->saveComponentTraceEntry(entry.get())) entry.release();
}

// Writes every ZORPREV column except originnode, which callers set: takeSample from the ORIGINNODE
// filter, emitEvent as spaces. Each copy is bounded by the width shown, e.g. at most 8 bytes of
// msg_id.
void setRow(zor_zorprev_data_t* row, const ZORProductEventSample* event) {
  putText(row->text<"node_name">(), 128, systemName());
  event->copyTimeStamp(row->text<"sdate_time">(), 16);
  event->copyFile(row->text<"file">(), 8);
  event->copyFunction(row->text<"function">(), 32);
  event->copyMsgId(row->text<"msg_id">(), 8);
  event->copyMsgDesc(row->text<"msg_desc">(), 256);
  row->setInteger<"line">(event->getLine());
  row->setInteger<"severity">(event->getSeverity());
}

// A log event keeps only as much of the instance name as this column shows.
static_assert(zor_zorloganal_data_t::column<"srvi_name">().length == ZORLogFile::InstanceNameBytes);

// Writes every ZORLOGANAL column, server_nam and originnode included, so it replaces the filter
// values takeSample put there. A null server gives both of them an empty string.
void setRow(zor_zorloganal_data_t* row, const ZORLogEventSample* event, const ZORApplicationServer* server) {
  putText(row->text<"server_nam">(), 256, server ? server->getServerName() : std::string());
  putBytes(row->text<"originnode">(), 128, server ? server->getSubnodeName() : std::string());
  putText(row->text<"node_name">(), 256, systemName());
  event->copyTimeStamp(row->text<"sdate_time">(), 16);
  event->copyThreadId(row->text<"threadid">(), 16);
  event->copyComponent(row->text<"component">(), 32);
  event->copyMessage(row->text<"err_msg">(), 256);
  event->copyMsgId(row->text<"msg_id">(), 12);
  row->setInteger<"severity">(event->getSeverity());
  event->copyJobName(row->text<"job_name">(), 8);
  event->copyJobASID(row->text<"job_asid">(), 4);
  event->copyProcessId(row->text<"processid">(), 8);
  event->copyOrigin(row->text<"origin">(), 32);
  event->copyServerInstanceName(row->text<"srvi_name">(), 8);
  // At RAS1_DUMP level, four text columns are printed as UTF-8 and then the whole row is dumped,
  // once for every row built.
  if (RAS1_Flags(logUnit) & RAS1_DUMP) {
    RAS1_Printf(logUnit, __LINE__, "msg_id   = '%s'", ZORDebug_PrintUTF8(row->text<"msg_id">(), 12).c_str());
    RAS1_Printf(logUnit, __LINE__, "message  = '%s'", ZORDebug_PrintUTF8(row->text<"err_msg">(), 256).c_str());
    RAS1_Printf(logUnit, __LINE__, "srvi_name = '%s'", ZORDebug_PrintUTF8(row->text<"srvi_name">(), 8).c_str());
    RAS1_Printf(logUnit, __LINE__, "node_name = '%s'", ZORDebug_PrintUTF8(row->text<"node_name">(), 256).c_str());
    RAS1_Dump(logUnit, __LINE__, row->bytes, sizeof row->bytes, "Row follows:");
  }
}

}  // namespace

// ---- ZORPREV ------------------------------------------------------------------------

void zor_zorprev_agent::TakeSampleConstructor() {
  // Only traces entry and exit at RAS1_FLOW; the destructor hook runs from the class destructor.
  if (RAS1_Flags(prevUnit) & RAS1_FLOW) RAS1_Event(prevUnit, __LINE__, RAS1_EV_ENTRY);
  if (RAS1_Flags(prevUnit) & RAS1_FLOW) RAS1_Event(prevUnit, __LINE__, RAS1_EV_EXIT);
}

void zor_zorprev_agent::TakeSampleDestructor() {
  if (RAS1_Flags(prevUnit) & RAS1_FLOW) RAS1_Event(prevUnit, __LINE__, RAS1_EV_ENTRY);
  if (RAS1_Flags(prevUnit) & RAS1_FLOW) RAS1_Event(prevUnit, __LINE__, RAS1_EV_EXIT);
}

// Once run returns, both pointers are cleared. They referred to the row and trace entry on
// takeSample's frame, and a null rowPointer_ makes any stray sampleCallback do nothing.
void zor_zorprev_agent::TakeSample() {
  ZORGuardedOperation::run(prevUnit, "zor_zorprev_agent :: TakeSample", [this] { takeSample(); });
  rowPointer_ = nullptr;
  traceEntry_ = nullptr;
}

// One ZORPREV row per product event. The ORIGINNODE filter is read and written into originnode
// once, and it stays there while sampleCallback overwrites the other columns for each event.
void zor_zorprev_agent::takeSample() {
  std::unique_ptr<ZORAgentFrameworkComponentTraceEntry> entry = traceEntryFor("ZORPREV");
  traceEntry_ = entry.get();
  std::string originNode;
  // Binds originNode to the ORIGINNODE filter; the count passed to extractFilterInfo must match
  // this array's length (1).
  const ZORAgent::_FilterTableDef defs[] = {{&originNode, "ORIGINNODE"}};
  const int dump = (RAS1_Flags(prevUnit) & kEntryTraceFlag) ? 1 : 0;
  if (dump) RAS1_Printf(prevUnit, __LINE__, "ZORPREV Table entered");
  // Zero-initialized and local. rowPointer_ shares it with the static callback, which makes it
  // valid only until this function returns.
  zor_zorprev_data_t row{};
  rowPointer_ = &row;
  ZORAgent::extractFilterInfo(*this, defs, 1, dump, traceEntry_, nullptr, nullptr);
  putBytes(row.text<"originnode">(), 128, originNode);

  if (ZORAgent* agent = ZORAgent::agent()) {
    agent->getWorkloadAnalysisMessages();
    // this travels as the request, which is how the static sampleCallback finds this agent and its
    // row.
    ZORAgent::_sampleCallbackParms parms{this, nullptr, nullptr};
    const unsigned result = agent->getProductEventSamples(&sampleCallback, &parms, originNode.c_str());
    if (result != 0) ZORAgent::errorGettingSamples(*this, result, originNode.c_str(), 16);
  }
  // Without an agent no samples are fetched, but the trace entry is still saved and traceEntry_ is
  // cleared.
  saveTraceEntry(entry);
  traceEntry_ = nullptr;
}

// Always returns 0. A missing parms, event, agent or row makes it skip the event; otherwise the
// shared row is refilled and one row is added per event.
unsigned zor_zorprev_agent::sampleCallback(ZORAgent::_sampleCallbackParms* parms, const void* event,
                                           const ZORApplicationServerBase*) {
  if (!parms || !event) return 0;
  auto* self = static_cast<zor_zorprev_agent*>(parms->request);
  if (!self || !self->rowPointer_) return 0;
  setRow(self->rowPointer_, static_cast<const ZORProductEventSample*>(event));
  self->AddData(self->rowPointer_, 1);
  return 0;
}

// Push path with its own zeroed row, independent of any running sample; the server is ignored.
// originnode has no filter here, so all 128 bytes are set to spaces before setRow fills the rest.
unsigned zor_zorprev_agent::emitEvent(const ZORProductEventSample* event, const ZORApplicationServer*) {
  if (!event) return 0;
  zor_zorprev_data_t row{};
  std::memset(row.text<"originnode">(), ' ', 128);
  setRow(&row, event);
  return zor_zorprev_manager::EventArrived(&row, 1) != 0 ? kRefused : 0;
}

// ---- ZORAPSST -----------------------------------------------------------------------

void zor_zorapsst_agent::TakeSampleConstructor() {
  // Same entry/exit tracing as the ZORPREV hooks, on statusUnit.
  if (RAS1_Flags(statusUnit) & RAS1_FLOW) RAS1_Event(statusUnit, __LINE__, RAS1_EV_ENTRY);
  if (RAS1_Flags(statusUnit) & RAS1_FLOW) RAS1_Event(statusUnit, __LINE__, RAS1_EV_EXIT);
}

void zor_zorapsst_agent::TakeSampleDestructor() {
  if (RAS1_Flags(statusUnit) & RAS1_FLOW) RAS1_Event(statusUnit, __LINE__, RAS1_EV_ENTRY);
  if (RAS1_Flags(statusUnit) & RAS1_FLOW) RAS1_Event(statusUnit, __LINE__, RAS1_EV_EXIT);
}

// Same clearing as for ZORPREV: the row and trace entry ended with takeSample's frame.
void zor_zorapsst_agent::TakeSample() {
  ZORGuardedOperation::run(statusUnit, "zor_zorapsst_agent :: TakeSample", [this] { takeSample(); });
  rowPointer_ = nullptr;
  traceEntry_ = nullptr;
}

void zor_zorapsst_agent::determineStartTime(long long javaTime) {
  // Does nothing outside takeSample, where rowPointer_ is null.
  if (!rowPointer_) return;
  zor::agents::putJavaTime(rowPointer_->text<"stdate_tim">(), javaTime);
}

// One ZORAPSST row per application server in the registry, or only for the server whose name
// equals a non-empty SERVER_NAM filter. The timestamp, originnode and node_name are written once
// and shared by all rows of this sample.
void zor_zorapsst_agent::takeSample() {
  std::unique_ptr<ZORAgentFrameworkComponentTraceEntry> entry = traceEntryFor("ZORAPSST");
  traceEntry_ = entry.get();
  std::string originNode;
  std::string serverName;
  // The count 2 passed to extractFilterInfo covers both entries of this array.
  const ZORAgent::_FilterTableDef defs[] = {{&originNode, "ORIGINNODE"}, {&serverName, "SERVER_NAM"}};
  const int dump = (RAS1_Flags(statusUnit) & kEntryTraceFlag) ? 1 : 0;
  if (dump) RAS1_Printf(statusUnit, __LINE__, "ZORAPSST Table entered");
  zor_zorapsst_data_t row{};
  rowPointer_ = &row;
  ZORAgent::extractFilterInfo(*this, defs, 2, dump, traceEntry_, nullptr, nullptr);

  // Holds the filter value only until the walk; each matching server's own name replaces it before
  // its row is added.
  putText(row.text<"server_nam">(), 256, serverName);
  {
    // Zeroed first: nothing written leaves the column blank.
    char now[17] = {};
    // getCTTime may write up to 16 characters plus a terminator into the 17 bytes. strnlen caps
    // the copy at 16, and the memset leaves a shorter tail as spaces, e.g. 13 characters leave 3
    // trailing blanks.
    ZORTime::now().getCTTime(now, sizeof now);
    std::memset(row.text<"sdate_time">(), ' ', 16);
    std::memcpy(row.text<"sdate_time">(), now, strnlen(now, 16));
  }
  putBytes(row.text<"originnode">(), 128, originNode);
  putText(row.text<"node_name">(), 128, systemName());

  ZORAgent* agent = ZORAgent::agent();
  // Without an agent or a registry, no lock is taken and no row is produced, yet the trace entry
  // is still saved.
  ZORApplicationContext* registry = agent ? agent->getRegistry() : nullptr;
  // Held by a guard: a raise inside the walk (an allocation of the row
  // buffer in AddData) must not leave the registry locked. A refused hold
  // walks nothing and releases nothing.
  std::optional<ZORLockGuard> hold;
  if (registry) hold.emplace(registry->getLock(), ZORLock::Shared, ZORLock::Wait);
  if (hold && hold->held()) {
    // The iterator is owned here and called until it yields null.
    const std::unique_ptr<ZORAppServerIterator> servers(registry->getAppServerIterator());
    while (ZORApplicationServerBase* server = (*servers)()) {
      const std::string name = server->getServerName();
      // An empty filter matches every server; a set one skips all others by exact name.
      if (!serverName.empty() && serverName != name) continue;
      putText(row.text<"server_nam">(), 256, name);
      const int status = static_cast<int>(server->getStatus());
      row.setInteger<"status">(status);
      // Status 1 gets the process id and start time, and any other status gets pid -1 and a blank
      // stdate_tim. Both branches write these columns, so nothing carries over from the previous
      // server in the reused row.
      if (status == 1) {
        row.setInteger<"pid">(static_cast<std::int32_t>(server->getProcessId()));
        long long start = server->getAppServerStartTime();
        // A zero start time is replaced by -1, the value the header says determineStartTime leaves
        // blank, and is reported at dump level.
        if (start == 0) {
          start = -1;
          if (RAS1_Flags(statusUnit) & RAS1_DUMP)
            RAS1_Printf(statusUnit, __LINE__, "Invalid AppServer StartTime encountered");
        }
        determineStartTime(start);
      } else {
        row.setInteger<"pid">(-1);
        std::memset(row.text<"stdate_tim">(), ' ', 16);
      }
      putText(row.text<"srvgrp_nam">(), 128, server->getClusterName());
      putText(row.text<"hxs_nnam">(), 64, server->getHXSNodeName());
      putText(row.text<"hxs_cnam">(), 64, server->getHXSCellName());
      putText(row.text<"hxs_rnam">(), 128, server->getServerRootDirectory());
      row.setInteger<"type">(static_cast<std::int32_t>(server->getAppServerType()));
      // The row is added before it is traced, so the trace entry and the 0x4 dump see the exact
      // bytes that were added.
      AddData(&row, 1);
      if (traceEntry_) traceEntry_->addRowValue(row.bytes, static_cast<int>(sizeof row.bytes));
      if (RAS1_Flags(statusUnit) & kRowDumpFlag)
        RAS1_Dump(statusUnit, __LINE__, row.bytes, sizeof row.bytes, "Next zorapsst record emitted follows: ");
    }
  }
  // Releases the shared lock before the trace entry is handed to the agent, so that call runs
  // without the registry held.
  hold.reset();
  saveTraceEntry(entry);
  traceEntry_ = nullptr;
}

// ---- ZORLOGANAL ---------------------------------------------------------------------

void zor_zorloganal_agent::TakeSampleConstructor() {
  if (RAS1_Flags(logUnit) & RAS1_FLOW) RAS1_Event(logUnit, __LINE__, RAS1_EV_ENTRY);
  if (RAS1_Flags(logUnit) & RAS1_FLOW) RAS1_Event(logUnit, __LINE__, RAS1_EV_EXIT);
}

void zor_zorloganal_agent::TakeSampleDestructor() {
  if (RAS1_Flags(logUnit) & RAS1_FLOW) RAS1_Event(logUnit, __LINE__, RAS1_EV_ENTRY);
  if (RAS1_Flags(logUnit) & RAS1_FLOW) RAS1_Event(logUnit, __LINE__, RAS1_EV_EXIT);
}

void zor_zorloganal_agent::TakeSample() {
  ZORGuardedOperation::run(logUnit, "zor_zorloganal_agent :: TakeSample", [this] { takeSample(); });
  rowPointer_ = nullptr;
  traceEntry_ = nullptr;
}

// One pass per subnode: ResetGetSubnode restarts the walk, which stops at a null or empty name.
// Each subnode's log events arrive through sampleCallback into the shared row.
void zor_zorloganal_agent::takeSample() {
  std::unique_ptr<ZORAgentFrameworkComponentTraceEntry> entry = traceEntryFor("ZORLOGANAL");
  traceEntry_ = entry.get();
  std::string originNode;
  std::string serverName;
  const ZORAgent::_FilterTableDef defs[] = {{&originNode, "ORIGINNODE"}, {&serverName, "SERVER_NAM"}};
  const int dump = (RAS1_Flags(logUnit) & kEntryTraceFlag) ? 1 : 0;
  if (dump) RAS1_Printf(logUnit, __LINE__, "ZORLOGANL Table entered");
  zor_zorloganal_data_t row{};
  rowPointer_ = &row;
  ZORAgent::extractFilterInfo(*this, defs, 2, dump, traceEntry_, nullptr, nullptr);
  putBytes(row.text<"originnode">(), 128, originNode);
  putText(row.text<"server_nam">(), 256, serverName);

  ZORAgent* agent = ZORAgent::agent();
  ResetGetSubnode();
  for (const char* subnode = GetSubnode(); subnode && *subnode; subnode = GetSubnode()) {
    ZORAgent::_sampleCallbackParms parms{this, nullptr, nullptr};
    // Without an agent, each subnode is reported as AppServerNotFound rather than skipped without
    // a report.
    const unsigned result = agent ? agent->getLogFileSamples(&sampleCallback, &parms, subnode)
                                  : static_cast<unsigned>(ZORReturnCode::AppServerNotFound);
    if (result != 0) ZORAgent::errorGettingSamples(*this, result, subnode, 15);
  }
  saveTraceEntry(entry);
  traceEntry_ = nullptr;
}

unsigned zor_zorloganal_agent::sampleCallback(ZORAgent::_sampleCallbackParms* parms, const void* event,
                                              const ZORApplicationServerBase* server) {
  if (!parms || !event) return 0;
  auto* self = static_cast<zor_zorloganal_agent*>(parms->request);
  if (!self || !self->rowPointer_) return 0;
  // dynamic_cast yields null for a server that isn't a ZORApplicationServer, and setRow then
  // leaves server_nam and originnode empty.
  setRow(self->rowPointer_, static_cast<const ZORLogEventSample*>(event),
         dynamic_cast<const ZORApplicationServer*>(server));
  self->AddData(self->rowPointer_, 1);
  return 0;
}

// Push path for log-file events with its own zeroed row. The result is 0 or kRefused, and at dump
// level it is logged with its description and the event's sequence number.
unsigned zor_zorloganal_agent::emitEvent(const ZORLogEventSample* event, const ZORApplicationServer* server) {
  if (!event) return 0;
  zor_zorloganal_data_t row{};
  setRow(&row, event, server);
  const unsigned result = zor_zorloganal_manager::EventArrived(&row, 1) != 0 ? kRefused : 0;
  if (RAS1_Flags(logUnit) & RAS1_DUMP) {
    RAS1_Printf(logUnit, __LINE__, "Emitted ZORLogEventSample event. RC: %s",
                ZORDebug_PrintUTF8(ZORReturnCode::getDescription(result).c_str()).c_str());
    RAS1_Printf(logUnit, __LINE__, "ZORLogEventSample %d event signalled. RC: %d", event->getLogEventSampleSeqNum(),
                static_cast<int>(result));
  }
  return result;
}

// ---- Installation -------------------------------------------------------------------

void installEventTableAgents() {
  // Registers the three agents, then points ZORLogFile's emitter at the ZORLOGANAL push path.
  zor::tables::installTableAgent<zor_zorprev_agent>();
  zor::tables::installTableAgent<zor_zorapsst_agent>();
  zor::tables::installTableAgent<zor_zorloganal_agent>();
  ZORLogFile::setEmitter(&zor_zorloganal_agent::emitEvent);
}

void installProductEventEmitter(ZORProductEventCollector& collector) {
  // Adapts the collector's reference-taking emitter to emitEvent; product events are always pushed
  // with a null server.
  collector.setEmitter(
      [](const ZORProductEventSample& event) { return zor_zorprev_agent::emitEvent(&event, nullptr); });
}
