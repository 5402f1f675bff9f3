/*
 * Serves a queue of collection requests on the task's own thread. Other threads call
 * processRequest, which appends a request under the task lock and posts requestEvent_; the task
 * loop pulls the oldest with waitForNextRequest. The stop flag, set under the same lock by
 * shutdown or the destructor, closes the queue. Later requests are refused with code 171, and
 * queued ones are completed with 171 by drainQueue or the destructor.
 */
#include "runtime/ServiceTask.h"

#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/ThreadId.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Tasks};

}  // namespace

ZORServiceTask::ZORServiceTask() = default;

ZORServiceTask::~ZORServiceTask() {
  {
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    // Task lock, then each request's lock.
    while (!queue_.empty()) {
      // Oldest first; each request is completed with code 171 while the task lock is still held.
      EPMAsynchronousCollectionRequest* request = queue_.front();
      queue_.pop_front();
      request->setComplete(ZORReturnCode::ServiceTaskShuttingDown);
    }
    // Set in the same locked section that emptied the queue, so processRequest cannot queue
    // anything after the last pop.
    setStopFlag();
  }
  // Qualified call that runs this class's shutdown. It posts the event so a loop blocked in
  // waitForNextRequest wakes and sees the stop flag, then runs the base shutdown.
  ZORServiceTask::shutdown();
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORServiceTask thread %lX is being destroyed",
                ZORAddressNumber(this));
}

EPMAsynchronousCollectionRequest* ZORServiceTask::takeFirst() {
  ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
  if (queue_.empty()) return nullptr;
  EPMAsynchronousCollectionRequest* request = queue_.front();
  queue_.pop_front();
  return request;
}

EPMAsynchronousCollectionRequest* ZORServiceTask::waitForNextRequest() {
  for (;;) {
    if (stopRequested()) return nullptr;
    if (EPMAsynchronousCollectionRequest* request = takeFirst()) return request;
    // Called only just before blocking, not on every pass.
    ZORThreadCaches::handBack();
    // Woken by a queued request or by shutdown. The loop rechecks the stop flag first, so a stop
    // wins over requests still queued.
    requestEvent_.wait();
  }
}

EPMAsynchronousCollectionRequest* ZORServiceTask::waitForNextRequest(int seconds) {
  if (stopRequested()) return nullptr;
  if (EPMAsynchronousCollectionRequest* request = takeFirst()) return request;
  // Zero or negative seconds make this a poll: one look at the queue, no wait.
  if (seconds <= 0) return nullptr;
  ZORThreadCaches::handBack();
  requestEvent_.waitWithTimeout(seconds);
  // The wake may come from shutdown rather than a request, so the stop flag is checked again
  // before taking anything.
  if (stopRequested()) return nullptr;
  return takeFirst();
}

ZORCollectable* ZORServiceTask::processRequest(EPMAsynchronousCollectionRequest* request,
                                               ProcessingMode mode) {
  if (!request) return nullptr;
  bool queued = false;
  {
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    // Checked under the same lock that shutdown sets the flag under, so a request is either queued
    // before the stop or refused.
    if (!stopRequested()) {
      queue_.push_back(request);
      requestEvent_.post();
      queued = true;
    }
  }
  // A refused request may be gone after this: only a waiting requester,
  // which owns its request, reads it again.
  if (!queued) requestRefused(request);
  return mode == Synchronous ? request->get() : nullptr;
}

void ZORServiceTask::requestRefused(EPMAsynchronousCollectionRequest* request) {
  request->setComplete(ZORReturnCode::ServiceTaskShuttingDown);
}

void ZORServiceTask::drainQueue() {
  std::deque<EPMAsynchronousCollectionRequest*> left;
  {
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    // Swapped out under the lock, then refused outside it, since requestRefused runs without the
    // task lock.
    left.swap(queue_);
  }
  for (EPMAsynchronousCollectionRequest* request : left) requestRefused(request);
}

void ZORServiceTask::shutdown() {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Shutdown called for ZORServiceTask thread %lX",
                ZORAddressNumber(this));
  {
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    // Posting in the same locked section as the flag wakes a waiting loop that will then see the
    // stop.
    setStopFlag();
    requestEvent_.post();
  }
  ZORAsynchronousTask::shutdown();
}

std::size_t ZORServiceTask::queuedRequests() {
  ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
  return queue_.size();
}
