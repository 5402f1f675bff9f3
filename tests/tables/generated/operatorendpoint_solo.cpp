// The operator endpoint over loopback: bexmain runs on a thread of the test,
// with a test loader, on a port the system picks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TableFixture.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/OperatorHttp.h"
#include "platform/Trace.h"
#include "support/HttpClient.h"
#include "support/OperatorAccess.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace http = zor::test::http;

// While false, testLoader spins, so a test can hold the agent loader and see the endpoint answer
// before any table is loaded. SetUp and TearDown both set it back to true, so no later test starts
// with the loader held.
std::atomic<bool> loaderReleased{true};
// Counts finished loader runs over every test in the process, so it is only ever checked as at
// least one.
std::atomic<int> loaderRuns{0};
// Set by testCallback on entry, so a test can wait until a command is inside the callback before
// it acts.
std::atomic<bool> commandEntered{false};
// While false, testCallback blocks after setting commandEntered and keeps that command in service.
// TearDown sets it true, so a held callback can return before the workers are joined.
std::atomic<bool> commandReleased{true};

// Registered as the agent loader in every fixture SetUp. It waits on loaderReleased, loads the
// test tables, counts the run and returns 0 on every path.
unsigned long testLoader() {
  while (!loaderReleased.load()) std::this_thread::sleep_for(1ms);
  zor::test::loadTables();
  loaderRuns.fetch_add(1);
  return 0;
}

// SIGTERM handler, installed only by the shutdown test, so that test can check that a stop
// requested from a signal ends bexmain.
void onSignal(int) { IRA_Shutdown(1); }

// A loopback connection to the endpoint, or -1.
int connectTo(int port) {
  // A failed socket() is caught by the fd < 0 test below. That test comes before connect, so
  // connect is never called on -1 and no invalid descriptor is closed.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is narrowed to 16 bits and put in network order. The address is always loopback.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closes the connection within the limit; what it sends
// before is dropped.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  // There is one deadline for the whole wait, and each poll gets only the milliseconds left, so
  // repeated reads cannot stretch it.
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A deadline already reached counts as not closed. That includes a remainder under 1 ms, which
    // truncates to 0.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or a poll error also counts as not closed.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // recv returning 0 is an orderly close and a negative value is a reset or an error; both count
    // as closed. Bytes that arrive are thrown away and the loop waits again.
    if (n <= 0) return true;
  }
}

// The configuration folder, where the endpoint keeps its token: one per
// process, for every test.
class ConfigFolder : public ::testing::Environment {
 public:
  // A function-local static, so the name is fixed on first use and shared by the environment, the
  // fixture and the tests. The process id keeps test processes that run at the same time apart.
  static const std::filesystem::path& path() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zor_endpoint_" + std::to_string(getpid()));
    return dir;
  }
  // Runs once before the first test, so the folder exists and ZOR_CONFIG_DIR points at it before
  // any test starts bexmain.
  void SetUp() override {
    std::filesystem::create_directories(path());
    // Overwrites any inherited value. The refused-token test points it elsewhere and sets it back
    // to this path afterwards.
    setenv("ZOR_CONFIG_DIR", path().c_str(), 1);
  }
  // Runs after the last test and removes the folder with everything in it, the token file
  // included.
  void TearDown() override { std::filesystem::remove_all(path()); }
};
// Registered at static initialisation. gtest takes the environment and runs its SetUp before the
// first test.
[[maybe_unused]] auto* const configFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

// Fixture that starts bexmain on a std::async thread for each test and talks to it over loopback
// HTTP, using the bearer token found in the config folder.
class Endpoint : public ::testing::Test {
 protected:
  // Clears framework state and callbacks left by the previous test, registers the test loader with
  // it released, then starts the endpoint. A test that needs the loader held stops the endpoint
  // and starts it again.
  void SetUp() override {
    IRA_TestReset();
    IRA_TestResetCallbacks();
    IRA_RegisterAgentLoader(testLoader);
    loaderReleased.store(true);
    start();
  }
  // Held loaders and commands are released first. Otherwise stop() or the worker join could wait
  // forever on a thread spinning in testLoader or testCallback.
  void TearDown() override {
    loaderReleased.store(true);
    commandReleased.store(true);
    // running_ is false when the test already stopped bexmain itself, so the future is never read
    // twice.
    if (running_) stop();
    // Operator workers can outlive bexmain while a command is still in flight, so they are joined
    // here, after the stop.
    IRA_JoinOperatorWorkers();
    IRA_TestResetCallbacks();
  }
  // Polls until the port is non-zero or bexmain has already returned, so a start that fails cannot
  // hang SetUp. In that case port_ stays 0.
  void start() {
    run_ = std::async(std::launch::async, [] { return bexmain(0, nullptr); });
    // The loop has an empty body because wait_for(1ms) does both the pause and the exit check.
    while (IRA_OperatorPort() == 0 && run_.wait_for(1ms) != std::future_status::ready) {
    }
    running_ = true;
    port_ = IRA_OperatorPort();
  }
  // Requests a shutdown, then blocks until bexmain returns, and gives back its exit code.
  int stop() {
    IRA_Shutdown(1);
    running_ = false;
    return run_.get();
  }
  // Waits with 1 ms sleeps and no time limit. Tests call it before touching tables, so the loader
  // has finished by then.
  void waitInitialised() {
    while (!zor::framework::initialised()) std::this_thread::sleep_for(1ms);
  }
  // Makes a new client for each call, carrying the current token. Tests that keep calls open
  // longer than the 10 s default pass a larger readSeconds.
  http::Client client(int readSeconds = 10) {
    http::Client c("127.0.0.1", port_);
    c.set_read_timeout(readSeconds, 0);
    c.set_bearer_token_auth(zor::test::operatorToken(ConfigFolder::path()));
    return c;
  }
  // The body is parsed as JSON, so a body that is not JSON throws and fails the test. status is
  // written only when an answer came back. With no answer the test is marked failed and an empty
  // json is returned.
  json get(const std::string& path, int* status = nullptr) {
    auto c = client();
    auto res = c.Get(path.c_str());
    if (!res) {
      ADD_FAILURE() << "no answer to " << path;
      return {};
    }
    if (status) *status = res->status;
    return json::parse(res->body);
  }

  // run_ holds bexmain's result, running_ says whether a stop() is still owed, and port_ is the
  // port from the last start().
  std::future<int> run_;
  bool running_ = false;
  int port_ = 0;
};

TEST_F(Endpoint, HealthWaitsForTheLoaderAndTablesRunInLoadOrder) {
  // SetUp started the endpoint with the loader released. Restarting with the loader held shows the
  // endpoint before any table exists.
  stop();
  loaderReleased.store(false);
  start();
  int status = 0;
  // Before the loader finishes, the test expects health to answer 503 with initialised false and
  // an error member.
  auto body = get("/v1/health", &status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body["initialised"], false);
  EXPECT_TRUE(body.contains("error"));
  loaderReleased.store(true);
  // Releasing lets testLoader load the tables; then wait until the framework reports it is
  // initialised.
  waitInitialised();
  body = get("/v1/health", &status);
  EXPECT_EQ(status, 200);
  // With ordered_json, object equality also compares key order, so initialised must come before
  // tables.
  EXPECT_EQ(body, (json{{"initialised", true}, {"tables", 29}}));

  const auto tables = get("/v1/tables", &status);
  ASSERT_EQ(status, 200);
  // Tables are listed in load order: 29 of them, the first ZORAPP and the last ZORQZMQM.
  ASSERT_EQ(tables.size(), 29u);
  EXPECT_EQ(tables.front()["name"], "ZORAPP");
  EXPECT_EQ(tables.back()["name"], "ZORQZMQM");
  json prev;
  for (const auto& t : tables)
    if (t["name"] == "ZORPREV") prev = t;
  // The last column of ZORPREV, function, is 32 long at offset 552, so it ends at 552 + 32 = 584,
  // the whole row size checked here.
  EXPECT_EQ(prev["rowSize"], 584);
  ASSERT_EQ(prev["columns"].size(), 9u);
  EXPECT_EQ(prev["columns"][8], (json{{"name", "function"}, {"type", 9}, {"length", 32}, {"offset", 552}}));
  // Checked as at least one, because the counter is shared by every test in the process.
  EXPECT_EQ(loaderRuns.load() >= 1, true);
}

