// Memory freed by batches goes back to the system off the collection
// thread, once enough was freed: when the batches are quiet, else at most
// once an interval.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "appserver/BatchBytesHold.h"
#include "appserver/MemoryHandBack.h"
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
  ZORMemoryHandBack::kIntervalSeconds.store(60);
  ZORMemoryHandBack::kQuietMilliseconds.store(2000);
}

}  // namespace
