// A scripted collector over 127.0.0.1, adopted the way the listener adopts
// one: request-data collection starts, the first poll fills the model, and
// broken or hostile collectors are dropped cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "runtime/ProductEventCollector.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/support/ExampleFrames.h"

namespace {

using apptest::ServerWorld;
using zortest::Batch;
using zortest::BatchEnd;
using zortest::SeenFrame;

struct Row {
  std::string application, host, servlet, jsp;
};

unsigned copyServlet(ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase*) {
  auto* rows = reinterpret_cast<std::vector<Row>*>(parms);
  const auto* s = static_cast<const ZORSample*>(sample);
  rows->push_back({s->getStringData(9), s->getStringData(267), s->getStringData(270), s->getStringData(271)});
  return 0;
}

bool logged(const RAS1_Capture& capture, const std::string& text) { return capture.contains(text); }

// Waits for a condition the server's threads make true.
template <class Condition>
bool eventually(Condition condition, int timeoutMs = 10000) {
  // The deadline is fixed once, up front, so a slow condition cannot stretch the wait; the default
  // of 10000 ms gives the server's threads up to ten seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Checks every 10 ms until the deadline passes.
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts as met.
  return condition();
}

// A fixture that records every product event the server emits, as a pair of severity and trimmed
// description. This lets a test look for the event an adoption raises.
class CollectorLoopback : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    // The emitter is called from the server's threads, not the test's, so each append happens
    // under eventsMutex_. A test reads events_ under the same mutex.
    env_->getProductEventCollector()->setEmitter([this](const ZORProductEventSample& event) {
      char description[300] = {};
      // At most 256 bytes are copied into a zeroed buffer of 300, so a zero byte always follows
      // the text for the std::string constructor to stop at.
      event.copyMsgDesc(description, 256);
      std::string text(description);
      // If the text is empty or all blanks, find_last_not_of returns npos, and npos + 1 wraps to
      // 0. So erase(0) leaves an empty string rather than throwing.
      text.erase(text.find_last_not_of(' ') + 1);  // the field is blank padded
      std::lock_guard<std::mutex> hold(eventsMutex_);
      events_.emplace_back(event.getSeverity(), text);
      return 0u;
    });
  }

  // Guards events_ only; the fixture takes no other lock with it.
  std::mutex eventsMutex_;
  std::vector<std::pair<int, std::string>> events_;

  // GC on without a GC log: no collect-GC frame (116).
  Batch firstBatch() {
    Batch batch;
    batch.bodies = {
        zortest::abbreviationBody("/shop", "#1"),
        zortest::servletBody("#1", "host", "Cart", "/cart.jsp"),
        zortest::threadPoolBody("Default"),
        zortest::messageBody("ERROR", "Disk full", 1'700'000'000'000LL),
        zortest::keyValueBody(55, "PATH", "/usr/bin"),
        zortest::keyValueBody(41, "file.encoding", "UTF-8"),
        zortest::requestBody(1, 77),
        zortest::unknownSampleBody(18),
    };
    return batch;
  }
};

