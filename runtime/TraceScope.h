// Entry and exit events of an agent function under trace flag 0x40.
#pragma once

#include "platform/Trace.h"

class ZORTraceScope {
 public:
  ZORTraceScope(RAS1_Unit& unit, int line, const char* function)
      : unit_(unit), line_(line), function_(function), flowing_((RAS1_Flags(unit) & RAS1_FLOW) != 0) {
    if (flowing_) RAS1_Event(unit_, line_, RAS1_EV_ENTRY);
  }
  ~ZORTraceScope() {
    if (!flowing_) return;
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
  long long result_ = 0;
};
