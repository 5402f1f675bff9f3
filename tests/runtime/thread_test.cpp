/*
 * Tests ZORThread and its held-lock table. Each thread is built from an entry function, a
 * parameter, a parameter size and a stack size, then started, waited for, and checked for its
 * state, result, parameter ownership and stack size. The creation call can be swapped, so creation
 * can be made to return an error or to throw; this checks start's return value, its logging
 * through a manager, and how a raise reaches a guarded caller. The held-lock table tests check
 * slot reuse, how the highest index moves, iteration order and the limit of 50 entries.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "runtime/Event.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Log.h"
#include "runtime/Thread.h"
#include "runtime/ThreadManager.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::RunThreadBody;
using coretest::ThreadBody;

// Trace unit handed to ZORGuardedOperation::run as the caller's frame.
RAS1_Unit testUnit{"ZORCTEST"};

// Has pthread_create's signature but makes no thread and returns EAGAIN, so start sees a nonzero
// result.
int FailCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
// Raises instead of returning, which drives the exception path inside start.
int ThrowingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  throw std::runtime_error("creation exploded");
}

// Replaces the creation call for one scope.
class CreateCallScope {
 public:
  // setCreateCall returns the call it replaces; the destructor puts that back, so later tests
  // create threads normally even when an assertion leaves early.
  explicit CreateCallScope(ZORThread::CreateCall call) : previous_(ZORThread::setCreateCall(call)) {}
  ~CreateCallScope() { ZORThread::setCreateCall(previous_); }

 private:
  ZORThread::CreateCall previous_;
};

struct Block {
  char bytes[16];
};

int ReturnZero(void*, ZORThread*) { return 0; }

int CopyParameterBack(void* parm, ZORThread*) {
  auto* block = static_cast<Block*>(parm);
  return block->bytes[0] + block->bytes[15];
}

TEST(Thread, ParameterIsTheCallersPointerOrAPrivateCopy) {
  Block block{};
  block.bytes[0] = 3;
  block.bytes[15] = 4;
  // A size of 0 keeps the caller's own pointer as the parameter.
  ZORThread shared(&CopyParameterBack, &block, 0, 0);
  EXPECT_EQ(shared.getParameter(), &block);

  // A nonzero size makes the thread hold its own copy of that many bytes.
  ZORThread owned(&CopyParameterBack, &block, sizeof block, 0);
  EXPECT_NE(owned.getParameter(), &block);
  block.bytes[0] = 100;  // the copy was taken at construction
  ASSERT_EQ(owned.start(), 1);
  owned.waitForThreadToFinish();
  EXPECT_EQ(owned.getEntryPointResult(), 7);
  EXPECT_EQ(owned.getState(), ZORThread::Completed);
  EXPECT_EQ(owned.isRunning(), 0);
}

TEST(Thread, CopyOfAnOwningThreadOwnsItsOwnParameter) {
  Block block{};
  block.bytes[0] = 1;
  block.bytes[15] = 2;
  // Made on the heap so it can be deleted before the copy runs; the 0x200000 stack size carries
  // over to the copy.
  auto* original = new ZORThread(&CopyParameterBack, &block, sizeof block, 0x200000);
  ZORThread copy(*original);
  EXPECT_NE(copy.getParameter(), original->getParameter());
  EXPECT_EQ(copy.getStackSize(), 0x200000u);
  delete original;  // frees its copy; the copy's must stay valid
  ASSERT_EQ(copy.start(), 1);
  copy.waitForThreadToFinish();
  EXPECT_EQ(copy.getEntryPointResult(), 3);
}

TEST(Thread, StackSizeIsTheSystemDefaultOrTheOneAsked) {
  struct Case {
    unsigned asked;
    bool exact;
  } cases[] = {{0, false}, {0x200000, true}};
  for (const Case& c : cases) {
    std::size_t seen = 0;
    ThreadBody body{[&](ZORThread*) {
      pthread_attr_t attributes;
      // pthread_getattr_np is a GNU extension that reads the running thread's actual attributes,
      // including the stack it was given.
      pthread_getattr_np(pthread_self(), &attributes);
      pthread_attr_getstacksize(&attributes, &seen);
      pthread_attr_destroy(&attributes);
      return 0;
    }};
    ZORThread thread(&RunThreadBody, &body, 0, c.asked);
    ASSERT_EQ(thread.start(), 1);
    thread.waitForThreadToFinish();
    // The C library may hand over a cached stack of up to four times the size.
    if (c.exact)
      EXPECT_TRUE(seen >= c.asked && seen <= 4 * c.asked) << seen;
    else
      EXPECT_GT(seen, 0u);
  }
}

TEST(Thread, StatesAndEndOfAPlainThread) {
  std::atomic<int> stateInside{-1};
  // Runs on the new thread; stateInside is atomic because the test thread reads it after the wait.
  ThreadBody body{[&](ZORThread* self) {
    stateInside = self->getState();
    EXPECT_TRUE(self->isThisCurrentThread());
    return 42;
  }};
  ZORThread thread(&RunThreadBody, &body, 0, 0);
  EXPECT_EQ(thread.getState(), ZORThread::WaitingToRun);
  EXPECT_EQ(thread.isThisCurrentThread(), 0);
  ASSERT_EQ(thread.start(), 1) << thread.getCreateResult();
  thread.waitForThreadToFinish();
  EXPECT_EQ(stateInside, ZORThread::Running);
  EXPECT_EQ(thread.getState(), ZORThread::Completed);
  EXPECT_EQ(thread.getEntryPointResult(), 42);
  EXPECT_EQ(thread.kill(), 0);  // already ended: nothing changes
  EXPECT_EQ(thread.getState(), ZORThread::Completed);
  thread.waitForThreadToFinish();  // again: returns at once
}

TEST(Thread, StateTexts) {
  const char* texts[] = {"Waiting to run", "Running", "Paused", "Waiting for lock",
                         "Waiting for event", "Suspended", "Completed"};
  // Each index is the state's number, from 0 for "Waiting to run" to 6 for "Completed"; any other
  // number gives "Unknown".
  for (int s = 0; s < 7; ++s) EXPECT_STREQ(ZORThread::stateText(s), texts[s]);
  EXPECT_STREQ(ZORThread::stateText(7), "Unknown");
  EXPECT_STREQ(ZORThread::stateText(-1), "Unknown");
}

TEST(Thread, NeverStartedThreadsNeitherBlockNorKill) {
  ZORThread record;
  EXPECT_EQ(record.kill(), 0);
  record.waitForThreadToFinish();
  ZORThread idle(&CopyParameterBack, nullptr, 0, 0);
  EXPECT_EQ(idle.kill(), 0);
  idle.waitForThreadToFinish();
}

class ThreadCore : public CoreTest {};

// Without a manager, a failed start returns 0 and logs nothing; the same failure under a manager
// logs ZORA0003E with the value of EAGAIN.
TEST_F(ThreadCore, CreationFailureIsLoggedOnlyThroughAManagersLog) {
  CreateCallScope failing(&FailCreate);
  ZORThread alone(&CopyParameterBack, nullptr, 0, 0);
  EXPECT_EQ(alone.start(), 0);
  alone.waitForThreadToFinish();  // returns at once
  EXPECT_FALSE(saw("ZORA0003E"));

  ZOR_Agent_Log log;
  ZORThreadManager manager(&log, 2);
  ZORThread managed(&CopyParameterBack, nullptr, 0, 0);
  EXPECT_EQ(managed.start(&manager), 0);
  managed.waitForThreadToFinish();
  EXPECT_TRUE(saw("ZORA0003E Environmental error 1 caught in ZORThread::start rc = " +
                  std::to_string(EAGAIN) + "."));
}

TEST_F(ThreadCore, ManagedThreadReportsItsEndToTheManager) {
  ZORThreadManager manager(env().getAgentLog(), 0);
  Block block{};
  ZORThread withBlock(&CopyParameterBack, &block, sizeof block, 0);
  ASSERT_EQ(withBlock.start(&manager), 1);
  EXPECT_EQ(withBlock.getManager(), &manager);
  withBlock.waitForThreadToFinish();
  EXPECT_EQ(withBlock.isRunning(), 0);
  EXPECT_EQ(withBlock.getState(), ZORThread::Completed);
}

TEST_F(ThreadCore, FailureInsideStartIsShownOnceAndPassedToTheCaller) {
  CreateCallScope throwing(&ThrowingCreate);
  ZORThread thread(&ReturnZero, nullptr, 0, 0);
  ZORException caught;
  bool after = false;
  // run returns 1 when the body raised and fills caught with return code 5; after stays false
  // because the raise left the lambda at start.
  const int failed = ZORGuardedOperation::run(testUnit, "Caller::startIt", [&] {
    thread.start();
    after = true;
  }, &caught);
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(after);
  EXPECT_EQ(caught.getReturnCode(), 5u);
  EXPECT_EQ(count("ZORA0002E"), 1);
  EXPECT_TRUE(saw("ZORA0002E An exception was caught exception caught in ZORCTHED start."));
  // The thread mutex was given back: the object can be started and waited for.
  ZORThread::setCreateCall(nullptr);
  EXPECT_EQ(thread.start(), 1) << thread.getCreateResult();
  thread.waitForThreadToFinish();
}

TEST_F(ThreadCore, FailureInsideStartWithoutCallerFrameReturnsTheResult) {
  CreateCallScope throwing(&ThrowingCreate);
  ZORThread thread(&CopyParameterBack, nullptr, 0, 0);
  // With no guarded caller around it, the raise is logged and start returns 0.
  EXPECT_EQ(thread.start(), 0);
  EXPECT_TRUE(saw("exception caught in ZORCTHED start."));
}

TEST(HeldLockTable, HighestIndexFallsOneStepOnlyAndSearchesStillFindEverything) {
  // Entries are added in slots 0, 1 and 2, in order.
  ZORThread::HeldLockPlaceholderTable table(ZORThread::HeldLockPlaceholderTable::Shared);
  ZORLock a("a"), b("b"), c("c");
  int tokens[3];
  ASSERT_EQ(table.addNewEntry(&a, &tokens[0]), 0);
  ASSERT_EQ(table.addNewEntry(&b, &tokens[1]), 0);
  ASSERT_EQ(table.addNewEntry(&c, &tokens[2]), 0);
  EXPECT_EQ(table.highestIndex(), 2);
  // Freeing a lower slot leaves the highest index where it is.
  table.removeEntry(&b);
  EXPECT_EQ(table.highestIndex(), 2);
  table.removeEntry(&c);  // highest: one step down, to the free slot 1
  EXPECT_EQ(table.highestIndex(), 1);
  EXPECT_EQ(table.usedCount(), 1);
  EXPECT_EQ(table.getTokenFor(&a), &tokens[0]);
  EXPECT_EQ(table.isLockOwned(&b), 0);
  // 0 means added; the entry goes into slot 1, the lowest free slot, not slot 3.
  ASSERT_EQ(table.addNewEntry(&c, &tokens[2]), 0);  // lowest free slot
  EXPECT_EQ(table.getTokenFor(&c), &tokens[2]);
  table.removeEntry(&b);  // not held: nothing changes
  EXPECT_EQ(table.usedCount(), 2);
  // The iterator walks the slots by index, skips free ones, and returns nullptr after the last.
  ZORThread::HeldLockPlaceholderIterator it(table);
  EXPECT_EQ(it.next(), &a);
  EXPECT_EQ(it.next(), &c);
  EXPECT_EQ(it.next(), nullptr);
}

TEST(HeldLockTable, FiftyFirstEntryIsRefused) {
  ZORThread::HeldLockPlaceholderTable table(ZORThread::HeldLockPlaceholderTable::Exclusive);
  std::vector<std::unique_ptr<ZORLock>> locks;
  for (int i = 0; i < 51; ++i) locks.push_back(std::make_unique<ZORLock>("many"));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(table.addNewEntry(locks[i].get(), nullptr), 0);
  EXPECT_EQ(table.freeCount(), 0);
  // Once all 50 slots are used, an add returns 4 and does not record the lock.
  EXPECT_EQ(table.addNewEntry(locks[50].get(), nullptr), 4);
  EXPECT_EQ(table.isLockOwned(locks[50].get()), 0);
  EXPECT_EQ(table.usedCount(), 50);
}

}  // namespace
