#include "runtime/ThreadManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Log.h"
#include "runtime/Thread.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"

int ZORThreadManager::DefaultMaxExecutingThreads = 0;

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::ThreadManager};

std::once_flag defaultBoundRead;

// The process default, read once whoever asks first.
int defaultBound() {
  std::call_once(defaultBoundRead, [] {
    ZORThreadManager::DefaultMaxExecutingThreads =
        ZORThreadManager::parseMaxThreads(BSS1_GetEnv("ZOR_MAX_TM_THREADS", nullptr));
  });
  return ZORThreadManager::DefaultMaxExecutingThreads;
}

// Runs body as a guarded operation of the manager; a failure is shown there
// and then passed on to the caller's guarded operation (when it has one).
// afterwards runs in between, with the manager mutex free, on success and
// on failure alike.
template <class Body, class After>
void guarded(const char* function, Body&& body, After&& afterwards) {
  ZORException caught;
  const int failed = ZORGuardedOperation::run(RAS1_unit, function, body, &caught);
  afterwards();
  if (failed) ZORRaise(caught);
}

template <class Body>
void guarded(const char* function, Body&& body) {
  guarded(function, body, [] {});
}

}  // namespace


int ZORThreadManager::parseMaxThreads(const char* text) {
  if (!text || !*text) return FallbackMaxThreads;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < 1 || value > INT_MAX) return FallbackMaxThreads;
  return static_cast<int>(value);
}

ZORThreadManager::ZORThreadManager(const ZOR_Log* log, int maxThreads) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadManager::ZORThreadManager");
  const int eventError = allDone_.isValid() ? 0 : allDone_.getErrorCode();
  const int mutexError = mutex_.isValid() ? 0 : mutex_.getErrorCode();
  if (eventError || !allDone_.isValid() || mutexError || !mutex_.isValid()) {
    if (log)
      log->LogError("zorcthmg", "ZORThreadManager::ZORThreadManager", __LINE__, 3, 2,
                    "ZORThreadManager Constructor", eventError ? eventError : mutexError);
    return;
  }
  valid_ = 1;
  log_ = log;
  // A bound below 1 could never start a thread, and a wait for the group
  // would never return.
  maxThreads_ = maxThreads > 0 ? maxThreads : defaultBound();
}

ZORThreadManager::~ZORThreadManager() {
  killAllThreads();
  std::vector<ZORThread*> doomed;
  {
    ZORAutoMutex hold(mutex_);
    doomed.swap(finished_);
    doomed.insert(doomed.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }
  // Without the mutex: a thread that outlived its kill still reports its end
  // here, and its object's destructor waits for that.
  for (ZORThread* thread : doomed) delete thread;
}

bool ZORThreadManager::startOrQueue(ZORThread& thread, ZORAutoMutex& hold, bool& giveUp) {
  // Counted as running before it is: its end may be reported before start
  // returns. The mutex is not held across the start, whose thread mutex an
  // ending thread holds while it reports here.
  running_.push_back(&thread);
  hold.release();
  int started = 0;
  try {
    started = thread.start(this);
  } catch (...) {
    hold.get();
    requeue(thread);
    // As for a refusal: with nothing running, no end report will ever start
    // the thread queued again, and a wait for the group would never return.
    giveUp = running_.empty();
    throw;
  }
  hold.get();
  if (started) return true;
  requeue(thread);
  if (running_.empty()) return false;
  maxThreads_ = static_cast<int>(running_.size());
  return true;
}

void ZORThreadManager::requeue(ZORThread& thread) {
  // Unless killAllThreads took it meanwhile (and filed it as finished).
  const auto it = std::find(running_.begin(), running_.end(), &thread);
  if (it == running_.end()) return;
  running_.erase(it);
  pending_.push_back(&thread);
}

void ZORThreadManager::executeNewThread(ZORThread& thread) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadManager::executeNewThread");
  bool giveUp = false;
  guarded(
      "ZORThreadManager::executeNewThread",
      [&] {
        ZORAutoMutex hold(mutex_);
        if (!valid_) return;
        allDone_.reset();
        if (static_cast<int>(running_.size()) < maxThreads_) {
          if (!startOrQueue(thread, hold, giveUp)) giveUp = true;
        } else {
          pending_.push_back(&thread);
        }
      },
      [&] {
        // Nothing runs and nothing starts: the group cannot make progress.
        if (giveUp) killAllThreads();
      });
}

