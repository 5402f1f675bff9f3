// Activity type names are looked up in the message catalogue once it is
// open. Requests on the activity table from several threads at once, the
// first of them meeting while the names are being looked up, all name every
// type; for the ThreadSanitizer tree as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "platform/Framework.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/AgentLogMessages.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"

namespace {

// The shipped catalogue's names of activity types 1 to 13.
const char* const kTypeNames[] = {"Servlet",     "EJB Method",  "SQL Get Conn", "SQL Query",   "SQL Update",
                                  "SQL Other",   "JMS Browse",  "JMS Receive",  "JMS Send",    "JMS Publish",
                                  "JCA Execute", "JNDI Lookup", "Application"};

zortest::Bytes sample(std::uint32_t type) {
  zortest::Bytes bytes;
  bytes.header(2, type).numeric(20, static_cast<long long>(std::time(nullptr)) + 2177452800LL).numeric(21, 60);
  return bytes;
}

class ActivityNames : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    ::setenv("ZOR_RB_PATH", ZOR_MSG_BUNDLE, 1);
    env_ = std::make_unique<ZORAgentEnvironment>();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n");
    ZORAgent::LoadAgents();
  }

  void TearDown() override {
    if (collector_) collector_->stop();
    AgentWorld::TearDown();
    env_.reset();
    ::unsetenv("ZOR_RB_PATH");
  }

  std::unique_ptr<ZORAgentEnvironment> env_;
  std::unique_ptr<zortest::ScriptedCollector> collector_;
};

TEST_F(ActivityNames, RequestsAtOnceWhileTheNamesAreLookedUp) {
  ASSERT_TRUE(env_->getMessages()->isOpen());
  zortest::Batch batch;
  for (int type = 1; type <= 13; ++type)
    batch.bodies.push_back(sample(32).numeric(4, 4242).numeric(700, 2).text(701, "/a").text(702, "d")
                               .numeric(750, type).text(751, "act").text(752, "x").body());
  // Last in the batch: once its row shows, the activities are stored.
  batch.bodies.push_back(sample(31).numeric(4, 4242).numeric(700, 2).text(701, "/a").text(702, "d").body());
  ASSERT_TRUE(listening());
  collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
  collector_->setDefaultBatch(batch);
  ASSERT_TRUE(collector_->sendPing(zortest::PingFields{}));
  ASSERT_TRUE(collector_->readAnswer(20000).has_value());
  collector_->start();

  // Wait on another table: the first activity request must be one of the
  // racing ones.
  zor::framework::RequestOptions options;
  options.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;NEW_SAMP;1")};
  options.table = "ZORREQUEST";
  for (int i = 0; i < 1000 && zor::framework::sampleTable(options).count == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(zor::framework::sampleTable(options).count, 1u);

  options.table = "ZORREQSEL";
  constexpr int kThreads = 8;
  constexpr int kRequests = 5;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int n = 0; n < kRequests; ++n) {
        const auto answer = zor::framework::sampleTable(options);
        if (answer.count != 13) {
          wrong.fetch_add(1);
          continue;
        }
        for (std::size_t i = 0; i < answer.count; ++i) {
          const auto& r =
              *reinterpret_cast<const zor_zorreqsel_data_t*>(answer.rows.data() + i * sizeof(zor_zorreqsel_data_t));
          const int type = r.integer<"act_type">();
          std::string name(r.text<"act_shname">(), zor_zorreqsel_data_t::column<"act_shname">().length);
          name.erase(name.find_last_not_of(' ') + 1);
          // Type 1 names no detail.
          if (type < 1 || type > 13 || name != std::string(kTypeNames[type - 1]) + (type == 1 ? ",act" : ",act,x"))
            wrong.fetch_add(1);
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
