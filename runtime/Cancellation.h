// Holds off thread cancellation for a scope. Bookkeeping under the lock mutex
// and the thread-table mutex runs inside one: trace writes are cancellation
// points, and a cancellation acted upon half-way through would leave a lock or
// a table inconsistent.
#pragma once

#include <pthread.h>

class ZORCancelDisable {
 public:
  ZORCancelDisable() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~ZORCancelDisable() { pthread_setcancelstate(previous_, nullptr); }
  ZORCancelDisable(const ZORCancelDisable&) = delete;
  ZORCancelDisable& operator=(const ZORCancelDisable&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// On a function that catches abi::__forced_unwind: the cancellation unwind
// carries no C++ object, so the handler's reference is bound to null, which
// the undefined-behaviour checker would report. Keep such functions small.
#define ZOR_CATCHES_CANCELLATION __attribute__((no_sanitize("null")))