void ZORThreadManager::ThreadIsDone(ZORThread& thread) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadManager::ThreadIsDone");
  // Whatever happens below, the thread's owner learns that it ended.
  struct Finish {
    ZORThread& thread;
    ~Finish() {
      thread.running_.store(0, std::memory_order_release);
      if (thread.finishEvent_) thread.finishEvent_->post();
    }
  };
  bool giveUp = false;
  // The ending thread has no frame to pass a failure on to: it is shown here.
  ZORGuardedOperation::run(RAS1_unit, "ZORThreadManager::ThreadIsDone", [&] {
    ZORAutoMutex hold(mutex_);
    {
      Finish finish{thread};
      // A thread that killAllThreads (or another report) took out of the
      // running collection is filed already: filed twice it would be deleted twice.
      const auto it = std::find(running_.begin(), running_.end(), &thread);
      if (it != running_.end()) {
        running_.erase(it);
        finished_.push_back(&thread);
      }
    }
    if (!valid_) return;
    if (pending_.empty()) {
      if (running_.empty()) allDone_.post();
      return;
    }
    if (static_cast<int>(running_.size()) >= maxThreads_) return;
    ZORThread* next = pending_.front();
    pending_.pop_front();
    if (!startOrQueue(*next, hold, giveUp)) giveUp = true;
  });
  if (giveUp) killAllThreads();
}

void ZORThreadManager::waitForAllThreads() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadManager::waitForAllThreads");
  guarded("ZORThreadManager::waitForAllThreads", [&] {
    ZORAutoMutex hold(mutex_);
    if (!valid_) return;
    while (!running_.empty() || !pending_.empty()) {
      hold.release();
      allDone_.wait();
      hold.get();
    }
    // The group's end is posted once and one wait consumes it: hand it on
    // to the next waiter. A post left over is harmless: every waiter looks
    // at the collections again, and the next thread handed over resets it.
    allDone_.post();
  });
}

void ZORThreadManager::killAllThreads() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThreadManager::killAllThreads");
  guarded("ZORThreadManager::killAllThreads", [&] {
    ZORAutoMutex hold(mutex_);
    // Invalid at once: no start from now on, and the reports of the threads
    // killed below only end their owners' waits.
    valid_ = 0;
    maxThreads_ = 0;
    while (!pending_.empty()) {
      ZORThread* thread = pending_.back();
      pending_.pop_back();
      finished_.push_back(thread);
      hold.release();
      thread->kill();  // never started: returns 0
      hold.get();
    }
    // Each is filed here, before its kill: its own end report may come
    // late (a clean-up that outlives kill's wait) or never.
    while (!running_.empty()) {
      ZORThread* thread = running_.back();
      running_.pop_back();
      finished_.push_back(thread);
      hold.release();
      thread->kill();
      hold.get();
    }
    allDone_.post();
  });
}

int ZORThreadManager::getMaxThreads() const {
  ZORAutoMutex hold(mutex_);
  return maxThreads_;
}

int ZORThreadManager::isValid() const {
  ZORAutoMutex hold(mutex_);
  return valid_;
}

std::size_t ZORThreadManager::runningThreads() const {
  ZORAutoMutex hold(mutex_);
  return running_.size();
}

std::size_t ZORThreadManager::pendingThreads() const {
  ZORAutoMutex hold(mutex_);
  return pending_.size();
}

std::size_t ZORThreadManager::finishedThreads() const {
  ZORAutoMutex hold(mutex_);
  return finished_.size();
}
