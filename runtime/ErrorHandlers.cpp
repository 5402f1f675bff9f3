/*
 * Implements the class library's error handler, which raises one fixed storage-allocation failure,
 * and a terminate handler. The terminate handler writes the active thread's internal trace and,
 * when error recovery is enabled, the diagnostic dump.
 */
#include "runtime/ErrorHandlers.h"

#include "platform/ErrorServices.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Exception.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Exception};

}  // namespace

void ZORRWErrorHandler(const RWxmsg& /*message*/) {
  // The library message is ignored. Every call raises the same failure: recoverable, message only,
  // error severity, displayed.
  ZORRaise(ZORException(ZORReturnCode::RWStorageAllocationFailure, 1, 0, ZORException::MessageOnly,
                        ZORException::Error, ZORException::Display));
}

void ZORTerminateHandler() {
  ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  // Without an environment nothing is written, not even the entry line.
  if (!env) return;
  RAS1_Printf(RAS1_unit, __LINE__, "ZOR Termination Handler entered");
  if (env->getInternalTraceFlags() > 0) {
    // The trace is printed only when internal trace flags are above 0 and there is an active
    // thread.
    if (ZORRecoverableThread* thread = ZORAgentEnvironment::getActiveThread())
      thread->printInternalTrace();
  }
  if (ZORAgentEnvironment::isErrorRecoveryEnabled()) env->diagDump();
}
