// Behaviours of the remote road that guard against a program or client that
// keeps failing, and of the periodic rounds: the program's reconnect limit
// and its reset by a new define, no reconnect for a server that is not
// active, the rounds that skip a suspended client, and the reuse of a client
// that has lost its id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/RVDBaseRequest.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;
using zortest::RVDFault;
using zortest::RVDMisbehaviour;

class RetriesAndRounds : public remotetest::RemoteWorld {
 protected:
  // One send through the program, as a client's exchange makes it; its code.
  unsigned sendThrough(Manager::RemoteJVM& program) {
    ZORTestRVDClientStatusRequest record(7);
    Manager::RemoteJVMSocketRequest request(&record, nullptr, 0, 0);
    program.processRequest(&request, ZORServiceTask::Synchronous);
    return request.getReturnCode();
  }

  std::size_t initiations() const { return collector_->initiations().size(); }

  // Lines with the fragment traced before the first line with the marker.
  std::size_t countBefore(const std::string& fragment, const std::string& marker) const {
    std::size_t n = 0;
    for (const std::string& text : capture_.texts()) {
      if (text.find(marker) != std::string::npos) break;
      if (text.find(fragment) != std::string::npos) ++n;
    }
    return n;
  }

  unsigned define() {
    Manager::DefineRVDClientRequest request(server1());
    return manager_->processDefineRVDClientRequest(&request);
  }

  // server1's program after its first hand-shake, with every hand-shake
  // after it refused by the collector; null when there is none. The proxy's
  // thread is not started: only the test's sends reconnect. Callers stop on
  // a failure here, as the assertions it replaces did.
  Manager::RemoteJVM* refusedProgram() {
    connectServer1(nullptr);
    if (HasFatalFailure()) return nullptr;
    zortest::Answer refused;
    refused.success = false;
    refused.value = 5;
    collector_->setInitiateAnswer(refused);
    EXPECT_EQ(define(), 0u);
    Manager::RemoteJVM* program = manager_->findProgram(server1());
    if (program == nullptr) return nullptr;
    // The program's first hand-shake, and the client's creation through it:
    // the creation comes from the client's own thread, and one still on its
    // way would be a send of its own among the test's. The first hand-shake
    // is no reconnect, so the creation is the only failure counted before
    // the test sends anything.
    EXPECT_TRUE(eventually([&] { return initiations() >= 1u; }, remotetest::kLoadedMs));
    EXPECT_TRUE(eventually([&] { return program->getRetryCount() >= 1; }, remotetest::kLoadedMs));
    return program;
  }
};

TEST_F(RetriesAndRounds, AfterTenFailedReconnectsTheProgramStopsTryingUntilANewDefine) {
  Manager::RemoteJVM* program = refusedProgram();
  ASSERT_NE(program, nullptr);
  ASSERT_FALSE(HasFailure());

  for (int i = 0; i < 20 && program->getRetryCount() < 10; ++i) EXPECT_EQ(sendThrough(*program), 140u);
  ASSERT_EQ(program->getRetryCount(), 10);
  EXPECT_EQ(initiations(), 11u);  // the first hand-shake and ten reconnects

  RAS1_FlagsScope detail("ZORCRJVM", RAS1_ERROR | RAS1_DETAIL);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sendThrough(*program), 140u);
  EXPECT_EQ(initiations(), 11u);
  EXPECT_EQ(count("Unable to reconnect to RVDClient JVM for directory server1 - maximum retry limit reached"), 3u);

  // A new define reuses the program and its client, and the count starts again.
  EXPECT_EQ(define(), 138u);
  EXPECT_EQ(program->getRetryCount(), 0);
  EXPECT_EQ(sendThrough(*program), 140u);
  EXPECT_EQ(initiations(), 12u);
  EXPECT_EQ(program->getRetryCount(), 1);
}

TEST_F(RetriesAndRounds, AServerThatIsNotActiveGetsNoReconnectAttempt) {
  Manager::RemoteJVM* program = refusedProgram();
  ASSERT_NE(program, nullptr);
  ASSERT_FALSE(HasFailure());
  // The client's first creation goes through the program too.
  ASSERT_TRUE(eventually([&] { return program->getRetryCount() >= 1; }, remotetest::kLoadedMs));
  const std::size_t before = initiations();
  const int retries = program->getRetryCount();
  // Every attempt, sent or not, ends in this message.
  const std::size_t attempts = count("ZORA0137E");

  // Inactive, the server's collector connection is shut down too.
  server1()->setStatus(ZORApplicationServerBase::NotActive);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sendThrough(*program), 140u);
  EXPECT_EQ(initiations(), before);
  EXPECT_EQ(count("ZORA0137E"), attempts);
  EXPECT_EQ(program->getRetryCount(), retries);  // not counted as failures either

  // Active again, the next send tries (and fails on the closed connection).
  server1()->setStatus(ZORApplicationServerBase::Active);
  EXPECT_EQ(sendThrough(*program), 140u);
  EXPECT_EQ(count("ZORA0137E"), attempts + 1);
  EXPECT_EQ(program->getRetryCount(), retries + 1);
}

