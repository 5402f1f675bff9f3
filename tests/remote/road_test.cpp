// The remote road over loopback: a real listener, a real manager, server1
// adopted from the test collector, and the fake remote client the collector
// starts on request 42. Hand-shake, life cycle, collection, failures of the
// remote side, and shutdown with everything in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "remote/RVDBaseRequest.h"
#include "remote/RVDSample.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "tests/remote/RemoteFixture.h"
#include "tests/support/ExampleFrames.h"
#include "transport/Sample.h"

namespace {

using remotetest::eventually;
using remotetest::kToken;
using Manager = ZORRemoteResourceManager;
using zortest::RVDFault;
using zortest::RVDFrame;
using zortest::RVDMisbehaviour;

class RemoteRoad : public remotetest::RemoteWorld {
 protected:
  // Starts everything and waits until server1 is served by client 7.
  void bringUp(const zortest::RVDScript& script) {
    fake_ = startWithClient(script);
    ASSERT_NE(fake_, nullptr);
  }

  // Collects through the proxy as the server's threads do.
  struct Collected {
    unsigned rc = 0;
    std::vector<std::unique_ptr<ZORSample>> samples;
  };
  Collected collect(Manager::EPMCollectionRequest& request) {
    Collected result;
    manager_->startProcessing(request);
    while (ZORCollectable* item = request.get()) {
      std::unique_ptr<ZORCollectable> owned(item);
      if (auto* sample = dynamic_cast<ZORSample*>(item)) {
        owned.release();
        result.samples.emplace_back(sample);
      }
    }
    result.rc = request.getReturnCode();
    return result;
  }

  std::vector<std::uint32_t> types() { return fake_->requestTypes(); }

