// kill cancels a thread and waits for the thread's own clean-up: its end
// steps run on it during the cancellation unwind.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "runtime/Event.h"
#include "runtime/GuardedOperation.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::Eventually;
using coretest::RunThreadBody;
using coretest::ThreadBody;

// Trace unit named for the guarded operation the victim runs under.
RAS1_Unit testUnit{"ZORCTEST"};

class Kill : public CoreTest {};

TEST_F(Kill, WaiterHoldingALockIsCleanedUpBeforeKillReturns) {
  ZORLock held("held"), awaited("awaited");
  // The test holds awaited for the whole test, so the victim's request for it can never be
  // granted.
  awaited.get(ZORLock::Exclusive);
  ZOREvent holding;
  ThreadBody body{[&](ZORThread*) {
    ZORGuardedOperation::run(testUnit, "Victim::work", [&] {
      held.get(ZORLock::Exclusive);  // no guard: the end steps must free it
      holding.post();
      awaited.get(ZORLock::Exclusive);
      ADD_FAILURE() << "never granted";
    });
    return 0;
  }};
  // On the heap so it can be deleted only after waitForThreadToFinish.
  auto* victim = new ZORRecoverableThread(&RunThreadBody, &body, 0, 0);
  ASSERT_EQ(victim->start(), 1);
  holding.wait();
  // Kill only once the victim is queued on awaited, so the cancellation lands during a lock wait.
  ASSERT_TRUE(Eventually([&] { return awaited.waiterCount() == 1; }));

  // kill returns 1 only after the victim's end steps ran during its cancellation unwind: held is
  // freed, its wait on awaited is gone, the thread table is empty and the state is Completed.
  EXPECT_EQ(victim->kill(), 1);
  EXPECT_EQ(held.exclusiveCount(), 0);
  EXPECT_EQ(awaited.waiterCount(), 0);
  EXPECT_EQ(table().numberOfThreads(), 0);
  EXPECT_EQ(victim->isRunning(), 0);
  EXPECT_EQ(victim->getState(), ZORThread::Completed);
  victim->waitForThreadToFinish();
  delete victim;
  // The test's own exclusive hold on awaited is left as it was.
  EXPECT_EQ(awaited.exclusiveCount(), 1);
  awaited.release(ZORLock::Exclusive);
}

TEST_F(Kill, ConvertingHolderGoesBackAndIsFreed) {
  ZORLock lock("converted");
  // The test's own shared hold is what keeps the victim's conversion waiting.
  lock.get(ZORLock::Shared);
  ZOREvent holding;
  ThreadBody body{[&](ZORThread*) {
    lock.get(ZORLock::Shared);
    holding.post();
    lock.get(ZORLock::Exclusive);  // waits for the test's shared hold
    return 0;
  }};
  ZORRecoverableThread victim(&RunThreadBody, &body, 0, 0);
  ASSERT_EQ(victim.start(), 1);
  holding.wait();
  // The victim is queued as a conversion waiter, not as an ordinary waiter.
  ASSERT_TRUE(Eventually([&] { return lock.conversionWaiterCount() == 1; }));
  // The kill takes the victim off the conversion queue and also gives back its shared hold.
  EXPECT_EQ(victim.kill(), 1);
  EXPECT_EQ(lock.conversionWaiterCount(), 0);
  EXPECT_EQ(lock.holderCount(), 1);  // only the test's own
  lock.release(ZORLock::Shared);
  EXPECT_EQ(lock.holderCount(), 0);
}

TEST_F(Kill, TargetThatCannotBeCancelledKeepsItsObjectAlive) {
  ZOREvent inside, release;
  ThreadBody body{[&](ZORThread*) {
    // Cancellation off, so kill's cancel cannot end this thread.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    inside.post();
    release.wait();
    return 0;
  }};
  ZORRecoverableThread victim(&RunThreadBody, &body, 0, 0);
  ASSERT_EQ(victim.start(), 1);
  inside.wait();
  // kill still returns 1 after its bounded wait, tracing "did not end within"; the thread goes on
  // running, so the object must stay alive until waitForThreadToFinish.
  EXPECT_EQ(victim.kill(), 1);  // after the bounded wait
  EXPECT_TRUE(saw("did not end within"));
  EXPECT_EQ(victim.isRunning(), 1);
  release.post();
  victim.waitForThreadToFinish();
  EXPECT_EQ(victim.isRunning(), 0);
}

}  // namespace
