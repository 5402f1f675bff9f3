// The one way agent code runs a guarded operation: a recovery frame pushed
// before the body and popped exactly once on every way out. A raise or any
// other exception from the body ends the body; the failure is recorded on the
// frame, shown through the environment, and the operation returns normally.
// Thread cancellation passes through (after the pop).
#pragma once

#include <type_traits>

#include "platform/Trace.h"

class ZORException;

class ZORGuardedOperation {
 public:
  enum Recording {
    // A raise keeps its own exception; anything else is recorded as code 5.
    KeepRaisedException,
    // Every failure is recorded as code 5 (start and kill of a thread).
    RecordEveryFailureAsCode5,
  };

  // Runs body() as the guarded operation (unit.name, function); function is a
  // static string. Returns 0 when the body ran to its end, 1 when a failure
  // ended it. On failure, caught (when given) receives the frame's exception
  // as the catch path left it (a default one when there was no frame).
  template <class Body>
  static int run(RAS1_Unit& unit, const char* function, Body&& body,
                 ZORException* caught = nullptr, Recording recording = KeepRaisedException) {
    using Plain = std::remove_reference_t<Body>;
    return runErased(
        unit, function, [](void* b) { (*static_cast<Plain*>(b))(); },
        const_cast<void*>(static_cast<const void*>(&body)), caught, recording);
  }

 private:
  static void catchPath(RAS1_Unit& unit, const char* function, long failureCode, bool pushed,
                        ZORException* caught, Recording recording);
  static int runErased(RAS1_Unit& unit, const char* function, void (*call)(void*), void* body,
                       ZORException* caught, Recording recording);
};
