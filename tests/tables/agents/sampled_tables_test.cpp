// The sampled tables of containers, pools, request workload, garbage
// collection and mail services, answered from samples a scripted collector
// sent over 127.0.0.1 and read back through the framework's request path.
// Expected rows are written out by hand from the tables' column rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/BatchBytesHold.h"
#include "appserver/ResourceAnchorTable.h"
#include "platform/Framework.h"
#include "platform/Trace.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"
#include "tests/transport/HeapPeak.h"

namespace {

using zor::framework::RequestOptions;

// A sample body of the type, stamped now with a 60-second duration.
zortest::Bytes sample(std::uint32_t type) {
  const auto unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  zortest::Bytes bytes;
  // The header carries the sample type; field 20 gets the current time plus the fixed offset shown
  // and field 21 the 60. Callers chain their own fields onto the returned Bytes and finish with
  // body().
  bytes.header(2, type).numeric(20, unixSeconds + 2177452800LL).numeric(21, 60);
  return bytes;
}

// Copies exactly width bytes of a fixed-width column, then trims only trailing spaces. For "cont1"
// padded to 64 bytes it gives "cont1". For an all-space column find_last_not_of returns npos, npos
// + 1 wraps to 0, and the result is empty.
std::string text(const char* field, std::size_t width) {
  std::string out(field, width);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// Each test adopts one or more scripted collectors. It then reads tables either once with rows()
// or, with stored(), repeatedly until enough rows have been collected. Row buffers are read back
// through the generated record types.
class SampledTables : public agenttest::AgentWorld {
 protected:
  // Table agents are registered before the agent starts, and LoadAgents runs only after start. The
  // configuration fixes the request interval at 3600.
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n");
    ZORAgent::LoadAgents();
  }

  // Every adopted collector is stopped before the world is torn down, including ones a test
  // already stopped itself.
  void TearDown() override {
    for (auto& collector : collectors_) collector->stop();
    AgentWorld::TearDown();
  }

  // The server of a new collector (of server1, or of the name given, rooted
  // at /opt/<name>) that answers every poll with the batch.
  ZORApplicationServerBase* adopt(const zortest::Batch& batch, const std::string& platform = "hxs70.0.1",
                                  const std::string& name = "") {
    // A listener that never held its port records a failure here rather than asserting, because
    // the function returns a pointer. Callers assert the result is not null.
    if (!listening()) {
      ADD_FAILURE() << "the agent's listener never held its port";
      return nullptr;
    }
    // The vector owns every collector for the whole test. collector_ only borrows the newest one,
    // for tests that inspect its frames or hooks.
    collectors_.push_back(std::make_unique<zortest::ScriptedCollector>(port_));
    collector_ = collectors_.back().get();
    collector_->setDefaultBatch(batch);
    zortest::PingFields ping;
    ping.platform = platform;
    // With no name the ping keeps its default name and root. connectedServer("") then finds the
    // default server.
    if (!name.empty()) {
      ping.name = name;
      ping.root = "/opt/" + name;
    }
    // EXPECT is used so a failed send still reaches the answer check. That check returns null
    // without starting the collector.
    EXPECT_TRUE(collector_->sendPing(ping));
    const auto answer = collector_->readAnswer(20000);
    EXPECT_TRUE(answer.has_value());
    // Only an answer arriving within 20000 ms with exactly the value 6005164 counts as adoption. A
    // missing answer or any other value leaves the collector unstarted.
    if (!answer || answer->value != 6005164) return nullptr;
    // Started only after the ping was answered. From then on every poll is answered with the
    // default batch set above.
    collector_->start();
    return connectedServer(name);
  }

  // Equality on PARMA. The tests pass "TOP;NEW_SAMP;1", optionally extended with a COLUMN to sort
  // on and a ROWS limit.
  static ctira_TermSpec parma(const std::string& value) { return ctira_TermSpec::text("PARMA", IntfOper_EQ, value); }

  // A single request through the framework's request path, with no retry. An empty terms list and
  // history false make a plain current read.
  zor::framework::SampledRows rows(const std::string& table, std::vector<ctira_TermSpec> terms = {},
                                   bool history = false) {
    RequestOptions options;
    options.table = table;
    options.terms = std::move(terms);
    options.history = history;
    return zor::framework::sampleTable(options);
  }

  // The stored rows once at least count of them are there.
  zor::framework::SampledRows stored(const std::string& table, std::size_t count,
                                     std::vector<ctira_TermSpec> more = {}) {
    // PARMA is appended after the caller's own terms, so every stored read also names the stored
    // samples. The loop makes up to 500 reads 20 ms apart, about ten seconds. It returns the last
    // answer even when that answer is short, so callers still check the count.
    more.push_back(parma("TOP;NEW_SAMP;1"));
    zor::framework::SampledRows answer;
    for (int i = 0; i < 500; ++i) {
      answer = rows(table, more);
      if (answer.count >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
  }

  // Views the answer's byte buffer as an array of Row records, each sizeof(Row) bytes wide. Row i
  // starts at byte i * sizeof(Row). The caller must pass the record type of the table read and
  // keep i below answer.count.
  template <class Row>
  static const Row& row(const zor::framework::SampledRows& answer, std::size_t i) {
    return *reinterpret_cast<const Row*>(answer.rows.data() + i * sizeof(Row));
  }

  std::vector<std::unique_ptr<zortest::ScriptedCollector>> collectors_;
  // Reset by each adopt(). Tests that adopt several servers reach earlier collectors through
  // collectors_.
  zortest::ScriptedCollector* collector_ = nullptr;  // the last adopted
};

TEST_F(SampledTables, ContainersBeansPoolsAndTransactions) {
  zortest::Batch batch;
  batch.bodies = {
      sample(2).text(6, "cont1").numeric(17, 0).numeric(59, 3).body(),
      sample(2).text(6, "cont2").numeric(17, 1).numeric(59, 4).body(),
      sample(5).text(6, "cont1").text(7, "beanA").numeric(200, 2).numeric(52, 5).body(),
      sample(5).text(6, "cont2").text(7, "beanB").numeric(200, 3).numeric(52, 6).body(),
      sample(5).text(6, "cont1").text(7, "beanB").numeric(200, 4).numeric(52, 7).body(),
      sample(4).text(6, "cont1").numeric(17, 2).numeric(122, 12).body(),
      sample(3).text(6, "cont1").numeric(17, 1).numeric(54, 8).body(),
      sample(3).text(6, "cont2").numeric(17, 0).numeric(54, 9).body(),
  };
  ASSERT_NE(adopt(batch), nullptr);

  // The two container rows may come in either order, so each row is told apart by its name below.
  const auto containers = stored("ZORCONTNR", 2);
  ASSERT_EQ(containers.count, 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = row<zor_zorcontnr_data_t>(containers, i);
    const bool first = text(r.text<"cont_name">(), 64) == "cont1";
    EXPECT_EQ(r.integer<"summary">(), first ? 0 : 1);
    EXPECT_EQ(r.integer<"cont_il">(), first ? 3 : 4);
    // Every container row carries iltype 7, whatever values were sent.
    EXPECT_EQ(r.integer<"iltype">(), 7);
    EXPECT_EQ(text(r.text<"server_nam">(), 256), "server1");
  }
  // Of the two containers, only cont2 was sent with 1 in field 17, so a SUMMARY of 1 selects it
  // alone.
  const auto summaryOne = stored("ZORCONTNR", 1, {ctira_TermSpec::integer("SUMMARY", IntfOper_EQ, 1)});
  ASSERT_EQ(summaryOne.count, 1u);
  EXPECT_EQ(text(row<zor_zorcontnr_data_t>(summaryOne, 0).text<"cont_name">(), 64), "cont2");

  // A bean name alone finds the bean in every container.
  const auto beanB = stored("ZOREJB", 2, {ctira_TermSpec::text("BEAN_NAME", IntfOper_EQ, "beanB")});
  // beanB was sent twice: in cont1 with 4 and 7, and in cont2 with 3 and 6. So bean_type is 4 or 3
  // and bean_il 7 or 6, depending on the container.
  ASSERT_EQ(beanB.count, 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = row<zor_zorejb_data_t>(beanB, i);
    EXPECT_EQ(text(r.text<"bean_name">(), 128), "beanB");
    const bool first = text(r.text<"cont_name">(), 64) == "cont1";
    EXPECT_EQ(r.integer<"bean_type">(), first ? 4 : 3);
    EXPECT_EQ(r.integer<"bean_il">(), first ? 7 : 6);
    EXPECT_EQ(r.integer<"iltype">(), 7);
  }
  // The single pool sample of type 4 was sent with 2 in field 17, which comes back as summary 2.
  const auto pools = stored("ZORCNTROP", 1);
  ASSERT_EQ(pools.count, 1u);
  EXPECT_EQ(row<zor_zorcntrop_data_t>(pools, 0).integer<"summary">(), 2);
  EXPECT_EQ(row<zor_zorcntrop_data_t>(pools, 0).integer<"num_gets">(), -1);  // a counter without a previous sample
  EXPECT_EQ(row<zor_zorcntrop_data_t>(pools, 0).integer<"rte_gets">(), -1);
  EXPECT_EQ(row<zor_zorcntrop_data_t>(pools, 0).integer<"iltype">(), 6);

  // The transaction table shows no summary, yet a SUMMARY value selects by it.
  const auto transactions = stored("ZORTRANS", 2);
  ASSERT_EQ(transactions.count, 2u);
  // iltype is fixed per table: 5 here, against 7 for containers and 6 for pools.
  EXPECT_EQ(row<zor_zortrans_data_t>(transactions, 0).integer<"iltype">(), 5);
}

TEST_F(SampledTables, PoolShortNamesAndRowNumbers) {
  const std::string name40 = "jdbc/a-forty-byte-data-source-name-here0";
  const std::string name32 = "jdbc/a-thirty-two-byte-name-here";
  // The two lengths are checked first, so the short-name rule is tried both past the 32-byte
  // column and exactly at it.
  ASSERT_EQ(name40.size(), 40u);
  ASSERT_EQ(name32.size(), 32u);
  zortest::Batch batch;
  batch.bodies = {
      sample(7).text(8, name40).numeric(17, 0).numeric(55, 2).numeric(252, 50).body(),
      sample(7).text(8, name32).numeric(17, 0).numeric(55, 2).numeric(252, 60).body(),
      sample(69).text(1245, "cf1").numeric(17, 0).numeric(1246, 10).body(),
      sample(69).text(1245, "cf2").numeric(17, 0).numeric(1246, 20).body(),
      sample(69).text(1245, "cf3").numeric(17, 0).numeric(1246, 30).body(),
      sample(73).text(1295, "WebContainer").numeric(17, 0).numeric(1296, 50).body(),
  };
  ASSERT_NE(adopt(batch), nullptr);

  const auto dbPools = stored("ZORDBCONP", 2);
  ASSERT_EQ(dbPools.count, 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = row<zor_zordbconp_data_t>(dbPools, i);
    const std::string name = text(r.text<"name">(), 256);
    // The 40-byte name is cut to its first 26 bytes plus "000000", filling the 32-byte column. The
    // 32-byte name fits and is shown whole.
    EXPECT_EQ(text(r.text<"dssh_name">(), 32), name == name40 ? name40.substr(0, 26) + "000000" : name32);
    EXPECT_EQ(r.integer<"iltype">(), 3);
    // max_size comes from field 252, which was sent as 50 and 60.
    EXPECT_EQ(r.integer<"max_size">(), name == name40 ? 50 : 60);
  }
  // Met again by a later request: the same number.
  const auto again = stored("ZORDBCONP", 2);
  for (std::size_t i = 0; i < again.count; ++i) {
    const auto& r = row<zor_zordbconp_data_t>(again, i);
    if (text(r.text<"name">(), 256) == name40) {
      EXPECT_EQ(text(r.text<"dssh_name">(), 32), name40.substr(0, 26) + "000000");
    }
  }
  // The agent holds a single short-name entry for the two pools, and the second read added none.
  EXPECT_EQ(agent_->getDataSourceShortNames().size(), 1u);

  const auto j2c = stored("ZORJ2C", 3);
  ASSERT_EQ(j2c.count, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Unsorted rows are numbered 1, 2, 3 in the order they are answered.
    EXPECT_EQ(row<zor_zorj2c_data_t>(j2c, i).integer<"row_num">(), static_cast<int>(i + 1));
    EXPECT_EQ(row<zor_zorj2c_data_t>(j2c, i).integer<"iltype">(), 15);
  }
  // Sorted: numbered in output order, the limit cuts after two.
  const auto sortedJ2C = rows("ZORJ2C", {parma("TOP;NEW_SAMP;1;COLUMN;max_size;ROWS;2")});
  ASSERT_EQ(sortedJ2C.count, 2u);
  // cf3 was sent with the largest value, 30, in field 1246, so sorting on max_size puts it first.
  // Row numbers are then given after the sort.
  EXPECT_EQ(text(row<zor_zorj2c_data_t>(sortedJ2C, 0).text<"cfact_name">(), 256), "cf3");
  EXPECT_EQ(row<zor_zorj2c_data_t>(sortedJ2C, 0).integer<"row_num">(), 1);
  EXPECT_EQ(row<zor_zorj2c_data_t>(sortedJ2C, 1).integer<"row_num">(), 2);

  const auto threads = stored("ZORTHRDP", 1);
  ASSERT_EQ(threads.count, 1u);
  // The thread pool's name and its max_size of 50 come from fields 1295 and 1296 of the type 73
  // sample.
  EXPECT_EQ(text(row<zor_zorthrdp_data_t>(threads, 0).text<"thrdp_name">(), 256), "WebContainer");
  EXPECT_EQ(row<zor_zorthrdp_data_t>(threads, 0).integer<"iltype">(), 11);
  EXPECT_EQ(row<zor_zorthrdp_data_t>(threads, 0).integer<"max_size">(), 50);
}

// A server that sends thousands of long pool names first does not make the
// short names of a server that came later change between reads: each keeps
// its number while its pool is stored, whatever else was listed, and no
// answer shows one short name for two names. The made-up server's names go
// with its pools; the others keep their numbers.
TEST_F(SampledTables, ShortNamesStayWhateverAnotherServerSentFirst) {
  const std::string madeUp = "jdbc/a-made-up-pool-with-a-long-name-";
  const std::string real = "jdbc/a-real-pool-whose-name-is-long-too-";
  // Both prefixes are longer than 26 bytes. So every name of one server shares its first 26 bytes,
  // and the short names can differ only in their last six.
  auto pools = [](const std::string& prefix, int count) {
    zortest::Batch batch;
    for (int i = 0; i < count; ++i)
      batch.bodies.push_back(sample(7).text(8, prefix + std::to_string(i)).numeric(17, 0).numeric(55, 2).body());
    return batch;
  };
  // Long name -> short name in one answer of at least count rows.
  auto shortNames = [&](std::size_t count) {
    const auto answer = stored("ZORDBCONP", count);
    std::map<std::string, std::string> names;
    std::set<std::string> shown;
    for (std::size_t i = 0; i < answer.count; ++i) {
      const auto& r = row<zor_zordbconp_data_t>(answer, i);
      const std::string name = text(r.text<"name">(), 256);
      const std::string shortName = text(r.text<"dssh_name">(), 32);
      // insert's second member is false when the short name was already shown in this answer.
      EXPECT_TRUE(shown.insert(shortName).second) << shortName;
      EXPECT_EQ(shortName.substr(0, 26), name.substr(0, 26));
      if (name.starts_with(real)) names[name] = shortName;
    }
    return names;
  };
  ZORApplicationServerBase* flood = adopt(pools(madeUp, 4200), "hxs70.0.1", "flood");
  ASSERT_NE(flood, nullptr);
  // All 4200 names are stored before the second server comes, so its names are numbered after the
  // flood's.
  ASSERT_EQ(stored("ZORDBCONP", 4200).count, 4200u);
  ASSERT_NE(adopt(pools(real, 50), "hxs70.0.1", "real"), nullptr);
  // 4250 rows means 4200 from the flood plus 50 from the real server.
  const auto first = shortNames(4250);
  ASSERT_EQ(first.size(), 50u);
  for (int read = 0; read < 2; ++read) EXPECT_EQ(shortNames(4250), first);

  // The flood's collector is stopped first. Then all its anchors are destroyed under the exclusive
  // anchor lock, which removes its pools from what is stored.
  collectors_.front()->stop();
  {
    ZORLockGuard hold(flood->getAnchorLock(), ZORLock::Exclusive);
    flood->getAnchorTable().destroyAll();
  }
  // Only the real server's 50 short names are left once the flood's pools are gone.
  EXPECT_EQ(agent_->getDataSourceShortNames().size(), 50u);
  EXPECT_EQ(shortNames(50), first);
}

TEST_F(SampledTables, RequestDataAndGarbageCollection) {
  zortest::Batch batch;
  // Each request sample differs only in its request type (field 700) and its name (field 701). The
  // constant "d" and 9 show up in c52 and c11.
  auto request = [](std::int64_t type, const std::string& name) {
    return sample(31).numeric(4, 4242).numeric(700, type).text(701, name).text(702, "d").numeric(705, 9).body();
  };
  batch.bodies = {
      request(2, "/a"), request(4, "/b"), request(5, "/c"),
      sample(32).numeric(4, 4242).numeric(700, 2).text(701, "/a").text(702, "d").numeric(750, 4)
          .text(751, "select x from y").text(752, "").numeric(755, 8).body(),
      sample(34).numeric(4, 4242).text(8, "jdbc/ds").text(781, "DB").body(),
      sample(35).numeric(4, 4242).text(800, "QM1").text(801, "Q.A").numeric(808, 3).body(),
      sample(53).numeric(4, 4242).numeric(1061, 3).numeric(1066, 100).numeric(1067, 400).numeric(1068, 50)
          .numeric(1069, 200).numeric(1071, 30).numeric(1073, -20).body(),
      sample(53).numeric(4, 4242).numeric(1061, 1).numeric(1066, 100).numeric(1067, 400).numeric(1068, 50)
          .numeric(1069, 200).numeric(1071, 30).numeric(1073, -20).body(),
      sample(53).numeric(4, 4242).numeric(1061, 2).numeric(1066, 100).numeric(1067, 400).numeric(1068, 50)
          .numeric(1069, 200).numeric(1071, 30).numeric(1073, -20).body(),
      sample(54).numeric(4, 4242).numeric(1061, 1).numeric(1076, 1).numeric(1077, 1000).numeric(1071, 300)
          .numeric(1078, 4000).numeric(1088, 0).body(),
      sample(14).numeric(4, 4242).body(),
  };
  ZORApplicationServerBase* server = adopt(batch);
  ASSERT_NE(server, nullptr);

  const auto requests = stored("ZORREQUEST", 3);
  ASSERT_EQ(requests.count, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = row<zor_zorrequest_data_t>(requests, i);
    EXPECT_EQ(r.integer<"pid">(), 4242);
    EXPECT_EQ(r.integer<"c11">(), 9);
    // c52 joins the request name and the "d" of field 702 with a comma, for example "/a,d".
    EXPECT_EQ(text(r.text<"c52">(), 128), text(r.text<"req_name">(), 128) + ",d");
    // c61 is not taken from the sample; it follows the server's own capture percent.
    EXPECT_EQ(r.integer<"c61">(), server->getRequestCapturePercent());
    EXPECT_EQ(text(r.text<"c1">(), 128), agent_->getCurrentSystemName());
  }
  // Only equality reaches the pattern: "> 3" is checked on each row.
  const auto above3 = stored("ZORREQUEST", 2, {ctira_TermSpec::integer("REQ_TYPE", IntfOper_GT, 3)});
  ASSERT_EQ(above3.count, 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_GT(row<zor_zorrequest_data_t>(above3, i).integer<"req_type">(), 3);
  // Of the request types 2, 4 and 5 that were sent, only "/b" has type 4.
  const auto type4 = stored("ZORREQUEST", 1, {ctira_TermSpec::integer("REQ_TYPE", IntfOper_EQ, 4)});
  ASSERT_EQ(type4.count, 1u);
  EXPECT_EQ(text(row<zor_zorrequest_data_t>(type4, 0).text<"req_name">(), 128), "/b");

  const auto activities = stored("ZORREQSEL", 1);
  ASSERT_EQ(activities.count, 1u);
  EXPECT_EQ(text(row<zor_zorreqsel_data_t>(activities, 0).text<"act_shname">(), 128), "SQL Query,select x from y,");
  // max_time is the 8 that was sent in field 755.
  EXPECT_EQ(row<zor_zorreqsel_data_t>(activities, 0).integer<"max_time">(), 8);

  const auto dataSources = stored("ZORDATAS", 1);
  ASSERT_EQ(dataSources.count, 1u);
  // As with requests, the sampling rate comes from the server's capture percent, not from the
  // sample.
  EXPECT_EQ(row<zor_zordatas_data_t>(dataSources, 0).integer<"samp_rate">(), server->getRequestCapturePercent());
  EXPECT_EQ(row<zor_zordatas_data_t>(dataSources, 0).integer<"pid">(), 4242);
  const auto queues = stored("ZORJMSSUM", 1);
  ASSERT_EQ(queues.count, 1u);
  // The queue manager and the queue name are joined with "/".
  EXPECT_EQ(text(row<zor_zorjmssum_data_t>(queues, 0).text<"full_name">(), 100), "QM1/Q.A");
  EXPECT_EQ(row<zor_zorjmssum_data_t>(queues, 0).integer<"type">(), 3);

  // A history request without "PARMA" comes out ascending by af_no.
  ASSERT_EQ(stored("ZORGCAF", 3).count, 3u);
  const auto failures = rows("ZORGCAF", {}, true);
  ASSERT_EQ(failures.count, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = row<zor_zorgcaf_data_t>(failures, i);
    // The failures were sent numbered 3, 1, 2, and come back ascending as 1, 2, 3.
    EXPECT_EQ(r.integer<"af_no">(), static_cast<int>(i + 1));
    // All three failure samples carry the same numbers, so every row expects the same totals.
    EXPECT_EQ(r.integer<"total_used">(), 420);
    EXPECT_EQ(r.integer<"total_avai">(), 130);
    EXPECT_EQ(r.integer<"total_free">(), 30);
    EXPECT_EQ(text(r.text<"server_nam">(), 256), "server1");
  }
  const auto cycles = stored("ZORGCCYC", 1);
  ASSERT_EQ(cycles.count, 1u);
  const auto& cycle = row<zor_zorgccyc_data_t>(cycles, 0);
  // gc_time is compared over its full 16 bytes without trimming.
  EXPECT_EQ(std::string(cycle.text<"gc_time">(), 16), "0000000000000000");
  EXPECT_EQ(cycle.integer<"byte_free">(), 700);
  EXPECT_EQ(cycle.integer<"byte_used">(), 3000);

  // The type 14 sample carries only a pid. The other activity columns come back as 0, and
  // byte_free as -1.
  const auto activity = stored("ZORGCACT", 1);
  ASSERT_EQ(activity.count, 1u);
  const auto& gc = row<zor_zorgcact_data_t>(activity, 0);
  EXPECT_EQ(gc.integer<"in_use">(), 0);
  EXPECT_EQ(gc.integer<"in_use_d">(), 0);
  EXPECT_EQ(gc.integer<"numb_free">(), 0);
  EXPECT_EQ(gc.integer<"byte_free">(), -1);
  EXPECT_EQ(gc.integer<"pid">(), 4242);
}

TEST_F(SampledTables, MailServices) {
  zortest::Batch batch;
  batch.bodies = {
      sample(77).numeric(1490, 2).body(),
      sample(79).numeric(1490, 3).body(),
      sample(78).numeric(1490, 4).body(),
      sample(80).numeric(1490, 5).body(),
  };
  ASSERT_NE(adopt(batch), nullptr);
  const auto mail = stored("ZORQZMSV", 1);
  ASSERT_EQ(mail.count, 1u);
  // The mail server row takes its level from the type 77 sample, which was sent with 2.
  EXPECT_EQ(row<zor_zorqzmsv_data_t>(mail, 0).integer<"inst_level">(), 2);

  const auto imapPop = stored("ZORQZMIP", 2);
  ASSERT_EQ(imapPop.count, 2u);
  // The protocol 0 row carries level 4, the value of the type 78 sample, although the type 79
  // sample was sent before it.
  EXPECT_EQ(row<zor_zorqzmip_data_t>(imapPop, 0).integer<"protocol">(), 0);  // IMAP first
  EXPECT_EQ(row<zor_zorqzmip_data_t>(imapPop, 0).integer<"inst_level">(), 4);
  EXPECT_EQ(row<zor_zorqzmip_data_t>(imapPop, 1).integer<"protocol">(), 1);

  const auto queues = stored("ZORQZMQM", 9);
  ASSERT_EQ(queues.count, 9u);
  // One type 80 sample yields nine rows: queues 1 to 8 and then 99.
  for (std::size_t i = 0; i < 9; ++i) {
    const auto& r = row<zor_zorqzmqm_data_t>(queues, i);
    EXPECT_EQ(r.integer<"queue">(), i < 8 ? static_cast<int>(i + 1) : 99);
    EXPECT_EQ(r.integer<"inst_level">(), 5);
  }
  // A first sample has no counter changes: every queue -1, so is the total.
  EXPECT_EQ(row<zor_zorqzmqm_data_t>(queues, 8).integer<"ready">(), -1);
  // The row limit counts samples.
  EXPECT_EQ(rows("ZORQZMQM", {parma("TOP;NEW_SAMP;1;COLUMN;qzqm_il;ROWS;1")}).count, 9u);
}

// The cycle table asks for new samples only for a situation: a plain
// request on a server collected on demand reads what is stored and sends no
// poll for garbage-collection data; a situation's request polls for it.
class OnDemandTables : public SampledTables {
 protected:
  // AgentWorld::SetUp is called directly rather than SampledTables::SetUp, so the fixed-interval
  // configuration is not used. Both request and resource sampling are on demand. Teardown is
  // inherited.
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Basic_Config]\nZOR_REQ_SAMPLEMETHOD=ONDEMAND\nZOR_RESOURCE_SAMPLEMETHOD=ONDEMAND\n");
    ZORAgent::LoadAgents();
  }
};

TEST_F(OnDemandTables, TheCycleTablePollsForASituationOnly) {
  // An empty default batch is enough, since the test counts polls and not rows.
  ZORApplicationServerBase* server = adopt(zortest::Batch{});
  ASSERT_NE(server, nullptr);
  // Garbage-collection data is collected only from a server whose log the
  // collector can read; a remote client's description names it.
  server->setVerboseGCLogFile("/w/verbosegc.log");
  ASSERT_EQ(server->collectingGCData(), 1);
  // The cycle table's own poll asks for garbage-collection data alone; the
  // server's periodic all-types poll, which may come at any moment, also
  // asks for request data (0x100000).
  auto gcOnly = [](const zortest::SeenFrame& f) {
    return f.dataType == 1 && f.type == 2 && (f.pollMask & 0x2000) && !(f.pollMask & 0x100000);
  };
  // Counts every matching poll the collector has seen so far, so comparisons are taken against a
  // count read beforehand.
  auto gcPolls = [this, gcOnly] {
    std::size_t n = 0;
    for (const auto& frame : collector_->frames())
      if (gcOnly(frame)) ++n;
    return n;
  };
  const std::size_t before = gcPolls();
  RequestOptions plain;
  plain.table = "ZORGCCYC";
  zor::framework::sampleTable(plain);
  // The 300 ms pause gives a poll time to appear, if the plain request had sent one, before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gcPolls(), before);

  // A copy of the plain request, differing only in naming a situation.
  RequestOptions situation = plain;
  situation.situation = "GC_Cycles_High";
  zor::framework::sampleTable(situation);
  // Waits up to 10000 ms for the situation's poll. The next line then requires exactly one more
  // than before.
  EXPECT_TRUE(collector_->waitForFrame(gcOnly, 10000));
  EXPECT_EQ(gcPolls(), before + 1);
}

// A SUMMARY value narrows the transaction pattern although the table shows
// no summary; the row check then finds no such column and lets nothing by.
TEST_F(SampledTables, TransactionSummaryNarrowsThePatternOnly) {
  zortest::Batch batch;
  // One transaction is sent with 1 in field 17 and one with 0, so a pattern narrowed by SUMMARY
  // has a row to match.
  batch.bodies = {sample(3).text(6, "cont1").numeric(17, 1).body(), sample(3).text(6, "cont2").numeric(17, 0).body()};
  ASSERT_NE(adopt(batch), nullptr);
  ASSERT_EQ(stored("ZORTRANS", 2).count, 2u);
  EXPECT_EQ(rows("ZORTRANS", {parma("TOP;NEW_SAMP;1"), ctira_TermSpec::integer("SUMMARY", IntfOper_EQ, 1)}).count,
            0u);
}

// Each table's trace unit, its entry line at 0x08 and its row dump at 0x04
// (none for the mail tables, which print the request instead).
TEST_F(SampledTables, TraceTextsOfEveryTable) {
  zortest::Batch batch;
  // Every sample carries the same key fields, so each of the 20 types finds the fields its table
  // needs.
  for (std::uint32_t type : {2u, 3u, 4u, 5u, 7u, 14u, 31u, 32u, 34u, 35u, 53u, 54u, 69u, 73u, 74u, 75u, 76u, 77u,
                             78u, 80u})
    batch.bodies.push_back(sample(type).numeric(4, 1).numeric(1061, 1).numeric(1076, 1).text(6, "c").text(7, "b")
                               .text(8, "p").text(1245, "f").text(1295, "t").body());
  ASSERT_NE(adopt(batch), nullptr);
  // The loop below reads each table once with no retry. So it first waits for the mail queue rows,
  // which come from the batch's last body.
  ASSERT_EQ(stored("ZORQZMQM", 9).count, 9u);
  // The entered text need not be the table's own name. ZORREQUEST traces as ZORWKLDS and ZORGCACT
  // as ZORGC, and ZORQZMQM's unit and text are in lower case.
  struct Case {
    const char* table;
    const char* unit;
    const char* entered;
    const char* dump;  // null: no row dump
  } cases[] = {
      {"ZORCONTNR", "ZOR06AGT", "ZORCONTNR Table entered", "Next zorcontnr record emitted follows: "},
      {"ZOREJB", "ZOR07AGT", "ZOREJB Table entered", "Next zorejb record emitted follows: "},
      {"ZORCNTROP", "ZOR08AGT", "ZORCNTROP Table entered", "Next zorcntrop record emitted follows: "},
      {"ZORTRANS", "ZOR12AGT", "ZORTRANS Table entered", "Next zortrans record emitted follows: "},
      {"ZORDBCONP", "ZOR09AGT", "ZORDBCONP Table entered", "Next zordbconp record emitted follows: "},
      {"ZORJ2C", "ZOR15AGT", "ZORJ2C Table entered", "Next zorj2c record emitted follows: "},
      {"ZORTHRDP", "ZOR17AGT", "ZORTHRDP Table entered", "Next zorthrdp record emitted follows: "},
      {"ZORDATAS", "ZOR25AGT", "ZORDATAS Table entered", "Next zordatas record emitted follows: "},
      {"ZORJMSSUM", "ZOR26AGT", "ZORJMSSUM Table entered", "Next zorjmssum record emitted follows: "},
      {"ZORREQUEST", "ZOR23AGT", "ZORWKLDS Table entered", "Next zorwklds record emitted follows: "},
      {"ZORREQSEL", "ZOR24AGT", "ZORREQSEL Table entered", "Next zorreqsel record emitted follows: "},
      {"ZORREQHIS", "ZOR27AGT", "ZORREQHIS Table entered", "Next zorreqhis record emitted follows: "},
      {"ZORWLMCL", "ZOR18AGT", "ZORWLMCL Table entered", "Next zorwlmcl record emitted follows: "},
      {"ZORWLMSR", "ZOR19AGT", "ZORWLMSR Table entered", "Next zorwlmsr record emitted follows: "},
      {"ZORGCACT", "ZOR20AGT", "ZORGC Table entered", "Next zorgc record emitted follows: "},
      {"ZORGCAF", "ZOR21AGT", "ZORGCAF Table entered", "Next zorgcaf record emitted follows: "},
      {"ZORGCCYC", "ZOR22AGT", "ZORGCCYC Table entered", "Next zorgccyc record emitted follows: "},
      {"ZORQZMSV", "ZOR28AGT", "ZORQZMSV Table entered", nullptr},
      {"ZORQZMIP", "ZOR29AGT", "ZORQZMIP Table entered", nullptr},
      {"ZORQZMQM", "zor30AGT", "zorqzmqm Table entered", nullptr},
  };
  for (const Case& c : cases) {
    // 0x0C turns on both 0x08 and 0x04 for this unit, only while the scope lives. The capture
    // records trace text for the same span.
    RAS1_FlagsScope flags(c.unit, 0x0C);
    RAS1_Capture capture;
    EXPECT_GE(rows(c.table, {parma("TOP;NEW_SAMP;1")}).count, 1u) << c.table;
    EXPECT_TRUE(capture.contains(c.entered)) << c.table;
    if (c.dump) {
      EXPECT_TRUE(capture.contains(c.dump)) << c.table;
    } else {
      // For the mail tables no row dump of any table may appear, not just the dump of that table.
      EXPECT_FALSE(capture.contains("record emitted follows")) << c.table;
    }
  }
}

// Every sampled table answers with an agent of its own once registered (the
// status, event and log tables have agents of another kind).
template <std::size_t... I>
std::vector<std::string> tablesWithoutAgent(std::index_sequence<I...>) {
  // The fold expression checks installedAgent<I> for each index of the table list in turn. It adds
  // the name of every table whose agent pointer is still null.
  std::vector<std::string> missing;
  ((zor::tables::installedAgent<I>.load() == nullptr ? missing.push_back(zor::tables::kTableList[I].name) : void()),
   ...);
  return missing;
}

TEST(TableAgents, EverySampledTableIsInstalled) {
  // Registration alone fills the agent pointers. No agent world is started for this test.
  registerTableAgents();
  std::vector<std::string> missing =
      tablesWithoutAgent(std::make_index_sequence<std::size(zor::tables::kTableList)>());
  std::erase_if(missing, [](const std::string& name) {
    return name == "ZORPREV" || name == "ZORAPSST" || name == "ZORLOGANAL";
  });
  // gtest streams the message only when the check fails, so front() is reached only when the list
  // is not empty.
  EXPECT_TRUE(missing.empty()) << missing.front();
}


// A stored text of a frame's length, read into rows: each read shows the
// column's width of it, and what the agent holds meanwhile is charged (a
// poll the read may make draws on the batch budget), no copy of the text.
struct LongTextRows {
  const char* table;
  std::string (*body)();
};

// 4u << 20 is 4194304 bytes, far beyond any column width, so each read shows only a prefix of the
// text.
constexpr std::size_t kLongText = 4u << 20;
// A namespace-scope baseline, because the callback handed to watch captures nothing. It is set
// once per test before the measured read.
std::atomic<std::size_t> anchorsAtRead{0};

// Each table gets its long text in the field it shows as a column: 6, 1295 and 800.
const LongTextRows kLongTextRows[] = {
    {"ZORCONTNR", [] { return sample(2).text(6, std::string(kLongText, 'c')).numeric(17, 0).body(); }},
    {"ZORTHRDP", [] { return sample(73).text(1295, std::string(kLongText, 't')).numeric(17, 0).body(); }},
    {"ZORJMSSUM",
     [] {
       return sample(35).numeric(4, 4242).text(800, std::string(kLongText, 'm')).text(801, "Q.A").numeric(808, 3).body();
     }},
};

class LongTexts : public SampledTables, public ::testing::WithParamInterface<LongTextRows> {};

TEST_P(LongTexts, AreReadIntoRowsWithoutACopy) {
  // Without allocation hooks there is no heap peak to compare charges with, so the test is
  // skipped.
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  zortest::Batch batch;
  batch.bodies = {GetParam().body()};
  ASSERT_NE(adopt(batch), nullptr);
  // Allocations on the thread that handles the collector's frames are left out of the heap peak.
  collector_->onFrame([](const zortest::SeenFrame&) { zortest::HeapPeak::ignoreThisThread(); });
  // The first stored read only waits for the row to exist. The measurement starts after it.
  ASSERT_EQ(stored(GetParam().table, 1).count, 1u);
  // Anchor bytes already held once the row is stored form the baseline. Only growth beyond it
  // counts as charged.
  anchorsAtRead.store(ZORResourceAnchorTable::bytesInUse());
  // The charge at any moment is the bytes held against the batch budget plus the anchor bytes
  // added since the baseline.
  zortest::ChargeCover::watch([] {
    return ZORBatchBytesHold::inUse() + (ZORResourceAnchorTable::bytesInUse() - anchorsAtRead.load());
  });
  // Only this second read is watched. Any poll it makes draws on the batch budget counted in the
  // charge.
  const auto read = stored(GetParam().table, 1);
  zortest::HeapPeak::stopWatching();
  EXPECT_EQ(read.count, 1u);
  // The bound, 64 << 10 = 65536 bytes, is small beside the 4 MiB text. An uncharged copy of the
  // text would take the lowest reading far below it.
  EXPECT_GE(zortest::ChargeCover::shortest(), -(64LL << 10))
      << "charged " << zortest::ChargeCover::chargedAtWorst() << " at a peak of " << zortest::HeapPeak::peak();
}

// Each case is named after its table, for example
// Tables/LongTexts.AreReadIntoRowsWithoutACopy/ZORCONTNR. The table names are letters only, so
// they are valid gtest parameter names.
INSTANTIATE_TEST_SUITE_P(Tables, LongTexts, ::testing::ValuesIn(kLongTextRows),
                         [](const ::testing::TestParamInfo<LongTextRows>& info) {
                           return std::string(info.param.table);
                         });

}  // namespace
