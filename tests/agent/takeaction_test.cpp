// Take-action commands through the framework's command path to a real
// agent whose registry holds recording servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentFixture.h"
#include "platform/Framework.h"
#include "support/OperatorAccess.h"
#include "support/TakeActionDoubles.h"

namespace {

using agenttest::AgentWorld;
using zortest::RecordingManager;
using zortest::RecordingServer;

// Default node for send(): the subnode of an application server named server1 on host host1, the
// subsystem id SetUp installs, so commands sent there reach the server that add("server1")
// registers.
constexpr const char* kSubnode = "host1:server1:ZORS";

// A running agent whose system commands go to a recording manager, so scripts that take actions
// queue can be inspected instead of run.
class TakeActionWorld : public AgentWorld {
 protected:
  // The base SetUp comes first and start() before agent_ is used; the last test resets agent_ and
  // calls start() again to have an agent for TearDown.
  void SetUp() override {
    AgentWorld::SetUp();
    start();
    IRA_SetSubsystemId("host1");
    agent_->setSystemCommandManager(&manager_);
  }

  // Detaches manager_ before the base TearDown so the agent's stop does not reach the recording
  // manager, which this fixture owns, through the agent.
  void TearDown() override {
    agent_->setSystemCommandManager(nullptr);
    AgentWorld::TearDown();
  }

  // Builds, initialises and registers one recording server and hands it back so a test can read
  // its calls and flags; add("server1") gives server1 under root /opt/srv on platform linux,
  // NotActive.
  std::shared_ptr<RecordingServer> add(const char* name, const char* root = "/opt/srv", const char* platform = "linux",
                                       ZORApplicationServerBase::AppServerStatus status =
                                           ZORApplicationServerBase::NotActive) {
    auto server = std::make_shared<RecordingServer>(name, root, platform);
    // EXPECT rather than ASSERT, since a gtest fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(static_cast<unsigned>(server->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1)), 0u);
    // init always starts the server NotActive; any other status, such as Active in
    // RemoveSubnodeThatCannotDeregisterKeepsTheServer, is set afterwards.
    if (status != ZORApplicationServerBase::NotActive) server->setStatus(status);
    agent_->getRegistry()->defineNewAppServer(server, true);
    return server;
  }

  // By default the command goes to kSubnode with no subnode list; a null node lets the framework
  // pick the agent's own node. The answer holds the return code in result and the attribute text
  // in message.
  zor::framework::CommandAnswer send(const std::string& text, std::optional<std::string> node = std::string(kSubnode),
                                     std::optional<std::vector<std::string>> subnodes = std::nullopt) {
    return zor::framework::sendCommand(node, subnodes, text);
  }

  // The take-action messages captured since the last clear.
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    // Keeps only captured texts that hold a ZORA0071I or ZORA0072E take-action message and cuts
    // each from its message id to its last character before any trailing CR or LF, e.g. "x
    // ZORA0071I ... server1.\r\n" gives "ZORA0071I ... server1.".
    for (const std::string& text : capture_.texts())
      if (text.find("Take Action command") != std::string::npos &&
          (text.find("ZORA0071I") != std::string::npos || text.find("ZORA0072E") != std::string::npos))
        found.push_back(text.substr(text.find("ZORA007"), text.find_last_not_of("\r\n") + 1 - text.find("ZORA007")));
    return found;
  }

