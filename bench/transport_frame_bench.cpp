// Frame round trip over a loopback TCP pair: one thread sends a prepared
// frame on one end and receives it on the other. The reference is the least
// a framed reader can do: one write of the frame, then reads of the 4-byte
// length and of the body into a reused area. The connection adds the
// non-blocking first try, the length check and a new buffer per frame.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "transport/Buffer.h"
#include "transport/SocketConnection.h"

namespace {

// Two connected ends on 127.0.0.1, made with plain calls.
struct LoopbackPair {
  int sending = -1;
  int receiving = -1;

  LoopbackPair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    sending = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(sending, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    receiving = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (receiving == -1) std::abort();
  }
};

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool readAll(int fd, char* p, std::size_t n) {
  while (n) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void FrameRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  LoopbackPair pair;
  // The connections own the descriptors from here on.
  ZORSocketConnection sender(pair.sending, 0, "bench sender");
  ZORSocketConnection receiver(pair.receiving, 0, "bench receiver");
  ZORBuffer out(sender);
  out.bytes().assign(size, 'x');
  for (auto _ : state) {
    if (out.send() != 0) {
      state.SkipWithError("send failed");
      break;
    }
    ZORReturnCode rc;
    std::unique_ptr<ZORBuffer> in(receiver.receive(rc, 0));
    if (!in || in->bytes().size() != size) {
      state.SkipWithError("receive failed");
      break;
    }
    benchmark::DoNotOptimize(in->bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size + 4));
}

void RawRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  LoopbackPair pair;
  std::string frame(4 + size, 'x');
  const auto length = static_cast<std::uint32_t>(size);
  frame[0] = static_cast<char>(length >> 24);
  frame[1] = static_cast<char>(length >> 16);
  frame[2] = static_cast<char>(length >> 8);
  frame[3] = static_cast<char>(length);
  std::string area(size, '\0');
  for (auto _ : state) {
    char header[4];
    if (!writeAll(pair.sending, frame.data(), frame.size()) || !readAll(pair.receiving, header, 4) ||
        !readAll(pair.receiving, area.data(), size)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    benchmark::DoNotOptimize(area.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size + 4));
  close(pair.sending);
  close(pair.receiving);
}

}  // namespace

BENCHMARK(FrameRoundTrip)->Arg(40)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(RawRoundTrip)->Arg(40)->Arg(1024)->Arg(64 * 1024);
