// The twelve resource tables of the real zoragent program (bundled
// configuration: resource data on demand) through the remote road. The
// zor_test_collector program pings as server1 and on request 42 starts
// zor_test_rvd_client, scripted with type-81 answers per method. A plain
// request on each table then sends request 33 with the table's methods to
// the remote client, and the answer's resources come back as the table's
// rows: an on-demand answer is the server's whole set of such resources.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/support/HttpClient.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using e2e::readFile;

// The remote client's answers: method, then one sample text ("\n" stands
// for a line break), keywords from the sample class's keyword table.
const std::vector<std::pair<std::string, std::string>> kRemoteSamples = {
    {"getContainerSample", "cont_name=contR\\nsummary=0\\ncont_il=9"},
    {"getTransactionSample", "cont_name=contR\\nsummary=0\\ntrans_il=8"},
    {"getObjectPoolSample", "cont_name=contR\\nsummary=0\\nbop_il=7\\npoolSize=12"},
    {"getEJBSample", "cont_name=contR\\nbean_name=beanR\\nbean_type=3\\nbean_il=6"},
    {"getEJBSample", "cont_name=contR\\nbean_name=beanB\\nbean_type=1\\nbean_il=6"},
    {"getEJBSample", "cont_name=contS\\nbean_name=beanB\\nbean_type=1\\nbean_il=6"},
    {"getDBConnectPoolSample", "dbname=jdbc/remote\\nsummary=0\\ndcp_il=4\\nconnectionPoolConfiguredMaxSize=70"},
    {"getJ2CPoolSample", "fact_name=cfR\\nsummary=0\\nj2c_il=5\\nconnectionPoolConfiguredMaxSize=40"},
    {"getThreadPoolSample", "tpool_name=ORB.thread.pool\\nsummary=0\\nthread_il=2\\nconfiguredMaxSize=25"},
    {"getWLMClientSample", "cont_name=wlmcR\\nwlm_il=2"},
    {"getWLMServerSample", "cont_name=wlmsR\\nwlm_il=2\\nserverWeight=9"},
    {"getMailServiceSample", "qzmsv_il=12"},
    {"getIMapServiceSample", "qzimap_il=13"},
    {"getPopServiceSample", "qzpop_il=14"},
    {"getQueueManagerSample", "qzqm_il=15"},
};

// One expected row: the columns that name it, then the columns checked.
struct ExpectedRow {
  json keys;
  json values;
};

struct RemoteCase {
  const char* table;
  std::vector<std::string> where;
  // What request 33 names, in order: method, parameter count, resource name
  // (line breaks shown as "\n", as the client program prints them).
  std::vector<std::string> requests;
  std::vector<ExpectedRow> rows;  // every row of the answer
  bool inOrder = false;
};

std::string request33(const std::string& method, int parms, const std::string& resource) {
  return "method=" + method + " parms=" + std::to_string(parms) + " resource=" + resource + "\n";
}