  // Reads the whole context file; a file that cannot be opened yields empty text, so a search for
  // any server name then finds nothing.
  std::string contextFile() const {
    std::ifstream in(agent_->getConfigPathPrefix() + ZORApplicationContext::kContextFileName);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Records the scripts that take actions queue (directory, command, masked display and words)
  // without running them.
  RecordingManager manager_;
};

// The attribute text every command answer carries, e.g. result(1) is
// "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=1;~". In these tests return code 0 pairs with 1, 52 with 2,
// 7 with 3, 176 with 4, 179 with 5, and 3, 36 and 43 with 0.
std::string result(int enumerated) {
  return "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=" + std::to_string(enumerated) + ";~";
}

// One case: the command text, the expected return code and enumerated result, the exact logged
// message (not compared when null, though exactly one is still required), the server operations
// expected, and the value stored in the server's collecting flag before sending.
struct Row {
  const char* text;
  long rc;
  int enumerated;
  const char* message;  // null: none
  std::vector<std::string> calls;
  int collecting = 1;
};

// The rows show that the ZR: prefix may be left out but must be upper case and come first, that a
// trailing tab is accepted, that StartRequestMonitor takes a plain decimal up to 2147483647, and
// that the sampling rate must be a plain decimal from 1 to 100, leading zeros allowed; a missing
// number is passed on as -1.
TEST_F(TakeActionWorld, CommandWordsArgumentsAndResults) {
  auto server = add("server1");
  const std::vector<Row> rows = {
      {"ZR:stopgcmonitor", 0, 1,
       "ZORA0071I Take Action command stopgcmonitor completed successfully for application server server1.",
       {"suspendGC"}},
      {"ZR:StopGCMonitor x", 52, 2,
       "ZORA0072E Take Action command StopGCMonitor failed for application server server1 - Reason: Invalid "
       "TakeAction command.",
       {}},
      // The message log shows an empty insert as "(none)".
      {"   ", 52, 2,
       "ZORA0072E Take Action command (none) failed for application server server1 - Reason: Invalid TakeAction "
       "command.",
       {}},
      {"ZR:SetRequestSamplingRate 50", 179, 5,
       "ZORA0072E Take Action command SetRequestSamplingRate failed for application server server1 - Reason: "
       "Request Data Collection Suspended.",
       {},
       0},
      {"StartGCMonitor", 0, 1, nullptr, {"resumeGC"}},
      {"ZR:StartResourceMonitor", 0, 1, nullptr, {"resumeResource"}},
      {"ZR:StopResourceMonitor\t", 0, 1, nullptr, {"suspendResource"}},
      {"ZR:StopRequestMonitor", 0, 1, nullptr, {"suspendRequest"}},
      {"ZR:StartRequestMonitor", 0, 1, nullptr, {"collect -1 -1"}},
      {"ZR:StartRequestMonitor 3", 0, 1, nullptr, {"collect 3 -1"}},
      {"ZR:StartRequestMonitor 2a", 52, 2, nullptr, {}},
      {"ZR:StartRequestMonitor 2147483648", 52, 2, nullptr, {}},
      {"ZR:StartRequestMonitor 2147483647", 0, 1, nullptr, {"collect 2147483647 -1"}},
      {"ZR:SetRequestSamplingRate", 0, 1, nullptr, {"collect -1 -1"}},
      {"ZR:SetRequestSamplingRate 1", 0, 1, nullptr, {"collect -1 1"}},
      {"ZR:SetRequestSamplingRate 100", 0, 1, nullptr, {"collect -1 100"}},
      {"ZR:SetRequestSamplingRate 0100", 0, 1, nullptr, {"collect -1 100"}},
      {"ZR:SetRequestSamplingRate 0", 52, 2, nullptr, {}},
      {"ZR:SetRequestSamplingRate 101", 52, 2, nullptr, {}},
      {"ZR:SetRequestSamplingRate +5", 52, 2, nullptr, {}},
      {"ZR:SetRequestSamplingRate 5.0", 52, 2, nullptr, {}},
      {"ZR:SetRequestSamplingRate 4294967297", 52, 2, nullptr, {}},
      {"ZR:StopGCMonitor 'abc", 0, 1, nullptr, {"suspendGC"}},
      {"zr:StopGCMonitor", 52, 2, nullptr, {}},
      {" ZR:StopGCMonitor", 52, 2, nullptr, {}},
      {"ZR:StopApp", 52, 2, nullptr, {}},
      {"ZR:", 52, 2, nullptr, {}},
  };
  // Calls, the collecting flag and the capture are reset for each row, so every row's checks see
  // only its own command.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    server->clearCalls();
    server->collecting.store(row.collecting);
    capture_.clear();
    const auto answer = send(row.text);
    EXPECT_EQ(answer.result, row.rc);
    EXPECT_EQ(answer.message, result(row.enumerated));
    EXPECT_EQ(server->calls(), row.calls);
    const auto logged = messages();
    // Fatal inside the loop: the first row that logs other than one message ends the test.
    ASSERT_EQ(logged.size(), 1u);
    if (row.message) {
      EXPECT_EQ(logged[0], row.message);
    }
  }
}

// The code the server's operation returns becomes the command's return code, while the enumerated
// result is 0.
TEST_F(TakeActionWorld, AServerOperationsCodeIsTheCommandsCode) {
  auto server = add("server1");
  server->answer.store(3);
  const auto answer = send("ZR:StopGCMonitor");
  EXPECT_EQ(answer.result, 3);
  EXPECT_EQ(answer.message, result(0));
}

