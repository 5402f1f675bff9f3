/*
 * Implements a recursive lock over a plain mutex with an owner id and a hold count. Only the
 * owning thread changes the count. A release by any other thread is traced and ignored, and the
 * last release unlocks.
 */
#include "runtime/Mutex.h"

#include "platform/Trace.h"
#include "runtime/ThreadId.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::EventMutex};

}  // namespace

void ZORMutex::get() {
  const pthread_t self = pthread_self();
  // When the calling thread already owns the lock, it only raises the count, so a nested get does
  // not deadlock.
  if (!pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
  }
  ++holdCount_;
}

void ZORMutex::release() {
  const pthread_t self = pthread_self();
  if (!pthread_equal(owner_.load(std::memory_order_relaxed), self) || holdCount_ <= 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "ZORMutex at %p released by thread %lX, which does not hold it; ignored",
                  static_cast<const void*>(this), ZORThreadIdNumber(self));
    return;
  }
  if (--holdCount_ > 0) return;
  // The owner is cleared before unlocking so that the next thread's owner check never sees a stale
  // id.
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

bool ZORMutex::heldByCaller() const {
  return pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()) != 0;
}
