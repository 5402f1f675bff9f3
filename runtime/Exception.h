// The failure record that travels from a raiser to the innermost guarded
// operation of its thread.
#pragma once

#include <string>

#include "runtime/ReturnCode.h"

class ZOR_Log;

class ZORException {
 public:
  // 1: the agent message is the whole report; anything else: the message is
  // followed by the thread's internal trace and the diagnostic dump.
  enum DumpOption : int { DumpTraceAndState = 0, MessageOnly = 1 };
  // Selects the message: 0 "ZORA0056I", 1 "ZORA0055W", any other "ZORA0002E".
  enum Severity : int { Informational = 0, Warning = 1, Error = 2 };
  // 1: never shown.
  enum ShouldDisplayMessage : int { Display = 0, DoNotDisplay = 1 };

  ZORException();
  ZORException(unsigned returnCode, int recoverable, long failureCode, int dumpOption, int severity,
               int displayFlag);
  explicit ZORException(const ZORReturnCode& code);
  ZORException(const ZORException& other);
  ZORException& operator=(const ZORException& other);
  // Back to the row for construction from a return code.
  ZORException& operator=(const ZORReturnCode& code) {
    returnCode_ = code;
    recoverable_ = 0;
    messageShown_ = 0;
    dumpOption_ = MessageOnly;
    severity_ = Error;
    displayFlag_ = Display;
    failureCode_ = 0;
    return *this;
  }
  virtual ~ZORException() = default;

  // The description of the return code ("An exception was caught" for 5).
  std::string getExceptionType() const;
  // Marks the failure shown unless it is shown already, its dump option is 1
  // or it is never displayed. Writes nothing to the log.
  void logExceptionMessage(const ZOR_Log* log);

  unsigned getReturnCode() const { return returnCode_; }
  int isRecoverable() const { return recoverable_; }
  int messageShown() const { return messageShown_; }
  int getDumpOption() const { return dumpOption_; }
  int getSeverity() const { return severity_; }
  int getDisplayFlag() const { return displayFlag_; }
  long getFailureCode() const { return failureCode_; }

 private:
  unsigned returnCode_ = 0;
  int recoverable_ = 0;
  int messageShown_ = 0;
  int dumpOption_ = MessageOnly;
  int severity_ = Error;
  int displayFlag_ = Display;
  long failureCode_ = 0;
};
