/*
 * Implements ZORLock, a re-entrant shared/exclusive lock. Its state is the owner and exclusive
 * count, a doubly linked list of shared holders, and two wait queues, all guarded by the single
 * process-wide pLockMutex; the only exceptions are the fast paths where a thread deepens or
 * shallows its own hold. get() tries a grant; failing that, it tests for a cycle of waiting
 * threads and waits on a node in waiters_ or conversionWaiters_, retesting after each post.
 * release() ends or shortens a hold and, once no exclusive hold remains, wakes waiters through
 * postWaiters(). MutexHold lets waits drop and retake pLockMutex, WaitCleanup undoes a wait that a
 * cancellation unwinds, and init() must have run before any lock is used.
 */
#include "runtime/Lock.h"

#include <memory>
#include <mutex>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Cancellation.h"
#include "runtime/Exception.h"
#include "runtime/Mutex.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ThreadId.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceUnits.h"

// Created by init() and never deleted; the request, release and count paths assume it is non-null,
// while the destructor, getErrorCode and diagDump check for null first.
ZORMutex* ZORLock::pLockMutex = nullptr;

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Lock};

// Milliseconds a traced wait runs before its report; setReportInterval writes it and wait() reads
// it relaxed, since it is ordered with no lock state.
std::atomic<long long> reportIntervalMilliseconds{30000};

}  // namespace

// Lock activity lines: thread, lock name and lock address, under trace
// detail. A trace write is a cancellation point, and these are written in the
// middle of the bookkeeping: cancellation is held off for the write.
#define ZOR_LOCK_DETAIL(format)                                                          \
  do {                                                                                   \
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) {                                           \
      ZORCancelDisable quiet;                                                            \
      RAS1_Printf(RAS1_unit, __LINE__, format, ZORThreadIdNumber(pthread_self()), name_, \
                  ZORAddressNumber(this));                                               \
    }                                                                                    \
  } while (0)

