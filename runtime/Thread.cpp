/*
 * Runs an entry function on a detached POSIX thread and tracks that thread's state and held locks.
 * start takes the thread mutex, creates the thread through the replaceable create call with
 * ThreadDispatcher, and marks it running. The new thread runs the entry through enterNewThread and
 * then runEndSteps, which clears the running flag under the same mutex and either posts
 * finishEvent_ or tells the manager. kill cancels a running thread and waits a bounded time;
 * waitForThreadToFinish and the destructor wait for the flag to clear. The lock hooks fill an
 * exclusive and a shared held-lock table, read by freeAllLocks, callForEachLockHeld and diagDump.
 */
#include "runtime/Thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include "platform/Trace.h"
#include "runtime/Cancellation.h"
#include "runtime/Event.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/Log.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadId.h"
#include "runtime/ThreadManager.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Thread};

// Shared by the whole process. setCreateCall swaps it (null restores pthread_create) and returns
// the previous call, so a caller can put it back.
std::atomic<ZORThread::CreateCall> createCall{&pthread_create};

// Slices of kill's bounded wait: a post taken by another waiter costs at most one.
constexpr long kKillPollMilliseconds = 20;

// Called only with a positive length. A null parm yields a zero-filled buffer of that length; the
// destructor frees it with the same length.
void* copyParameter(const void* parm, int length) {
  void* copy = ZORMemoryManager::operator new(static_cast<std::size_t>(length));
  if (parm)
    std::memcpy(copy, parm, static_cast<std::size_t>(length));
  else
    std::memset(copy, 0, static_cast<std::size_t>(length));
  return copy;
}

// Holds a thread's mutex (when it has one) and gives it back once.
class ThreadMutexHold {
 public:
  // A null mutex makes the hold a no-op.
  explicit ThreadMutexHold(ZORMutex* mutex) : mutex_(mutex) {
    if (mutex_) mutex_->get();
  }
  ~ThreadMutexHold() { release(); }
  ThreadMutexHold(const ThreadMutexHold&) = delete;
  ThreadMutexHold& operator=(const ThreadMutexHold&) = delete;
  // Clears the pointer before releasing, so an early release followed by the destructor gives the
  // mutex back only once; start and kill rely on that.
  void release() {
    if (!mutex_) return;
    ZORMutex* mutex = mutex_;
    mutex_ = nullptr;
    mutex->release();
  }

 private:
  ZORMutex* mutex_;
};

}  // namespace

// ---- Held-lock tables -------------------------------------------------------

ZORThread::HeldLockPlaceholderTable::HeldLockPlaceholderTable(Mode mode) : mode_(mode) {}

// free_ gives a quick refusal when the table is full; otherwise the first empty slot is taken.
// Returns 0, or TooManyLocks (4) when no slot is free. The new slot becomes cached_, so a search
// right after hits it without a scan.
int ZORThread::HeldLockPlaceholderTable::addNewEntry(const ZORLock* lock, const void* token) {
  if (free_ == 0) return ZORReturnCode::TooManyLocks;
  for (int i = 0; i < capacity_; ++i) {
    if (slots_[i].lock) continue;
    slots_[i].lock = lock;
    slots_[i].token = token;
    --free_;
    ++used_;
    cached_ = i;
    if (i > highest_) highest_ = i;
    return 0;
  }
  return ZORReturnCode::TooManyLocks;
}

// Tries the cached slot first, then scans up to highest_.
void ZORThread::HeldLockPlaceholderTable::removeEntry(const ZORLock* lock) {
  int index = -1;
  if (cached_ >= 0 && slots_[cached_].lock == lock) {
    index = cached_;
  } else {
    for (int i = 0; i <= highest_; ++i) {
      if (slots_[i].lock == lock) {
        index = i;
        break;
      }
    }
  }
  // Empty slots hold a null lock, so a null argument would match one and raise free_ for a slot
  // that was already free. A null argument and a lock that is not found both leave the table
  // unchanged.
  if (index < 0 || !lock) return;
  slots_[index].lock = nullptr;
  slots_[index].token = nullptr;
  ++free_;
  --used_;
  // One step only: the highest index may stay above free slots, and searches
  // still cover them.
  if (index == highest_) --highest_;
  // A removal from another slot leaves the cache pointing at a still-held lock.
  if (index == cached_) cached_ = -1;
}