// The subnode names ThreeServlets saw in its last sample, followed by a "(null)" marker for the
// point where GetSubnode returned null.
std::vector<std::string> seenSubnodes;

// Table agent for zorservlt that records the subnodes of the request. It then adds three fixed
// rows: shop /cart type 2 with 10 requests, shop /home type 1 with 20, and bank /pay type 3 with
// 30.
struct ThreeServlets : zor::tables::Base<zor::tables::tableIndex("zorservlt")> {
  using Base::Base;
  void TakeSampleConstructor() {}
  void TakeSample() override {
    seenSubnodes.clear();
    // Rewinds first, so each sample lists the request's subnodes from the start.
    ResetGetSubnode();
    while (const char* s = GetSubnode()) seenSubnodes.push_back(s);
    seenSubnodes.push_back("(null)");
    add("shop", 2, "/cart", 10);
    add("shop", 1, "/home", 20);
    add("bank", 3, "/pay", 30);
  }
  // Builds one row: every byte blank-filled, text columns blank-padded to their length, then the
  // two integer columns set, and the row handed to AddData.
  void add(const char* app, int type, const char* servlet, int requests) {
    zor_zorservlt_data_t row;
    // Blank-filling leaves spaces, not stale bytes, in columns that are never set.
    std::memset(row.bytes, ' ', sizeof row.bytes);
    // originnode is written with a fixed length of 128 rather than the length taken from its
    // column.
    zor::test::putBlank(row.text<"originnode">(), 128, "srv1:host1:ZORS");
    zor::test::putBlank(row.text<"appl_name">(), zor_zorservlt_data_t::column<"appl_name">().length, app);
    zor::test::putBlank(row.text<"svlt_name">(), zor_zorservlt_data_t::column<"svlt_name">().length, servlet);
    row.setInteger<"svlt_type">(type);
    row.setInteger<"num_req">(requests);
    AddData(&row, 1);
  }
};

TEST_F(Endpoint, RowsAnswerTheAgentsRowsThroughTheTerms) {
  waitInitialised();
  // Two subnodes are registered, so a rows call without subnode= passes both to the agent.
  ASSERT_EQ(IRA_Subnode_Register_nAff("s1", "ZR", "v", 2, "", ""), 0u);
  ASSERT_EQ(IRA_Subnode_Register_nAff("s2", "ZR", "v", 2, "", ""), 0u);
  zor::tables::installTableAgent<ThreeServlets>();
  int status = 0;
  // Both where terms must hold. SVLT_TYPE>=2 keeps /cart and /pay, and APPL_NAME=shop then keeps
  // only /cart, which gives count 1 and num_req 10.
  auto body = get("/v1/tables/zorservlt/rows?where=SVLT_TYPE>=2&where=APPL_NAME=shop", &status);
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["table"], "ZORSERVLT");
  EXPECT_EQ(body["count"], 1);
  ASSERT_EQ(body["rows"].size(), 1u);
  const auto& row = body["rows"][0];
  EXPECT_EQ(row["originnode"], "srv1:host1:ZORS");
  EXPECT_EQ(row["svlt_name"], "/cart");
  EXPECT_EQ(row["num_req"], 10);
  std::vector<std::string> keys;
  // Row keys must follow the table's column order exactly, one key for each column.
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  const auto table = zor::framework::findTable("ZORSERVLT");
  ASSERT_EQ(keys.size(), table->columns.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], table->columns[i].name);
  EXPECT_EQ(seenSubnodes, (std::vector<std::string>{"s1", "s2", "(null)"}));

  // The table name is given in capitals here after lower case above. The subnode= values take the
  // place of the registered ones, and with no where terms all three rows come back.
  body = get("/v1/tables/ZORSERVLT/rows?subnode=a&subnode=b", &status);
  EXPECT_EQ(body["count"], 3);
  EXPECT_EQ(seenSubnodes, (std::vector<std::string>{"a", "b", "(null)"}));
  // Puts back the agent that returns no rows before other tables are queried.
  zor::tables::restoreNoRowsAgent<ThreeServlets>();

  // A known table whose agent has no rows answers 200 with count 0. An unknown table answers 404
  // with an error.
  body = get("/v1/tables/ZORGCCYC/rows", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["count"], 0);
  body = get("/v1/tables/NOSUCH/rows", &status);
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(body.contains("error"));

  struct Bad {
    const char* query;
  };
  // Each query must be refused with 400 and a non-empty error: a lower-case column, a number with
  // trailing letters, an eleven-digit number, empty or missing operands, an escaped NUL, an
  // unknown parameter, an escaped < comparison on PARMA, and a 33-character subnode.
  for (const char* query : {"where=svlt_type=2", "where=NUM_REQ=12x", "where=NUM_REQ=99999999999", "where==",
                            "where=NUM_REQ", "where=APPL_NAME=%00", "history=2", "where=PARMA%3C5",
                            "subnode=123456789012345678901234567890123"}) {
    body = get(std::string("/v1/tables/ZORSERVLT/rows?") + query, &status);
    EXPECT_EQ(status, 400) << query;
    EXPECT_FALSE(body.value("error", "").empty()) << query;
  }
  // Builds one request with 33 where terms, which the test expects the endpoint to refuse.
  std::string many = "/v1/tables/ZORSERVLT/rows?";
  for (int i = 0; i < 33; ++i) many += "where=NUM_REQ=1&";
  get(many, &status);
  EXPECT_EQ(status, 400);
  // A single where value 4097 characters long.
  body = get("/v1/tables/ZORSERVLT/rows?where=" + std::string(4097, 'a'), &status);
  EXPECT_EQ(status, 400);  // the URI cap or the value cap: either way a JSON refusal
}

// An agent whose sample always throws, to see how the endpoint treats an exception from
// TakeSample.
struct FailingCaches : zor::tables::Base<zor::tables::tableIndex("zorcacht")> {
  using Base::Base;
  void TakeSampleConstructor() {}
  void TakeSample() override { throw std::runtime_error("collector gone"); }
};

TEST_F(Endpoint, AFailureInTheAgentAnswers500AndTheEndpointGoesOn) {
  waitInitialised();
  zor::tables::installTableAgent<FailingCaches>();
  // Captures trace output from here to the end of the test.
  RAS1_Capture capture;
  int status = 0;
  auto body = get("/v1/tables/ZORCACHT/rows", &status);
  // Restored right after the failing call, so the second call below reaches the no-rows agent and
  // answers 200 with count 0.
  zor::tables::restoreNoRowsAgent<FailingCaches>();
  EXPECT_EQ(status, 500);
  EXPECT_NE(body.value("error", "").find("collector gone"), std::string::npos);
  EXPECT_TRUE(capture.contains("TakeSample failed: collector gone"));
  body = get("/v1/tables/ZORCACHT/rows", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["count"], 0);
}

