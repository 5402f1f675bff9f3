// The budget of refused remote-client pings, on a clock the test moves: how
// many are answered and traced within a minute, the count line at the
// minute's end, and the timer that writes it when no refusal follows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "appserver/RefusedPingLimiter.h"
#include "platform/Trace.h"

namespace {

using std::chrono::steady_clock;

constexpr const char* kRefusal = "Unexpected PING request from remote RVD process id 42 is rejected";

// Read by the limiter's timer thread as well as the test.
class TestClock {
 public:
  steady_clock::time_point now() const { return steady_clock::time_point(steady_clock::duration(ticks_.load())); }
  void advance(steady_clock::duration by) { ticks_.fetch_add(by.count()); }
  ZORRefusedPingLimiter::Clock clock() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<steady_clock::rep> ticks_{steady_clock::duration(std::chrono::hours(1)).count()};
};

class RefusedPings : public ::testing::Test {
 protected:
  std::size_t count(const std::string& fragment) const {
    std::size_t n = 0;
    for (const std::string& text : capture_.texts("ZORCPSMN"))
      if (text.find(fragment) != std::string::npos) ++n;
    return n;
  }

  RAS1_FlagsScope flags_{"ZORCPSMN", RAS1_ERROR};
  RAS1_Capture capture_;
  TestClock clock_;
};

TEST_F(RefusedPings, SixtyAnsweredAMinuteOneLineTracedAndTheOthersCountedAtTheMinutesEnd) {
  ZORRefusedPingLimiter limiter(clock_.clock());
  int answered = 0;
  for (int i = 0; i < 3000; ++i) {
    if (limiter.refuse(42)) ++answered;
    clock_.advance(std::chrono::milliseconds(10));  // 30 s in all
  }
  EXPECT_EQ(answered, ZORRefusedPingLimiter::kAnsweredPerMinute);
  EXPECT_EQ(count(kRefusal), 1u);
  EXPECT_EQ(count("more PING requests"), 0u);

  limiter.closeEndedMinute();  // not ended yet
  EXPECT_EQ(limiter.refusedThisMinute(), 3000);
  clock_.advance(std::chrono::seconds(30));
  limiter.closeEndedMinute();
  EXPECT_EQ(count("2999 more PING requests from remote RVD processes were rejected in the last minute"), 1u);
  EXPECT_EQ(limiter.refusedThisMinute(), 0);

  // A new minute: answered and traced again.
  EXPECT_TRUE(limiter.refuse(42));
  EXPECT_EQ(count(kRefusal), 2u);
  EXPECT_EQ(capture_.texts("ZORCPSMN").size(), 3u);
}

TEST_F(RefusedPings, MinutesRunFromTheFirstRefusalAfterTheLastOneEnded) {
  ZORRefusedPingLimiter limiter(clock_.clock());
  struct Step {
    int afterSeconds;  // since the previous step
    bool answered;
    std::size_t lines;  // trace lines so far
  };
  const Step steps[] = {
      {0, true, 1},    // opens a minute
      {59, true, 1},   // the same minute: counted, not traced
      {1, true, 3},    // the first minute ended: its count line, then the refusal
      {120, true, 4},  // a minute with one refusal leaves no count line
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    clock_.advance(std::chrono::seconds(step.afterSeconds));
    EXPECT_EQ(limiter.refuse(42), step.answered);
    EXPECT_EQ(capture_.texts("ZORCPSMN").size(), step.lines);
  }
  EXPECT_EQ(count("1 more PING requests"), 1u);
  EXPECT_EQ(count(kRefusal), 3u);
}

TEST_F(RefusedPings, TheSixtyFirstRefusalOfAMinuteIsTheFirstUnanswered) {
  ZORRefusedPingLimiter limiter(clock_.clock());
  for (int i = 1; i <= ZORRefusedPingLimiter::kAnsweredPerMinute; ++i) EXPECT_TRUE(limiter.refuse(42)) << i;
  EXPECT_FALSE(limiter.refuse(42));
  clock_.advance(std::chrono::minutes(1));
  EXPECT_TRUE(limiter.refuse(42));
}

TEST_F(RefusedPings, TheCountIsWrittenWhenTheMinuteEndsEvenIfNoRefusalFollows) {
  ZORRefusedPingLimiter limiter(&steady_clock::now, std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) limiter.refuse(42);
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  while (count("4 more PING requests") == 0 && steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count("4 more PING requests from remote RVD processes were rejected in the last minute"), 1u);
  EXPECT_EQ(limiter.refusedThisMinute(), 0);
}

TEST_F(RefusedPings, AMinuteStillOpenIsCountedWhenTheListenerGoes) {
  {
    ZORRefusedPingLimiter limiter(clock_.clock());
    for (int i = 0; i < 7; ++i) limiter.refuse(42);
  }
  EXPECT_EQ(count("6 more PING requests from remote RVD processes were rejected in the last minute"), 1u);
}

}  // namespace