// A hit updates cached_ even though the method is const, so a following getTokenFor or removeEntry
// on the same lock finds it at once. Returns -1 for a null lock or one that is not held.
int ZORThread::HeldLockPlaceholderTable::search(const ZORLock* lock) const {
  if (!lock) return -1;
  if (cached_ >= 0 && slots_[cached_].lock == lock) return cached_;
  for (int i = 0; i <= highest_; ++i) {
    if (slots_[i].lock == lock) {
      cached_ = i;
      return i;
    }
  }
  return -1;
}

const void* ZORThread::HeldLockPlaceholderTable::getTokenFor(const ZORLock* lock) const {
  const int index = search(lock);
  return index < 0 ? nullptr : slots_[index].token;
}

int ZORThread::HeldLockPlaceholderTable::isLockOwned(const ZORLock* lock) const {
  return search(lock) < 0 ? 0 : 1;
}

// Returns the lowest-indexed held lock; freeAllLocks loops on it until the table is empty.
const ZORLock* ZORThread::HeldLockPlaceholderTable::firstLock() const {
  for (int i = 0; i <= highest_; ++i)
    if (slots_[i].lock) return slots_[i].lock;
  return nullptr;
}

void ZORThread::HeldLockPlaceholderTable::diagDump() const {
  for (int i = 0; i <= highest_; ++i) {
    if (!slots_[i].lock) continue;
    RAS1_Printf(RAS1_unit, __LINE__,
                mode_ == Exclusive ? "   The following lock is held exclusively"
                                   : "   The following lock is held shared");
    slots_[i].lock->diagDump();
  }
}

// Rereads highest_ on each step and skips empty slots; null marks the end.
const ZORLock* ZORThread::HeldLockPlaceholderIterator::next() {
  while (next_ <= table_.highest_) {
    const ZORLock* lock = table_.slots_[next_++].lock;
    if (lock) return lock;
  }
  return nullptr;
}

// ---- Construction -----------------------------------------------------------

ZORThread::ZORThread(EntryPoint entry, void* parm, int parmLength, unsigned stackSize)
    : stackSize_(stackSize), entry_(entry), parm_(parm), parmLength_(parmLength) {
  // A positive length means the bytes are copied and owned. A zero or negative length keeps the
  // caller's pointer uncopied and sets the length to 0.
  if (parmLength_ > 0) {
    parm_ = copyParameter(parm, parmLength_);
    parmOwned_ = 1;
  } else {
    parmLength_ = 0;
  }
  finishEvent_ = new ZOREvent();
  threadMutex_ = new ZORMutex();
}

ZORThread::ZORThread() = default;

ZORThread::ZORThread(const ZORThread& other)
    : ZORCollectable(other),
      stackSize_(other.stackSize_),
      entry_(other.entry_),
      parm_(other.parm_),
      parmLength_(other.parmLength_) {
  // The original frees its own copy: a copy of the object needs its own.
  if (other.parmOwned_) {
    parm_ = copyParameter(other.parm_, other.parmLength_);
    parmOwned_ = 1;
  }
  // The event and mutex are never shared with the original: each object waits and locks on its
  // own. An unowned parameter stays the same caller pointer in both.
  finishEvent_ = new ZOREvent();
  threadMutex_ = new ZORMutex();
}

// Waits first, because the running thread uses this object until its end steps release the mutex.
ZORThread::~ZORThread() {
  waitForThreadToFinish();
  // Attributes exist only after a start; they are destroyed once here.
  if (attributesCreated_) pthread_attr_destroy(&attributes_);
  if (parmOwned_) ZORMemoryManager::operator delete(parm_, static_cast<std::size_t>(parmLength_));
  delete exclusiveTable_;
  delete sharedTable_;
  delete finishEvent_;
  delete threadMutex_;
}

ZORThread::CreateCall ZORThread::setCreateCall(CreateCall call) {
  return createCall.exchange(call ? call : &pthread_create);
}

const char* ZORThread::stateText(int state) {
  switch (state) {
    case WaitingToRun: return "Waiting to run";
    case Running: return "Running";
    case Paused: return "Paused";
    case WaitingForLock: return "Waiting for lock";
    case WaitingForEvent: return "Waiting for event";
    case Suspended: return "Suspended";
    case Completed: return "Completed";
    default: return "Unknown";
  }
}

// ---- Start, run, end ----------------------------------------------------------

