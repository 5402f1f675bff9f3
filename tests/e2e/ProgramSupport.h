// Small helpers the end-to-end tests of the real program share.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScriptedCollector.h"

namespace e2e {

// A loopback port free at the time of asking.
inline unsigned short freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The host's node name up to its first '.', as the agent names itself.
inline std::string systemName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string name(host);
  return name.substr(0, name.find('.'));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts argv[0] with the environment `envp` (null-ended, as environ is) and
// its standard output and error appended to the files, which may be one; its
// pid, or -1.
inline pid_t spawnWithOutput(std::vector<std::string> argv, char* const* envp, const std::filesystem::path& out,
                             const std::filesystem::path& err) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Whether the condition holds within the seconds, looked at every 50 ms.
inline bool eventually(const std::function<bool()>& condition, int seconds = 60) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A line of /proc/<pid>/status ("Threads", "VmRSS", "VmHWM") as a number; -1
// if absent.
inline long procStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A server's root folder with bin/startServer.sh for its start commands.
// Under the build directory: the temporary directory may forbid execution.
// When it goes, "go" is created in it first, so that a script still waiting
// for that file ends; the folder stays where the test failed.
class ServerRoot {
 public:
  explicit ServerRoot(const std::string& label)
      : path_(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
              (label + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_ / "bin");
  }
  ServerRoot(const ServerRoot&) = delete;
  ServerRoot& operator=(const ServerRoot&) = delete;
  ~ServerRoot() {
    std::ofstream(path_ / "go").close();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void writeStartScript(const std::string& text) const {
    const auto script = path_ / "bin" / "startServer.sh";
    std::ofstream(script) << text;
    ::chmod(script.c_str(), 0755);
  }

 private:
  std::filesystem::path path_;
};

// Sends the collector's ping as the server `name` with its root; false when
// the collector is not connected or the ping could not be sent.
inline bool pingAs(zortest::ScriptedCollector& collector, const std::string& name, const std::string& root) {
  zortest::PingFields fields;
  fields.name = name;
  fields.root = root;
  return collector.connected() && collector.sendPing(fields);
}

// The ping's answer as the server `name` (root /opt/<name>), or nothing
// within the time.
inline std::optional<zortest::SeenFrame> answeredPing(zortest::ScriptedCollector& collector, const std::string& name,
                                                      int timeoutMs) {
  if (!pingAs(collector, name, "/opt/" + name)) return std::nullopt;
  return collector.readAnswer(timeoutMs);
}

// A first collector, answered with success and then served on its own
// thread: its answer comes once the registry has re-created the remembered
// servers (about five seconds in).
inline std::unique_ptr<zortest::ScriptedCollector> servedCollector(unsigned short port, const std::string& name) {
  constexpr std::int64_t kWireSuccess = 2;
  auto collector = std::make_unique<zortest::ScriptedCollector>(port);
  const auto answer = answeredPing(*collector, name, 60000);
  EXPECT_TRUE(answer);
  if (answer) {
    EXPECT_EQ(answer->status, kWireSuccess);
  }
  collector->start();
  return collector;
}

}  // namespace e2e
