// The real zoragent's operator endpoint against a local peer without the
// token: slow heads, idle connections, an endless head and a stop during a
// slow head must not keep health or the token holder out, grow the agent or
// keep it from ending. Liveness checks: every bound is generous.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int connectTo(unsigned short port, bool blocking = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long descriptors(pid_t pid) {
  std::error_code error;
  fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return -1;
  return static_cast<long>(std::distance(entries, fs::directory_iterator()));
}

long statusKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Connections that each send one more byte of a request head every 2 s, on
// a thread of their own, until destroyed. The head never ends.
class Drip {
 public:
  Drip(unsigned short port, int count) {
    for (int i = 0; i < count; ++i) sockets_.push_back(connectTo(port));
    thread_ = std::thread([this] { run(); });
  }
  Drip(const Drip&) = delete;
  Drip& operator=(const Drip&) = delete;
  ~Drip() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (const int fd : sockets_)
      if (fd >= 0) ::close(fd);
  }

  bool connected() const {
    return std::none_of(sockets_.begin(), sockets_.end(), [](int fd) { return fd < 0; });
  }

  // Waits until every connection has sent `bytes` bytes of its head.
  bool waitForBytes(int bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, 30s, [&] { return sent_ >= bytes; });
  }

 private:
  void run() {
    static const std::string head = "GET /v1/tables HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: " + std::string(4000, 'a');
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t at = 0; at < head.size() && !stopped_; ++at) {
      // A connection the agent closed fails its send; the others go on.
      for (const int fd : sockets_) ::send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++sent_;
      wake_.notify_all();
      wake_.wait_for(lock, 2s, [&] { return stopped_; });
    }
  }

  std::vector<int> sockets_;
  std::mutex mutex_;  // guards sent_, stopped_
  std::condition_variable wake_;
  int sent_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

// The client answers each call within this, or gives up: an endpoint that a
// slow peer holds is seen as a failure, not as a test that hangs.
constexpr time_t kAnswerSeconds = 20;

TEST(OperatorAttacksProgram, DrippingHeadsKeepNeitherHealthNorTheTokenHolderOut) {
  e2e::AgentProcess agent("drip_e2e");
  ASSERT_TRUE(agent.start());
  Drip drip(agent.operatorPort(), 16);
  ASSERT_TRUE(drip.connected());
  ASSERT_TRUE(drip.waitForBytes(2));  // every connection is inside its head

  auto stranger = agent.client();
  stranger.set_read_timeout(kAnswerSeconds, 0);
  auto res = stranger.Get("/v1/health");
  ASSERT_TRUE(res) << "health was not answered during the drip";
  EXPECT_EQ(res->status, 200);
  auto client = agent.client();
  client.set_read_timeout(kAnswerSeconds, 0);
  res = client.Get("/v1/tables");
  ASSERT_TRUE(res) << "the token holder was not answered during the drip";
  EXPECT_EQ(res->status, 200);
}

TEST(OperatorAttacksProgram, TwoThousandIdleConnectionsLeaveHealthAnsweringAndDescriptorsBounded) {
  // 2,000 sockets here, and the agent inherits the same limit: only the
  // endpoint's own cap keeps its descriptors down.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t saved = files.rlim_cur;
  files.rlim_cur = 4096;
  files.rlim_max = std::max<rlim_t>(files.rlim_max, 4096);  // raised only where the test may
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0) << "4,096 descriptors: " << std::strerror(errno);
  struct RestoreLimit {
    rlim_t saved;
    ~RestoreLimit() {
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = saved;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  } restore{saved};

  e2e::AgentProcess agent("idle_e2e");
  ASSERT_TRUE(agent.start());
  const long base = descriptors(agent.pid());

  std::vector<int> idle;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (const int fd : fds) ::close(fd);
    }
  } closeAll{idle};
  std::vector<pollfd> pending;
  for (int i = 0; i < 2000; ++i) {
    const int fd = connectTo(agent.operatorPort(), false);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    idle.push_back(fd);
    pending.push_back({fd, POLLOUT, 0});
  }
  // Each handshake done (the kernel completes it before the agent accepts).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t done = 0;
  while (done < pending.size() && std::chrono::steady_clock::now() < deadline) {
    ::poll(pending.data() + done, pending.size() - done, 500);
    while (done < pending.size() && pending[done].revents) ++done;
  }
  ASSERT_EQ(done, pending.size()) << "connections not made within 60 s";

  std::atomic<bool> sampling{true};
  std::atomic<long> peak{base};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), descriptors(agent.pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  auto client = agent.client();
  client.set_read_timeout(kAnswerSeconds, 0);
  auto res = client.Get("/v1/health");  // queued behind all 2,000 at the acceptor
  const long after = descriptors(agent.pid());
  sampling = false;
  sampler.join();
  std::printf("agent descriptors: %ld before, %ld after health, %ld at most\n", base, after,
              std::max(peak.load(), after));
  EXPECT_LE(std::max(peak.load(), after), base + 256 + 16);
  ASSERT_TRUE(res) << "health was not answered with 2,000 idle connections open";
  EXPECT_EQ(res->status, 200);
}

TEST(OperatorAttacksProgram, AnEndlessHeadIsRefusedWithoutGrowingTheAgent) {
  e2e::AgentProcess agent("head_e2e");
  ASSERT_TRUE(agent.start());
  const long before = statusKib(agent.pid(), "VmRSS");
  ASSERT_GT(before, 0);

  const int fd = connectTo(agent.operatorPort());
  ASSERT_GE(fd, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  std::atomic<bool> sending{true};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (sending) {
      peak = std::max(peak.load(), statusKib(agent.pid(), "VmRSS"));
      std::this_thread::sleep_for(10ms);
    }
  });
  std::string chunk = "GET /v1/tables HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (chunk.size() < 65536) chunk += "X-Fill: abcdefghijklmnopqrstuvwxyz\r\n";
  std::size_t sent = 0;
  int sendError = 0;  // the agent stopped reading: EPIPE or ECONNRESET once it closed
  while (sent < (64u << 20)) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      sendError = errno;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  if (sendError == 0) ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
  char answer[256] = {};
  const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
  const int recvError = got < 0 ? errno : 0;
  sending = false;
  sampler.join();
  const long after = statusKib(agent.pid(), "VmRSS");

  // A send or a read that timed out means a connection held open but not
  // read: neither an answer nor a close.
  EXPECT_NE(sendError, EAGAIN) << "the agent stopped reading for 30 s after " << sent << " bytes";
  EXPECT_NE(recvError, EAGAIN) << "neither an answer nor a close within 30 s";
  const std::string status = got > 0 ? std::string(answer, static_cast<std::size_t>(got)).substr(0, 12) : "";
  EXPECT_TRUE(got <= 0 || status == "HTTP/1.1 431") << "answered " << status << " after " << sent << " bytes";
  std::printf("head refused after %zu bytes with %s; VmRSS %ld KiB before, %ld after, %ld at most\n", sent,
              got > 0 ? status.c_str() : "a close", before, after, std::max(peak.load(), after));
  EXPECT_LT(std::max(peak.load(), after) - before, 16 * 1024);
  auto res = agent.client().Get("/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(OperatorAttacksProgram, SigtermDuringADrippingHeadEndsTheAgentCleanly) {
  e2e::AgentProcess agent("stop_e2e");
  ASSERT_TRUE(agent.start());
  Drip drip(agent.operatorPort(), 1);
  ASSERT_TRUE(drip.connected());
  ASSERT_TRUE(drip.waitForBytes(2));
  EXPECT_TRUE(agent.stop(10s));
}

}  // namespace
