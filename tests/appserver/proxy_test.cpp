// The proxy's own work: the description parser, the method tables, the log
// name, and its thread serving queued requests, including what happens to
// requests still queued when it stops or their server goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/appserver/ServerFixture.h"

namespace {

using Proxy = ZORResourceManagerProxy;
using apptest::ServerWorld;

// The defaults 77, 55 and type 9 are values parse never produces from an empty text, so a test can
// see whether parse touched a field.
struct Description {
  std::string instanceName, node, cell, out, err, gc, cluster, shortCell, generic, shortName;
  unsigned pid = 77;
  long long start = 55;
  ZORApplicationServerBase::AppServerType type = static_cast<ZORApplicationServerBase::AppServerType>(9);

  // Hands every field by reference to parseAppServerSample, in the order its parameters take them.
  void parse(const char* text) {
    Proxy::parseAppServerSample(text, instanceName, node, cell, pid, out, err, gc, start, type, cluster, shortCell,
                                generic, shortName);
  }
};

TEST(AppServerDescription, KeywordsAndValues) {
  Description d;
  d.parse(
      "instanceName=server1\nhxsNodeName=n1\n\n\nhxsCellName=c1\nprocessId=4711\nstdoutFileName=/l/out.log\n"
      "stderrFileName=/l/err.log\nverboseGCFileName=/l/gc.log\nclusterName=cl\nstartTime=1700000000123\n"
      "shortCellName=sc\ngenericServerShortName=g\nserverShortName=s\ncurrentStatus=up\nbogus=1\n");
  EXPECT_EQ(d.instanceName, "server1");
  EXPECT_EQ(d.node, "n1");
  EXPECT_EQ(d.cell, "c1");
  EXPECT_EQ(d.pid, 4711u);
  EXPECT_EQ(d.out, "/l/out.log");
  EXPECT_EQ(d.err, "/l/err.log");
  EXPECT_EQ(d.gc, "/l/gc.log");
  EXPECT_EQ(d.cluster, "cl");
  EXPECT_EQ(d.start, 1700000000123LL);
  EXPECT_EQ(d.shortCell, "sc");
  EXPECT_EQ(d.generic, "g");
  EXPECT_EQ(d.shortName, "s");
  // Without a "type" line the type is 1.
  EXPECT_EQ(d.type, 1);
}

// A description that gives a keyword twice, long then short, leaves the
// short value in a block of its own size.
TEST(AppServerDescription, AKeywordGivenTwiceKeepsTheShortValuesBlock) {
  Description d;
  // A 64 KiB value first, then a short one for the same key, so the first allocation would be far
  // larger than the final value.
  const std::string text = "clusterName=" + std::string(65536, 'c') + "\nclusterName=cluster-one-of-two";
  d.parse(text.c_str());
  EXPECT_EQ(d.cluster, "cluster-one-of-two");
  // Capacity equal to size shows the short value sits in a block of its own size, not in the 64
  // KiB one.
  EXPECT_EQ(d.cluster.capacity(), d.cluster.size());
}

TEST(AppServerDescription, EdgeCases) {
  struct Case {
    const char* text;
    unsigned pid;
    long long start;
    const char* out;
    const char* instance;
    int type;
  };
  // Each row: input text, then the expected pid, start time, stdout file, instance name and type;
  // 77 and 55 mean the field was left alone.
  const Case cases[] = {
      {"processId=12x", 12, 55, "", "", 1},
      {"startTime=", 77, 0, "", "", 1},
      {"instanceName = a", 77, 55, "", "", 1},
      {"instanceName=a\ninstanceName=b", 77, 55, "", "b", 1},
      // A file name holding '=' comes back whole.
      {"stdoutFileName=/a=b/c", 77, 55, "/a=b/c", "", 1},
      // Out of range numbers give 0, never undefined behaviour.
      {"processId=99999999999", 0, 55, "", "", 1},
      {"startTime=-9223372036854775809", 77, 0, "", "", 1},
      {"startTime=-9223372036854775808", 77, LLONG_MIN, "", "", 1},
      {"startTime=9223372036854775807", 77, LLONG_MAX, "", "", 1},
      {"processId=  -3", static_cast<unsigned>(-3), 55, "", "", 1},
      {"type=2", 77, 55, "", "", 2},
      // A line without '=' is a keyword with an empty value.
      {"type", 77, 55, "", "", 0},
      // CR stays part of the value.
      {"instanceName=a\r\n", 77, 55, "", "a\r", 1},
      {"", 77, 55, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Description d;
    d.parse(c.text);
    EXPECT_EQ(d.pid, c.pid);
    EXPECT_EQ(d.start, c.start);
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(d.instanceName, c.instance);
    EXPECT_EQ(d.type, c.type);
  }
}

// Serves requests by a script; each periodic operation counts its calls.
class ScriptProxy : public Proxy {
 public:
  // Opens the gate first, so a thread held inside process can return and shutdown can end it.
  ~ScriptProxy() override {
    open();
    shutdown();
  }
  ZORReturnCode enumerateApplicationServers() override {
    ++enumerations;
    // Fails with 5 while failEnumerations is above zero, counting it down on each failure.
    return failEnumerations.load() > 0 ? (--failEnumerations, 5u) : 0u;
  }
  ZORReturnCode pingApplicationServers(ZORApplicationServerBase*) override { return 0; }
  ZORReturnCode refreshNameCache(ZORApplicationServerBase*) override {
    ++refreshes;
    return 0;
  }
  // Counts the entry and wakes waitEntered, then blocks while the gate is closed.
  ZORReturnCode process(EPMCollectionRequest* request, int) override {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(hold, [&] { return !gated_; });
    }
    // The return code becomes the request mask, so a served 0x2 request reads 2, apart from the
    // refusal codes 34 and 171.
    request->setComplete(static_cast<unsigned>(request->getRequestMask()));
    return 0;
  }
  void close() {
    std::lock_guard<std::mutex> hold(mutex_);
    gated_ = true;
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    gated_ = false;
    changed_.notify_all();
  }
  // Blocks until count calls have entered process, which lets a test know the proxy thread is
  // busy.
  void waitEntered(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return entered_ >= count; });
  }

  std::atomic<int> enumerations{0};
  std::atomic<int> refreshes{0};
  std::atomic<int> failEnumerations{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gated_ = false;
  int entered_ = 0;
};

