// A mutual-exclusion lock that its owning thread may take again.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "runtime/MemoryManager.h"

class ZORMutex : public ZORMemoryManager {
 public:
  ZORMutex() = default;
  ~ZORMutex() override = default;
  ZORMutex(const ZORMutex&) = delete;
  ZORMutex& operator=(const ZORMutex&) = delete;

  // Blocks unless the caller already holds it; counts every call.
  void get();
  // Gives back one get. A release by a thread that does not hold the mutex
  // changes nothing and writes an error line.
  void release();

  // True when the calling thread holds the mutex.
  bool heldByCaller() const;
  int getErrorCode() const { return errorCode_; }
  int isValid() const { return valid_; }

 private:
  std::mutex mutex_;
  // Only the holder writes its own id here, so a thread that finds its own id
  // knows it holds the mutex without taking it.
  std::atomic<pthread_t> owner_{0};
  int holdCount_ = 0;  // touched only by the holder
  int valid_ = 1;
  int errorCode_ = 0;
};

// Holds a ZORMutex for a scope; release() gives it back early.
class ZORAutoMutex {
 public:
  explicit ZORAutoMutex(ZORMutex& mutex) : mutex_(mutex) { get(); }
  ~ZORAutoMutex() { release(); }
  ZORAutoMutex(const ZORAutoMutex&) = delete;
  ZORAutoMutex& operator=(const ZORAutoMutex&) = delete;

  // Takes the mutex again after a release (for a holder that lets it go
  // around a wait or a call that must not run under it).
  void get() {
    if (held_) return;
    mutex_.get();
    held_ = true;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    mutex_.release();
  }

 private:
  ZORMutex& mutex_;
  bool held_ = false;
};
