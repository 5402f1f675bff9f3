// An auto-reset event: one post is consumed by one wait.
#pragma once

#include <condition_variable>
#include <mutex>

#include "runtime/Collectable.h"

class ZOREvent : public ZORCollectable {
 public:
  ZOREvent() = default;
  ~ZOREvent() override = default;
  ZOREvent(const ZOREvent&) = delete;
  ZOREvent& operator=(const ZOREvent&) = delete;

  unsigned short isA() const override { return 0x7FFE; }

  // Blocks until posted, then consumes the post. A post made before the wait
  // is not lost. A cancellation point.
  virtual void wait();
  // Sets the posted flag and wakes at most one waiter.
  virtual void post();
  virtual void reset();
  // 1 when posted within the time (the post is consumed), 0 on time-out.
  // Deadlines come from the steady clock; negative time-outs count as 0 and
  // very long ones are clamped so that the deadline cannot overflow.
  virtual int waitWithTimeout(long seconds);
  virtual int waitWithMillisecondTimeout(long milliseconds);

  int getErrorCode() const { return errorCode_; }
  int isValid() const { return valid_; }

 private:
  int waitMilliseconds(long long milliseconds);

  // Lock order: taken after every agent lock (a post happens under the lock
  // mutex and under thread mutexes); only the trace sink comes after it.
  std::mutex mutex_;
  std::condition_variable condition_;
  int errorCode_ = 0;
  bool posted_ = false;
  int valid_ = 1;
};
