// The agent's task that reads every registered server log file in turn.
// For now it keeps the list of files and waits for its stop; it reads no
// file yet.
#pragma once

#include <vector>

#include "runtime/AsynchronousTask.h"
#include "runtime/Lock.h"

class ZORLogFile;

class ZORLogFileCollector : public ZORAsynchronousTask {
 public:
  ZORLogFileCollector();
  ~ZORLogFileCollector() override;
  ZORLogFileCollector(const ZORLogFileCollector&) = delete;
  ZORLogFileCollector& operator=(const ZORLogFileCollector&) = delete;

  void backgroundProcessing() override;
  // Lists a file (not owned: its server owns it); a listed file is not
  // listed twice.
  void insert(ZORLogFile* file);
  // Takes a file off the list, if it is on it.
  void remove(ZORLogFile* file);
  // Whether the file is listed.
  bool contains(const ZORLogFile* file);

 private:
  // Guards the list; taken alone.
  ZORLock lock_{"ZORLogFileCollector"};
  std::vector<ZORLogFile*> files_;  // under lock_, registration order
};
