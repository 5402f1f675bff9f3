// The collector listener on a real port of 127.0.0.1: build levels, owners
// found, created and refused, hostile first frames, accept failures, a
// registry still loading, a port held by someone else, and a shutdown that
// does not wait for a collector stuck mid-batch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/LogFile.h"
#include "appserver/LogFileCollector.h"
#include "runtime/Exception.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "support/Eventually.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;
using zor::test::eventually;
using zortest::PingFields;
using zortest::ScriptedCollector;
using zortest::SeenFrame;

constexpr std::int64_t kWireSuccess = 2;
constexpr std::int64_t kWireFailure = 1;


class Listener : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    monitor_.reset();  // the real listener takes its place
    ZORProfilerSocketMonitor::kFirstFrameSeconds.store(1);
    ZORProfilerSocketMonitor::kRetrySeconds.store(1);
  }

  void TearDown() override {
    listener_.reset();
    ZORProfilerSocketMonitor::kFirstFrameSeconds.store(10);
    ZORProfilerSocketMonitor::kRetrySeconds.store(60);
    ZORProfilerSocketMonitor::kMaxPendingConnections.store(64);
    ZORProfilerSocketMonitor::kMaxPendingBytes.store(16u * 1024u * 1024u);
    ZORProfilerSocketMonitor::kMaxServers.store(256);
    ServerWorld::TearDown();
  }

  void startListener(unsigned short port = 0) {
    listener_ = std::make_unique<ZORProfilerSocketMonitor>(port);
    ASSERT_EQ(listener_->startBackgroundThread(), 1);
    ASSERT_TRUE(eventually([&] { return listener_->getListeningPort() != 0; }));
    port_ = listener_->getListeningPort();
  }

  struct Pinged {
    std::unique_ptr<ScriptedCollector> collector;
    std::optional<SeenFrame> answer;
  };
  // Pings and reads the answer; then the collector serves the agent.
  Pinged ping(const PingFields& fields, int answerTimeoutMs = 10000) {
    Pinged result{std::make_unique<ScriptedCollector>(port_), std::nullopt};
    EXPECT_TRUE(result.collector->connected());
    EXPECT_TRUE(result.collector->sendPing(fields));
    result.answer = result.collector->readAnswer(answerTimeoutMs);
    if (result.answer) result.collector->start();
    return result;
  }

  std::vector<ZORApplicationServerBase*> listed() {
    ZORAutoLock hold(registry_->getLock(), ZORLock::Shared);
    return registry_->servers();
  }

  ZORApplicationServerBase* named(const std::string& name) {
    for (ZORApplicationServerBase* server : listed())
      if (server->getServerName() == name) return server;
    return nullptr;
  }

  // Connected is not adopted: until the server's profiler thread has run
  // the adoption handed to it and the server is active.
  ZORApplicationServer* adopted(const std::string& name, int timeoutMs = 60000) {
    ZORApplicationServer* found = nullptr;
    eventually(
        [&] {
          found = dynamic_cast<ZORApplicationServer*>(named(name));
          return found && found->isConnectedWithProfiler() && !found->isAdopting() &&
                 found->getStatus() == ZORApplicationServerBase::Active;
        },
        timeoutMs);
    return found && !found->isAdopting() && found->isConnectedWithProfiler() ? found : nullptr;
  }

  std::unique_ptr<ZORProfilerSocketMonitor> listener_;
  unsigned short port_ = 0;
};

