// The real zoragent program's operator access over loopback: the token it
// makes in its folder, the routes that answer only with it, and start
// commands piling up behind a script that runs long.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/ProgramSupport.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using e2e::readFile;

using e2e::eventually;

// Counts overlapping matches, since each search resumes one byte after the last hit: "aa" in "aaa"
// counts 2.
std::size_t count(const std::string& text, const std::string& fragment) {
  std::size_t n = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

TEST(OperatorAccessProgram, OnlyTheTokenHolderIsAnsweredAndTheTokenIsNeverTraced) {
  e2e::AgentProcess agent("access_e2e");
  // The trace is opened wide so that the request paths checked at the end reach it, and any token
  // text it held would show.
  agent.setEnvironment("ZOR_TRACE", "*=0xFF");
  ASSERT_TRUE(agent.start());
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the token path fails S_ISREG.
  ASSERT_EQ(::lstat(agent.tokenPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask keeps the setuid, setgid and sticky bits too, so any of them set also fails.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string token = agent.token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(readFile(agent.tokenPath()), token + "\n");

  zor::test::http::Client stranger("127.0.0.1", agent.operatorPort());
  auto res = stranger.Get("/v1/tables/ZORPREV/rows");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
  EXPECT_TRUE(json::parse(res->body).contains("error"));
  // A token of the right length but the wrong value is refused like none at all, on reads and on
  // commands alike.
  stranger.set_bearer_token_auth(std::string(64, '0'));
  res = stranger.Get("/v1/tables/ZORPREV/rows");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = stranger.Post("/v1/commands", "ZR:StopGCMonitor server1", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // Health answers anyone, with or without a token.
  res = stranger.Get("/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // agent.client() carries the token read from the agent's folder.
  res = agent.client().Get("/v1/tables/ZORPREV/rows");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  ASSERT_TRUE(agent.stop());
  ASSERT_TRUE(agent.start());  // the second start keeps the token
  EXPECT_EQ(agent.token(), token);
  EXPECT_EQ(agent.client().Get("/v1/tables")->status, 200);
  ASSERT_TRUE(agent.stop());
  const std::string trace = agent.trace();
  EXPECT_NE(trace.find("/v1/tables/ZORPREV/rows"), std::string::npos);
  // The token's first and last sixteen characters are searched for separately, so a partly traced
  // token also fails.
  EXPECT_EQ(trace.find(token.substr(0, 16)), std::string::npos);
  EXPECT_EQ(trace.find(token.substr(48)), std::string::npos);
}

// 100 start commands behind a script that waits: the queue takes 64 without
// a descriptor each, the rest end at once as failed starts.
TEST(OperatorAccessProgram, StartCommandsQueuedBehindARunningScriptHoldNoDescriptors) {
  e2e::AgentProcess agent("queue_e2e");
  e2e::ServerRoot root("queue_e2e");
  // The script marks its start, waits until the test creates "go", then appends one "ran" line per
  // run.
  root.writeStartScript("#!/bin/sh\ntouch '" + (root / "started").string() + "'\nwhile [ ! -e '" +
                        (root / "go").string() + "' ]; do sleep 0.05; done\necho ran >> '" +
                        (root / "ran").string() + "'\n");

  ASSERT_TRUE(agent.start());
  zortest::ScriptedCollector collector(agent.collectorPort());
  ASSERT_TRUE(e2e::pingAs(collector, "server1", root.path().string()));
  collector.start();
  auto client = agent.client();
  client.set_read_timeout(30, 0);
  std::string subnode;
  // Polls until the agent lists the subnode of the pinged server, whose name holds ":serv".
  ASSERT_TRUE(eventually([&] {
    auto res = client.Get("/v1/subnodes");
    if (!res || res->status != 200) return false;
    for (const auto& entry : json::parse(res->body))
      if (entry["name"].get<std::string>().find(":serv") != std::string::npos) subnode = entry["name"];
    return !subnode.empty();
  }));
  const std::string path = "/v1/commands?node=" + subnode;
  auto res = client.Post(path, "ZR:StartAppSvr", "text/plain");
  ASSERT_TRUE(res);
  ASSERT_EQ(json::parse(res->body)["result"], 176) << res->body;
  // From here the first script holds the runner, so every later start must wait or be refused.
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "started"); }));

  // Counts the agent's open descriptors through Linux's /proc entries.
  const fs::path fds = "/proc/" + std::to_string(agent.pid()) + "/fd";
  const auto openDescriptors = [&] {
    return static_cast<long>(std::distance(fs::directory_iterator(fds), fs::directory_iterator()));
  };
  const long before = openDescriptors();
  for (int i = 0; i < 100; ++i) {
    res = client.Post(path, "ZR:StartAppSvr", "text/plain");
    ASSERT_TRUE(res);
    // The runner is held by the first script: 64 wait, the rest are refused.
    ASSERT_EQ(json::parse(res->body)["result"], i < 64 ? 176 : 43) << i << ": " << res->body;
  }
  const long after = openDescriptors();
  // Waiting starts must not each keep a descriptor: 64 queued against a slack of 32 would exceed
  // it.
  EXPECT_LE(after, before + 32) << "before " << before;
  std::printf("agent descriptors: %ld before the 100 queued starts, %ld after\n", before, after);
  // One refusal trace line per refused start: 100 − 64 = 36.
  EXPECT_TRUE(eventually([&] { return count(agent.trace(), "Too many commands are waiting to run.") == 36; }))
      << count(agent.trace(), "Too many commands are waiting to run.");

  // Once "go" exists, the first script ends and each queued one finds it at once, so 1 + 64 = 65
  // runs.
  std::ofstream(root / "go").close();
  EXPECT_TRUE(eventually([&] { return count(readFile(root / "ran"), "ran\n") == 65; }));
  EXPECT_TRUE(eventually([&] {
    return count(agent.trace(), "ZORA0071I Take Action command startServer.sh completed successfully") == 65;
  }));
  collector.stop();
  ASSERT_TRUE(agent.stop());
  // No command's failure may come from running out of descriptors for a pipe.
  EXPECT_EQ(agent.trace().find("pipe failed"), std::string::npos);
  EXPECT_EQ(agent.trace().find("Function pipe"), std::string::npos);
}

}  // namespace
