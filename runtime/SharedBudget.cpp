#include "runtime/SharedBudget.h"

#include <chrono>

namespace {

long long steadyMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ZORSharedBudget::walkMayFindRoom() const {
  if (nothingLeftRound_.load(std::memory_order_acquire) != round()) return true;
  return steadyMillisecondsNow() >= nothingLeftUntil_.load(std::memory_order_relaxed);
}

void ZORSharedBudget::nothingLeftToFree(std::uint64_t round) {
  // The time first: a reader that sees the round sees a time at least as new.
  nothingLeftUntil_.store(steadyMillisecondsNow() + kIdleWalkMilliseconds, std::memory_order_relaxed);
  nothingLeftRound_.store(round, std::memory_order_release);
}

bool ZORSharedBudget::Account::take(std::size_t bytes) {
  if (tryTake(bytes)) return true;
  if (!roomMaker_) return false;
  roomMaker_(bytes);
  return tryTake(bytes);
}

bool ZORSharedBudget::Account::tryTake(std::size_t bytes) {
  if (bytes == 0) return true;
  // Two draws on one account may both pass as within the share: the share
  // is a floor, not a bound, so that slack is harmless.
  const bool withinShare = held() + bytes <= budget_.share();
  if (withinShare) {
    budget_.inUse_.fetch_add(bytes, std::memory_order_relaxed);
  } else {
    const std::size_t limit = budget_.limit();
    std::size_t used = budget_.inUse_.load(std::memory_order_relaxed);
    do {
      if (used > limit || bytes > limit - used) return false;
    } while (!budget_.inUse_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  }
  held_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void ZORSharedBudget::Account::give(std::size_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes, std::memory_order_relaxed);
  budget_.inUse_.fetch_sub(bytes, std::memory_order_relaxed);
}
