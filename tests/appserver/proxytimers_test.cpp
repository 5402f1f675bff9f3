// The proxy's periodic rounds on lowered timers: a ping comes one ping
// period after the last enumeration or ping, never sooner, so an
// enumeration puts the next ping off.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "appserver/ResourceManagerProxy.h"
#include "runtime/AgentEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

class RoundsProxy : public ZORResourceManagerProxy {
 public:
  enum class Round { Enumerate, Ping, Refresh };
  struct Seen {
    Round round;
    Clock::time_point at;
  };

  ~RoundsProxy() override { shutdown(); }

  ZORReturnCode enumerateApplicationServers() override { return note(Round::Enumerate); }
  ZORReturnCode pingApplicationServers(ZORApplicationServerBase*) override { return note(Round::Ping); }
  ZORReturnCode refreshNameCache(ZORApplicationServerBase*) override { return note(Round::Refresh); }
  ZORReturnCode process(EPMCollectionRequest* request, int markComplete) override {
    if (markComplete == 0) request->setComplete(0);
    return 0;
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  std::size_t count(Round round) {
    std::size_t n = 0;
    for (const Seen& s : seen())
      if (s.round == round) ++n;
    return n;
  }

 private:
  ZORReturnCode note(Round round) {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back({round, Clock::now()});
    return 0;
  }

  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST(ProxyRounds, APingComesOnePeriodAfterTheLastEnumerationOrPing) {
  ZORAgentEnvironment env;
  RoundsProxy proxy;
  // Enumerations every 3 s and pings 2 s after the last of either: pings at
  // 2, 5, 8 ...; pings on their own period would come at 4, 1 s after an
  // enumeration.
  proxy.timing().enumerate = std::chrono::seconds(3);
  proxy.timing().ping = std::chrono::seconds(2);
  proxy.timing().refresh = std::chrono::seconds(1000);
  ASSERT_EQ(proxy.startBackgroundThread(), 1);
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while ((proxy.count(RoundsProxy::Round::Ping) < 3 || proxy.count(RoundsProxy::Round::Enumerate) < 3) &&
         Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  proxy.shutdown();

  const auto seen = proxy.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().round, RoundsProxy::Round::Enumerate);  // at once
  EXPECT_EQ(proxy.count(RoundsProxy::Round::Refresh), 1u);       // at once, then not within its period
  std::size_t pings = 0;
  std::size_t enumerations = 0;
  Clock::time_point last = seen.front().at;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto sinceLast = seen[i].at - last;
    if (seen[i].round == RoundsProxy::Round::Ping) {
      ++pings;
      EXPECT_GE(sinceLast, std::chrono::milliseconds(1950)) << "ping " << pings << " came too soon";
      last = seen[i].at;
    } else if (seen[i].round == RoundsProxy::Round::Enumerate) {
      ++enumerations;
      last = seen[i].at;
    }
  }
  EXPECT_GE(pings, 3u);
  EXPECT_GE(enumerations, 2u);
}

}  // namespace
