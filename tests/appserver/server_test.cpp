// The server model without a collector: registration and names, status
// transitions, configuration checks, identity and the excluded server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appserver/LogFile.h"
#include "samples/LogEventSample.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/transport/HeapBytes.h"
#include "transport/StringAbbreviationSample.h"

namespace {

using apptest::ServerWorld;

// Fixture on the shared server world that builds servers through the same factory call each time,
// so every test differs only in name, occurrence, type or root.
class ServerModel : public ServerWorld {
 protected:
  // Builds a NotActive server with a fixed work directory, tag "hxs6" and locale en_US. The
  // factory's return code is kept even when no server comes back, and only a built server is
  // handed to the registry.
  ZORApplicationServer* build(const char* name, int occurrence = 0,
                              ZORApplicationServerBase::AppServerType type = ZORApplicationServerBase::SupportedServer,
                              const char* root = "/opt/s") {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew(name, root, "/w", nullptr, "hxs6", "en_US", nullptr,
                                                                  type, occurrence, ZORApplicationServerBase::NotActive,
                                                                  rc, nullptr);
    lastRc_ = rc;
    if (server) registry_->defineNewAppServer(server, false);
    return server;
  }
  // Overwritten by every build, so it holds the code of the latest call only.
  ZORReturnCode lastRc_;
};

// Every string key of a sample is looked at: an abbreviation becomes its
// full string (an unknown one stays), an escaped leading '#' loses its
// escape, everything else is left as it came.
TEST_F(ServerModel, AbbreviatedStringsOfASampleAreExpanded) {
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  ZORStringAbbreviationSample definition;
  definition.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, "#1");
  definition.saveStringData(ZORStringAbbreviationSample::FullStringKey, "/shop");
  server->saveStringAbbreviationSample(definition);

  // The sample's keys cover each rule. Key 9 gets "#1", which the definition above maps to
  // "/shop". "##host" loses one '#'. A lone "#" and the undefined "#77" come back as they were
  // sent.
  std::unique_ptr<ZORSample> servlet(ZORSample::buildFromType(9));
  ASSERT_NE(servlet, nullptr);
  const struct {
    int key;
    const char* sent;
    const char* stored;
  } cases[] = {
      {9, "#1", "/shop"}, {267, "##host", "#host"}, {270, "#", "#"}, {271, "#77", "#77"},
  };
  for (const auto& c : cases) servlet->saveStringData(c.key, c.sent);
  // Converts the sample in place, using the abbreviations saved on this server.
  server->convertAbbreviatedStringsInSample(*servlet);
  for (const auto& c : cases) EXPECT_EQ(servlet->getStringData(c.key), c.stored) << c.sent;

  // With no abbreviation in it, plain text stays as sent, and a key never saved still reads back
  // empty.
  std::unique_ptr<ZORSample> plain(ZORSample::buildFromType(9));
  plain->saveStringData(270, "Cart");
  server->convertAbbreviatedStringsInSample(*plain);
  EXPECT_EQ(plain->getStringData(270), "Cart");
  EXPECT_EQ(plain->getStringData(9), "");
}

TEST_F(ServerModel, RegistersItsSubnodeWithTheFramework) {
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->getSubnodeName(), "host1:server1:ZORS");
  EXPECT_TRUE(server->isSubnodeRegistered());
  // The framework calls are recorded in order: the registration carries the subnode name and
  // product data, and a request follows it.
  const auto calls = IRA_TestSubnodeCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, "register");
  EXPECT_EQ(calls[0].subnode, "host1:server1:ZORS");
  EXPECT_EQ(calls[0].product, "ZR");
  EXPECT_EQ(calls[0].version, "06.00.00");
  EXPECT_EQ(calls[0].kind, 2);
  EXPECT_EQ(calls[0].affinity, "0000000000000000000000000000002000000000000");
  EXPECT_EQ(calls[0].featureAffinity, "AFF_FEAT_INTERNATIONALIZATION");
  EXPECT_EQ(calls[1].call, "sendrequest");
}

