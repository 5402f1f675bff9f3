/*
 * Builds failure records, each constructor opening a trace scope at the public trace level, and
 * derives their description and shown state.
 */
#include "runtime/Exception.h"

#include "platform/Trace.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Exception};

constexpr const char* kConstructor = "ZORException constructor";

}  // namespace

ZORException::ZORException() {
  ZORTraceScope scope(RAS1_unit, __LINE__, kConstructor, ZORAgentEnvironment::TracePublic);
}

ZORException::ZORException(unsigned returnCode, int recoverable, long failureCode, int dumpOption,
                           int severity, int displayFlag)
    : returnCode_(returnCode),
      recoverable_(recoverable),
      dumpOption_(dumpOption),
      severity_(severity),
      displayFlag_(displayFlag),
      failureCode_(failureCode) {
  ZORTraceScope scope(RAS1_unit, __LINE__, kConstructor, ZORAgentEnvironment::TracePublic);
}

// Only the return code is set. The other fields keep the member defaults: not recoverable, not
// shown, message only, error severity, displayed.
ZORException::ZORException(const ZORReturnCode& code) : returnCode_(code) {
  ZORTraceScope scope(RAS1_unit, __LINE__, kConstructor, ZORAgentEnvironment::TracePublic);
}

// The copy constructor is written out so that a copy also opens a trace scope. It copies
// messageShown_, so a failure already shown stays shown in the copy.
ZORException::ZORException(const ZORException& other)
    : returnCode_(other.returnCode_),
      recoverable_(other.recoverable_),
      messageShown_(other.messageShown_),
      dumpOption_(other.dumpOption_),
      severity_(other.severity_),
      displayFlag_(other.displayFlag_),
      failureCode_(other.failureCode_) {
  ZORTraceScope scope(RAS1_unit, __LINE__, kConstructor, ZORAgentEnvironment::TracePublic);
}

// Copies every field, shown state included, without opening a trace scope.
ZORException& ZORException::operator=(const ZORException& other) = default;


std::string ZORException::getExceptionType() const {
  return ZORReturnCode::getDescription(returnCode_);
}

void ZORException::logExceptionMessage(const ZOR_Log* /*log*/) {
  // With the default dump option of 1 the flag never changes. A failure with any other dump option
  // that is displayed is marked once, and later calls leave it as it is.
  if (messageShown_ == 0 && dumpOption_ != MessageOnly && displayFlag_ != DoNotDisplay)
    messageShown_ = 1;
}
