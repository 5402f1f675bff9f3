// The collector listener on a real port of 127.0.0.1: build levels, owners
// found, created and refused, hostile first frames, accept failures, a
// registry still loading, a port held by someone else, and a shutdown that
// does not wait for a collector stuck mid-batch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/LogFile.h"
#include "appserver/LogFileCollector.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;
using zortest::PingFields;
using zortest::ScriptedCollector;
using zortest::SeenFrame;

constexpr std::int64_t kWireSuccess = 2;
constexpr std::int64_t kWireFailure = 1;

template <class Condition>
bool eventually(Condition condition, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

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
  ASSERT_TRUE(eventually([&] { return named("server1") && named("server1")->isConnectedWithProfiler(); }));
  ZORApplicationServerBase* server = named("server1");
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

TEST_F(Listener, AnUnexpectedRemoteClientIsRefusedAndCreatesNothing) {
  startListener();
  PingFields fields;
  fields.senderKind = 2;
  Pinged p = ping(fields);
  ASSERT_TRUE(p.answer);
  EXPECT_EQ(p.answer->status, kWireFailure);
  EXPECT_EQ(p.answer->value, 0);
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
    EXPECT_TRUE(capture_.contains("ZORA0016E Socket interface for application server server1 shut down."));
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