TEST_F(ServerModel, AFailedRegistrationGives36) {
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  // The next framework call fails with 5, and registerSubNode reports it as 36 rather than passing
  // the 5 through.
  IRA_TestFailNextSubnodeCall(5);
  EXPECT_EQ(server->registerSubNode(), 36u);
  // Deregistering an active server is refused.
  server->setStatus(ZORApplicationServerBase::Active);
  EXPECT_EQ(server->deRegisterSubNode(), 36u);
  // The refused deregistration leaves the registration in place.
  EXPECT_TRUE(server->isSubnodeRegistered());
}

// Occurrences 0 to 27 each get a distinct name, with suffixes such as "_A" and a bare "_".
// Occurrence 99 is past them all: the factory returns null with 175, and nothing is registered.
TEST_F(ServerModel, WhenEveryNameIsTakenTheResultIs175) {
  std::set<std::string> names;
  for (int i = 0; i < 28; ++i) {
    ZORApplicationServer* server = build("server1", i);
    ASSERT_NE(server, nullptr) << i;
    names.insert(server->getSubnodeName());
  }
  EXPECT_EQ(names.size(), 28u);
  EXPECT_TRUE(names.count("host1:server1_A:ZORS"));
  EXPECT_TRUE(names.count("host1:server1_:ZORS"));
  EXPECT_EQ(build("server1", 99), nullptr);
  EXPECT_EQ(lastRc_, 175u);
  // Built directly rather than through the factory, so it is never registered and its name is only
  // made by the explicit call below. A failed build leaves the name empty.
  ZORApplicationServer late("server1", "/opt/s", "/w", nullptr, "hxs6", "en_US", nullptr,
                            ZORApplicationServerBase::SupportedServer, nullptr, 100);
  EXPECT_EQ(late.buildSubnodeName(), 175u);
  EXPECT_EQ(late.getSubnodeName(), "");
}

TEST_F(ServerModel, LongNamesStayDistinctWithTheirSuffixes) {
  // With a host id this long the 32-character cap cuts into the name, yet all 28 stay distinct, so
  // the cut must spare the occurrence suffix.
  IRA_SetSubsystemId("averylonghostnamethatfillsthefirst");
  std::set<std::string> names;
  for (int i = 0; i < 28; ++i) {
    ZORApplicationServer* server = build("applicationserver", i);
    ASSERT_NE(server, nullptr) << i;
    EXPECT_LE(server->getSubnodeName().size(), 32u);
    names.insert(server->getSubnodeName());
  }
  EXPECT_EQ(names.size(), 28u);
}

TEST_F(ServerModel, StatusChangesGiveTheirMessages) {
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  server->setAppServerStartTime(1234);
  // setStatus answers 1 only for a real change to Active. Activation logs 0017I and starts the
  // profiler monitor thread. Repeating Active answers 0.
  EXPECT_EQ(server->setStatus(ZORApplicationServerBase::Active), 1);
  EXPECT_TRUE(capture_.contains("ZORA0017I Application server server1 is now active."));
  EXPECT_TRUE(server->hasProfilerMonitorThread());
  EXPECT_EQ(server->setStatus(ZORApplicationServerBase::Active), 0);
  // Leaving Active, given here as a raw value, answers 0, logs 0018I and resets the start time to
  // 0.
  EXPECT_EQ(server->setStatus(static_cast<ZORApplicationServerBase::AppServerStatus>(2)), 0);
  EXPECT_TRUE(capture_.contains("ZORA0018I Application server server1 is no longer active."));
  EXPECT_EQ(server->getAppServerStartTime(), 0);
  EXPECT_EQ(ZORApplicationServerBase::getStatusText(ZORApplicationServerBase::NotActive), "Disconnected");
  EXPECT_EQ(ZORApplicationServerBase::getStatusText(ZORApplicationServerBase::Active), "Connected");
  // A status with no text of its own is shown as its number in a "ZORS" code.
  EXPECT_EQ(ZORApplicationServerBase::getStatusText(static_cast<ZORApplicationServerBase::AppServerStatus>(7)),
            "ZORS0007");
}

