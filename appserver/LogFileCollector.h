// The agent's task that reads every registered server log file in turn, each
// at its own scan interval, counted in the task's wake intervals.
#pragma once

#include <vector>

#include "runtime/AsynchronousTask.h"
#include "runtime/Lock.h"

class ZORLogFile;

class ZORLogFileCollector : public ZORAsynchronousTask {
 public:
  // The wake interval starts as the default set's LogScanInterval (60
  // without an agent, or when outside 1..3600).
  ZORLogFileCollector();
  // Stops the thread, then only unlinks the files still listed: their
  // servers own them and may outlive the collector.
  ~ZORLogFileCollector() override;
  ZORLogFileCollector(const ZORLogFileCollector&) = delete;
  ZORLogFileCollector& operator=(const ZORLogFileCollector&) = delete;

  void backgroundProcessing() override;
  // Lists a file (not owned) and wakes the thread; a listed file is not
  // listed twice.
  void insert(ZORLogFile* file);
  // Takes a file off the list, if it is on it.
  void remove(ZORLogFile* file);
  // Whether the file is listed.
  bool contains(const ZORLogFile* file);
  int getWakeInterval() const { return wakeInterval_; }
  // One pass over the listed files, as the thread makes it; returns the
  // smallest remaining time seen.
  int runPass(int wakeInterval, int wait);

  // The collector new log files register with: set by the agent right after
  // creating its collector, cleared just before deleting it.
  static void setAgentCollector(ZORLogFileCollector* collector);
  static ZORLogFileCollector* getAgentCollector();
  // For the log file: lists it with the agent's collector, if there is one.
  static void registerWithAgentCollector(ZORLogFile* file);
  // For the log file's destructor: off the list it is on, if any.
  static void unlist(ZORLogFile* file);

 private:
  // Guards the list; a pass holds it throughout. After a server's log-file
  // lock, before a log file's lock.
  ZORLock lock_{"ZORLogFileCollector"};
  std::vector<ZORLogFile*> files_;  // under lock_, registration order
  int wakeInterval_ = 60;
};
