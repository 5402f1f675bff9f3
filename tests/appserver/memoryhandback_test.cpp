// Memory freed by batches goes back to the system off the collection
// thread, once enough was freed: when the batches are quiet, else at most
// once an interval, and at once when more than the figure waits.
#include <gtest/gtest.h>

#include <atomic>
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

  // So much waiting is within the figure, batches held or not; a byte
  // more, freed for good, and it goes back at once.
  ASSERT_TRUE(busy.take(1));
  ZORMemoryHandBack::freed(ZORMemoryHandBack::kPromptBytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(ZORMemoryHandBack::trims(), first + 1);
  ZORMemoryHandBack::freedForGood(1);
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == first + 2; }));
  busy.release();
  ZORMemoryHandBack::kIntervalSeconds.store(60);
  ZORMemoryHandBack::kQuietMilliseconds.store(2000);
}

// No trim but one past the figure: the batches never go quiet, and the
// interval is an hour from a trim made now.
class MemoryHandBackPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORMemoryHandBack::kIntervalSeconds.store(3600);
    ZORMemoryHandBack::kQuietMilliseconds.store(3'600'000);
    const std::size_t before = ZORMemoryHandBack::trims();
    ZORMemoryHandBack::freedForGood(ZORMemoryHandBack::kPromptBytes + 1);
    ASSERT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() > before; }));
    ASSERT_TRUE(eventually([] { return ZORMemoryHandBack::waiting() == 0; }));
  }
  void TearDown() override {
    ZORMemoryHandBack::kIntervalSeconds.store(60);
    ZORMemoryHandBack::kQuietMilliseconds.store(2000);
  }

  static constexpr std::size_t kMiB = std::size_t{1} << 20;

  // A batch of so many bytes drawn and filed on the calling thread.
  static void batch(std::size_t bytes) {
    ZORBatchBytesHold held;
    ASSERT_TRUE(held.take(bytes));
    held.release();
  }
};

// One server's collection thread filing batch after batch takes back what
// the last one freed in its arena: what waits stays one batch and nothing
// is trimmed. Batches filed on other threads wait beside it; once what
// waits passes the figure, it goes back at once. A batch counts as its
// drawer's wherever it is released (a remote answer is read on the
// program's thread and filed on the client's).
TEST_F(MemoryHandBackPrompt, AThreadsNextBatchTakesBackWhatItFreedAndWhatOthersLeftPastTheFigureGoesBackAtOnce) {
  const std::size_t start = ZORMemoryHandBack::trims();
  for (int poll = 0; poll < 8; ++poll) {
    batch(200 * kMiB);
    EXPECT_EQ(ZORMemoryHandBack::waiting(), 200 * kMiB) << "poll " << poll;
  }

  // Drawn on another thread, filed here: this thread's next batch takes
  // back only its own.
  ZORBatchBytesHold answer;
  std::thread program([&] { ASSERT_TRUE(answer.take(50 * kMiB)); });
  program.join();
  answer.release();
  EXPECT_EQ(ZORMemoryHandBack::waiting(), 250 * kMiB);
  batch(200 * kMiB);
  EXPECT_EQ(ZORMemoryHandBack::waiting(), 250 * kMiB);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ZORMemoryHandBack::trims(), start);

  // A second server's batch carries it past the figure.
  std::thread other([] { batch(7 * kMiB); });
  other.join();
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == start + 1; }));
  EXPECT_EQ(ZORMemoryHandBack::waiting(), 0u);
}

// A batch puts back what each frame's decode drew (and the blocks its
// frames' buffers outgrew) as it goes. Each draw of its thread takes back
// what the last put back freed; what is left of it waits with what the
// release frees, and a trim comes for it. Then what a batch puts back
// brings a trim once the batches are quiet, though it keeps nothing.
TEST_F(MemoryHandBackPrompt, WhatABatchPutsBackWaitsAsFreedAndBringsATrim) {
  const std::size_t start = ZORMemoryHandBack::trims();
  ZORBatchBytesHold held;
  for (int frame = 0; frame < 100; ++frame) {
    ASSERT_TRUE(held.take(kMiB));      // what its sample keeps
    ASSERT_TRUE(held.take(2 * kMiB));  // its decode
    held.putBack(2 * kMiB);
  }
  EXPECT_EQ(ZORMemoryHandBack::waiting(), 2 * kMiB);
  held.release();
  EXPECT_EQ(ZORMemoryHandBack::waiting(), 102 * kMiB);
  std::thread other([] { batch(155 * kMiB); });
  other.join();
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == start + 1; }));
  EXPECT_EQ(ZORMemoryHandBack::waiting(), 0u);

  ZORMemoryHandBack::kQuietMilliseconds.store(100);
  for (int frame = 0; frame < 80; ++frame) {
    ASSERT_TRUE(held.take(kMiB));
    held.putBack(kMiB);
  }
  held.release();
  EXPECT_EQ(ZORMemoryHandBack::waiting(), kMiB);
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == start + 2; }));
}

std::atomic<bool> trimHeld{false};
std::atomic<bool> inTrim{false};

int heldTrim(std::size_t) {
  inTrim.store(true);
  while (trimHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  inTrim.store(false);
  return 0;
}

// While a trim past the figure is due or running, a draw waits for it:
// what is held cannot grow while more than the figure waits.
TEST_F(MemoryHandBackPrompt, ADrawWaitsWhileWhatWaitsPastTheFigureIsHandedBack) {
  ZORMemoryHandBack::kPromptWaitMilliseconds.store(60'000);
  trimHeld.store(true);
  const auto previous = ZORMemoryHandBack::setTrimCall(&heldTrim);
  ZORMemoryHandBack::freedForGood(ZORMemoryHandBack::kPromptBytes + 1);
  ASSERT_TRUE(eventually([] { return inTrim.load(); }));

  std::atomic<bool> drawn{false};
  std::thread reader([&] {
    ZORBatchBytesHold held;
    drawn.store(held.take(1));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(drawn.load());
  trimHeld.store(false);
  reader.join();
  EXPECT_TRUE(drawn.load());
  ZORMemoryHandBack::setTrimCall(previous);
  ZORMemoryHandBack::kPromptWaitMilliseconds.store(2000);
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
