#include "appserver/MemoryHandBack.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Trimmer {
  std::mutex mutex;
  std::condition_variable wake;  // with mutex
  std::size_t pending = 0;       // under mutex: freed since the last trim
  bool started = false;          // under mutex
  std::chrono::steady_clock::time_point lastTrim{};  // under mutex; epoch: never
  std::atomic<std::size_t> trims{0};

  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [this] { return pending >= ZORMemoryHandBack::kThresholdBytes; });
      const auto interval = std::chrono::seconds(ZORMemoryHandBack::kIntervalSeconds.load());
      const auto due = lastTrim == std::chrono::steady_clock::time_point{} ? lastTrim : lastTrim + interval;
      // Whatever is freed meanwhile goes back with this trim.
      if (std::chrono::steady_clock::now() < due) {
        wake.wait_until(hold, due);
        continue;
      }
      pending = 0;
      lastTrim = std::chrono::steady_clock::now();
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
    due = t.pending >= kThresholdBytes;
    if (due && !t.started) {
      t.started = true;
      std::thread([&t] { t.run(); }).detach();
    }
  }
  if (due) t.wake.notify_one();
}

std::size_t ZORMemoryHandBack::trims() { return trimmer().trims.load(std::memory_order_relaxed); }
