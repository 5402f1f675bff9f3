// Polls a condition that another thread makes true, so a test neither sleeps
// for the worst case nor fails on a slow machine.
#pragma once

#include <chrono>
#include <thread>

namespace zor::test {

template <class Condition>
bool eventually(Condition condition, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace zor::test
