// Memory freed by batches goes back to the system off the collection
// thread, once enough was freed: when the batches are quiet, else at most
// once an interval.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "appserver/BatchBytesHold.h"
#include "appserver/MemoryHandBack.h"
#include "platform/Trace.h"
#include "support/Eventually.h"

namespace {

using zor::test::eventually;

TEST(MemoryHandBack, TrimsOnceEnoughIsFreedWhenBatchesAreQuietOrOncePerInterval) {
  constexpr std::size_t kEnough = ZORMemoryHandBack::kThresholdBytes;
  ZORMemoryHandBack::kIntervalSeconds.store(0);
  ZORMemoryHandBack::kQuietMilliseconds.store(3'600'000);
  const std::size_t start = ZORMemoryHandBack::trims();
  ZORMemoryHandBack::freed(kEnough);
  ASSERT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() > start; }));

  // While a batch is held, freed memory waits for the interval.
  ZORMemoryHandBack::kIntervalSeconds.store(3600);
  ZORMemoryHandBack::kQuietMilliseconds.store(100);
  const std::size_t first = ZORMemoryHandBack::trims();
  ZORBatchBytesHold busy;
  ASSERT_TRUE(busy.take(1));
  ZORMemoryHandBack::freed(kEnough);
  ZORMemoryHandBack::freed(kEnough);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(ZORMemoryHandBack::trims(), first);

  // Not lost: once no batch is held, the pending bytes go back.
  busy.release();
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == first + 1; }));

  // So much freed for good goes back at once, batches held or not; as
  // much freed by filed batches, which the next ones take again, waits.
  ASSERT_TRUE(busy.take(1));
  ZORMemoryHandBack::freed(ZORMemoryHandBack::kPromptBytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(ZORMemoryHandBack::trims(), first + 1);
  ZORMemoryHandBack::freedForGood(ZORMemoryHandBack::kPromptBytes);
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == first + 2; }));
  busy.release();
  ZORMemoryHandBack::kIntervalSeconds.store(60);
  ZORMemoryHandBack::kQuietMilliseconds.store(2000);
}

int refuseThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// The process is out of threads (a container out of pids) when a batch of
// 64 MiB ends: its hold's noexcept release hands nothing back, ends
// nothing, and says why once a minute. Once a thread can start, the next
// free starts it and what is pending goes back. Run in a process of its
// own, where the trimming thread has not started yet.
TEST(MemoryHandBack, AThreadThatCannotStartEndsNothingAndALaterFreeStartsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto outOfThreads = [] {
    const auto fail = [](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      std::_Exit(1);
    };
    ZORMemoryHandBack::kIntervalSeconds.store(0);
    ZORMemoryHandBack::kQuietMilliseconds.store(0);
    RAS1_Capture capture;
    const std::string line = "No memory freed by batches was handed back to the system: its thread could not start";
    ZORMemoryHandBack::setCreateCall(&refuseThread);
    for (int batch = 0; batch < 3; ++batch) {
      ZORBatchBytesHold held;
      if (!held.take(ZORMemoryHandBack::kThresholdBytes)) fail("the batch was refused its bytes");
    }
    std::size_t lines = 0;
    for (const std::string& text : capture.texts("ZORCMEMH")) lines += text.find(line) != std::string::npos;
    if (lines != 1) fail("not one line for three refused starts");
    if (ZORMemoryHandBack::trims() != 0) fail("trimmed without a thread");

    ZORMemoryHandBack::setCreateCall(nullptr);
    ZORBatchBytesHold small;
    if (!small.take(1)) fail("the small batch was refused its byte");
    small.release();
    if (!zor::test::eventually([] { return ZORMemoryHandBack::trims() == 1; })) fail("no hand-back once threads start");
    std::fprintf(stderr, "handed back after the refusal\n");
    std::_Exit(0);
  };
  EXPECT_EXIT(outOfThreads(), ::testing::ExitedWithCode(0), "handed back after the refusal");
}

}  // namespace
