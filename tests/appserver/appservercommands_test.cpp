// The start and stop scripts: what is queued, and what the real runner
// makes of it with small scripts of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerFixture.h"
#include "support/TakeActionDoubles.h"

namespace {

using apptest::ServerWorld;
using zortest::RecordingManager;

class ScriptWorld : public ServerWorld {
 protected:
  // Detaches the manager from the agent before the runner and the servers go, so the agent is
  // never left pointing at a destroyed manager; only then is the base fixture torn down.
  void TearDown() override {
    agent_->setSystemCommandManager(nullptr);
    runner_.reset();
    servers_.clear();
    ServerWorld::TearDown();
  }

  // Only the name, root and platform vary between tests; every other argument is fixed. The
  // fixture owns each server in servers_, so the returned pointer stays valid until TearDown.
  // EXPECT rather than ASSERT is used because this helper returns a value, and callers assert on
  // the result.
  ZORApplicationServer* build(const std::string& name, const std::string& root, const std::string& platform) {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew(
        name.c_str(), root.c_str(), "/", nullptr, platform.c_str(), "en_US", nullptr,
        ZORApplicationServerBase::SupportedServer, 0, ZORApplicationServerBase::NotActive, rc, nullptr);
    EXPECT_NE(server, nullptr);
    servers_.emplace_back(server);
    return server;
  }

