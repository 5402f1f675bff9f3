// A real agent on a temporary configuration folder: its configuration file
// is written by the test, its collector port is a free one, and it is
// deleted (stopping everything it started) at the end of each test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "agent/Agent.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"

namespace agenttest {

// A TCP port nobody listens on right now.
inline unsigned short freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline std::string systemName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name(host);
  return name.substr(0, name.find('.'));
}

class AgentWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    ASSERT_TRUE(registerSampleTypes());
    IRA_TestReset();
    dir_ = std::filesystem::temp_directory_path() /
           ("zoragent_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    port_ = freePort();
    ::setenv("ZOR_CONFIG_DIR", dir_.c_str(), 1);
  }

  void TearDown() override {
    agent_.reset();
    ::unsetenv("ZOR_CONFIG_DIR");
    ::unsetenv("ZOR_AGENT_COMPONENT_TRACE");
    ::unsetenv("ZOR_INTERNAL_TRACE");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The configuration file's path for this host.
  std::filesystem::path configPath() const { return dir_ / (systemName() + "_zr.cfg"); }

  // Writes the file: the collector port first, then extra.
  void writeConfig(const std::string& extra = "") {
    std::ofstream out(configPath());
    out << "[Advanced_Agent_Config]\nZOR_PORT=" << port_ << "\n" << extra;
  }

  ZORAgent& start(const std::string& extra = "") {
    writeConfig(extra);
    ZORAgent::kRegistryLoadDelaySeconds.store(0);
    agent_ = std::make_unique<ZORAgent>(nullptr);
    // What Process does first: until then the registry holds its lock for
    // the load, and every walk (the housekeeper's first sweep too) waits.
    if (agent_->getRegistry()) agent_->getRegistry()->start();
    return *agent_;
  }

  // True once the agent's listener holds the collector port: a collector
  // that connects earlier finds nobody there.
  bool listening() {
    ZORProfilerSocketMonitor* listener = agent_ ? agent_->getListener() : nullptr;
    if (!listener) return false;
    for (int i = 0; i < 1000; ++i) {
      if (listener->getListeningPort() == port_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The registry's server (named `name`, when given) once it has adopted
  // its collector: the listener hands the collector over after answering
  // the ping and the server's profiler thread adopts it, so neither the
  // answer nor a connection means the adoption has ended.
  ZORApplicationServerBase* connectedServer(const std::string& name = "") {
    ZORApplicationContext* registry = agent_->getRegistry();
    for (int i = 0; i < 1000; ++i) {
      {
        ZORLockGuard hold(registry->getLock(), ZORLock::Shared);
        for (ZORApplicationServerBase* server : registry->servers())
          if ((name.empty() || server->getServerName() == name) && adopted(*server)) return server;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  static bool adopted(const ZORApplicationServerBase& server) {
    const auto* concrete = dynamic_cast<const ZORApplicationServer*>(&server);
    if (concrete && concrete->isAdopting()) return false;
    return server.isConnectedWithProfiler() && server.getStatus() == ZORApplicationServerBase::Active;
  }

  static int& counter() {
    static int n = 0;
    return n;
  }

  std::filesystem::path dir_;
  unsigned short port_ = 0;
  std::unique_ptr<ZORAgent> agent_;
  RAS1_Capture capture_;
};

}  // namespace agenttest
