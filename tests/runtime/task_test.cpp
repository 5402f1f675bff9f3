// Background and service tasks on real threads: the start-up and shutdown
// hand-shakes, their failure paths, and requests served by a task's loop.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/AsynchronousCollectionRequest.h"
#include "runtime/AsynchronousTask.h"
#include "runtime/Exception.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ServiceTask.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::Eventually;

// A task whose loop is the test's lambda.
class LambdaTask : public ZORAsynchronousTask {
 public:
  // The loop is stored and run as backgroundProcessing on the task's own thread.
  explicit LambdaTask(std::function<void(LambdaTask&)> loop) : loop_(std::move(loop)) {}
  // Shutting down in the destructor stops the thread before loop_ and the lambda's captures are
  // destroyed.
  ~LambdaTask() override { shutdown(); }
  void backgroundProcessing() override { loop_(*this); }

 private:
  std::function<void(LambdaTask&)> loop_;
};

// The contract's loop: ready at once, then wait for the stop flag.
void waitForStop(LambdaTask& task) {
  // Calling startupCompleted first releases startBackgroundThread, and the loop then sleeps on the
  // wake event until a stop is requested.
  task.startupCompleted(1);
  while (!task.stopRequested()) task.getWakeEvent().wait();
}

// Replacement create call that always fails with EAGAIN, so no thread is ever started.
int FailCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

class Task : public CoreTest {};

// startBackgroundThread blocks until the loop calls startupCompleted and then returns the value
// given, 7 here. The 50 ms sleep checks that the starter is still blocked. After shutdown the
// thread is gone and the startup result is back to 0.
TEST_F(Task, StartReturnsTheStartupResultOnlyOnceTheThreadIsReady) {
  ZOREvent gate;
  std::atomic<bool> left{false};
  LambdaTask task([&](LambdaTask& self) {
    gate.wait();
    self.startupCompleted(7);
    while (!self.stopRequested()) self.getWakeEvent().wait();
    left = true;
  });
  std::atomic<int> result{-1};
  std::thread starter([&] { result = task.startBackgroundThread(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), -1) << "returned before startupCompleted";
  gate.post();
  starter.join();
  EXPECT_EQ(result.load(), 7);
  EXPECT_NE(task.getBackgroundThread(), nullptr);

  task.shutdown();
  EXPECT_TRUE(left.load());
  EXPECT_EQ(task.getBackgroundThread(), nullptr);
  EXPECT_EQ(task.getStartupResult(), 0);
  task.shutdown();  // a second one returns at once
}

TEST_F(Task, ShutdownWithoutARunningLoopReturnsAtOnce) {
  // A task never started, or one whose loop has already returned, shuts down without waiting.
  LambdaTask never([](LambdaTask&) {});
  never.shutdown();

  LambdaTask brief([](LambdaTask& self) { self.startupCompleted(3); });
  EXPECT_EQ(brief.startBackgroundThread(), 3);
  ASSERT_TRUE(Eventually([&] { return brief.getBackgroundThread() == nullptr; }));
  brief.shutdown();
}

// A loop that raises or throws before startupCompleted must still release the starter, which then
// gets 0.
TEST_F(Task, FailureBeforeStartupCompletedReleasesTheStarter) {
  const std::function<void(LambdaTask&)> failures[] = {
      [](LambdaTask&) { ZORRaise(ZORException(ZORReturnCode::DeadlockAverted, 1, 1, 1, 2, 0)); },
      [](LambdaTask&) { throw std::runtime_error("no start for you"); },
  };
  for (const auto& failure : failures) {
    capture_.clear();
    LambdaTask task(failure);
    EXPECT_EQ(task.startBackgroundThread(), 0);
    // Shown by the thread's own frame once the failure has left the loop.
    EXPECT_TRUE(Eventually(
        [&] { return saw("exception caught in ZORCRECT ZORRecoverableThread::callThreadEP."); }));
    task.shutdown();
    EXPECT_EQ(task.getBackgroundThread(), nullptr);
  }
}

// shutdown waits for the thread to end, which must still be signalled when the loop fails after
// startup.
TEST_F(Task, FailureAfterStartupCompletedStillLetsShutdownReturn) {
  ZOREvent proceed;
  LambdaTask task([&](LambdaTask& self) {
    self.startupCompleted(1);
    proceed.wait();
    ZORRaise(ZORException(ZORReturnCode::OutOfStorage, 1, 1, 1, 2, 0));
  });
  EXPECT_EQ(task.startBackgroundThread(), 1);
  proceed.post();
  task.shutdown();
  EXPECT_EQ(task.getBackgroundThread(), nullptr);
}

// When creation fails, start returns 0 at once instead of waiting for a startupCompleted that can
// never come.
TEST_F(Task, ThreadThatCannotBeCreatedGivesZeroWithoutWaiting) {
  const ZORThread::CreateCall previous = ZORThread::setCreateCall(&FailCreate);
  LambdaTask task(&waitForStop);
  EXPECT_EQ(task.startBackgroundThread(), 0);
  EXPECT_EQ(task.getBackgroundThread(), nullptr);
  ZORThread::setCreateCall(previous);
  // The task lock was given back: the next start works.
  EXPECT_EQ(task.startBackgroundThread(), 1);
  task.shutdown();
}

// The first run ends by itself and posts its finished event, so the shutdown must wait for the
// second run instead. The 30 ms sleep after the stop makes an early return show up as secondLeft
// still false.
TEST_F(Task, StalePostOfAnEarlierRunDoesNotEndALaterShutdownEarly) {
  std::atomic<int> runs{0};
  std::atomic<bool> secondLeft{false};
  LambdaTask task([&](LambdaTask& self) {
    self.startupCompleted(1);
    if (++runs == 1) return;  // ends on its own: its finished event is posted
    while (!self.stopRequested()) self.getWakeEvent().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    secondLeft = true;
  });
  ASSERT_EQ(task.startBackgroundThread(), 1);
  ASSERT_TRUE(Eventually([&] { return task.getBackgroundThread() == nullptr; }));
  ASSERT_EQ(task.startBackgroundThread(), 1);
  task.shutdown();
  EXPECT_TRUE(secondLeft.load());
}

// Starts racing shutdowns: whatever the order, once a shutdown that follows
// them has returned no loop runs (a post left by an earlier run, or a start
// resetting the event under a waiting shutdown, would break that).
TEST_F(Task, StartsRacingShutdownsLeaveNoLoopBehindTheLastShutdown) {
  // running counts loops in progress, so any loop still alive after the final shutdown leaves it
  // above 0.
  std::atomic<int> running{0};
  LambdaTask task([&](LambdaTask& self) {
    ++running;
    self.startupCompleted(1);
    while (!self.stopRequested()) self.getWakeEvent().wait();
    --running;
  });
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(task.startBackgroundThread(), 1) << round;
    std::thread stopper([&] { task.shutdown(); });
    std::thread otherStopper([&] { task.shutdown(); });
    // The starter's result is ignored because it may win or lose against either stopper.
    std::thread starter([&] { task.startBackgroundThread(); });
    stopper.join();
    otherStopper.join();
    starter.join();
    // This shutdown follows all three threads, so after it no loop may remain, whatever order they
    // ran in.
    task.shutdown();
    ASSERT_EQ(running.load(), 0) << round;
    ASSERT_EQ(task.getBackgroundThread(), nullptr) << round;
  }
}