int ZORThread::start(ZORThreadManager* manager) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThread::start");
  // Held across creation so the new thread's end steps, which take this mutex, cannot clear
  // running_ before it is set below.
  ThreadMutexHold hold(threadMutex_);
  // Checked under the mutex; a second start while running returns 0 without creating a thread.
  if (running_.load(std::memory_order_acquire)) {
    // A second POSIX thread on the same object would share its state.
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "ZORThread at %p is already running; not started again",
                  static_cast<const void*>(this));
    return scope.result(0);
  }
  ZORException caught;
  const int failed = ZORGuardedOperation::run(
      RAS1_unit, "start",
      [&] {
        manager_ = manager;
        // The event may be null for a default-constructed object; it is created on the first
        // start.
        if (!finishEvent_) finishEvent_ = new ZOREvent();
        // Reset so a post from an earlier run cannot end a wait for this run.
        finishEvent_->reset();
        // Attributes from a previous start are destroyed before new ones are initialised, so at
        // most one set exists.
        if (attributesCreated_) {
          pthread_attr_destroy(&attributes_);
          attributesCreated_ = 0;
        }
        pthread_attr_init(&attributes_);
        attributesCreated_ = 1;
        pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_DETACHED);
        if (stackSize_ != 0) pthread_attr_setstacksize(&attributes_, stackSize_);
        // The new thread receives this object. A non-zero rc means no thread exists, and running_
        // stays 0.
        const int rc = createCall.load()(&posixId_, &attributes_, &ThreadDispatcher, this);
        createResult_ = rc;
        if (rc == 0) {
          running_.store(1, std::memory_order_release);
          return;
        }
        if (manager && manager->getLog())
          manager->getLog()->LogError("zorcthed", "ZORThread::start", __LINE__, 3, 1,
                                      "ZORThread::start", rc);
      },
      &caught, ZORGuardedOperation::RecordEveryFailureAsCode5);
  // Read before the mutex goes: a thread whose entry returns at once may
  // clear the flag as soon as it can take the mutex.
  const int started = running_.load(std::memory_order_acquire);
  hold.release();
  // An exception caught inside the guarded operation is raised again only after the mutex is free.
  if (failed) ZORRaise(caught);
  // The result is 1 exactly when creation succeeded, since the thread cannot clear the flag while
  // the mutex was held.
  return scope.result(started);
}

// Always returns null; the entry's own result stays in entryResult_.
void* ZORThread::ThreadDispatcher(void* thread) {
  static_cast<ZORThread*>(thread)->enterNewThread();
  return nullptr;
}

ZOR_CATCHES_CANCELLATION void ZORThread::enterNewThread() {
  // Set first, so traces and isThisCurrentThread work during registration and the entry.
  setThreadId(pthread_self());
  try {
    if (supposedToRegister()) registerThread();
    setState(Running);
    callThreadEP();
  } catch (abi::__forced_unwind&) {
    // Cancelled (kill): the end steps still run, once, on this thread, and
    // nothing in them may be cancelled again.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    runEndSteps();
    // Rethrows so the cancellation unwind continues to the thread's exit; the runtime does not
    // allow it to be swallowed.
    throw;
  } catch (const std::exception& e) {
    // A std::exception from the entry is only traced; the end steps below still run.
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX ended its entry point with an exception: %s",
                  ZORThreadIdNumber(getThreadId()), e.what());
  }
  // Cancellation stays disabled while the end steps take the mutex and post.
  ZORCancelDisable quiet;
  runEndSteps();
}

void ZORThread::runEndSteps() {
  // Takes the same mutex as start and kill, so the end steps never overlap them.
  ThreadMutexHold hold(threadMutex_);
  setState(Completed);
  if (supposedToRegister()) deregisterThread();
  // Cleared before the post, so a waiter woken by the post sees the thread as finished.
  running_.store(0, std::memory_order_release);
  int deleteSelf = 0;
  // Without a manager, the object posts its own finish event and may delete itself; with one, the
  // manager is told through ThreadIsDone instead.
  if (!manager_) {
    deleteSelf = deleteThreadWhenFinished();
    if (finishEvent_) finishEvent_->post();
  } else {
    manager_->ThreadIsDone(*this);
  }
  // The owner may delete the object once the mutex is free: nothing of it is
  // touched after this release (unless it deletes itself).
  hold.release();
  if (deleteSelf) delete this;
}

