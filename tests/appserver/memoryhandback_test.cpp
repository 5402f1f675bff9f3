// Memory freed by batches goes back to the system off the collection
// thread, once enough was freed, and at most once an interval.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "appserver/MemoryHandBack.h"

namespace {

template <class Condition>
bool eventually(Condition condition, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

TEST(MemoryHandBack, TrimsOnceEnoughIsFreedAndNotAgainWithinTheInterval) {
  constexpr std::size_t kEnough = ZORMemoryHandBack::kThresholdBytes;
  ZORMemoryHandBack::kIntervalSeconds.store(0);
  const std::size_t start = ZORMemoryHandBack::trims();
  ZORMemoryHandBack::freed(kEnough);
  ASSERT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() > start; }));

  // Freed again at once: it waits for the interval, however much is freed.
  ZORMemoryHandBack::kIntervalSeconds.store(3600);
  const std::size_t first = ZORMemoryHandBack::trims();
  ZORMemoryHandBack::freed(kEnough);
  ZORMemoryHandBack::freed(kEnough);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ZORMemoryHandBack::trims(), first);

  // Not lost: the pending bytes go back once the interval is over.
  ZORMemoryHandBack::kIntervalSeconds.store(0);
  ZORMemoryHandBack::freed(1);
  EXPECT_TRUE(eventually([&] { return ZORMemoryHandBack::trims() == first + 1; }));
  ZORMemoryHandBack::kIntervalSeconds.store(60);
}

}  // namespace
