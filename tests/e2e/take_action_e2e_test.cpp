// Take-action commands against the real zoragent program over loopback: a
// server's own start and stop scripts (small scripts of the test's own that
// launch and end a test collector), removal of its subnode, and commands
// to the agent's own node. Names, root and password are made of shell
// syntax: nothing may reach a shell.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using e2e::readFile;

bool eventually(const std::function<bool()>& condition, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A script that appends its words (NUL-separated) and its open descriptors
// to <root>/record, then does its part.
void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream out(path);
  out << "#!/bin/sh\n"
         "root=\"$(cd \"$(dirname \"$0\")/..\" && pwd)\"\n"
         "for word in \"$0\" \"$@\"; do printf '%s\\0' \"$word\" >> \"$root/record\"; done\n"
         "printf '\\n' >> \"$root/record\"\n"
         "ls -l /proc/$$/fd >> \"$root/record\"\n"
         "printf '=\\n' >> \"$root/record\"\n"
      << body;
  out.close();
  ::chmod(path.c_str(), 0755);
}

class TakeActionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_.setEnvironment("ZOR_TRACE", "*=0xFF");
    // The agent's working directory: where a shell would have left "pwned".
    agent_.setWorkingDirectory(agent_.dir());
  }

  void TearDown() override {
    agent_.kill();
    if (!rootParent_.empty()) {
      // Any collector a script left running.
      const std::string pid = readFile(root_ / "pid");
      if (!pid.empty()) ::kill(std::atoi(pid.c_str()), SIGTERM);
      if (!HasFailure()) fs::remove_all(rootParent_);
    }
  }

  std::string trace() const { return agent_.trace(); }
  void start() { ASSERT_TRUE(agent_.start()); }
  void stop() { ASSERT_TRUE(agent_.stop()); }

  json get(const std::string& path, const zor::test::http::Params& params = {}) {
    auto client = agent_.client();
    client.set_read_timeout(30, 0);
    auto res = client.Get(path, params, zor::test::http::Headers{});
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
  }

  json command(const std::string& text, const std::string& node = "") {
    auto client = agent_.client();
    client.set_read_timeout(30, 0);
    const std::string path = node.empty() ? "/v1/commands" : "/v1/commands?node=" + node;
    auto res = client.Post(path, text, "text/plain");
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // The server's ZORAPSST row, or null.
  json statusRow(const std::string& name) {
    const json rows = get("/v1/tables/ZORAPSST/rows");
    if (!rows.is_object()) return json();
    for (const auto& row : rows["rows"])
      if (row["server_nam"] == name) return row;
    return json();
  }

  // The server's status in ZORAPSST, or -1.
  int status(const std::string& name) {
    const json row = statusRow(name);
    return row.is_object() ? row["status"].get<int>() : -1;
  }

  // True when ZORAPSST shows the server with that status and process id.
  bool statusIs(const std::string& name, int expected, long long pid) {
    const json row = statusRow(name);
    return row.is_object() && row["status"] == expected && row["pid"] == pid;
  }

  // The process id the start script wrote, or 0.
  long long scriptPid() const { return std::atoll(readFile(root_ / "pid").c_str()); }

  // Every ZORPREV event so far, oldest first.
  const std::vector<json>& events() {
    const json got = get("/v1/tables/ZORPREV/events", {{"after", std::to_string(nextEvent_)}, {"timeout", "0"}});
    if (got.is_object()) {
      EXPECT_EQ(got["dropped"], 0) << "events left the ring unread";
      for (const auto& row : got["rows"]) events_.push_back(row);
      nextEvent_ = got["next"].get<std::uint64_t>();
    }
    return events_;
  }

  // The events from the index on with that id (and text, when given).
  std::vector<json> eventsWith(const std::string& id, const std::string& desc = "", std::size_t from = 0) {
    std::vector<json> found;
    const auto& all = events();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i]["msg_id"] == id && (desc.empty() || all[i]["msg_desc"] == desc)) found.push_back(all[i]);
    return found;
  }

  bool eventuallyEvent(const std::string& id, const std::string& desc) {
    return eventually([&] { return !eventsWith(id, desc).empty(); });
  }

  std::string subnodeOf(const std::string& name) {
    for (const auto& entry : get("/v1/subnodes"))
      if (entry["name"].get<std::string>().find(":" + name.substr(0, 4)) != std::string::npos) return entry["name"];
    return "";
  }

  // Each script run as one record: its words, then its descriptor list.
  struct Run {
    std::vector<std::string> words;
    std::string descriptors;
  };
  std::vector<Run> runs() const {
    std::vector<Run> out;
    const std::string all = readFile(root_ / "record");
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t line = all.find('\n', at);
      if (line == std::string::npos) break;
      Run run;
      std::size_t word = at;
      while (word < line) {
        const std::size_t nul = all.find('\0', word);
        run.words.push_back(all.substr(word, nul - word));
        word = nul + 1;
      }
      const std::size_t close = all.find("\n=\n", line);
      run.descriptors = all.substr(line + 1, close - line - 1);
      out.push_back(run);
      at = close == std::string::npos ? all.size() : close + 3;
    }
    return out;
  }

  e2e::AgentProcess agent_{"ta_e2e"};
  const fs::path dir_ = agent_.dir();
  const unsigned short collectorPort_ = agent_.collectorPort();
  fs::path rootParent_;
  fs::path root_;
  std::vector<json> events_;
  std::uint64_t nextEvent_ = 0;
};

