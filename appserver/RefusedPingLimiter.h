// The minute rule for trace lines a peer can cause as often as it connects.
// Any local process can open connections to the collector session port as
// fast as it likes; a line written for each of them would fill the trace.
// Within a minute (from the first occurrence after the previous minute of
// the same kind ended) only the first occurrence of a kind is traced, by its
// caller; when the minute ends one line counts the others.
//
// ZORRefusedPingLimiter adds the answer budget of refused remote-client
// pings: at most kAnsweredPerMinute refusals a minute are answered. A ping
// with a right token never reaches it.
//
// Lock: mutex_ is a leaf; the trace sink takes no agent lock under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RAS1_Unit;

class ZORMinuteTraceLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // One kind per entry of countTexts, by its index: the count line reads
  // "<n> more <text>". The lines go to the unit under its error flag. The
  // clock and the length of the minute are for tests.
  ZORMinuteTraceLimiter(RAS1_Unit& unit, std::vector<std::string> countTexts,
                        Clock clock = &std::chrono::steady_clock::now,
                        std::chrono::steady_clock::duration minute = std::chrono::minutes(1));
  // Writes the count of every minute still open, then stops the timer.
  ~ZORMinuteTraceLimiter();
  ZORMinuteTraceLimiter(const ZORMinuteTraceLimiter&) = delete;
  ZORMinuteTraceLimiter& operator=(const ZORMinuteTraceLimiter&) = delete;

  // Counts one occurrence of the kind and returns its number within the
  // kind's minute: 1 for the first, whose line the caller writes.
  int note(std::size_t kind);
  // Writes the count lines of minutes that have ended; the timer calls it,
  // tests with their own clock call it themselves.
  void closeEndedMinutes();
  // Occurrences of the kind's open minute (0 when none is open).
  int countThisMinute(std::size_t kind);

 private:
  struct Minute {
    std::string countText;
    bool open = false;
    std::chrono::steady_clock::time_point end{};
    int count = 0;
  };
  // Under mutex_.
  void closeMinute(Minute& minute);
  void closeEnded(std::chrono::steady_clock::time_point now);
  void timer();

  RAS1_Unit& unit_;
  const Clock clock_;
  const std::chrono::steady_clock::duration minute_;
  std::mutex mutex_;
  std::condition_variable wake_;  // with mutex_
  std::vector<Minute> minutes_;   // under mutex_, one per kind
  bool stopping_ = false;         // under mutex_
  // Started at the first occurrence that is not traced, so that its count
  // is written when the minute ends even if nothing follows.
  std::thread timer_;
};

class ZORRefusedPingLimiter {
 public:
  using Clock = ZORMinuteTraceLimiter::Clock;

  static constexpr int kAnsweredPerMinute = 60;

  explicit ZORRefusedPingLimiter(Clock clock = &std::chrono::steady_clock::now,
                                 std::chrono::steady_clock::duration minute = std::chrono::minutes(1));

  // Counts one refused ping of the process; true when it is to be answered.
  // Writes the refusal's trace line for the first refusal of a minute.
  bool refuse(int processId);
  void closeEndedMinute() { lines_.closeEndedMinutes(); }
  // Refusals of the open minute (0 when none is open).
  int refusedThisMinute() { return lines_.countThisMinute(0); }

 private:
  ZORMinuteTraceLimiter lines_;
};