// pLockMutex for a scope; give() and take() around waits. The bookkeeping
// under it has no cancellation point (its trace writes hold cancellation
// off), so a cancellation can only act in the waits, where it is released.
class ZORLock::MutexHold {
 public:
  MutexHold() { take(); }
  ~MutexHold() { give(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  void take() {
    // take() and give() are idempotent through held_, so the destructor releases pLockMutex only
    // if a return path has not already given it back.
    if (held_) return;
    pLockMutex->get();
    held_ = true;
  }
  void give() {
    if (!held_) return;
    held_ = false;
    pLockMutex->release();
  }

 private:
  bool held_ = false;
};

// Undoes a waiting request's queueing when a cancellation ends its wait: the
// node leaves its queue, a converter's holder goes back to the holders, and a
// post that the request can no longer use goes to the next waiter.
class ZORLock::WaitCleanup {
 public:
  WaitCleanup(ZORLock& lock, ZORWaitQueue& queue, ZORWaitNode& node, LockHolder* converter)
      : lock_(lock), queue_(queue), node_(node), converter_(converter) {}
  // Runs its cleanup only when wait() unwinds before dismiss(), that is, when a cancellation ends
  // the wait.
  ~WaitCleanup() {
    if (dismissed_) return;
    ZORCancelDisable quiet;
    ZORAutoMutex guard(*pLockMutex);
    // A node no longer queued was taken off by a post that woke this waiter, which will now never
    // use it.
    const bool posted = !node_.queued;
    queue_.remove(node_);
    // The converter was unlinked before waiting; relisting it keeps its shared hold recorded while
    // the thread unwinds.
    if (converter_ && !converter_->listed_) lock_.appendHolder(converter_);
    // The post is handed on only if no exclusive hold exists, the same condition release() uses
    // before posting, so the wakeup is not lost.
    if (posted && lock_.exclusiveCount_.load(std::memory_order_relaxed) == 0)
      lock_.postWaiters(false);
  }
  WaitCleanup(const WaitCleanup&) = delete;
  WaitCleanup& operator=(const WaitCleanup&) = delete;
  void dismiss() { dismissed_ = true; }

 private:
  ZORLock& lock_;
  ZORWaitQueue& queue_;
  ZORWaitNode& node_;
  LockHolder* converter_;
  bool dismissed_ = false;
};

bool LockHolder::isEqual(const ZORCollectable* other) const {
  // Equal by thread alone: two records for one thread compare equal whatever their counts.
  const auto* holder = dynamic_cast<const LockHolder*>(other);
  return holder && pthread_equal(holder->thread_, thread_);
}

// ---- Lists --------------------------------------------------------------------

bool ZORLock::LockList::contains(const ZORLock* lock) const {
  for (int i = 0; i < count; ++i)
    if (locks[i] == lock) return true;
  return false;
}

void ZORLock::LockList::add(const ZORLock* lock) {
  // Duplicates and entries beyond MaxThreads are dropped silently, so a list never overflows.
  if (count < MaxThreads && !contains(lock)) locks[count++] = lock;
}

bool ZORLock::ThreadList::contains(const ZORThread* thread) const {
  for (int i = 0; i < count; ++i)
    if (threads[i] == thread) return true;
  return false;
}

void BuildContainerOfLocksHeld(const ZORLock* lock, const ZORThread* /*thread*/, void* container) {
  static_cast<ZORLock::LockList*>(container)->add(lock);
}

// ---- Life ------------------------------------------------------------------------

void ZORLock::init() {
  static std::once_flag once;
  // Concurrent first calls still create exactly one mutex.
  std::call_once(once, [] { pLockMutex = new ZORMutex(); });
}

ZORLock::ZORLock(const char* name) : name_(name ? name : "Unknown") {}

ZORLock::~ZORLock() {
  // Before init() there is no mutex to take, and the destructor does nothing.
  if (!pLockMutex) return;
  ZORCancelDisable quiet;
  ZORAutoMutex guard(*pLockMutex);
  const pthread_t self = pthread_self();
  // Only reported; destruction goes ahead regardless.
  bool othersInvolved = !waiters_.empty() || !conversionWaiters_.empty() ||
                        (exclusiveCount_.load() > 0 && !pthread_equal(owner_.load(), self));
  for (LockHolder* h = firstHolder_; h; h = h->next_)
    if (!pthread_equal(h->thread_, self)) othersInvolved = true;
  if (othersInvolved && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "ZORLock %s at %p destroyed while another thread holds it or waits for it", name_,
                static_cast<const void*>(this));
  if (ZORThread* thread = ZORAgentEnvironment::getActiveThread()) {
    // Kind 1 drops an exclusive entry and kind 0 a shared one, the same kinds release() passes.
    thread->lockFreed(*this, 1);
    thread->lockFreed(*this, 0);
  }
  // Frees every remaining holder record, including those of other threads.
  while (LockHolder* h = firstHolder_) {
    unlinkHolder(h);
    delete h;
  }
}

ZORThread* ZORLock::getCurrentThread() const { return ZORAgentEnvironment::getActiveThread(); }

int ZORLock::getErrorCode() const { return pLockMutex ? pLockMutex->getErrorCode() : 0; }

void ZORLock::setReportInterval(std::chrono::milliseconds interval) {
  reportIntervalMilliseconds.store(interval.count());
}

// ---- Holders (under pLockMutex) ----------------------------------------------------------

LockHolder* ZORLock::findHolder(pthread_t thread) const {
  for (LockHolder* h = firstHolder_; h; h = h->next_)
    if (pthread_equal(h->thread_, thread)) return h;
  return nullptr;
}

void ZORLock::appendHolder(LockHolder* holder) {
  // Appending at the tail keeps holders in order of first acquisition; listed_ and holders_ follow
  // every link and unlink.
  holder->previous_ = lastHolder_;
  holder->next_ = nullptr;
  if (lastHolder_)
    lastHolder_->next_ = holder;
  else
    firstHolder_ = holder;
  lastHolder_ = holder;
  holder->listed_ = true;
  ++holders_;
}

void ZORLock::unlinkHolder(LockHolder* holder) {
  // Unlinking an unlisted record is harmless, so the release and cleanup paths need not know
  // whether a converter is waiting.
  if (!holder->listed_) return;
  if (holder->previous_)
    holder->previous_->next_ = holder->next_;
  else
    firstHolder_ = holder->next_;
  if (holder->next_)
    holder->next_->previous_ = holder->previous_;
  else
    lastHolder_ = holder->previous_;
  holder->previous_ = holder->next_ = nullptr;
  holder->listed_ = false;
  --holders_;
}

// ---- Request -------------------------------------------------------------------------

int ZORLock::get(LockRequestType requested, WaitRequestType wait) {
  // Any value other than Exclusive, WholeHold included, is a shared request.
  const int type = requested == Exclusive ? Exclusive : Shared;
  const pthread_t self = pthread_self();

  // Owner re-entry without the mutex: only the owner ever finds its own id in
  // owner_, and only the owner changes the count while it holds the lock.
  if (pthread_equal(owner_.load(std::memory_order_relaxed), self) &&
      exclusiveCount_.load(std::memory_order_relaxed) > 0) {
    // This also covers a shared request by the exclusive owner: it just deepens the exclusive
    // count, and a release of either type undoes it.
    exclusiveCount_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  // Own shared hold through the thread's own table, without the mutex.
  ZORThread* thread = getCurrentThread();
  // The token is the LockHolder record that the thread's table received through lockAcquired when
  // the shared grant was made.
  LockHolder* holder = thread ? static_cast<LockHolder*>(thread->getLockToken(*this)) : nullptr;
  if (type == Shared && holder) {
    // count_ is changed only by its own thread, so shared re-entry needs no mutex.
    ++holder->count_;
    return 0;
  }

  MutexHold mutex;
  // A hold the thread's table does not know (no record, or a hold taken
  // before the record existed): the holders themselves, for every type.
  if (!holder) holder = findHolder(self);
  if (type == Shared && holder) {
    ++holder->count_;
    return 0;
  }

  // A shared grant needs a holder record. It is made before the first pass,
  // so that a raise from the allocation comes before the thread can have
  // been marked waiting for this lock (a raise after a wait would leave it
  // so, for other threads' deadlock tests to find), and the lock is untouched.
  std::unique_ptr<LockHolder> spareHolder(type == Shared ? new LockHolder(self) : nullptr);

  for (;;) {
    // A non-null holder means the caller already holds the lock shared, so an exclusive request is
    // a conversion.
    if (type == Exclusive && holders_ > 0 && holder) {
      // Conversion of the caller's shared hold.
      if (holders_ == 1) {
        owner_.store(self, std::memory_order_relaxed);
        exclusiveCount_.store(1, std::memory_order_release);
        // A refused acquisition is undone in reverse order, leaving the shared hold exactly as it
        // was.
        if (thread && thread->lockAcquired(*this, Exclusive, nullptr) != 0) {
          exclusiveCount_.store(0, std::memory_order_release);
          owner_.store(0, std::memory_order_relaxed);
          return refuseTooManyLocks(mutex);
        }
        ZOR_LOCK_DETAIL("Thread %lX convert shared to exclusive access for lock %s at %lX");
        return 0;
      }
      // With NoWait the refusal is returned as 4, with no raise.
      if (wait == NoWait) return ZORReturnCode::TooManyLocks;
      if (thread && !thread->waitForUnavailableLock(*this, type)) return ZORReturnCode::TooManyLocks;
      if (testDeadlockCondition()) return refuseDeadlock(thread, mutex);
      ZOR_LOCK_DETAIL("Thread %lX must wait to convert shared to exclusive access for lock %s at %lX");
      // Out of the holders while it waits, so that another converting holder
      // that is then the only one listed converts at once.
      unlinkHolder(holder);
      // Each pass queues a fresh node; a post that arrives while another exclusive hold remains
      // sends the converter back to wait.
      do {
        ZORWaitNode node;
        conversionWaiters_.append(node);
        waitForPost(conversionWaiters_, node, holder, mutex);
      } while (exclusiveCount_.load(std::memory_order_relaxed) > 0);
      // Relisted, the loop retests: the converter converts at once if it is now the only holder,
      // else waits again.
      appendHolder(holder);
      continue;
    }

    // Queued waiters do not hold back a grant: any request that finds no exclusive hold, and for
    // an exclusive one no shared holders, is granted here.
    if (exclusiveCount_.load(std::memory_order_relaxed) == 0 &&
        (holders_ == 0 || type != Exclusive)) {
      if (type == Exclusive) {
        ZOR_LOCK_DETAIL("Thread %lX acquiring exclusive lock %s at %lX");
        owner_.store(self, std::memory_order_relaxed);
        exclusiveCount_.store(1, std::memory_order_release);
        if (thread && thread->lockAcquired(*this, Exclusive, nullptr) != 0) {
          exclusiveCount_.store(0, std::memory_order_release);
          owner_.store(0, std::memory_order_relaxed);
          return refuseTooManyLocks(mutex);
        }
        return 0;
      }
      // The spare record passes from the unique_ptr to the holder list.
      LockHolder* newHolder = spareHolder.release();
      appendHolder(newHolder);
      if (thread && thread->lockAcquired(*this, Shared, newHolder) != 0) {
        unlinkHolder(newHolder);
        delete newHolder;
        return refuseTooManyLocks(mutex);
      }
      ZOR_LOCK_DETAIL("Thread %lX acquiring shared lock %s at %lX");
      return 0;
    }

    // Same refusal order as a conversion: no-wait, then the thread declining, then the cycle test,
    // all before queueing.
    if (wait == NoWait) return ZORReturnCode::TooManyLocks;
    if (thread && !thread->waitForUnavailableLock(*this, type)) return ZORReturnCode::TooManyLocks;
    if (testDeadlockCondition()) return refuseDeadlock(thread, mutex);
    ZOR_LOCK_DETAIL("Thread %lX waiting for lock %s at %lX");
    {
      ZORWaitNode node;
      waiters_.append(node);
      // Returns with pLockMutex retaken; it is given again so the posted line is written outside
      // it.
      waitForPost(waiters_, node, nullptr, mutex);
      mutex.give();
      ZOR_LOCK_DETAIL("Thread %lX posted for lock %s at %lX");
    }
    // A woken waiter competes afresh.
    mutex.take();
  }
}

void ZORLock::waitForPost(ZORWaitQueue& queue, ZORWaitNode& node, LockHolder* converter,
                          MutexHold& mutex) {
  // Armed before the mutex is given, so any unwinding out of the wait finds it; dismissed only
  // after a normal return.
  WaitCleanup cleanup(*this, queue, node, converter);
  mutex.give();
  // The only cancellation point on the request path.
  wait(node.event);
  cleanup.dismiss();
  mutex.take();
}

int ZORLock::refuseDeadlock(ZORThread* thread, MutexHold& mutex) {
  // The request was never queued: the caller is running again, so that no
  // other thread's deadlock test sees it waiting.
  if (thread) thread->lockWaitAbandoned();
  mutex.give();
  ZORRaise(ZORException(ZORReturnCode::DeadlockAverted, 1, 0, ZORException::MessageOnly,
                        ZORException::Error, ZORException::Display));
  // No frame to raise through: refused all the same (waiting would never end).
  return ZORReturnCode::DeadlockAverted;
}

// Callers restore the lock's state before calling, so a refusal leaves the lock untouched.
int ZORLock::refuseTooManyLocks(MutexHold& mutex) {
  mutex.give();
  ZORRaise(ZORException(ZORReturnCode::TooManyLocks, 0, 0, ZORException::MessageOnly,
                        ZORException::Error, ZORException::Display));
  return ZORReturnCode::TooManyLocks;
}

void ZORLock::wait(ZOREvent& event) {
  // Untraced waits block without a timeout; with DETAIL or DUMP the wait is first timed, a result
  // of 1 means posted, and otherwise one report (plus a dump under DUMP) precedes an untimed wait.
  const unsigned flags = RAS1_Flags(RAS1_unit);
  if (flags & (RAS1_DETAIL | RAS1_DUMP)) {
    if (event.waitWithMillisecondTimeout(
            static_cast<long>(reportIntervalMilliseconds.load(std::memory_order_relaxed))) == 1)
      return;
    RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX has been waiting for lock %s at %lX for 30 seconds",
                ZORThreadIdNumber(pthread_self()), name_, ZORAddressNumber(this));
    if (flags & RAS1_DUMP) diagDump();
  }
  event.wait();
}

// ---- Release -------------------------------------------------------------------------

void ZORLock::release(LockRequestType requested) {
  // Unlike get(), WholeHold is kept apart so that it can end a whole hold.
  const int type = requested == Exclusive ? Exclusive : requested == WholeHold ? WholeHold : Shared;
  const pthread_t self = pthread_self();

  // Only nested exclusive releases leave through here; WholeHold goes to the mutex path so it can
  // zero the count.
  if (type != WholeHold && pthread_equal(owner_.load(std::memory_order_relaxed), self) &&
      exclusiveCount_.load(std::memory_order_relaxed) > 1) {
    exclusiveCount_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }

  ZORThread* thread = getCurrentThread();
  LockHolder* holder = thread ? static_cast<LockHolder*>(thread->getLockToken(*this)) : nullptr;
  // Only applies while no exclusive hold exists; once one does, each of the owner's releases
  // counts against the exclusive count.
  if (holder && holder->count_ > 1 && type == Shared &&
      exclusiveCount_.load(std::memory_order_relaxed) == 0) {
    --holder->count_;
    return;
  }

  MutexHold mutex;
  bool exclusiveReleaser = false;
  bool released = false;
  // Read under pLockMutex: while count is non-zero, the owner's release of any type decrements it,
  // so a converted holder's shared record survives until the exclusive hold ends.
  const int count = exclusiveCount_.load(std::memory_order_relaxed);
  if (count > 0) {
    if (pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
      exclusiveReleaser = released = true;
      // WholeHold zeroes the count in one call, e.g. 3 to 0; other types take one, e.g. 3 to 2.
      const int left = type == WholeHold ? 0 : count - 1;
      exclusiveCount_.store(left, std::memory_order_release);
      if (left == 0) {
        owner_.store(0, std::memory_order_relaxed);
        if (thread) thread->lockFreed(*this, 1);
        ZOR_LOCK_DETAIL("Thread %lX releasing exclusive lock %s at %lX");
      }
    }
  } else {
    if (!holder) holder = findHolder(self);
    // A converter waiting is unlisted, so its release is not counted as one.
    if (holder && holder->listed_) {
      released = true;
      // The thread's table entry is dropped before the record it points to is deleted.
      if (type == WholeHold || --holder->count_ <= 0) {
        unlinkHolder(holder);
        if (thread) thread->lockFreed(*this, 0);
        ZOR_LOCK_DETAIL("Thread %lX releasing shared lock %s at %lX");
        delete holder;
      }
    }
  }
  // A release of a lock not held writes an error but still falls through to the post below.
  if (!released && (RAS1_Flags(RAS1_unit) & RAS1_ERROR)) {
    ZORCancelDisable quiet;
    RAS1_Printf(RAS1_unit, __LINE__, "Thread %lX released lock %s at %lX, which it does not hold",
                ZORThreadIdNumber(self), name_, ZORAddressNumber(this));
  }
  // Posts on every release that leaves no exclusive hold, even when shared holders remain.
  if (exclusiveCount_.load(std::memory_order_relaxed) == 0) postWaiters(exclusiveReleaser);
}

void ZORLock::postWaiters(bool exclusiveReleaser) {
  // Conversion waiters come first, one per post; after an exclusive release every ordinary waiter
  // is woken to compete afresh, after a shared one only the first.
  if (!conversionWaiters_.empty()) {
    conversionWaiters_.postFirst();
  } else if (exclusiveReleaser) {
    waiters_.postAll();
  } else {
    waiters_.postFirst();
  }
}

// ---- Deadlock test (under pLockMutex) --------------------------------------------------------

void ZORLock::getThreadsHoldingLocks(const LockList& locks, ThreadList& threads) const {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env) return;
  const ZORThread* current = getCurrentThread();
  // Keeps only threads other than the caller that are waiting for a lock, each once, up to
  // MaxThreads.
  auto consider = [&](pthread_t id) {
    const ZORThread* thread = env->findThread(&id);
    if (!thread || thread == current || thread->getState() != ZORThread::WaitingForLock) return;
    if (threads.contains(thread) || threads.count >= MaxThreads) return;
    threads.threads[threads.count++] = thread;
  };
  for (int i = 0; i < locks.count; ++i) {
    const ZORLock* lock = locks.locks[i];
    // An exclusively held lock is represented by its owner alone; otherwise every shared holder
    // counts.
    if (lock->exclusiveCount_.load(std::memory_order_relaxed) > 0) {
      consider(lock->owner_.load(std::memory_order_relaxed));
      continue;
    }
    for (const LockHolder* h = lock->firstHolder_; h; h = h->next_) consider(h->thread_);
  }
}

// Breadth-first walk from this lock; e.g. caller holds A and wants B, T1 holds B and awaits C, and
// T2 holds C and awaits A: frontier {B} finds T1, then {C} finds T2, whose awaited A is held, so
// 1.
int ZORLock::testDeadlockCondition() {
  const ZORThread* current = getCurrentThread();
  if (!current) return 0;
  LockList held;
  current->callForEachLockHeld(&BuildContainerOfLocksHeld, &held);
  // A thread holding nothing cannot close a cycle.
  if (held.count == 0) return 0;
  ThreadList threads;
  LockList frontier;
  frontier.add(this);
  for (;;) {
    const int before = threads.count;
    getThreadsHoldingLocks(frontier, threads);
    // The walk ends when a round finds no new thread; because the thread list only grows and is
    // capped, it always ends.
    if (threads.count == before) return 0;
    // The next frontier holds just the locks awaited by the threads this round found.
    frontier.count = 0;
    for (int i = before; i < threads.count; ++i) {
      const ZORThread* other = threads.threads[i];
      const ZORLock* awaited = other->getAwaitedLock();
      if (awaited && held.contains(awaited)) {
        deadlockFound(current, other, awaited);
        return 1;
      }
      if (awaited) frontier.add(awaited);
    }
  }
}

void ZORLock::deadlockFound(const ZORThread* waiter, const ZORThread* other, const ZORLock* lock) {
  ZORCancelDisable quiet;
  // Lock 1 is the awaited lock the caller holds; Lock 2 is the one it requested.
  RAS1_Printf(RAS1_unit, __LINE__,
              "Deadlock condition detected between thread %s and thread %s  Lock 1 = %lx  Lock 2 = %lx",
              ZORThreadIdText(waiter->getThreadId()).c_str(),
              ZORThreadIdText(other->getThreadId()).c_str(), ZORAddressNumber(lock),
              ZORAddressNumber(this));
  if (const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire))
    env->diagDump();
}