void ZORThread::callThreadEP() {
  if (entry_) entryResult_ = entry_(parm_, this);
}

// Returns 1 when a cancel was sent, 0 when the thread was not running.
int ZORThread::kill() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThread::kill");
  ThreadMutexHold hold(threadMutex_);
  int result = 0;
  ZORException caught;
  const int failed = ZORGuardedOperation::run(
      RAS1_unit, "kill",
      [&] {
        if (!running_.load(std::memory_order_acquire)) return;
        if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
          RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX cancelling thread %lX",
                      ZORThreadIdNumber(pthread_self()), ZORThreadIdNumber(getThreadId()));
        pthread_cancel(posixId_);
        result = 1;
        // The target's end steps take this mutex.
        hold.release();
        awaitCancelledThread();
      },
      &caught, ZORGuardedOperation::RecordEveryFailureAsCode5);
  // Has no effect when the lambda already released the mutex; otherwise it gives the mutex back
  // before any raise.
  hold.release();
  if (failed) ZORRaise(caught);
  return scope.result(result);
}

// Polls running_ until it clears or KillCleanupSeconds pass, in slices of at most
// kKillPollMilliseconds: with 50 ms left it waits 20, 20, then 10. A timeout is only traced, and
// the thread is left running.
void ZORThread::awaitCancelledThread() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(KillCleanupSeconds);
  while (running_.load(std::memory_order_acquire)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    // With no event there is nothing to wait on, so the loop stops rather than spin.
    if (!finishEvent_) break;
    // A post taken here belongs to waitForThreadToFinish callers too: hand it on.
    if (finishEvent_->waitWithMillisecondTimeout(std::min<long>(left, kKillPollMilliseconds)) == 1)
      finishEvent_->post();
  }
  if (running_.load(std::memory_order_acquire) && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "Thread %lX did not end within %d seconds of its cancellation; still running",
                ZORThreadIdNumber(getThreadId()), KillCleanupSeconds);
}

// Returns at once when there is no event. The mutex is held only to read running_ and is released
// during each wait, so the end steps can take it.
void ZORThread::waitForThreadToFinish() {
  if (!finishEvent_) return;
  if (threadMutex_) threadMutex_->get();
  bool waited = false;
  while (running_.load(std::memory_order_acquire) && finishEvent_) {
    if (threadMutex_) threadMutex_->release();
    finishEvent_->wait();
    waited = true;
    if (threadMutex_) threadMutex_->get();
  }
  if (threadMutex_) threadMutex_->release();
  // One post ends one wait: pass it on to any other waiter of this thread.
  if (waited) finishEvent_->post();
}

int ZORThread::isThisCurrentThread() const {
  return pthread_equal(getThreadId(), pthread_self()) ? 1 : 0;
}

void ZORThread::setState(ThreadState state) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORThread::setState", ZORAgentEnvironment::TraceSmall,
                      ZORTraceScope::InternalTraceOnly{});
  state_.store(state, std::memory_order_release);
}

// Called when a wait for a lock ends without the lock; it clears what diagDump would report as
// awaited.
void ZORThread::lockWaitAbandoned() {
  awaitedLock_.store(nullptr, std::memory_order_release);
  setState(Running);
}

// ---- Lock hooks (under pLockMutex, on the thread itself) -------------------------

int ZORThread::waitForUnavailableLock(const ZORLock& lock, int /*type*/) {
  // Records the lock for diagDump and always returns 1.
  awaitedLock_.store(&lock, std::memory_order_release);
  setState(WaitingForLock);
  return 1;
}

// The tables are created together on first use, so either both exist or neither. If either
// allocation fails, both are dropped and TooManyLocks is returned. Shared holds keep their token
// and exclusive ones none; any other type is not recorded and returns 0.
int ZORThread::lockAcquired(ZORLock& lock, int type, void* token) {
  setState(Running);
  awaitedLock_.store(nullptr, std::memory_order_release);
  if (!exclusiveTable_) {
    auto* exclusive = new (std::nothrow) HeldLockPlaceholderTable(HeldLockPlaceholderTable::Exclusive);
    auto* shared = new (std::nothrow) HeldLockPlaceholderTable(HeldLockPlaceholderTable::Shared);
    if (!exclusive || !shared) {
      delete exclusive;
      delete shared;
      return ZORReturnCode::TooManyLocks;
    }
    exclusiveTable_ = exclusive;
    sharedTable_ = shared;
  }
  if (type == ZORLock::Shared) return sharedTable_->addNewEntry(&lock, token);
  if (type == ZORLock::Exclusive) return exclusiveTable_->addNewEntry(&lock, nullptr);
  return 0;
}

