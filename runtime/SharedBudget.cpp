#include "runtime/SharedBudget.h"

#include <chrono>

namespace {

long long steadyMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool zorDrawOnBudget(std::atomic<std::size_t>& inUse, std::size_t limit, std::size_t n, bool withinShare) {
  if (n == 0) return true;
  if (withinShare) {
    inUse.fetch_add(n, std::memory_order_relaxed);
    return true;
  }
  std::size_t used = inUse.load(std::memory_order_relaxed);
  do {
    if (used > limit || n > limit - used) return false;
  } while (!inUse.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

bool ZORWalkHint::walkMayFindRoom(const void* walker) const {
  if (nothingLeftRound_.load(std::memory_order_acquire) != round()) return true;
  const void* keptBy = keptBy_.load(std::memory_order_relaxed);
  if (keptBy && keptBy != walker) return true;
  return steadyMillisecondsNow() >= nothingLeftUntil_.load(std::memory_order_relaxed);
}

void ZORWalkHint::nothingLeftToFree(std::uint64_t round, const void* keptBy) {
  // The time and the walker first: a reader that sees the round sees them
  // at least as new.
  nothingLeftUntil_.store(steadyMillisecondsNow() + idleMilliseconds_, std::memory_order_relaxed);
  keptBy_.store(keptBy, std::memory_order_relaxed);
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
  if (!zorDrawOnBudget(budget_.inUse_, budget_.limit(), bytes, withinShare)) return false;
  held_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void ZORSharedBudget::Account::give(std::size_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes, std::memory_order_relaxed);
  budget_.inUse_.fetch_sub(bytes, std::memory_order_relaxed);
}