TEST_F(Listener, BuildLevelsDecideAndTheAnswerHasItsBytes) {
  startListener();
  struct Case {
    const char* name;
    std::int64_t profiler, workload;
    std::int64_t status, value;
    const char* trace;
  } cases[] = {
      {"p58", 6005158, 6005164, kWireFailure, 104, "Error - Profiler build level for Process Id 4242"},
      {"p59", 6005159, 6005164, kWireSuccess, 6005164, nullptr},
      {"w0", 6005164, 0, kWireSuccess, 6005164, nullptr},
      {"w63", 6005164, 6005163, kWireFailure, 105, "Error - Workload Analysis build level for Process Id 4242"},
      {"w64", 6005164, 6005164, kWireSuccess, 6005164, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PingFields fields;
    fields.name = c.name;
    fields.profilerLevel = c.profiler;
    fields.workloadLevel = c.workload;
    Pinged p = ping(fields);
    ASSERT_TRUE(p.answer);
    EXPECT_EQ(p.answer->type, 5u);
    EXPECT_EQ(p.answer->correlator, 1u);
    EXPECT_EQ(p.answer->status, c.status);
    EXPECT_EQ(p.answer->value, c.value);
    if (c.trace) {
      EXPECT_TRUE(capture_.contains(c.trace));
      EXPECT_TRUE(eventually([&] { return p.collector->closedByAgent(); }));
      EXPECT_EQ(named(c.name), nullptr);
    } else {
      EXPECT_TRUE(eventually([&] { return named(c.name) && named(c.name)->isConnectedWithProfiler(); }));
    }
    if (c.profiler == 6005158) {
      EXPECT_TRUE(zortest::toHex(p.answer->body)
                      .ends_with("00 00 00 0E 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 0F 00 00 00 00 00 00 00 68"));
    }
    if (c.profiler == 6005159) {
      const std::string framed = zortest::Bytes().u32(static_cast<std::uint32_t>(p.answer->body.size())).raw(p.answer->body).body();
      EXPECT_EQ(zortest::toHex(framed),
                "00 00 00 38 00 02 00 01 00 00 00 05 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 01 00 00 00 01 "
                "00 00 00 0E 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 0F 00 00 00 00 00 5B A1 AC");
    }
  }
  EXPECT_TRUE(capture_.contains("Required build level is 6005159.  Actual build level is 6005158"));
  EXPECT_TRUE(capture_.contains("Required build level is 6005164.  Actual build level is 6005163"));
}

TEST_F(Listener, ALiveCollectorKeepsItsServerUntilItFailsThenTheNextTakesOver) {
  startListener();
  Pinged first = ping({});
  ASSERT_TRUE(first.answer);
  ASSERT_EQ(first.answer->status, kWireSuccess);
  ZORApplicationServerBase* server = adopted("server1");
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(capture_.contains("ZORA0007I Application server server1 discovered.  Status = Connected."));

  // The first one answers the connectivity test: the second is refused.
  Pinged second = ping({});
  ASSERT_TRUE(second.answer);
  EXPECT_EQ(second.answer->status, kWireFailure);
  EXPECT_EQ(second.answer->value, 174);
  EXPECT_TRUE(eventually([&] { return second.collector->closedByAgent(); }));

  first.collector->stop();
  Pinged third = ping({});
  ASSERT_TRUE(third.answer);
  EXPECT_EQ(third.answer->status, kWireSuccess);
  EXPECT_EQ(listed(), std::vector<ZORApplicationServerBase*>{server});
  EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0017I Application server server1 is now active."); }));

  // The same name under another root is another server.
  PingFields other;
  other.root = "/opt/other";
  Pinged fourth = ping(other);
  ASSERT_TRUE(fourth.answer);
  EXPECT_EQ(fourth.answer->status, kWireSuccess);
  EXPECT_TRUE(eventually([&] { return listed().size() == 2; }));
}

// A ping for a connected server is a claim: the server's profiler thread
// tests its collector and answers, while the accept loop goes on. One claim
// waits per server; another ping for it meanwhile gets 174 at once.
TEST_F(Listener, AKnownServersTestHoldsUpNoOtherCollector) {
  constexpr int kLateMs = 8000;  // the test's answer; its limit is 60 s
  ZORApplicationServer::kLiveAnswerSeconds.store(0);  // every claim is tested
  startListener();
  Pinged owner = ping({});
  ASSERT_TRUE(owner.answer);
  ASSERT_NE(adopted("server1"), nullptr);
  zortest::Answer late;
  late.delayMs = kLateMs;
  owner.collector->setAnswer(late);
  const std::size_t tests = owner.collector->count(1, 1);

  auto claim = std::make_unique<ScriptedCollector>(port_);
  ASSERT_TRUE(claim->sendPing({}));
  // The test is under way: the owner has its ping and answers late.
  ASSERT_TRUE(eventually([&] { return owner.collector->count(1, 1) > tests; }));

  Pinged twin = ping({});
  ASSERT_TRUE(twin.answer);
  EXPECT_EQ(twin.answer->status, kWireFailure);
  EXPECT_EQ(twin.answer->value, 174);
  PingFields fresh;
  fresh.name = "fresh";
  Pinged other = ping(fresh);
  ASSERT_TRUE(other.answer);
  EXPECT_EQ(other.answer->status, kWireSuccess);
  // Both were answered while the claim still waited for the test.
  EXPECT_FALSE(claim->readAnswer(10)) << "the listener waited for the known server's test";

  const std::optional<SeenFrame> answer = claim->readAnswer(kLateMs + 30000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kWireFailure);
  EXPECT_EQ(answer->value, 174);
  EXPECT_TRUE(named("server1")->isConnectedWithProfiler());
  EXPECT_FALSE(owner.collector->closedByAgent());
}

// A claim that waits past the test's own limit because the collector is
// busy in an exchange is answered 174: the collector is live.
TEST_F(Listener, AClaimWaitingPastTheTestLimitBehindAnExchangeIsRefused) {
  ZORApplicationServer::kLiveAnswerSeconds.store(0);  // every claim is tested
  agent_->set_.setRequestCollectPollFrequency(1);
  startListener();
  Pinged owner = ping({});
  ASSERT_TRUE(owner.answer);
  ASSERT_NE(adopted("server1"), nullptr);
  zortest::Batch stalled;
  stalled.end = zortest::BatchEnd::None;
  owner.collector->setDefaultBatch(stalled);
  const std::size_t polls = owner.collector->count(1, 2);
  // The profiler thread now waits in a receive of up to 300 s.
  ASSERT_TRUE(eventually([&] { return owner.collector->count(1, 2) > polls; }));
  ZORApplicationServerBase::kTestPingSeconds.store(1);
  Pinged claim = ping({}, 30000);
  ZORApplicationServerBase::kTestPingSeconds.store(60);
  ASSERT_TRUE(claim.answer);
  EXPECT_EQ(claim.answer->status, kWireFailure);
  EXPECT_EQ(claim.answer->value, 174);
  EXPECT_TRUE(named("server1")->isConnectedWithProfiler());
  EXPECT_FALSE(owner.collector->closedByAgent());
}

// Peers claiming a live collector's server as fast as they are answered.
// A collector that answered a moment ago is live: a claim is refused at
// once, and only one that comes after its last answer has aged costs it a
// test.
TEST_F(Listener, ClaimsOfALiveCollectorCostItATestOnlyOnceItsLastAnswerHasAged) {
  agent_->set_.setRequestCollectPollFrequency(3600);  // no timed poll renews its answer
  ZORApplicationServer::kLiveAnswerSeconds.store(1);
  startListener();
  Pinged owner = ping({});
  ASSERT_TRUE(owner.answer);
  ASSERT_NE(adopted("server1"), nullptr);
  const std::size_t tests = owner.collector->count(1, 1);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<int> claims{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> peers;
  for (int i = 0; i < 8; ++i)
    peers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        ScriptedCollector claim(port_);
        const std::optional<SeenFrame> answer =
            claim.sendPing({}) ? claim.readAnswer(30000) : std::optional<SeenFrame>();
        if (!answer || answer->value != 174) ++wrong;
        ++claims;
      }
    });
  for (std::thread& peer : peers) peer.join();
  const std::size_t tested = owner.collector->count(1, 1) - tests;
  std::printf("%d claims in 3 s cost the collector %zu connectivity tests\n", claims.load(), tested);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(claims.load(), 50);
  // About one a second, when its last answer has aged; not one a claim.
  EXPECT_GE(tested, 1u);
  EXPECT_LE(tested, 5u);
  EXPECT_FALSE(owner.collector->closedByAgent());
  EXPECT_TRUE(named("server1")->isConnectedWithProfiler());
}

