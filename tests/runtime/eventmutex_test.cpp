/*
 * Tests the event and the recursive mutex. An event's posts do not add up: two posts satisfy one
 * wait, a timed wait returns 1 when posted and 0 on timeout, and reset discards a pending post.
 * Timeouts of LONG_MAX must still wait for a post rather than expire at once, and negative ones
 * return at once. The mutex must be released once per get by its owner; a release by another
 * thread or at count zero is ignored with an error line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/Trace.h"
#include "runtime/Event.h"
#include "runtime/Mutex.h"
#include "runtime/TraceUnits.h"

namespace {

using namespace std::chrono;

TEST(Event, PostIsConsumedByExactlyOneWait) {
  ZOREvent event;
  EXPECT_EQ(event.isA(), 0x7FFE);
  event.post();
  event.post();  // two posts before a wait: one wait consumes both
  event.wait();
  // The single wait used up both posts, so nothing is pending.
  EXPECT_EQ(event.waitWithTimeout(0), 0);

  event.post();
  EXPECT_EQ(event.waitWithTimeout(0), 1);
  // The timed wait that returned 1 consumed the post.
  EXPECT_EQ(event.waitWithMillisecondTimeout(0), 0);  // left unposted

  event.post();
  event.reset();
  // reset discarded the post, so the 20 ms wait runs out.
  EXPECT_EQ(event.waitWithMillisecondTimeout(20), 0);
}

TEST(Event, WaiterOnAnotherThreadIsWoken) {
  ZOREvent event;
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    event.wait();
    woken = true;
  });
  // Gives the waiter time to block; woken must still be false until the post.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(woken);
  event.post();
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(Event, TimedWaitsRunTheirWholeTime) {
  ZOREvent event;
  const auto start = steady_clock::now();
  EXPECT_EQ(event.waitWithMillisecondTimeout(300), 0);
  // The wait must not return early: at least 295 of the 300 ms must pass.
  EXPECT_GE(steady_clock::now() - start, milliseconds(295));
}

TEST(Event, ExtremeTimeOutsNeitherOverflowNorExpireAtOnce) {
  // A deadline that overflowed would lie in the past and time out at once;
  // these must wait for the post.
  struct Case {
    const char* name;
    // Capture-free lambdas convert to this plain function pointer.
    int (*wait)(ZOREvent&);
  };
  const Case cases[] = {
      {"seconds LONG_MAX", [](ZOREvent& e) { return e.waitWithTimeout(LONG_MAX); }},
      {"milliseconds LONG_MAX", [](ZOREvent& e) { return e.waitWithMillisecondTimeout(LONG_MAX); }},
  };
  for (const Case& c : cases) {
    ZOREvent event;
    std::thread poster([&] {
      std::this_thread::sleep_for(milliseconds(50));
      event.post();
    });
    // The post comes after 50 ms; a result of 1 shows the wait was still running then.
    EXPECT_EQ(c.wait(event), 1) << c.name;
    poster.join();
  }
  ZOREvent event;
  // Negative timeouts, down to LONG_MIN, return 0 at once with no post.
  EXPECT_EQ(event.waitWithTimeout(-5), 0);
  EXPECT_EQ(event.waitWithMillisecondTimeout(LONG_MIN), 0);
}

TEST(Mutex, OwnerTakesItAgainAndMustReleaseEachGet) {
  ZORMutex mutex;
  mutex.get();
  mutex.get();
  std::atomic<bool> taken{false};
  std::thread other([&] {
    mutex.get();
    taken = true;
    mutex.release();
  });
  // This first release leaves one get outstanding, so other stays blocked.
  mutex.release();
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(taken) << "one release of two gets must keep the mutex";
  EXPECT_TRUE(mutex.heldByCaller());
  mutex.release();
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(mutex.heldByCaller());
}

TEST(Mutex, ReleaseByNonOwnerOrAtZeroIsIgnoredWithAnErrorLine) {
  RAS1_Capture capture;
  ZORMutex mutex;
  // Released with a count of 0: refused and logged.
  mutex.release();  // count 0
  EXPECT_TRUE(capture.contains("which does not hold it; ignored"));

  capture.clear();
  mutex.get();
  // A release from another thread is refused too, and the owner keeps the mutex.
  std::thread([&] { mutex.release(); }).join();
  EXPECT_TRUE(capture.contains("which does not hold it; ignored"));
  EXPECT_TRUE(mutex.heldByCaller());
  // Still exclusively ours: another thread cannot take it until we release.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    mutex.get();
    taken = true;
    mutex.release();
  });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(taken);
  mutex.release();
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