// A shutdown on the task's own thread only sets the stop request and returns, since waiting for
// its own end would never finish.
TEST_F(Task, ShutdownOnTheTasksOwnThreadDoesNotWaitForItself) {
  std::atomic<bool> returned{false};
  LambdaTask task([&](LambdaTask& self) {
    self.startupCompleted(1);
    self.shutdown();
    returned = self.stopRequested() == 1;
  });
  EXPECT_EQ(task.startBackgroundThread(), 1);
  ASSERT_TRUE(Eventually([&] { return task.getBackgroundThread() == nullptr; }));
  EXPECT_TRUE(returned.load());
}

// A second start while the loop runs returns 0, and after shutdown the same task starts again.
TEST_F(Task, StartWhileRunningIsRefused) {
  LambdaTask task(&waitForStop);
  ASSERT_EQ(task.startBackgroundThread(), 1);
  EXPECT_EQ(task.startBackgroundThread(), 0);
  task.shutdown();
  EXPECT_EQ(task.startBackgroundThread(), 1);  // a stopped task starts afresh
  task.shutdown();
}

// ---- Service tasks and their requests ----------------------------------------------

// Answers each request with results "<n>.1" to "<n>.3" and completes it with 0.
class Echo : public ZORServiceTask {
 public:
  ~Echo() override { shutdown(); }
  // Runs until waitForNextRequest returns null, which happens once the task is stopped. Each
  // request gets three results and then setComplete(0).
  void backgroundProcessing() override {
    startupCompleted(1);
    int n = 0;
    while (EPMAsynchronousCollectionRequest* request = waitForNextRequest()) {
      ++n;
      for (int k = 1; k <= 3; ++k)
        request->insert(new ZORCollectableString(std::to_string(n) + "." + std::to_string(k)));
      request->setComplete(0);
    }
  }
};

