/*
 * A queue of owned results passed from a producer, which inserts results and completes the
 * request, to a consumer, which takes them with get in insertion order. One lock guards the deque,
 * the code and the flag. The event is posted on every insert and on completion, so a waiting get
 * checks again. get returns null only once the request is complete and the queue is empty.
 */
#include "runtime/AsynchronousCollectionRequest.h"

EPMAsynchronousCollectionRequest::EPMAsynchronousCollectionRequest() : lock_(nullptr) {}

EPMAsynchronousCollectionRequest::~EPMAsynchronousCollectionRequest() = default;

ZORCollectable* EPMAsynchronousCollectionRequest::insert(ZORCollectable* result) {
  // A null result is neither queued nor signalled.
  if (!result) return nullptr;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  results_.emplace_back(result);
  event_.post();
  return result;
}

void EPMAsynchronousCollectionRequest::insertAll(std::vector<std::unique_ptr<ZORCollectable>>& results) {
  {
    ZORLockGuard hold(lock_, ZORLock::Exclusive);
    for (auto& result : results)
      if (result) results_.push_back(std::move(result));
    // The post also happens when only results left from earlier inserts are queued.
    if (!results_.empty()) event_.post();
  }
  results.clear();
}

ZORCollectable* EPMAsynchronousCollectionRequest::get() {
  for (;;) {
    {
      ZORLockGuard hold(lock_, ZORLock::Exclusive);
      if (!results_.empty()) {
        // release hands ownership to the caller before pop_front destroys the now-empty pointer.
        ZORCollectable* first = results_.front().release();
        results_.pop_front();
        return first;
      }
      // Queued results are drained before completion yields null.
      if (complete_) return nullptr;
    }
    // A post made between the release and this wait is kept by the event.
    event_.wait();
  }
}

void EPMAsynchronousCollectionRequest::setComplete(const ZORReturnCode& code) {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  code_ = code;
  complete_ = 1;
  event_.post();
}

ZORReturnCode EPMAsynchronousCollectionRequest::getReturnCode() const {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return code_;
}

int EPMAsynchronousCollectionRequest::isComplete() const {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return complete_;
}

std::size_t EPMAsynchronousCollectionRequest::entries() const {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return results_.size();
}