TEST_F(CollectorLoopback, AdoptedCollectorFillsTheModel) {
  agent_->set_.setRequestCollectPollFrequency(3600);  // only the first collection polls
  auto collector = connect();
  collector->queueBatch(firstBatch());
  // Taken before adopt(), so the difference checked at the end counts only the writes the adoption
  // itself makes.
  const std::size_t writesBefore = registry_->contextWrites();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);

  EXPECT_TRUE(logged(capture_, "ZORA0012I Collector session started for application server server1."));
  EXPECT_FALSE(logged(capture_, "ZORA0017I"));
  EXPECT_TRUE(logged(capture_, "ZORA0065I Started collecting request data for server1 Level=1 Capture Percent=2"));

  // The answer with correlator 77 comes only after the server has read the batch that carried that
  // request. Once it is seen, every earlier body of the batch has been handled and the model can
  // be read.
  ASSERT_TRUE(collector->waitForFrame([](const SeenFrame& f) { return f.type == 5 && f.correlator == 77; }));
  const std::vector<SeenFrame> frames = collector->frames();
  // The ping's answer, the collect-workload request, the poll, the answer to
  // the batch's ping.
  ASSERT_GE(frames.size(), 4u);
  // The first frame is the answer to the collector's ping; its value is the build level the
  // listener tests also expect in a successful answer.
  EXPECT_EQ(frames[0].type, 5u);
  EXPECT_EQ(frames[0].value, 6005164);
  EXPECT_EQ(frames[1].type, 8u);
  // Compared as hex text so that a mismatch prints both byte strings. The expected body takes the
  // correlator the server actually used, which the test cannot know in advance.
  EXPECT_EQ(zortest::toHex(frames[1].body),
            zortest::toHex(zortest::frames::frameBody(zortest::frames::CollectWorkloadA12, frames[1].correlator)));
  EXPECT_EQ(frames[2].type, 2u);
  EXPECT_EQ(zortest::toHex(frames[2].body),
            zortest::toHex(zortest::frames::frameBody(zortest::frames::Poll21C0000, frames[2].correlator)));
  EXPECT_EQ(frames[2].pollMask, 0x21C0000u);
  EXPECT_EQ(collector->count(1, 15), 0u);  // no collect-GC: no GC log

  std::vector<Row> rows;
  const ZORServletAnchor pattern("", "", "", "", 0xFFFFFFFFU);
  // The vector's address is passed as the parms pointer; copyServlet casts it back, so both casts
  // must name the same type.
  EXPECT_EQ(server->returnSamples(copyServlet, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 0), 0u);
  // Exactly one row: the batch holds a single servlet, and the all-empty pattern must not return
  // anything twice.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].application, "/shop");
  EXPECT_EQ(rows[0].servlet, "Cart");

  bool found = false;
  // Collects every event as severity:text| so that a failed expectation below prints what was
  // emitted instead of only false.
  std::string seen;
  {
    std::lock_guard<std::mutex> hold(eventsMutex_);
    for (const auto& [severity, text] : events_) {
      seen += std::to_string(severity) + ":" + text + "|";
      // The event's first word becomes its id; the rest is the description.
      if (severity == 2 && text.ends_with("Server: server1")) found = true;
    }
  }
  EXPECT_TRUE(found) << seen;
  // The PATH key-value body of the batch must land as a collector variable of the server.
  EXPECT_NE(server->findEnvVariable("PATH", ZOREnvVariableSample::CollectorVariable), nullptr);
  EXPECT_EQ(server->getEncoding(), "UTF-8");
  EXPECT_EQ(registry_->contextWrites(), writesBefore + 1 + 1);  // the definition, then the encoding
  EXPECT_TRUE(server->isConnectedWithProfiler());
}