  // Polls the captured trace every 10 ms, 1000 times, so it gives up after about ten seconds.
  bool waitFor(const std::string& fragment) {
    for (int i = 0; i < 1000; ++i) {
      if (capture_.contains(fragment)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::unique_ptr<ZORApplicationServer>> servers_;
  std::unique_ptr<ZORSystemCommandManager> runner_;
};

// Each case checks what is queued. Start ignores its arguments. Stop turns a user and a password
// into -user and -password, masks the password in the display and keeps quoted spaces. A missing
// or empty password drops both words. The "(cell)" suffix is cut only for the lowercase platforms
// listed. A space inside a name stays within one word.
TEST_F(ScriptWorld, WhatStartAndStopQueue) {
  RecordingManager manager;
  agent_->setSystemCommandManager(&manager);
  struct Case {
    const char* name;
    const char* platform;
    const char* args;
    bool stop;
    const char* display;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"server1", "linux", "", false, "server1", {"server1"}},
      {"server1", "linux", " ignored 'a b'", false, "server1", {"server1"}},
      {"server1", "linux", " admin secret", true, "server1 -user admin -password ********",
       {"server1", "-user", "admin", "-password", "secret"}},
      {"server1", "linux", " admin", true, "server1", {"server1"}},
      {"server1", "linux", " admin ''", true, "server1", {"server1"}},
      {"server1", "linux", " admin 'pa ss'", true, "server1 -user admin -password ********",
       {"server1", "-user", "admin", "-password", "pa ss"}},
      {"srv(cell)", "hxs6.1", "", false, "srv", {"srv"}},
      {"srv(cell)", "hvq6", "", true, "srv", {"srv"}},
      {"srv(cell)", "Hxs6", "", false, "srv(cell)", {"srv(cell)"}},
      {"srv(cell)", "linux", "", false, "srv(cell)", {"srv(cell)"}},
      {"srv 1", "hxs6", "", false, "srv 1", {"srv 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.args);
    manager.clear();
    ZORApplicationServer* server = build(c.name, "/opt/srv", c.platform);
    ASSERT_NE(server, nullptr);
    server->startedCollectingRequestData(1);
    EXPECT_EQ(c.stop ? server->stopAppServer(c.args) : server->startAppServer(c.args), 176u);
    EXPECT_EQ(server->CollectingRequestData(), 0);
    const auto queued = manager.queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].directory, "/opt/srv/bin");
    EXPECT_EQ(queued[0].command, c.stop ? "stopServer.sh" : "startServer.sh");
    EXPECT_EQ(queued[0].display, c.display);
    EXPECT_EQ(queued[0].words, c.words);
  }
  // With an empty root, the script directory becomes "/bin".
  ZORApplicationServer* rootless = build("server2", "", "linux");
  manager.clear();
  EXPECT_EQ(rootless->startAppServer(""), 176u);
  EXPECT_EQ(manager.queued().at(0).directory, "/bin");
}

TEST_F(ScriptWorld, WithoutARunnerNothingIsQueued) {
  ZORApplicationServer* server = build("server1", "/opt/srv", "linux");
  // With no command manager set, the call returns a different code and traces why.
  EXPECT_EQ(server->startAppServer(""), 43u);
  EXPECT_TRUE(capture_.contains("No command manager"));
}

// The root sits under the build directory: the system's temporary
// directory may be mounted without execute permission.
std::filesystem::path buildDirectory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// The script appends its own path and each argument to ../record, each ended by a NUL, then a
// newline, its open descriptors and a "=" line. This lets the test compare the exact words it was
// given.
void writeScript(const std::filesystem::path& path) {
  std::ofstream out(path);
  out << "#!/bin/sh\n"
         "record=\"$(dirname \"$0\")/../record\"\n"
         "for word in \"$0\" \"$@\"; do printf '%s\\0' \"$word\" >> \"$record\"; done\n"
         "printf '\\n' >> \"$record\"\n"
         "ls -l /proc/$$/fd >> \"$record\"\n"
         "printf '=\\n' >> \"$record\"\n"
         "exit 0\n";
  // Closing first flushes the text to disk before the file is made executable and run.
  out.close();
  ::chmod(path.c_str(), 0755);
}

TEST_F(ScriptWorld, ScriptsGetTheirWordsWithoutAShell) {
  // The process id keeps concurrent runs from sharing a directory.
  const std::filesystem::path parent = buildDirectory() / ("scripts_" + std::to_string(::getpid()));
  // The root holds shell syntax: if any shell parsed the script path, pwned2 would appear.
  const std::filesystem::path root = parent / "root a;b$(touch pwned2)";
  std::filesystem::create_directories(root / "bin");
  writeScript(root / "bin" / "startServer.sh");
  writeScript(root / "bin" / "stopServer.sh");
  runner_ = std::make_unique<ZORSystemCommandManager>();
  runner_->startBackgroundThread();
  agent_->setSystemCommandManager(runner_.get());

  // The name carries ";touch pwned" for the same reason, and the password on the next line carries
  // ";touch pwned3".
  ZORApplicationServer* server = build("srv1;touch pwned", root.string(), "linux");
  EXPECT_EQ(server->stopAppServer(" admin 'pa ss;touch pwned3'"), 176u);
  ASSERT_TRUE(waitFor("ZORA0071I Take Action command stopServer.sh completed successfully for application server "
                      "srv1;touch pwned -user admin -password ********."));
  EXPECT_EQ(server->startAppServer(" x"), 176u);
  ASSERT_TRUE(waitFor("ZORA0071I Take Action command startServer.sh completed successfully for application server "
                      "srv1;touch pwned."));

  // The record is read in binary because it holds NUL bytes.
  std::ifstream in(root / "record", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string record = all.str();
  const std::string stop = (root / "bin" / "stopServer.sh").string();
  const std::string start = (root / "bin" / "startServer.sh").string();
  const std::string expectedStop = stop + '\0' + "srv1;touch pwned" + '\0' + "-user" + '\0' + "admin" + '\0' +
                                   "-password" + '\0' + "pa ss;touch pwned3" + '\0' + '\n';
  const std::string expectedStart = start + '\0' + "srv1;touch pwned" + '\0' + '\n';
  EXPECT_EQ(record.compare(0, expectedStop.size(), expectedStop), 0) << record;
  EXPECT_NE(record.find(expectedStart), std::string::npos) << record;
  // No "socket:" entry in the descriptor listing means the script inherited no socket.
  EXPECT_EQ(record.find("socket:"), std::string::npos) << record;
  for (const char* name : {"pwned", "pwned2", "pwned3"})
    for (const auto& folder : {root, parent, std::filesystem::current_path()})
      EXPECT_FALSE(std::filesystem::exists(folder / name)) << folder / name;
  // The clear-text password must appear in no traced line, only the masked form.
  for (const std::string& text : capture_.texts()) EXPECT_EQ(text.find("pa ss"), std::string::npos) << text;

  // A NUL would cut the path into another one: the command is refused.
  runner_->QueueCommand(std::string("/bin\0/x", 7), "true", "server2", {"server2"});
  runner_->QueueCommand("/bin", "true", "server3", {std::string("a\0b", 3)});
  EXPECT_TRUE(waitFor("ZORA0072E Take Action command true failed for application server server2 - "
                      "Reason: Unable to start the new process."));
  EXPECT_TRUE(waitFor("ZORA0072E Take Action command true failed for application server server3 - "
                      "Reason: Unable to start the new process."));
  EXPECT_TRUE(capture_.contains("holds a NUL byte"));

  // The error_code overload keeps a failed cleanup from throwing at the end of the test.
  std::error_code ignored;
  std::filesystem::remove_all(parent, ignored);
}

}  // namespace
