// The operator endpoint's health route over loopback, against a bare Asio
// server that answers the same bytes from one I/O thread: what parsing,
// screening, routing and writing cost beside the socket work itself.
//
// Both take one request at a time on a kept-alive connection. The endpoint
// ends a connection after 20 requests, so the client opens a new one then;
// BM_AsioEcho does the same, and BM_AsioEchoKeptOpen keeps one connection for
// every request.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "platform/Ira.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

const std::string kRequest = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A blocking loopback client that reads one answer at a time and reconnects
// when the server ends the connection.
class Client {
 public:
  explicit Client(int port) : port_(port) {}
  ~Client() { disconnect(); }

  // One request and its whole answer; the answer's text.
  std::string ask() {
    if (fd_ < 0) connect();
    if (::send(fd_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size()))
      throw std::runtime_error("send failed");
    std::string answer;
    std::size_t headEnd = std::string::npos;
    std::size_t total = 0;
    char buf[4096];
    while (headEnd == std::string::npos || answer.size() < total) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) throw std::runtime_error("connection closed early");
      answer.append(buf, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos && (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
        const auto at = answer.find("Content-Length: ");
        total = headEnd + 4 + std::stoul(answer.substr(at + 16));
      }
    }
    if (answer.find("Connection: close") < headEnd) disconnect();
    return answer;
  }

 private:
  void connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
  }
  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int port_;
  int fd_ = -1;
};

// The endpoint, once for the process, on a port the system picks.
class Endpoint {
 public:
  Endpoint() {
    dir_ = std::filesystem::temp_directory_path() / ("zor_endpoint_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("ZOR_CONFIG_DIR", dir_.c_str(), 1);
    ::setenv("ZOR_OPERATOR_PORT", "0", 1);
    thread_ = std::thread([] { bexmain(0, nullptr); });
    while (IRA_OperatorPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    port_ = IRA_OperatorPort();
    // Kept-alive and closing answers, as the echo server is to give them.
    Client client(port_);
    for (int i = 0; i < 20; ++i) {
      const std::string answer = client.ask();
      (answer.find("Connection: close") == std::string::npos ? keptAnswer_ : lastAnswer_) = answer;
    }
  }
  ~Endpoint() {
    IRA_Shutdown(1);
    thread_.join();
    IRA_JoinOperatorWorkers();
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }
  const std::string& keptAnswer() const { return keptAnswer_; }
  const std::string& lastAnswer() const { return lastAnswer_; }

 private:
  std::filesystem::path dir_;
  std::thread thread_;
  int port_ = 0;
  std::string keptAnswer_;
  std::string lastAnswer_;
};

Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

// Reads to the end of each head and writes the endpoint's bytes back, on one
// I/O thread; with a cap it ends a connection as the endpoint does.
class Echo {
 public:
  explicit Echo(int requestsPerConnection) : cap_(requestsPerConnection) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({net::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Echo() {
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Echo& echo, tcp::socket socket) : echo(echo), socket(std::move(socket)) {}
    void read() {
      net::async_read_until(socket, buffer, "\r\n\r\n",
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              if (ec) return;
                              self->buffer.consume(n);
                              const bool last = echo_last(*self);
                              const std::string& bytes = last ? endpoint().lastAnswer() : endpoint().keptAnswer();
                              net::async_write(self->socket, net::buffer(bytes),
                                               [self, last](boost::system::error_code written, std::size_t) {
                                                 if (!written && !last) self->read();
                                               });
                            });
    }
    static bool echo_last(Connection& c) { return c.echo.cap_ > 0 && ++c.served >= c.echo.cap_; }
    Echo& echo;
    tcp::socket socket;
    net::streambuf buffer;
    int served = 0;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      std::make_shared<Connection>(*this, std::move(socket))->read();
      accept();
    });
  }

  int cap_;
  net::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

void run(benchmark::State& state, int port) {
  Client client(port);
  std::size_t bytes = 0;
  for (auto _ : state) bytes += client.ask().size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_EndpointHealth(benchmark::State& state) { run(state, endpoint().port()); }
BENCHMARK(BM_EndpointHealth)->UseRealTime();

void BM_AsioEcho(benchmark::State& state) {
  endpoint();
  Echo echo(20);
  run(state, echo.port());
}
BENCHMARK(BM_AsioEcho)->UseRealTime();

void BM_AsioEchoKeptOpen(benchmark::State& state) {
  endpoint();
  Echo echo(0);
  run(state, echo.port());
}
BENCHMARK(BM_AsioEchoKeptOpen)->UseRealTime();

}  // namespace