// A broken first batch followed by a batch cut off by the connection closing. The server must mark
// what it had as obsolete, save nothing from the failed batch, go inactive, and then take the next
// collector with the same identity onto the same server object.
TEST_F(CollectorLoopback, CloseMidBatchDropsTheConnectionAndAnotherCollectorTakesOver) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto first = connect();
  Batch broken;
  broken.bodies = {zortest::threadPoolBody("Default")};
  broken.end = BatchEnd::EndSample;
  first->queueBatch(broken);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  {
    // The anchor table is read under the server's anchor lock in shared mode; the server's thread
    // writes it.
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
    ASSERT_EQ(server->getAnchorTable().anchorsOfType(73).size(), 1u);
  }
  // The next poll's batch ends with the connection.
  Batch closing;
  closing.bodies = {zortest::threadPoolBody("Other")};
  closing.end = BatchEnd::Close;
  first->queueBatch(closing);
  const ZORResourceAnchor everything(997, "");
  // Any nonzero code passes: the point is that the request returns at all once the collector
  // closes mid-batch.
  EXPECT_NE(server->getOnDemandProfilerSamples(&everything), 0u);

  EXPECT_TRUE(logged(capture_, "ZORA0015E Error The socket connection has been terminated received on socket "
                               "interface for application server server1."));
  EXPECT_TRUE(logged(capture_, "ZORA0016E"));
  EXPECT_TRUE(logged(capture_, "ZORA0018I"));
  EXPECT_EQ(server->getStatus(), ZORApplicationServerBase::NotActive);
  {
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : server->getAnchorTable().anchorsOfType(73))
      EXPECT_TRUE(anchor->isObsoletePending());
    // Still one anchor of this type: the "Other" pool from the closed batch was not stored.
    EXPECT_EQ(server->getAnchorTable().anchorsOfType(73).size(), 1u);  // the failed batch saved nothing
  }

  zortest::PingFields second;
  // A pid different from the first collector's, so the trace below names the session being ended
  // (4242) rather than the new one.
  second.pid = 4343;
  auto next = connect(second);
  // adopt() must return the very same object: name and root match, so the registry gives the
  // existing server to the new collector rather than building another.
  EXPECT_EQ(adopt(), server);
  EXPECT_TRUE(logged(capture_, "ZORA0017I"));
  EXPECT_TRUE(logged(capture_, "Terminating current DC session. DC InstanceID: 4242"));
  EXPECT_EQ(server->getStatus(), ZORApplicationServerBase::Active);
  EXPECT_TRUE(server->isConnectedWithProfiler());
}

// Two requesters meet a collector that stalls inside a frame, and then the server is destroyed
// under them. Both must return, and with the same code.
TEST_F(CollectorLoopback, SilentCollectorIsDroppedWhenItsServerIsDestroyed) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  Batch stall;
  stall.bodies = {zortest::threadPoolBody("Default")};
  stall.end = BatchEnd::StallMidFrame;
  collector->queueBatch(stall);
  // One requester is in the stalled batch, another waits for it.
  const ZORResourceAnchor everything(997, "");
  unsigned first = 0, second = 0;
  const std::size_t pollsBefore = collector->count(1, 2);
  std::thread a([&] { first = server->getOnDemandProfilerSamples(&everything); });
  // Thread b starts only once the poll count has risen, that is, once thread a's collection has
  // sent its poll. Without this, b could send the poll itself and the two roles would swap.
  ASSERT_TRUE(eventually([&] { return collector->count(1, 2) > pollsBefore; }));
  std::thread b([&] { second = server->getOnDemandProfilerSamples(&everything); });
  // Gives b time to reach its wait behind a's collection before the server goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Both threads are still inside the server when it is destroyed, so its destruction has to end
  // a's receive and release b's wait. Otherwise the joins below hang.
  registry_.reset();  // deletes the server
  a.join();
  b.join();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, first);  // it waited for the first one's collection
  EXPECT_FALSE(logged(capture_, "killed"));
}

// With the cap lowered to 5000, a batch that never ends must be cut off at the cap with code 19,
// traced, and its collector dropped.
TEST_F(CollectorLoopback, EndlessBatchEndsAtTheCap) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // The cap is a process-wide atomic, so its value carries over to later tests in the same
  // process.
  ZORApplicationServerBase::kMaxBatchSamples.store(5000);
  Batch endless;
  endless.bodies = {zortest::unknownSampleBody(17)};
  endless.end = BatchEnd::Endless;
  collector->queueBatch(endless);
  const ZORResourceAnchor everything(997, "");
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything), 19u);
  EXPECT_TRUE(logged(capture_, "more than 5000 records"));
  EXPECT_FALSE(server->isConnectedWithProfiler());
}

// Wrong answers to the collect-workload request: a failure without a code
// must not read as success.
struct BadAnswer {
  const char* name;
  zortest::Answer answer;
  unsigned expected;
};

