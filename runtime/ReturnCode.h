// The one numbering of results and failures of every agent operation.
#pragma once

#include <string>

class ZORReturnCode {
 public:
  enum ReturnCode : unsigned {
    OK = 0,
    RWStorageAllocationFailure = 1,
    ShutdownProgramException = 2,
    OutOfStorage = 3,
    TooManyLocks = 4,
    ExceptionCaught = 5,
    DeadlockAverted = 6,
    AppServerNotFound = 7,
    ResourceNotFound = 9,
    NetworkDown = 10,
    SocketNotConnected = 11,
    SocketShutDown = 12,
    CircuitTerminated = 13,
    CircuitReset = 14,
    SocketError = 15,
    SocketTerminated = 16,
    SocketTimeout = 17,
    InvalidResponse = 18,
    InvalidData = 19,
    ProfilingNotActive = 21,
    SocketClosed = 33,
    InvalidTakeAction = 52,
    ServiceTaskShuttingDown = 171,
    NumberOfCodes = 180,
  };

  ZORReturnCode(unsigned code = OK) : code_(code) {}
  operator unsigned() const { return code_; }

  // Catalogue text under "ZORR" and the code in four digits, else the built-in
  // text, else that key itself. UTF-8.
  static std::string getDescription(unsigned code);
  std::string getDescription() const { return getDescription(code_); }

  // The built-in English text ("" for codes without one or out of range).
  static const char* builtInText(unsigned code);

  // Traces the built-in table, then the descriptions as the catalogue gives them.
  static void print();

 private:
  unsigned code_;
};
