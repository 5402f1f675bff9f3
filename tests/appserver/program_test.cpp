// zor_test_collector as a child process against the listener helper: it
// prints the frames it received, and its batch file is stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/appserver/ServerFixture.h"

#ifndef ZOR_TEST_COLLECTOR_PROGRAM
// execl does not search PATH, so when the build gives no path the program is looked up relative to
// the working directory.
#define ZOR_TEST_COLLECTOR_PROGRAM "zor_test_collector"
#endif

namespace {

using apptest::ServerWorld;

// A frame is a 32-bit length followed by the body, written out as hex text as one line of the
// batch file.
std::string hexFrame(const std::string& body) {
  std::string bytes = zortest::Bytes().u32(static_cast<std::uint32_t>(body.size())).raw(body).body();
  return zortest::toHex(bytes);
}

TEST_F(ServerWorld, TheProgramServesABatchFile) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  // The process id in the folder name keeps test runs in parallel from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("zorcollector-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto batch = dir / "batch.txt";
  const auto out = dir / "out.txt";
  {
    std::ofstream file(batch);
    file << "# one thread pool\n" << hexFrame(zortest::threadPoolBody("Default")) << "\n";
  }
  const std::string port = std::to_string(socket_->localPort());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's stdout goes to out.txt so the parent can read what the program printed;
    // _exit(127) ends the child if the exec fails, without running the parent's exit handlers.
    std::freopen(out.c_str(), "w", stdout);
    ::execl(ZOR_TEST_COLLECTOR_PROGRAM, ZOR_TEST_COLLECTOR_PROGRAM, "--port", port.c_str(), "--batch",
            batch.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  {
    // The anchor table is read under the shared anchor lock; one anchor of type 73 is what the
    // single thread pool frame is expected to leave.
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
    EXPECT_EQ(server->getAnchorTable().anchorsOfType(73).size(), 1u);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // WIFEXITED requires the program to exit on SIGTERM by itself rather than be ended by the
  // signal.
  EXPECT_TRUE(WIFEXITED(status));
  std::ifstream printed(out);
  const std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("type=8 "), std::string::npos) << text;
  EXPECT_NE(text.find("type=2 "), std::string::npos) << text;
  EXPECT_NE(text.find("mask=0x21C0000"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

}  // namespace
