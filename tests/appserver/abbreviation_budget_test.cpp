// String abbreviations over 127.0.0.1 against the process's budget of
// abbreviation bytes: a server keeps its share while others hold the rest,
// a definition refused at the budget (or for its length) takes an earlier
// one with it and is traced once a minute, and a collector that goes takes
// its table's room with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/ContainerAnchors.h"
#include "support/Eventually.h"
#include "tests/appserver/ServerFixture.h"
#include "transport/StringAbbreviationTable.h"

namespace {

using apptest::ServerWorld;
using zortest::Batch;
using zor::test::eventually;
using Table = ZORStringAbbreviationTable;

struct Row {
  std::string application, host, servlet, jsp;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.application << "|" << row.host << "|" << row.servlet << "|" << row.jsp;
  }
};

unsigned copyServlet(ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase*) {
  auto* rows = reinterpret_cast<std::vector<Row>*>(parms);
  const auto* s = static_cast<const ZORSample*>(sample);
  rows->push_back({s->getStringData(9), s->getStringData(267), s->getStringData(270), s->getStringData(271)});
  return 0;
}

std::vector<Row> servletRows(ZORApplicationServer& server) {
  std::vector<Row> rows;
  const ZORServletAnchor pattern("", "", "", "", 0xFFFFFFFFU);
  server.returnSamples(copyServlet, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 0);
  return rows;
}

std::size_t linesWith(const RAS1_Capture& capture, const std::string& fragment) {
  std::size_t lines = 0;
  for (const std::string& text : capture.texts())
    if (text.find(fragment) != std::string::npos) ++lines;
  return lines;
}

const std::string kRefused = "refused: the process's budget of abbreviation bytes";

class AbbreviationBudget : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    agent_->set_.setRequestCollectPollFrequency(3600);  // only the first collection polls
    before_ = Table::budget().inUse();
    // Shares of 1 KiB.
    Table::setMaxAbbreviationBytesTotal(before_ + 256 * 1024);
    ZORApplicationServer::endAbbreviationMinutes();
  }
  void TearDown() override {
    ServerWorld::TearDown();
    Table::setMaxAbbreviationBytesTotal(Table::kMaxAbbreviationBytesTotal);
  }

  // Takes the whole budget but for less than one small entry: long
  // definitions until one is refused, then short ones. #0 is defined first,
  // redefined long once the budget is used up, and its row names the
  // application; #refused is refused.
  static Batch greedyBatch() {
    Batch batch;
    batch.bodies.push_back(zortest::abbreviationBody("/first", "#0"));
    const std::string long60k(60 * 1024, 'L');
    for (int n = 1; n <= 5; ++n) batch.bodies.push_back(zortest::abbreviationBody(long60k, "#" + std::to_string(n)));
    for (int n = 100; n < 1600; ++n) batch.bodies.push_back(zortest::abbreviationBody("short", std::string("#").append(std::to_string(n))));
    batch.bodies.push_back(zortest::abbreviationBody(long60k, "#0"));
    batch.bodies.push_back(zortest::abbreviationBody(long60k, "#99999"));
    batch.bodies.push_back(zortest::servletBody("#0", "host", "Kept", "/kept.jsp"));
    batch.bodies.push_back(zortest::servletBody("#99999", "#88888", "Unknown", "/unknown.jsp"));
    return batch;
  }

  std::size_t before_ = 0;
};

