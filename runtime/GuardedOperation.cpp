#include "runtime/GuardedOperation.h"

#include <cxxabi.h>

#include <exception>

#include "runtime/AgentEnvironment.h"
#include "runtime/Cancellation.h"
#include "runtime/Exception.h"
#include "runtime/ReturnCode.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"

namespace {

// Pops the frame exactly once: where the catch path says, or on any other
// way out (cancellation, a failure of the catch path itself).
class FramePop {
 public:
  explicit FramePop(bool pushed) : armed_(pushed) {}
  ~FramePop() { now(); }
  FramePop(const FramePop&) = delete;
  FramePop& operator=(const FramePop&) = delete;
  void now() {
    if (!armed_) return;
    armed_ = false;
    ZORAgentEnvironment::deleteRecoveryEnvironment();
  }
  void disarm() { armed_ = false; }
  bool pushed() const { return armed_; }

 private:
  bool armed_;
};

}  // namespace

ZOR_CATCHES_CANCELLATION int ZORGuardedOperation::runErased(RAS1_Unit& unit, const char* function,
                                                            void (*call)(void*), void* body,
                                                            ZORException* caught,
                                                            Recording recording) {
  FramePop frame(ZORAgentEnvironment::setRecoveryEnvironment(unit.name, function) != 0);
  long failureCode = 0;
  try {
    call(body);
    frame.now();
    return 0;
  } catch (const ZORThreadRecoveryEnvironmentElement::Raise&) {
    failureCode = 0;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    failureCode = 1;
    if (RAS1_Flags(unit) & RAS1_ERROR)
      RAS1_Printf(unit, __LINE__, "Exception caught in %s %s: %s", unit.name,
                  function ? function : "(null)", e.what());
  } catch (...) {
    failureCode = 1;
  }
  // The catch path takes over the pop.
  const bool pushed = frame.pushed();
  frame.disarm();
  catchPath(unit, function, failureCode, pushed, caught, recording);
  return 1;
}

// Step 3 of a guarded operation, after a failure ended its body; pops the
// frame when it was pushed.
void ZORGuardedOperation::catchPath(RAS1_Unit& unit, const char* function, long failureCode,
                                    bool pushed, ZORException* caught, Recording recording) {
  // Pops on every way out, also when showing the failure fails.
  FramePop frame(pushed);
  ZORException result;
  ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  ZORThreadRecoveryEnvironmentElement* element =
      env && pushed ? env->getCurrentRecoveryElement() : nullptr;
  if (element) {
    if (failureCode != 0 || recording == RecordEveryFailureAsCode5)
      element->setException(ZORException(ZORReturnCode::ExceptionCaught, 0, failureCode,
                                         ZORException::DumpTraceAndState, ZORException::Error,
                                         ZORException::Display));
    env->displayException(unit.name, function);
    result = element->getException();
    if (!result.isRecoverable()) {
      ZORReturnCode reason(ZORReturnCode::ShutdownProgramException);
      env->startQuiesce(reason);
    }
  }
  frame.now();
  if (caught) *caught = result;
}
