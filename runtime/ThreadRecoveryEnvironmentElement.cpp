/*
 * Keeps a failure's exception and the unit and function names of a recovery frame, and raises
 * failures through that frame. The copy constructor, assignment, reset and setException each open
 * a small trace scope around the change. throwException stores the exception on the element before
 * it throws Raise, and ZORRaise routes a failure to the current environment's current element.
 */
#include "runtime/ThreadRecoveryEnvironmentElement.h"

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Exception};

}  // namespace

ZORThreadRecoveryEnvironmentElement::ZORThreadRecoveryEnvironmentElement() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement constructor",
                      ZORAgentEnvironment::TraceSmall);
}

ZORThreadRecoveryEnvironmentElement::ZORThreadRecoveryEnvironmentElement(const char* unit,
                                                                         const char* function)
    : unit_(unit), function_(function) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement constructor",
                      ZORAgentEnvironment::TraceSmall);
}

// The other's names are read through its getters, so a concurrent store to them is loaded whole.
ZORThreadRecoveryEnvironmentElement::ZORThreadRecoveryEnvironmentElement(
    const ZORThreadRecoveryEnvironmentElement& other)
    : ZORCollectable(other),
      exception_(other.exception_),
      unit_(other.getUnit()),
      function_(other.getFunction()) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement constructor",
                      ZORAgentEnvironment::TraceSmall);
}

ZORThreadRecoveryEnvironmentElement& ZORThreadRecoveryEnvironmentElement::operator=(
    const ZORThreadRecoveryEnvironmentElement& other) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement::operator=",
                      ZORAgentEnvironment::TraceSmall);
  // Only the exception and both names are assigned; the ZORCollectable part of this element stays
  // as it was.
  exception_ = other.exception_;
  unit_.store(other.getUnit(), std::memory_order_relaxed);
  function_.store(other.getFunction(), std::memory_order_relaxed);
  return *this;
}

void ZORThreadRecoveryEnvironmentElement::reset(const char* unit, const char* function) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement::reset",
                      ZORAgentEnvironment::TraceSmall, ZORTraceScope::InternalTraceOnly{});
  // The scope above writes to the internal trace only; resetQuietly does the actual change.
  resetQuietly(unit, function);
}

void ZORThreadRecoveryEnvironmentElement::setException(const ZORException& exception) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement::setException",
                      ZORAgentEnvironment::TraceSmall);
  exception_ = exception;
}

void ZORThreadRecoveryEnvironmentElement::throwException(const ZORException& exception) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadRecoveryEnvironmentElement::throwException",
                      ZORAgentEnvironment::TraceSmall);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Exception %i thrown.  Recoverable = %i",
                static_cast<int>(exception.getReturnCode()), exception.isRecoverable());
  // Stored first: Raise is thrown with no arguments, so whoever catches it finds the failure on
  // this element.
  setException(exception);
  throw Raise{};
}

void ZORRaise(const ZORException& exception) {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  // With no environment or no current element it returns normally and the caller goes on, as the
  // manager's guarded wrapper does when its caller has no guarded operation.
  if (!env) return;
  ZORThreadRecoveryEnvironmentElement* element = env->getCurrentRecoveryElement();
  if (!element) return;
  element->throwException(ZORException(exception));
}
