// Remote-client pings with wrong tokens, many of them, against the real
// listener and manager over loopback: the refusals a minute are answered and
// traced within the budget, and the program with the right token, pinging
// after the flood in the same minute, is still taken.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using remotetest::kToken;

constexpr std::int64_t kWireAccepted = 2;
constexpr std::int64_t kWireRefused = 1;

class RefusedRemotePings : public remotetest::RemoteWorld {};

TEST_F(RefusedRemotePings, AFloodOfWrongTokensIsBoundedAndTheRightTokenIsStillTaken) {
  // Request 42 is answered but no program starts: the hand-shake waits for
  // the ping through the whole flood.
  manager_->limits().pingWait = std::chrono::seconds(120);
  startManager();
  connectServer1(nullptr);
  ASSERT_TRUE(eventually([&] { return collector_->initiations().size() == 1u; }));

  constexpr int kGuesses = 150;
  int answered = 0;
  int unanswered = 0;
  for (int i = 0; i < kGuesses; ++i) {
    zortest::FakeRVDClient guess;
    ASSERT_TRUE(guess.connect(port_));
    zortest::RVDPing ping;
    ping.token = kToken + 1 + i;
    ASSERT_TRUE(guess.sendPing(ping));
    if (const auto answer = guess.readAnswer(10000)) {
      EXPECT_EQ(answer->number(14), kWireRefused);
      ++answered;
    } else {
      ++unanswered;
    }
  }
  EXPECT_EQ(answered, 60);
  EXPECT_EQ(unanswered, kGuesses - 60);
  EXPECT_EQ(count("Unexpected PING request from remote RVD process id 4711 is rejected"), 1u);
  EXPECT_EQ(registry_->servers().size(), 1u);

  // The program the collector was asked to start.
  zortest::RVDScript remote = script();
  zortest::FakeRVDClient program(remote);
  ASSERT_TRUE(program.connect(port_));
  zortest::RVDPing ping;
  ping.token = kToken;
  ASSERT_TRUE(program.sendPing(ping));
  const auto answer = program.readAnswer(10000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->number(14), kWireAccepted);
  program.start();
  // Taken: its client is created and lists server1.
  EXPECT_TRUE(connected());
  EXPECT_TRUE(program.waitForRequest(23));
}

}  // namespace