TEST_F(Endpoint, EventsFollowPushedRowsAndALongPollWakesOnTheNext) {
  waitInitialised();
  // Event sequence numbers carry over between tests, so every check is relative to next at the
  // start. The three pushed rows then get base + 1, base + 2 and base + 3.
  const std::uint64_t base = zor::framework::readEvents("ZORLOGANAL", 0, {}).next;
  zor_zorloganal_data_t row{};
  for (int i = 1; i <= 3; ++i) {
    row.setInteger<"severity">(i);
    std::memcpy(row.text<"msg_id">(), "ZORA0001I\xff", 10);
    ASSERT_EQ(zor_zorloganal_manager::EventArrived(&row, 1), 0u);
  }
  int status = 0;
  // after= excludes the given number, so the three new rows come back, and next is the last
  // sequence returned.
  auto body = get("/v1/tables/ZORLOGANAL/events?after=" + std::to_string(base), &status);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(body["rows"].size(), 3u);
  EXPECT_EQ(body["rows"][0]["seq"], base + 1);
  EXPECT_EQ(body["rows"][2]["seq"], base + 3);
  EXPECT_EQ(body["rows"][2]["severity"], 3);
  // msg_id was written as ZORA0001I followed by a 0xff byte, which is not valid UTF-8. The answer
  // carries the UTF-8 bytes of U+FFFD in its place.
  EXPECT_EQ(body["rows"][0]["msg_id"], "ZORA0001I\xef\xbf\xbd");
  EXPECT_EQ(body["next"], base + 3);
  EXPECT_EQ(body["dropped"], 0);

  // A long poll after the last row with a 10 s timeout. It must still be waiting 300 ms later.
  auto waiting = std::async(std::launch::async, [&] {
    return get("/v1/tables/ZORLOGANAL/events?after=" + std::to_string(base + 3) + "&timeout=10");
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  // Pushed rows go only to the event queue. A rows call samples the agent, which has none.
  body = get("/v1/tables/ZORLOGANAL/rows", &status);
  EXPECT_EQ(body["count"], 0);  // a sampled request holds none of the pushed rows
  row.setInteger<"severity">(4);
  // A fourth pushed row wakes the long poll well inside its timeout, and the poll returns exactly
  // that row, numbered base + 4.
  ASSERT_EQ(zor_zorloganal_manager::EventArrived(&row, 1), 0u);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  body = waiting.get();
  ASSERT_EQ(body["rows"].size(), 1u);
  EXPECT_EQ(body["rows"][0]["seq"], base + 4);

  // Negative or non-numeric values for after and timeout are refused with 400.
  for (const char* bad : {"after=-1", "after=x", "timeout=abc", "timeout=-3"}) {
    get(std::string("/v1/tables/ZORLOGANAL/events?") + bad, &status);
    EXPECT_EQ(status, 400) << bad;
  }
}

// What testCallback saw on its last call. value starts at -1, so a callback that never ran can be
// told apart from one that got 0.
struct CommandSeen {
  std::string table;
  std::string node;
  std::vector<std::string> subnodes;
  std::string text;
  int value = -1;
};
CommandSeen commandSeen;

// Marks entry, then blocks while commandReleased is false. It copies the request's table, node,
// subnodes, command text and value, sets the message "stopped", finishes the command and returns
// 3, which the endpoint reports as result.
long testCallback(CtiraAutomationCapsule* capsule) {
  commandEntered.store(true);
  while (!commandReleased.load()) std::this_thread::sleep_for(1ms);
  ctira* request = capsule->request();
  // Assigning the whole struct clears the previous call's subnodes before new ones are appended.
  commandSeen = {request->tableName(), request->nodeName(), {}, capsule->command(), capsule->value()};
  request->ResetGetSubnode();
  while (const char* s = request->GetSubnode()) commandSeen.subnodes.push_back(s);
  capsule->SetMessage("stopped");
  // The test expects the HTTP answer to carry this callback's return value as result and its
  // message.
  request->FinishedAutomationCommand(capsule);
  return 3;
}

TEST_F(Endpoint, CommandsReachTheCallbackWithoutBeingTraced) {
  waitInitialised();
  auto c = client();
  // No callback is registered for ZR yet, so the command is refused with 503 and an error.
  auto res = c.Post("/v1/commands?node=host1:ZORA&subnode=s1", "ZR:StopGCMonitor", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_TRUE(json::parse(res->body).contains("error"));

  IRA_RegisterCommandCallback("ZR", testCallback);
  ASSERT_EQ(IRA_Subnode_Register_nAff("s9", "ZR", "v", 2, "", ""), 0u);
  // Detail tracing is turned on for the endpoint and framework components. The capture must then
  // show the route but never the command text.
  RAS1_FlagsScope endpointTrace("ZORCOPEP", RAS1_DETAIL);
  RAS1_FlagsScope frameworkTrace("ZORCIRAF", RAS1_DETAIL);
  RAS1_Capture capture;
  res = c.Post("/v1/commands?node=host1:ZORA&subnode=s1", "ZR:StopGCMonitor", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), (json{{"result", 3}, {"message", "stopped"}}));
  // Commands reach the callback through the CLACTRMT table, with value 0.
  EXPECT_EQ(commandSeen.table, "CLACTRMT");
  EXPECT_EQ(commandSeen.node, "host1:ZORA");
  EXPECT_EQ(commandSeen.subnodes, std::vector<std::string>{"s1"});
  EXPECT_EQ(commandSeen.text, "ZR:StopGCMonitor");
  EXPECT_EQ(commandSeen.value, 0);
  EXPECT_FALSE(capture.contains("StopGCMonitor"));
  EXPECT_TRUE(capture.contains("/v1/commands"));

  // With no node or subnode given, the node defaults to the agent's own name and the subnodes to
  // the one registered, s9.
  res = c.Post("/v1/commands", "ZR:x", "text/plain");
  EXPECT_EQ(commandSeen.node, zor::framework::agentNodeName());
  EXPECT_EQ(commandSeen.subnodes, std::vector<std::string>{"s9"});
  // An empty node= is passed through as an empty name, not replaced by the default.
  res = c.Post("/v1/commands?node=", "ZR:x", "text/plain");
  EXPECT_EQ(commandSeen.node, "");
  // The explicit length keeps the NUL and the x in the body, and a body with an embedded NUL is
  // refused with 400.
  res = c.Post("/v1/commands", std::string("ZR:\0x", 5), "text/plain");
  EXPECT_EQ(res->status, 400);
  // A node name of 33 characters is refused with 400.
  res = c.Post("/v1/commands?node=" + std::string(33, 'n'), "ZR:x", "text/plain");
  EXPECT_EQ(res->status, 400);
  // A wrong method on a known route gives 405 and an unknown route gives 404, each with a JSON
  // error.
  res = c.Get("/v1/commands");
  EXPECT_EQ(res->status, 405);
  EXPECT_TRUE(json::parse(res->body).contains("error"));
  res = c.Get("/v1/nothing");
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(json::parse(res->body).contains("error"));
}

// A stop closes every connection at once, whatever its peer is doing; a call
// still running is joined later, and its answer goes nowhere.
TEST_F(Endpoint, ShutdownClosesEveryConnectionAtOnceAndACallInFlightIsJoinedLater) {
  waitInitialised();
  IRA_RegisterCommandCallback("ZR", testCallback);
  // SIGTERM goes to onSignal for this test only. The previous action is saved and put back after
  // the join.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);

  // Holds the command inside testCallback, so it occupies a worker when the signal arrives.
  commandEntered.store(false);
  commandReleased.store(false);
  auto command = std::async(std::launch::async, [&] {
    auto c = client(30);
    auto res = c.Post("/v1/commands", "ZR:StopServer", "text/plain");
    return res ? res->status : -1;
  });
  // A long poll on ZORPREV after its current last event. It waits the full 30 s unless the
  // endpoint closes it.
  const std::uint64_t next = zor::framework::readEvents("ZORPREV", 0, {}).next;
  auto poll = std::async(std::launch::async, [&] {
    auto c = client(30);
    auto res = c.Get(("/v1/tables/ZORPREV/events?timeout=30&after=" + std::to_string(next)).c_str());
    return res ? res->status : -1;
  });
  // A raw connection that sends part of a request line and nothing more.
  const int drip = connectTo(port_);
  ASSERT_GE(drip, 0);
  ASSERT_GT(send(drip, "GET /v1/hea", 11, MSG_NOSIGNAL), 0);  // a request that never ends
  // The signal is sent only once the command is inside the callback and the long poll is counted
  // as a waiter, so both are in flight.
  while (!commandEntered.load() || zor::framework::eventWaiters("ZORPREV") < 1)
    std::this_thread::sleep_for(1ms);

  // bexmain must return within 10 s of the signal, even though the command still blocks in its
  // callback.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_EQ(run_.wait_for(10s), std::future_status::ready);  // the command still holds its worker
  running_ = false;
  EXPECT_EQ(run_.get(), 0);
  // Both clients get no answer (-1): their connections were closed, not answered.
  EXPECT_EQ(poll.get(), -1);
  EXPECT_EQ(command.get(), -1);
  // The connection with the partial request is also closed by the stop.
  EXPECT_TRUE(closedWithin(drip, 10s));
  close(drip);
  EXPECT_TRUE(zor::framework::stopping());  // no command starts until the join
  // Releasing the callback lets its worker finish. The join waits for it, after which the command
  // text is recorded and stopping has cleared.
  commandReleased.store(true);
  IRA_JoinOperatorWorkers();
  EXPECT_EQ(commandSeen.text, "ZR:StopServer");
  EXPECT_FALSE(zor::framework::stopping());
  // Puts back the SIGTERM action saved above.
  sigaction(SIGTERM, &previous, nullptr);

  // running_ becomes true again, so TearDown stops this second run.
  start();  // and once more in the same process
  waitInitialised();
  int status = 0;
  get("/v1/health", &status);
  EXPECT_EQ(status, 200);
}

TEST_F(Endpoint, PastTheCapOnWaitingCallsA503AnswersAtOnceAndHealthStillAnswers) {
  waitInitialised();
  const std::uint64_t next = zor::framework::readEvents("ZORPREV", 0, {}).next;
  const std::string path = "/v1/tables/ZORPREV/events?timeout=30&after=" + std::to_string(next);
  std::vector<std::future<int>> waiting;
  // Eight long polls fill what the test treats as the cap on waiting calls.
  for (int i = 0; i < 8; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      auto c = client(40);
      auto res = c.Get(path.c_str());
      return res ? res->status : -1;
    }));
  while (zor::framework::eventWaiters("ZORPREV") < 8) std::this_thread::sleep_for(1ms);
  int status = 0;
  // The ninth long poll is refused at once with 503, while health and the table list still answer
  // 200.
  auto body = get(path, &status);
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(body.contains("error"));
  get("/v1/health", &status);
  EXPECT_EQ(status, 200);
  get("/v1/tables", &status);
  EXPECT_EQ(status, 200);
  zor_zorprev_data_t row{};
  // A single pushed ZORPREV row wakes every waiter, and each answers 200.
  ASSERT_EQ(zor_zorprev_manager::EventArrived(&row, 1), 0u);
  for (auto& w : waiting) EXPECT_EQ(w.get(), 200);
}

