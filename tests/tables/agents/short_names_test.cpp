// Short names of long data-source names through the whole road: collectors
// over 127.0.0.1 file pools, the rows request numbers them. A server that
// sends thousands of long names first does not make the names of a server
// that came later change between reads, and its names go with its pools.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/ShortNameList.h"
#include "platform/Framework.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"

namespace {

std::string text(const char* field, std::size_t width) {
  std::string out(field, width);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// A batch of DB connection pools named prefix0, prefix1...
zortest::Batch pools(const std::string& prefix, int count) {
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  zortest::Batch batch;
  for (int i = 0; i < count; ++i) {
    zortest::Bytes bytes;
    bytes.header(2, 7).numeric(20, unixSeconds + 2177452800LL).numeric(21, 60);
    batch.bodies.push_back(bytes.text(8, prefix + std::to_string(i)).numeric(17, 0).numeric(55, 2).body());
  }
  return batch;
}

class PoolShortNames : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n");
    ZORAgent::LoadAgents();
  }

  void TearDown() override {
    for (auto& collector : collectors_) collector->stop();
    AgentWorld::TearDown();
  }

  ZORApplicationServerBase* adopt(const std::string& name, std::int64_t pid, const zortest::Batch& batch) {
    if (!listening()) {
      ADD_FAILURE() << "the agent's listener never held its port";
      return nullptr;
    }
    auto collector = std::make_unique<zortest::ScriptedCollector>(port_);
    collector->setDefaultBatch(batch);
    zortest::PingFields ping;
    ping.name = name;
    ping.root = "/opt/" + name;
    ping.pid = pid;
    EXPECT_TRUE(collector->sendPing(ping));
    if (!collector->readAnswer(20000)) return nullptr;
    collector->start();
    collectors_.push_back(std::move(collector));
    return connectedServer(name);
  }

  // Long name -> short name of every row of one answer, once it holds at
  // least count rows; no two names of the answer show the same short name.
  std::map<std::string, std::string> shortNames(std::size_t count) {
    zor::framework::RequestOptions options;
    options.table = "ZORDBCONP";
    // Each read asks the servers for a new collection.
    options.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;NEW_SAMP;1")};
    zor::framework::SampledRows answer;
    for (int i = 0; i < 500; ++i) {
      answer = zor::framework::sampleTable(options);
      if (answer.count >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::map<std::string, std::string> names;
    std::set<std::string> shown;
    for (std::size_t i = 0; i < answer.count; ++i) {
      const auto& row = *reinterpret_cast<const zor_zordbconp_data_t*>(answer.rows.data() + i * sizeof(zor_zordbconp_data_t));
      const std::string name = text(row.text<"name">(), 256);
      const std::string shortName = text(row.text<"dssh_name">(), 32);
      EXPECT_TRUE(shown.insert(shortName).second) << shortName;
      EXPECT_EQ(shortName.substr(0, 26), name.substr(0, 26));
      names[name] = shortName;
    }
    EXPECT_EQ(names.size(), answer.count);
    return names;
  }

  std::vector<std::unique_ptr<zortest::ScriptedCollector>> collectors_;
};

TEST_F(PoolShortNames, AServersNamesStayWhateverAnotherSentFirst) {
  const std::string madeUp = "jdbc/a-made-up-pool-with-a-long-name-";
  const std::string real = "jdbc/a-real-pool-whose-name-is-long-too-";
  ZORApplicationServerBase* flood = adopt("flood", 5001, pools(madeUp, 4200));
  ASSERT_NE(flood, nullptr);
  ASSERT_EQ(shortNames(4200).size(), 4200u);
  ASSERT_NE(adopt("real", 5002, pools(real, 50)), nullptr);

  auto realNames = [&](const std::map<std::string, std::string>& all) {
    std::map<std::string, std::string> mine;
    for (const auto& [name, shortName] : all)
      if (name.starts_with(real)) mine.emplace(name, shortName);
    return mine;
  };
  const auto first = realNames(shortNames(4250));
  ASSERT_EQ(first.size(), 50u);
  for (int read = 0; read < 2; ++read) EXPECT_EQ(realNames(shortNames(4250)), first);

  // The flood's pools go, as when its server gives them back: the list
  // keeps the real server's names alone, with the numbers they had.
  collectors_.front()->stop();
  {
    ZORLockGuard hold(flood->getAnchorLock(), ZORLock::Exclusive);
    flood->getAnchorTable().destroyAll();
  }
  EXPECT_EQ(agent_->getDataSourceShortNames().size(), 50u);
  EXPECT_EQ(shortNames(50), first);
}

}  // namespace