// get blocks until a result is inserted or the request completes, and returns null once it is
// complete and empty. The caller takes ownership of the result.
std::string take(EPMAsynchronousCollectionRequest& request) {
  std::unique_ptr<ZORCollectable> result(request.get());
  if (!result) return "(none)";
  return static_cast<ZORCollectableString*>(result.get())->bytes();
}

class Service : public CoreTest {};

// A synchronous processRequest returns the first result itself, and the rest are taken from the
// request.
TEST_F(Service, RequestsAreServedInOrderWithTheirResults) {
  Echo echo;
  ASSERT_EQ(echo.startBackgroundThread(), 1);
  for (int n = 1; n <= 2; ++n) {
    EPMAsynchronousCollectionRequest request;
    std::unique_ptr<ZORCollectable> first(
        echo.processRequest(&request, ZORServiceTask::Synchronous));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<ZORCollectableString*>(first.get())->bytes(), std::to_string(n) + ".1");
    EXPECT_EQ(take(request), std::to_string(n) + ".2");
    EXPECT_EQ(take(request), std::to_string(n) + ".3");
    EXPECT_EQ(take(request), "(none)");
    EXPECT_EQ(static_cast<unsigned>(request.getReturnCode()), 0u);
  }
}

// After shutdown, a request is completed with 171 at once and no result is returned.
TEST_F(Service, StoppedTaskCompletesRequestsWith171) {
  Echo echo;
  ASSERT_EQ(echo.startBackgroundThread(), 1);
  echo.shutdown();
  EPMAsynchronousCollectionRequest request;
  EXPECT_EQ(echo.processRequest(&request, ZORServiceTask::Synchronous), nullptr);
  EXPECT_EQ(static_cast<unsigned>(request.getReturnCode()), 171u);
  EXPECT_EQ(request.isComplete(), 1);
}

// Destroying a task completes every request still queued with 171. first was already taken out by
// waitForNextRequest(0), so it stays incomplete.
TEST_F(Service, DestroyedTaskCompletesItsQueueWith171) {
  EPMAsynchronousCollectionRequest first;
  EPMAsynchronousCollectionRequest second;
  {
    Echo idle;  // never started: nothing takes the requests
    EXPECT_EQ(idle.processRequest(&first, ZORServiceTask::Asynchronous), nullptr);
    EXPECT_EQ(idle.processRequest(&second, ZORServiceTask::Asynchronous), nullptr);
    EXPECT_EQ(idle.queuedRequests(), 2u);
    EXPECT_EQ(idle.waitForNextRequest(0), &first);  // the oldest, without waiting
  }
  EXPECT_EQ(first.isComplete(), 0);
  EXPECT_EQ(static_cast<unsigned>(second.getReturnCode()), 171u);
  EXPECT_EQ(take(second), "(none)");
}

// Zero or negative timeouts return null at once when nothing is queued. With no timeout, the call
// waits until the shutdown wakes it.
TEST_F(Service, WaitForNextRequestGivesNullWhenStoppedOrEmpty) {
  Echo idle;
  EXPECT_EQ(idle.waitForNextRequest(0), nullptr);
  EXPECT_EQ(idle.waitForNextRequest(-3), nullptr);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    idle.shutdown();
  });
  EXPECT_EQ(idle.waitForNextRequest(), nullptr);  // woken by the shutdown
  stopper.join();
}

TEST(CollectionRequest, ResultsComeInInsertionOrderThenNull) {
  // This plain test runs without CoreTest, so it initialises locks itself before any request is
  // made.
  ZORLock::init();
  EPMAsynchronousCollectionRequest request;
  std::thread producer([&] {
    for (const char* text : {"a", "b", "c"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      request.insert(new ZORCollectableString(text));
    }
    // Completing with 61 makes the fourth take return null instead of blocking.
    request.setComplete(61);
  });
  EXPECT_EQ(take(request), "a");
  EXPECT_EQ(take(request), "b");
  EXPECT_EQ(take(request), "c");
  EXPECT_EQ(take(request), "(none)");
  producer.join();
  EXPECT_EQ(static_cast<unsigned>(request.getReturnCode()), 61u);
  // Results nobody took go with the request.
  request.insert(new ZORCollectableString("left behind"));
  EXPECT_EQ(request.entries(), 1u);
}

}  // namespace