// ---- Operator token ---------------------------------------------------------------

TEST_F(Endpoint, OnlyTheTokenHolderIsAnsweredAndNoTokenIsTraced) {
  waitInitialised();
  IRA_RegisterCommandCallback("ZR", testCallback);
  // Token read from the config folder; the test expects 64 characters.
  const std::string token = zor::test::operatorToken(ConfigFolder::path());
  ASSERT_EQ(token.size(), 64u);
  std::string wrong = token;
  // Changes the character at position 40 to another letter, so the wrong token has the right
  // length and differs in one place. For example, an 'a' becomes 'b' and anything else becomes
  // 'a'.
  wrong[40] = wrong[40] == 'a' ? 'b' : 'a';
  // All trace flags are on, so the capture would show any token or header value that got traced.
  RAS1_FlagsScope endpointTrace("ZORCOPEP", 0xFF);
  RAS1_FlagsScope frameworkTrace("ZORCIRAF", 0xFF);
  RAS1_Capture capture;

  // Each case is a header set and the status expected on every guarded route. Only the exact
  // 64-character token after a single Bearer scheme, in any letter case, gets 200. Missing or
  // changed tokens, a repeated header, another scheme or a lone part get 401.
  const struct {
    const char* what;
    http::Headers headers;
    int status;
  } cases[] = {
      {"none", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + wrong}}, 401},
      {"shorter", {{"Authorization", "Bearer " + token.substr(0, 63)}}, 401},
      {"longer", {{"Authorization", "Bearer " + token + "0"}}, 401},
      {"twice", {{"Authorization", "Bearer " + token}, {"Authorization", "Bearer " + token}}, 401},
      {"other scheme", {{"Authorization", "Basic " + token}}, 401},
      {"scheme only", {{"Authorization", "Bearer"}}, 401},
      {"token only", {{"Authorization", token}}, 401},
      {"lower-case scheme, wrong token", {{"Authorization", "bearer " + wrong}}, 401},
      {"lower-case scheme", {{"Authorization", "bearer " + token}}, 200},
      {"upper-case scheme", {{"Authorization", "BEARER " + token}}, 200},
      {"right", {{"Authorization", "Bearer " + token}}, 200},
  };
  // This client carries no token of its own, so each case's headers alone decide access.
  http::Client c("127.0.0.1", port_);
  c.set_read_timeout(10, 0);
  for (const auto& k : cases) {
    for (const char* path : {"/v1/tables", "/v1/subnodes", "/v1/tables/ZORPREV/rows",
                             "/v1/tables/ZORPREV/events?after=0"}) {
      auto res = c.Get(path, k.headers);
      ASSERT_TRUE(res) << k.what << " " << path;
      EXPECT_EQ(res->status, k.status) << k.what << " " << path;
      // Only refusals are checked for the Bearer challenge and a JSON error.
      if (k.status != 401) continue;
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer") << k.what;
      EXPECT_FALSE(json::parse(res->body).value("error", "").empty()) << k.what;
    }
    // commandEntered shows whether the command reached testCallback, which must happen only for
    // accepted tokens. commandReleased is true from SetUp, so the callback returns at once.
    commandEntered.store(false);
    auto res = c.Post("/v1/commands", k.headers, "ZR:StopGCMonitor", "text/plain");
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what;
    EXPECT_EQ(commandEntered.load(), k.status == 200) << k.what;
    // The token is checked before the route: an unknown route gives 401 without it and 404 with
    // it.
    res = c.Get("/v1/nothing", k.headers);
    EXPECT_EQ(res->status, k.status == 200 ? 404 : 401) << k.what;
    // Health answers 200 whatever the headers are.
    res = c.Get("/v1/health", k.headers);
    EXPECT_EQ(res->status, 200) << k.what;
  }
  // Paths are traced, but no part of the right token is. The span 24 to 55 of the wrong one covers
  // the changed position 40, so it occurs in no other string.
  EXPECT_TRUE(capture.contains("GET /v1/tables/ZORPREV/rows"));
  EXPECT_FALSE(capture.contains(token.substr(0, 16)));
  EXPECT_FALSE(capture.contains(wrong.substr(24, 32)));
}

TEST(EndpointToken, ARefusedTokenFileKeepsTheEndpointClosedUntilShutdown) {
  // A subfolder of the shared config folder holding a token file that others may read.
  const auto dir = ConfigFolder::path() / "refused";
  std::filesystem::create_directories(dir);
  const auto file = dir / "operator.token";
  std::ofstream(file) << std::string(64, 'f') << "\n";
  // The others_read permission on the file is what gets it refused.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_read);
  // There is no fixture here, so the framework is reset and the loader registered by hand.
  // ZOR_CONFIG_DIR points at the subfolder until it is set back after bexmain returns.
  IRA_TestReset();
  IRA_RegisterAgentLoader(testLoader);
  setenv("ZOR_CONFIG_DIR", dir.c_str(), 1);
  RAS1_Capture capture;
  auto run = std::async(std::launch::async, [] { return bexmain(0, nullptr); });
  while (!zor::framework::initialised()) std::this_thread::sleep_for(1ms);  // the agent's tables still load
  // bexmain keeps running while the endpoint stays closed on port 0. It returns only on shutdown,
  // and with a non-zero code.
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(IRA_OperatorPort(), 0);
  IRA_Shutdown(1);
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_NE(run.get(), 0);
  setenv("ZOR_CONFIG_DIR", ConfigFolder::path().c_str(), 1);
  // The refusal must be traced exactly once, and the token's contents never.
  int lines = 0;
  for (const auto& text : capture.texts())
    if (text.find("Operator endpoint not started: token file " + file.string() +
                  " refused: its group or others have permissions on it") != std::string::npos)
      ++lines;
  EXPECT_EQ(lines, 1);
  EXPECT_FALSE(capture.contains(std::string(32, 'f')));
}

// ---- Bad HTTP ---------------------------------------------------------------------

// What the server sends until it closes or stays silent for 10 s; closes fd.
std::string readToEnd(int fd) {
  // Reads until an orderly close, an error, or 10 s with nothing to read. The descriptor is closed
  // on every path.
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A 10 s silence ends the read, so a server that neither answers nor closes yields what it
    // sent so far.
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

// Sends the bytes and reads until the server closes or stays silent.
std::string talk(int port, const std::string& bytes, bool shutWrite = true) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect returns a text that expectRefusal does not take as a 4xx answer, so that case
  // fails.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  // send may take only part of the bytes, so it loops until all are sent or the peer stops taking
  // them.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // A half-close tells the server no more bytes follow. It is skipped for cases where the server
  // must answer or time out without that end of input.
  if (shutWrite) shutdown(fd, SHUT_WR);
  return readToEnd(fd);
}

// A closed connection, or a 4xx answer whose body is JSON.
void expectRefusal(const std::string& answer, const std::string& what) {
  // An empty answer means the server closed without a word, which counts as a refusal.
  if (answer.empty()) return;
  // Otherwise the answer must start with an HTTP/1.1 4xx status line, and the body after the blank
  // line must parse as JSON.
  ASSERT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << what << ": " << answer.substr(0, 80);
  const auto body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << what;
  EXPECT_TRUE(json::accept(answer.substr(body + 4))) << what << ": " << answer.substr(body + 4, 80);
}

