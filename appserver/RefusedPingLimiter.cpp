#include "appserver/RefusedPingLimiter.h"

#include <system_error>
#include <utility>

#include "platform/Trace.h"

namespace {

// The listener's unit: these are its lines.
RAS1_Unit RAS1_unit{"ZORCPSMN"};

bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

}  // namespace

ZORRefusedPingLimiter::ZORRefusedPingLimiter(Clock clock, std::chrono::steady_clock::duration minute)
    : clock_(std::move(clock)), minute_(minute) {}

ZORRefusedPingLimiter::~ZORRefusedPingLimiter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    if (open_) closeMinute();
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

bool ZORRefusedPingLimiter::refuse(int processId) {
  std::unique_lock<std::mutex> hold(mutex_);
  const auto now = clock_();
  if (open_ && now >= end_) closeMinute();
  if (!open_) {
    open_ = true;
    end_ = now + minute_;
    refused_ = 0;
  }
  ++refused_;
  if (refused_ == 1) {
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Unexpected PING request from remote RVD process id %i is rejected", processId);
    return true;
  }
  const bool answered = refused_ <= kAnsweredPerMinute;
  if (!timer_.joinable() && !stopping_) {
    try {
      timer_ = std::thread([this] { timer(); });
    } catch (const std::system_error&) {
      // Out of threads: the count is written by the next refusal after the
      // minute, or when the listener goes.
    }
  }
  hold.unlock();
  wake_.notify_all();
  return answered;
}

void ZORRefusedPingLimiter::closeEndedMinute() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (open_ && clock_() >= end_) closeMinute();
}

int ZORRefusedPingLimiter::refusedThisMinute() {
  std::lock_guard<std::mutex> hold(mutex_);
  return open_ ? refused_ : 0;
}

void ZORRefusedPingLimiter::closeMinute() {
  open_ = false;
  const int others = refused_ - 1;
  refused_ = 0;
  if (others > 0 && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "%i more PING requests from remote RVD processes were rejected in the last minute",
                others);
}

void ZORRefusedPingLimiter::timer() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    // Nothing to count: wait for the next refusal.
    if (!open_ || refused_ < 2) {
      wake_.wait(hold);
      continue;
    }
    const auto now = clock_();
    if (now >= end_) {
      closeMinute();
      continue;
    }
    wake_.wait_for(hold, end_ - now);
  }
}