// Peers that ping as a known server's collector and close are no
// collectors. One that has closed when the server's thread takes it is not
// adopted; after an adoption whose collector went unanswered, neither is one
// that closes before it has stayed a moment. So they make the server issue
// the messages of a failed adoption once a minute at most, and their line is
// traced once a minute.
TEST_F(Listener, PeersThatPingAndCloseAreNotAdoptedAndTracedOnceAMinute) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  startListener();
  const auto count = [&](const std::string& fragment) {
    std::size_t n = 0;
    for (const std::string& text : capture_.texts())
      if (text.find(fragment) != std::string::npos) ++n;
    return n;
  };
  struct Case {
    const char* what;
    bool readAnswer;
  } cases[] = {{"closed at once", false}, {"closed once its answer is read", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pinged first = ping({});
    ZORApplicationServer* server = adopted("server1");
    ASSERT_NE(server, nullptr);
    first.collector->stop();
    server->socketError(ZORReturnCode(ZORApplicationServerBase::RcSocketClosed));
    capture_.clear();
    for (int i = 0; i < 30; ++i) {
      ScriptedCollector peer(port_);
      ASSERT_TRUE(peer.sendPing({}));
      if (c.readAnswer) {
        ASSERT_TRUE(peer.readAnswer());
        // Closed once the server has its connection, as a peer slower than
        // the server's thread would.
        EXPECT_TRUE(eventually([&] { return server->isAdopting(); }, 2000));
        peer.stop();
        EXPECT_TRUE(eventually([&] { return !server->isAdopting(); }));
      } else {
        peer.stop();
        // Paced, so that the server's thread meets most of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Handled in order: once this one is adopted, every peer has been through.
    Pinged real = ping({});
    ASSERT_TRUE(real.answer);
    EXPECT_EQ(real.answer->status, kWireSuccess);
    ASSERT_EQ(adopted("server1"), server);
    // The real collector's, and at most one failed adoption's (a peer may
    // close only after the server's thread has looked).
    const std::size_t failed = 1;
    EXPECT_LE(count("ZORA0017I Application server server1 is now active."), 1u + failed);
    EXPECT_LE(count("ZORA0012I Collector session started for application server server1."), 1u + failed);
    EXPECT_LE(count("ZORA0015E"), failed);
    EXPECT_LE(count("ZORA0064E"), failed);
    EXPECT_EQ(count("Collector of application server server1 (process id 4242) closed its connection before it was "
                    "adopted: not adopted"),
              1u);
    EXPECT_FALSE(real.collector->closedByAgent());
    real.collector->stop();
    // The others are counted when the minute ends, or the listener goes.
    listener_.reset();
    EXPECT_EQ(count("more collectors closed their connection before they were adopted in the last minute"), 1u);
    startListener();
  }
}

namespace holding {
// Holds the target's profiler thread at the top of its loop.
std::atomic<ZORApplicationServerBase*> target{nullptr};
std::atomic<bool> hold{false};
std::atomic<bool> held{false};
void hook(ZORApplicationServerBase& server, ZORApplicationServerBase::ProfilerTestPoint point) {
  if (point != ZORApplicationServerBase::ProfilerTestPoint::InLoop || &server != target.load()) return;
  while (hold.load()) {
    held.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  held.store(false);
}

// Holds server's profiler thread at the top of its loop for its lifetime;
// release() lets it go earlier.
class Held {
 public:
  explicit Held(ZORApplicationServer* server) {
    target.store(server);
    hold.store(true);
    ZORApplicationServerBase::profilerTestHook.store(&hook);
    server->wakeupBackgroundProfilerMonitor();
  }
  ~Held() {
    release();
    ZORApplicationServerBase::profilerTestHook.store(nullptr);
    target.store(nullptr);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  static void release() { hold.store(false); }
};
}  // namespace holding

// A collector that restarts at once: its first connection, handed over and
// not yet adopted, has gone, so the new ping is taken.
TEST_F(Listener, ACollectorThatRestartsAtOnceIsTaken) {
  startListener();
  Pinged first = ping({});
  ASSERT_TRUE(first.answer);
  ZORApplicationServer* server = adopted("server1");
  ASSERT_NE(server, nullptr);
  // The profiler thread is held at the top of its loop from here.
  holding::Held heldThread(server);
  ASSERT_TRUE(eventually([] { return holding::held.load(); }));
  first.collector->stop();
  server->shutdownSocket();  // dropped: the next ping is adopted, not claimed
  auto restarting = std::make_unique<ScriptedCollector>(port_);
  ASSERT_TRUE(restarting->sendPing({}));
  const std::optional<SeenFrame> taken = restarting->readAnswer(10000);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->status, kWireSuccess);
  // Handed over once answered; it waits for the held thread.
  ASSERT_TRUE(eventually([&] { return server->isAdopting(); }));
  restarting->stop();

  Pinged again = ping({});
  ASSERT_TRUE(again.answer);
  EXPECT_EQ(again.answer->status, kWireSuccess);
  EXPECT_EQ(again.answer->value, 6005164);

  // The new one waits for the held thread, open: a third is refused.
  auto silent = std::make_unique<ScriptedCollector>(port_);
  ASSERT_TRUE(silent->sendPing({}));
  const std::optional<SeenFrame> refused = silent->readAnswer(10000);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value, 174);

  heldThread.release();
  EXPECT_EQ(adopted("server1"), server);
  EXPECT_TRUE(again.collector->waitForFrame([](const SeenFrame& f) { return f.dataType == 1 && f.type != 5; }));
  EXPECT_EQ(listed(), std::vector<ZORApplicationServerBase*>{server});
}

// True once the agent has closed the connection: end of stream, or reset.
bool closedByAgent(int fd) {
  pollfd watched{fd, POLLIN, 0};
  if (::poll(&watched, 1, 0) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A claim whose peer has half-closed while it waits for the server's held
// thread is dropped by the next ping for that server. Its connection is
// closed whatever that ping's answer: also when the collector has just
// answered, so that the ping is refused as one for a live collector.
TEST_F(Listener, ADroppedClaimsConnectionIsClosedWhateverTheNextPingIsAnswered) {
  agent_->set_.setRequestCollectPollFrequency(3600);  // no timed poll renews its answer
  startListener();
  struct Case {
    const char* server;
    bool freshAnswer;
  } cases[] = {{"aged", false}, {"fresh", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    PingFields fields;
    fields.name = c.server;
    Pinged owner = ping(fields);
    ASSERT_TRUE(owner.answer);
    ZORApplicationServer* server = adopted(c.server);
    ASSERT_NE(server, nullptr);
    holding::Held heldThread(server);
    ASSERT_TRUE(eventually([] { return holding::held.load(); }));

    // Its last answer has aged: the claim waits for the held thread.
    ZORApplicationServer::kLiveAnswerSeconds.store(0);
    zortest::TestCollector claim(port_);
    ASSERT_TRUE(claim.sendFrame(zortest::pingBody(fields)));
    ASSERT_TRUE(eventually([&] { return server->isAdopting(); }));
    ASSERT_EQ(::shutdown(claim.fd(), SHUT_WR), 0);
    if (c.freshAnswer) {
      ZORApplicationServer::kLiveAnswerSeconds.store(60);
      ASSERT_EQ(server->testConnectivity(), 0);
    }

    ScriptedCollector next(port_);
    ASSERT_TRUE(next.sendPing(fields));
    if (c.freshAnswer) {
      const std::optional<SeenFrame> refused = next.readAnswer(10000);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->value, 174);
    }
    EXPECT_TRUE(eventually([&] { return closedByAgent(claim.fd()); }, 5000))
        << "the dropped claim's connection was left open";
    heldThread.release();
    // Without the fresh answer, the ping was claimed in its place; its
    // collector is tested and refused once the thread goes on.
    EXPECT_TRUE(eventually([&] { return !server->isAdopting(); }));
    if (!c.freshAnswer) {
      const std::optional<SeenFrame> refused = next.readAnswer(10000);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->value, 174);
    }
    EXPECT_FALSE(owner.collector->closedByAgent());
    owner.collector->stop();
  }
}

TEST_F(Listener, AnUnexpectedRemoteClientIsRefusedAndCreatesNothing) {
  startListener();
  PingFields fields;
  fields.senderKind = 2;
  Pinged p = ping(fields);
  ASSERT_TRUE(p.answer);
  EXPECT_EQ(p.answer->status, kWireFailure);
  EXPECT_EQ(p.answer->value, 0);
  EXPECT_EQ(zortest::toHex(p.answer->body).find("00 00 00 01 00 00 00 0F"), std::string::npos);  // no key 15
  EXPECT_TRUE(eventually([&] { return p.collector->closedByAgent(); }));
  EXPECT_TRUE(capture_.contains("Unexpected PING request from remote RVD process id 4242 is rejected"));
  EXPECT_TRUE(listed().empty());
}

TEST_F(Listener, HostileFirstFramesAreClosedUnansweredAndTheNextConnectionIsServed) {
  RAS1_FlagsScope detail("ZORCPSMN", RAS1_DETAIL | RAS1_ERROR);
  startListener();
  struct Case {
    const char* what;
    std::string bytes;
    bool closeAfter;
  } cases[] = {
      {"garbage", zortest::Bytes().u32(6).raw("\x01\x02\x03\x04\x05\x06").body(), false},
      {"length 0xFFFFFFFF", zortest::Bytes().u32(0xFFFFFFFFu).body(), false},
      {"truncated body, then silence", zortest::Bytes().u32(100).raw("0123456789").body(), false},
      {"truncated body, then close", zortest::Bytes().u32(100).raw("0123456789").body(), true},
      {"a request that is no ping", zortest::Bytes().raw(zortest::requestBody(6, 7)).frame(), false},
      {"silence", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zortest::TestCollector raw(port_);
    ASSERT_TRUE(raw.connected());
    if (!c.bytes.empty()) {
      ASSERT_TRUE(raw.send(c.bytes));
    }
    if (c.closeAfter) {
      raw.close();
    } else {
      EXPECT_FALSE(raw.read(1, 8000));  // no answer byte...
      EXPECT_TRUE(raw.seesEndOfStream(100));  // ...but the end of the stream
    }
    PingFields fields;
    fields.name = std::string("after ") + c.what;
    Pinged good = ping(fields);
    ASSERT_TRUE(good.answer);
    EXPECT_EQ(good.answer->status, kWireSuccess);
  }
  EXPECT_TRUE(capture_.contains("First frame of a new connection not read"));
  // Read errors close silently: socket messages name only the good
  // collectors' servers, whose connections end with each round.
  for (const std::string& text : capture_.texts()) {
    if (text.find("ZORA0079E") != std::string::npos) {
      EXPECT_NE(text.find("ConnectionName=after "), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(capture_.contains("First record of a new connection is not a ping; connection closed"));
  EXPECT_EQ(listed().size(), std::size(cases));
}

TEST_F(Listener, AcceptFailuresPassAndListeningGoesOn) {
  startListener();
  // Room for the collector's own descriptor and none for the accepted one.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(probe) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto collector = std::make_unique<ScriptedCollector>(port_);
  const bool connected = collector->connected() && collector->sendPing({});
  const bool failed = eventually([&] { return capture_.contains("Accept failed"); });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(failed);
  const std::optional<SeenFrame> answer = collector->readAnswer(10000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kWireSuccess);
  collector->start();
}

TEST_F(Listener, ShutdownEndsACollectorStuckMidBatch) {
  agent_->set_.setRequestCollectAgeMax(0);
  for (bool firstBatch : {true, false}) {
    SCOPED_TRACE(firstBatch ? "the hand-over's first batch" : "a later timed poll");
    capture_.clear();
    startListener();
    agent_->set_.setRequestCollectPollFrequency(firstBatch ? 3600 : 1);
    auto collector = std::make_unique<ScriptedCollector>(port_);
    zortest::Batch stalled;
    stalled.end = zortest::BatchEnd::None;
    if (firstBatch)
      collector->setDefaultBatch(stalled);
    else
      collector->queueBatch({});
    ASSERT_TRUE(collector->sendPing({}));
    ASSERT_TRUE(collector->readAnswer());
    collector->start();
    if (!firstBatch) {
      collector->setDefaultBatch(stalled);
      ASSERT_TRUE(eventually([&] { return collector->count(1, 2) >= 2; }));
    } else {
      ASSERT_TRUE(collector->waitForRequest(2));
    }
    // The agent now waits in a receive of up to 300 seconds.
    listener_->shutdown();
    EXPECT_EQ(listener_->getBackgroundThread(), nullptr);
    EXPECT_TRUE(eventually([&] { return collector->closedByAgent(); }));
    // Issued once the connection is closed, not before.
    EXPECT_TRUE(eventually(
        [&] { return capture_.contains("ZORA0016E Socket interface for application server server1 shut down."); }));
    ZORApplicationServerBase* server = named("server1");
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->isConnectedWithProfiler());
    collector->stop();
    listener_.reset();
    registry_.reset();
    registry_ = std::make_unique<ZORApplicationContext>((folder_ + "/host_").c_str(), 0);
    agent_->setRegistry(registry_.get());
  }
}

TEST_F(Listener, HostileCollectorsAreDroppedAndTakenOverWhileAGoodOneIsServed) {
  agent_->agent_.setSocketReceiveTimeout(2);  // bounds the mid-frame stall
  agent_->set_.setRequestCollectPollFrequency(1);
  startListener();
  PingFields goodFields;
  goodFields.name = "good";
  auto good = std::make_unique<ScriptedCollector>(port_);
  zortest::Batch servlets;
  servlets.bodies = {zortest::servletBody("/shop", "host", "Cart", "/cart.jsp")};
  good->setDefaultBatch(servlets);
  ASSERT_TRUE(good->sendPing(goodFields));
  ASSERT_TRUE(good->readAnswer());
  good->start();
  ASSERT_TRUE(eventually([&] { return named("good") && named("good")->isConnectedWithProfiler(); }));
  ZORApplicationServerBase* goodServer = named("good");

  struct Case {
    const char* what;
    zortest::BatchEnd end;
  } cases[] = {{"garbled frame mid-batch", zortest::BatchEnd::Garbage},
               {"oversized length", zortest::BatchEnd::HugeLength},
               {"mid-frame stall", zortest::BatchEnd::StallMidFrame},
               {"mid-frame close", zortest::BatchEnd::Close}};
  PingFields badFields;
  badFields.name = "bad";
  ZORApplicationServerBase* badServer = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.clear();
    auto bad = std::make_unique<ScriptedCollector>(port_);
    zortest::Batch hostile;
    hostile.bodies = {zortest::threadPoolBody("Default")};
    hostile.end = c.end;
    bad->setDefaultBatch(hostile);
    ASSERT_TRUE(bad->sendPing(badFields));
    const std::optional<SeenFrame> answer = bad->readAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, kWireSuccess);  // the same name and root take over
    bad->start();
    ASSERT_TRUE(eventually([&] { return named("bad") != nullptr; }));
    if (!badServer) badServer = named("bad");
    EXPECT_EQ(named("bad"), badServer);
    EXPECT_TRUE(eventually([&] {
      return capture_.contains("ZORA0016E Socket interface for application server bad shut down.");
    }));
    EXPECT_TRUE(eventually([&] { return !badServer->isConnectedWithProfiler(); }));
    EXPECT_FALSE(capture_.contains("application server good shut down"));
    bad->stop();
  }
  EXPECT_EQ(listed().size(), 2u);
  // The good collector was never dropped and its batches went on.
  const std::size_t polls = good->count(1, 2);
  EXPECT_TRUE(eventually([&] { return good->count(1, 2) > polls; }));
  EXPECT_FALSE(good->closedByAgent());
  EXPECT_TRUE(goodServer->isConnectedWithProfiler());
}

TEST_F(Listener, AServerUnlinkedDuringItsAdoptionEndsItAndTheNextPingMakesANewOne) {
  startListener();
  auto collector = std::make_unique<ScriptedCollector>(port_);
  zortest::Batch stalled;
  stalled.end = zortest::BatchEnd::None;
  collector->setDefaultBatch(stalled);
  ASSERT_TRUE(collector->sendPing({}));
  ASSERT_TRUE(collector->readAnswer());
  collector->start();
  // The server's profiler thread is inside the adoption, waiting for the
  // first batch; the listener has gone back to accepting.
  ASSERT_TRUE(collector->waitForRequest(2));
  registry_->shutdown();  // unlinks every server: the last pin destroys it
  EXPECT_TRUE(listed().empty());
  // Its destruction ends the adoption's exchange like any other.
  EXPECT_TRUE(eventually([&] { return collector->closedByAgent(); }));
  collector->stop();

  Pinged next = ping({});
  ASSERT_TRUE(next.answer);
  EXPECT_EQ(next.answer->status, kWireSuccess);
  EXPECT_TRUE(eventually([&] { return listed().size() == 1; }));
}

// The accept loop only accepts. Connections that
// send nothing wait for their first frame side by side, each until its own
// deadline; a collector silent after its ping is adopted on its server's
// profiler thread. Neither holds up the next collector.
TEST_F(Listener, SilentPeersHoldUpNoOtherCollector) {
  ZORProfilerSocketMonitor::kFirstFrameSeconds.store(10);
  agent_->agent_.setSocketReceiveTimeout(6);  // the silent collector's time-out
  startListener();

  std::vector<std::unique_ptr<zortest::TestCollector>> quiet;
  for (int i = 0; i < 5; ++i) {
    quiet.push_back(std::make_unique<zortest::TestCollector>(port_));
    ASSERT_TRUE(quiet.back()->connected());
  }
  PingFields silentFields;
  silentFields.name = "silent";
  auto silent = std::make_unique<ScriptedCollector>(port_);
  zortest::Answer none;
  none.silent = true;
  silent->setAnswer(none);
  ASSERT_TRUE(silent->sendPing(silentFields));
  ASSERT_TRUE(silent->readAnswer(8000));
  silent->start();
  ASSERT_TRUE(silent->waitForFrame([](const SeenFrame& f) { return f.dataType == 1; }, 8000));

  // Answered before any silent peer's deadline (10 s) could have passed.
  PingFields goodFields;
  goodFields.name = "good";
  Pinged good = ping(goodFields, 8000);
  ASSERT_TRUE(good.answer) << "the good collector's ping waited behind the silent peers";
  EXPECT_EQ(good.answer->status, kWireSuccess);
  // While the silent collector's adoption waits, another of its identity is
  // refused at once instead of waiting behind it.
  Pinged twin = ping(silentFields, 8000);
  ASSERT_TRUE(twin.answer);
  EXPECT_EQ(twin.answer->value, 174);

  // The good one is adopted, and its batches stored.
  ASSERT_TRUE(eventually([&] { return named("good") && named("good")->isConnectedWithProfiler(); }));
  EXPECT_TRUE(eventually([&] { return good.collector->count(1, 2) >= 1; }));

  // The silent one is dropped at its time-out, as before; the quiet ones at
  // their first-frame deadline.
  EXPECT_TRUE(eventually([&] { return silent->closedByAgent(); }, 15000));
  // The message follows the close.
  EXPECT_TRUE(eventually(
      [&] { return capture_.contains("ZORA0016E Socket interface for application server silent shut down."); }));
  for (auto& peer : quiet) EXPECT_TRUE(peer->seesEndOfStream(15000));
  EXPECT_TRUE(named("good")->isConnectedWithProfiler());
  EXPECT_FALSE(capture_.contains("application server good shut down"));
  silent->stop();
}

TEST_F(Listener, PastTheBoundTheOldestWaitingConnectionIsClosed) {
  ZORProfilerSocketMonitor::kFirstFrameSeconds.store(30);
  ZORProfilerSocketMonitor::kMaxPendingConnections.store(3);
  startListener();
  std::vector<std::unique_ptr<zortest::TestCollector>> quiet;
  for (int i = 0; i < 5; ++i) {
    quiet.push_back(std::make_unique<zortest::TestCollector>(port_));
    ASSERT_TRUE(quiet.back()->connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The two oldest went long before their deadline; the newest still wait.
  EXPECT_TRUE(quiet[0]->seesEndOfStream(5000));
  EXPECT_TRUE(quiet[1]->seesEndOfStream(5000));
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(quiet[i]->seesEndOfStream(100)) << i;
  EXPECT_TRUE(capture_.contains("More than 3 new connections wait for their first frame: the oldest is closed"));
  // A ping still comes through (and pushes the oldest waiting one out).
  Pinged good = ping({}, 5000);
  ASSERT_TRUE(good.answer);
  EXPECT_EQ(good.answer->status, kWireSuccess);
}

// A first frame is a ping of a few hundred bytes: one announcing more than
// 64 KiB is closed once its length word is read, whatever follows.
TEST_F(Listener, AFirstFrameOverTheLimitIsClosedAtItsLengthWord) {
  ZORProfilerSocketMonitor::kFirstFrameSeconds.store(30);
  startListener();
  struct Case {
    std::uint32_t length;
    bool closed;
  } cases[] = {{65537, true}, {16u << 20, true}, {65536, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    zortest::TestCollector raw(port_);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(zortest::Bytes().u32(c.length).raw(std::string(1000, 'x')).body()));
    EXPECT_EQ(raw.seesEndOfStream(c.closed ? 10000 : 300), c.closed);
  }
  std::size_t traced = 0;
  for (const std::string& text : capture_.texts("ZORCPSMN"))
    if (text.find("more than 65536: connection closed") != std::string::npos) ++traced;
  EXPECT_EQ(traced, 1u);  // the second within the minute is counted
  EXPECT_TRUE(capture_.contains("New connection announced a first frame of 65537 bytes, more than 65536"));
}

// Complete first frames not yet handled count toward the shared budget:
// three pings of 60,000 bytes read in one round, past a budget of 100,000,
// leave the newest alone to be handled.
TEST_F(Listener, CompleteFirstFramesCountTowardTheBudget) {
  ZORProfilerSocketMonitor::kFirstFrameSeconds.store(30);
  ZORProfilerSocketMonitor::kMaxPendingBytes.store(100000);
  ASSERT_EQ(registry_->startBackgroundThread(), 1);  // holds the lock until loaded
  startListener();
  // The listener waits for the registry with this ping in hand...
  auto first = std::make_unique<ScriptedCollector>(port_);
  ASSERT_TRUE(first->sendPing({}));
  EXPECT_FALSE(first->readAnswer(500));
  // ...while three large ones arrive whole.
  std::vector<std::unique_ptr<ScriptedCollector>> large;
  for (int i = 0; i < 3; ++i) {
    PingFields fields;
    fields.name = "large" + std::to_string(i);
    fields.workingDirectory = std::string(60000, 'w');
    large.push_back(std::make_unique<ScriptedCollector>(port_));
    ASSERT_TRUE(large.back()->sendPing(fields));
  }
  registry_->start();
  ASSERT_TRUE(first->readAnswer(10000));
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(large[i]->readAnswer(5000)) << i;
  const std::optional<SeenFrame> answer = large[2]->readAnswer(10000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kWireSuccess);
  EXPECT_TRUE(capture_.contains("New connections hold more than 100000 bytes of first frames: the oldest is closed"));
}

// A peer can close connections at the cap as fast as it connects: the
// line is written once a minute, not once per connection.
TEST_F(Listener, ConnectionsClosedAtTheCapAddOneTraceLineAMinute) {
  ZORProfilerSocketMonitor::kFirstFrameSeconds.store(30);
  ZORProfilerSocketMonitor::kMaxPendingConnections.store(2);
  startListener();
  std::size_t before = 0;
  for (const std::string& text : capture_.texts("ZORCPSMN")) before += text.size();
  std::deque<std::unique_ptr<zortest::TestCollector>> window;
  for (int i = 0; i < 2000; ++i) {
    window.push_back(std::make_unique<zortest::TestCollector>(port_));
    ASSERT_TRUE(window.back()->connected()) << i;
    if (window.size() > 8) window.pop_front();
  }
  // Accepted in order: once this ping is answered, every earlier
  // connection has been through the cap.
  Pinged good = ping({}, 30000);
  ASSERT_TRUE(good.answer);
  EXPECT_EQ(good.answer->status, kWireSuccess);
  std::size_t capLines = 0;
  std::size_t bytes = 0;
  for (const std::string& text : capture_.texts("ZORCPSMN")) {
    bytes += text.size();
    if (text.find("new connections wait for their first frame") != std::string::npos) ++capLines;
  }
  EXPECT_EQ(capLines, 1u);
  EXPECT_LT(bytes - before, 2048u);
  // The others are counted when the minute ends, or the listener goes.
  listener_.reset();
  EXPECT_TRUE(capture_.contains(
      "more new connections were closed at the limit of connections waiting for their first frame in the last minute"));
}

// At most kMaxServers listed servers. A ping
// that would make one more is refused like a failed buildNew; a known
// server is always taken.
TEST_F(Listener, NewServersPastTheCapAreRefusedAndKnownOnesTaken) {
  ZORProfilerSocketMonitor::kMaxServers.store(8);
  startListener();
  std::vector<Pinged> collectors;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    PingFields fields;
    fields.name = "capped" + std::to_string(i);
    collectors.push_back(ping(fields));
    ASSERT_TRUE(collectors.back().answer);
    if (i < 8) {
      EXPECT_EQ(collectors.back().answer->status, kWireSuccess);
    } else {
      EXPECT_EQ(collectors.back().answer->status, kWireFailure);
      EXPECT_EQ(collectors.back().answer->value, 175);
      EXPECT_TRUE(eventually([&] { return collectors.back().collector->closedByAgent(); }));
    }
  }
  EXPECT_EQ(listed().size(), 8u);
  EXPECT_EQ(named("capped8"), nullptr);
  std::size_t traces = 0;
  for (const std::string& text : capture_.texts("ZORCPSMN"))
    if (text.find("Application server limit of 8 reached") != std::string::npos) {
      ++traces;
      EXPECT_NE(text.find("capped8"), std::string::npos) << text;
    }
  EXPECT_EQ(traces, 1u);

  // A known server reconnects at the cap.
  ZORApplicationServerBase* third = adopted("capped3");
  ASSERT_NE(third, nullptr);
  collectors[3].collector->stop();
  PingFields again;
  again.name = "capped3";
  Pinged back = ping(again);
  ASSERT_TRUE(back.answer);
  EXPECT_EQ(back.answer->status, kWireSuccess);
  EXPECT_EQ(back.answer->value, 6005164);
  EXPECT_TRUE(eventually([&] { return third->isConnectedWithProfiler(); }));
  EXPECT_EQ(listed().size(), 8u);
}

TEST_F(Listener, CollectorsWaitWhileTheRegistryLoadsAndFindTheirServer) {
  {
    std::ofstream file(folder_ + "/host_zorapctx", std::ios::binary);
    file << "\nappServerName=server1\tserverRootDirectory=/opt/s\tsubnodeName=host1:server1:ZORS\n";
  }
  ASSERT_EQ(registry_->startBackgroundThread(), 1);  // holds the lock until loaded
  startListener();
  auto collector = std::make_unique<ScriptedCollector>(port_);
  ASSERT_TRUE(collector->sendPing({}));
  EXPECT_FALSE(collector->readAnswer(500));
  registry_->start();
  const std::optional<SeenFrame> answer = collector->readAnswer(10000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kWireSuccess);
  collector->start();
  EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0017I Application server server1 is now active."); }));
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0]->getServerName(), "server1");
}

TEST_F(Listener, APortHeldElsewhereIsRetriedWithItsMessage) {
  for (const char* address : {"", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    capture_.clear();
    auto holder = std::make_unique<ZORServerSocket>("127.0.0.1", 0, "holder", 1);
    ASSERT_EQ(holder->isOpen(), 1);
    const unsigned short port = holder->localPort();
    if (*address)
      ::setenv("ZOR_LOCAL_ADDRESS", address, 1);
    else
      ::unsetenv("ZOR_LOCAL_ADDRESS");
    listener_ = std::make_unique<ZORProfilerSocketMonitor>(port);
    ASSERT_EQ(listener_->startBackgroundThread(), 1);
    const std::string where = (*address ? std::string(address) + ":" : std::string()) + std::to_string(port);
    EXPECT_TRUE(eventually([&] {
      return capture_.contains("ZORA0084E Unable to open server IP port " + where +
                               ".  Incoming connections from application server regions will not be received.  "
                               "Agent will retry in 1 seconds.");
    }));
    holder.reset();
    EXPECT_TRUE(eventually([&] { return listener_->getListeningPort() == port; }));
    ::unsetenv("ZOR_LOCAL_ADDRESS");
    listener_.reset();
  }
}

TEST_F(Listener, ARestartedListenerGetsItsPortBackDespiteOldConnections) {
  startListener();
  Pinged p = ping({});
  ASSERT_TRUE(p.answer);
  ASSERT_TRUE(eventually([&] { return named("server1") && named("server1")->isConnectedWithProfiler(); }));
  const unsigned short port = port_;
  listener_.reset();  // the agent closes first: its side waits in TIME_WAIT
  EXPECT_TRUE(eventually([&] { return p.collector->closedByAgent(); }));
  capture_.clear();
  startListener(port);
  EXPECT_EQ(port_, port);
  EXPECT_FALSE(capture_.contains("ZORA0084E"));
}

// A profiler thread that ends by a raise. Its
// stopping steps set the stop flag, answer every queued request and clear
// the thread field in one hold; the collector is dropped and the server made
// inactive, so the collector's reconnect is taken and a new thread starts.
namespace raising {

std::atomic<ZORApplicationServerBase*> target{nullptr};
std::atomic<int> raisesLeft{0};
// A request submitted while the raised thread is in its stopping steps.
std::future<unsigned> lateRequest;

void hook(ZORApplicationServerBase& server, ZORApplicationServerBase::ProfilerTestPoint point) {
  if (&server != target.load()) return;
  if (point == ZORApplicationServerBase::ProfilerTestPoint::InLoop) {
    if (raisesLeft.fetch_sub(1) <= 0) return;
    const ZORException failure(6, 1, 0, ZORException::MessageOnly, ZORException::Error, 0);
    ZORRaise(failure);
    throw ZORException(failure);
  }
  // Stopping: a requester comes before the thread is gone, and is queued.
  lateRequest = std::async(std::launch::async, [&server] { return unsigned(server.requestTestConnectivity()); });
  eventually([&] { return server.queuedRequestCount() == 1; }, 2000);
}

}  // namespace raising

TEST_F(Listener, AProfilerThreadEndedByARaiseLetsItsCollectorReconnect) {
  startListener();
  Pinged first = ping({});
  ASSERT_TRUE(first.answer);
  ASSERT_EQ(first.answer->status, kWireSuccess);
  ZORApplicationServerBase* server = adopted("server1");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->hasProfilerMonitorThread());

  raising::target.store(server);
  raising::raisesLeft.store(1);
  ZORApplicationServerBase::profilerTestHook.store(&raising::hook);
  struct Unhook {
    ~Unhook() {
      ZORApplicationServerBase::profilerTestHook.store(nullptr);
      raising::target.store(nullptr);
    }
  } unhook;
  server->wakeupBackgroundProfilerMonitor();

  // The thread is gone, and the request that came during its end answered.
  ASSERT_TRUE(eventually([&] { return !server->hasProfilerMonitorThread(); }));
  ASSERT_TRUE(raising::lateRequest.valid());
  const bool answered = raising::lateRequest.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a request queued during the thread's end was never answered";
  if (answered) {
    EXPECT_EQ(raising::lateRequest.get(), 21u);
  }
  EXPECT_EQ(server->queuedRequestCount(), 0u);
  // Later requests fail at once.
  EXPECT_EQ(server->requestTestConnectivity(), 21u);

  // Dropped as a socket error drops it: the collector may come back.
  EXPECT_TRUE(eventually([&] { return first.collector->closedByAgent(); }));
  EXPECT_FALSE(server->isConnectedWithProfiler());
  // The status follows the close.
  EXPECT_TRUE(eventually([&] { return server->getStatus() == ZORApplicationServerBase::NotActive; }));
  EXPECT_TRUE(capture_.contains("Collector session monitor of application server server1 ended by a failure"));
  EXPECT_TRUE(eventually(
      [&] { return capture_.contains("ZORA0016E Socket interface for application server server1 shut down."); }));
  EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0018I"); }));
  first.collector->stop();

  Pinged again = ping({});
  ASSERT_TRUE(again.answer);
  EXPECT_EQ(again.answer->status, kWireSuccess);
  EXPECT_EQ(again.answer->value, 6005164);
  EXPECT_TRUE(eventually([&] { return server->isConnectedWithProfiler(); }));
  EXPECT_TRUE(server->hasProfilerMonitorThread());
  EXPECT_EQ(server->getStatus(), ZORApplicationServerBase::Active);
  EXPECT_EQ(listed(), std::vector<ZORApplicationServerBase*>{server});
}

TEST(CollectorPort, OnlyARealPortIsUsed) {
  RAS1_Capture capture;
  struct Case {
    long long configured;
    unsigned short port;
    bool traced;
  } cases[] = {{0, 63335, false},    {63335, 63335, false}, {1, 1, false},          {65535, 65535, false},
               {70000, 63335, true}, {-5, 63335, true},     {4294967297LL, 63335, true}};
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ(ZORAgentServices::effectiveCollectorPort(c.configured), c.port) << c.configured;
    EXPECT_EQ(capture.contains("Collector session port " + std::to_string(c.configured) + " is not a port"), c.traced)
        << c.configured;
  }
}

TEST(LogFileCollector, ListsFilesAndWaitsForItsStop) {
  ZORLock::init();
  ZORAgentEnvironment env;
  ZORLogFileCollector collector;
  ASSERT_EQ(collector.startBackgroundThread(), 1);
  ZORLogFile file("/var/log/s1.log", 60, 10, nullptr);
  collector.insert(&file);
  collector.insert(&file);
  EXPECT_TRUE(collector.contains(&file));
  collector.remove(&file);
  EXPECT_FALSE(collector.contains(&file));
  collector.shutdown();
  EXPECT_EQ(collector.getBackgroundThread(), nullptr);
}

}  // namespace