// Runs the loopback fixture once per BadAnswer value.
class CollectRequestAnswers : public CollectorLoopback, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(CollectRequestAnswers, FailureKeepsItsCode) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // Set after adopt(), so the adoption's own requests are answered normally and only the request
  // below meets the bad answer.
  collector->setAnswer(GetParam().answer);
  // Each case also logs ZORA0073E, checked below.
  EXPECT_EQ(server->processCollectRequest(1, 2), GetParam().expected);
  EXPECT_TRUE(logged(capture_, "ZORA0073E"));
}

// A failure with a code keeps it (40). A failure with no code, or a success carrying the wrong
// correlator, both give 18. The lambda names each instance after its name field, which gtest
// requires to be unique and made of identifier characters.
INSTANTIATE_TEST_SUITE_P(Answers, CollectRequestAnswers,
                         ::testing::Values(BadAnswer{"NoCode", {false, 0, "", false, false, false}, 18},
                                           BadAnswer{"WithCode", {false, 40, "busy", false, false, false}, 40},
                                           BadAnswer{"WrongCorrelator", {true, 0, "", true, false, false}, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request body inside a poll's batch, rather than a sample, ends that batch with code 19.
TEST_F(CollectorLoopback, ARequestInTheBatchEndsItWith19) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  Batch bad;
  bad.bodies = {zortest::requestBody(6, 9)};
  collector->queueBatch(bad);
  const ZORResourceAnchor everything(997, "");
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything), 19u);
}

// With a poll frequency of one second, at least three timed polls arrive within the ten-second
// default wait. Every poll frame carries the same mask as the adoption's first poll.
TEST_F(CollectorLoopback, TimedPollsRunEverySecond) {
  agent_->set_.setRequestCollectPollFrequency(1);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(eventually([&] { return collector->count(1, 2) >= 3; }));
  for (const SeenFrame& f : collector->frames()) {
    if (f.type != 2) continue;
    EXPECT_EQ(f.pollMask, 0x21C0000u);
  }
}

}  // namespace

namespace {

// A file.encoding value holding a tab is stored as a Java property, but is not taken as the
// server's encoding and causes no extra registry write. A trace names the server and says no
// encoding was kept.
TEST_F(CollectorLoopback, AnEncodingWithAControlCharacterIsListedButNotTaken) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  ZORApplicationServerBase::endIdentityLineMinutes();
  auto collector = connect();
  Batch batch;
  batch.bodies = {zortest::keyValueBody(41, "file.encoding", "UTF\t8")};
  collector->queueBatch(batch);
  const std::size_t writesBefore = registry_->contextWrites();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->getEncoding(), "");
  const ZORHXSJavaProperty* property = server->findJavaProperty("file.encoding");
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->getValue(), "UTF\t8");
  // One write for the definition and none for the encoding. The adoption test sees two when the
  // encoding is taken.
  EXPECT_EQ(registry_->contextWrites(), writesBefore + 1);  // only the definition
  EXPECT_TRUE(capture_.contains("Encoding of application server " + server->getServerName() +
                                " holds a control character: none kept;"));
}

// The test holds the registry lock shared for the whole collection, as the listener may while it
// waits on the server's thread. If storing the new encoding needed that lock exclusively, the
// request below would block until the test ends, and the test would hang rather than fail.
TEST_F(CollectorLoopback, ARewriteDuringABatchDoesNotWaitForTheRegistrysReaders) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  Batch batch;
  batch.bodies = {zortest::keyValueBody(41, "file.encoding", "ISO-8859-1")};
  collector->queueBatch(batch);
  // A reader of the registry (the listener asking isThisYourPing) holds it
  // shared while it waits for the server's thread.
  ZORAutoLock reader(registry_->getLock(), ZORLock::Shared);
  const ZORResourceAnchor everything(997, "");
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything), 0u);
  EXPECT_EQ(server->getEncoding(), "ISO-8859-1");
}