// The queued stop script carries the real password in its words while its display, the log and the
// trace dumps show only asterisks; the command answers 176 and logs no ZORA007 message.
TEST_F(TakeActionWorld, StopQueuesTheScriptWithTheRealPasswordAndShowsItMasked) {
  auto server = add("server1");
  server->startedCollectingRequestData(1);
  // Turns on the ZORCCMND trace flags for this scope so the command's dumps are captured and can
  // be searched for the password.
  RAS1_FlagsScope dumps("ZORCCMND", 0xFF);
  capture_.clear();
  const auto answer = send("ZR:StopAppSvr admin secret");
  EXPECT_EQ(answer.result, 176);
  EXPECT_EQ(answer.message, result(4));
  EXPECT_TRUE(messages().empty());
  const auto queued = manager_.queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].directory, "/opt/srv/bin");
  EXPECT_EQ(queued[0].command, "stopServer.sh");
  EXPECT_EQ(queued[0].display, "server1 -user admin -password ********");
  EXPECT_EQ(queued[0].words, (std::vector<std::string>{"server1", "-user", "admin", "-password", "secret"}));
  // The request-data flag is cleared by queuing.
  EXPECT_EQ(static_cast<ZORApplicationServer&>(*server).ZORApplicationServer::CollectingRequestData(), 0);
  // Every raw captured record, not only the take-action messages, must be free of the password.
  for (const auto& record : capture_.records()) {
    const std::string bytes(record.text);
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << bytes;
  }
  const std::string dumped = zortest::decodeDumps(capture_.records());
  EXPECT_NE(dumped.find("StopAppSvr admin ********"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("host1:server1:ZORS"), std::string::npos);
  EXPECT_EQ(dumped.find("secret"), std::string::npos);
  EXPECT_TRUE(capture_.contains("CommandName = <StopAppSvr>"));
}

// A quoted password with a space stays one word after the command is joined and split again;
// StartAppSvr passes only the server name, whatever arguments follow.
TEST_F(TakeActionWorld, QuotedPasswordSurvivesTheJoinAndTheSplit) {
  add("server1");
  EXPECT_EQ(send("ZR:StopAppSvr admin 'pa ss'").result, 176);
  EXPECT_EQ(send("ZR:StartAppSvr plain 'a b'").result, 176);
  const auto queued = manager_.queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].words, (std::vector<std::string>{"server1", "-user", "admin", "-password", "pa ss"}));
  EXPECT_EQ(queued[1].words, (std::vector<std::string>{"server1"}));
}

// User and password options are added only when both a user and a non-empty password are given; a
// third token is dropped and the first two are used.
TEST_F(TakeActionWorld, StopWithOneTokenOrAnEmptyPasswordAddsNoOptions) {
  add("server1");
  EXPECT_EQ(send("ZR:StopAppSvr admin").result, 176);
  EXPECT_EQ(send("ZR:StopAppSvr admin ''").result, 176);
  EXPECT_EQ(send("ZR:StopAppSvr admin secret extra").result, 176);
  const auto queued = manager_.queued();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].words, (std::vector<std::string>{"server1"}));
  EXPECT_EQ(queued[1].words, (std::vector<std::string>{"server1"}));
  EXPECT_EQ(queued[2].words, (std::vector<std::string>{"server1", "-user", "admin", "-password", "secret"}));
}

// Cycle queues the stop script before the start script and answers 176 like a single stop or
// start.
TEST_F(TakeActionWorld, CycleQueuesStopThenStartWithoutAMessage) {
  add("server1");
  capture_.clear();
  const auto answer = send("ZR:CycleAppSvr");
  EXPECT_EQ(answer.result, 176);
  EXPECT_EQ(answer.message, result(4));
  EXPECT_TRUE(messages().empty());
  const auto queued = manager_.queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].command, "stopServer.sh");
  EXPECT_EQ(queued[1].command, "startServer.sh");
}