class ProxyThread : public ::testing::Test {
 protected:
  // ZORLock::init runs before the environment is built; the proxy itself was built as the fixture
  // was constructed.
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
  }
  void TearDown() override {
    // The proxy goes first, while the environment still exists.
    proxy_.reset();
    env_.reset();
  }
  std::unique_ptr<ZORAgentEnvironment> env_;
  std::unique_ptr<ScriptProxy> proxy_ = std::make_unique<ScriptProxy>();
};

TEST_F(ProxyThread, TablesAndLogName) {
  // Method 8 has three parameters; 21 is the last name in the table, 22 gives null and -1 gives
  // zero parameters.
  EXPECT_STREQ(proxy_->getDataCollectionMethodName(8), "getServletSample");
  EXPECT_EQ(proxy_->getDataCollectionMethodNumParms(8), 3);
  EXPECT_STREQ(proxy_->getDataCollectionMethodName(21), "getQueueManagerSample");
  EXPECT_EQ(proxy_->getDataCollectionMethodNumParms(5), 4);
  EXPECT_EQ(proxy_->getDataCollectionMethodName(22), nullptr);
  EXPECT_EQ(proxy_->getDataCollectionMethodNumParms(-1), 0);
  EXPECT_STREQ(proxy_->getExceptionClassName(), "zr/rvd/ZORException");
  // CTIRA_LOG_PATH with or without a trailing slash is joined with one slash; an empty value gives
  // the bare name, as when it is unset.
  for (const auto& [value, expected] : std::vector<std::pair<const char*, std::string>>{
           {"/var/log", "/var/log/java.log"}, {"/var/log/", "/var/log/java.log"}, {"", "java.log"}}) {
    ::setenv("CTIRA_LOG_PATH", value, 1);
    EXPECT_EQ(proxy_->createLogFileName(), expected);
  }
  ::unsetenv("CTIRA_LOG_PATH");
  EXPECT_EQ(proxy_->createLogFileName(), "java.log");
}

TEST_F(ProxyThread, BeforeTheStartARequestGets34AndIsNotQueued) {
  Proxy::EPMCollectionRequest request(0x2, nullptr);
  // With no background thread the request is refused with 34 at once, the code is also stored in
  // the request, and nothing is queued.
  EXPECT_EQ(proxy_->startProcessing(request), 34u);
  EXPECT_EQ(request.getReturnCode(), 34u);
  EXPECT_EQ(proxy_->queuedRequests(), 0u);
  // A flagged request refused is deleted by the refusal (the sanitizer sees a leak otherwise).
  auto* owned = new Proxy::EPMCollectionRequest(0x2, nullptr);
  owned->setDeleteAfterProcessing(1);
  EXPECT_EQ(proxy_->startProcessing(*owned), 34u);
}

