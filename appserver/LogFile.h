// The monitor of one application server's log file, as far as the server
// holds it: its name, scan settings, lock and the events it keeps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/Collectable.h"
#include "runtime/Lock.h"

class ZORApplicationServer;
class ZORLogEventSample;

class ZORLogFile : public ZORCollectable {
 public:
  ZORLogFile(const char* name, int scanInterval, int retainedEvents, ZORApplicationServer* server);
  ~ZORLogFile() override;
  ZORLogFile(const ZORLogFile&) = delete;
  ZORLogFile& operator=(const ZORLogFile&) = delete;

  // Exact name compare.
  bool isNamed(const char* name) const { return name && name_ == name; }
  const std::string& getName() const { return name_; }
  int getScanInterval() const { return scanInterval_; }
  int getRetainedEvents() const { return retainedEvents_; }

  // The log file's own lock (after the server's log-file lock).
  ZORLock& getLock() { return lock_; }
  // The events held for sampling; read under getLock().
  const std::vector<std::unique_ptr<ZORLogEventSample>>& heldSamples() const { return held_; }

 private:
  std::string name_;
  int scanInterval_;
  int retainedEvents_;
  ZORApplicationServer* server_;
  ZORLock lock_{"ZORLogFile"};
  std::vector<std::unique_ptr<ZORLogEventSample>> held_;
};
