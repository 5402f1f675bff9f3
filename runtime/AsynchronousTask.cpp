#include "runtime/AsynchronousTask.h"

#include "platform/Trace.h"
#include "runtime/Cancellation.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ThreadId.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Tasks};

bool detail() { return (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) != 0; }

}  // namespace

// The end of launchBackgroundProcessing on every way out of the loop: a
// return, a raise caught by the thread's recovery frames, a cancellation.
// A starter still waiting is released first (it holds the task lock the
// next step takes); then the thread is marked gone and the finished event
// posted, so that a later shutdown returns.
class ZORAsynchronousTask::LaunchEnd {
 public:
  explicit LaunchEnd(ZORAsynchronousTask& task) : task_(task) {}
  ~LaunchEnd() {
    ZORCancelDisable quiet;
    if (task_.startupPending_.exchange(false, std::memory_order_acq_rel)) {
      task_.startupResult_.store(0, std::memory_order_release);
      task_.startup_.post();
    }
    try {
      ZORLockGuard hold(task_.lock_, ZORLock::Exclusive);
      task_.thread_.store(nullptr, std::memory_order_release);
      task_.startupResult_.store(0, std::memory_order_release);
    } catch (...) {
      // The lock was refused by a raise: the hand-shake matters more than
      // the lock, and nothing else writes these fields while the loop runs.
      task_.thread_.store(nullptr, std::memory_order_release);
      task_.startupResult_.store(0, std::memory_order_release);
    }
    task_.finished_.post();
  }
  LaunchEnd(const LaunchEnd&) = delete;
  LaunchEnd& operator=(const LaunchEnd&) = delete;

 private:
  ZORAsynchronousTask& task_;
};

ZORAsynchronousTask::ZORAsynchronousTask() : lock_(nullptr) {}

ZORAsynchronousTask::~ZORAsynchronousTask() {
  ZORAsynchronousTask::shutdown();
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  disposeThreadObject();
}

int ZORAsynchronousTask::lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait) {
  return lock_.get(type, wait);
}

void ZORAsynchronousTask::release(ZORLock::LockRequestType type) { lock_.release(type); }

void ZORAsynchronousTask::startupCompleted(int result) {
  startupResult_.store(result, std::memory_order_release);
  if (startupPending_.exchange(false, std::memory_order_acq_rel)) startup_.post();
}

bool ZORAsynchronousTask::onOwnThread() {
  // Under the task lock: the thread object is disposed of only under it.
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  const ZORRecoverableThread* thread = thread_.load(std::memory_order_acquire);
  return thread && thread->isThisCurrentThread();
}

void ZORAsynchronousTask::disposeThreadObject() {
  if (!threadObject_) return;
  if (threadObject_->isThisCurrentThread()) {
    // Deleting it here would wait for this very thread to end.
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Task %lX disposed of on its own thread; its thread object is left behind",
                  ZORAddressNumber(this));
    (void)threadObject_.release();
    return;
  }
  threadObject_->waitForThreadToFinish();
  threadObject_.reset();
}

int ZORAsynchronousTask::startBackgroundThread() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAsynchronousTask::startBackgroundThread");
  // The loop's own thread is refused before the hand-shake mutex, which a
  // shutdown may hold while it waits for that loop.
  if (onOwnThread()) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Task %lX already has a running thread; not started again",
                  ZORAddressNumber(this));
    return scope.result(0);
  }
  std::lock_guard<std::mutex> handshake(handshake_);
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  if (!hold.held()) return scope.result(0);
  if (thread_.load(std::memory_order_acquire)) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Task %lX already has a running thread; not started again",
                  ZORAddressNumber(this));
    return scope.result(0);
  }
  // The previous run's thread object, whose loop has ended; and the posts it
  // left behind, which would end the next shutdown's wait early.
  disposeThreadObject();
  finished_.reset();
  startup_.reset();
  wake_.reset();
  stop_.store(0, std::memory_order_release);
  startupResult_.store(0, std::memory_order_release);

  threadObject_ =
      std::make_unique<ZORRecoverableThread>(&launchBackgroundProcessing, this, 0, TaskStackSize);
  thread_.store(threadObject_.get(), std::memory_order_release);
  startupPending_.store(true, std::memory_order_release);
  int started = 0;
  try {
    started = threadObject_->start(nullptr);
  } catch (...) {
    startupPending_.store(false, std::memory_order_release);
    thread_.store(nullptr, std::memory_order_release);
    threadObject_.reset();
    throw;
  }
  if (!started) {
    // No thread will ever post the start-up event.
    startupPending_.store(false, std::memory_order_release);
    thread_.store(nullptr, std::memory_order_release);
    threadObject_.reset();
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Thread of task %lX could not be started",
                  ZORAddressNumber(this));
    return scope.result(0);
  }
  startup_.wait();
  return scope.result(startupResult_.load(std::memory_order_acquire));
}

int ZORAsynchronousTask::launchBackgroundProcessing(void* parm, ZORThread* /*thread*/) {
  auto* task = static_cast<ZORAsynchronousTask*>(parm);
  LaunchEnd end(*task);
  if (detail()) RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX is launched", ZORAddressNumber(task));
  task->backgroundProcessing();
  return 0;
}

void ZORAsynchronousTask::shutdown() {
  if (detail())
    RAS1_Printf(RAS1_unit, __LINE__, "Attempting to shutdown thread %lX", ZORAddressNumber(this));
  if (onOwnThread()) {
    // The loop sees the flag once this call returns to it. Its own thread
    // never takes the hand-shake mutex: a shutdown on another thread holds
    // it while it waits for this loop to end.
    ZORLockGuard hold(lock_, ZORLock::Exclusive);
    stop_.store(1, std::memory_order_release);
    wake_.post();
    if (detail())
      RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX asked to shut itself down", ZORAddressNumber(this));
    return;
  }
  // A second shutdown waits here for the first, then finds no thread.
  std::lock_guard<std::mutex> handshake(handshake_);
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  const ZORRecoverableThread* thread = thread_.load(std::memory_order_acquire);
  if (thread) {
    stop_.store(1, std::memory_order_release);
    wake_.post();
    hold.release();
    // The only waiter: no start can reset the event meanwhile, and nothing
    // is left over for the next run to find.
    finished_.wait();
    ZORLockGuard again(lock_, ZORLock::Exclusive);
    if (!thread_.load(std::memory_order_acquire)) disposeThreadObject();
  } else {
    disposeThreadObject();
    hold.release();
  }
  if (detail()) RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX is shutdown", ZORAddressNumber(this));
}
