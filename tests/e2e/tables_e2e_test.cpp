// The real zoragent program over loopback, fed by the real
// zor_test_collector playing its all-tables scenario: a sample of every type
// the container, web, pool, request, workload-management, garbage-collection
// and mail tables read, counters growing by fixed steps, sample times 60 s
// apart. From the second batch on every value and rate is fixed, so each
// table is read over HTTP as stored data and compared with rows written out
// by hand from the tables' column rules.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/support/AllTablesScript.h"
#include "tests/support/HttpClient.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using e2e::readFile;

// One expected row: the columns that name it, then the columns checked.
struct ExpectedRow {
  json keys;
  json values;
};

struct ExpectedTable {
  const char* table;
  std::vector<ExpectedRow> rows;
  bool inOrder = false;  // the rows come out in exactly this order
};

// The rows of the all-tables script after its second batch, written from
// the column rules: counters show their step, rates step x 1000 / 60 s,
// interval samples their amounts, the data-source, queue-access and
// request rates scaled by 100 / 2 (capture percent 2), averages over c7,
// sums of the stored columns.
std::vector<ExpectedTable> expectedTables() {
  const std::string longPool = zortest::kAllTablesLongPool;
  return {
      {"ZORCONTNR",
       {{{{"cont_name", "cont1"}}, {{"summary", 0}, {"cont_il", 3}, {"mthd_calls", 10}, {"iltype", 7}}}}},
      {"ZOREJB",
       {{{{"cont_name", "cont1"}, {"bean_name", "beanA"}}, {{"bean_type", 2}, {"num_gets", 6}, {"iltype", 7}}}}},
      {"ZORCNTROP", {{{{"cont_name", "cont1"}}, {{"summary", 0}, {"num_gets", 6}, {"rte_gets", 100}, {"iltype", 6}}}}},
      {"ZORTRANS", {{{{"server_nam", "server1"}}, {{"gl_tr_beg", 6}, {"rte_gt_beg", 100}, {"iltype", 5}}}}},
      {"ZORAPP",
       {{{{"appl_name", "shop"}},
         {{"vhost_name", "vhost1"}, {"summary", 0}, {"num_errors", 3}, {"rte_errors", 50}, {"num_req", 12},
          {"rte_req", 200}, {"num_reload", 6}, {"num_svrlt", 4}, {"avg_creq", -1}, {"avg_rt", -1}, {"iltype", 4},
          {"web_il", 2}, {"websub_il", 5}}}}},
      {"ZORCACHE",
       {{{},
         {{"cache_il", 1}, {"max_size", 2000}, {"cache_size", 150}, {"total_tout", 6}, {"rte_ttout", 100},
          {"rvd_enable", 0}, {"iltype", 14}}}}},
      {"ZORCACHT",
       {{{{"cachet_nam", "tA"}},
         {{"cachet_il", 1}, {"summary", 0}, {"num_create", 6}, {"num_dishit", 6}, {"rte_dishit", 100},
          {"num_misses", 6}, {"rte_misses", 100}, {"num_memhit", -1}, {"rte_memhit", -1}, {"rates", 0},
          {"iltype", 14}}},
        {{{"cachet_nam", "tB"}}, {{"num_create", 18}, {"num_misses", 18}, {"rte_misses", 300}, {"rates", 0}}},
        {{{"cachet_nam", "tC"}}, {{"num_create", 12}, {"num_misses", 12}, {"rte_misses", 200}, {"rates", 0}}}}},
      // A collector batch carries no statistics, so the time since the last
      // activation shows its zero text and the averages none.
      {"ZORSERVS",
       {{{{"wappl_name", "shop"}},
         {{"servses_il", 2}, {"summary", 0}, {"num_screat", 6}, {"rte_screat", 100}, {"num_sinval", 3},
          {"rte_sinval", 50}, {"num_norm", 12}, {"rte_norm", 200}, {"num_affbrk", 3}, {"rte_affbrk", 50},
          {"num_cdisc", -1}, {"tot_sess", 4096}, {"max_sess", 1024}, {"min_sess", -1}, {"avg_slifet", -1},
          {"lact_time", "00:00:00.000"}, {"iltype", 18}}}}},
      {"ZORDBCONP",
       {{{{"name", longPool}},
         {{"max_size", 50}, {"num_alloc", 6}, {"rte_alloc", 100}, {"iltype", 3},
          {"dssh_name", longPool.substr(0, 26) + "000000"}}},
        {{{"name", "jdbc/short"}},
         {{"max_size", 60}, {"num_alloc", 12}, {"rte_alloc", 200}, {"iltype", 3}, {"dssh_name", "jdbc/short"}}}}},
      {"ZORJ2C",
       {{{{"cfact_name", "cf1"}}, {{"max_size", 10}, {"ftsh_name", "cf1"}, {"iltype", 15}}},
        {{{"cfact_name", "cf2"}}, {{"max_size", 20}, {"ftsh_name", "cf2"}, {"iltype", 15}}},
        {{{"cfact_name", "cf3"}}, {{"max_size", 30}, {"ftsh_name", "cf3"}, {"iltype", 15}}}}},
      {"ZORTHRDP",
       {{{{"thrdp_name", "WebContainer"}}, {{"max_size", 50}, {"num_create", 3}, {"rte_create", 50}, {"iltype", 11}}}}},
      {"ZORDATAS",
       {{{{"name", "jdbc/ds"}},
         {{"pid", 4242},
          {"num_conn", 6},
          {"conn_rate", 5000},
          {"qry_rate", 2500},
          {"upd_rate", 1650},
          {"avg_cwait", 2000},
          {"tot_wait", 25},
          {"samp_rate", 2}}}}},
      {"ZORJMSSUM",
       {{{{"qmgr_name", "QM1"}, {"queue_name", "Q.A"}},
         {{"num_get", 6},
          {"get_rate", 5000},
          {"put_rate", 2500},
          {"brow_rate", 800},
          {"pub_rate", 1650},
          {"tot_time", 60},
          {"full_name", "QM1/Q.A"},
          {"type", 1}}}}},
      {"ZORREQUEST",
       {{{{"req_type", 2}, {"req_name", "/a"}},
         {{"c7", 6}, {"c8", 5000}, {"c11", 9}, {"c25", 10}, {"c28", -1}, {"c31", -1}, {"c34", -1}, {"c37", -1},
          {"c49", -1}, {"c59", -1}, {"c52", "/a,d"}, {"c61", 2}, {"pid", 4242}}},
        {{{"req_type", 4}, {"req_name", "/b"}},
         {{"c7", 6}, {"c8", 5000}, {"c25", 10}, {"c28", -1}, {"c52", "/b,d"}, {"c61", 2}}},
        {{{"req_type", 5}, {"req_name", "/c"}},
         {{"c7", 6}, {"c8", 5000}, {"c25", 10}, {"c28", -1}, {"c52", "/c,d"}, {"c61", 2}}}}},
      {"ZORREQSEL",
       {{{{"req_name", "/a"}, {"act_type", 4}},
         {{"num_occur", 4},
          {"total_time", 8},
          {"avg_time", 20},  // 8 / 4, in tenths: key 754 has scale 1
          {"max_time", 8},
          {"pct_time", 500},
          {"act_shname", "SQL Query,select x from y,"},
          {"samp_rate", 2}}}}},
      // 100 x (6 + 6 + 6 from the request summaries + 6 of its own) / 60 s.
      {"ZORREQHIS", {{{}, {{"int_time", 60}, {"req_rate", 40}, {"samp_rate", 2}}}}},
      {"ZORWLMCL",
       {{{{"server_nam", "server1"}}, {{"wlmc_il", 1}, {"num_outreq", 6}, {"rte_outreq", 100}, {"iltype", 17}}}}},
      {"ZORWLMSR",
       {{{{"server_nam", "server1"}},
         {{"wlms_il", 1}, {"srv_weight", 7}, {"num_inreqs", 12}, {"rte_inreqs", 200}, {"iltype", 17}}}}},
      {"ZORGCACT",
       {{{{"pid", 4242}}, {{"num_run", 4}, {"in_use", 0}, {"in_use_d", 0}, {"numb_free", 0}, {"byte_free", -1}}}}},
      {"ZORGCAF",
       {{{{"af_no", 1}}, {{"bytes_need", 512}, {"total_used", 420}, {"total_avai", 130}, {"total_free", 30}}},
        {{{"af_no", 2}}, {{"bytes_need", 512}, {"total_used", 420}, {"total_avai", 130}, {"total_free", 30}}},
        {{{"af_no", 3}}, {{"bytes_need", 512}, {"total_used", 420}, {"total_avai", 130}, {"total_free", 30}}}}},
      {"ZORGCCYC",
       {{{{"gc_no", 1}},
         {{"heap_avail", 1000}, {"byte_free", 700}, {"byte_used", 3000}, {"gc_time", "0000000000000000"}}}}},
      {"ZORQZMSV", {{{{"server_nam", "server1"}}, {{"inst_level", 2}}}}},
      {"ZORQZMIP",
       {{{{"protocol", 0}}, {{"inst_level", 3}}}, {{{"protocol", 1}}, {{"inst_level", 4}}}},
       true},
      {"ZORQZMQM",
       {{{{"queue", 1}}, {{"ready", 1}, {"unproc", 2}, {"retry", 3}, {"dead", 4}, {"inst_level", 5}}},
        {{{"queue", 2}}, {{"ready", 2}, {"unproc", 4}, {"retry", 6}, {"dead", 8}}},
        {{{"queue", 3}}, {{"ready", 3}, {"unproc", 6}, {"retry", 9}, {"dead", 12}}},
        {{{"queue", 4}}, {{"ready", 4}, {"unproc", 8}, {"retry", 12}, {"dead", 16}}},
        {{{"queue", 5}}, {{"ready", 5}, {"unproc", 10}, {"retry", 15}, {"dead", 20}}},
        {{{"queue", 6}}, {{"ready", 6}, {"unproc", 12}, {"retry", 18}, {"dead", 24}}},
        {{{"queue", 7}}, {{"ready", 7}, {"unproc", 14}, {"retry", 21}, {"dead", 28}}},
        {{{"queue", 8}}, {{"ready", 8}, {"unproc", 16}, {"retry", 24}, {"dead", 32}}},
        {{{"queue", 99}}, {{"ready", 36}, {"unproc", 72}, {"retry", 108}, {"dead", 144}, {"inst_level", 5}}}},
       true},
  };
}

