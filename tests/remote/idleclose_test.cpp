// A remote client program that closes its connection while no answer is
// due: nothing reads the connection then, yet the agent must close its end
// within its idle check, not hold the descriptor until a request comes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;

class IdleClose : public remotetest::RemoteWorld {
 protected:
  void SetUp() override {
    RemoteWorld::SetUp();
    // No round of the proxy's may reach the program during the test: only
    // the idle check can see the close.
    manager_->timing().enumerate = std::chrono::hours(1);
    manager_->timing().ping = std::chrono::hours(1);
    manager_->timing().refresh = std::chrono::hours(1);
    manager_->limits().idleCheck = 1;
  }

  Manager::RemoteJVM* program() { return manager_->findProgram(server1()); }

  // Until the program has asked nothing for two seconds: the exchanges that
  // set the client up are over, and no answer is due.
  static void quiet(const zortest::FakeRVDClient& fake) {
    std::size_t seen = fake.requestTypes().size();
    for (int rounds = 0; rounds < 30; ++rounds) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const std::size_t now = fake.requestTypes().size();
      if (now == seen) return;
      seen = now;
    }
  }
};

struct IdleCase {
  const char* name;
  std::string unasked;  // sent before the close, never read by the agent
  bool closes;
};

class IdleCloseCases : public IdleClose, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleCloseCases, AnIdleProgramsCloseIsSeenWhateverItLeftUnread) {
  const IdleCase& c = GetParam();
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  Manager::RemoteJVM* jvm = program();
  ASSERT_NE(jvm, nullptr);
  ASSERT_TRUE(jvm->hasConnection());
  quiet(*fake);
  if (!c.unasked.empty()) {
    ASSERT_TRUE(fake->sendRaw(c.unasked));
  }
  if (!c.closes) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(jvm->hasConnection());
    EXPECT_FALSE(fake->connectionEnded());
    return;
  }
  fake->stop();
  // Idle checks come every second; the wait is only for a loaded machine.
  EXPECT_TRUE(eventually([&] { return !jvm->hasConnection(); }, remotetest::kLoadedMs));
  EXPECT_TRUE(capture_.contains("occurred on connection to remote RVD JVM server1."));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, IdleCloseCases,
    ::testing::Values(IdleCase{"closes", "", true},
                      IdleCase{"half_a_frame_then_closes", std::string("\0\x01\0\0", 4) + std::string(4096, 'h'), true},
                      IdleCase{"stays", "", false}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST_F(IdleClose, AProgramDroppedWhileIdleIsStartedAgainAtTheNextRound) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  Manager::RemoteJVM* jvm = program();
  ASSERT_NE(jvm, nullptr);
  quiet(*fake);
  fake->stop();
  ASSERT_TRUE(eventually([&] { return !jvm->hasConnection(); }, remotetest::kLoadedMs));
  // The proxy's next enumeration, as its round would make it.
  ASSERT_EQ(manager_->enumerateApplicationServers(), 0u);
  EXPECT_NE(client(1), nullptr);  // a second program, started by request 42
  EXPECT_TRUE(eventually([&] { return jvm->hasConnection() && manager_->lookupAppServer(server1()).found; },
                         remotetest::kLoadedMs));
}

}  // namespace