  zortest::FakeRVDClient* fake_ = nullptr;
};

TEST_F(RemoteRoad, HandshakeLifeCycleAndDescription) {
  bringUp(script());
  // Request 42 on server1's collector connection, with the listener's port.
  const auto initiations = collector_->initiations();
  ASSERT_EQ(initiations.size(), 1u);
  EXPECT_EQ(initiations[0].port, port_);
  EXPECT_EQ(initiations[0].token, kToken);
  const auto frames42 = collector_->frames();
  bool seen42 = false;
  for (const auto& frame : frames42) {
    if (frame.dataType != 1 || frame.type != 42) continue;
    const std::string expected =
        zortest::frames::hexBytes("00 02 00 01 00 00 00 2A 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC 00 00 00 01 "
                          "00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 01 00 00 05 78 00 00 00 00 09 AB CD EF",
                          frame.correlator);
    std::string withPort = expected;
    withPort[38] = static_cast<char>(port_ >> 8);
    withPort[39] = static_cast<char>(port_ & 0xFF);
    EXPECT_EQ(frame.body, withPort);
    seen42 = true;
  }
  EXPECT_TRUE(seen42);
  EXPECT_EQ(fake_->handshakeStatus(), 2);

  // 22, 35, 26, 23, then 30 naming the description's instance.
  ASSERT_TRUE(fake_->waitForRequest(30));
  const std::vector<std::uint32_t> order = types();
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(std::vector<std::uint32_t>(order.begin(), order.begin() + 5),
            (std::vector<std::uint32_t>{22, 35, 26, 23, 30}));
  for (const RVDFrame& frame : fake_->frames()) {
    if (frame.type() == 22) {
      ASSERT_TRUE(frame.fields);
      EXPECT_EQ(frame.fields->numbers.size(), 1u);  // 13 only
      EXPECT_EQ(frame.fields->text(830), "5.0.2");
      EXPECT_EQ(frame.fields->text(1360), "zr.rvd.ZORException");
      EXPECT_EQ(frame.fields->texts.size(), 2u);
    }
    if (frame.type() == 26) {
      EXPECT_EQ(frame.body, zortest::frames::hexBytes(zortest::frames::SetDelimiter7, frame.correlator()).substr(4));
    }
    if (frame.type() == 30) {
      EXPECT_EQ(frame.fields->text(5), "server1");
    }
  }
  EXPECT_EQ(count("ZORA0128I RVD Client for HXSHOME RVDclient:server1:7 is now initialized.  Token = 7."), 1u);
  EXPECT_TRUE(capture_.contains("ZORA0067I Started collecting resource data for server1"));

  ZORApplicationServerBase* server = server1();
  EXPECT_EQ(server->getDCResourceManagerProcessId(), 4321u);
  EXPECT_EQ(server->getAppServerStartTime(), 1700000000000LL);
  EXPECT_EQ(server->getClusterName(), "clusterA");
  EXPECT_EQ(manager_->lookupAppServer(server).longName, "server1");
}

TEST_F(RemoteRoad, ServletRequestBecomesServletSamples) {
  zortest::RVDScript remote = script();
  remote.byMethod["getServletSample"] = {
      {"applicationName=app\nservletName=sv1\nrequestCount=5\n", std::nullopt, ""},
      {"applicationName=app\nservletName=sv2\nrequestCount=6\n", std::nullopt, ""}};
  bringUp(remote);
  Manager::EPMServletCollectionRequest request(server1(), "app", "mod", "sv1", "x");
  const Collected got = collect(request);
  EXPECT_EQ(got.rc, 0u);
  ASSERT_EQ(got.samples.size(), 2u);
  for (const auto& sample : got.samples) EXPECT_EQ(sample->getSampleType(), 9);
  bool seen = false;
  for (const RVDFrame& frame : fake_->frames()) {
    if (frame.type() != 33) continue;
    seen = true;
    EXPECT_EQ(frame.fields->text(1357), "getServletSample");
    EXPECT_EQ(frame.fields->number(1358), 3);
    EXPECT_EQ(frame.fields->text(1359), "server1\napp\nmodsv1x");
    EXPECT_EQ(frame.fields->number(1370), 7);
  }
  EXPECT_TRUE(seen);
}

TEST_F(RemoteRoad, CollectAllTakesTypesFromTheSamples) {
  zortest::RVDScript remote = script();
  remote.allData = {{"threadPoolName=pool1\n", 73, ""},
                    {"threadPoolName=absent\n", std::nullopt, ""},
                    {"threadPoolName=zero\n", 0, ""},
                    {"threadPoolName=big\n", 1LL << 40, ""},
                    {"messageText=x\n", 62, ""},
                    {"servletName=sv\n", 9, ""}};
  bringUp(remote);
  Manager::EPMCollectionRequest request(Manager::CollectAllMask, server1());
  const Collected got = collect(request);
  EXPECT_EQ(got.rc, 0u);
  // Absent, 0, 2^40 (low bits 0) and the message type build nothing.
  ASSERT_EQ(got.samples.size(), 2u);
  EXPECT_EQ(got.samples[0]->getSampleType(), 73);
  EXPECT_EQ(got.samples[1]->getSampleType(), 9);
}

TEST_F(RemoteRoad, SuspendedServerGets178AndResumeGivesBack) {
  bringUp(script());
  ZORApplicationServerBase* server = server1();
  EXPECT_EQ(manager_->suspendCollectingResourceData(server), 0u);
  Manager::EPMCollectionRequest request(0x8, server, "pool");
  EXPECT_EQ(collect(request).rc, 178u);
  EXPECT_EQ(manager_->pingApplicationServers(server), 178u);
  EXPECT_EQ(manager_->resumeCollectingResourceData(server), 0u);
  EXPECT_EQ(manager_->resumeCollectingResourceData(nullptr), 177u);
  EXPECT_EQ(manager_->refreshNameCache(nullptr), 0u);
}

TEST_F(RemoteRoad, SecondDefineReusesTheClient) {
  bringUp(script());
  EXPECT_EQ(manager_->processDefineRVDClientRequest(
                std::make_unique<Manager::DefineRVDClientRequest>(server1()).get()),
            138u);
  EXPECT_EQ(manager_->programCount(), 1u);
  EXPECT_EQ(manager_->findProgram(server1())->getClients().size(), 1u);
}

// A program that gives every client an id but never lists the server: each
// define finds no client serving it and none free. Every define is waited
// for, and so is each new client's id, so that none of them finds a free one.
TEST_F(RemoteRoad, DefinesForAServerNeverListedKeepTheClientCap) {
  zortest::RVDScript silent = script();
  silent.descriptions.clear();
  startManager();
  connectServer1(&silent);
  ASSERT_NE(client(), nullptr);
  ASSERT_TRUE(eventually([&] { return manager_->findProgram(server1()) != nullptr; }));
  Manager::RemoteJVM* program = manager_->findProgram(server1());
  auto allHaveIds = [&] {
    const auto clients = program->getClients();
    if (clients.empty()) return false;
    for (Manager::RemoteRVDClient* each : clients)
      if (each->getClientId() == -1) return false;
    return true;
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(eventually(allHaveIds, remotetest::kLoadedMs));
    Manager::DefineRVDClientRequest define(server1());
    collect(define);
  }
  ASSERT_TRUE(eventually(allHaveIds, remotetest::kLoadedMs));
  EXPECT_EQ(program->getClients().size(), Manager::RemoteJVM::kMaxClients);
  EXPECT_EQ(manager_->programCount(), 1u);
}

// A program may describe its server many times in one answer: the names
// are refreshed once per answer, not once per description.
TEST_F(RemoteRoad, AnAnswerDescribingTheServerManyTimesRefreshesItOnce) {
  zortest::RVDScript many = script();
  for (int i = 0; i < 40; ++i) many.descriptions.push_back({remotetest::kDescription, std::nullopt, ""});
  bringUp(many);
  ASSERT_TRUE(eventually([&] { return fake_->count(30) >= 1u; }, remotetest::kLoadedMs));
  // Served after every request the first enumeration queued on the client.
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  EXPECT_EQ(collect(request).rc, 0u);
  EXPECT_LE(fake_->count(30), fake_->count(23));
}

TEST_F(RemoteRoad, AFlaggedRequestRoutedToAClientIsDeletedOnce) {
  bringUp(script());
  auto* flagged = new Manager::EPMCollectionRequest(0x8, server1(), "pool");
  flagged->setDeleteAfterProcessing(1);
  EXPECT_EQ(manager_->startProcessing(*flagged), 0u);
  // The proxy serves in order: once this one is done, so is the flagged one.
  Manager::EPMCollectionRequest after(0x8, server1(), "pool");
  EXPECT_EQ(collect(after).rc, 0u);
  EXPECT_EQ(fake_->count(33), 2u);
}

TEST_F(RemoteRoad, EntriesComeAndGoWhileRequestsAreRouted) {
  bringUp(script());
  Manager::RemoteRVDClient* client = manager_->findProgram(server1())->getClients().at(0);
  std::atomic<bool> done{false};
  // Entries are dropped and made again by enumerations while requests look
  // them up: a lookup works on its copy, never on an entry that went.
  std::thread churn([&] {
    while (!done.load()) {
      manager_->removeAppServersRelatedToClient(client);
      manager_->enumerateApplicationServers();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int i = 0; i < 30; ++i) {
    Manager::EPMCollectionRequest request(0x8, server1(), "pool");
    const unsigned rc = collect(request).rc;
    EXPECT_TRUE(rc == 0u || rc == 7u) << rc;
  }
  done.store(true);
  churn.join();
}

// ---- Pings the listener refuses -------------------------------------------------------------

TEST_F(RemoteRoad, PingsWithWrongTokensAreRefusedAndTheFirstConnectionKeepsServing) {
  bringUp(script());
  const std::size_t servers = registry_->servers().size();
  struct Case {
    const char* name;
    std::int64_t token;
  };
  const Case cases[] = {{"low bits differ", 0x09ABCDEE},
                        {"high bits only", 0x1'09ABCDEELL},
                        {"the accepted token again", kToken}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zortest::FakeRVDClient intruder;
    ASSERT_TRUE(intruder.connect(port_));
    zortest::RVDPing ping;
    ping.token = c.token;
    ASSERT_TRUE(intruder.sendPing(ping));
    const auto answer = intruder.readAnswer(10000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->number(14), 1);
    intruder.start();
    EXPECT_TRUE(intruder.waitForEnd());
  }
  // Refusals within a minute are traced once.
  EXPECT_EQ(count("Unexpected PING request from remote RVD process id 4711 is rejected"), 1u);
  EXPECT_EQ(registry_->servers().size(), servers);
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  EXPECT_EQ(collect(request).rc, 0u);
}

TEST_F(RemoteRoad, HandshakeTimeoutThenASecondRequest42AndALatePing) {
  manager_->limits().pingWait = std::chrono::seconds(1);
  startManager();
  connectServer1(nullptr);  // request 42 answered, but nobody starts a program
  ASSERT_TRUE(eventually([&] {
    return capture_.contains(
        "ZORA0138W Timeout waiting for initialization of remote resource manager for app server server1.");
  }));
  Manager::RemoteJVM* program = manager_->findProgram(server1());
  ASSERT_NE(program, nullptr);
  // The client's first request brings a second request 42, same token. Waited
  // for before the late program pings: a ping taken first would leave the
  // program connected and make the second hand-shake unnecessary.
  ASSERT_TRUE(eventually([&] { return collector_->initiations().size() >= 2u; }));
  // The late program still gets in with the token it was given.
  zortest::FakeRVDClient late(script());
  late.launch(port_, zortest::RVDPing{9, 4711, 2, kToken});
  ASSERT_TRUE(late.waitForHandshake());
  EXPECT_EQ(late.handshakeStatus(), 2);
  ASSERT_TRUE(eventually([&] { return program->hasConnection(); }));
  EXPECT_EQ(manager_->enumerateApplicationServers(), 0u);
  ASSERT_TRUE(late.waitForRequest(23));
  for (const auto& seen : collector_->initiations()) EXPECT_EQ(seen.token, kToken);
  manager_->shutdown();
}

// Request 42 refused by the collector: message 137 names the collector's own
// value when it sent one, else the code of the failed call, never "OK".
class RefusedRequest42 : public remotetest::RemoteWorld,
                         public ::testing::WithParamInterface<std::pair<std::int64_t, unsigned>> {};

TEST_P(RefusedRequest42, MessageNamesItsReason) {
  const auto [value, described] = GetParam();
  startManager();
  collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
  ASSERT_TRUE(collector_->connected());
  zortest::Answer refusal;
  refusal.success = false;
  refusal.value = value;
  refusal.text = "no program";
  collector_->setInitiateAnswer(refusal);
  ASSERT_TRUE(collector_->sendPing(zortest::PingFields{}));
  ASSERT_TRUE(collector_->readAnswer(10000));
  collector_->start();
  const std::string expected = "ZORA0137E Bad return code " + ZORReturnCode::getDescription(described) +
                               " attempting to create resource manager on server1.  Details=no program.";
  EXPECT_TRUE(eventually([&] { return capture_.contains(expected); })) << expected;
  manager_->shutdown();
}

INSTANTIATE_TEST_SUITE_P(ValueOrCall, RefusedRequest42,
                         ::testing::Values(std::make_pair(std::int64_t{9}, 9u), std::make_pair(std::int64_t{0}, 18u)));

// ---- Failures of the remote side --------------------------------------------------------------

TEST_F(RemoteRoad, UnansweredRequestTimesOutAndReinitialisesWithoutASecond128) {
  bringUp(script());
  manager_->setSocketReceiveTimeout(1);
  RVDFault silent;
  silent.kind = RVDMisbehaviour::Silent;
  silent.times = 1;
  fake_->setFault(33, silent);
  // The program keeps talking meanwhile: expiry must not wait for quiet.
  std::atomic<bool> chatting{true};
  std::thread pinger([&] {
    while (chatting.load()) {
      fake_->ping();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const std::size_t statusTests = fake_->count(35);
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  const Collected got = collect(request);
  chatting.store(false);
  pinger.join();
  EXPECT_EQ(got.rc, 169u);
  EXPECT_TRUE(capture_.contains("ZORA0134E Request for RVD data timed out for RVD RVDclient:server1:7."));
  // The next request re-sends 35, 26 and 23 first, without a second 128.
  Manager::EPMCollectionRequest again(0x8, server1(), "pool");
  EXPECT_EQ(collect(again).rc, 0u);
  EXPECT_GT(fake_->count(35), statusTests);
  EXPECT_EQ(count("ZORA0128I"), 1u);
}

TEST_F(RemoteRoad, CloseMidAnswerDisconnectsAndTheNextRequestReconnects) {
  zortest::RVDScript remote = script();
  remote.byMethod["getObjectPoolSample"] = {{"objectPoolName=a\n", std::nullopt, ""},
                                            {"objectPoolName=b\n", std::nullopt, ""}};
  bringUp(remote);
  RVDFault close;
  close.kind = RVDMisbehaviour::Close;
  close.times = 1;
  fake_->setFault(33, close);
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  const Collected got = collect(request);
  EXPECT_NE(got.rc, 0u);
  EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0136E Socket error"); }));
  EXPECT_TRUE(capture_.contains("occurred on connection to remote RVD JVM server1."));
  EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0068I Stopped collecting resource data for server1"); }));
  EXPECT_FALSE(manager_->lookupAppServer(server1()).found);
  // A request through the client's program: it reconnects with a second 42,
  // and the client is created again (a second 22).
  zortest::FakeRVDClient* second = nullptr;
  std::thread asker([&] {
    Manager::EPMCollectionRequest ping(Manager::PingMask, nullptr);
    ping.setDeleteAfterProcessing(0);
    Manager::RemoteRVDClient* client = manager_->findProgram(server1())->getClients().at(0);
    client->processRequest(&ping, ZORServiceTask::Synchronous);
  });
  ASSERT_TRUE(eventually([&] { return collector_->initiations().size() >= 2; }));
  second = client(1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->waitForRequest(22));
  asker.join();
}

struct FailureCase {
  const char* name;
  std::int64_t code;
  std::int64_t message;
  const char* expected;     // a line that must appear ("" for none)
  bool clientDisconnected;  // the entries go
};

class FailureResponses : public RemoteRoad, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureResponses, EachCodeHasItsEffect) {
  const FailureCase& c = GetParam();
  bringUp(script());
  RVDFault failure;
  failure.kind = RVDMisbehaviour::Failure;
  failure.code = c.code;
  failure.message = c.message;
  failure.text = "line one\nline two";
  failure.times = 1;
  fake_->setFault(33, failure);
  capture_.clear();
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  EXPECT_EQ(collect(request).rc, 18u);
  if (*c.expected) {
    EXPECT_TRUE(eventually([&] { return capture_.contains(c.expected); }));
  }
  if (c.clientDisconnected) {
    EXPECT_TRUE(eventually([&] { return !manager_->lookupAppServer(server1()).found; }));
  } else {
    EXPECT_TRUE(manager_->lookupAppServer(server1()).found);
  }
  for (const char* never : {"ZORA0136E"}) EXPECT_FALSE(capture_.contains(never));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureResponses,
    ::testing::Values(
        FailureCase{"exception", 142, 134, "ZORA0134E Request for RVD data timed out for RVD line one.", false},
        FailureCase{"fatal", 143, 134, "ZORA0134E Request for RVD data timed out for RVD line one.", true},
        FailureCase{"timedout", 169, 0, "ZORA0134E Request for RVD data timed out for RVD RVDclient:server1:7.",
                    false},
        FailureCase{"notinitialised", 151, 0, "", false}, FailureCase{"pending", 170, 0, "", false},
        FailureCase{"other", 9, 0, "ZORA0135E Bad return code", true},
        FailureCase{"unknownmessage", 142, 4242, "ZORA0135E Bad return code", false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteRoad, EndlessAnswerStopsAtTheCapAndDropsTheConnection) {
  bringUp(script());
  manager_->limits().maxAnswerSamples = 50;
  RVDFault endless;
  endless.kind = RVDMisbehaviour::Endless;
  endless.times = 1;
  fake_->setFault(33, endless);
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  const Collected got = collect(request);
  EXPECT_EQ(got.rc, 139u);
  EXPECT_LE(got.samples.size(), 50u);
  EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0136E Socket error"); }));
  EXPECT_TRUE(fake_->waitForEnd());
}

TEST_F(RemoteRoad, AfterTenFailedCreationsNothingIsSent) {
  bringUp(script());
  Manager::RemoteRVDClient* client = manager_->findProgram(server1())->getClients().at(0);
  RVDFault refuse;
  refuse.kind = RVDMisbehaviour::Failure;
  refuse.code = 151;
  fake_->setFault(22, refuse);
  client->disconnected();
  ASSERT_EQ(client->getClientId(), -1);
  RAS1_FlagsScope detail("ZORCRRVC", RAS1_ERROR | RAS1_DETAIL);
  for (int i = 0; i < 10; ++i) {
    Manager::EPMCollectionRequest ping(Manager::PingMask, nullptr);
    client->processRequest(&ping, ZORServiceTask::Synchronous);
    EXPECT_EQ(ping.getReturnCode(), 140u);
  }
  const std::size_t sent = fake_->frames().size();
  capture_.clear();
  for (std::uint64_t mask : {Manager::PingMask, Manager::EnumerateMask, Manager::RefreshMask}) {
    Manager::EPMCollectionRequest request(mask, nullptr);
    client->processRequest(&request, ZORServiceTask::Synchronous);
    EXPECT_EQ(request.getReturnCode(), 140u);
  }
  EXPECT_EQ(fake_->frames().size(), sent);
  EXPECT_EQ(count("Unable to reconnect to RVD client for HXSHome"), 3u);
}

// ---- Shutdown and removal ---------------------------------------------------------------------

TEST_F(RemoteRoad, ShutdownWithEverythingInFlightReturnsAndAnswersEveryone) {
  // No periodic round may queue on the client while this runs: the client's
  // queue below must hold the test's requests alone.
  manager_->timing().enumerate = manager_->timing().ping = manager_->timing().refresh = std::chrono::hours(1);
  bringUp(script());
  // The refresh the description queued is served before anything of ours.
  ASSERT_TRUE(fake_->waitForRequest(30, remotetest::kLoadedMs));
  Manager::RemoteRVDClient* client = manager_->findProgram(server1())->getClients().at(0);
  RVDFault silent;
  silent.kind = RVDMisbehaviour::Silent;
  fake_->setFault(33, silent);
  std::vector<std::unique_ptr<Manager::EPMCollectionRequest>> requests;
  for (int i = 0; i < 4; ++i) requests.push_back(std::make_unique<Manager::EPMCollectionRequest>(0x8, server1(), "p"));
  std::vector<std::thread> requesters;
  std::vector<unsigned> codes(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i)
    requesters.emplace_back([&, i] { codes[i] = collect(*requests[i]).rc; });
  // Everything in flight: one request on the wire, the program silent on it,
  // and the other three queued behind it on the client. A stop before that
  // would find some requesters not yet at the proxy, refused there with 34.
  // Not an assertion: the stop below must still answer the requesters.
  EXPECT_TRUE(eventually(
      [&] { return fake_->count(33) == 1 && client->queuedRequests() == requests.size() - 1; },
      remotetest::kLoadedMs));
  listener_->shutdown();
  manager_->shutdown();
  for (auto& t : requesters) t.join();
  for (unsigned code : codes) EXPECT_TRUE(code == 171u || code == 141u) << code;
  EXPECT_TRUE(fake_->waitForEnd());
}

TEST_F(RemoteRoad, RemovingTheServerLeavesNothingReferringToIt) {
  bringUp(script());
  RVDFault silent;
  silent.kind = RVDMisbehaviour::Silent;
  fake_->setFault(33, silent);
  ZORApplicationServerBase* server = server1();
  auto request = std::make_unique<Manager::EPMCollectionRequest>(0x8, server, "p");
  unsigned code = 0;
  std::thread requester([&] { code = collect(*request).rc; });
  ASSERT_TRUE(fake_->waitForRequest(33));
  server->setStatus(ZORApplicationServerBase::NotActive);
  ASSERT_EQ(registry_->deleteAppServerContext(server), 0u);
  requester.join();
  EXPECT_TRUE(code == 171u || code == 141u) << code;
  EXPECT_EQ(manager_->programCount(), 0u);
  EXPECT_EQ(manager_->appServerCount(), 0u);
  EXPECT_TRUE(fake_->waitForEnd());
}

}  // namespace

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;

class RemoteStops : public remotetest::RemoteWorld {};

TEST_F(RemoteStops, ShutdownEndsAWaitingHandshakeAndAnswersTheQueuedSends) {
  manager_->limits().pingWait = std::chrono::seconds(300);
  startManager();
  connectServer1(nullptr);  // request 42 answered; no program ever pings
  ASSERT_TRUE(eventually([&] { return !collector_->initiations().empty(); }));
  Manager::RemoteJVM* program = manager_->findProgram(server1());
  ASSERT_NE(program, nullptr);
  // A send queued behind the hand-shake, as the client's request 22 is.
  ZORTestRVDClientStatusRequest record(7);
  Manager::RemoteJVMSocketRequest waiting(&record, nullptr, 0, 0);
  program->processRequest(&waiting, ZORServiceTask::Asynchronous);
  manager_->shutdown();
  EXPECT_TRUE(waiting.isComplete());
  EXPECT_EQ(waiting.getReturnCode(), 171u);
  EXPECT_FALSE(capture_.contains("ZORA0138W"));
}

TEST_F(RemoteStops, TheListenersEndLeavesAProgramConnectionServing) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  // Its server socket goes, and with it every connection it still holds.
  listener_->shutdown();
  listener_.reset();
  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  manager_->startProcessing(request);
  while (ZORCollectable* item = request.get()) delete item;
  EXPECT_EQ(request.getReturnCode(), 0u);
  EXPECT_FALSE(fake->connectionEnded());
}

}  // namespace
