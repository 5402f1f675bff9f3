#include "appserver/MemoryHandBack.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "appserver/BatchBytesHold.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Trimmer {
  std::mutex mutex;
  std::condition_variable wake;  // with mutex
  std::size_t pending = 0;       // under mutex: freed since the last trim
  bool started = false;          // under mutex
  Clock::time_point lastTrim{};   // under mutex; epoch: never
  Clock::time_point lastFreed{};  // under mutex
  std::atomic<std::size_t> trims{0};

  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [this] { return pending >= ZORMemoryHandBack::kThresholdBytes; });
      const auto now = Clock::now();
      const auto due = lastTrim == Clock::time_point{}
                           ? lastTrim
                           : lastTrim + std::chrono::seconds(ZORMemoryHandBack::kIntervalSeconds.load());
      const auto quietFrom = lastFreed + std::chrono::milliseconds(ZORMemoryHandBack::kQuietMilliseconds.load());
      const bool quiet = ZORBatchBytesHold::inUse() == 0 && now >= quietFrom;
      if (now < due && !quiet) {
        // A batch held now gives no time at which it ends: look again soon.
        wake.wait_until(hold, std::min({due, std::max(quietFrom, now + std::chrono::milliseconds(100)),
                                        now + std::chrono::milliseconds(500)}));
        continue;
      }
      // Whatever is freed meanwhile goes back with this trim.
      pending = 0;
      lastTrim = now;
      hold.unlock();
#ifdef __GLIBC__
      malloc_trim(0);
#endif
      trims.fetch_add(1, std::memory_order_relaxed);
      hold.lock();
    }
  }
};

Trimmer& trimmer() {
  // Never destroyed: its thread waits for the process's end.
  static auto* instance = new Trimmer;
  return *instance;
}

}  // namespace

void ZORMemoryHandBack::freed(std::size_t bytes) {
  Trimmer& t = trimmer();
  bool due = false;
  {
    std::lock_guard<std::mutex> hold(t.mutex);
    t.pending += bytes;
    t.lastFreed = Clock::now();
    due = t.pending >= kThresholdBytes;
    if (due && !t.started) {
      t.started = true;
      std::thread([&t] { t.run(); }).detach();
    }
  }
  if (due) t.wake.notify_one();
}

std::size_t ZORMemoryHandBack::trims() { return trimmer().trims.load(std::memory_order_relaxed); }
