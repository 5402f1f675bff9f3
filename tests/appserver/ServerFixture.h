// The minimum world of a server: an agent environment with every sample type
// registered, a fake agent (configuration, registry, optional proxy), a
// server socket on 127.0.0.1 whose connections the listener's monitor
// disposes of, and a listener helper that adopts a scripted collector the
// way the listener does.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "appserver/AgentConfigParms.h"
#include "appserver/AgentServices.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "appserver/ResourceManagerProxy.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/ScriptedCollector.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/Response.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace apptest {

// The values of the default set as the configuration object sets them.
inline void fillDefaults(ZORAppServerConfigParms& set) {
  set.setName("All Application Servers default");
  set.setBuiltInDefaults();
}

class FakeAgent : public ZORAgentServices {
 public:
  FakeAgent() {
    fillDefaults(set_);
    agent_.setSocketReceiveTimeout(300);
    agent_.setCollectorSessionPort(63335);
  }
  ZORAgentConfigParms* getConfigParms() override { return configured ? &agent_ : nullptr; }
  ZORAppServerConfigParms* getConfigParms(const char*, const char*) override { return configured ? &set_ : nullptr; }
  using ZORAgentServices::setSystemNameForTest;

  bool configured = true;
  ZORAgentConfigParms agent_;
  ZORAppServerConfigParms set_{"All Application Servers default"};
};

class ServerWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    ASSERT_TRUE(registerSampleTypes());
    IRA_TestReset();
    IRA_SetSubsystemId("host1");
    agent_ = std::make_unique<FakeAgent>();
    std::strcpy(agent_->versionBuffer(), "06.00.00");
    char folder[] = "/tmp/zor_server_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    registry_ = std::make_unique<ZORApplicationContext>((folder_ + "/host_").c_str(), 0);
    agent_->setRegistry(registry_.get());
    socket_ = std::make_unique<ZORServerSocket>("127.0.0.1", 0, "Server Socket", 10);
    ASSERT_EQ(socket_->isOpen(), 1);
    monitor_ = std::make_unique<ZORProfilerSocketMonitor>(socket_->localPort());
    monitor_->setServerSocket(socket_.get());
    ZORApplicationServerBase::kDestructorWaitSeconds.store(20);
    ZORApplicationServerBase::kMaxBatchSamples.store(1'000'000);
    ZORApplicationServerBase::kMaxBatchBytes.store(256u << 20);
    ZORApplicationServerBase::kMaxBatchSeconds.store(600);
    ZORApplicationServerBase::kTestPingSeconds.store(60);
    ZORApplicationServerBase::kIdleSeconds.store(60);
    ZORApplicationServerBase::kSliceSeconds.store(60);
    ZORApplicationServer::kLiveAnswerSeconds.store(5);
  }

  void TearDown() override {
    // Servers end (with their threads) before the sockets and the world.
    registry_.reset();
    monitor_.reset();
    socket_.reset();
    agent_.reset();
    env_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::unique_ptr<zortest::ScriptedCollector> connect(const zortest::PingFields& fields = {}) {
    auto collector = std::make_unique<zortest::ScriptedCollector>(socket_->localPort());
    EXPECT_TRUE(collector->connected());
    EXPECT_TRUE(collector->sendPing(fields));
    collector->start();
    return collector;
  }

  // Plays the listener for one connection: accept, read the ping, find the
  // owner or build a new active server, answer 1 / 6005164, foundProfiler.
  ZORApplicationServer* adopt() {
    ZORReturnCode rc;
    ZORSocketConnection* connection = socket_->clientAccept(rc, 5);
    if (!connection) return nullptr;
    std::unique_ptr<ZORBuffer> frame(connection->receive(rc, 5));
    if (!frame) return nullptr;
    std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(*frame));
    auto* ping = dynamic_cast<ZORPingRequest*>(record.get());
    if (!ping) return nullptr;
    ZORApplicationServer* owner = nullptr;
    {
      ZORAutoLock hold(registry_->getLock(), ZORLock::Shared);
      for (ZORApplicationServerBase* server : registry_->servers())
        if (server->isThisYourPing(ping) == 0) {
          owner = static_cast<ZORApplicationServer*>(server);
          break;
        }
    }
    if (!owner) {
      owner = ZORApplicationServer::buildNew(ping->getAppServerName().c_str(), ping->getServerRootDirectory().c_str(),
                                             ping->getWorkingDirectory().c_str(), nullptr, ping->getPlatform().c_str(),
                                             ping->getLocaleName().c_str(), nullptr, ZORApplicationServerBase::SupportedServer,
                                             0, ZORApplicationServerBase::Active, rc, nullptr);
      if (!owner) return nullptr;
      registry_->defineNewAppServer(owner, true);
    }
    ZORResponse answer(1, 6005164, nullptr);
    answer.setCorrelatorId(ping->getCorrelatorId());
    answer.send(*connection);
    owner->foundProfiler(connection, ping);
    // The adoption's exchanges run on the server's profiler thread.
    if (!waitForAdoption(*owner)) return nullptr;
    return owner;
  }

  // Until the profiler thread has run the adoption handed to it.
  static bool waitForAdoption(const ZORApplicationServer& server, int timeoutMs = 60000) {
    for (int waited = 0; server.isAdopting(); waited += 5) {
      if (waited >= timeoutMs) return false;
      ::usleep(5000);
    }
    return true;
  }

  std::string folder_;  // the context file's folder
  std::unique_ptr<ZORAgentEnvironment> env_;
  std::unique_ptr<FakeAgent> agent_;
  std::unique_ptr<ZORApplicationContext> registry_;
  std::unique_ptr<ZORServerSocket> socket_;
  std::unique_ptr<ZORProfilerSocketMonitor> monitor_;
  RAS1_Capture capture_;
};

}  // namespace apptest