// Eight threads race to activate the same server; summing their answers shows exactly one of them
// saw the transition.
TEST_F(ServerModel, ConcurrentStatusChangesRunEachTransitionOnce) {
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> activated{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { activated += server->setStatus(ZORApplicationServerBase::Active); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(activated.load(), 1);
}

TEST_F(ServerModel, OutOfRangeValuesFallBackWithTheirMessages) {
  // The settings are changed before the build because the server reads them there. Each
  // out-of-range value falls back, and the messages name the configuration keys, not the setters.
  agent_->set_.setRequestCollectAgeMax(601);
  agent_->set_.setResourceCollectAgeMax(-1);
  agent_->set_.setRequestCollectPollFrequency(1000000);
  agent_->set_.setLogScanInterval(0);
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->getRequestAgeLimit(), 0);
  EXPECT_EQ(server->getResourceAgeLimit(), 0);
  EXPECT_EQ(server->getRequestPollInterval(), 0);
  EXPECT_TRUE(capture_.contains("ZORA0039E Invalid RetainLogFileEvents configuration value 601"));
  EXPECT_TRUE(capture_.contains("ZORA0036W Invalid CollectorSessionSampleInterval configuration value 1000000"));
  EXPECT_TRUE(capture_.contains("ZORA0038W Invalid LogScanInterval configuration value 0 for application server "
                                "server1.  Default value 60 used."));
}

TEST_F(ServerModel, WithoutConfigurationTheDefaultsHold) {
  // With an unconfigured agent the server still builds: the socket receive timeout is 300 and
  // resource collection is not suspended.
  agent_->configured = false;
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->getSocketReceiveTimeout(), 300);
  EXPECT_FALSE(server->isResourceDataCollectionSuspended());
}

// Equality takes name, root and occurrence. A different occurrence makes servers unequal. A
// different work directory, tag, locale or alias does not. A bare anchor with the same name is
// never equal.
TEST_F(ServerModel, IdentityIsNameRootAndOccurrence) {
  ZORApplicationServer* a = build("server1", 0);
  ZORApplicationServer* b = build("server1", 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->isEqual(b));
  ZORApplicationServer same("server1", "/opt/s", "/other", nullptr, "x", "de_DE", nullptr,
                            ZORApplicationServerBase::SupportedServer, "alias", 0);
  EXPECT_TRUE(a->isEqual(&same));
  const ZORAppServerAnchor plain("server1");
  EXPECT_FALSE(a->isEqual(&plain));
}

TEST_F(ServerModel, AnExcludedServerAnswers35) {
  // Type 2 is the excluded server. Every collection entry point answers 35. Activation answers 0,
  // starts no thread and logs no 0017I.
  ZORApplicationServer* server = build("server1", 0, static_cast<ZORApplicationServerBase::AppServerType>(2));
  ASSERT_NE(server, nullptr);
  const ZORResourceAnchor pattern(9, "");
  EXPECT_EQ(server->takeSample(&pattern), 35u);
  EXPECT_EQ(server->returnSamples(nullptr, nullptr, &pattern, 0), 35u);
  EXPECT_EQ(server->takeSampleFromEPM(&pattern), 35u);
  EXPECT_EQ(server->processCollectRequest(1, 2), 35u);
  EXPECT_EQ(server->startDefaultRequestCollection(), 35u);
  EXPECT_EQ(server->setStatus(ZORApplicationServerBase::Active), 0);
  EXPECT_FALSE(server->hasProfilerMonitorThread());
  EXPECT_FALSE(capture_.contains("ZORA0017I"));
}

TEST_F(ServerModel, ALocaleWithAControlCharacterIsNotTaken) {
  ZORReturnCode rc;
  // Owned by the test because it is never registered. A tab in the locale still yields a server,
  // but with an empty locale name.
  std::unique_ptr<ZORApplicationServer> server(ZORApplicationServer::buildNew(
      "server1", "/opt/s", "/w", nullptr, "hxs6", "en\tUS", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::NotActive, rc, nullptr));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->getLocaleName(), "");
}

TEST_F(ServerModel, RequestsWithoutAThreadGet21) {
  ZORApplicationServer* server = build("server1");
  ASSERT_NE(server, nullptr);
  // The answer is 21 in all three states: before any thread, with a thread but no collector, and
  // after the thread is stopped.
  EXPECT_EQ(server->requestTestConnectivity(), 21u);
  server->setStatus(ZORApplicationServerBase::Active);
  // A thread, but no collector: the request is answered 21 without traffic.
  EXPECT_EQ(server->requestTestConnectivity(), 21u);
  server->stopProfilerMonitorThread(1);
  EXPECT_FALSE(server->hasProfilerMonitorThread());
  EXPECT_EQ(server->requestTestConnectivity(), 21u);
}

}  // namespace