std::vector<RemoteCase> remoteCases() {
  return {
      {"ZORCONTNR", {}, {request33("getContainerSample", 2, "server1\\n")},
       {{{{"cont_name", "contR"}}, {{"cont_il", 9}, {"summary", 0}}}}},
      {"ZORTRANS", {}, {request33("getTransactionSample", 2, "server1\\n")}, {{{{"trans_il", 8}}, {}}}},
      {"ZORCNTROP", {}, {request33("getObjectPoolSample", 2, "server1\\n")},
       {{{{"cont_name", "contR"}}, {{"summary", 0}}}}},
      // Asked first: a plain request's answer would serve it from the
      // server's cache of recent collections without asking again.
      {"ZOREJB", {"BEAN_NAME=beanB"}, {request33("getEJBSample", 3, "server1\\n\\nbeanB")},
       {{{{"cont_name", "contR"}, {"bean_name", "beanB"}}, {{"bean_type", 1}, {"bean_il", 6}}},
        {{{"cont_name", "contS"}, {"bean_name", "beanB"}}, {{"bean_type", 1}, {"bean_il", 6}}}}},
      {"ZOREJB", {}, {request33("getEJBSample", 3, "server1\\n\\n")},
       {{{{"cont_name", "contR"}, {"bean_name", "beanR"}}, {{"bean_type", 3}, {"bean_il", 6}}},
        {{{"cont_name", "contR"}, {"bean_name", "beanB"}}, {{"bean_type", 1}}},
        {{{"cont_name", "contS"}, {"bean_name", "beanB"}}, {{"bean_type", 1}}}}},
      {"ZORDBCONP", {}, {request33("getDBConnectPoolSample", 2, "server1\\n")},
       {{{{"name", "jdbc/remote"}}, {{"max_size", 70}, {"dcp_il", 4}, {"dssh_name", "jdbc/remote"}}}}},
      {"ZORJ2C", {}, {request33("getJ2CPoolSample", 2, "server1\\n")},
       {{{{"cfact_name", "cfR"}}, {{"max_size", 40}, {"j2c_il", 5}, {"ftsh_name", "cfR"}, {"row_num", 1}}}}},
      {"ZORTHRDP", {}, {request33("getThreadPoolSample", 2, "server1\\n")},
       {{{{"thrdp_name", "ORB.thread.pool"}}, {{"max_size", 25}, {"thrdp_il", 2}}}}},
      {"ZORWLMCL", {}, {request33("getWLMClientSample", 1, "server1\\n")}, {{{{"wlmc_il", 2}}, {}}}},
      {"ZORWLMSR", {}, {request33("getWLMServerSample", 1, "server1\\n")}, {{{{"wlms_il", 2}}, {{"srv_weight", 9}}}}},
      {"ZORQZMSV", {}, {request33("getMailServiceSample", 1, "server1\\n")}, {{{}, {{"inst_level", 12}}}}},
      {"ZORQZMIP", {},
       {request33("getIMapServiceSample", 1, "server1\\n"), request33("getPopServiceSample", 1, "server1\\n")},
       {{{{"protocol", 0}}, {{"inst_level", 13}}}, {{{"protocol", 1}}, {{"inst_level", 14}}}}, true},
      {"ZORQZMQM", {}, {request33("getQueueManagerSample", 1, "server1\\n")},
       {{{{"queue", 1}}, {{"inst_level", 15}}},
        {{{"queue", 2}}, {}},
        {{{"queue", 3}}, {}},
        {{{"queue", 4}}, {}},
        {{{"queue", 5}}, {}},
        {{{"queue", 6}}, {}},
        {{{"queue", 7}}, {}},
        {{{"queue", 8}}, {}},
        {{{"queue", 99}}, {{"inst_level", 15}}}},
       true},
  };
}

bool matches(const json& row, const json& columns) {
  for (const auto& [name, value] : columns.items())
    if (!row.contains(name) || row[name] != value) return false;
  return true;
}

