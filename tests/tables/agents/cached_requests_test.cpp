// Reads of a table collected on demand: each new set of filter values is
// remembered by its server for the age limit, so that a read of it again
// within the limit polls nobody; a server keeps only the newest of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appserver/ApplicationServerBase.h"
#include "platform/Framework.h"
#include "tables/agents/TableAgents.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"

namespace {

class CachedRequests : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=ONDEMAND\n"
          "[Advanced_J2EE_Config]\nZOR_REQ_ONDEMAND_MAXSAMPLEAGE=600\n");
    ZORAgent::LoadAgents();
    ASSERT_TRUE(listening());
    collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
    collector_->setDefaultBatch(zortest::Batch{});
    ASSERT_TRUE(collector_->sendPing(zortest::PingFields{}));
    const auto answer = collector_->readAnswer(20000);
    ASSERT_TRUE(answer.has_value());
    collector_->start();
    ASSERT_NE(connectedServer(), nullptr);
  }

  void TearDown() override {
    if (collector_) collector_->stop();
    AgentWorld::TearDown();
  }

  // Polls the collector read for one request read with these filter values.
  std::size_t pollsFor(const std::string& name, const std::string& detail = "") {
    zor::framework::RequestOptions options;
    options.table = "ZORREQUEST";
    options.terms = {ctira_TermSpec::text("REQ_NAME", IntfOper_EQ, name)};
    if (!detail.empty()) options.terms.push_back(ctira_TermSpec::text("REQ_DETAIL", IntfOper_EQ, detail));
    const std::size_t before = collector_->count(1, 2);
    zor::framework::sampleTable(options);
    return collector_->count(1, 2) - before;
  }

  std::unique_ptr<zortest::ScriptedCollector> collector_;
};

TEST_F(CachedRequests, ANewPatternPastTheCountCapDropsTheOldest) {
  ASSERT_EQ(pollsFor("/first"), 1u);
  ASSERT_EQ(pollsFor("/first"), 0u);  // within the age limit
  for (std::size_t i = 1; i < ZORApplicationServerBase::kMaxCachedRequests; ++i)
    ASSERT_EQ(pollsFor("/page" + std::to_string(i)), 1u) << i;
  // The list is full: the next new pattern takes the oldest one's place.
  ASSERT_EQ(pollsFor("/one-more"), 1u);
  EXPECT_EQ(pollsFor("/one-more"), 0u);
  EXPECT_EQ(pollsFor("/page" + std::to_string(ZORApplicationServerBase::kMaxCachedRequests - 1)), 0u);
  EXPECT_EQ(pollsFor("/first"), 1u);
}

TEST_F(CachedRequests, LargePatternsAreBoundByTheirBytes) {
  // Two keys of 4,000 bytes: four such patterns fit a server's bytes.
  const std::size_t patternBytes = 8000;
  const std::size_t fitting = ZORApplicationServerBase::kMaxCachedRequestBytes / patternBytes;
  ASSERT_LT(fitting, ZORApplicationServerBase::kMaxCachedRequests);
  auto name = [](std::size_t i) { return std::to_string(i) + std::string(3999 - std::to_string(i).size(), 'n') + "/"; };
  const std::string detail(4000, 'd');
  for (std::size_t i = 0; i <= fitting; ++i) ASSERT_EQ(pollsFor(name(i), detail), 1u) << i;
  EXPECT_EQ(pollsFor(name(fitting), detail), 0u);
  EXPECT_EQ(pollsFor(name(1), detail), 0u);
  EXPECT_EQ(pollsFor(name(0), detail), 1u);
  // Small patterns still have their place beside them.
  EXPECT_EQ(pollsFor("/small"), 1u);
  EXPECT_EQ(pollsFor("/small"), 0u);
}

}  // namespace