// A full queue refuses the script: the operator hears of a failed start,
// and the server's request data goes on being collected, since nothing was
// started or stopped. The runner's thread is not started, so what is
// queued stays queued.
TEST_F(TakeActionWorld, ARefusedScriptIsAFailedStartAndLeavesRequestDataOn) {
  // A real command manager whose queue holds at most two commands; the first two sends fill it,
  // and each of them clears the request-data flag.
  auto server = add("server1");
  // Reads the base class's flag through a qualified call, as the stop test does.
  const auto requestData = [&] { return server->ZORApplicationServer::CollectingRequestData(); };
  ZORSystemCommandManager runner;
  runner.setMaxQueuedCommands(2);
  agent_->setSystemCommandManager(&runner);
  for (const char* text : {"ZR:StartAppSvr", "ZR:StopAppSvr"}) {
    server->startedCollectingRequestData(1);
    const auto answer = send(text);
    EXPECT_EQ(answer.result, 176) << text;
    EXPECT_EQ(requestData(), 0) << text;
  }
  const struct {
    const char* text;
    const char* word;
    const char* script;
    const char* display;
  } refused[] = {{"ZR:StartAppSvr", "StartAppSvr", "startServer.sh", "server1"},
                 {"ZR:StopAppSvr a b", "StopAppSvr", "stopServer.sh", "server1 -user a -password ********"},
                 // The stop is refused, so the start is not tried.
                 {"ZR:CycleAppSvr", "CycleAppSvr", "stopServer.sh", "server1"}};
  // Each refused command answers 43 with result 0, keeps request data on, and logs two failures:
  // one naming the script and its masked display, one naming the command word.
  for (const auto& row : refused) {
    SCOPED_TRACE(row.text);
    server->startedCollectingRequestData(1);
    capture_.clear();
    const auto answer = send(row.text);
    EXPECT_EQ(answer.result, 43);
    EXPECT_EQ(answer.message, result(0));
    EXPECT_EQ(requestData(), 1);
    const std::vector<std::string> expected = {
        std::string("ZORA0072E Take Action command ") + row.script + " failed for application server " +
            row.display + " - Reason: Too many commands are waiting to run.",
        std::string("ZORA0072E Take Action command ") + row.word +
            " failed for application server server1 - Reason: Unable to start the new process."};
    EXPECT_EQ(messages(), expected);
  }
  // Puts the recording manager back before runner goes out of scope at the end of the body, so the
  // agent never holds a pointer to it after that.
  agent_->setSystemCommandManager(&manager_);
}

// '(' and ')' appear as '_' in the node, so srv(cell) is reached through host1:srv_cell_:ZORS; on
// platform hxs6.1 the script gets the name cut before '(', "srv", while on linux it keeps
// "srv(cell2)". The script directory is the root plus /bin.
TEST_F(TakeActionWorld, TheNameIsCutBeforeTheParenthesisOnlyOnTwoPlatforms) {
  add("srv(cell)", "/opt/a", "hxs6.1");
  add("srv(cell2)", "/opt/b", "linux");
  EXPECT_EQ(send("ZR:StartAppSvr", std::string("host1:srv_cell_:ZORS")).result, 176);
  EXPECT_EQ(send("ZR:StartAppSvr", std::string("host1:srv_cell2_:ZORS")).result, 176);
  auto queued = manager_.queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].words, (std::vector<std::string>{"srv"}));
  EXPECT_EQ(queued[0].directory, "/opt/a/bin");
  EXPECT_EQ(queued[1].words, (std::vector<std::string>{"srv(cell2)"}));
}

// On the agent's own node the first argument names the server; on another host an unknown server
// answers 7 with result 3 and is logged as "unknown".
TEST_F(TakeActionWorld, TheAgentsOwnNodeNamesTheServerByItsToken) {
  auto server = add("server1");
  capture_.clear();
  EXPECT_EQ(send("ZR:StopGCMonitor server1", std::string("host1:ZORA")).result, 0);
  EXPECT_EQ(server->calls(), (std::vector<std::string>{"suspendGC"}));
  // Without a node the framework names the agent's own node.
  EXPECT_EQ(send("ZR:StopRequestMonitor server1", std::nullopt).result, 0);

  capture_.clear();
  const auto answer = send("ZR:StartAppSvr nosuch", std::string("otherhost:ZORA"));
  EXPECT_EQ(answer.result, 7);
  EXPECT_EQ(answer.message, result(3));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0],
            "ZORA0072E Take Action command StartAppSvr failed for application server unknown - Reason: Unable to "
            "locate the application server.");
  // A node with two ':' that is no subnode.
  EXPECT_EQ(send("ZR:StopGCMonitor", std::string("A1:host1:ZORA")).result, 7);
}

