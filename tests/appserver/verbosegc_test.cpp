// Verbose-GC collection of an adopted server, against a scripted collector
// over 127.0.0.1: the answers given before anything is sent, the start with
// its message and poll interval, the GC-only poll it brings, the stop that
// forgets the GC resources, and a collector that refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ProfilerAnchors.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;
using zortest::SeenFrame;

// Frame type of a poll; the start test reads the mask that each such frame carries.
constexpr std::uint32_t kPoll = 2;
// Frame type the agent sends to start or to stop GC collection; a start and a stop each send one,
// so the count goes from 0 to 1 to 2.
constexpr std::uint32_t kCollectGC = 15;

// Counts each sample handed over. The parms pointer is really the int that storedCollections
// passes, so this callback must be given only such a pointer. Returning 0 lets returnSamples go
// on.
unsigned countSamples(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<int*>(parms);
  return 0;
}

class VerboseGC : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    // No request data: every poll is for GC data alone.
    agent_->set_.setRequestCollectAction(0);
    agent_->set_.setGCCollectAction(1);
  }

  // A collector whose polls bring one GC sample, adopted without a GC log
  // (so nothing is asked of it yet).
  ZORApplicationServer* adoptCollector() {
    collector_ = connect();
    zortest::Batch batch;
    const auto unixSeconds = static_cast<long long>(std::time(nullptr));
    batch.bodies = {zortest::Bytes()
                        .header(2, 14)
                        .numeric(20, unixSeconds + 2177452800LL)
                        .numeric(21, 60)
                        .numeric(4, 4242)
                        .numeric(352, 4)
                        .body()};
    // Set as the default, so the polls in these tests are answered with this one GC sample without
    // queueing a batch each time.
    collector_->setDefaultBatch(batch);
    return adopt();
  }

  int storedCollections(ZORApplicationServer& server) {
    int handed = 0;
    const ZORGCAnchor all(0);
    // The address of the int goes through the callback's parms, so the result is how many samples
    // returnSamples handed to countSamples for the anchor named all.
    server.returnSamples(countSamples, reinterpret_cast<ZORSampleCallbackParms*>(&handed), &all, 0);
    return handed;
  }

  std::unique_ptr<zortest::ScriptedCollector> collector_;
};

TEST_F(VerboseGC, RefusalsComeBeforeAnyRequest) {
  ZORReturnCode rc;
  // Built with server type 2 and Active; the case list expects code 35 from it.
  std::unique_ptr<ZORApplicationServer> excluded(ZORApplicationServer::buildNew(
      "excluded", "/opt/x", "/w", nullptr, "hxs6", "en_US", nullptr,
      static_cast<ZORApplicationServerBase::AppServerType>(2), 0, ZORApplicationServerBase::Active, rc, nullptr));
  ASSERT_NE(excluded, nullptr);
  excluded->setErrLogFile("/logs/native_stderr.log");
  std::unique_ptr<ZORApplicationServer> unconnected(ZORApplicationServer::buildNew(
      "idle", "/opt/i", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::NotActive, rc, nullptr));
  ASSERT_NE(unconnected, nullptr);
  unconnected->setErrLogFile("/logs/native_stderr.log");
  ZORApplicationServer* withoutLog = adoptCollector();
  ASSERT_NE(withoutLog, nullptr);

  struct Case {
    const char* what;
    ZORApplicationServer* server;
    unsigned code;
  };
  // Each case is tried with enable 1 and with enable 0. Both must give the same code, and GC
  // collection must still be off after each call.
  for (const Case& c : {Case{"excluded from monitoring", excluded.get(), 35},
                        Case{"no collector connected", unconnected.get(), 21},
                        Case{"neither a verbose-GC log nor an error log", withoutLog, 116}}) {
    for (int enable : {1, 0}) {
      EXPECT_EQ(c.server->processGCCollectData(enable, 30, 1, 200), c.code) << c.what << " enable " << enable;
      EXPECT_EQ(c.server->collectingGCData(), 0) << c.what;
    }
  }
  // No GC request frame reached the collector, so every refusal came before anything was sent.
  EXPECT_EQ(collector_->count(1, kCollectGC), 0u);
  for (const char* message : {"ZORA0122I", "ZORA0123E", "ZORA0124I"}) EXPECT_FALSE(capture_.contains(message));
}