TEST_F(Endpoint, BadHttpIsRefusedAndTheEndpointStaysUp) {
  waitInitialised();
  // Host and Authorization lines, so the refusals come from the request's form and not from a
  // missing token.
  const std::string host =
      "Host: 127.0.0.1\r\nAuthorization: " + zor::test::operatorAuthorization(ConfigFolder::path()) + "\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", "\x01\x02 nonsense\r\n\r\n"},
      {"long URI", "GET /v1/health?" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n"},
      {"long header", "GET /v1/health HTTP/1.1\r\n" + host + "X-Long: " + std::string(10 * 1024, 'b') + "\r\n\r\n"},
      {"big body", "POST /v1/commands HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n" +
                       std::string(1024 * 1024, 'c')},
      {"negative length", "POST /v1/commands HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\nZR:x"},
      {"huge length", "POST /v1/commands HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n"},
      {"bad chunks", "POST /v1/commands HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"},
      {"bad escapes", "GET /v1/tables/ZORAPP/rows?where=%ZZ HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
      {"cut off", "GET /v1/hea"},
  };
  // Each case sends malformed or oversized input and expects a close or a JSON 4xx. Only the
  // cut-off case keeps its write side open, so the server must end that one by itself.
  for (const auto& c : cases) expectRefusal(talk(port_, c.bytes, std::string(c.what) != "cut off"), c.what);
  // An unfinished head with the write side left open, then silence.
  expectRefusal(talk(port_, "GET /v1/health HTTP/1.1\r\n", false), "left silent");

  // 100 connections at once. Each may get 200, a 503 refusal or a bare close, and health must
  // still answer afterwards.
  std::vector<std::future<std::string>> many;
  for (int i = 0; i < 100; ++i)
    many.push_back(std::async(std::launch::async, [&] {
      return talk(port_, "GET /v1/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    }));
  for (auto& f : many) {
    const std::string answer = f.get();
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.1 503", 0) == 0)
        << answer.substr(0, 60);
  }
  int status = 0;
  get("/v1/health", &status);
  EXPECT_EQ(status, 200);
}

TEST_F(Endpoint, AnswersKeepTheirFormAndARangeOrAnEncodingChangesNothing) {
  waitInitialised();
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string auth = "Authorization: " + zor::test::operatorAuthorization(ConfigFolder::path()) + "\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  // The last header line of every JSON answer plus the blank line that ends the head.
  const std::string json = "Content-Type: application/json\r\n\r\n";
  // Content-Length 32 matches the body {"initialised":true,"tables":29} exactly, character for
  // character.
  const std::string health =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 32\r\n" + json + R"({"initialised":true,"tables":29})";
  // Adds 69-byte pad lines (7 + 60 + 2) until the head passes 16 KiB, that is 16384 bytes.
  std::string bigHead = "GET /v1/health HTTP/1.1\r\n" + host;
  while (bigHead.size() <= 16 * 1024) bigHead += "X-Pad: " + std::string(60, 'p') + "\r\n";
  std::string chunks;
  // Five chunks of 0x4000 (16384) bytes make 81920 bytes, over the 65536 of 64 KiB.
  for (int i = 0; i < 5; ++i) chunks += "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string answer;  // the whole answer, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {"plain", "GET /v1/health HTTP/1.1\r\n" + host + end, health},
      {"a range", "GET /v1/health HTTP/1.1\r\n" + host + "Range: bytes=0-10\r\n" + end, health},
      {"an encoding", "GET /v1/health HTTP/1.1\r\n" + host + "Accept-Encoding: gzip, deflate, br\r\n" + end, health},
      {"an escaped path", "GET /v1/%68ealth HTTP/1.1\r\n" + host + end, health},
      {"a header line at its cap", "GET /v1/health HTTP/1.1\r\n" + host + "X-L: " + std::string(8185, 'b') + "\r\n" + end,
       health},
      {"HEAD", "HEAD /v1/health HTTP/1.1\r\n" + host + end,
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nConnection: close\r\nContent-Length: 30\r\n" + json},
      {"PUT", "PUT /v1/tables HTTP/1.1\r\n" + host + auth + "Content-Length: 0\r\n" + end,
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nConnection: close\r\nContent-Length: 30\r\n" + json +
           R"({"error":"method not allowed"})"},
      {"an unknown method", "BREW /v1/tables HTTP/1.1\r\n" + host + auth + end,
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 23\r\n" + json + R"({"error":"bad request"})"},
      {"an unknown route", "GET /v1/nothing HTTP/1.1\r\n" + host + auth + end,
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 25\r\n" + json + R"({"error":"no such route"})"},
      {"no token", "DELETE /v1/tables HTTP/1.1\r\n" + host + end,
       "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 84\r\nContent-Type: application/json\r\n"
       "WWW-Authenticate: Bearer\r\n\r\n"
       R"j({"error":"missing or wrong operator token (Authorization: Bearer <operator.token>)"})j"},
      {"a request line over its cap",
       "GET /v1/health?" + std::string(8178 - 11, 'a') + " HTTP/1.1\r\n" + host + end, "HTTP/1.1 414 URI Too Long\r\n",
       true},
      {"a header line over its cap",
       "GET /v1/health HTTP/1.1\r\n" + host + "X-L: " + std::string(8186, 'b') + "\r\n" + end,
       "HTTP/1.1 400 Bad Request\r\n", true},
      {"a body over 64 KiB", "POST /v1/commands HTTP/1.1\r\n" + host + auth + "Content-Length: 65537\r\n" + end +
                                 std::string(65537, 'c'),
       "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 29\r\n" + json +
           R"({"error":"payload too large"})"},
      {"a body over 64 KiB without the token",
       "POST /v1/commands HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n" + end + std::string(65537, 'c'),
       "HTTP/1.1 401 Unauthorized\r\n", true},
      {"chunks over 64 KiB",
       "POST /v1/commands HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n" + end + chunks + "0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 31\r\n" + json +
           R"({"error":"command over 64 KiB"})"},
      {"a head over 16 KiB", bigHead + end,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n", true},
      {"a body that waits for 100-continue",
       "POST /v1/commands HTTP/1.1\r\n" + host + auth + "Expect: 100-continue\r\nContent-Length: 4\r\n" + end + "ZR:x",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n", true},
      {"an HTTP/1.0 body that expects 100-continue",
       "POST /v1/commands HTTP/1.0\r\n" + host + auth + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\nZR:x",
       "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n", true},
  };
  // The write side stays open, so the server must answer and close by itself. Prefix cases compare
  // only the start of the answer.
  for (const auto& c : cases) {
    const std::string answer = talk(port_, c.bytes, false);
    if (c.prefix)
      EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.what;
    else
      EXPECT_EQ(answer, c.answer) << c.what;
  }

  // Pipelined: each answered in turn, the twentieth with the connection's end.
  std::string twentyOne;
  // Twenty-one requests go out in one write.
  for (int i = 0; i < 21; ++i) twentyOne += "GET /v1/health HTTP/1.1\r\n" + host + "\r\n";
  const std::string answers = talk(port_, twentyOne, false);
  // A kept-alive answer: no Connection line and a Keep-Alive header with max=20, but otherwise the
  // health answer.
  const std::string kept =
      "HTTP/1.1 200 OK\r\nContent-Length: 32\r\n" + json.substr(0, json.size() - 2) +
      "Keep-Alive: timeout=5, max=20\r\n\r\n" + R"({"initialised":true,"tables":29})";
  std::string expected;
  // Answers 1 to 19 keep the connection and the 20th is the closing health answer. The 21st
  // request is never answered, as max=20 implies.
  for (int i = 0; i < 19; ++i) expected += kept;
  EXPECT_EQ(answers, expected + health);
}

// Where a body ends decides where the next request starts: the request after
// a refused one must never be read, nor a body's bytes taken for a request.
TEST_F(Endpoint, OnlyChunkedAloneFramesABodyAndAnyOtherCodingCloses) {
  waitInitialised();
  IRA_RegisterCommandCallback("ZR", testCallback);
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string auth = "Authorization: " + zor::test::operatorAuthorization(ConfigFolder::path()) + "\r\n";
  // A chunked body carrying the 4-byte command ZR:x, then the last chunk and the end of the body.
  const std::string body = "4\r\nZR:x\r\n0\r\n\r\n";
  // A second request right after the body, which is answered only when the body's framing was
  // accepted.
  const std::string next = "GET /v1/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  const struct {
    const char* what;
    std::string fields;
    const char* status;  // of the first answer; 200 is followed by the next one's
  } cases[] = {
      {"chunked", auth + "Transfer-Encoding: chunked\r\n", "200 OK"},
      {"chunked in capitals, among blank list elements", auth + "Transfer-Encoding: , CHUNKED ,\r\n", "200 OK"},
      {"gzip, chunked", auth + "Transfer-Encoding: gzip, chunked\r\n", "501 Not Implemented"},
      {"gzip and chunked in two fields", auth + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       "501 Not Implemented"},
      {"identity, chunked", auth + "Transfer-Encoding: identity, chunked\r\n", "501 Not Implemented"},
      {"chunked, identity", auth + "Transfer-Encoding: chunked, identity\r\n", "400 Bad Request"},
      {"chunked, identity without the token", "Transfer-Encoding: chunked, identity\r\n", "400 Bad Request"},
      {"identity", auth + "Transfer-Encoding: identity\r\n", "400 Bad Request"},
      {"gzip beside a length", auth + "Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n",
       "400 Bad Request"},
      {"chunked, chunked", auth + "Transfer-Encoding: chunked, chunked\r\n", "400 Bad Request"},
      {"an empty list", auth + "Transfer-Encoding: ,\r\n", "400 Bad Request"},
  };
  for (const auto& c : cases) {
    // Clears the last command, so a refused case can show the callback never ran.
    commandSeen = {};
    const std::string answer = talk(port_, "POST /v1/commands HTTP/1.1\r\n" + host + c.fields + "\r\n" + body + next, false);
    const std::string head = "HTTP/1.1 " + std::string(c.status) + "\r\n";
    EXPECT_EQ(answer.substr(0, head.size()), head) << c.what << ": " << answer;
    // A second status line anywhere after the first means the following request was also read and
    // answered.
    const auto second = answer.find("HTTP/1.1 ", 1);
    if (head == "HTTP/1.1 200 OK\r\n") {
      EXPECT_EQ(commandSeen.text, "ZR:x") << c.what;
      EXPECT_NE(second, std::string::npos) << c.what << ": the next request went unanswered";
    } else {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.what;
      EXPECT_EQ(second, std::string::npos) << c.what << ": " << answer;
      EXPECT_EQ(commandSeen.text, "") << c.what;
    }
  }
}

// A client that sends one byte at a time: an empty chunked body's last chunk
// arrives before its trailer does.
TEST_F(Endpoint, AChunkedBodyDrippedAByteAtATimeIsAnswered) {
  waitInitialised();
  const int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  const int one = 1;
  // TCP_NODELAY turns off Nagle's algorithm, so each byte leaves on its own instead of being
  // coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string head = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The last chunk, a trailer field and the final blank line, sent one byte every 5 ms.
  for (const char byte : std::string("0\r\nX-Trailer: t\r\n\r\n")) {
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(send(fd, &byte, 1, MSG_NOSIGNAL), 1);
  }
  const std::string answer = readToEnd(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

// A table whose sample waits until released: a rows call that blocks.
std::atomic<bool> rowsReleased{true};
// The number of HeldServlets samples blocked right now.
std::atomic<int> rowsWaiting{0};
// An agent for zorservlt whose sample adds no rows and blocks while rowsReleased is false. It is
// counted in rowsWaiting while it waits.
struct HeldServlets : zor::tables::Base<zor::tables::tableIndex("zorservlt")> {
  using Base::Base;
  void TakeSampleConstructor() {}
  void TakeSample() override {
    rowsWaiting.fetch_add(1);
    while (!rowsReleased.load()) std::this_thread::sleep_for(1ms);
    rowsWaiting.fetch_sub(1);
  }
};

// Six rows calls busy, eight more parked waiting for a place: past both
// caps a rows call, and past the busy one a command, are answered at once.
TEST_F(Endpoint, PastTheCapOnBusyCallsA503AnswersAtOnceAndTheRestStillAnswer) {
  waitInitialised();
  zor::tables::installTableAgent<HeldServlets>();
  // Holds samples from the first call on.
  rowsReleased.store(false);
  std::vector<std::future<int>> held;
  auto hold = [&] {
    held.push_back(std::async(std::launch::async, [&] {
      auto res = client(60).Get("/v1/tables/ZORSERVLT/rows");
      return res ? res->status : -1;
    }));
  };
  // Six calls are held; the test waits until all six are inside TakeSample.
  for (int i = 0; i < 6; ++i) hold();
  while (rowsWaiting.load() < 6) std::this_thread::sleep_for(1ms);
  // Eight more calls, which the endpoint parks instead of running; the test waits until it reports
  // eight parked.
  for (int i = 0; i < 8; ++i) hold();
  while (zor::operator_http::parkedCalls().load() < 8) std::this_thread::sleep_for(1ms);
  // Parked calls never start a sample, so still only six are inside TakeSample.
  EXPECT_EQ(rowsWaiting.load(), 6);
  int status = 0;
  auto body = get("/v1/tables/ZORSERVLT/rows", &status);
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(body.contains("error"));
  // While the busy places are full, a command also gets 503. The read-only routes below must still
  // answer 200.
  auto res = client().Post("/v1/commands", "ZR:x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  for (const char* path : {"/v1/health", "/v1/tables", "/v1/subnodes", "/v1/tables/ZORPREV/events?after=0"}) {
    get(path, &status);
    EXPECT_EQ(status, 200) << path;
  }
  // Releasing the samples lets all 14 held and parked calls finish with 200.
  rowsReleased.store(true);
  for (auto& h : held) EXPECT_EQ(h.get(), 200);
  zor::tables::restoreNoRowsAgent<HeldServlets>();
}

// ---- Peers that hold on -----------------------------------------------------------

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// A line of /proc/self/status, in KiB.
long statusKiB(const char* field) {
  // Finds the first line that starts with field. atol skips the spaces after the field name and
  // stops at " kB". Returns -1 when no line matches.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

TEST_F(Endpoint, DrippingRequestsHoldNoRouteAndEndAtTheirDeadline) {
  waitInitialised();
  RAS1_Capture capture;
  const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<int> drips;
  // Sixteen connections that will drip one request between them.
  for (int i = 0; i < 16; ++i) drips.push_back(connectTo(port_));
  for (int fd : drips) ASSERT_GE(fd, 0);
  std::atomic<bool> dripping{true};
  // Sends one byte to every connection every 2 s (20 × 100 ms). The flag is checked between
  // sleeps, so the thread stops within 100 ms.
  std::thread dripper([&] {
    for (std::size_t at = 0; dripping.load() && at < request.size(); ++at) {
      for (int fd : drips) send(fd, &request[at], 1, MSG_NOSIGNAL);
      for (int i = 0; i < 20 && dripping.load(); ++i) std::this_thread::sleep_for(100ms);
    }
  });
  // Both answers must come within 9 s, before any drip reaches a 10 s deadline.
  const auto begun = std::chrono::steady_clock::now();
  int status = 0;
  get("/v1/health", &status);
  EXPECT_EQ(status, 200);
  get("/v1/tables", &status);
  EXPECT_EQ(status, 200);
  // Answered while the drip went on: no dripping connection has ended yet.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 9s);
  // The endpoint must close each drip within 30 s. At one byte per 2 s the 42-byte request would
  // need 84 s to arrive.
  for (int fd : drips) EXPECT_TRUE(closedWithin(fd, 30s));
  dripping.store(false);
  dripper.join();
  for (int fd : drips) close(fd);
  // The deadline is expected to show in the trace.
  EXPECT_TRUE(capture.contains("request not complete within 10 s"));
}

TEST_F(Endpoint, PastTheConnectionCapTheOldestIdleConnectionMakesRoom) {
  waitInitialised();
  IRA_RegisterCommandCallback("ZR", testCallback);
  RAS1_Capture capture;
  commandEntered.store(false);
  commandReleased.store(false);
  // One command is held in service before the idle connections arrive.
  auto inService = std::async(std::launch::async, [&] {
    auto res = client(60).Post("/v1/commands", "ZR:StopServer", "text/plain");
    return res ? res->status : -1;
  });
  while (!commandEntered.load()) std::this_thread::sleep_for(1ms);
  std::vector<int> idle;
  // 256 connections that never send anything.
  for (std::size_t i = 0; i < 256; ++i) idle.push_back(connectTo(port_));
  for (int fd : idle) ASSERT_GE(fd, 0);
  int status = 0;
  get("/v1/health", &status);  // the 258th: room made twice, never from the call in service
  EXPECT_EQ(status, 200);
  // The command's connection plus 256 idle ones make 257, so the last idle one forces out the
  // oldest, idle[0]. The health call is the 258th and forces out idle[1].
  EXPECT_TRUE(closedWithin(idle[0], 10s));
  EXPECT_TRUE(closedWithin(idle[1], 10s));
  commandReleased.store(true);
  // The held command, never chosen to make room, still answers 200.
  EXPECT_EQ(inService.get(), 200);
  for (int fd : idle) close(fd);
  EXPECT_TRUE(capture.contains("connection closed at the cap of 256 open connections"));
}

TEST_F(Endpoint, TwoThousandIdleConnectionsCostAtMostTheCapInDescriptors) {
  waitInitialised();
  // Baseline count, taken before the child exists.
  const std::size_t before = openDescriptors();
  // The idle peers live in a child, so that this process's descriptors are
  // the endpoint's own. The child only makes system calls.
  int ready[2];
  // The pipe tells the parent that the child's 2000 connects are done.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    int opened = 0;
    // The child keeps all its descriptors open and never closes them.
    for (int i = 0; i < 2000; ++i) opened += connectTo(port_) >= 0 ? 1 : 0;
    const char done = opened == 2000 ? 'y' : 'n';
    ssize_t written = write(ready[1], &done, 1);
    (void)written;
    // Keeps the connections open until the parent kills the child.
    pause();
    // _exit ends the child without running exit handlers or gtest teardown.
    _exit(0);
  }
  // Closes the unused write end, so read sees end of file if the child dies early.
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  EXPECT_EQ(done, 'y');
  int status = 0;
  get("/v1/health", &status);  // accepted after every idle one
  EXPECT_EQ(status, 200);
  const std::size_t during = openDescriptors();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The endpoint may hold at most 256 more descriptors, plus 16 spare over the baseline, though
  // 2000 peers connected.
  EXPECT_LT(during, before + 256 + 16) << before << " before";
}

TEST_F(Endpoint, EndlessHeadersAreRefusedAt16KiBAndGrowNothing) {
  waitInitialised();
  RAS1_Capture capture;
  // VmHWM is the peak resident size, so any growth during the floods shows even if it is freed
  // later.
  const long peakBefore = statusKiB("VmHWM:");
  const long residentBefore = statusKiB("VmRSS:");
  std::string lines;
  while (lines.size() < 64 * 1024) lines += "X-Flood: " + std::to_string(lines.size()) + "\r\n";
  std::vector<std::future<std::string>> floods;
  for (int i = 0; i < 8; ++i)
    floods.push_back(std::async(std::launch::async, [&] {
      const int fd = connectTo(port_);
      const std::string start = "GET /v1/health HTTP/1.1\r\n";
      send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      // Each flood sends up to 64 MiB of headers and stops once the server stops taking bytes.
      for (std::size_t sent = 0; sent < 64u * 1024 * 1024; sent += lines.size())
        if (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) <= 0) break;
      return readToEnd(fd);
    }));
  for (auto& f : floods) {
    const std::string answer = f.get();
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 431 ", 0) == 0) << answer.substr(0, 60);
  }
  // The peak may grow by less than 16 MiB (16 × 1024 KiB), though eight peers offered up to 512
  // MiB.
  EXPECT_LT(statusKiB("VmHWM:") - peakBefore, 16 * 1024) << "resident before: " << residentBefore << " KiB";
  EXPECT_TRUE(capture.contains("request line and headers over 16 KiB (431)"));
  int status = 0;
  get("/v1/health", &status);
  EXPECT_EQ(status, 200);
}

// ---- Answers not read, connections that showed the token -------------------------

void sendAll(int fd, const std::string& bytes) {
  // Sends until done or until the peer stops taking bytes. A failure is silent and leaves the rest
  // unsent.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The head of the next answer on fd, and its body when `body` (by its
// Content-Length); empty when the peer closes or stays silent for 10 s.
std::string readAnswer(int fd, bool body = true) {
  // The head is read one byte at a time, so no byte of a following answer is consumed.
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || recv(fd, &c, 1, 0) != 1) return "";
    got += c;
  }
  const auto at = got.find("Content-Length: ");
  // 16 is the length of "Content-Length: ". With body false or no such header, no body is read.
  std::size_t left = body && at != std::string::npos ? std::stoul(got.substr(at + 16)) : 0;
  std::string rest(left, '\0');
  for (std::size_t done = 0; done < left;) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout counts as n = 0, which ends the read with an empty result.
    const ssize_t n = ::poll(&p, 1, 10000) > 0 ? recv(fd, rest.data() + done, left - done, 0) : 0;
    if (n <= 0) return "";
    done += static_cast<std::size_t>(n);
  }
  return got + rest;
}

// Pieces that reach the endpoint in reads of their own, as a terminal
// client typing line by line or a read boundary inside the last CRLF brings
// them: each complete request is answered on its connection.
TEST_F(Endpoint, ACompleteRequestIsAnsweredHoweverItsPiecesArrive) {
  waitInitialised();
  // The four ways of sending: whole, split before the final CRLF, HTTP/1.0 without Host, and split
  // between the last CR and LF.
  const std::vector<std::vector<std::string>> sequences{
      {"GET /v1/health HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"GET /v1/health HTTP/1.1\r\nHost: a\r\n", "\r\n"},
      {"GET /v1/health HTTP/1.0\r\n", "\r\n"},
      {"GET /v1/health HTTP/1.1\r\nHost: a\r\n\r", "\n"},
  };
  for (const auto& pieces : sequences) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const auto& piece : pieces) {
      // 50 ms pauses with TCP_NODELAY make each piece arrive in a read of its own.
      std::this_thread::sleep_for(50ms);
      ASSERT_EQ(send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
    }
    const std::string answer = readAnswer(fd);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << pieces.front() << " in " << pieces.size() << ": " << answer;
  }
}

constexpr int kManyRows = 20000;
// Uses add from ThreeServlets but replaces the sample with 20000 shop rows named /page0 upward. It
// records no subnodes.
struct ManyServlets : ThreeServlets {
  using ThreeServlets::ThreeServlets;
  void TakeSample() override {
    for (int i = 0; i < kManyRows; ++i) add("shop", 1, ("/page" + std::to_string(i)).c_str(), i);
  }
};

TEST_F(Endpoint, UnreadAnswersStayWithinTheBudgetAndHealthStillAnswers) {
  waitInitialised();
  zor::tables::installTableAgent<ManyServlets>();
  // A 16 MiB budget for answer bytes not yet sent.
  constexpr std::size_t budget = 16u << 20;
  IRA_TestAnswerBudget(budget);
  const std::string request = "GET /v1/tables/ZORSERVLT/rows HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                              zor::test::operatorAuthorization(ConfigFolder::path()) + "\r\n\r\n";
  // Peers that ask, one after another, and never read: a tiny receive
  // window keeps each answer (some MiB) from leaving the agent.
  std::vector<int> unread;
  int started = 0, refused = 0;
  std::size_t answerSize = 0;
  for (int i = 0; i < 12; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 4096-byte receive buffer, set before connect.
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    unread.push_back(fd);
    sendAll(fd, request);
    // Only the head is read, so the body stays waiting on the server's side.
    const std::string head = readAnswer(fd, false);
    if (head.rfind("HTTP/1.1 200 ", 0) == 0) {
      ++started;
      answerSize = std::stoul(head.substr(head.find("Content-Length: ") + 16));
    } else {
      ++refused;
      EXPECT_EQ(head.rfind("HTTP/1.1 503 ", 0), 0u) << head;
      // Refusals come at once, with Retry-After 5.
      EXPECT_NE(head.find("Retry-After: 5\r\n"), std::string::npos) << head;
    }
  }
  ASSERT_GT(started, 0);
  ASSERT_GT(answerSize, 4u << 20) << "the answers must outgrow the sockets' buffers";
  // Built while the budget had room: the last of them may pass it.
  EXPECT_EQ(static_cast<std::size_t>(started), (budget + answerSize - 1) / answerSize);
  EXPECT_EQ(started + refused, 12);
  // Held bytes may pass the budget by less than one answer.
  EXPECT_LE(IRA_TestAnswerBytes(), budget + answerSize);
  int status = 0;
  get("/v1/health", &status);
  EXPECT_EQ(status, 200);
  get("/v1/tables", &status);
  EXPECT_EQ(status, 200);

  // Closed unread, their bytes go back and the next reader is answered.
  for (int fd : unread) close(fd);
  // Closing the unread sockets must give their bytes back within 10 s.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (IRA_TestAnswerBytes() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(IRA_TestAnswerBytes(), 0u);
  auto res = client().Get("/v1/tables/ZORSERVLT/rows");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The same size as before, since the agent returns the same rows.
  EXPECT_EQ(res->body.size(), answerSize);
  IRA_TestAnswerBudget(0);
  zor::tables::restoreNoRowsAgent<ManyServlets>();
}

TEST_F(Endpoint, AtTheConnectionCapThoseThatShowedTheTokenAreClosedLast) {
  waitInitialised();
  IRA_RegisterCommandCallback("ZR", testCallback);
  const std::string auth = "Authorization: " + zor::test::operatorAuthorization(ConfigFolder::path()) + "\r\n";
  // One complete authorised request for the table list.
  const std::string tables = "GET /v1/tables HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
  // Idle between two authorised requests.
  const int kept = connectTo(port_);
  // This connection sits idle between two authorised requests.
  sendAll(kept, tables);
  ASSERT_EQ(readAnswer(kept).rfind("HTTP/1.1 200 ", 0), 0u);
  // Told to go on with its body.
  const int continued = connectTo(port_);
  // This connection sends a head with Expect: 100-continue, so the body is held back until after
  // the strangers.
  sendAll(continued, "POST /v1/commands HTTP/1.1\r\nHost: x\r\n" + auth +
                         "Content-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_EQ(readAnswer(continued), "HTTP/1.1 100 Continue\r\n\r\n");
  // A head in parts on a connection that showed the token before.
  const int parted = connectTo(port_);
  sendAll(parted, tables);
  ASSERT_EQ(readAnswer(parted).rfind("HTTP/1.1 200 ", 0), 0u);
  // The first 20 bytes of a second request: a partial head on a connection that showed the token
  // before.
  sendAll(parted, tables.substr(0, 20));

  std::vector<int> strangers;
  // 300 connections that never send anything, more than the 256 cap, so the endpoint must close
  // some of them.
  for (int i = 0; i < 300; ++i) strangers.push_back(connectTo(port_));
  for (int fd : strangers) ASSERT_GE(fd, 0);
  int status = 0;
  get("/v1/health", &status);  // accepted after every stranger
  EXPECT_EQ(status, 200);

  // The three that showed the token must still be open: they get the rest of the request, the body
  // and the rest of the head.
  sendAll(kept, tables);
  EXPECT_EQ(readAnswer(kept).rfind("HTTP/1.1 200 ", 0), 0u);
  sendAll(continued, "ZR:x");
  EXPECT_EQ(readAnswer(continued).rfind("HTTP/1.1 200 ", 0), 0u);
  sendAll(parted, tables.substr(20));
  EXPECT_EQ(readAnswer(parted).rfind("HTTP/1.1 200 ", 0), 0u);
  // The first stranger, the oldest idle one, is among those closed.
  EXPECT_TRUE(closedWithin(strangers[0], 10s));
  for (int fd : strangers) close(fd);
  for (int fd : {kept, continued, parted}) close(fd);
}

TEST(EndpointBind, AnUnusablePortOrAddressReturnsAtOnce) {
  RAS1_Capture capture;
  // None of these can be used as a port: not numeric, over 65535, negative, empty, or eleven
  // digits long. bexmain must return non-zero without waiting.
  for (const char* port : {"abc", "70000", "-1", "", "99999999999"}) {
    setenv("ZOR_OPERATOR_PORT", port, 1);
    EXPECT_NE(bexmain(0, nullptr), 0) << port;
  }
  setenv("ZOR_OPERATOR_PORT", "0", 1);
  setenv("ZOR_OPERATOR_ADDRESS", "256.1.1.1", 1);
  EXPECT_NE(bexmain(0, nullptr), 0);
  unsetenv("ZOR_OPERATOR_ADDRESS");
  EXPECT_TRUE(capture.contains("cannot bind address 256.1.1.1 port 0"));
  EXPECT_TRUE(capture.contains("port abc"));
}

TEST(EndpointBind, AShutdownBeforeBexmainMakesItReturnAtOnce) {
  setenv("ZOR_OPERATOR_PORT", "0", 1);
  // A shutdown requested before bexmain starts makes it return 0 without opening the port.
  IRA_Shutdown(1);
  EXPECT_EQ(bexmain(0, nullptr), 0);
  EXPECT_EQ(IRA_OperatorPort(), 0);
}

}  // namespace