// Empty when the rows are as expected, else what differs.
std::string compareRows(const RemoteCase& expected, const json& answer) {
  if (!answer.is_object() || !answer.contains("rows")) return "no rows in " + answer.dump();
  const json& got = answer["rows"];
  if (got.size() != expected.rows.size())
    return std::to_string(got.size()) + " rows, not " + std::to_string(expected.rows.size()) + ": " + answer.dump();
  for (std::size_t i = 0; i < expected.rows.size(); ++i) {
    const ExpectedRow& want = expected.rows[i];
    std::vector<std::size_t> found;
    for (std::size_t j = 0; j < got.size(); ++j)
      if (matches(got[j], want.keys)) found.push_back(j);
    if (found.size() != 1)
      return std::to_string(found.size()) + " rows named " + want.keys.dump() + ": " + answer.dump();
    if (expected.inOrder && found[0] != i) return want.keys.dump() + " out of order: " + answer.dump();
    const json& row = got[found[0]];
    if (!matches(row, want.values)) return want.keys.dump() + " is not " + want.values.dump() + ": " + row.dump();
    if (row.contains("server_nam") && row["server_nam"] != "server1") return "server_nam of " + row.dump();
  }
  return "";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class ResourceTablesProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    if (collectorPid_ > 0) {
      ::kill(collectorPid_, SIGKILL);
      ::waitpid(collectorPid_, nullptr, 0);
    }
  }

  // The collector and its remote client write what they receive to peers.log.
  void startCollector() {
    std::vector<std::string> args = {ZOR_TEST_COLLECTOR_PROGRAM, "--port", std::to_string(agent_.collectorPort()),
                                     "--name", "server1", "--rvd-client", ZOR_TEST_RVD_CLIENT_PROGRAM,
                                     "--rvd-arg", "--description", "--rvd-arg", "instanceName=server1"};
    for (const auto& [method, text] : kRemoteSamples)
      for (const std::string& arg : {std::string("--sample"), method, text}) {
        args.push_back("--rvd-arg");
        args.push_back(arg);
      }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = peers().string();
    const std::string err = (agent_.dir() / "peers.err").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = ::posix_spawn(&collectorPid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
  }

  std::filesystem::path peers() const { return agent_.dir() / "peers.log"; }

  bool waitForTrace(const std::string& text, int seconds) const {
    for (int i = 0; i < seconds * 20; ++i) {
      if (agent_.trace().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  json rows(const std::string& table, const std::vector<std::string>& where) {
    zor::test::http::Params params;
    for (const auto& term : where) params.emplace("where", term);
    auto client = agent_.client();
    client.set_read_timeout(60, 0);
    auto res = client.Get("/v1/tables/" + table + "/rows", params, zor::test::http::Headers{});
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << table << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  e2e::AgentProcess agent_{"resource_e2e"};
  pid_t collectorPid_ = -1;
};

TEST_F(ResourceTablesProgram, PlainRequestsTravelToTheRemoteClient) {
  ASSERT_TRUE(agent_.start());
  startCollector();
  ASSERT_TRUE(waitForTrace("ZORA0067I Started collecting resource data for server1", 60))
      << agent_.trace() << readFile(peers());
  EXPECT_NE(readFile(peers()).find("ping status=2"), std::string::npos) << readFile(peers());

  for (const RemoteCase& expected : remoteCases()) {
    SCOPED_TRACE(std::string(expected.table) + (expected.where.empty() ? "" : " where " + expected.where[0]));
    std::vector<std::size_t> before;
    for (const std::string& request : expected.requests) before.push_back(occurrences(readFile(peers()), request));
    EXPECT_EQ(compareRows(expected, rows(expected.table, expected.where)), "");
    // The client program prints each request as it arrives, before it answers.
    const std::string seen = readFile(peers());
    std::size_t previous = 0;
    for (std::size_t i = 0; i < expected.requests.size(); ++i) {
      EXPECT_GT(occurrences(seen, expected.requests[i]), before[i]) << expected.requests[i] << seen;
      // Several methods of one table go in the table's order.
      const std::size_t at = seen.rfind(expected.requests[i]);
      EXPECT_TRUE(at != std::string::npos && at >= previous) << expected.requests[i];
      previous = at == std::string::npos ? previous : at;
    }

    // Asked for stored data, the table gives the same rows without asking
    // the remote client again.
    std::vector<std::string> stored = expected.where;
    stored.push_back("PARMA=TOP;NEW_SAMP;1");
    const std::size_t asked = occurrences(readFile(peers()), "type=33 ");
    EXPECT_EQ(compareRows(expected, rows(expected.table, stored)), "") << "stored";
    EXPECT_EQ(occurrences(readFile(peers()), "type=33 "), asked);
  }

  ASSERT_TRUE(agent_.stop());
  EXPECT_EQ(readFile(agent_.dir() / "peers.err").find("Sanitizer"), std::string::npos);
  // The collector ends with the agent's connection, and ends its client.
  int status = 0;
  ASSERT_EQ(::waitpid(collectorPid_, &status, 0), collectorPid_);
  collectorPid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