TEST_F(ProxyThread, ServesQueuedRequestsAndRunsTheTimersAtOnce) {
  // With the thread running, get waits until the request is served: nullptr back, return code 2,
  // and the enumeration and refresh rounds have already run once.
  ASSERT_EQ(proxy_->startBackgroundThread(), 1);
  Proxy::EPMCollectionRequest request(0x2, nullptr);
  EXPECT_EQ(proxy_->startProcessing(request), 0u);
  EXPECT_EQ(request.get(), nullptr);
  EXPECT_EQ(request.getReturnCode(), 2u);
  EXPECT_GE(proxy_->enumerations.load(), 1);
  EXPECT_GE(proxy_->refreshes.load(), 1);
}

TEST_F(ProxyThread, RequestsLeftAtShutdownGet171AndLaterOnes34) {
  ASSERT_EQ(proxy_->startBackgroundThread(), 1);
  // Closing the gate keeps the first request inside process, so the next ones stay queued.
  proxy_->close();
  Proxy::EPMCollectionRequest first(0x2, nullptr);
  ASSERT_EQ(proxy_->startProcessing(first), 0u);
  proxy_->waitEntered(1);
  Proxy::EPMCollectionRequest waiting(0x4, nullptr);
  ASSERT_EQ(proxy_->startProcessing(waiting), 0u);
  auto* owned = new Proxy::EPMCollectionRequest(0x8, nullptr);
  owned->setDeleteAfterProcessing(1);
  // The flagged request is owned by the proxy from here and is deleted when it is answered.
  ASSERT_EQ(proxy_->startProcessing(*owned), 0u);
  // A requester waiting on a queued request while the proxy stops.
  std::thread requester([&] { EXPECT_EQ(waiting.get(), nullptr); });
  std::thread stopper([&] { proxy_->shutdown(); });
  while (!proxy_->stopRequested()) std::this_thread::yield();
  proxy_->open();
  stopper.join();
  requester.join();
  EXPECT_EQ(first.getReturnCode(), 2u);
  // The first request was already being served and gets its mask 2; the queued one gets 171, and
  // one after the stop gets 34.
  EXPECT_EQ(waiting.getReturnCode(), 171u);
  Proxy::EPMCollectionRequest late(0x2, nullptr);
  EXPECT_EQ(proxy_->startProcessing(late), 34u);
}

TEST_F(ProxyThread, AFailedPeriodicRoundPausesThenRestarts) {
  proxy_->failEnumerations = 1'000'000;
  ASSERT_EQ(proxy_->startBackgroundThread(), 1);
  while (proxy_->enumerations.load() < 2) std::this_thread::yield();
  const int seen = proxy_->enumerations.load();
  proxy_->shutdown();
  // Without the pause the loop spins on the failing operation.
  EXPECT_LE(proxy_->enumerations.load(), seen + 1);
  // Once it succeeds again, queued requests are served.
  proxy_->failEnumerations = 1;
  ASSERT_EQ(proxy_->startBackgroundThread(), 1);
  Proxy::EPMCollectionRequest request(0x4, nullptr);
  ASSERT_EQ(proxy_->startProcessing(request), 0u);
  EXPECT_EQ(request.get(), nullptr);
  EXPECT_EQ(request.getReturnCode(), 4u);
}

class ProxyServerRelease : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    agent_->setProxy(&proxy_);
  }
  void TearDown() override {
    // The registry goes first, then the gate is opened so the proxy thread can end, and the proxy
    // is detached from the agent before the base fixture is torn down.
    registry_.reset();
    proxy_.open();
    proxy_.shutdown();
    agent_->setProxy(nullptr);
    ServerWorld::TearDown();
  }
  ScriptProxy proxy_;
};

TEST_F(ProxyServerRelease, DestroyingAServerAnswersItsQueuedRequestsWith171) {
  ZORReturnCode rc;
  ZORApplicationServer* server = ZORApplicationServer::buildNew(
      "server1", "/opt/s", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::NotActive, rc, nullptr);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(proxy_.startBackgroundThread(), 1);
  proxy_.close();
  Proxy::EPMCollectionRequest busy(0x2, nullptr);
  ASSERT_EQ(proxy_.startProcessing(busy), 0u);
  proxy_.waitEntered(1);
  // mine names the server, other names none; both wait behind busy, which is held at the closed
  // gate.
  Proxy::EPMCollectionRequest mine(0x4, server);
  Proxy::EPMCollectionRequest other(0x8, nullptr);
  ASSERT_EQ(proxy_.startProcessing(mine), 0u);
  ASSERT_EQ(proxy_.startProcessing(other), 0u);
  // Deleting the server answers its queued request with 171 and takes it out of the queue, leaving
  // only other.
  delete server;
  EXPECT_EQ(mine.getReturnCode(), 171u);
  EXPECT_EQ(proxy_.queuedRequests(), 1u);
  proxy_.open();
  EXPECT_EQ(other.get(), nullptr);
  EXPECT_EQ(other.getReturnCode(), 8u);
}

}  // namespace
