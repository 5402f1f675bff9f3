// The registry of live thread records: a table from POSIX thread id to the
// thread's ZORRecoverableThread. It starts with 512 entries and doubles when
// they are all in use, so registering a thread never waits for another to end.
#pragma once

#include <pthread.h>

#include "runtime/MemoryManager.h"
#include "runtime/Mutex.h"

class ZORRecoverableThread;

class ZORThreadTable : public ZORMemoryManager {
 public:
  // The initial number of entries.
  static constexpr int Capacity = 512;
  static constexpr int DestructionWaitSeconds = 3;

  // The argument is not used: the table always starts with 512 entries.
  explicit ZORThreadTable(int size = Capacity);
  ~ZORThreadTable() override;
  ZORThreadTable(const ZORThreadTable&) = delete;
  ZORThreadTable& operator=(const ZORThreadTable&) = delete;

  // Registers the record under its own thread id; when every entry is in use
  // the table doubles first. Never waits for a remove.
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
  int capacity() const;

 private:
  struct Entry {
    pthread_t id;
    ZORRecoverableThread* record;
  };
  int findLocked(const pthread_t* id) const;
  void growLocked();

  Entry* entries_;
  // Guards the entries (and their array, which growth replaces), the counts
  // and the cached index; lookups take it too. Lock order: after the lock
  // mutex (removals run under it, and dumps take it first).
  mutable ZORMutex mutex_;
  int capacity_ = Capacity;
  mutable int cachedIndex_ = -1;
  int highWater_ = 0;
  int numThreads_ = 0;
  pthread_t nullId_{};
};
