// A request handed to a service task: the task's thread puts results into
// it one by one and completes it with a return code; the requester takes the
// results in the order they were put.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "runtime/Collectable.h"
#include "runtime/Event.h"
#include "runtime/Lock.h"
#include "runtime/MemoryManager.h"
#include "runtime/ReturnCode.h"

class EPMAsynchronousCollectionRequest : public ZORMemoryManager {
 public:
  EPMAsynchronousCollectionRequest();
  // Destroys the results nobody took.
  ~EPMAsynchronousCollectionRequest() override;
  EPMAsynchronousCollectionRequest(const EPMAsynchronousCollectionRequest&) = delete;
  EPMAsynchronousCollectionRequest& operator=(const EPMAsynchronousCollectionRequest&) = delete;

  // Appends a result (the request owns it until it is taken) and wakes the
  // requester; returns the result.
  virtual ZORCollectable* insert(ZORCollectable* result);
  // Appends the results in order and wakes the requester once: a batch
  // handed over together costs the requester one wake-up, not one each.
  // Leaves the vector empty.
  void insertAll(std::vector<std::unique_ptr<ZORCollectable>>& results);
  // Waits until a result is there or the request is complete, then hands
  // over the oldest result (the caller owns it); null once a complete
  // request has no results left.
  virtual ZORCollectable* get();
  // Stores the code and completes the request.
  virtual void setComplete(const ZORReturnCode& code);

  // The completion code, 0 until completed.
  ZORReturnCode getReturnCode() const;
  int isComplete() const;
  std::size_t entries() const;

 private:
  std::deque<std::unique_ptr<ZORCollectable>> results_;
  ZORReturnCode code_;
  // Posted on every insert and on completion.
  ZOREvent event_;
  // Guards the results, the code and the flag. Taken after a task's lock,
  // never held while a task's lock is taken.
  mutable ZORLock lock_;
  int complete_ = 0;
};