void ZORThread::lockFreed(ZORLock& lock, int exclusive) {
  // The flag picks the table. Before any acquisition there are no tables, and nothing happens.
  HeldLockPlaceholderTable* table = exclusive ? exclusiveTable_ : sharedTable_;
  if (table) table->removeEntry(&lock);
}

// Only shared holds carry tokens; the result is null when none is recorded.
void* ZORThread::getLockToken(const ZORLock& lock) const {
  return sharedTable_ ? const_cast<void*>(sharedTable_->getTokenFor(&lock)) : nullptr;
}

// Visits exclusive holds first and skips a shared entry for a lock also held exclusively, so each
// lock is visited once. The shared table is read unchecked because lockAcquired creates both
// tables together.
void ZORThread::callForEachLockHeld(LockVisitor visitor, void* argument) const {
  if (!exclusiveTable_) return;
  HeldLockPlaceholderIterator exclusive(*exclusiveTable_);
  while (const ZORLock* lock = exclusive.next()) visitor(lock, this, argument);
  HeldLockPlaceholderIterator shared(*sharedTable_);
  while (const ZORLock* lock = shared.next())
    if (!exclusiveTable_->isLockOwned(lock)) visitor(lock, this, argument);
}

// Takes pLockMutex with cancellation disabled, so the table changes under the same mutex as the
// lock hooks and the mutex is always released.
void ZORThread::removeStaleEntry(HeldLockPlaceholderTable& table, const ZORLock* lock) {
  ZORCancelDisable quiet;
  ZORAutoMutex guard(*ZORLock::pLockMutex);
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Lock at %p stayed in the %s held-lock table of thread %lX after its release; "
                "entry removed",
                static_cast<const void*>(lock),
                table.mode() == HeldLockPlaceholderTable::Exclusive ? "exclusive" : "shared",
                ZORThreadIdNumber(getThreadId()));
  table.removeEntry(lock);
}

void ZORThread::freeAllLocks() {
  if (!exclusiveTable_ || !ZORLock::pLockMutex) return;
  // Each hold goes back whole, exclusive ones first; an entry that a release
  // does not remove is removed directly, so the loops end.
  while (const ZORLock* lock = exclusiveTable_->firstLock()) {
    const_cast<ZORLock*>(lock)->release(ZORLock::WholeHold);
    if (exclusiveTable_->isLockOwned(lock)) removeStaleEntry(*exclusiveTable_, lock);
  }
  while (const ZORLock* lock = sharedTable_->firstLock()) {
    const_cast<ZORLock*>(lock)->release(ZORLock::WholeHold);
    if (sharedTable_->isLockOwned(lock)) removeStaleEntry(*sharedTable_, lock);
  }
}

// ---- Dump --------------------------------------------------------------------

void ZORThread::diagDump() const {
  // Cancellation is disabled so the pLockMutex taken below is always given back.
  ZORCancelDisable quiet;
  // Held so the state, the awaited lock and both tables do not change under the dump, since the
  // lock hooks run under it.
  if (ZORLock::pLockMutex) ZORLock::pLockMutex->get();
  const int state = getState();
  RAS1_Printf(RAS1_unit, __LINE__, "   ZORThread at %p   Thread id %li  Current State %s",
              static_cast<const void*>(this), ZORThreadIdNumber(getThreadId()), stateText(state));
  const ZORLock* awaited = getAwaitedLock();
  // The awaited lock is dumped only while the state says the thread is waiting for it.
  if (state == WaitingForLock && awaited) {
    RAS1_Printf(RAS1_unit, __LINE__, "   Dump of lock waiting for follows");
    awaited->diagDump();
  }
  // Both tables are checked because a thread that never acquired a lock has neither.
  if (exclusiveTable_ && sharedTable_ &&
      (exclusiveTable_->usedCount() > 0 || sharedTable_->usedCount() > 0)) {
    RAS1_Printf(RAS1_unit, __LINE__, "   Dump of locks held follows");
    exclusiveTable_->diagDump();
    sharedTable_->diagDump();
  }
  if (ZORLock::pLockMutex) ZORLock::pLockMutex->release();
}