TEST_F(TakeActionProgram, ANewUsersCommandWithoutAServer) {
  start();
  const json answer = command("ZR:StopGCMonitor server1");
  EXPECT_EQ(answer, json::parse(R"({"result": 7, "message": "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=3;~"})"));
  EXPECT_TRUE(eventually([&] {
    return trace().find("ZORA0072E Take Action command StopGCMonitor failed for application server unknown - "
                        "Reason: Unable to locate the application server.") != std::string::npos;
  }));
  stop();
}

TEST_F(TakeActionProgram, ScriptsStartStopAndRecycleAServerWithoutAShell) {
  // Under the build directory: the temporary directory may forbid execution.
  rootParent_ = fs::read_symlink("/proc/self/exe").parent_path() / ("ta_e2e_" + std::to_string(::getpid()));
  root_ = rootParent_ / "srv root;$(touch pwned2)";
  fs::create_directories(root_ / "bin");
  const std::string launch = std::string("/bin/sh -c 'exec \"$0\" --port \"$1\" --name \"$2\" --root \"$3\" --pid $$' '") +
                             ZOR_TEST_COLLECTOR_PROGRAM + "' " + std::to_string(collectorPort_) +
                             " \"$1\" \"$root\" </dev/null >/dev/null 2>&1 &\n";
  writeScript(root_ / "bin" / "startServer.sh", launch + "echo $! > \"$root/pid\"\nexit 0\n");
  writeScript(root_ / "bin" / "stopServer.sh",
              "kill -9 \"$(cat \"$root/pid\")\"\n"
              "if [ -f \"$root/status\" ]; then exit \"$(cat \"$root/status\")\"; fi\nexit 0\n");
  const std::string name = "srv1;touch pwned";
  const std::string start_ = (root_ / "bin" / "startServer.sh").string();
  const std::string stop_ = (root_ / "bin" / "stopServer.sh").string();

  start();
  // The test starts the server once itself.
  {
    const int rc = std::system(("'" + start_ + "' '" + name + "'").c_str());
    ASSERT_EQ(rc, 0);
  }
  const long long firstPid = scriptPid();
  ASSERT_GT(firstPid, 0);
  ASSERT_TRUE(eventually([&] { return statusIs(name, 1, firstPid); })) << statusRow(name).dump();
  const std::string subnode = subnodeOf(name);
  ASSERT_FALSE(subnode.empty()) << get("/v1/subnodes").dump();

  // 1. An active server's subnode cannot be removed.
  json answer = command("ZR:RemSubNode", subnode);
  EXPECT_EQ(answer["result"], 36);
  EXPECT_EQ(answer["message"], "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=0;~");
  EXPECT_FALSE(subnodeOf(name).empty());

  // 2. A stop whose script fails.
  std::ofstream(root_ / "status") << "1\n";
  answer = command("ZR:StopAppSvr admin 'pa ss;touch pwned3'", subnode);
  EXPECT_EQ(answer, json::parse(R"({"result": 176, "message": "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=4;~"})"));
  const std::string failedStop =
      "Take Action command stopServer.sh failed for application server srv1;touch pwned -user admin -password "
      "******** - Reason: Unable to start the new process.";
  ASSERT_TRUE(eventuallyEvent("ZORA0072", failedStop)) << json(events()).dump();
  EXPECT_EQ(eventsWith("ZORA0072", failedStop)[0]["severity"], 2);
  EXPECT_NE(trace().find("ZORA0072E " + failedStop), std::string::npos);
  // Queuing a stop ends request-data polling: the agent notices the dead
  // collector at its next exchange, which a request-monitor command makes.
  EXPECT_TRUE(eventually([&] {
    command("ZR:StartRequestMonitor", subnode);
    return statusIs(name, 0, -1);
  })) << statusRow(name).dump();
  auto record = runs();
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[1].words,
            (std::vector<std::string>{stop_, name, "-user", "admin", "-password", "pa ss;touch pwned3"}));

  // 3. A start.
  fs::remove(root_ / "status");
  answer = command("ZR:StartAppSvr", subnode);
  EXPECT_EQ(answer, json::parse(R"({"result": 176, "message": "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=4;~"})"));
  EXPECT_TRUE(eventuallyEvent(
      "ZORA0071", "Take Action command startServer.sh completed successfully for application server srv1;touch pwned."))
      << json(events()).dump();
  // The script has ended: its pid file is written.
  const long long secondPid = scriptPid();
  EXPECT_NE(secondPid, firstPid);
  EXPECT_TRUE(eventually([&] { return statusIs(name, 1, secondPid); })) << statusRow(name).dump();
  EXPECT_TRUE(eventuallyEvent("ZORA0017", "Application server srv1;touch pwned is now active."))
      << json(events()).dump();
  record = runs();
  ASSERT_GE(record.size(), 3u);
  EXPECT_EQ(record[2].words, (std::vector<std::string>{start_, name}));

  // 4. A recycle: stop, then start, both with the name alone, each script's
  // end an event.
  const std::size_t beforeCycle = events().size();
  answer = command("ZR:CycleAppSvr", subnode);
  EXPECT_EQ(answer["result"], 176);
  EXPECT_TRUE(eventually([&] { return eventsWith("ZORA0071", "", beforeCycle).size() >= 2; }))
      << json(events()).dump();
  const auto cycled = eventsWith("ZORA0071", "", beforeCycle);
  ASSERT_EQ(cycled.size(), 2u) << json(cycled).dump();
  EXPECT_EQ(cycled[0]["msg_desc"],
            "Take Action command stopServer.sh completed successfully for application server srv1;touch pwned.");
  EXPECT_EQ(cycled[1]["msg_desc"],
            "Take Action command startServer.sh completed successfully for application server srv1;touch pwned.");
  record = runs();
  ASSERT_GE(record.size(), 5u);
  EXPECT_EQ(record[3].words, (std::vector<std::string>{stop_, name}));
  EXPECT_EQ(record[4].words, (std::vector<std::string>{start_, name}));
  const long long thirdPid = scriptPid();
  EXPECT_NE(thirdPid, secondPid);
  EXPECT_TRUE(eventually([&] { return statusIs(name, 1, thirdPid); })) << statusRow(name).dump();

  // 5. Stop, then remove the inactive server.
  EXPECT_EQ(command("ZR:StopAppSvr", subnode)["result"], 176);
  ASSERT_TRUE(eventually([&] {
    command("ZR:StartRequestMonitor", subnode);
    return statusIs(name, 0, -1);
  })) << statusRow(name).dump();
  answer = command("ZR:RemSubNode", subnode);
  EXPECT_EQ(answer, json::parse(R"({"result": 0, "message": "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=1;~"})"));
  EXPECT_TRUE(eventuallyEvent(
      "ZORA0071", "Take Action command RemSubNode completed successfully for application server srv1;touch pwned."))
      << json(events()).dump();
  EXPECT_TRUE(subnodeOf(name).empty());

  // The agent's own node names the server by its token; stopping request
  // data asks the collector for level 0 at the configured 2 percent.
  zortest::ScriptedCollector second(collectorPort_);
  ASSERT_TRUE(second.connected());
  zortest::PingFields ping;
  ping.name = "server1";
  ping.root = "/opt/srv";
  ping.locale = "en_US";
  ASSERT_TRUE(second.sendPing(ping));
  second.start();
  ASSERT_TRUE(eventually([&] { return status("server1") == 1; }));
  // Adoption sends its own collect-workload request; it may reach the
  // collector after the status shows, so it is awaited before counting.
  ASSERT_TRUE(second.waitForFrame([](const zortest::SeenFrame& f) { return f.dataType == 1 && f.type == 8; }));
  const std::size_t framesBefore = second.frames().size();
  answer = command("ZR:StopRequestMonitor server1");
  EXPECT_EQ(answer, json::parse(R"({"result": 0, "message": "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=1;~"})"));
  std::vector<zortest::SeenFrame> requests;
  const auto frames = second.frames();
  for (std::size_t i = framesBefore; i < frames.size(); ++i)
    if (frames[i].dataType == 1 && frames[i].type == 8) requests.push_back(frames[i]);
  ASSERT_EQ(requests.size(), 1u);
  // A zero level leaves both the level and the class types off the wire.
  EXPECT_EQ(zortest::toHex(requests[0].body),
            zortest::toHex(zortest::Bytes().header(1, 8).numeric(13, requests[0].correlator).numeric(679, 2).body()));
  EXPECT_TRUE(eventuallyEvent("ZORA0066", "Stopped collecting request data for server1")) << json(events()).dump();
  EXPECT_TRUE(eventuallyEvent(
      "ZORA0071", "Take Action command StopRequestMonitor completed successfully for application server server1."))
      << json(events()).dump();
  second.stop();

  // Nothing leaked into a table: the stored product events and every event.
  const std::string secret = "pa ss;touch pwned3";
  const json stored = get("/v1/tables/ZORPREV/rows");
  for (const auto& row : stored["rows"])
    EXPECT_EQ(row.dump().find("pwned3"), std::string::npos) << row.dump();
  for (const auto& row : events()) EXPECT_EQ(row.dump().find("pwned3"), std::string::npos) << row.dump();

  stop();
  EXPECT_EQ(readFile(agent_.contextPath()).find("srv1"), std::string::npos);

  // Nothing leaked.
  for (const char* leak : {"pwned", "pwned2", "pwned3"})
    for (const fs::path& folder : {dir_, root_, rootParent_, fs::current_path()})
      EXPECT_FALSE(fs::exists(folder / leak)) << folder / leak;
  // The first run is the test's own.
  const auto all = runs();
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_EQ(all[i].descriptors.find("socket:"), std::string::npos) << all[i].descriptors;
  const std::string text = trace();
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(text.find("70 61 20 73 73 3B"), std::string::npos);  // "pa ss;" in a dump
}

}  // namespace
