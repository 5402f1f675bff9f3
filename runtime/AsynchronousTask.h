// A background task: an object that owns one recoverable thread running its
// backgroundProcessing loop. Starting it returns once the thread has said it
// is ready (startupCompleted); stopping it returns once the thread has left
// the loop.
//
// Contract for every backgroundProcessing: call startupCompleted first, then
// loop until the stop flag is set, waiting on the wake event between rounds.
// Every concrete task's destructor calls shutdown() first: the base
// destructor runs after the subclass (and its loop's data) are gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "runtime/Collectable.h"
#include "runtime/Event.h"
#include "runtime/Lock.h"

class ZORRecoverableThread;
class ZORThread;

class ZORAsynchronousTask : public ZORCollectable {
 public:
  static constexpr unsigned TaskStackSize = 0x200000;

  ZORAsynchronousTask();
  // Runs the base shutdown and disposes of the thread object.
  ~ZORAsynchronousTask() override;
  ZORAsynchronousTask(const ZORAsynchronousTask&) = delete;
  ZORAsynchronousTask& operator=(const ZORAsynchronousTask&) = delete;

  unsigned short isA() const override { return 0x7FD7; }

  // The task's work, on its own thread.
  virtual void backgroundProcessing() = 0;
  // Creates and starts the thread and waits, holding the task lock, until it
  // calls startupCompleted; returns the value it gave. 0 when the thread
  // could not be created, when it failed before startupCompleted, or when
  // the task's thread is still running.
  virtual int startBackgroundThread();
  // Sets the stop flag, posts the wake event and waits for the loop to end.
  // Returns at once without a thread. Called on the task's own thread it
  // only sets the flag and posts: waiting there would wait for itself.
  virtual void shutdown();

  int lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait);
  void release(ZORLock::LockRequestType type);
  // Called by the background thread; takes no lock.
  void startupCompleted(int result);
  // The thread's entry point; the parameter is the task.
  static int launchBackgroundProcessing(void* task, ZORThread* thread);

  // 1 once shutdown was asked for; read by the loop without the task lock.
  int stopRequested() const { return stop_.load(std::memory_order_acquire); }
  // Posted by shutdown; the loop waits on it between rounds. Posting it
  // without the stop flag runs the next round early.
  ZOREvent& getWakeEvent() { return wake_; }
  // The running thread: null before the start and once the loop has ended.
  ZORRecoverableThread* getBackgroundThread() const {
    return thread_.load(std::memory_order_acquire);
  }
  int getStartupResult() const { return startupResult_.load(std::memory_order_acquire); }

 protected:
  // For subclasses that stop their own way first (a service task).
  void setStopFlag() { stop_.store(1, std::memory_order_release); }
  // For a scope holder (ZORLockGuard) over the task lock.
  ZORLock& getTaskLock() { return lock_; }

 private:
  class LaunchEnd;
  // Waits for the thread object's end and deletes it; not on its own thread.
  void disposeThreadObject();
  // Whether the caller is the running loop's thread.
  bool onOwnThread();

  // Held by a start and by a shutdown that waits, each from end to end, so
  // that neither runs inside the other: a shutdown's wait for the loop's
  // end cannot meet a new run (which would reset the finished event under
  // it, or find a post of the old run). Lock order: this, then the task lock.
  // The task's own thread never takes it.
  std::mutex handshake_;
  // Lock order: the task lock, then the lock of a request it serves.
  ZORLock lock_;
  ZOREvent wake_;
  ZOREvent finished_;
  ZOREvent startup_;
  std::atomic<int> stop_{0};
  std::atomic<int> startupResult_{0};
  std::atomic<ZORRecoverableThread*> thread_{nullptr};
  // Set from the start until startupCompleted or the thread's end posts the
  // start-up event, so that exactly one of them does.
  std::atomic<bool> startupPending_{false};
  // The thread object, owned apart from thread_ (which says whether the loop
  // runs); deleted once its thread has finished. Changed under the task lock.
  std::unique_ptr<ZORRecoverableThread> threadObject_;
};