// With an empty node the command goes to the first entry of the subnode list.
TEST_F(TakeActionWorld, AnEmptyNodeTakesTheFirstSubnode) {
  auto server = add("server1");
  EXPECT_EQ(send("ZR:StopGCMonitor", std::string(""), std::vector<std::string>{kSubnode}).result, 0);
  EXPECT_EQ(server->calls(), (std::vector<std::string>{"suspendGC"}));
}

// Each malformed origin (no separator, too many parts, a 60-character host, non-ASCII bytes)
// answers 7, as an unknown server does.
TEST_F(TakeActionWorld, BadOriginsFindNoServer) {
  add("server1");
  for (const std::string& origin :
       {std::string("noseparator"), std::string("a:b:c:d:e:f"), std::string(60, 'x') + ":ZORA",
        std::string("h\xC3\xA9:ZORA")}) {
    const auto answer = send("ZR:StopGCMonitor", origin);
    EXPECT_EQ(answer.result, 7) << origin;
  }
}

// A successful removal drops server1 from the registry and the context file, keeps server2, and
// records a deregister call for its subnode.
TEST_F(TakeActionWorld, RemoveSubnodeDeregistersAndRewritesTheFile) {
  add("server1");
  add("server2");
  ASSERT_NE(contextFile().find("server1"), std::string::npos);
  capture_.clear();
  const auto answer = send("ZR:RemSubNode");
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.message, result(1));
  EXPECT_EQ(messages()[0],
            "ZORA0071I Take Action command RemSubNode completed successfully for application server server1.");
  EXPECT_EQ(agent_->getRegistry()->findAppServerMatchingSubnode(kSubnode), nullptr);
  EXPECT_EQ(contextFile().find("server1"), std::string::npos);
  EXPECT_NE(contextFile().find("server2"), std::string::npos);
  bool deregistered = false;
  for (const auto& call : IRA_TestSubnodeCalls())
    if (call.call == "deregister" && call.subnode == kSubnode) deregistered = true;
  EXPECT_TRUE(deregistered);
  // Gone: a second removal finds nothing.
  EXPECT_EQ(send("ZR:RemSubNode").result, 7);
}

// The Active server's removal answers 36 with result 0 and the server stays registered.
TEST_F(TakeActionWorld, RemoveSubnodeThatCannotDeregisterKeepsTheServer) {
  add("server1", "/opt/srv", "linux", ZORApplicationServerBase::Active);
  add("server2");
  const std::string reason =
      " - Reason: A failure has occurred registering the application server subnode with the QTX.";
  capture_.clear();
  auto answer = send("ZR:RemSubNode");
  EXPECT_EQ(answer.result, 36);
  EXPECT_EQ(answer.message, result(0));
  EXPECT_EQ(messages()[0], "ZORA0072E Take Action command RemSubNode failed for application server server1" + reason);
  EXPECT_NE(agent_->getRegistry()->findAppServerMatchingSubnode(kSubnode), nullptr);

  // Makes the next subnode call fail, so the NotActive server2, whose removal otherwise goes
  // through, also answers 36 and stays.
  IRA_TestFailNextSubnodeCall(9);
  answer = send("ZR:RemSubNode", std::string("host1:server2:ZORS"));
  EXPECT_EQ(answer.result, 36);
  EXPECT_NE(agent_->getRegistry()->findAppServerMatchingSubnode("host1:server2:ZORS"), nullptr);
}

// Two removals and a command race for one server: exactly one removal
// wins, the file is rewritten once, and nobody uses a freed server.
TEST_F(TakeActionWorld, RemovalsRacingForOneServer) {
  // Forty rounds to vary the interleaving; each round re-adds server1, which the previous round
  // removed.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    add("server1");
    long codes[3] = {};
    std::thread first([&] { codes[0] = send("ZR:RemSubNode").result; });
    std::thread second([&] { codes[1] = send("ZR:RemSubNode").result; });
    std::thread third([&] { codes[2] = send("ZR:StopGCMonitor").result; });
    first.join();
    second.join();
    third.join();
    // The codes are read only after every join, which orders the threads' writes before these
    // reads; the monitor command answers 0 or 7 depending on whether it found the server before
    // the removal.
    EXPECT_TRUE((codes[0] == 0 && codes[1] == 7) || (codes[0] == 7 && codes[1] == 0)) << codes[0] << " " << codes[1];
    EXPECT_TRUE(codes[2] == 0 || codes[2] == 7) << codes[2];
    EXPECT_EQ(agent_->getRegistry()->findAppServerMatchingSubnode(kSubnode), nullptr);
    EXPECT_EQ(contextFile().find("server1"), std::string::npos);
  }
}