// ---- Dumps -----------------------------------------------------------------------------

void ZORLock::diagDump() const {
  ZORCancelDisable quiet;
  // Taken directly, and only when present, so a dump works before init().
  if (pLockMutex) pLockMutex->get();
  RAS1_Printf(RAS1_unit, __LINE__, "      ZORLock at %p  Lock name = %s", static_cast<const void*>(this),
              name_);
  const int count = exclusiveCount_.load(std::memory_order_relaxed);
  if (count == 0 && holders_ == 0) {
    RAS1_Printf(RAS1_unit, __LINE__, "      Lock is available");
  } else {
    if (count > 0)
      RAS1_Printf(RAS1_unit, __LINE__, "      Lock is held exclusively by threadid %li",
                  ZORThreadIdNumber(owner_.load(std::memory_order_relaxed)));
    else
      for (const LockHolder* h = firstHolder_; h; h = h->next_)
        RAS1_Printf(RAS1_unit, __LINE__, "      Lock is held shared by threadid %li",
                    ZORThreadIdNumber(h->thread_));
    // Counts ordinary waiters only, and only when the lock is held.
    if (!waiters_.empty())
      RAS1_Printf(RAS1_unit, __LINE__, "      %i threads are waiting for this lock", waiters_.size());
  }
  if (pLockMutex) pLockMutex->release();
}

int ZORLock::holderCount() const {
  // Requires init(): pLockMutex is dereferenced unchecked.
  ZORAutoMutex guard(*pLockMutex);
  return holders_;
}

int ZORLock::waiterCount() const {
  ZORAutoMutex guard(*pLockMutex);
  return waiters_.size();
}

int ZORLock::conversionWaiterCount() const {
  ZORAutoMutex guard(*pLockMutex);
  return conversionWaiters_.size();
}