bool matches(const json& row, const json& columns) {
  for (const auto& [name, value] : columns.items())
    if (!row.contains(name) || row[name] != value) return false;
  return true;
}

class TablesProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    if (collectorPid_ > 0) {
      ::kill(collectorPid_, SIGKILL);
      ::waitpid(collectorPid_, nullptr, 0);
    }
  }

  void start() { ASSERT_TRUE(agent_.start()); }

  // zor_test_collector playing the all-tables scenario; what it receives
  // goes to collector.out.
  void startCollector() {
    std::string program = ZOR_TEST_COLLECTOR_PROGRAM;
    std::string portOption = "--port", port = std::to_string(collectorPort_);
    std::string scenarioOption = "--scenario", scenario = "all-tables";
    char* argv[] = {program.data(), portOption.data(), port.data(), scenarioOption.data(), scenario.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (agent_.dir() / "collector.out").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = ::posix_spawn(&collectorPid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
  }

  void stop() {
    ASSERT_TRUE(agent_.stop());
    // The collector ends when the agent closes its connection.
    int status = 0;
    ASSERT_EQ(::waitpid(collectorPid_, &status, 0), collectorPid_);
    collectorPid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  json rows(const std::string& table, std::vector<std::string> where, bool history = false) {
    zor::test::http::Params params;
    for (auto& term : where) params.emplace("where", term);
    if (history) params.emplace("history", "1");
    auto client = agent_.client();
    client.set_read_timeout(60, 0);
    auto res = client.Get("/v1/tables/" + table + "/rows", params, zor::test::http::Headers{});
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << table << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  json stored(const std::string& table, std::vector<std::string> more = {}) {
    more.push_back("PARMA=TOP;NEW_SAMP;1");
    return rows(table, more);
  }

  e2e::AgentProcess agent_{"tables_e2e"};
  const unsigned short collectorPort_ = agent_.collectorPort();
  pid_t collectorPid_ = -1;
};

TEST_F(TablesProgram, EveryTableAfterTheCollectorsSecondBatch) {
  start();
  startCollector();

  // The second batch is in once a running counter shows its step.
  json containers;
  for (int i = 0; i < 1200; ++i) {
    containers = stored("ZORCONTNR");
    if (containers["count"] == 1 && containers["rows"][0]["mthd_calls"] == 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(containers["count"], 1) << containers.dump() << "\n" << readFile(agent_.dir() / "collector.out");
  ASSERT_EQ(containers["rows"][0]["mthd_calls"], 10) << containers.dump();

  for (const ExpectedTable& expected : expectedTables()) {
    SCOPED_TRACE(expected.table);
    const json answer = stored(expected.table);
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    const json& got = answer["rows"];
    ASSERT_EQ(got.size(), expected.rows.size()) << answer.dump();
    for (std::size_t i = 0; i < expected.rows.size(); ++i) {
      const ExpectedRow& want = expected.rows[i];
      std::vector<std::size_t> found;
      for (std::size_t j = 0; j < got.size(); ++j)
        if (matches(got[j], want.keys)) found.push_back(j);
      ASSERT_EQ(found.size(), 1u) << "rows named " << want.keys.dump() << " in " << answer.dump();
      if (expected.inOrder) {
        EXPECT_EQ(found[0], i) << want.keys.dump();
      }
      const json& row = got[found[0]];
      EXPECT_EQ(row["originnode"].get<std::string>().empty(), false);
      for (const auto& [name, value] : want.values.items())
        EXPECT_EQ(row[name], value) << want.keys.dump() << " column " << name;
      if (row.contains("server_nam")) {
        EXPECT_EQ(row["server_nam"], "server1");
      }
    }
  }

  // Row numbers follow the emitted order, whatever order the pools come in.
  const json j2c = stored("ZORJ2C");
  for (std::size_t i = 0; i < j2c["rows"].size(); ++i) EXPECT_EQ(j2c["rows"][i]["row_num"], i + 1);

  // Cache templates are numbered as they are emitted: in the sorted order
  // when sorted, and a row limit keeps the first numbers.
  const json templates = stored("ZORCACHT");
  for (std::size_t i = 0; i < templates["rows"].size(); ++i) EXPECT_EQ(templates["rows"][i]["ref_num"], i + 1);
  struct SortedCase {
    const char* parma;
    std::vector<std::string> names;
  };
  for (const SortedCase& c : {SortedCase{"PARMA=TOP;NEW_SAMP;1;COLUMN;num_misses", {"tB", "tC", "tA"}},
                              SortedCase{"PARMA=TOP;NEW_SAMP;1;COLUMN;num_misses;ORDER;ASC", {"tA", "tC", "tB"}},
                              SortedCase{"PARMA=TOP;NEW_SAMP;1;COLUMN;num_misses;ROWS;2", {"tB", "tC"}}}) {
    const json sorted = rows("ZORCACHT", {c.parma});
    ASSERT_EQ(sorted["rows"].size(), c.names.size()) << c.parma << sorted.dump();
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(sorted["rows"][i]["cachet_nam"], c.names[i]) << c.parma;
      EXPECT_EQ(sorted["rows"][i]["ref_num"], i + 1) << c.parma;
    }
  }

  // Allocation failures scripted as 3, 1, 2 come back ascending.
  const json history = rows("ZORGCAF", {}, true);
  ASSERT_GE(history["count"].get<int>(), 3) << history.dump();
  int previous = 0;
  for (const auto& row : history["rows"]) {
    EXPECT_GE(row["af_no"].get<int>(), previous);
    previous = row["af_no"].get<int>();
  }
  EXPECT_EQ(history["rows"][0]["af_no"], 1);
  EXPECT_EQ(previous, 3);

  // Only equality narrows the pattern: "> 3" is checked row by row.
  const json above3 = stored("ZORREQUEST", {"REQ_TYPE>3"});
  ASSERT_EQ(above3["count"], 2) << above3.dump();
  std::vector<int> types;
  for (const auto& row : above3["rows"]) types.push_back(row["req_type"].get<int>());
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<int>{4, 5}));

  stop();
}

}  // namespace
