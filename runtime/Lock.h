// The agent's lock for shared data: named, held shared by many threads or
// exclusively by one, re-entrant, convertible from shared to exclusive, and
// refusing (return code 6) a wait that would close a cycle of waiting threads.
//
// Lock order of the runtime, outermost first: a ZORLock hold -> a thread's
// mutex -> pLockMutex -> the thread-table mutex -> the heap-debug and event
// mutexes -> the trace sink.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>

#include "runtime/Collectable.h"
#include "runtime/WaitQueue.h"

class ZORMutex;
class ZORThread;

// One thread's shared hold of one lock.
class LockHolder : public ZORCollectable {
 public:
  explicit LockHolder(pthread_t thread) : thread_(thread) {}
  ~LockHolder() override = default;

  unsigned short isA() const override { return 0x7FFB; }
  bool isEqual(const ZORCollectable* other) const override;

  pthread_t thread() const { return thread_; }

 private:
  friend class ZORLock;
  const pthread_t thread_;
  int count_ = 1;  // touched only by the holding thread
  bool listed_ = false;
  // Position among the lock's holders, in order of first acquisition.
  LockHolder* previous_ = nullptr;
  LockHolder* next_ = nullptr;
};

class ZORLock : public ZORCollectable {
 public:
  enum LockRequestType : int { Shared = 0, Exclusive = 1, WholeHold = 2 };
  enum WaitRequestType : int { Wait = 0, NoWait = 1 };

  // A null name is "Unknown". The name is kept as given (a literal).
  explicit ZORLock(const char* name);
  // Frees the remaining holders and drops the lock from the destroying
  // thread's own tables; destroying a lock that another thread holds or waits
  // for is a caller's bug and writes an error line.
  ~ZORLock() override;
  ZORLock(const ZORLock&) = delete;
  ZORLock& operator=(const ZORLock&) = delete;

  unsigned short isA() const override { return 0x7FFC; }

  // Creates pLockMutex once per process; no lock may be used before.
  static void init();
  // Guards the state of every lock; recursive, never destroyed. Lock order:
  // after a ZORLock hold and a thread's mutex, before the thread-table mutex.
  // It is recursive so that the deadlock path can run the environment's dump
  // (which takes it again) while holding it.
  static ZORMutex* pLockMutex;

  // 0 granted, 4 refused (no wait allowed, or the thread declined to wait, or
  // its held-lock table is full with nothing to raise through). A wait that
  // would close a cycle raises code 6 (or returns 6 with no frame to raise
  // through); a full held-lock table raises 4. A refused request leaves the
  // lock as it was. Every type other than 1 is a shared request.
  int get(LockRequestType type = Shared, WaitRequestType wait = Wait);
  // One shared or exclusive request back; 2 gives back the whole hold.
  void release(LockRequestType type);

  virtual ZORThread* getCurrentThread() const;
  // Under pLockMutex, on the path to a wait: 1 when waiting would close a cycle.
  virtual int testDeadlockCondition();
  virtual void deadlockFound(const ZORThread* waiter, const ZORThread* other, const ZORLock* lock);
  virtual void diagDump() const;
  virtual int getLockLevel() const { return 0; }
  int getErrorCode() const;

  const char* getName() const { return name_; }
  int exclusiveCount() const { return exclusiveCount_.load(std::memory_order_acquire); }
  pthread_t exclusiveOwner() const { return owner_.load(std::memory_order_acquire); }
  // Under pLockMutex (taken here): the numbers of shared holders, waiters and
  // conversion waiters.
  int holderCount() const;
  int waiterCount() const;
  int conversionWaiterCount() const;

  // How long a traced wait runs before its one report (30 seconds).
  static void setReportInterval(std::chrono::milliseconds interval);

  // Fixed bounds of the deadlock walk: no allocation under pLockMutex.
  static constexpr int MaxThreads = 512;
  // Held locks (at most 100 distinct) or a frontier (one awaited lock per thread).
  struct LockList {
    const ZORLock* locks[MaxThreads];
    int count = 0;
    bool contains(const ZORLock* lock) const;
    void add(const ZORLock* lock);
  };
  struct ThreadList {
    const ZORThread* threads[MaxThreads];
    int count = 0;
    bool contains(const ZORThread* thread) const;
  };
  void getThreadsHoldingLocks(const LockList& locks, ThreadList& threads) const;

 private:
  class MutexHold;
  struct Pass;

  LockHolder* findHolder(pthread_t thread) const;
  void appendHolder(LockHolder* holder);
  void unlinkHolder(LockHolder* holder);
  class WaitCleanup;

  int refuseDeadlock(ZORThread* thread, MutexHold& mutex);
  int refuseTooManyLocks(MutexHold& mutex);
  void waitForPost(ZORWaitQueue& queue, ZORWaitNode& node, LockHolder* converter, MutexHold& mutex);
  void wait(ZOREvent& event);
  void postWaiters(bool exclusiveReleaser);

  std::atomic<int> exclusiveCount_{0};
  std::atomic<pthread_t> owner_{0};
  ZORWaitQueue waiters_;
  LockHolder* firstHolder_ = nullptr;
  LockHolder* lastHolder_ = nullptr;
  int holders_ = 0;
  ZORWaitQueue conversionWaiters_;
  const char* name_;
  int valid_ = 1;
};

// Collects the locks a thread holds (the callback of callForEachLockHeld);
// container is a ZORLock::LockList.
void BuildContainerOfLocksHeld(const ZORLock* lock, const ZORThread* thread, void* container);

// Holds a lock for a scope: get in the constructor, release of the same type
// in the destructor, so a raise that unwinds the scope gives the hold back.
class ZORLockGuard {
 public:
  explicit ZORLockGuard(ZORLock& lock, ZORLock::LockRequestType type = ZORLock::Shared,
                        ZORLock::WaitRequestType wait = ZORLock::Wait)
      : lock_(lock), type_(type), result_(lock.get(type, wait)) {}
  ~ZORLockGuard() { release(); }
  ZORLockGuard(const ZORLockGuard&) = delete;
  ZORLockGuard& operator=(const ZORLockGuard&) = delete;

  // The get's result: 0 when held.
  int result() const { return result_; }
  bool held() const { return result_ == 0 && !released_; }
  void release() {
    if (result_ != 0 || released_) return;
    released_ = true;
    lock_.release(type_);
  }

 private:
  ZORLock& lock_;
  ZORLock::LockRequestType type_;
  int result_;
  bool released_ = false;
};