namespace {

// A server whose connectivity test fails on its way out of the thread body.
class FailingServer : public ZORApplicationServer {
 public:
  using ZORApplicationServer::ZORApplicationServer;
  // Always claims a profiler connection and makes testConnectivity throw, so a test request drives
  // the monitor thread into an exception.
  ZORReturnCode testConnectivity() override { throw std::runtime_error("collector exploded"); }
  int isConnectedWithProfiler() const override { return 1; }
};

TEST_F(ServerModel, ADyingThreadAnswersItsRequestersAndClearsItself) {
  // Built and initialized by hand because the factory cannot make this subclass; the registry then
  // takes it like any other server.
  auto* server = new FailingServer("server1", "/opt/s", "/w", nullptr, "hxs6", "en_US", nullptr,
                                   ZORApplicationServerBase::SupportedServer, nullptr, 0);
  ASSERT_EQ(server->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1), 0u);
  registry_->defineNewAppServer(server, false);
  server->setStatus(ZORApplicationServerBase::Active);
  ASSERT_TRUE(server->hasProfilerMonitorThread());
  // The requester still gets 21 while the thread dies handling the request.
  EXPECT_EQ(server->requestTestConnectivity(), 21u);
  // Polls for up to 500 times 10 ms, that is 5 s, for the dying thread to clear itself.
  for (int i = 0; i < 500 && server->hasProfilerMonitorThread(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(server->hasProfilerMonitorThread());
  EXPECT_EQ(server->requestTestConnectivity(), 21u);
  EXPECT_TRUE(capture_.contains("ZORA0011I"));
}

// A server's name may be as long as a ping allows (64 KiB); its log events,
// kept and pending, hold only the part of it their row can show (srvi_name,
// 8 bytes), so 100 kept and 100 refused events of such a server do not hold
// 200 copies of its name.
TEST_F(ServerModel, LogEventsKeepOnlyTheInstanceNameTheirRowShows) {
  // Without working heap counters the measured growth below would mean nothing.
  ASSERT_TRUE(zortest::heapCountersWork());
  // A name of 60008 bytes whose first 8 bytes, "srvname1", are what the 8-byte row field can hold.
  const std::string name = "srvname1" + std::string(60000, 'x');
  ZORApplicationServer* server = build(name.c_str());
  ASSERT_NE(server, nullptr);
  const std::string log = folder_ + "/server.log";
  std::ofstream(log).close();
  server->setLogFile(log.c_str());
  ZORLogFile* file = server->getLogFile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->getRetainedEvents(), 100);
  // This first read makes the buffers on an empty file, so their allocation stays out of the
  // measured growth.
  ASSERT_EQ(file->read(), 0u);  // the buffers are made here, on an empty file
  {
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < 300; ++i) out << "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0001I: n" << i << "\n";
  }
  // An emitter that answers 45 for every event leaves the refused events pending. It is cleared
  // right after the read so it reaches no other test.
  ZORLogFile::setEmitter([](const ZORLogEventSample*, const ZORApplicationServer*) -> unsigned { return 45; });
  const std::size_t before = zortest::heapBytesInUse();
  const unsigned rc = file->read();
  const std::size_t held = zortest::heapBytesInUse() - before;
  ZORLogFile::setEmitter(nullptr);
  RecordProperty("heldBytes", static_cast<int>(held));
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(file->keptCount(), 100u);
  // Of the 300 lines, 100 events are kept and 100 are pending.
  ASSERT_EQ(file->pendingCount(), 100u);
  // About 200 events of a few hundred bytes; 200 copies of the name would
  // be 12 MB.
  EXPECT_LT(held, 1u << 20);
  // The held samples are read under the file's lock, taken exclusively.
  ZORLockGuard hold(file->getLock(), ZORLock::Exclusive);
  char field[8];
  // The copy fills all 8 bytes with no terminator, so the string is built with an explicit length.
  file->heldSamples().back()->copyServerInstanceName(field, 8);
  EXPECT_EQ(std::string(field, 8), "srvname1");
}

}  // namespace
