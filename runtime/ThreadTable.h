// The registry of live thread records: a fixed table from POSIX thread id to
// the thread's ZORRecoverableThread.
#pragma once

#include <pthread.h>

#include "runtime/MemoryManager.h"
#include "runtime/Mutex.h"
#include "runtime/WaitQueue.h"

class ZORRecoverableThread;

class ZORThreadTable : public ZORMemoryManager {
 public:
  static constexpr int Capacity = 512;
  static constexpr int DestructionWaitSeconds = 3;

  // The argument is not used: the table always has 512 entries.
  explicit ZORThreadTable(int size = Capacity);
  ~ZORThreadTable() override;
  ZORThreadTable(const ZORThreadTable&) = delete;
  ZORThreadTable& operator=(const ZORThreadTable&) = delete;

  // Registers the record under its own thread id; blocks (without polling)
  // while all 512 entries are in use.
  ZORRecoverableThread* insert(ZORRecoverableThread* thread);
  // The number still registered, or 0 when the record was not found.
  int remove(ZORRecoverableThread* thread);
  // Index of the entry for the id, or -1. Under the table mutex.
  int find(const pthread_t* id) const;
  const ZORRecoverableThread* findThread(const pthread_t* id) const;
  // The calling thread's own record (no lookup in the table), or null.
  ZORRecoverableThread* findCurrentThread() const;
  void nullify(int index);
  // For callers that walk the table.
  void lock() const { mutex_.get(); }
  void release() const { mutex_.release(); }
  // Every registered record's dump, in index order, under the lock mutex.
  void diagDump() const;

  int numberOfThreads() const;
  int highWaterCount() const;
  int waitingInserters() const;

 private:
  struct Entry {
    pthread_t id;
    ZORRecoverableThread* record;
  };
  int findLocked(const pthread_t* id) const;

  Entry* entries_;
  // Lock order: after the lock mutex (removals run under it, and dumps take
  // it first), before the event mutexes.
  mutable ZORMutex mutex_;
  int capacity_ = Capacity;
  mutable int cachedIndex_ = -1;
  int highWater_ = 0;
  int numThreads_ = 0;
  pthread_t nullId_{};
  ZORWaitQueue waiters_;
};
