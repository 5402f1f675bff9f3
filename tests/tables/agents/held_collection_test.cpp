// Reads of a server whose collector holds its answer open, taken in by the
// rows route's own admission and run as its workers run them, over a real
// agent and two scripted collectors on 127.0.0.1: more reads than the route
// has busy places are taken in, and while they wait a read of the other
// server is answered with its rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
  }

  void TearDown() override {
    ZOROnDemandWaits::kWaitMilliseconds.store(30000);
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

  std::unique_ptr<zortest::ScriptedCollector> collectors_[2];
  ZORApplicationServerBase* held_ = nullptr;
  ZORApplicationServerBase* other_ = nullptr;
};

TEST_F(HeldCollection, ReadsWaitingOnOnePeerLeaveTheRouteToReadsOfOthers) {
  // Both servers' pools are stored by the collection made when they came.
  auto answered = [](const std::string& target, const char* text) {
    Admitted read = admit(target);
    if (read.step != Step::work) return false;
    const endpoint::Answer answer = read.job.run();
    return answer.status == 200 && answer.body().find(text) != std::string_view::npos;
  };
  bool stored = false;
  for (int i = 0; i < 500 && !stored; ++i) {
    stored = answered(rowsOf(*held_, true), "jdbc/held") && answered(rowsOf(*other_, true), "jdbc/other");
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stored);

  // Long enough that the reads still wait when the other server is read,
  // however loaded the machine; the release below ends their wait.
  ZOROnDemandWaits::kWaitMilliseconds.store(120000);
  zortest::Batch held = batch("jdbc/held");
  held.end = zortest::BatchEnd::OnRelease;
  collectors_[0]->queueBatch(held);

  constexpr int kReads = endpoint::kMaxBusyCalls + 2;
  std::vector<Admitted> reads(kReads);
  for (Admitted& read : reads) read = admit(rowsOf(*held_, false));
  for (const Admitted& read : reads) EXPECT_EQ(read.step, Step::work) << "answered " << read.status;
  std::vector<unsigned> statuses(kReads, 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < kReads; ++i)
    if (reads[i].step == Step::work)
      workers.emplace_back([&, i] {
        statuses[i] = reads[i].job.run().status;
        reads[i].job = endpoint::Job{};  // the call is over: its place goes back, as a worker's does
      });

  // Every read waits for the held collection with no busy place.
  bool aside = false;
  for (int i = 0; i < 1500 && !aside; ++i) {
    aside = endpoint::parkedCalls().load() == kReads && endpoint::busyCalls().load() == 0;
    if (!aside) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(aside) << endpoint::busyCalls().load() << " busy, " << endpoint::parkedCalls().load() << " parked";
  EXPECT_TRUE(answered(rowsOf(*other_, true), "jdbc/other"));

  collectors_[0]->releaseBatch();
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < kReads; ++i) {
    if (reads[i].step == Step::work) {
      EXPECT_EQ(statuses[i], 200u) << "read " << i;
    }
  }
  EXPECT_EQ(endpoint::parkedCalls().load(), 0);
  EXPECT_EQ(endpoint::busyCalls().load(), 0);
}

}  // namespace