TEST_F(RetriesAndRounds, PeriodicPingAndRefreshSkipASuspendedClientAndEnumerationDoesNot) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  ZORApplicationServerBase* server = server1();
  Manager::RemoteRVDClient* served = manager_->findProgram(server)->getClients().at(0);
  // Whatever the first rounds queued to the client is served before this.
  Manager::EPMCollectionRequest settle(Manager::PingMask, nullptr);
  served->processRequest(&settle, ZORServiceTask::Synchronous);
  RAS1_FlagsScope detail("ZORCRRVC", RAS1_ERROR | RAS1_DETAIL);

  struct Case {
    const char* name;
    bool suspended;
    std::size_t roundsServed;  // ping and refresh lines
  };
  const Case cases[] = {{"suspended", true, 0}, {"resumed", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A round's request ends (and frees its kind for the next round) only
    // after its trace line: one served behind it means it has ended.
    Manager::EPMCollectionRequest behind(Manager::PingMask, nullptr);
    served->processRequest(&behind, ZORServiceTask::Synchronous);
    if (c.suspended)
      ASSERT_EQ(manager_->suspendCollectingResourceData(server), 0u);
    else
      ASSERT_EQ(manager_->resumeCollectingResourceData(server), 0u);
    capture_.clear();
    const std::size_t lists = fake->count(23);
    EXPECT_EQ(manager_->pingApplicationServers(nullptr), 0u);
    EXPECT_EQ(manager_->refreshNameCache(nullptr), 0u);
    EXPECT_EQ(manager_->enumerateApplicationServers(), 0u);
    // The client serves its queue in order: once the enumeration is served,
    // so is whatever was queued before it. An enumeration that finds a
    // server not suspended asks for that server's name cache itself, behind
    // it on the same queue: only the lines ahead of it are the rounds'.
    const char* const enumerated = "Calling to enumerate application servers";
    ASSERT_TRUE(eventually([&] { return count(enumerated) == 1u; }, remotetest::kLoadedMs));
    EXPECT_TRUE(eventually([&] { return fake->count(23) > lists; }, remotetest::kLoadedMs));
    EXPECT_EQ(countBefore("Calling to ping application server", enumerated), c.roundsServed);
    EXPECT_EQ(countBefore("Calling to Refresh Name Cache", enumerated), c.roundsServed);
  }
}

TEST_F(RetriesAndRounds, ADefineReusesAClientThatHasLostItsId) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  Manager::RemoteJVM* program = manager_->findProgram(server1());
  Manager::RemoteRVDClient* lost = program->getClients().at(0);
  // The entry that connected() waits for is made while the client still
  // serves the first enumeration, which queues more work behind it: the
  // first ping here is served after the enumeration, the second after what
  // it queued. Left in the queue, that work would be one more reconnect.
  for (int i = 0; i < 2; ++i) {
    Manager::EPMCollectionRequest settle(Manager::PingMask, nullptr);
    lost->processRequest(&settle, ZORServiceTask::Synchronous);
  }

  // The client is gone on the remote side and cannot be made again.
  RVDFault refuse;
  refuse.kind = RVDMisbehaviour::Failure;
  refuse.code = 151;
  fake->setFault(22, refuse);
  lost->disconnected();
  ASSERT_EQ(lost->getClientId(), -1);
  ASSERT_FALSE(manager_->lookupAppServer(server1()).found);
  for (int i = 0; i < 3; ++i) {
    Manager::EPMCollectionRequest ping(Manager::PingMask, nullptr);
    lost->processRequest(&ping, ZORServiceTask::Synchronous);
    EXPECT_EQ(ping.getReturnCode(), 140u);
  }
  EXPECT_EQ(lost->getReconnectCount(), 3);

  // No client serves server1 any more; the one without an id is taken again.
  EXPECT_EQ(define(), 138u);
  ASSERT_EQ(program->getClients().size(), 1u);
  EXPECT_EQ(program->getClients().at(0), lost);
  EXPECT_EQ(lost->getReconnectCount(), 0);

  // Once the remote side makes clients again, it serves server1 again.
  fake->setFault(22, RVDFault{});
  Manager::EPMCollectionRequest ping(Manager::PingMask, nullptr);
  lost->processRequest(&ping, ZORServiceTask::Synchronous);
  EXPECT_EQ(ping.getReturnCode(), 0u);
  EXPECT_EQ(lost->getClientId(), 7);
  EXPECT_TRUE(connected());
}

}  // namespace
