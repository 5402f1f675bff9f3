// The agent object itself: its switches, its path prefix, the collector
// port it listens on, the command callback, the table loader and an
// orderly end of what it started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/ConfigParms.h"
#include "agent/ShutdownSignalHandler.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "appserver/SystemCommandManager.h"
#include "platform/Ctira.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ProductEventSample.h"
#include "tests/agent/AgentFixture.h"

namespace {

using agenttest::AgentWorld;

// With the fixture's defaults, start() leaves the agent initialised and not terminating, with a
// component trace present. The config prefix is the fixture directory, a slash, the system name
// and an underscore. The parsed collector port and the listener's bound port both equal port_.
TEST_F(AgentWorld, StartsWithEveryTaskAndTheComponentTraceOn) {
  ZORAgent& agent = start();
  EXPECT_EQ(agent.isInitialised(), 1);
  EXPECT_EQ(agent.isTerminating(), 0);
  EXPECT_NE(agent.getComponentTrace(), nullptr);
  EXPECT_EQ(agent.getComponentTrace()->getTraceTitle(), "HXS Agent Framework Internal Trace Table Contents");
  EXPECT_EQ(agent.getConfigPathPrefix(), dir_.string() + "/" + agenttest::systemName() + "_");
  EXPECT_EQ(agent.getConfigParms()->getCollectorSessionPort(), port_);
  EXPECT_EQ(agent.getListener()->getPort(), port_);
  EXPECT_NE(agent.getCommandManager(), nullptr);
  EXPECT_EQ(agent.getInternalTraceFlags(), 0);
  // IRA_TestRegistration reports what the agent registered with the platform layer during start: a
  // table loader, a command callback, the "ZR" command prefix, and affinity and currency lists
  // whose last entries are checked below.
  const IRA_Registration registration = IRA_TestRegistration();
  EXPECT_TRUE(registration.loaderRegistered);
  EXPECT_TRUE(registration.callbackRegistered);
  EXPECT_EQ(registration.commandPrefix, "ZR");
  // Two affinities are required before indexing size() - 2; with fewer, that subscript would wrap
  // around to a huge index.
  ASSERT_GE(registration.affinities.size(), 2u);
  EXPECT_EQ(registration.affinities[registration.affinities.size() - 2], "0000000000000000000000000000001000000000000");
  EXPECT_EQ(registration.affinities.back(), "AFF_FEAT_INTERNATIONALIZATION");
  EXPECT_EQ(registration.currencies.back(), std::make_pair(2, 10));
  // strnlen stops at the first NUL or after 9 bytes, so the version text must be the buffer's
  // content up to its terminator, at most nine characters long.
  EXPECT_EQ(agent.getVersionText().size(), strnlen(agent.versionBuffer(), 9));
  // capture_ is filled during start(), which logs the parsed configuration block that begins with
  // this heading.
  EXPECT_TRUE(capture_.contains("ZORAgent configuration parameters:"));
}

// One environment setting and the outcome expected from it: componentTrace and internalTrace are
// written to the two environment variables, and traceOn, flags and tableSize are the results the
// agent must show.
struct Switches {
  const char* componentTrace;
  bool traceOn;
  const char* internalTrace;
  int flags;
  int tableSize;
};

class AgentSwitches : public AgentWorld, public ::testing::WithParamInterface<Switches> {};

TEST_P(AgentSwitches, OnlyACapitalNoStopsTheComponentTraceAndTraceWordsIgnoreCase) {
  const Switches& s = GetParam();
  ::setenv("ZOR_AGENT_COMPONENT_TRACE", s.componentTrace, 1);
  ::setenv("ZOR_INTERNAL_TRACE", s.internalTrace, 1);
  ZORAgent& agent = start();
  // The rows show that only the exact uppercase "NO" removes the component trace; "no" and the
  // empty string leave it on.
  EXPECT_EQ(agent.getComponentTrace() != nullptr, s.traceOn);
  EXPECT_EQ(agent.getInternalTraceFlags(), s.flags);
  EXPECT_EQ(agent.getTraceTableSize(), s.tableSize);
  if (!s.traceOn) {
    // With no component trace, saveComponentTraceEntry returns 0 and does not take the entry, so
    // the test deletes it to avoid a leak.
    auto* entry = new ZORAgentFrameworkComponentTraceEntry("ZORAPP");
    EXPECT_EQ(agent.saveComponentTraceEntry(entry), 0);  // the caller keeps it
    delete entry;
  }
}

// Internal trace words match regardless of case: "public", "YES", "Private" and "restricted" each
// give their own flag set and a 200-entry table. "NO", and "minor " (note the trailing blank),
// give flags 0 and no table.
INSTANTIATE_TEST_SUITE_P(Values, AgentSwitches,
                         ::testing::Values(Switches{"NO", false, "public", 0x0200, 200},
                                           Switches{"no", true, "YES", 0x1e00, 200},
                                           Switches{"YES", true, "Private", 0x0e00, 200},
                                           Switches{"", true, "restricted", 0x0600, 200},
                                           Switches{"NO", false, "NO", 0, 0},
                                           Switches{"NO", false, "minor ", 0, 0}));

TEST_F(AgentWorld, TheComponentTraceKeepsTheFiftyNewestEntries) {
  ZORAgent& agent = start();
  // Each of the 51 saves returns 1, meaning the trace accepted and kept the entry, yet the count
  // afterwards is 50: adding past fifty removes an entry rather than growing the trace.
  for (int i = 0; i < 51; ++i) EXPECT_EQ(agent.saveComponentTraceEntry(new ZORAgentFrameworkComponentTraceEntry("T")), 1);
  EXPECT_EQ(agent.getComponentTrace()->entries(), 50u);
  ZORAgentFrameworkComponentTraceEntry entry("ZORSERVLT");
  // The entry's type text is a fixed phrase followed by the table name it was built with.
  EXPECT_EQ(entry.getTraceEntryType(), "HXS agent framework processing request for table ZORSERVLT");
}

TEST_F(AgentWorld, ADirectoryEndingInASeparatorGetsNoFurtherSlash) {
  ::setenv("ZOR_CONFIG_DIR", (dir_.string() + "/").c_str(), 1);
  EXPECT_EQ(start().getConfigPathPrefix(), dir_.string() + "/" + agenttest::systemName() + "_");
}

TEST(CollectorPort, OnlyAPortOfOneTo65535IsUsed) {
  // Values from 1 to 65535 pass through unchanged. Zero, negatives and values above 65535 fall
  // back to 63335, and out-of-range values are also logged. 70000 is rejected rather than cut to
  // 16 bits, which would give 70000 - 65536 = 4464.
  EXPECT_EQ(ZORAgent::effectiveCollectorPort(8080), 8080);
  EXPECT_EQ(ZORAgent::effectiveCollectorPort(65535), 65535);
  EXPECT_EQ(ZORAgent::effectiveCollectorPort(0), 63335);
  // The capture starts here, so the message checked at the end is logged by one of the
  // out-of-range calls that follow.
  RAS1_Capture capture;
  EXPECT_EQ(ZORAgent::effectiveCollectorPort(70000), 63335);  // not 4464
  EXPECT_EQ(ZORAgent::effectiveCollectorPort(-5), 63335);
  EXPECT_TRUE(capture.contains("Collector session port 70000 is not a port"));
}

TEST_F(AgentWorld, ATakeActionCommandForNoServerEndsAsNotFound) {
  start();
  // With no server named server1 in the registry, a START command with neither of the optional
  // arguments comes back as result 7, with the ZORCOMND.RESULT attribute set to enum 3.
  const auto answer = zor::framework::sendCommand(std::nullopt, std::nullopt, "ZR:START server1");
  EXPECT_EQ(answer.result, 7);
  EXPECT_EQ(answer.message, "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=3;~");
}

TEST_F(AgentWorld, TheLoaderRegistersTheTwentyNineTables) {
  start();
  // LoadAgents returns 0 on success and registers 29 tables in a fixed order: ZORAPP comes first
  // and ZORAPSRV second.
  EXPECT_EQ(ZORAgent::LoadAgents(), 0u);
  EXPECT_EQ(zor::framework::tables().size(), 29u);
  EXPECT_EQ(zor::framework::tables().front().name, "ZORAPP");
  EXPECT_EQ(zor::framework::tables()[1].name, "ZORAPSRV");
}

// The runner is stopped and deleted: LeakSanitizer would report it, and its
// thread would log through a deleted environment.
TEST_F(AgentWorld, TheCommandRunnerEndsWithTheAgent) {
  ZORAgent& agent = start();
  // Queuing a command that ends at once gives the manager a running command thread that the
  // teardown below has to stop and delete.
  agent.getCommandManager()->QueueCommand("/bin", "true", "");
  // Destroying the agent here runs its teardown while the queued command may still be in progress;
  // the test passes only if that produces no crash and no sanitizer report.
  agent_.reset();
  SUCCEED();
}

// A script that ends while the agent is torn down, after the bounded wait
// for it: its runner must neither finish its message nor end its thread
// through the environment that is going. The runner is held inside its
// message's product event until the teardown has returned, or for three
// seconds when the teardown (rightly) waits for that message.
TEST_F(AgentWorld, AScriptEndingDuringTeardownLeavesTheGoingEnvironmentAlone) {
  ZORAgent& agent = start();
  const std::filesystem::path script = dir_ / "gate.sh";
  // The script polls every 10 ms for a file named "go" in the test directory, so it cannot finish
  // until the test creates that file.
  std::ofstream(script) << "#!/bin/sh\nwhile [ ! -e " << (dir_ / "go").string() << " ]; do sleep 0.01; done\n";
  // owner_all includes the execute bit, which the runner needs to start the script.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::atomic<bool> inMessage{false};
  std::atomic<bool> tornDown{false};
  // The emitter holds back only events whose message id starts with ZORA0071 (rfind at position 0
  // tests for a prefix). It sleeps 10 ms at a time, for up to 300 rounds (about 3 s), or until
  // tornDown is set.
  agent.getProductEventCollector()->setEmitter([&](const ZORProductEventSample& event) -> unsigned {
    if (event.msgId().rfind("ZORA0071", 0) != 0) return 0;
    inMessage.store(true);
    for (int i = 0; i < 300 && !tornDown.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  });
  // The teardown's wait for the command manager is cut to 1 second so it gives up while the runner
  // is still held. The previous value is kept in wait and restored once the teardown has returned.
  const long wait = ZORAgent::kCommandManagerWaitSeconds.exchange(1);
  agent.getCommandManager()->QueueCommand(dir_.string(), "gate.sh", "server1");
  // Creating "go" lets the script exit, after which the runner emits its ZORA0071 event and
  // becomes stuck in the emitter.
  std::ofstream(dir_ / "go").close();
  // Waits up to 30 s (3000 × 10 ms) for the runner to enter the emitter, so the teardown is
  // certain to start while the runner is inside its message.
  for (int i = 0; i < 3000 && !inMessage.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(inMessage.load());
  agent_.reset();
  // This is set only after reset() has returned, so the runner's event cannot finish, and its
  // thread cannot end, before the environment has gone.
  tornDown.store(true);
  ZORAgent::kCommandManagerWaitSeconds.store(wait);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the runner's turn: AddressSanitizer would speak
  SUCCEED();
}

TEST(SignalWatcher, SignalsReachTheFrameworkThroughTheWatcher) {
  ZORShutdownSignalWatcher watcher;
  ASSERT_TRUE(watcher.start());
  // Raises ZORAMAIN's trace flags for this scope, so the watcher's "Receive Signal" line is
  // written where the capture can see it.
  RAS1_FlagsScope flow("ZORAMAIN", 0xC0);
  RAS1_Capture capture;
  ::raise(SIGQUIT);
  ::raise(SIGTERM);
  // SIGQUIT and SIGTERM are delivered through the watcher asynchronously. The loop waits up to 5 s
  // (500 × 10 ms) for the SIGTERM line, number 15, to appear.
  for (int i = 0; i < 500 && !capture.contains("Receive Signal = 15"); ++i) ::usleep(10000);
  EXPECT_TRUE(capture.contains("Receive Signal = "));
  watcher.stop();
  ::raise(SIGTERM);  // after the watcher: absorbed by the pipe
  // Restores the default dispositions so that later tests in the same process do not inherit
  // handlers that the watcher installed.
  std::signal(SIGQUIT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace
