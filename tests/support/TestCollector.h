// A small data collector for tests: plain POSIX calls on 127.0.0.1 and its
// own byte builder. It shares no code with the agent's records or
// connections, so an encoding fault on the agent's side cannot cancel itself
// out on this one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zortest {

// Big-endian items appended to a string, the way a collector writes them.
class Bytes {
 public:
  Bytes& u8(unsigned v) {
    bytes_.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  Bytes& raw(std::string_view s) {
    bytes_.append(s);
    return *this;
  }
  // Format 2, then the data type (1 request, 2 sample) and the type number.
  Bytes& header(unsigned dataType, std::uint32_t type) { return u16(2).u16(dataType).u32(type); }
  Bytes& numeric(std::uint32_t key, std::int64_t value) {
    return u32(1).u32(key).u64(static_cast<std::uint64_t>(value));
  }
  Bytes& text(std::uint32_t key, std::string_view s) {
    return u32(2).u32(key).u32(static_cast<std::uint32_t>(s.size())).raw(s);
  }

  const std::string& body() const { return bytes_; }
  // The body behind its 4-byte length.
  std::string frame() const { return Bytes().u32(static_cast<std::uint32_t>(bytes_.size())).raw(bytes_).body(); }

 private:
  std::string bytes_;
};

// "00 02 0A ..." of the bytes, for readable failures.
inline std::string toHex(std::string_view bytes) {
  std::string out;
  char item[4];
  for (unsigned char c : bytes) {
    std::snprintf(item, sizeof item, out.empty() ? "%02X" : " %02X", c);
    out += item;
  }
  return out;
}

// One collector connection to 127.0.0.1.
class TestCollector {
 public:
  explicit TestCollector(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ != -1 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
  }
  // A connection accepted elsewhere (a test playing the agent's side).
  struct Adopt {};
  TestCollector(Adopt, int fd) : fd_(fd) {}
  ~TestCollector() { close(); }
  TestCollector(const TestCollector&) = delete;
  TestCollector& operator=(const TestCollector&) = delete;

  bool connected() const { return fd_ != -1; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool sendFrame(std::string_view body) {
    return send(Bytes().u32(static_cast<std::uint32_t>(body.size())).raw(body).body());
  }

  // Exactly n bytes within the time, or nothing (end of stream, reset or time-out).
  std::optional<std::string> read(std::size_t n, int timeoutMs = 5000) {
    std::string out(n, '\0');
    std::size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
      if (!waitReadable(end)) return std::nullopt;
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      got += static_cast<std::size_t>(r);
    }
    return out;
  }
  // One frame's body; its length is checked against a test-sized limit.
  std::optional<std::string> readFrame(int timeoutMs = 5000) {
    const auto length = read(4, timeoutMs);
    if (!length) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(length->data());
    const std::uint32_t n = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    if (n > (64u << 20)) return std::nullopt;
    return read(n, timeoutMs);
  }
  // True when the stream ends (end of stream or reset) within the time;
  // whatever arrives before is discarded.
  bool seesEndOfStream(int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char sink[4096];
    for (;;) {
      if (!waitReadable(end)) return false;
      const ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return true;
    }
  }
  void close() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
  }
  // Ends the connection with a reset instead of an orderly close.
  void reset() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close();
  }

 private:
  bool waitReadable(std::chrono::steady_clock::time_point end) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() < 0) return false;
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  int fd_ = -1;
};

}  // namespace zortest
