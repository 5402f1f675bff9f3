// The agent's thread object: one detached POSIX thread running an entry point,
// its state, the wait for its end, and the tables of the shared/exclusive
// locks it holds.
#pragma once

#include <pthread.h>

#include <atomic>

#include "runtime/Collectable.h"

class ZOREvent;
class ZORLock;
class ZORMutex;
class ZORThreadManager;

class ZORThread : public ZORCollectable {
 public:
  enum ThreadState : int {
    WaitingToRun = 0,
    Running = 1,
    Paused = 2,
    WaitingForLock = 3,
    WaitingForEvent = 4,
    Suspended = 5,
    Completed = 6,
  };
  using EntryPoint = int (*)(void* parm, ZORThread* self);
  using CreateCall = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  using LockVisitor = void (*)(const ZORLock* lock, const ZORThread* thread, void* argument);

  // How long kill waits for the cancelled thread's own clean-up.
  static constexpr int KillCleanupSeconds = 5;

  class HeldLockPlaceholderIterator;

  // The locks a thread holds in one mode. Changed only by the thread itself,
  // under the lock mutex; other threads read the slots (never the cached
  // index) under the lock mutex.
  class HeldLockPlaceholderTable {
   public:
    enum Mode : int { Exclusive = 0, Shared = 1 };
    static constexpr int Capacity = 50;

    explicit HeldLockPlaceholderTable(Mode mode);

    // 0 when stored; 4 (nothing stored) when all 50 slots are in use. The lock
    // undoes its grant and raises code 4 itself.
    int addNewEntry(const ZORLock* lock, const void* token);
    void removeEntry(const ZORLock* lock);
    const void* getTokenFor(const ZORLock* lock) const;
    int isLockOwned(const ZORLock* lock) const;
    void diagDump() const;

    int usedCount() const { return used_; }
    int freeCount() const { return free_; }
    int highestIndex() const { return highest_; }
    Mode mode() const { return mode_; }
    // The first used slot's lock, null when none.
    const ZORLock* firstLock() const;

   private:
    friend class ZORThread::HeldLockPlaceholderIterator;
    int search(const ZORLock* lock) const;

    struct HeldLockPlaceholder {
      const ZORLock* lock = nullptr;
      const void* token = nullptr;
    };
    HeldLockPlaceholder slots_[Capacity];
    int capacity_ = Capacity;
    int free_ = Capacity;
    int used_ = 0;
    mutable int cached_ = -1;
    int highest_ = -1;
    Mode mode_;
  };

  // The used slots' locks from index 0 up to the highest index, then null.
  class HeldLockPlaceholderIterator {
   public:
    explicit HeldLockPlaceholderIterator(const HeldLockPlaceholderTable& table) : table_(table) {}
    const ZORLock* next();

   private:
    const HeldLockPlaceholderTable& table_;
    int next_ = 0;
  };

  // parmLength 0 keeps the caller's pointer; otherwise the block is copied
  // into an own allocation, freed with the object.
  ZORThread(EntryPoint entry, void* parm, int parmLength, unsigned stackSize);
  // No event and no mutex: a record, not a thread to start (start creates the event).
  ZORThread();
  // The entry point and the parameter (an own copy when the original owns
  // one), the stack size; state 0, not running, no manager, a new event and mutex.
  ZORThread(const ZORThread& other);
  ZORThread& operator=(const ZORThread&) = delete;
  // Waits for the thread's end first. A derived class whose thread may still
  // run must wait in its own destructor before it destroys its own parts.
  ~ZORThread() override;

  unsigned short isA() const override { return 0x7FFF; }

  virtual int supposedToRegister() { return 0; }
  virtual void registerThread() {}
  virtual void deregisterThread() {}
  virtual void callThreadEP();
  // 1 when the POSIX thread was created. A failure raised inside is shown,
  // recorded as code 5 and raised again through the caller's current frame.
  virtual int start(ZORThreadManager* manager = nullptr);
  // Cancels a running thread and waits (bounded) for its own clean-up: its
  // end steps run on it with cancellation disabled, freeing its locks and its
  // table entry. 1 when it was running, 0 otherwise.
  virtual int kill();
  virtual void waitForThreadToFinish();
  virtual int threadFailed() const { return 0; }
  virtual int deleteThreadWhenFinished() { return 0; }
  virtual void setState(ThreadState state);
  virtual int waitForUnavailableLock(const ZORLock& lock, int type);
  // 0, or 4 when the held-lock table of the mode is full (nothing recorded).
  virtual int lockAcquired(ZORLock& lock, int type, void* token);
  virtual void lockFreed(ZORLock& lock, int exclusive);
  virtual void diagDump() const;
  virtual void* getLockToken(const ZORLock& lock) const;
  virtual void callForEachLockHeld(LockVisitor visitor, void* argument) const;
  virtual void freeAllLocks();

  static void* ThreadDispatcher(void* thread);
  void enterNewThread();
  int isThisCurrentThread() const;

  ThreadState getState() const { return static_cast<ThreadState>(state_.load(std::memory_order_acquire)); }
  const ZORLock* getAwaitedLock() const { return awaitedLock_.load(std::memory_order_acquire); }
  // A refused lock request: Running again, waiting for nothing.
  void lockWaitAbandoned();
  pthread_t getThreadId() const { return ownId_.load(std::memory_order_acquire); }
  int isRunning() const { return running_.load(std::memory_order_acquire); }
  int getEntryPointResult() const { return entryResult_; }
  // The creation call's result at the last start (0 when created).
  int getCreateResult() const { return createResult_; }
  void* getParameter() const { return parm_; }
  unsigned getStackSize() const { return stackSize_; }
  ZORThreadManager* getManager() const { return manager_; }
  const HeldLockPlaceholderTable* exclusiveLocks() const { return exclusiveTable_; }
  const HeldLockPlaceholderTable* sharedLocks() const { return sharedTable_; }

  // The creation call (pthread_create); tests replace it to force a failure.
  // Returns the call it replaces.
  static CreateCall setCreateCall(CreateCall call);

  // Text of a state for the dumps ("Unknown" for any other value).
  static const char* stateText(int state);

 protected:
  void setThreadId(pthread_t id) { ownId_.store(id, std::memory_order_release); }

 private:
  friend class ZORThreadManager;
  void runEndSteps();
  void awaitCancelledThread();
  void removeStaleEntry(HeldLockPlaceholderTable& table, const ZORLock* lock);

  unsigned stackSize_ = 0;
  EntryPoint entry_ = nullptr;
  int entryResult_ = 0;
  void* parm_ = nullptr;
  int parmLength_ = 0;
  int parmOwned_ = 0;
  std::atomic<int> running_{0};
  ZOREvent* finishEvent_ = nullptr;
  // Lock order: taken before any ZORLock state (the end steps free locks under it).
  ZORMutex* threadMutex_ = nullptr;
  std::atomic<int> state_{WaitingToRun};
  HeldLockPlaceholderTable* exclusiveTable_ = nullptr;
  HeldLockPlaceholderTable* sharedTable_ = nullptr;
  std::atomic<const ZORLock*> awaitedLock_{nullptr};
  pthread_t posixId_ = 0;
  pthread_attr_t attributes_{};
  int attributesCreated_ = 0;
  int createResult_ = 0;
  std::atomic<pthread_t> ownId_{0};
  ZORThreadManager* manager_ = nullptr;
};
