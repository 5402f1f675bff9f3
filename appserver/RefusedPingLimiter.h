// The budget of the listener's refusals of remote-client pings. Any local
// process can connect to the collector session port and present a wrong
// token, as fast as it likes; each refusal used to cost an answer and a
// trace line. Within a minute (from the first refusal after the previous
// minute ended) at most kAnsweredPerMinute refusals are answered, and only
// the first is traced; when the minute ends one line counts the others.
// A ping with a right token never reaches the budget.
//
// Lock: mutex_ is a leaf; the trace sink takes no agent lock under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ZORRefusedPingLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kAnsweredPerMinute = 60;

  // The clock and the length of the minute are for tests.
  explicit ZORRefusedPingLimiter(Clock clock = &std::chrono::steady_clock::now,
                                 std::chrono::steady_clock::duration minute = std::chrono::minutes(1));
  // Writes the count of a minute still open, then stops the timer.
  ~ZORRefusedPingLimiter();
  ZORRefusedPingLimiter(const ZORRefusedPingLimiter&) = delete;
  ZORRefusedPingLimiter& operator=(const ZORRefusedPingLimiter&) = delete;

  // Counts one refused ping of the process; true when it is to be answered.
  // Writes the refusal's trace line for the first refusal of a minute.
  bool refuse(int processId);
  // Writes the count line of a minute that has ended; the timer calls it,
  // tests with their own clock call it themselves.
  void closeEndedMinute();

  // Refusals of the open minute (0 when none is open).
  int refusedThisMinute();

 private:
  // Under mutex_.
  void closeMinute();
  void timer();

  const Clock clock_;
  const std::chrono::steady_clock::duration minute_;
  std::mutex mutex_;
  std::condition_variable wake_;                   // with mutex_
  bool open_ = false;                              // under mutex_
  std::chrono::steady_clock::time_point end_{};    // under mutex_
  int refused_ = 0;                                // under mutex_
  bool stopping_ = false;                          // under mutex_
  // Started at the first refusal that is not traced, so that its count is
  // written when the minute ends even if no refusal follows.
  std::thread timer_;
};
