// Entry and exit of an agent function: events under trace flag 0x40 of its
// unit, and records in the calling thread's internal trace when the
// environment's flag word has the function's trace class.
#pragma once

#include <cstdint>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Cancellation.h"

class ZORTraceScope {
 public:
  // For the bookkeeping run by every guarded operation: internal-trace
  // records only, no flow events (whose flag test costs more than the
  // operation itself).
  struct InternalTraceOnly {};

  // traceClass: 0 (no internal trace), ZORAgentEnvironment::TracePublic,
  // TraceBookkeeping or TraceSmall. function is a static string.
  ZORTraceScope(RAS1_Unit& unit, int line, const char* function, unsigned traceClass = 0)
      : unit_(unit),
        line_(line),
        function_(function),
        flowing_((RAS1_Flags(unit) & RAS1_FLOW) != 0),
        recording_(ZORAgentEnvironment::internalTraceFor(traceClass)) {
    if (flowing_) {
      ZORCancelDisable quiet;
      RAS1_Event(unit_, line_, RAS1_EV_ENTRY);
    }
    if (recording_) recording_->saveTraceEntry(unit_.name, function_, ZORInternalTraceEntryType, 0);
  }
  ZORTraceScope(RAS1_Unit& unit, int line, const char* function, unsigned traceClass,
                InternalTraceOnly)
      : unit_(unit),
        line_(line),
        function_(function),
        flowing_(false),
        recording_(ZORAgentEnvironment::internalTraceFor(traceClass)) {
    if (recording_) recording_->saveTraceEntry(unit_.name, function_, ZORInternalTraceEntryType, 0);
  }
  ~ZORTraceScope() {
    if (recording_)
      recording_->saveTraceEntry(unit_.name, function_, ZORInternalTraceExitType,
                                 static_cast<std::uint32_t>(result_));
    if (!flowing_) return;
    // Flow events are written under the lock mutex too: no cancellation there.
    ZORCancelDisable quiet;
    if (hasResult_)
      RAS1_Event(unit_, line_, RAS1_EV_EXIT_RESULT, result_);
    else
      RAS1_Event(unit_, line_, RAS1_EV_EXIT);
  }
  ZORTraceScope(const ZORTraceScope&) = delete;
  ZORTraceScope& operator=(const ZORTraceScope&) = delete;

  // Records the result for the exit event and hands it back: return scope.result(rc);
  template <class T>
  T result(T value) {
    hasResult_ = true;
    result_ = static_cast<long long>(value);
    return value;
  }

  const char* function() const { return function_; }

 private:
  RAS1_Unit& unit_;
  int line_;
  const char* function_;
  bool flowing_;
  bool hasResult_ = false;
  // The environment when the function's class was being recorded at entry.
  ZORAgentEnvironment* recording_;
  long long result_ = 0;
};
