// Reads of servers whose collectors hold their answers open, taken in by the
// rows route's own admission and run as its workers run them, over a real
// agent and four scripted collectors on 127.0.0.1: more reads than the route
// has busy places are taken in, a read of several held servers waits for
// them together, while reads wait in every place there is for them, a
// read of the other server is answered with its rows, and a read that
// cannot make a collection's thread answers at once with what is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/OnDemandWaits.h"
#include "appserver/ApplicationServer.h"
#include "platform/Framework.h"
#include "platform/OperatorHttp.h"
#include "tables/agents/TableAgents.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"

namespace {

namespace endpoint = zor::operator_http;
using Step = endpoint::Exchange::Step;

const std::string kToken(64, 'h');

// Data sources on demand; collections are never reused.
const char* const kOnDemand =
    "[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=ONDEMAND\n"
    "[Advanced_J2EE_Config]\nZOR_REQ_ONDEMAND_MAXSAMPLEAGE=0\nZOR_RESOURCE_ONDEMAND_MAXSAMPLEAGE=0\n";

zortest::Batch batch(const char* pool) {
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  zortest::Bytes sample;
  sample.header(2, 34).numeric(20, unixSeconds + 2177452800LL).numeric(21, 60).numeric(4, 4242).text(8, pool)
      .numeric(783, 6);
  zortest::Batch b;
  b.bodies = {sample.body()};
  return b;
}

// A rows request as the route takes it in: a job, or the answer it gave
// at once.
struct Admitted {
  Step step = Step::more;
  unsigned status = 0;
  endpoint::Job job;
};

Admitted admit(const std::string& target) {
  endpoint::Exchange exchange(kToken);
  endpoint::ReadBuffer buffer;
  const std::string text = "GET " + target + " HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
  std::memcpy(buffer.prepare(text.size()).data(), text.data(), text.size());
  buffer.commit(text.size());
  Admitted admitted;
  admitted.step = exchange.advance(buffer);
  if (admitted.step == Step::work) admitted.job = exchange.takeJob();
  if (admitted.step == Step::answer) admitted.status = exchange.takeAnswer().status;
  return admitted;
}

// A process at its limit of threads.
int refuseThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

class NoCollectionThreads {
 public:
  NoCollectionThreads() : previous_(ZOROnDemandWaits::setCreateCall(&refuseThread)) {}
  ~NoCollectionThreads() { ZOROnDemandWaits::setCreateCall(previous_); }
  NoCollectionThreads(const NoCollectionThreads&) = delete;
  NoCollectionThreads& operator=(const NoCollectionThreads&) = delete;

