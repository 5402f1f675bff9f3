/*
 * Counts occurrences of each kind in minutes that open at the first occurrence after the previous
 * minute ended. When a minute with more than one occurrence closes, one "<n> more <text>" line is
 * written. A minute is closed by a later note after its end, by the timer thread, by
 * closeEndedMinutes or by the destructor, always under mutex_. The refused-ping wrapper uses kind
 * 0 both to trace the first refusal and to cap the answers.
 */
#include "appserver/RefusedPingLimiter.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/Trace.h"

namespace {

// The listener's unit: these are its lines.
RAS1_Unit RAS1_unit{"ZORCPSMN"};

}  // namespace

ZORMinuteTraceLimiter::ZORMinuteTraceLimiter(RAS1_Unit& unit, std::vector<std::string> countTexts, Clock clock,
                                             std::chrono::steady_clock::duration minute)
    : unit_(unit), clock_(std::move(clock)), minute_(minute) {
  minutes_.resize(countTexts.size());
  for (std::size_t i = 0; i < countTexts.size(); ++i) minutes_[i].countText = std::move(countTexts[i]);
}

ZORMinuteTraceLimiter::~ZORMinuteTraceLimiter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    for (Minute& minute : minutes_)
      if (minute.open) closeMinute(minute);
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

int ZORMinuteTraceLimiter::note(std::size_t kind) {
  std::unique_lock<std::mutex> hold(mutex_);
  // An unknown kind is reported as a first occurrence, so its caller still writes its own line and
  // nothing is counted.
  if (kind >= minutes_.size()) return 1;
  Minute& minute = minutes_[kind];
  const auto now = clock_();
  if (minute.open && now >= minute.end) closeMinute(minute);
  if (!minute.open) {
    minute.open = true;
    minute.end = now + minute_;
    minute.count = 0;
  }
  const int number = ++minute.count;
  // The timer is needed once a minute holds an untraced occurrence; joinable() keeps it to one
  // thread for the limiter's life.
  if (number == 2 && !timer_.joinable() && !stopping_) {
    try {
      timer_ = std::thread([this] { timer(); });
    } catch (const std::system_error&) {
      // Out of threads: the count is written by the next occurrence after
      // the minute, or when the owner goes.
    }
  }
  hold.unlock();
  // Notified after unlocking; a timer that is already waiting wakes and recomputes its wait to
  // include this minute's end.
  if (number == 2) wake_.notify_all();
  return number;
}

void ZORMinuteTraceLimiter::closeEndedMinutes() {
  std::lock_guard<std::mutex> hold(mutex_);
  closeEnded(clock_());
}

int ZORMinuteTraceLimiter::countThisMinute(std::size_t kind) {
  std::lock_guard<std::mutex> hold(mutex_);
  return kind < minutes_.size() && minutes_[kind].open ? minutes_[kind].count : 0;
}

void ZORMinuteTraceLimiter::closeMinute(Minute& minute) {
  minute.open = false;
  const int others = minute.count - 1;
  minute.count = 0;
  // Example: three occurrences in a minute leave count 3 and write "2 more <text>"; a single
  // occurrence writes nothing.
  if (others > 0 && (RAS1_Flags(unit_) & RAS1_ERROR))
    RAS1_Printf(unit_, __LINE__, "%i more %s", others, minute.countText.c_str());
}

void ZORMinuteTraceLimiter::closeEnded(std::chrono::steady_clock::time_point now) {
  for (Minute& minute : minutes_)
    if (minute.open && now >= minute.end) closeMinute(minute);
}

void ZORMinuteTraceLimiter::timer() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    const auto now = clock_();
    closeEnded(now);
    // The nearest end of a minute with something to count.
    bool counting = false;
    auto next = now;
    for (const Minute& minute : minutes_) {
      // A minute with one occurrence has nothing to write, so it does not shorten the wait; with
      // none counting, the timer sleeps until a note or the destructor wakes it.
      if (!minute.open || minute.count < 2) continue;
      next = counting ? std::min(next, minute.end) : minute.end;
      counting = true;
    }
    if (!counting)
      wake_.wait(hold);
    else
      wake_.wait_for(hold, next - now);
  }
}

ZORRefusedPingLimiter::ZORRefusedPingLimiter(Clock clock, std::chrono::steady_clock::duration minute)
    : lines_(RAS1_unit, {"PING requests from remote RVD processes were rejected in the last minute"}, std::move(clock),
             minute) {}

bool ZORRefusedPingLimiter::refuse(int processId) {
  const int number = lines_.note(0);
  if (number == 1 && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Unexpected PING request from remote RVD process id %i is rejected", processId);
  // The first 60 refusals of a minute are answered; the 61st and later return false until the
  // minute ends.
  return number <= kAnsweredPerMinute;
}
