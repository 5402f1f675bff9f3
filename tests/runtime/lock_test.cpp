/*
 * Tests ZORLock's exclusive and shared holds: re-entry, shared-to-exclusive conversion, no-wait
 * requests, which waiters a release wakes, releases of locks not held, dump and long-wait report
 * lines, deadlock refusal, the held-lock tables of registered threads, and destroying a held lock.
 * Threads are kept in step with ZOREvent posts and with the fixture's Eventually, which polls the
 * waiter, holder and conversion counts so each check runs only once a thread is known to be
 * queued. Threads run by ZORRecoverableThread or inside ZORGuardedOperation record their holds in
 * tables that freeAllLocks and deregistration give back, while a plain std::thread keeps no
 * record. TearDown puts back the 30 s report interval that one test lowers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/Event.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/ThreadId.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceUnits.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::Eventually;
using coretest::RunThreadBody;
using coretest::ThreadBody;
using namespace std::chrono_literals;

RAS1_Unit testUnit{"ZORCTEST"};

// Address in lowercase hex with no prefix, the form the deadlock line uses for lock addresses.
std::string Hex(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", ZORAddressNumber(address));
  return text;
}

class Lock : public CoreTest {
 protected:
  void TearDown() override {
    // The interval is shared by all locks, so the value the long-wait test sets must not leak into
    // later tests.
    ZORLock::setReportInterval(30s);
    CoreTest::TearDown();
  }
};

TEST_F(Lock, ExclusiveOwnerReentersWithSharedRequests) {
  ZORLock lock("reentry");
  // get returns 0 when the request is granted.
  ASSERT_EQ(lock.get(ZORLock::Exclusive), 0);
  // A shared request by the exclusive owner counts as one more exclusive hold: exclusiveCount 2
  // and no shared holder.
  ASSERT_EQ(lock.get(ZORLock::Shared), 0);
  EXPECT_EQ(lock.exclusiveCount(), 2);
  EXPECT_EQ(lock.holderCount(), 0);
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    lock.get(ZORLock::Exclusive);
    granted = true;
    lock.release(ZORLock::Exclusive);
  });
  ASSERT_TRUE(Eventually([&] { return lock.waiterCount() == 1; }));
  // One release brings the count to 1; the lock is still exclusive, so the waiter stays queued.
  lock.release(ZORLock::Shared);
  EXPECT_EQ(lock.exclusiveCount(), 1);
  EXPECT_FALSE(granted);
  // The second release frees it and the waiter is granted.
  lock.release(ZORLock::Shared);
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(lock.exclusiveCount(), 0);
}

TEST_F(Lock, WholeHoldReleaseFreesAnyCount) {
  ZORLock lock("whole");
  for (int i = 0; i < 3; ++i) lock.get(ZORLock::Exclusive);
  // WholeHold gives back all three holds in one call and clears the owner to a default pthread_t.
  lock.release(ZORLock::WholeHold);
  EXPECT_EQ(lock.exclusiveCount(), 0);
  EXPECT_EQ(lock.exclusiveOwner(), pthread_t{});
}

TEST_F(Lock, NoWaitRequestsAreRefusedWithoutQueueing) {
  ZORLock lock("nowait");
  // The thread ends still holding the lock shared; a plain thread has no record, so nothing frees
  // it.
  std::thread([&] { lock.get(ZORLock::Shared); }).join();  // a shared hold of an ended thread
  // With a shared holder, a NoWait exclusive request returns 4 and does not join the queue.
  EXPECT_EQ(lock.get(ZORLock::Exclusive, ZORLock::NoWait), 4);
  EXPECT_EQ(lock.waiterCount(), 0);
  EXPECT_EQ(lock.holderCount(), 1);
  // A NoWait shared request is granted next to the existing holder, making two holders.
  EXPECT_EQ(lock.get(ZORLock::Shared, ZORLock::NoWait), 0);
  // Gives back the test thread's hold; the ended thread's shared hold stays.
  lock.release(ZORLock::Shared);
}

TEST_F(Lock, ReadersAreNotHeldBackByAQueuedWriter) {
  ZORLock lock("readers");
  lock.get(ZORLock::Shared);
  std::thread writer([&] {
    lock.get(ZORLock::Exclusive);
    lock.release(ZORLock::Exclusive);
  });
  ASSERT_TRUE(Eventually([&] { return lock.waiterCount() == 1; }));
  std::thread reader([&] {
    // A new reader is granted at once with NoWait even though a writer is queued.
    EXPECT_EQ(lock.get(ZORLock::Shared, ZORLock::NoWait), 0);
    lock.release(ZORLock::Shared);
  });
  reader.join();
  lock.release(ZORLock::Shared);
  writer.join();
}

// Threads that take the lock and keep it until told to let go.
class Holders {
 public:
  // Each thread takes the lock, counts itself granted, then waits on go_ before releasing.
  Holders(ZORLock& lock, ZORLock::LockRequestType type, int n) : lock_(lock) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this, type] {
        lock_.get(type);
        ++granted_;
        go_.wait();
        go_.post();  // one post lets every holder go, in turn
        lock_.release(type);
      });
  }
  ~Holders() {
    // One post starts the chain of releases; joining then waits for every holder.
    go_.post();
    for (auto& t : threads_) t.join();
  }
  int granted() const { return granted_; }

 private:
  ZORLock& lock_;
  std::vector<std::thread> threads_;
  std::atomic<int> granted_{0};
  ZOREvent go_;
};

TEST_F(Lock, ExclusiveReleasePostsEveryWaiterSharedReleaseOnlyTheFirst) {
  ZORLock lock("posts");
  lock.get(ZORLock::Exclusive);
  {
    Holders readers(lock, ZORLock::Shared, 3);
    ASSERT_TRUE(Eventually([&] { return lock.waiterCount() == 3; }));
    // An exclusive release posts all three queued readers, so all three get it.
    lock.release(ZORLock::Exclusive);
    EXPECT_TRUE(Eventually([&] { return readers.granted() == 3; }));
  }
  lock.get(ZORLock::Shared);
  {
    Holders writers(lock, ZORLock::Exclusive, 3);
    ASSERT_TRUE(Eventually([&] { return lock.waiterCount() == 3; }));
    // A shared release posts only the first writer; 50 ms later the other two are still queued,
    // and the Holders destructor's chain lets them through.
    lock.release(ZORLock::Shared);
    ASSERT_TRUE(Eventually([&] { return writers.granted() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(writers.granted(), 1);
    EXPECT_EQ(lock.waiterCount(), 2);  // never posted: still queued
  }
}

TEST_F(Lock, ConcurrentConversionsWaitInTurnAndAConversionWaiterComesFirst) {
  ZORLock lock("convert");
  ZOREvent aShared, bShared, bConvert, bRelease;
  std::atomic<bool> aConverted{false}, bConverted{false}, writerGranted{false};
  std::thread a([&] {
    lock.get(ZORLock::Shared);
    aShared.post();
    bShared.wait();
    lock.get(ZORLock::Exclusive);  // waits: b holds it shared too
    aConverted = true;
    lock.release(ZORLock::Exclusive);
    lock.release(ZORLock::Shared);
  });
  aShared.wait();
  std::thread b([&] {
    lock.get(ZORLock::Shared);
    bShared.post();
    bConvert.wait();
    lock.get(ZORLock::Exclusive);  // only listed holder now: at once
    bConverted = true;
    bRelease.wait();
    lock.release(ZORLock::Exclusive);
    lock.release(ZORLock::Shared);
  });
  // a waits to convert; holderCount 1 shows a's holder entry is taken out while it waits, leaving
  // only b listed.
  ASSERT_TRUE(Eventually([&] { return lock.conversionWaiterCount() == 1; }));
  EXPECT_EQ(lock.holderCount(), 1);  // a's holder is out while it waits
  // The writer joins the queue as an ordinary waiter while a waits to convert.
  std::thread writer([&] {
    lock.get(ZORLock::Exclusive);
    writerGranted = true;
    lock.release(ZORLock::Exclusive);
  });
  // b, now the only listed holder, converts at once.
  bConvert.post();
  ASSERT_TRUE(Eventually([&] { return bConverted.load(); }));
  // While b holds it exclusively, the writer is the one ordinary waiter and a is still
  // unconverted.
  ASSERT_TRUE(Eventually([&] { return lock.waiterCount() == 1; }));
  EXPECT_FALSE(aConverted);
  // When b lets go, a is expected to be granted, the conversion waiter ahead of the queued writer.
  bRelease.post();
  b.join();
  a.join();
  EXPECT_TRUE(aConverted);
  writer.join();
  EXPECT_TRUE(writerGranted);
  EXPECT_EQ(lock.holderCount(), 0);
}

TEST_F(Lock, SharedHolderWithoutARecordConvertsInsteadOfWaitingForItself) {
  ZORLock lock("no record");
  std::thread([&] {
    // A plain thread has no active thread record, so its holds are found only among the lock's
    // holders.
    ASSERT_EQ(ZORAgentEnvironment::getActiveThread(), nullptr);
    ASSERT_EQ(lock.get(ZORLock::Shared), 0);
    ASSERT_EQ(lock.get(ZORLock::Shared), 0);  // re-entry found among the holders
    EXPECT_EQ(lock.holderCount(), 1);
    // Its only shared hold is its own, so the exclusive request converts rather than waiting for
    // itself.
    ASSERT_EQ(lock.get(ZORLock::Exclusive), 0);
    EXPECT_EQ(lock.exclusiveCount(), 1);
    lock.release(ZORLock::Exclusive);
    lock.release(ZORLock::Shared);
    // One shared release for each of the two shared gets.
    lock.release(ZORLock::Shared);
  }).join();
  EXPECT_EQ(lock.holderCount(), 0);
  EXPECT_EQ(lock.exclusiveCount(), 0);
}

TEST_F(Lock, ConvertedLockIsHeldBothWaysAndFreedOnce) {
  ZORLock lock("both ways");
  // The guarded operation gives this thread a record whose tables track its holds.
  ZORGuardedOperation::run(testUnit, "Lock::convert", [&] {
    ZORRecoverableThread* me = ZORAgentEnvironment::getActiveThread();
    lock.get(ZORLock::Shared);
    lock.get(ZORLock::Exclusive);
    // A converted lock is entered in both the exclusive and the shared table.
    EXPECT_EQ(me->exclusiveLocks()->isLockOwned(&lock), 1);
    EXPECT_EQ(me->sharedLocks()->isLockOwned(&lock), 1);
    ZORLock::LockList held;
    me->callForEachLockHeld(&BuildContainerOfLocksHeld, &held);
    // Listing the held locks gives the converted lock once, not once for each table.
    EXPECT_EQ(held.count, 1);
    // freeAllLocks empties both tables and gives back both holds, so the lock is free after the
    // operation.
    me->freeAllLocks();
    EXPECT_EQ(me->exclusiveLocks()->usedCount(), 0);
    EXPECT_EQ(me->sharedLocks()->usedCount(), 0);
  });
  EXPECT_EQ(lock.exclusiveCount(), 0);
  EXPECT_EQ(lock.holderCount(), 0);
}

TEST_F(Lock, TypeTwoRequestIsASharedHoldThatIsRecorded) {
  ZORLock lock("type two");
  ThreadBody body{[&](ZORThread* self) {
    // A get with WholeHold is granted as a shared hold and entered in the thread's shared table.
    EXPECT_EQ(lock.get(ZORLock::WholeHold), 0);
    EXPECT_EQ(lock.get(ZORLock::Shared), 0);  // re-entry through the thread's table
    EXPECT_EQ(lock.holderCount(), 1);
    EXPECT_EQ(self->sharedLocks()->isLockOwned(&lock), 1);
    return 0;  // ends holding it
  }};
  ZORRecoverableThread thread(&RunThreadBody, &body, 0, 0);
  ASSERT_EQ(thread.start(), 1);
  // The hold left at the end is given back when the thread deregisters.
  thread.waitForThreadToFinish();
  EXPECT_EQ(lock.holderCount(), 0);  // freed at deregistration
}

TEST_F(Lock, ReleasingALockNotHeldChangesNothing) {
  ZORLock lock("not held");
  // Releasing a lock not held traces "which it does not hold" and changes no count.
  lock.release(ZORLock::Shared);
  EXPECT_TRUE(saw("which it does not hold"));
  // The exclusive hold is left by an ended plain thread; the test thread's release is refused, the
  // count stays 1 and a second such line is traced.
  std::thread([&] { lock.get(ZORLock::Exclusive); }).join();
  lock.release(ZORLock::Exclusive);
  EXPECT_EQ(lock.exclusiveCount(), 1);
  EXPECT_EQ(count("which it does not hold"), 2);
}

TEST_F(Lock, DumpLines) {
  // A null name is shown as "Unknown".
  ZORLock unnamed(nullptr);
  EXPECT_STREQ(unnamed.getName(), "Unknown");
  unnamed.diagDump();
  EXPECT_TRUE(saw("Lock name = Unknown"));
  EXPECT_TRUE(saw("      Lock is available"));

  capture_.clear();
  unnamed.get(ZORLock::Shared);
  ZOREvent otherHolds, otherLeaves;
  std::thread other([&] {
    unnamed.get(ZORLock::Shared);
    otherHolds.post();
    otherLeaves.wait();
    unnamed.release(ZORLock::Shared);
  });
  otherHolds.wait();
  std::thread writer([&] {
    unnamed.get(ZORLock::Exclusive);
    unnamed.release(ZORLock::Exclusive);
  });
  ASSERT_TRUE(Eventually([&] { return unnamed.waiterCount() == 1; }));
  unnamed.diagDump();
  // Both shared holders are listed, one dump line each, with the queued writer counted as waiting.
  EXPECT_EQ(count("      Lock is held shared by threadid "), 2);
  EXPECT_TRUE(saw("      Lock is held shared by threadid " + ZORThreadIdText(pthread_self())));
  EXPECT_TRUE(saw("      1 threads are waiting for this lock"));
  // WholeHold gives back the test thread's shared hold; once the other thread leaves too, the
  // writer is granted.
  unnamed.release(ZORLock::WholeHold);
  otherLeaves.post();
  other.join();
  writer.join();
}

TEST_F(Lock, ALongWaitIsReportedOnceWhenTraced) {
  // report: whether the waiting line is expected; dump: whether a lock dump with its name follows.
  struct Case {
    unsigned flags;
    bool report, dump;
  } cases[] = {{RAS1_ERROR, false, false},
               {RAS1_ERROR | RAS1_DETAIL, true, false},
               {RAS1_ERROR | RAS1_DUMP, true, true}};
  // 400 ms covers several 100 ms intervals, yet the wait is reported at most once.
  ZORLock::setReportInterval(100ms);
  for (const Case& c : cases) {
    RAS1_FlagsScope flags(ZORTraceUnit::Lock, c.flags);
    capture_.clear();
    // A new lock for each case so no earlier report carries over.
    ZORLock lock("slow");
    lock.get(ZORLock::Exclusive);
    std::thread waiter([&] {
      lock.get(ZORLock::Exclusive);
      lock.release(ZORLock::Exclusive);
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count("has been waiting for lock slow at"), c.report ? 1 : 0) << c.flags;
    EXPECT_EQ(saw("Lock name = slow"), c.dump) << c.flags;
    lock.release(ZORLock::Exclusive);
    waiter.join();
  }
}

TEST_F(Lock, DeadlockIsRefusedToTheRequesterAndTheOtherThreadGoesOn) {
  ZORLock l1("L1"), l2("L2");
  ZOREvent aHoldsL1, bHoldsL2;
  std::atomic<int> bResult{-1};
  std::atomic<int> bStateAfter{-1};
  // Starts non-null so the later check shows the awaited lock was really cleared.
  std::atomic<const ZORLock*> bAwaitedAfter{&l1};
  std::atomic<bool> aGotL2{false};
  ZORRecoverableThread* aRecord = nullptr;

  ThreadBody aBody{[&](ZORThread*) {
    ZORLockGuard hold1(l1, ZORLock::Exclusive);
    aHoldsL1.post();
    bHoldsL2.wait();
    ZORLockGuard hold2(l2, ZORLock::Exclusive);
    aGotL2 = true;
    return 0;
  }};
  ThreadBody bBody{[&](ZORThread* self) {
    // run returns 1 when its body raised, here the refused request.
    bResult = ZORGuardedOperation::run(testUnit, "TestB::request", [&] {
      ZORLockGuard hold2(l2, ZORLock::Exclusive);
      bHoldsL2.post();
      // b waits until a is blocked on L2, so b's request for L1 closes a real cycle.
      Eventually([&] { return aRecord->getState() == ZORThread::WaitingForLock; });
      ZORLockGuard hold1(l1, ZORLock::Exclusive);  // closes the cycle
      ADD_FAILURE() << "the request must not be granted";
    });
    // After the operation b is Running again and awaits no lock.
    bStateAfter = self->getState();
    bAwaitedAfter = self->getAwaitedLock();
    return 0;
  }};
  ZORRecoverableThread a(&RunThreadBody, &aBody, 0, 0);
  ZORRecoverableThread b(&RunThreadBody, &bBody, 0, 0);
  aRecord = &a;
  ASSERT_EQ(a.start(), 1);
  aHoldsL1.wait();
  ASSERT_EQ(b.start(), 1);
  b.waitForThreadToFinish();
  a.waitForThreadToFinish();

  EXPECT_EQ(bResult, 1);
  EXPECT_EQ(bStateAfter, ZORThread::Running);
  EXPECT_EQ(bAwaitedAfter, nullptr);
  // b's guard on L2 is released during the unwind, so a then gets L2.
  EXPECT_TRUE(aGotL2);
  EXPECT_EQ(b.threadFailed(), 0);  // the operation caught it, the entry went on

  // The requester b comes first, then the thread it would wait for; Lock 1 is the lock b holds
  // (L2) and Lock 2 the one it asked for (L1), each preceded by two spaces.
  const std::string deadlock = "Deadlock condition detected between thread " +
                               ZORThreadIdText(b.getThreadId()) + " and thread " +
                               ZORThreadIdText(a.getThreadId()) + "  Lock 1 = " + Hex(&l2) +
                               "  Lock 2 = " + Hex(&l1);
  const int line = indexOf(deadlock);
  ASSERT_GE(line, 0) << deadlock;
  // The dump of every registered thread follows the deadlock line, showing a as waiting for a
  // lock, and then the caught exception.
  const int dump = indexOf("Dump of all registered threads follows", line);
  ASSERT_GT(dump, line);
  EXPECT_GT(indexOf("Thread id " + ZORThreadIdText(a.getThreadId()) +
                        "  Current State Waiting for lock",
                    dump),
            dump);
  EXPECT_GT(indexOf("ZORA0002E A deadlock condition was averted exception caught in ZORCTEST TestB::request.",
                    dump),
            dump);
  EXPECT_EQ(l1.exclusiveCount(), 0);
  EXPECT_EQ(l2.exclusiveCount(), 0);
}

// A registered thread whose entry runs without any recovery frame.
class FramelessThread : public ZORRecoverableThread {
 public:
  using ZORRecoverableThread::ZORRecoverableThread;
  // Calls ZORThread's entry directly, so no recovery frame is there to catch a raise.
  void callThreadEP() override { ZORThread::callThreadEP(); }
};

TEST_F(Lock, CycleWithoutAFrameIsRefusedWithSixInsteadOfHanging) {
  ZORLock l1("L1"), l2("L2");
  ZOREvent aHoldsL1, bHoldsL2;
  std::atomic<int> bResult{-1};
  ZORRecoverableThread* aRecord = nullptr;
  ThreadBody aBody{[&](ZORThread*) {
    ZORLockGuard hold1(l1, ZORLock::Exclusive);
    aHoldsL1.post();
    bHoldsL2.wait();
    ZORLockGuard hold2(l2, ZORLock::Exclusive);
    return 0;
  }};
  ThreadBody bBody{[&](ZORThread*) {
    ZORLockGuard hold2(l2, ZORLock::Exclusive);
    bHoldsL2.post();
    Eventually([&] { return aRecord->getState() == ZORThread::WaitingForLock; });
    ZORLockGuard hold1(l1, ZORLock::Exclusive);
    // Without a frame to raise into, the refusal comes back as the guard's result, 6.
    bResult = hold1.result();
    return 0;
  }};
  ZORRecoverableThread a(&RunThreadBody, &aBody, 0, 0);
  FramelessThread b(&RunThreadBody, &bBody, 0, 0);
  aRecord = &a;
  ASSERT_EQ(a.start(), 1);
  aHoldsL1.wait();
  ASSERT_EQ(b.start(), 1);
  b.waitForThreadToFinish();
  a.waitForThreadToFinish();
  EXPECT_EQ(bResult, 6);
  EXPECT_TRUE(saw("Deadlock condition detected"));
  // The refused request is not left queued on L1.
  EXPECT_EQ(l1.waiterCount(), 0);
}

TEST_F(Lock, FullHeldLockTableRaisesFourAndLeavesTheLockFree) {
  std::vector<std::unique_ptr<ZORLock>> locks;
  // 51 locks, one more than the held-lock table accepts.
  for (int i = 0; i < 51; ++i) locks.push_back(std::make_unique<ZORLock>("many"));
  ZORException caught;
  const int failed = ZORGuardedOperation::run(testUnit, "Lock::many", [&] {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(locks[i]->get(ZORLock::Exclusive), 0);
    // The 51st recorded hold raises with return code 4.
    locks[50]->get(ZORLock::Exclusive);
    ADD_FAILURE() << "the 51st hold must raise";
  }, &caught);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(caught.getReturnCode(), 4u);
  EXPECT_TRUE(saw("Too many locks acquired by monitoring agent exception caught in"));
  // The refused lock is not left held.
  EXPECT_EQ(locks[50]->exclusiveCount(), 0);
  // A plain thread gets it with NoWait, showing it is free.
  std::thread([&] {
    EXPECT_EQ(locks[50]->get(ZORLock::Exclusive, ZORLock::NoWait), 0);
    locks[50]->release(ZORLock::Exclusive);
  }).join();
  // The 50 recorded holds went back when the foreign record was deleted.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(locks[i]->exclusiveCount(), 0);
}

TEST_F(Lock, DestroyingAHeldLockCleansTheDestroyersTablesAndReportsOthers) {
  auto* mine = new ZORLock("mine");
  ZORGuardedOperation::run(testUnit, "Lock::destroy", [&] {
    mine->get(ZORLock::Exclusive);
    mine->get(ZORLock::Shared);
    delete mine;  // still held by this thread only: no error line
    ZORRecoverableThread* me = ZORAgentEnvironment::getActiveThread();
    // Destroying the lock also removed it from this thread's table.
    EXPECT_EQ(me->exclusiveLocks()->usedCount(), 0);
  });  // the record's freeAllLocks must not touch the freed lock
  EXPECT_FALSE(saw("destroyed while another thread"));

  auto* theirs = new ZORLock("theirs");
  // A plain thread ends still holding it shared, so the delete finds another holder and reports
  // it.
  std::thread([&] { theirs->get(ZORLock::Shared); }).join();
  delete theirs;
  EXPECT_TRUE(saw("ZORLock theirs at"));
  EXPECT_TRUE(saw("destroyed while another thread holds it or waits for it"));
}

TEST_F(Lock, StaleHeldLockEntryIsRemovedInsteadOfLoopingForever) {
  ZORLock lock("stale");
  ZORGuardedOperation::run(testUnit, "Lock::stale", [&] {
    ZORRecoverableThread* me = ZORAgentEnvironment::getActiveThread();
    // The table update is made under the global lock mutex, as the lock code does.
    ZORLock::pLockMutex->get();
    me->lockAcquired(lock, ZORLock::Exclusive, nullptr);  // recorded, never granted
    ZORLock::pLockMutex->release();
    // freeAllLocks finds the entry the lock does not back, removes it with a trace, and goes on.
    me->freeAllLocks();
    EXPECT_EQ(me->exclusiveLocks()->usedCount(), 0);
  });
  EXPECT_TRUE(saw("stayed in the exclusive held-lock table"));
}

}  // namespace