 private:
  ZOROnDemandWaits::CreateCall previous_;
};

struct Read {
  Admitted admitted;
  unsigned status = 0;
  bool retryAfter = false;
  std::thread worker;
};

class HeldCollection : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start(kOnDemand);
    ZORAgent::LoadAgents();
    zor::framework::setInitialised(true);
    held_ = adopt(0, "server1", "jdbc/held");
    ASSERT_NE(held_, nullptr);
    other_ = adopt(1, "server2", "jdbc/other");
    ASSERT_NE(other_, nullptr);
    ASSERT_NE(adopt(2, "server3", "jdbc/held3"), nullptr);
    ASSERT_NE(adopt(3, "server4", "jdbc/held4"), nullptr);
  }

  void TearDown() override {
    ZOROnDemandWaits::kWaitMilliseconds.store(30000);
    zor::framework::PeerWait::kHeldPlaceWaitMilliseconds.store(500);
    for (auto& collector : collectors_)
      if (collector) collector->stop();
    zor::framework::setInitialised(false);
    AgentWorld::TearDown();
  }

  ZORApplicationServerBase* adopt(std::size_t i, const std::string& name, const char* pool) {
    if (!listening()) return nullptr;
    collectors_[i] = std::make_unique<zortest::ScriptedCollector>(port_);
    collectors_[i]->setDefaultBatch(batch(pool));
    zortest::PingFields ping;
    ping.name = name;
    ping.root = "/opt/" + name;
    ping.pid = 4242 + static_cast<std::int64_t>(i);
    if (!collectors_[i]->sendPing(ping) || !collectors_[i]->readAnswer(20000)) return nullptr;
    collectors_[i]->start();
    return connectedServer(name);
  }

  static std::string rowsOf(const ZORApplicationServerBase& server, bool stored) {
    return "/v1/tables/ZORDATAS/rows?subnode=" + server.getSubnodeName() +
           (stored ? "&where=PARMA%3DTOP%3BNEW_SAMP%3B1" : "");
  }

  // Each held collector holds the answer to its next poll until released.
  void hold(std::size_t i, const char* pool) {
    zortest::Batch held = batch(pool);
    held.end = zortest::BatchEnd::OnRelease;
    collectors_[i]->queueBatch(held);
  }

  std::size_t polls(std::size_t i) const { return collectors_[i]->count(1, kPollRequest); }

  // A read answered 200 whose rows name `text` (and not `absent`).
  static bool answered(const std::string& target, const char* text, const char* absent = nullptr) {
    Admitted read = admit(target);
    if (read.step != Step::work) return false;
    const endpoint::Answer answer = read.job.run();
    return answer.status == 200 && answer.body().find(text) != std::string_view::npos &&
           (!absent || answer.body().find(absent) == std::string_view::npos);
  }

  // Every server's pool is stored by the collection made when it came.
  bool everyPoolStored() const {
    for (int i = 0; i < 500; ++i) {
      bool stored = true;
      for (const auto* server : {held_, other_})
        stored = stored && answered(rowsOf(*server, true), server == held_ ? "jdbc/held" : "jdbc/other");
      stored = stored && answered("/v1/tables/ZORDATAS/rows?where=PARMA%3DTOP%3BNEW_SAMP%3B1", "jdbc/held4") &&
               answered("/v1/tables/ZORDATAS/rows?where=PARMA%3DTOP%3BNEW_SAMP%3B1", "jdbc/held3");
      if (stored) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // True once the route's places hold this many waiting reads and busy calls.
  static bool placesAre(int waiting, int busy) {
    for (int i = 0; i < 1500; ++i) {
      if (endpoint::waitingReads().load() == waiting && endpoint::busyCalls().load() == busy &&
          endpoint::parkedCalls().load() == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Reads taken in by the route and run on threads of their own, as
  // workers run them.
  class Reads {
   public:
    Reads() = default;
    // Taken in together, then run.
    Reads(int count, const std::string& target) {
      std::vector<Read*> taken;
      for (int i = 0; i < count; ++i) {
        reads_.emplace_back();
        reads_.back().admitted = admit(target);
        taken.push_back(&reads_.back());
      }
      for (Read* read : taken) run(*read);
    }
    Reads(const Reads&) = delete;
    Reads& operator=(const Reads&) = delete;
    ~Reads() { join(); }

    // One more, taken in and run now.
    void add(const std::string& target) {
      reads_.emplace_back();
      reads_.back().admitted = admit(target);
      run(reads_.back());
    }
    const std::list<Read>& reads() const { return reads_; }
    std::vector<unsigned> statuses() {
      join();
      std::vector<unsigned> out;
      for (const Read& read : reads_) out.push_back(read.status);
      return out;
    }
    bool retryAfter() {
      join();
      return std::all_of(reads_.begin(), reads_.end(), [](const Read& read) { return read.retryAfter; });
    }

   private:
    void run(Read& read) {
      if (read.admitted.step != Step::work) {
        read.status = read.admitted.status;
        return;
      }
      read.worker = std::thread([&read] {
        const endpoint::Answer answer = read.admitted.job.run();
        read.status = answer.status;
        read.retryAfter = answer.retryAfter;
        read.admitted.job = endpoint::Job{};  // the call is over: its place goes back, as a worker's does
      });
    }
    void join() {
      for (Read& read : reads_)
        if (read.worker.joinable()) read.worker.join();
    }
    std::list<Read> reads_;
  };

  // True once collector i has been polled since it had `before` polls.
  bool polledSince(std::size_t i, std::size_t before) const {
    for (int n = 0; n < 2000; ++n) {
      if (polls(i) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static constexpr std::uint32_t kPollRequest = 2;
  std::unique_ptr<zortest::ScriptedCollector> collectors_[4];
  ZORApplicationServerBase* held_ = nullptr;
  ZORApplicationServerBase* other_ = nullptr;
};

TEST_F(HeldCollection, ReadsWaitingOnOnePeerLeaveTheRouteToReadsOfOthers) {
  ASSERT_TRUE(everyPoolStored());

  // Long enough that the reads still wait when the other server is read,
  // however loaded the machine; the release below ends their wait.
  ZOROnDemandWaits::kWaitMilliseconds.store(120000);
  hold(0, "jdbc/held");

  constexpr int kReads = endpoint::kMaxBusyCalls + 2;
  Reads reads(kReads, rowsOf(*held_, false));
  for (const Read& read : reads.reads())
    EXPECT_EQ(read.admitted.step, Step::work) << "answered " << read.admitted.status;

  // Every read waits for the held collection with no busy place.
  EXPECT_TRUE(placesAre(kReads, 0)) << endpoint::busyCalls().load() << " busy, "
                                    << endpoint::waitingReads().load() << " waiting";
  EXPECT_TRUE(answered(rowsOf(*other_, true), "jdbc/other"));

  collectors_[0]->releaseBatch();
  for (unsigned status : reads.statuses()) EXPECT_EQ(status, 200u);
  EXPECT_TRUE(placesAre(0, 0));
}

// A read of every server starts the three held collections before it waits
// on any, and waits for them together: about one wait in all, not three.
TEST_F(HeldCollection, AReadOfSeveralHeldServersWaitsForThemTogether) {
  ASSERT_TRUE(everyPoolStored());
  const std::size_t held[] = {0, 2, 3};
  const char* const pools[] = {"jdbc/held", "jdbc/other", "jdbc/held3", "jdbc/held4"};

  // Held until released: each collection shows as its collector's poll.
  ZOROnDemandWaits::kWaitMilliseconds.store(120000);
  for (std::size_t i : held) hold(i, pools[i]);
  std::size_t before[4];
  for (std::size_t i : held) before[i] = polls(i);
  Reads all(1, "/v1/tables/ZORDATAS/rows");
  for (std::size_t i : held) EXPECT_TRUE(polledSince(i, before[i])) << "collector " << i << " not polled";
  for (std::size_t i : held) collectors_[i]->releaseBatch();
  EXPECT_EQ(all.statuses(), std::vector<unsigned>{200u});

  // Held for good: the read ends once its one wait has passed.
  constexpr long kWait = 3000;
  ZOROnDemandWaits::kWaitMilliseconds.store(kWait);
  for (std::size_t i : held) hold(i, pools[i]);
  const auto started = std::chrono::steady_clock::now();
  Admitted read = admit("/v1/tables/ZORDATAS/rows");
  ASSERT_EQ(read.step, Step::work);
  const endpoint::Answer answer = read.job.run();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer.status, 200u);
  for (const char* pool : pools) EXPECT_NE(answer.body().find(pool), std::string_view::npos) << pool;
  // One after another they would take three waits.
  EXPECT_LT(took, std::chrono::milliseconds(2 * kWait));
  for (std::size_t i : held) collectors_[i]->releaseBatch();
}

// Reads of a held server in every place there is for waiting: one more is
// refused after a short wait on its busy place, and reads of the healthy
// server, whether they collect or not, and though they name it by a filter
// rather than a subnode, are answered with its rows.
TEST_F(HeldCollection, WithEveryWaitingPlaceTakenReadsOfAHealthyServerAreAnswered) {
  ASSERT_TRUE(everyPoolStored());
  ZOROnDemandWaits::kWaitMilliseconds.store(120000);
  // Long enough for the healthy server's collection however loaded the
  // machine; the held one never ends within it.
  zor::framework::PeerWait::kHeldPlaceWaitMilliseconds.store(5000);
  hold(0, "jdbc/held");

  // One at a time, so that the route takes every one in.
  Reads waiting;
  for (int i = 1; i <= endpoint::kMaxWaitingReads; ++i) {
    waiting.add(rowsOf(*held_, false));
    ASSERT_TRUE(placesAre(i, 0)) << endpoint::busyCalls().load() << " busy, " << endpoint::waitingReads().load()
                                 << " waiting";
  }

  Reads refused(1, rowsOf(*held_, false));
  EXPECT_EQ(refused.statuses(), std::vector<unsigned>{503u});
  EXPECT_TRUE(refused.retryAfter());

  const std::size_t before = polls(1);
  EXPECT_TRUE(answered("/v1/tables/ZORDATAS/rows?where=SERVER_NAM%3Dserver2", "jdbc/other", "jdbc/held"));
  EXPECT_EQ(polls(1), before + 1);
  EXPECT_TRUE(answered(rowsOf(*other_, true), "jdbc/other"));
  EXPECT_TRUE(answered(rowsOf(*other_, false), "jdbc/other"));

  collectors_[0]->releaseBatch();
  for (unsigned status : waiting.statuses()) EXPECT_EQ(status, 200u);
  EXPECT_TRUE(placesAre(0, 0));
}

// With no thread to be made for a collection, a read of held servers makes
// none and answers at once with what is stored, as past the per-server cap.
// Collecting on its own thread instead, one held server after another, it
// would wait until they let go.
TEST_F(HeldCollection, WithNoThreadForACollectionAReadAnswersWithWhatIsStored) {
  ASSERT_TRUE(everyPoolStored());
  const std::size_t held[] = {0, 2, 3};
  const char* const pools[] = {"jdbc/held", "jdbc/other", "jdbc/held3", "jdbc/held4"};
  ZOROnDemandWaits::kWaitMilliseconds.store(1500);
  for (std::size_t i : held) hold(i, pools[i]);

  struct Case {
    const char* name;
    std::string target;
    std::vector<const char*> rows;
  };
  const Case cases[] = {
      {"every server", "/v1/tables/ZORDATAS/rows", {pools[0], pools[1], pools[2], pools[3]}},
      {"one held server by subnode", rowsOf(*held_, false), {pools[0]}},
      {"held servers by name", "/v1/tables/ZORDATAS/rows?where=SERVER_NAM%3Dserver3", {pools[2]}},
  };
  std::size_t pollsBefore[4];
  for (std::size_t i = 0; i < 4; ++i) pollsBefore[i] = polls(i);
  const std::size_t notStartedBefore = ZOROnDemandWaits::notStarted();
  {
    const NoCollectionThreads noThreads;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Admitted read = admit(c.target);
      ASSERT_EQ(read.step, Step::work);
      auto answer = std::async(std::launch::async, [&read] { return read.job.run(); });
      // Far beyond the read's own deadline; the old way never answers
      // before the held collectors let go.
      const bool ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      EXPECT_TRUE(ended);
      if (!ended)
        for (std::size_t i : held) collectors_[i]->releaseBatch();
      const endpoint::Answer got = answer.get();
      EXPECT_EQ(got.status, 200u);
      for (const char* pool : c.rows) EXPECT_NE(got.body().find(pool), std::string_view::npos) << pool;
    }
  }
  // No poll went out: the reads made no collection.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(polls(i), pollsBefore[i]) << "collector " << i;
  EXPECT_GE(ZOROnDemandWaits::notStarted(), notStartedBefore + 6);

  // Threads to be had again, a read collects again.
  EXPECT_TRUE(answered(rowsOf(*other_, false), "jdbc/other"));
  EXPECT_EQ(polls(1), pollsBefore[1] + 1);
  for (std::size_t i : held) collectors_[i]->releaseBatch();
}

}  // namespace
