// The process's budget of batch bytes over 127.0.0.1: every server's batch
// draws on it from its first frame until its samples are filed, the batch
// that would pass it ends as one past its server's own cap, and whatever
// way a batch ends its bytes are given back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model/ContainerAnchors.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;
using zortest::Batch;
using zortest::BatchEnd;
using Hold = ZORApplicationServerBase::BatchBytesHold;

template <class Condition>
bool eventually(Condition condition, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

unsigned countServlet(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<std::size_t*>(parms);
  return 0;
}

std::size_t servletsOf(ZORApplicationServer& server) {
  std::size_t rows = 0;
  const ZORServletAnchor pattern("", "", "", "", 0xFFFFFFFFU);
  server.returnSamples(countServlet, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 0);
  return rows;
}

constexpr std::size_t kServlets = 40;

// kServlets servlets; bytes gets the frame bytes the batch draws, its end
// sample included.
Batch servlets(BatchEnd end, std::size_t* bytes = nullptr) {
  Batch batch;
  std::size_t total = zortest::endOfBatchBody().size();
  for (std::size_t i = 0; i < kServlets; ++i) {
    batch.bodies.push_back(zortest::servletBody("/shop", "host", "Servlet" + std::to_string(i), "/s.jsp"));
    total += batch.bodies.back().size();
  }
  batch.end = end;
  if (bytes) *bytes = total;
  return batch;
}

std::size_t budgetLines(const RAS1_Capture& capture) {
  std::size_t lines = 0;
  for (const std::string& text : capture.texts())
    if (text.find("batch bytes") != std::string::npos) ++lines;
  return lines;
}

class BatchBudget : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    ZORApplicationServerBase::kMaxBatchBytesTotal.store(std::size_t{1} << 30);
    agent_->set_.setRequestCollectPollFrequency(3600);  // only the adoption and the test poll
    ASSERT_EQ(Hold::inUse(), 0u);
  }
  void TearDown() override {
    ServerWorld::TearDown();
    EXPECT_EQ(Hold::inUse(), 0u);
    ZORApplicationServerBase::kMaxBatchBytesTotal.store(std::size_t{1} << 30);
  }

  std::unique_ptr<zortest::ScriptedCollector> connectAs(const char* name, std::int64_t pid) {
    zortest::PingFields fields;
    fields.name = name;
    fields.root = std::string("/opt/") + name;
    fields.pid = pid;
    return connect(fields);
  }

  const ZORResourceAnchor everything_{997, ""};
};

TEST_F(BatchBudget, ABatchPastTheProcessBudgetEndsUntilTheHeldOneIsFiled) {
  std::size_t bytes = 0;
  servlets(BatchEnd::EndSample, &bytes);
  // One batch fits, two do not.
  ZORApplicationServerBase::kMaxBatchBytesTotal.store(bytes * 3 / 2);

  auto first = connectAs("server1", 4001);
  ZORApplicationServer* one = adopt();
  ASSERT_NE(one, nullptr);
  auto second = connectAs("server2", 4002);
  ZORApplicationServer* two = adopt();
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(Hold::inUse(), 0u);

  // The first server's batch is held: all but its end has come.
  first->queueBatch(servlets(BatchEnd::OnRelease));
  unsigned firstRc = 99;
  std::thread held([&] { firstRc = one->getOnDemandProfilerSamples(&everything_); });
  ASSERT_TRUE(eventually([&] { return Hold::inUse() == bytes - zortest::endOfBatchBody().size(); }));

  // The second's crosses the budget: ended as past its own cap, dropped,
  // nothing filed, one trace line.
  second->queueBatch(servlets(BatchEnd::EndSample));
  EXPECT_EQ(two->getOnDemandProfilerSamples(&everything_), 19u);
  EXPECT_FALSE(two->isConnectedWithProfiler());
  EXPECT_EQ(servletsOf(*two), 0u);
  EXPECT_TRUE(capture_.contains("Batch of application server server2 ended: the process holds its budget of " +
                                std::to_string(bytes * 3 / 2) + " batch bytes"));
  // Its collector again, still while the first is held: ended at its
  // adoption's poll, and not traced again within the minute.
  ASSERT_TRUE(eventually([&] { return second->closedByAgent(); }));
  second = connectAs("server2", 4003);
  second->queueBatch(servlets(BatchEnd::EndSample));
  ASSERT_EQ(adopt(), two);
  EXPECT_FALSE(two->isConnectedWithProfiler());
  EXPECT_EQ(servletsOf(*two), 0u);
  EXPECT_EQ(budgetLines(capture_), 1u);
  EXPECT_EQ(Hold::inUse(), bytes - zortest::endOfBatchBody().size());

  // The first is filed and gives its bytes back; then the second's is taken.
  first->releaseBatch();
  held.join();
  EXPECT_EQ(firstRc, 0u);
  EXPECT_EQ(servletsOf(*one), kServlets);
  EXPECT_EQ(Hold::inUse(), 0u);
  ASSERT_TRUE(eventually([&] { return second->closedByAgent(); }));
  second = connectAs("server2", 4004);
  second->queueBatch(servlets(BatchEnd::EndSample));
  ASSERT_EQ(adopt(), two);
  EXPECT_TRUE(two->isConnectedWithProfiler());
  EXPECT_EQ(servletsOf(*two), kServlets);
  EXPECT_EQ(Hold::inUse(), 0u);
  EXPECT_EQ(budgetLines(capture_), 1u);
}

// However a batch ends, the bytes it drew are given back.
struct Ending {
  const char* name;
  BatchEnd end;
  std::size_t serverCap;  // 0: the default
  bool destroyServer;     // while the batch is held
  unsigned rc;            // 0 success, 19 a cap or bad data; else any failure
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class BatchEndings : public BatchBudget, public ::testing::WithParamInterface<Ending> {};

TEST_P(BatchEndings, GiveTheirBytesBack) {
  const Ending& ending = GetParam();
  auto collector = connectAs("server1", 4001);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  if (ending.serverCap != 0) ZORApplicationServerBase::kMaxBatchBytes.store(ending.serverCap);
  collector->queueBatch(servlets(ending.end));
  unsigned rc = 99;
  std::thread poll([&] { rc = server->getOnDemandProfilerSamples(&everything_); });
  if (ending.destroyServer) {
    ASSERT_TRUE(eventually([] { return Hold::inUse() > 0; }));
    registry_.reset();
    poll.join();
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(Hold::inUse(), 0u);
    return;
  }
  poll.join();
  if (ending.rc == 1)
    EXPECT_NE(rc, 0u);
  else
    EXPECT_EQ(rc, ending.rc);
  EXPECT_EQ(servletsOf(*server), rc == 0 ? kServlets : 0u);
  EXPECT_EQ(Hold::inUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchEndings,
                         ::testing::Values(Ending{"Filed", BatchEnd::EndSample, 0, false, 0},
                                           Ending{"PastItsServersCap", BatchEnd::EndSample, 1000, false, 19},
                                           Ending{"UndecodableFrame", BatchEnd::Garbage, 0, false, 19},
                                           Ending{"DroppedSocket", BatchEnd::Close, 0, false, 1},
                                           Ending{"ServerDestroyed", BatchEnd::StallMidFrame, 0, true, 1}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