// With a batch deadline of one second, a batch that drips slowly must end with code 30 and the
// trace. The failed batch must leave the anchor table empty, even though its thread-pool body had
// already arrived.
TEST_F(CollectorLoopback, ABatchPastItsDeadlineEndsWith30) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // Like the batch-sample cap, this limit is a process-wide atomic.
  ZORApplicationServerBase::kMaxBatchSeconds.store(1);
  Batch slow;
  slow.bodies = {zortest::threadPoolBody("Default")};
  slow.end = BatchEnd::SlowDrip;
  collector->queueBatch(slow);
  const ZORResourceAnchor everything(997, "");
  EXPECT_EQ(server->getOnDemandProfilerSamples(&everything), 30u);
  EXPECT_TRUE(capture_.contains("longer than 1 seconds"));
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  EXPECT_EQ(server->getAnchorTable().size(), 0u);  // a failed batch saves nothing
}

// For each of these five anchor types, takeSampleFromProfiler returns 21, and the count of poll
// frames does not change, so nothing reached the collector.
TEST_F(CollectorLoopback, AZeroPollMaskSendsNothing) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::size_t polls = collector->count(1, 2);
  for (int type : {10, 11, 12, 37, 62}) {
    const ZORResourceAnchor pattern(type, "");
    EXPECT_EQ(server->takeSampleFromProfiler(&pattern), 21u) << type;
  }
  EXPECT_EQ(collector->count(1, 2), polls);
}

// How isThisYourPing answers for an adopted server. The same name under another root gives 173.
// The same identity with a collector that answered recently gives 174. Once the live window is
// zero, it gives RcPingClaimed without sending a test ping. After the socket is shut down, it
// gives 0.
TEST_F(CollectorLoopback, ANewCollectorsPingNamesItsServer) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  ZORPingRequest other;
  other.saveStringData(5, "server1");
  other.saveStringData(38, "/opt/t");
  EXPECT_EQ(server->isThisYourPing(&other), 173u);
  ZORPingRequest same;
  same.saveStringData(5, "server1");
  same.saveStringData(38, "/opt/s");
  // A connected collector that answered the adoption's requests a moment
  // ago is live; one that has not answered lately is claimed. Neither is
  // tested here: no test ping goes out.
  const std::size_t pings = collector->count(1, 1);
  EXPECT_EQ(server->isThisYourPing(&same), 174u);
  // With a zero live window, no earlier answer counts as recent.
  ZORApplicationServer::kLiveAnswerSeconds.store(0);
  EXPECT_EQ(server->isThisYourPing(&same), unsigned(ZORApplicationServerBase::RcPingClaimed));
  EXPECT_EQ(collector->count(1, 1), pings);
  server->shutdownSocket();
  EXPECT_EQ(server->isThisYourPing(&same), 0u);
}

}  // namespace

namespace {

// With an age limit of 30 seconds, two back-to-back workload reads send one poll between them: the
// second reads what the first collected.
TEST_F(CollectorLoopback, ACollectionWithinTheAgeLimitIsReused) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  agent_->set_.setRequestCollectAgeMax(30);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::size_t before = collector->count(1, 2);
  const ZORResourceAnchor workload(31, "");
  EXPECT_EQ(server->takeSample(&workload), 0u);
  EXPECT_EQ(server->takeSample(&workload), 0u);
  EXPECT_EQ(collector->count(1, 2), before + 1);
}

// With an age limit of zero, no collection is recent enough, so each of the two reads sends its
// own poll: two polls, not one.
TEST_F(CollectorLoopback, AgeLimitZeroCollectsEveryTime) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  agent_->set_.setRequestCollectAgeMax(0);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::size_t before = collector->count(1, 2);
  const ZORResourceAnchor workload(31, "");
  EXPECT_EQ(server->takeSample(&workload), 0u);
  EXPECT_EQ(server->takeSample(&workload), 0u);
  EXPECT_EQ(collector->count(1, 2), before + 2);
}

}  // namespace

