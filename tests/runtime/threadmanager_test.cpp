// The thread manager, lightly: a bounded group run in order, the wait for
// the group, killing it (also with a thread that outlives its kill), and
// the bound read from the environment.
#include "runtime/ThreadManager.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Event.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Log.h"
#include "runtime/Thread.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::Eventually;
using coretest::RunThreadBody;
using coretest::ThreadBody;

// Threads that each wait for their own gate and note when they started.
class Group {
 public:
  explicit Group(int size) : gates_(static_cast<std::size_t>(size)) {
    for (int i = 0; i < size; ++i)
      bodies_.push_back(ThreadBody{[this, i](ZORThread*) {
        {
          std::lock_guard<std::mutex> guard(mutex_);
          started_.push_back(i);
        }
        gates_[static_cast<std::size_t>(i)].wait();
        return 0;
      }});
  }
  // A new thread object for member i; the manager takes it.
  ZORThread& thread(int i) {
    return *new ZORThread(&RunThreadBody, &bodies_[static_cast<std::size_t>(i)], 0, 0);
  }
  void release(int i) { gates_[static_cast<std::size_t>(i)].post(); }
  std::vector<int> started() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return started_;
  }

 private:
  std::vector<ZOREvent> gates_;
  std::vector<ThreadBody> bodies_;
  mutable std::mutex mutex_;
  std::vector<int> started_;
};

class ThreadManager : public CoreTest {};

TEST_F(ThreadManager, BoundOfTwoRunsFiveThreadsInOrder) {
  Group group(5);
  ZORThreadManager manager(env().getAgentLog(), 2);
  for (int i = 0; i < 5; ++i) manager.executeNewThread(group.thread(i));
  ASSERT_TRUE(Eventually([&] { return group.started().size() == 2; }));
  EXPECT_EQ(manager.runningThreads(), 2u);
  EXPECT_EQ(manager.pendingThreads(), 3u);

  std::atomic<bool> allDone{false};
  std::thread waiter([&] {
    manager.waitForAllThreads();
    allDone = true;
  });
  // Each end starts the next one pending, until none is left.
  for (std::size_t i = 0; i < 4; ++i) {
    group.release(static_cast<int>(i));
    const std::size_t running = i < 3 ? 2 : 1;
    ASSERT_TRUE(Eventually([&] {
      return group.started().size() == std::min<std::size_t>(5, i + 3) &&
             manager.runningThreads() == running;
    }));
    EXPECT_FALSE(allDone.load());
  }
  group.release(4);
  waiter.join();
  // The first two start together; the queued ones in the order handed over.
  std::vector<int> order = group.started();
  ASSERT_EQ(order.size(), 5u);
  std::sort(order.begin(), order.begin() + 2);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(manager.finishedThreads(), 5u);
  EXPECT_EQ(manager.runningThreads(), 0u);
}

TEST_F(ThreadManager, KillAllEndsTheGroupAndItsWaitAndFilesEachThreadOnce) {
  Group group(2);
  ZORThreadManager manager(env().getAgentLog(), 1);
  manager.executeNewThread(group.thread(0));
  manager.executeNewThread(group.thread(1));  // pending
  ASSERT_TRUE(Eventually([&] { return group.started().size() == 1; }));
  std::thread waiter([&] { manager.waitForAllThreads(); });
  manager.killAllThreads();  // cancels the waiting thread 0
  waiter.join();
  EXPECT_EQ(manager.isValid(), 0);
  EXPECT_EQ(manager.finishedThreads(), 2u);  // its own end report did not file it again
  EXPECT_EQ(group.started(), std::vector<int>{0});

  // A killed manager takes nothing more and has nothing to wait for.
  ZORThread refused(&RunThreadBody, nullptr, 0, 0);
  manager.executeNewThread(refused);
  EXPECT_EQ(refused.isRunning(), 0);
  EXPECT_EQ(manager.pendingThreads(), 0u);
  manager.waitForAllThreads();
}

// A thread that cannot be cancelled outlives kill's wait: the kill of the
// group still returns, and the thread's late end report ends the wait of
// the manager's destructor for its object.
TEST_F(ThreadManager, ThreadThatOutlivesItsKillNeitherHangsNorIsLost) {
  ZOREvent gate;
  std::atomic<bool> ended{false};
  ThreadBody body{[&](ZORThread*) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    gate.wait();
    ended = true;
    return 0;
  }};
  auto manager = std::make_unique<ZORThreadManager>(env().getAgentLog(), 2);
  manager->executeNewThread(*new ZORThread(&RunThreadBody, &body, 0, 0));
  ASSERT_TRUE(Eventually([&] { return manager->runningThreads() == 1; }));
  manager->killAllThreads();  // waits out the kill's bounded wait
  EXPECT_EQ(manager->finishedThreads(), 1u);
  EXPECT_FALSE(ended.load());
  gate.post();
  manager.reset();
  EXPECT_TRUE(ended.load());
}

int FailCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(ThreadManager, GroupThatCannotStartAnythingGivesUp) {
  const ZORThread::CreateCall previous = ZORThread::setCreateCall(&FailCreate);
  ZORThreadManager manager(env().getAgentLog(), 2);
  manager.executeNewThread(*new ZORThread(&RunThreadBody, nullptr, 0, 0));
  ZORThread::setCreateCall(previous);
  EXPECT_EQ(manager.isValid(), 0);
  EXPECT_EQ(manager.finishedThreads(), 1u);
  EXPECT_TRUE(saw("ZORA0003E Environmental error 1 caught in ZORThread::start rc = " +
                  std::to_string(EAGAIN) + "."));
  manager.waitForAllThreads();
}

RAS1_Unit callerUnit{"ZORCTEST"};

int ThrowingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  throw std::runtime_error("creation exploded");
}

// A wait for the group that returns within the time; a wait that does not
// is ended by killing the group, so the test fails instead of hanging.
bool WaitReturns(ZORThreadManager& manager, int waiters, std::chrono::seconds within) {
  std::vector<std::future<void>> waits;
  for (int i = 0; i < waiters; ++i)
    waits.push_back(std::async(std::launch::async, [&] { manager.waitForAllThreads(); }));
  bool returned = true;
  for (auto& wait : waits) {
    while (wait.wait_for(within) != std::future_status::ready) {
      returned = false;
      manager.killAllThreads();
    }
  }
  return returned;
}

// A start that raises, with nothing else running, leaves a thread that no end
// report will ever start: the group gives up as for a refused start, and the
// raise still reaches the caller.
TEST_F(ThreadManager, StartThatRaisesWithNothingRunningGivesUp) {
  ZORThreadManager manager(env().getAgentLog(), 2);
  const ZORThread::CreateCall previous = ZORThread::setCreateCall(&ThrowingCreate);
  ZORException caught;
  const int failed = ZORGuardedOperation::run(callerUnit, "Caller::hand", [&] {
    manager.executeNewThread(*new ZORThread(&RunThreadBody, nullptr, 0, 0));
  }, &caught);
  ZORThread::setCreateCall(previous);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(caught.getReturnCode(), 5u);
  EXPECT_EQ(manager.isValid(), 0);
  EXPECT_EQ(manager.pendingThreads(), 0u);
  EXPECT_EQ(manager.finishedThreads(), 1u);
  EXPECT_TRUE(WaitReturns(manager, 1, std::chrono::seconds(5)));
}

// With a thread still running, a raising start only queues its thread again:
// the running one's end starts it.
TEST_F(ThreadManager, StartThatRaisesBesideARunningThreadQueuesIt) {
  Group group(2);
  ZORThreadManager manager(env().getAgentLog(), 2);
  manager.executeNewThread(group.thread(0));
  ASSERT_TRUE(Eventually([&] { return group.started().size() == 1; }));
  const ZORThread::CreateCall previous = ZORThread::setCreateCall(&ThrowingCreate);
  ZORGuardedOperation::run(callerUnit, "Caller::hand", [&] { manager.executeNewThread(group.thread(1)); });
  ZORThread::setCreateCall(previous);
  EXPECT_EQ(manager.isValid(), 1);
  EXPECT_EQ(manager.pendingThreads(), 1u);
  group.release(0);
  group.release(1);
  EXPECT_TRUE(WaitReturns(manager, 1, std::chrono::seconds(5)));
  EXPECT_EQ(group.started(), (std::vector<int>{0, 1}));
  EXPECT_EQ(manager.finishedThreads(), 2u);
}

// The group's end is one post; every waiter returns all the same.
TEST_F(ThreadManager, EveryWaiterForTheGroupReturns) {
  Group group(1);
  ZORThreadManager manager(env().getAgentLog(), 1);
  manager.executeNewThread(group.thread(0));
  ASSERT_TRUE(Eventually([&] { return group.started().size() == 1; }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    group.release(0);
  });
  EXPECT_TRUE(WaitReturns(manager, 3, std::chrono::seconds(5)));
  releaser.join();
  EXPECT_EQ(manager.isValid(), 1);
  EXPECT_EQ(manager.finishedThreads(), 1u);
}

TEST(ThreadManagerBound, EnvironmentValueIsParsedStrictly) {
  const struct {
    const char* text;
    int bound;
  } cases[] = {{nullptr, 20},
               {"", 20},
               {"0", 20},
               {"abc", 20},
               {"-3", 20},
               {"5", 5},
               {"  7", 7},
               {"5abc", 5},
               {"+4", 4},
               {"99999999999", 20},
               {"2147483647", INT_MAX},
               {"2147483648", 20}};
  for (const auto& c : cases)
    EXPECT_EQ(ZORThreadManager::parseMaxThreads(c.text), c.bound) << (c.text ? c.text : "(null)");
}

TEST(ThreadManagerBound, ExplicitBoundIgnoresTheEnvironment) {
  ZORLock::init();
  ZORThreadManager three(nullptr, 3);
  EXPECT_EQ(three.getMaxThreads(), 3);
  ZORThreadManager fallback(nullptr, 0);
  EXPECT_EQ(fallback.getMaxThreads(), ZORThreadManager::DefaultMaxExecutingThreads);
  EXPECT_GE(ZORThreadManager::DefaultMaxExecutingThreads, 1);
  // A bound below 1 could never start anything: the default too.
  ZORThreadManager negative(nullptr, -2);
  EXPECT_EQ(negative.getMaxThreads(), ZORThreadManager::DefaultMaxExecutingThreads);
}

}  // namespace
