// The world of the remote road: the server world of the model's tests, a
// real collector listener on a port of 127.0.0.1, a real remote resource
// manager as the agent's proxy, a test collector that is server1 and
// answers request 42, and the fake remote client it starts in-process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "appserver/ApplicationServer.h"
#include "remote/RemoteCollection.h"
#include "remote/RemoteJVM.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "remote/RemoteRVDClient.h"
#include "remote/RemoteResourceManager.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/support/FakeRVDClient.h"
#include "tests/support/RVDClientLauncher.h"
#include "transport/Buffer.h"

namespace remotetest {

// For waits on work other threads do: on a loaded machine they can be held
// off far longer than on an idle one, and a wait that holds no failure back
// costs nothing when the event comes at once.
inline constexpr int kLoadedMs = 60000;

template <class Condition>
bool eventually(Condition condition, int timeoutMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline constexpr int kToken = 0x09ABCDEF;
inline const char* const kDescription =
    "instanceName=server1\nprocessId=4321\nstdoutFileName=/logs/out=1.log\nstderrFileName=/logs/err.log\n"
    "verboseGCFileName=/logs/gc.log\nstartTime=1700000000000\nclusterName=clusterA\nhxsNodeName=nodeB\n"
    "hxsCellName=cellC\n";

// A manager and one program with no socket under it, for the frame step and
// the requests it completes: bodies go in by hand, no listener or client runs.
class ProgramWorld : public apptest::ServerWorld {
 protected:
  using Program = ZORRemoteResourceManager::RemoteJVM;

  void SetUp() override {
    ServerWorld::SetUp();
    ASSERT_TRUE(registerRemoteCollection());
    manager_ = std::make_unique<ZORRemoteResourceManager>();
    program_ = std::make_unique<Program>(nullptr, manager_.get());
  }
  void TearDown() override {
    program_.reset();
    manager_.reset();
    Program::setNextTokensForTest({});
    ServerWorld::TearDown();
  }

  // One body through the frame step, with `current` the request in hand.
  Program::FrameResult step(const std::string& body, ZORRemoteResourceManager::RemoteJVMSocketRequest* current,
                            const Program::ReplySink& reply) {
    ZORBuffer buffer(body);
    return program_->processFrame(buffer, current, program_->pendingRequests(), reply);
  }

  std::unique_ptr<ZORRemoteResourceManager> manager_;
  std::unique_ptr<Program> program_;
};

class RemoteWorld : public apptest::ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    monitor_.reset();  // the real listener takes its place
    ASSERT_TRUE(registerRemoteCollection());
    ZORProfilerSocketMonitor::kFirstFrameSeconds.store(2);
    ZORProfilerSocketMonitor::kRetrySeconds.store(1);
    ZORRemoteResourceManager::RemoteJVM::setNextTokensForTest({kToken});
    listener_ = std::make_unique<ZORProfilerSocketMonitor>(0);
    ASSERT_EQ(listener_->startBackgroundThread(), 1);
    ASSERT_TRUE(eventually([&] { return listener_->getListeningPort() != 0; }));
    port_ = listener_->getListeningPort();
    manager_ = std::make_unique<ZORRemoteResourceManager>();
    manager_->limits().pingWait = std::chrono::seconds(5);
    agent_->setProxy(manager_.get());
  }

  void TearDown() override {
    // The agent's order: listener, proxy and registry shut down; then the
    // registry destroyed before the proxy.
    if (listener_) listener_->shutdown();
    if (manager_) manager_->shutdown();
    if (registry_) registry_->shutdown();
    registry_.reset();
    agent_->setProxy(nullptr);
    manager_.reset();
    listener_.reset();
    collector_.reset();
    launcher_.reset();
    ZORRemoteResourceManager::RemoteJVM::setNextTokensForTest({});
    ZORProfilerSocketMonitor::kFirstFrameSeconds.store(10);
    ZORProfilerSocketMonitor::kRetrySeconds.store(60);
    ServerWorld::TearDown();
  }

  void startManager() { ASSERT_EQ(manager_->startBackgroundThread(), 1); }

  // server1's collector pings the listener; with a script, every request 42
  // it answers with success starts a fake remote client with that script.
  void connectServer1(const zortest::RVDScript* script) {
    if (script) launcher_ = std::make_unique<zortest::RVDClientLauncher>(*script);
    collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
    ASSERT_TRUE(collector_->connected());
    if (launcher_) launcher_->attach(*collector_);
    ASSERT_TRUE(collector_->sendPing(zortest::PingFields{}));
    ASSERT_TRUE(collector_->readAnswer(10000));
    collector_->start();
    ASSERT_TRUE(eventually([&] { return server1() != nullptr; }));
    // The adoption runs on the server's profiler thread after the answer: a
    // program defined before it ends would find the server not yet active.
    // The listener registers the server already active and sends the answer
    // before it hands the collector over, so neither the status nor the
    // adoption flag says the hand-over happened: only the kept connection
    // does. A hand-shake sent before it fails on the closed socket, and that
    // failure also marks the server inactive.
    ASSERT_TRUE(eventually([&] {
      auto* server = dynamic_cast<ZORApplicationServer*>(server1());
      return server && server->isConnectedWithProfiler() && !server->isAdopting() &&
             server->getStatus() == ZORApplicationServerBase::Active;
    }, kLoadedMs));
  }

  ZORApplicationServerBase* server1() {
    ZORAutoLock hold(registry_->getLock(), ZORLock::Shared);
    for (ZORApplicationServerBase* server : registry_->servers())
      if (server->getServerName() == "server1") return server;
    return nullptr;
  }

  zortest::FakeRVDClient* client(std::size_t n = 0) {
    if (!launcher_ || !launcher_->waitForClients(n + 1)) return nullptr;
    return launcher_->client(n);
  }

  static zortest::RVDScript script() {
    zortest::RVDScript script;
    script.clientId = 7;
    script.descriptions.push_back({kDescription, std::nullopt, ""});
    return script;
  }

  // Until the client's entry for server1 is there (the enumeration ran).
  bool connected() {
    return eventually([&] { return manager_->lookupAppServer(server1()).found; });
  }

  // The manager's thread running, server1 connected with a fake client on
  // `remote` and the client's entry made; the client, or null with the
  // failure recorded. The launcher keeps its own copy of the script.
  zortest::FakeRVDClient* startWithClient(const zortest::RVDScript& remote = script()) {
    startManager();
    if (HasFatalFailure()) return nullptr;
    connectServer1(&remote);
    if (HasFatalFailure()) return nullptr;
    if (!connected()) {
      ADD_FAILURE() << "no client entry for server1";
      return nullptr;
    }
    return client();
  }

  std::size_t count(const std::string& fragment) const {
    std::size_t n = 0;
    for (const std::string& text : capture_.texts())
      if (text.find(fragment) != std::string::npos) ++n;
    return n;
  }

  unsigned short port_ = 0;
  std::unique_ptr<ZORProfilerSocketMonitor> listener_;
  std::unique_ptr<ZORRemoteResourceManager> manager_;
  std::unique_ptr<zortest::RVDClientLauncher> launcher_;
  std::unique_ptr<zortest::ScriptedCollector> collector_;
};

}  // namespace remotetest