// Only the presence of the result attribute is checked, not its value, for empty, quote-only, very
// long, control-character and non-ASCII texts.
TEST_F(TakeActionWorld, HostileTextsAlwaysGetOneFinishedAnswer) {
  add("server1");
  const std::vector<std::string> texts = {
      "", "'", "''''''", "ZR:\xC3\x28", "\t\n \t", std::string(10000, '\''), "ZR:StopAppSvr '",
      "ZR:SetRequestSamplingRate " + std::string(5000, '9'), std::string("ZR:StopGC\x01Monitor"),
  };
  for (const std::string& text : texts) {
    const auto answer = send(text);
    EXPECT_NE(answer.message.find("TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM="), std::string::npos);
  }
}

// Stops in its GC operation until released.
class BlockingServer : public RecordingServer {
 public:
  using RecordingServer::RecordingServer;
  // Marks entry, polls released every 5 ms and marks completion; the flags are atomic because test
  // threads read and set them.
  ZORReturnCode suspendCollectingGCData() override {
    entered.store(true);
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done.store(true);
    return 0;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  std::atomic<bool> done{false};
};

// One HTTP request on loopback; the whole answer.
std::string post(int port, const std::string& target, const std::string& body, const std::string& authorization) {
  // Sends with Connection: close and reads until the peer closes or a read fails, returning
  // headers and body together; a failed connect, or a connection closed before any answer, gives
  // empty text.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
                              "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!::write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// Polls every 2 ms until the condition holds, giving true, or the deadline has passed while it is
// still false, giving false.
bool within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A stop closes every operator connection at once and bexmain returns without
// waiting for a command still in its handler; the agent's stop waits for it
// before its servers go. The handler is released only once the agent's
// destruction is under way.
TEST_F(TakeActionWorld, ACommandInFlightFinishesBeforeTheAgentsServersGo) {
  // Registered directly so its GC operation blocks the command's handler.
  auto server = std::make_shared<BlockingServer>("server1", "/opt/srv", "linux");
  ASSERT_EQ(static_cast<unsigned>(server->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1)), 0u);
  agent_->getRegistry()->defineNewAppServer(server, false);
  ::setenv("ZOR_OPERATOR_PORT", "0", 1);

  std::future<int> loop;
  std::future<std::string> answer;
  // Declared after the futures, so it runs first on a failed assertion:
  // their destructors wait for bexmain and the request.
  struct Unblock {
    BlockingServer& server;
    // Releasing the handler first lets the request end, and stopping the agent lets bexmain end;
    // the destructors of the std::async futures block until those tasks finish.
    ~Unblock() {
      server.released.store(true);
      IRA_Shutdown(1);
      ::unsetenv("ZOR_OPERATOR_PORT");
    }
  } unblock{*server};

  // bexmain runs on its own thread; the wait ends when the operator port is published or bexmain
  // has already returned, which the next check treats as a failure.
  loop = std::async(std::launch::async, [&] { return bexmain(0, nullptr); });
  ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
    return IRA_OperatorPort() > 0 || loop.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  ASSERT_NE(loop.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "bexmain returned at once";
  const int port = IRA_OperatorPort();
  // Posted from another thread because the handler will block inside the server's GC operation.
  answer = std::async(std::launch::async, [port, authorization = zor::test::operatorAuthorization(dir_)] {
    return post(port, "/v1/commands?node=host1:server1:ZORS", "ZR:StopGCMonitor", authorization);
  });
  ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return server->entered.load(); }));

  // The stop comes while the handler is blocked: bexmain must return 0 within 30 s without waiting
  // for it, the operation is still unfinished, and the request gets no answer.
  IRA_Shutdown(1);
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(loop.get(), 0);
  EXPECT_FALSE(server->done.load());
  EXPECT_EQ(answer.get(), "");  // its connection closed with the stop

  agent_->setSystemCommandManager(nullptr);
  // Destroying the agent must still be waiting 200 ms later; once the handler is released, the
  // operation is already done when the reset returns.
  auto destroyed = std::async(std::launch::async, [&] {
    agent_.reset();
    return server->done.load();
  });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  server->released.store(true);
  EXPECT_TRUE(destroyed.get());
  // Recreates the agent, since the fixture's TearDown uses agent_.
  start();  // for the fixture's own stop
  agent_->setSystemCommandManager(&manager_);
}

}  // namespace
