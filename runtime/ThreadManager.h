// Runs groups of ZORThreads with a bound on how many run at once. For now: the
// log it reports through, and the end notification of its threads.
#pragma once

#include "runtime/MemoryManager.h"

class ZOR_Log;
class ZORThread;

class ZORThreadManager : public ZORMemoryManager {
 public:
  ZORThreadManager(const ZOR_Log* log, int maxThreads);
  ~ZORThreadManager() override = default;
  ZORThreadManager(const ZORThreadManager&) = delete;
  ZORThreadManager& operator=(const ZORThreadManager&) = delete;

  const ZOR_Log* getLog() const { return log_; }
  int getMaxThreads() const { return maxThreads_; }

  // Called by the ending thread, under its thread mutex: the thread is no
  // longer running and its finish event is posted.
  void ThreadIsDone(ZORThread& thread);

 private:
  const ZOR_Log* log_;
  int maxThreads_;
};
