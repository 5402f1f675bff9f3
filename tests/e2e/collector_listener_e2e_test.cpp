// The real zoragent program's listener against peers that would hold it or
// fill it: a known server whose connectivity test is held delays no new
// collector, claims of a live collector cost it few tests, first frames
// announcing 16 MiB add little at the peak, and connections closed at the
// cap add little trace. Each test prints what it measured.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/ScriptedCollector.h"
#include "tests/support/TestCollector.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kWireSuccess = 2;
constexpr std::int64_t kWireFailure = 1;

using e2e::procStatus;

// A connection to the port that leaves nothing in TIME_WAIT when closed.
int openAbortive(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return -1;
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class CollectorListener : public ::testing::Test {
 protected:
  static std::optional<zortest::SeenFrame> ping(zortest::ScriptedCollector& collector, const std::string& name,
                                                int timeoutMs) {
    return e2e::answeredPing(collector, name, timeoutMs);
  }
  static bool sendPing(zortest::ScriptedCollector& collector, const std::string& name) {
    return e2e::pingAs(collector, name, "/opt/" + name);
  }
  std::unique_ptr<zortest::ScriptedCollector> served(const std::string& name) {
    return e2e::servedCollector(agent_.collectorPort(), name);
  }

  e2e::AgentProcess agent_{"listener"};
};

TEST_F(CollectorListener, AHeldConnectivityTestDelaysNoNewCollector) {
  constexpr int kLateMs = 5000;
  // No timed polls: a collector that answered within the last 5 s is live
  // without a test, and the claim below is to be tested.
  agent_.appendConfig("[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=ONDEMAND\n");
  ASSERT_TRUE(agent_.start());
  auto held = served("held");
  // Adopted: the adoption's requests have come; its last answer then ages.
  ASSERT_TRUE(held->waitForFrame([](const zortest::SeenFrame& f) { return f.dataType == 1 && f.type != 5; }, 60000));
  std::this_thread::sleep_for(std::chrono::seconds(6));
  zortest::Answer late;
  late.delayMs = kLateMs;
  held->setAnswer(late);
  const std::size_t tests = held->count(1, 1);

  zortest::ScriptedCollector claim(agent_.collectorPort());
  ASSERT_TRUE(sendPing(claim, "held"));
  // The test is under way: the held collector has its ping.
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (held->count(1, 1) == tests && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(held->count(1, 1), tests);

  zortest::ScriptedCollector twin(agent_.collectorPort());
  const auto twinAnswer = ping(twin, "held", 30000);
  ASSERT_TRUE(twinAnswer);
  EXPECT_EQ(twinAnswer->value, 174);
  zortest::ScriptedCollector fresh(agent_.collectorPort());
  const auto sent = Clock::now();
  const auto freshAnswer = ping(fresh, "fresh", 30000);
  const double freshSeconds = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_TRUE(freshAnswer);
  EXPECT_EQ(freshAnswer->status, kWireSuccess);
  EXPECT_FALSE(claim.readAnswer(10)) << "the new collector waited for the held test";
  std::printf("new collector answered in %.3f s while a known server's test was held %d s\n", freshSeconds,
              kLateMs / 1000);

  const auto claimAnswer = claim.readAnswer(kLateMs + 60000);
  ASSERT_TRUE(claimAnswer);
  EXPECT_EQ(claimAnswer->status, kWireFailure);
  EXPECT_EQ(claimAnswer->value, 174);
  EXPECT_FALSE(held->closedByAgent());
  held->stop();
  EXPECT_TRUE(agent_.stop());
}

// Eight peers claim a connected collector's server as fast as they are
// answered: its answers to the agent's polls show it live, so the claims
// cost it no connectivity test each (the drill runs the same for 20 s).
TEST_F(CollectorListener, ClaimsOfALiveCollectorCostItFewTests) {
  constexpr auto kClaiming = std::chrono::seconds(5);
  ASSERT_TRUE(agent_.start());
  auto owner = served("claimed");
  const auto adopted = Clock::now() + std::chrono::seconds(60);
  while (owner->count(1, 2) < 1 && Clock::now() < adopted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(owner->count(1, 2), 1u);
  const std::size_t tests = owner->count(1, 1);
  const auto end = Clock::now() + kClaiming;
  std::atomic<int> claims{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> peers;
  for (int i = 0; i < 8; ++i)
    peers.emplace_back([&] {
      while (Clock::now() < end) {
        zortest::ScriptedCollector claim(agent_.collectorPort());
        const auto answer = ping(claim, "claimed", 60000);
        if (!answer || answer->value != 174) ++wrong;
        ++claims;
      }
    });
  for (std::thread& peer : peers) peer.join();
  const std::size_t tested = owner->count(1, 1) - tests;
  std::printf("%d claims in 5 s cost the collector %zu connectivity tests\n", claims.load(), tested);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(claims.load(), 100);
  EXPECT_LE(tested, 3u);
  EXPECT_FALSE(owner->closedByAgent());
  owner->stop();
  EXPECT_TRUE(agent_.stop());
}

TEST_F(CollectorListener, FirstFramesAnnouncing16MiBAddLittleAtThePeak) {
  ASSERT_TRUE(agent_.start());
  auto warm = served("warm");
  const long before = procStatus(agent_.pid(), "VmHWM");
  ASSERT_GT(before, 0);
  std::vector<int> peers;
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) {
    const int fd = openAbortive(agent_.collectorPort());
    ASSERT_NE(fd, -1);
    peers.push_back(fd);
    const std::string length = zortest::Bytes().u32(16u << 20).body();
    ASSERT_EQ(::send(fd, length.data(), length.size(), MSG_NOSIGNAL), 4);
  }
  // Each sends its body until the agent closes it or all of it is sent.
  for (int fd : peers) {
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (int sent = 0; sent < 16; ++sent)
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
  }
  // Every connection ends before the peak is read.
  for (int fd : peers) {
    char byte;
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
  const long after = procStatus(agent_.pid(), "VmHWM");
  std::printf("VmHWM %ld kB before, %ld kB after 64 first frames of 16 MiB: +%ld kB\n", before, after,
              after - before);
  EXPECT_LT(after - before, 8 * 1024);
  warm->stop();
  EXPECT_TRUE(agent_.stop());
}

TEST_F(CollectorListener, ConnectionsClosedAtTheCapAddLittleTrace) {
  // One line a connection was about 110 bytes: 6,500 connections would add
  // some 700 KB, ten times the bound. The full 65,000 are the drill's
  // (bench/collector_listener_check.py); here they would take minutes on a
  // loaded machine.
  constexpr int kConnections = 6500;
  ASSERT_TRUE(agent_.start());
  auto warm = served("warm");
  const auto before = std::filesystem::file_size(agent_.tracePath());
  std::deque<int> window;
  int opened = 0;
  for (; opened < kConnections; ++opened) {
    const int fd = openAbortive(agent_.collectorPort());
    if (fd == -1) break;
    window.push_back(fd);
    // More than the agent's 64 waiting: it closes its oldest at each new one.
    if (window.size() > 100) {
      ::close(window.front());
      window.pop_front();
    }
  }
  for (int fd : window) ::close(fd);
  EXPECT_EQ(opened, kConnections);
  // Accepted in order: once this ping is answered, every earlier connection
  // has been through the cap.
  zortest::ScriptedCollector last(agent_.collectorPort());
  const auto answer = ping(last, "last", 60000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kWireSuccess);
  const auto after = std::filesystem::file_size(agent_.tracePath());
  std::printf("trace %ju bytes before, %ju after %d closed connections: +%ju bytes\n", std::uintmax_t(before),
              std::uintmax_t(after), opened, std::uintmax_t(after - before));
  EXPECT_LT(after - before, 64u * 1024u);
  warm->stop();
  EXPECT_TRUE(agent_.stop());
}

}  // namespace