TEST_F(AbbreviationBudget, ARefusalIsTracedOnceAndAServerWithinItsShareStillExpands) {
  zortest::PingFields greedyPing;
  greedyPing.name = "greedy";
  auto greedyCollector = connect(greedyPing);
  greedyCollector->queueBatch(greedyBatch());
  ZORApplicationServer* greedy = adopt();
  ASSERT_NE(greedy, nullptr);
  ASSERT_TRUE(eventually([&] { return servletRows(*greedy).size() == 2; }));

  // The greedy server holds the budget; the process is left no room for
  // one more short entry beside what the refused redefinition of #0 gave
  // back.
  EXPECT_FALSE(Table::budget().roomFor(Table::bytesOf(Table::Entry("short", "#100")) +
                                       Table::bytesOf(Table::Entry("/first", "#0"))));
  EXPECT_EQ(greedy->getAbbreviationTable().bytes(), Table::budget().inUse() - before_);
  // The refused redefinition took the first with it, and the refused
  // definition was never stored: their references stay as they came.
  std::vector<Row> rows = servletRows(*greedy);
  EXPECT_EQ(rows[0], (Row{"#0", "host", "Kept", "/kept.jsp"}));
  EXPECT_EQ(rows[1], (Row{"#99999", "#88888", "Unknown", "/unknown.jsp"}));
  // Three misses: one line, the first abbreviation as it came.
  EXPECT_EQ(linesWith(capture_, "Unable to find abbreviated string"), 1u);
  EXPECT_EQ(linesWith(capture_, "Unable to find abbreviated string for #0 in AppServer greedy"), 1u);
  // Hundreds refused, one line, naming the server and what it does.
  EXPECT_EQ(linesWith(capture_, kRefused), 1u);
  EXPECT_EQ(linesWith(capture_, "of application server greedy refused"), 1u);
  EXPECT_EQ(linesWith(capture_, "any earlier definition of it is removed, so references to it keep the abbreviation "
                                "as their text"),
            1u);

  // A server within its share defines and expands all its abbreviations.
  zortest::PingFields modestPing;
  modestPing.name = "modest";
  auto modestCollector = connect(modestPing);
  Batch modest;
  modest.bodies = {
      zortest::abbreviationBody("/shop", "#1"),
      zortest::abbreviationBody("vhost", "#2"),
      zortest::abbreviationBody("Cart", "#3"),
      zortest::abbreviationBody("/cart.jsp", "#4"),
      zortest::servletBody("#1", "#2", "#3", "#4"),
  };
  modestCollector->queueBatch(modest);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(server, greedy);
  ASSERT_TRUE(eventually([&] { return servletRows(*server).size() == 1; }));
  EXPECT_EQ(servletRows(*server)[0], (Row{"/shop", "vhost", "Cart", "/cart.jsp"}));
  EXPECT_EQ(server->getAbbreviationTable().entries(), 4u);
  EXPECT_TRUE(greedy->isConnectedWithProfiler());
  EXPECT_EQ(linesWith(capture_, kRefused), 1u);
}

// A redefinition refused for its length through the server: the samples
// after it show the abbreviation, and the earlier text's bytes are given
// back.
TEST_F(AbbreviationBudget, AServersRefusedRedefinitionLeavesTheAbbreviationAsTheText) {
  agent_->set_.setRequestCollectAgeMax(0);
  auto collector = connect();
  Batch first;
  first.bodies = {
      zortest::abbreviationBody("/first", "#x0"),
      zortest::servletBody("#x0", "host", "Before", "/before.jsp"),
  };
  collector->queueBatch(first);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(eventually([&] { return servletRows(*server).size() == 1; }));
  EXPECT_EQ(servletRows(*server)[0].application, "/first");
  ASSERT_EQ(server->getAbbreviationTable().entries(), 1u);

  Batch second;
  second.bodies = {
      zortest::abbreviationBody(std::string(Table::kMaxFullStringBytes + 1, 'o'), "#x0"),
      zortest::servletBody("#x0", "host", "After", "/after.jsp"),
  };
  collector->queueBatch(second);
  const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
  ASSERT_EQ(server->getOnDemandProfilerSamples(&everything), 0u);
  const std::vector<Row> rows = servletRows(*server);
  const auto after = std::find_if(rows.begin(), rows.end(), [](const Row& row) { return row.servlet == "After"; });
  ASSERT_NE(after, rows.end());
  EXPECT_EQ(*after, (Row{"#x0", "host", "After", "/after.jsp"}));
  EXPECT_EQ(server->getAbbreviationTable().entries(), 0u);
  EXPECT_EQ(server->getAbbreviationTable().bytes(), 0u);
  EXPECT_EQ(Table::budget().inUse(), before_);
  EXPECT_EQ(linesWith(capture_, "Unable to find abbreviated string for #x0 in AppServer server1"), 1u);
}

TEST_F(AbbreviationBudget, ACollectorThatGoesTakesItsTableAndItsRoomWithIt) {
  auto collector = connect();
  Batch batch;
  const std::string long60k(60 * 1024, 'L');
  batch.bodies = {
      zortest::abbreviationBody("/shop", "#1"),
      zortest::abbreviationBody(long60k, "#2"),
      zortest::servletBody("#1", "host", "Cart", "/cart.jsp"),
  };
  collector->queueBatch(batch);
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(eventually([&] { return servletRows(*server).size() == 1; }));
  EXPECT_EQ(servletRows(*server)[0].application, "/shop");
  EXPECT_EQ(server->getAbbreviationTable().entries(), 2u);
  EXPECT_EQ(Table::budget().inUse(), before_ + server->getAbbreviationTable().bytes());

  // The collector goes; the next exchange finds it gone.
  collector.reset();
  EXPECT_NE(server->testConnectivity(), 0u);
  ASSERT_TRUE(eventually([&] { return !server->isConnectedWithProfiler(); }));
  EXPECT_EQ(server->getAbbreviationTable().entries(), 0u);
  EXPECT_EQ(server->getAbbreviationTable().bytes(), 0u);
  EXPECT_EQ(Table::budget().inUse(), before_);
}

}  // namespace
