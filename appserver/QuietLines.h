// Lines a peer can make the agent repeat as often as it is polled. While a
// scope is open on a thread, the server model's agent messages and its own
// trace lines on that thread are not written; whoever opened the scope
// counts the cycle instead.
#pragma once

class ZORQuietLines {
 public:
  explicit ZORQuietLines(bool quiet) : outer_(active_) { active_ = outer_ || quiet; }
  ~ZORQuietLines() { active_ = outer_; }
  ZORQuietLines(const ZORQuietLines&) = delete;
  ZORQuietLines& operator=(const ZORQuietLines&) = delete;

  static bool active() { return active_; }

 private:
  const bool outer_;
  static inline thread_local bool active_ = false;
};
