// A background task that serves a queue of requests handed to it by other
// threads: its loop takes them with waitForNextRequest, puts results into
// each and completes it.
#pragma once

#include <deque>

#include "runtime/AsynchronousCollectionRequest.h"
#include "runtime/AsynchronousTask.h"
#include "runtime/Event.h"

class ZORServiceTask : public ZORAsynchronousTask {
 public:
  enum ProcessingMode : int { Asynchronous = 0, Synchronous = 1 };

  ZORServiceTask();
  // Completes every queued request with 171, then shuts down.
  ~ZORServiceTask() override;

  // For the task's own thread: the oldest queued request, waiting without a
  // time-out while there is none; null once the stop flag is set.
  virtual EPMAsynchronousCollectionRequest* waitForNextRequest();
  // The same with at most one wait of at most seconds (none for 0 or below);
  // null when nothing came.
  virtual EPMAsynchronousCollectionRequest* waitForNextRequest(int seconds);
  // Queues the request (not owned); a stopping task completes it at once
  // with 171. Synchronous: returns the request's first result (null when it
  // completes without one). Asynchronous: returns null at once.
  virtual ZORCollectable* processRequest(EPMAsynchronousCollectionRequest* request,
                                         ProcessingMode mode);
  // Sets the stop flag, wakes a waitForNextRequest, then the task's shutdown.
  void shutdown() override;

  std::size_t queuedRequests();

 protected:
  // Takes every queued request off the queue and hands each to
  // requestRefused. A task's thread calls it once its loop has ended (the
  // stop flag is set by then, so nothing is queued after it).
  void drainQueue();
  // A request that will not be served: queued when the task stopped, or
  // given to processRequest after the stop. Completes it with 171; a task
  // whose requests may belong to it also deletes them here. Called without
  // the task lock.
  virtual void requestRefused(EPMAsynchronousCollectionRequest* request);

 private:
  EPMAsynchronousCollectionRequest* takeFirst();

  // Under the task lock.
  std::deque<EPMAsynchronousCollectionRequest*> queue_;
  // Posted when a request is queued and on shutdown.
  ZOREvent requestEvent_;
};
