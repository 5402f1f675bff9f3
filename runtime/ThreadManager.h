// Runs a group of ZORThreads with a bound on how many run at once: threads
// beyond the bound wait in a pending queue and start one by one as running
// ones end. A caller can wait for the whole group or kill it.
#pragma once

#include <deque>
#include <vector>

#include "runtime/Event.h"
#include "runtime/MemoryManager.h"
#include "runtime/Mutex.h"

class ZOR_Log;
class ZORThread;

class ZORThreadManager : public ZORMemoryManager {
 public:
  // The bound when none is given and ZOR_MAX_TM_THREADS does not name one.
  static constexpr int FallbackMaxThreads = 20;

  // 0 until the first manager without an explicit bound reads
  // ZOR_MAX_TM_THREADS, once per process.
  static int DefaultMaxExecutingThreads;
  // The bound a ZOR_MAX_TM_THREADS value gives: its leading decimal number
  // (strtol); no number, a number below 1 or beyond int gives 20.
  static int parseMaxThreads(const char* text);

  // maxThreads 0 takes the process default.
  ZORThreadManager(const ZOR_Log* log, int maxThreads);
  // Kills the group, then deletes every thread object handed to it.
  ~ZORThreadManager() override;
  ZORThreadManager(const ZORThreadManager&) = delete;
  ZORThreadManager& operator=(const ZORThreadManager&) = delete;

  // Starts the thread now or queues it; the manager owns it from here. An
  // invalid manager (killed) neither starts nor takes it: the caller keeps it.
  void executeNewThread(ZORThread& thread);
  // Returns once no thread of the group runs and none is pending; any
  // number of callers may wait at once.
  void waitForAllThreads();
  // Called by an ending thread, under its thread mutex: the thread stops
  // counting as running and its finish event is posted (also on a killed
  // manager, so that its owner's wait ends); the next pending one starts.
  void ThreadIsDone(ZORThread& thread);
  // No further starts; pending threads are dropped and running ones killed,
  // all of them filed as finished; the manager becomes invalid.
  void killAllThreads();

  const ZOR_Log* getLog() const { return log_; }
  int getMaxThreads() const;
  int isValid() const;
  std::size_t runningThreads() const;
  std::size_t pendingThreads() const;
  std::size_t finishedThreads() const;

 private:
  // Starts the thread or queues it again, called and returning with the
  // manager mutex held. False when nothing runs and nothing could be started: the caller
  // kills the group. A raise from the start is passed on, with giveUp set
  // when nothing runs after the thread went back to the queue.
  bool startOrQueue(ZORThread& thread, ZORAutoMutex& hold, bool& giveUp);
  // A thread that did not start goes back to the end of the pending queue.
  void requeue(ZORThread& thread);

  std::vector<ZORThread*> finished_;
  std::deque<ZORThread*> running_;
  std::deque<ZORThread*> pending_;
  ZOREvent allDone_;
  // Guards the three collections, the bound and the valid flag. Lock order:
  // a thread's own mutex, then this one (an ending thread reports under its
  // mutex). It is released around every start, kill and wait.
  mutable ZORMutex mutex_;
  int maxThreads_ = 0;
  const ZOR_Log* log_ = nullptr;
  int valid_ = 0;
};
