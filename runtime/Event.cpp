#include "runtime/Event.h"

#include <algorithm>
#include <chrono>

#include "platform/Trace.h"
#include "runtime/TraceUnits.h"

namespace {

[[maybe_unused]] RAS1_Unit RAS1_unit{ZORTraceUnit::EventMutex};

// A century: far beyond any wait the agent makes, far inside the clock's range.
constexpr long long kLongestWaitMilliseconds = 100LL * 365 * 24 * 3600 * 1000;

}  // namespace

void ZOREvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!posted_) condition_.wait(lock);
  posted_ = false;
}

void ZOREvent::post() {
  // Notified while the mutex is held: a waiter that owns this event may
  // destroy it as soon as it sees the flag.
  std::lock_guard<std::mutex> lock(mutex_);
  posted_ = true;
  condition_.notify_one();
}

void ZOREvent::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_ = false;
}

int ZOREvent::waitWithTimeout(long seconds) {
  return waitMilliseconds(std::clamp<long long>(seconds, 0, kLongestWaitMilliseconds / 1000) * 1000);
}

int ZOREvent::waitWithMillisecondTimeout(long milliseconds) {
  return waitMilliseconds(std::clamp<long long>(milliseconds, 0, kLongestWaitMilliseconds));
}

int ZOREvent::waitMilliseconds(long long milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!posted_) {
    if (condition_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  const int result = posted_ ? 1 : 0;
  posted_ = false;
  return result;
}