namespace {

// Six operator reads of one slow server at once: the first one's poll is
// the only one sent, and every read ends with its code, success or failure,
// then reads what that poll stored.
struct SlowPoll {
  // The name gtest appends to the instance, how the delayed batch ends, and whether the shared
  // read is expected to return 0.
  const char* name;
  BatchEnd end;
  bool succeeds;
};

class ReadsOfASlowServer : public CollectorLoopback, public ::testing::WithParamInterface<SlowPoll> {};

// Six concurrent reads while the collector holds its answer back for five seconds. Exactly one
// poll beyond the adoption's is sent. Every read returns the first read's code and sees the same
// stored servlets: both servlets on success, none when the connection is lost.
TEST_P(ReadsOfASlowServer, ShareOnePoll) {
  const SlowPoll& c = GetParam();
  agent_->set_.setRequestCollectPollFrequency(3600);
  agent_->set_.setRequestCollectAgeMax(30);
  auto collector = connect();
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(eventually([&] { return collector->count(1, 2) == 1; }));  // the adoption's own poll
  Batch slow;
  slow.bodies = {zortest::abbreviationBody("/shop", "#1"), zortest::servletBody("#1", "host", "Cart", "/cart.jsp"),
                 zortest::servletBody("#1", "host", "Pay", "/pay.jsp")};
  slow.end = c.end;
  slow.delay = std::chrono::seconds(5);
  collector->queueBatch(slow);

  constexpr int kReads = 6;
  // Starts at 999, a code no read is expected to return, so a thread that never stored its code
  // shows up in the comparisons.
  std::vector<unsigned> codes(kReads, 999);
  std::vector<std::vector<Row>> rows(kReads);
  std::vector<std::thread> reads;
  for (int i = 0; i < kReads; ++i)
    reads.emplace_back([&, i] {
      const ZORResourceAnchor workload(31, "");
      // Each thread builds its own anchors; only server, codes and rows are shared, and each
      // thread writes only its own index i.
      codes[i] = server->takeSample(&workload);
      const ZORServletAnchor servlets("", "", "", "", 0xFFFFFFFFU);
      if (codes[i] == 0)
        server->returnSamples(copyServlet, reinterpret_cast<ZORSampleCallbackParms*>(&rows[i]), &servlets, 0);
    });
  for (std::thread& read : reads) read.join();

  // One adoption poll plus a single poll shared by all six reads, however their threads
  // interleave.
  EXPECT_EQ(collector->count(1, 2), 2u);
  EXPECT_EQ(codes[0] == 0, c.succeeds) << codes[0];
  const auto servlets = [&](int i) {
    std::vector<std::string> names;
    for (const Row& row : rows[i]) names.push_back(row.application + " " + row.servlet);
    // Sorted because the order in which returnSamples hands over the two servlets is not fixed by
    // the test.
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> stored =
      c.succeeds ? std::vector<std::string>{"/shop Cart", "/shop Pay"} : std::vector<std::string>{};
  for (int i = 0; i < kReads; ++i) {
    // Every read, including those that only waited, ends with the same code as read 0 and reads
    // the same stored rows.
    EXPECT_EQ(codes[i], codes[0]) << i;
    EXPECT_EQ(servlets(i), stored) << i;
  }
}

// One batch the collector answers in full, so the reads succeed. One it cuts off by closing, so
// every read gets the same failure and sees no servlets.
INSTANTIATE_TEST_SUITE_P(Batches, ReadsOfASlowServer,
                         ::testing::Values(SlowPoll{"Answered", BatchEnd::EndSample, true},
                                           SlowPoll{"ConnectionLost", BatchEnd::Close, false}),
                         [](const ::testing::TestParamInfo<SlowPoll>& info) { return std::string(info.param.name); });

}  // namespace
