// Races of the event tables, for the ThreadSanitizer tree as well: a push
// while the same table is sampled, a log file replaced while the collector
// scans it, and a server removed while its log events are sampled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/LogFile.h"
#include "platform/Framework.h"
#include "runtime/ProductEventCollector.h"
#include "samples/LogEventSample.h"
#include "tables/agents/TableAgents.h"
#include "tests/agent/AgentFixture.h"

namespace {

// Registers the table agents and starts with a log scan interval of 1 s, so the collector rescans
// log files often while a race runs. Product events go through the installed emitter, and all
// tables are loaded before each test.
class EventRaces : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_APPSRVR_LOGSCANINTERVAL=1\n");
    installProductEventEmitter(*agent_->getProductEventCollector());
    ZORAgent::LoadAgents();
  }

  // A server of the registry, without a collector.
  ZORApplicationServer* addServer(const char* name) {
    // Builds an inactive server whose subnode name is its name followed by ":host:ZORS" and adds
    // it to the registry without starting a collector. Returns nullptr if buildNew fails.
    ZORReturnCode rc;
    const std::string subnode = std::string(name) + ":host:ZORS";
    ZORApplicationServer* server = ZORApplicationServer::buildNew(
        name, "/opt/srv", "/w", subnode.c_str(), "hxs6", "en_US", "UTF-8", ZORApplicationServerBase::SupportedServer,
        0, ZORApplicationServerBase::NotActive, rc, "");
    if (!server) return nullptr;
    agent_->getRegistry()->defineNewAppServer(server, false);
    return server;
  }

  // Runs one framework sample of the named table, limited to the given subnodes when there are
  // any, and returns the number of rows it produced.
  static std::size_t sampled(const std::string& table, std::optional<std::vector<std::string>> subnodes = {}) {
    zor::framework::RequestOptions options;
    options.table = table;
    options.subnodes = std::move(subnodes);
    return zor::framework::sampleTable(options).count;
  }

  // Opens the file in append mode, so every call adds count records, numbered from zero, after
  // whatever is already there.
  void appendRecords(const std::string& path, int count) {
    std::ofstream out(path, std::ios::app);
    for (int i = 0; i < count; ++i) out << "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0001I: n" << i << "\n";
  }
};

TEST_F(EventRaces, PushesWhileTheSameTableIsSampled) {
  {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // One event is posted before the race begins, so ZORPREV has a row even if the poster has not
    // yet run when sampling starts.
    agent_->getProductEventCollector()->postProductEvent("race.cpp", "first", 1, &local, 0, "ZORA0099I first");
  }
  std::atomic<bool> stop{false};
  // The poster posts in a tight loop, so every one of the 30 samples of ZORPREV overlaps with
  // inserts into the same table.
  std::thread poster([&] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    while (!stop.load())
      agent_->getProductEventCollector()->postProductEvent("race.cpp", "poster", 1, &local, 0, "ZORA0099I racing");
  });
  std::size_t rows = 0;
  for (int i = 0; i < 30; ++i) rows = sampled("ZORPREV");
  stop.store(true);
  poster.join();
  EXPECT_GT(rows, 0u);
}

TEST_F(EventRaces, ALogFileReplacedWhileItIsScanned) {
  ZORApplicationServer* server = addServer("racer");
  ASSERT_NE(server, nullptr);
  const std::string a = (dir_ / "a.log").string();
  const std::string b = (dir_ / "b.log").string();
  appendRecords(a, 50);
  appendRecords(b, 50);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // For 3 s the server switches between the two log files every 20 ms and appends to the new one,
  // while the 1 s collector scan reads whichever file is current.
  for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
    server->setLogFile(i % 2 ? a.c_str() : b.c_str());
    appendRecords(i % 2 ? a : b, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The count check holds for any number of rows; the test fails only if the swaps crash the
  // process or a sanitizer reports.
  EXPECT_GE(sampled("ZORLOGANAL", std::vector<std::string>{server->getSubnodeName()}), 0u);
}

TEST_F(EventRaces, AServerRemovedWhileItsEventsAreSampled) {
  ZORApplicationServer* server = addServer("leaver");
  ASSERT_NE(server, nullptr);
  const std::string subnode = server->getSubnodeName();
  const std::string log = (dir_ / "leaver.log").string();
  appendRecords(log, 10);
  server->setLogFile(log.c_str());
  ZORLogFile* file = server->getLogFile();
  for (int i = 0; i < 20; ++i) {
    // Twenty events are put straight into the log file, so the sampler has rows to read while the
    // server is being removed.
    auto* event = new ZORLogEventSample();
    event->setMessage("kept");
    file->insertSample(event);
  }
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop.load()) sampled("ZORLOGANAL", std::vector<std::string>{subnode});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A return of 0 means the removal succeeded. It happens while the sampler thread is between or
  // inside samples of this subnode.
  EXPECT_EQ(agent_->getRegistry()->deleteAppServerContext(server), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.store(true);
  sampler.join();
  // Once the server is gone, its subnode yields no rows.
  EXPECT_EQ(sampled("ZORLOGANAL", std::vector<std::string>{subnode}), 0u);
}

}  // namespace
