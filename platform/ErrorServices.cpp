/*
 * Gives the agent's error calls trace-only bodies and keeps one process-wide class-library error
 * handler. The vtn* functions write at most one trace line and answer 0; rwReportError passes a
 * message to the installed handler, or traces it when none is set.
 */
#include "platform/ErrorServices.h"

#include <atomic>

#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCVTNR"};

// Atomic, so setting, getting and reporting may run on different threads without a lock.
std::atomic<rwErrHandler> installedHandler{nullptr};

}  // namespace

int vtnercm() {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "vtnercm");
  return 0;
}

int vtnerfdi(const char* file, int code, int* word1, int* word2, int /*a*/, int /*b*/, int /*c*/,
             int line, int /*d*/) {
  // The output words are cleared whether or not tracing is on.
  if (word1) *word1 = 0;
  if (word2) *word2 = 0;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "vtnerfdi %s code %d line %d", file ? file : "(null)", code,
                line);
  return 0;
}

int vtntrerr(RAS1_Unit* unit, int line, const char* text) {
  RAS1_Unit& target = unit ? *unit : RAS1_unit;
  if (RAS1_Flags(target) & RAS1_ERROR) RAS1_Printf(target, line, "%s", text ? text : "(null)");
  return 0;
}

int vtnerdm() {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "vtnerdm");
  return 0;
}

rwErrHandler rwSetErrHandler(rwErrHandler handler) { return installedHandler.exchange(handler); }

rwErrHandler rwGetErrHandler() { return installedHandler.load(); }

void rwReportError(const RWxmsg& message) {
  if (rwErrHandler handler = installedHandler.load()) {
    handler(message);
    return;
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Class library error: %s", message.why());
}