TEST_F(VerboseGC, StartPollsGCDataAloneAndStopForgetsTheGCResources) {
  ZORApplicationServer* server = adoptCollector();
  ASSERT_NE(server, nullptr);
  server->setErrLogFile("/logs/native_stderr.log");

  // Enable 1 with a poll of 30; afterwards getGCPollFrequency reports that 30.
  ASSERT_EQ(server->processGCCollectData(1, 30, 1, 200), 0u);
  EXPECT_TRUE(capture_.contains("ZORA0122I Started collecting verbose gc data for application server server1."));
  EXPECT_EQ(server->collectingGCData(), 1);
  EXPECT_EQ(server->getGCCollectAction(), 1);
  EXPECT_EQ(server->getGCPollFrequency(), 30);
  ASSERT_EQ(collector_->count(1, kCollectGC), 1u);
  // Only the GC request frame is checked: its body must carry the error log path set above.
  for (const SeenFrame& f : collector_->frames())
    if (f.type == kCollectGC) {
      EXPECT_NE(f.body.find("/logs/native_stderr.log"), std::string::npos);
    }

  // A timed all-types poll now asks for GC data alone.
  const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
  ASSERT_EQ(server->getOnDemandProfilerSamples(&everything), 0u);
  std::vector<std::uint64_t> masks;
  for (const SeenFrame& f : collector_->frames())
    if (f.type == kPoll) masks.push_back(f.pollMask);
  // Exactly one poll frame was sent, with this mask. Request collection is off in SetUp, so this
  // poll asks for GC data alone.
  EXPECT_EQ(masks, (std::vector<std::uint64_t>{0x20C2000}));
  // The one GC sample from the default batch is now stored.
  EXPECT_EQ(storedCollections(*server), 1);

  ASSERT_EQ(server->processGCCollectData(0, 30, 1, 200), 0u);
  EXPECT_TRUE(capture_.contains("ZORA0124I Verbose GC stopped for application server server1."));
  EXPECT_EQ(server->collectingGCData(), 0);
  EXPECT_EQ(server->getGCCollectAction(), 0);
  // Stopping puts the poll frequency back to 60 and drops the stored GC sample. The stop also
  // sends a second GC request frame.
  EXPECT_EQ(server->getGCPollFrequency(), 60);
  EXPECT_EQ(storedCollections(*server), 0);
  EXPECT_EQ(collector_->count(1, kCollectGC), 2u);
  // Without request or GC data there is nothing to poll for.
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything), 21u);
  EXPECT_FALSE(capture_.contains("ZORA0123E"));
}

TEST_F(VerboseGC, ARefusalGivesTheCollectorsCodeAndText) {
  ZORApplicationServer* server = adoptCollector();
  ASSERT_NE(server, nullptr);
  server->setErrLogFile("/logs/native_stderr.log");
  // The collector refuses with code 116 and its own text. The call returns that code, and the
  // ZORA0123E message ends with that text.
  collector_->setAnswer({false, 116, "cannot open the log"});

  EXPECT_EQ(server->processGCCollectData(1, 30, 1, 200), 116u);
  EXPECT_TRUE(capture_.contains("ZORA0123E Failed to start collecting verbose gc data for server1 with Reason: "
                                "Verbose:gc output log file not specified cannot open the log."));
  EXPECT_FALSE(capture_.contains("ZORA0122I"));
  EXPECT_EQ(server->collectingGCData(), 0);
  // The refused start does not apply the poll of 30, and the started message is never logged.
  EXPECT_NE(server->getGCPollFrequency(), 30);
  // The refusal leaves the connection in place.
  EXPECT_TRUE(server->isConnectedWithProfiler());
}

}  // namespace
