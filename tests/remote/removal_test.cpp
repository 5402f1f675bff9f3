// A server removed while the remote road still works for it: a define in
// the proxy's hands, an enumeration answer about to be applied. Each window
// is widened by a sleeping override, so that the removal lands inside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "remote/RVDSample.h"
#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;

constexpr auto kWindow = std::chrono::seconds(2);

class WidenedManager : public Manager {
 public:
  ZORReturnCode process(EPMCollectionRequest* request, int markComplete) override {
    const bool define = request->getRequestMask() == DefineClientMask;
    if (define && widenDefine.exchange(false)) {
      defineEntered.store(true);
      std::this_thread::sleep_for(kWindow);
      const ZORReturnCode rc = Manager::process(request, markComplete);
      defineResult.store(rc);
      defineLeft.store(true);
      return rc;
    }
    return Manager::process(request, markComplete);
  }

  ZORReturnCode handleAppServerSamples(const SampleSet& samples, RemoteRVDClient* client,
                                       ZORApplicationServerBase* server) override {
    if (!widenAnswer.exchange(false)) return Manager::handleAppServerSamples(samples, client, server);
    answerEntered.store(true);
    std::this_thread::sleep_for(kWindow);
    const ZORReturnCode rc = Manager::handleAppServerSamples(samples, client, server);
    answerLeft.store(true);
    return rc;
  }

  // A refusal inside an answer's update: the entry lookup of this thread
  // throws once, as the entry's allocation would.
  AppServer* findAppServer(const ZORApplicationServerBase* server, ZORLock::LockRequestType type) override {
    if (refuseOn.load() == std::this_thread::get_id()) {
      refuseOn.store(std::thread::id());
      throw std::bad_alloc();
    }
    return Manager::findAppServer(server, type);
  }

  std::atomic<std::thread::id> refuseOn{};
  std::atomic<bool> widenDefine{false};
  std::atomic<bool> defineEntered{false};
  std::atomic<bool> defineLeft{false};
  std::atomic<unsigned> defineResult{0};
  std::atomic<bool> widenAnswer{false};
  std::atomic<bool> answerEntered{false};
  std::atomic<bool> answerLeft{false};
};

class Removal : public remotetest::RemoteWorld {
 protected:
  void SetUp() override {
    RemoteWorld::SetUp();
    auto widened = std::make_unique<WidenedManager>();
    widened_ = widened.get();
    agent_->setProxy(nullptr);
    manager_ = std::move(widened);
    manager_->limits().pingWait = std::chrono::seconds(5);
    agent_->setProxy(manager_.get());
  }

  void remove(ZORApplicationServerBase* server) {
    server->setStatus(ZORApplicationServerBase::NotActive);
    ASSERT_EQ(registry_->deleteAppServerContext(server), 0u);
  }

  WidenedManager* widened_ = nullptr;
};

TEST_F(Removal, ADefineInHandWhenItsServerGoesBuildsNothing) {
  widened_->widenDefine.store(true);
  startManager();
  const zortest::RVDScript remote = script();
  connectServer1(&remote);  // the collector's arrival queues the define
  ASSERT_TRUE(eventually([&] { return widened_->defineEntered.load(); }));
  remove(server1());
  ASSERT_TRUE(eventually([&] { return widened_->defineLeft.load(); }));
  EXPECT_EQ(widened_->defineResult.load(), 171u);
  EXPECT_EQ(manager_->programCount(), 0u);
  EXPECT_EQ(manager_->appServerCount(), 0u);
  // No program was started, so nobody asked the collector for one.
  EXPECT_TRUE(collector_->initiations().empty());
}

TEST_F(Removal, AnEnumerationAnswerInHandWhenItsServerGoesLeavesNoEntry) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  const char* const started = "ZORA0067I Started collecting resource data for server1";
  // Told after its entry was made: the line may follow the entry.
  ASSERT_TRUE(eventually([&] { return count(started) == 1; }));
  widened_->widenAnswer.store(true);
  ASSERT_EQ(manager_->enumerateApplicationServers(), 0u);
  ASSERT_TRUE(eventually([&] { return widened_->answerEntered.load(); }));
  remove(server1());
  ASSERT_TRUE(eventually([&] { return widened_->answerLeft.load(); }));
  EXPECT_EQ(manager_->programCount(), 0u);
  EXPECT_EQ(manager_->appServerCount(), 0u);
  // The server under destruction was not told it is connected again.
  EXPECT_EQ(count(started), 1u);
  EXPECT_TRUE(fake->waitForEnd());
}

TEST_F(Removal, AClientThatIsStoppingMakesNoEntry) {
  startManager();
  const zortest::RVDScript remote = script();
  connectServer1(&remote);
  ASSERT_TRUE(connected());
  Manager::RemoteJVM* program = manager_->findProgram(server1());
  Manager::RemoteRVDClient* rvd = program->getClients().at(0);
  manager_->removeAppServersRelatedToClient(rvd);
  rvd->shutdown();
  Manager::SampleSet answer;
  auto description = std::make_unique<ZORRVDSample>();
  description->saveStringData(ZORRVDSample::TextKey, remotetest::kDescription);
  answer.push_back(std::move(description));
  EXPECT_EQ(manager_->handleAppServerSamples(answer, rvd, server1()), 171u);
  EXPECT_FALSE(manager_->lookupAppServer(server1()).found);
}

TEST_F(Removal, ARefusalInsideAnAnswersUpdateStillEndsIt) {
  startManager();
  const zortest::RVDScript remote = script();
  connectServer1(&remote);
  ASSERT_TRUE(connected());
  Manager::RemoteRVDClient* rvd = manager_->findProgram(server1())->getClients().at(0);
  Manager::SampleSet answer;
  auto description = std::make_unique<ZORRVDSample>();
  description->saveStringData(ZORRVDSample::TextKey, remotetest::kDescription);
  answer.push_back(std::move(description));
  widened_->refuseOn.store(std::this_thread::get_id());
  EXPECT_THROW(manager_->handleAppServerSamples(answer, rvd, server1()), std::bad_alloc);
  // Left raised, the count would hold the release below for ever. The
  // client's own answer may still be ending its update.
  ASSERT_TRUE(eventually([&] { return manager_->updatesUnderWay(server1()) == 0; }));
  remove(server1());
  EXPECT_EQ(manager_->programCount(), 0u);
  EXPECT_EQ(manager_->appServerCount(), 0u);
}

}  // namespace
