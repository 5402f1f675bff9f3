// A small synchronous HTTP/1.1 client for the tests, on Beast: the calls the
// tests make of an operator endpoint, and nothing else.
//
//   zor::test::http::Client c("127.0.0.1", port);
//   c.set_read_timeout(10);
//   c.set_bearer_token_auth(token);
//   auto res = c.Get("/v1/tables", params, headers);
//   if (res && res->status == 200) ... res->body ... res->get_header_value("Allow") ...
//
// Each call opens a connection and closes it after the answer unless keep-alive
// is set. Every step has a time-out (connect, each write, each read), so a
// silent server fails a call instead of hanging the test.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace zor::test::http {

// Orders header names without regard to ASCII case, so a lookup of "authorization" finds a stored
// "Authorization". Each char goes through unsigned char first because std::tolower is undefined
// for negative values, such as bytes above 0x7F on a signed char.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

// Names the step that failed. Connection covers a bad address and a refused connect,
// ConnectionTimeout is a connect cut off by the stream's expiry, and Write and Read are the
// exchange's own failures. Success travels with a response, and the other values travel with none.
enum class Error { Success = 0, Unknown, Connection, Read, Write, ConnectionTimeout };

// Unknown breaks out to the final return. So does any value outside the enum, which no case
// matches.
inline const char* to_string(Error error) {
  switch (error) {
    case Error::Success: return "Success";
    case Error::Connection: return "Connection";
    case Error::Read: return "Read";
    case Error::Write: return "Write";
    case Error::ConnectionTimeout: return "ConnectionTimeout";
    case Error::Unknown: break;
  }
  return "Unknown";
}

inline std::ostream& operator<<(std::ostream& out, Error error) { return out << to_string(error); }

// status stays -1 until a parsed response fills it. headers is a case-insensitive multimap, so
// repeated fields keep every value in arrival order under one name.
struct Response {
  int status = -1;
  std::string reason;
  std::string body;
  Headers headers;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::size_t get_header_value_count(const std::string& name) const { return headers.count(name); }
  // The id-th value of the header, or "" when it has fewer.
  std::string get_header_value(const std::string& name, std::size_t id = 0) const {
    // Walks the values for the name while counting id down to zero. With two Set-Cookie fields, id
    // 1 returns the second one, and id 2 runs off the range and returns "".
    auto [first, last] = headers.equal_range(name);
    for (; first != last; ++first, --id)
      if (id == 0) return first->second;
    return {};
  }
};

// Converts to true only when a response is present, whatever error() says. Dereferencing a Result
// that holds no response is undefined.
class Result {
 public:
  Result(std::unique_ptr<Response> response, Error error) : response_(std::move(response)), error_(error) {}
  explicit operator bool() const { return response_ != nullptr; }
  bool operator==(std::nullptr_t) const { return response_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return response_ != nullptr; }
  const Response& operator*() const { return *response_; }
  Response& operator*() { return *response_; }
  const Response* operator->() const { return response_.get(); }
  Response* operator->() { return response_.get(); }
  const Response& value() const { return *response_; }
  Error error() const { return error_; }

 private:
  std::unique_ptr<Response> response_;
  Error error_;
};

namespace detail {

// Writes the byte as '%' and two uppercase hex digits: '+' (0x2B) becomes "%2B" and a blank (0x20)
// becomes "%20".
inline std::string percent(unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return {'%', hex[c >> 4], hex[c & 0x0f]};
}

// A path as written, but with what may not stand in a request line escaped;
// '+' too, so that it reaches the server as '+' rather than as a blank.
inline std::string encodePath(const std::string& path) {
  std::string out;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Only these bytes are escaped, so '%', '?' and '#' pass through as written. A caller can
    // therefore put its own escapes and query into the path. Example: "a b+c" becomes "a%20b%2Bc".
    if (c == ' ' || c == '+' || c == '\r' || c == '\n' || c >= 0x80 || c == 0)
      out += percent(c);
    else
      out += ch;
  }
  return out;
}

// A query parameter's key or value: everything but the unreserved marks escaped.
inline std::string encodeParam(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The unreserved test uses std::isalnum in the current locale plus the listed marks.
    // Everything else is escaped, and blanks become "%20", never '+'. Example: "a b/c" becomes
    // "a%20b%2Fc".
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos)
      out += ch;
    else
      out += percent(c);
  }
  return out;
}

inline std::string withParams(const std::string& path, const Params& params) {
  if (params.empty()) return path;
  std::string out = path;
  // Picks '&' when the path already carries a query. Params is a sorted multimap, so pairs come
  // out in key order, not insertion order. Example: "/t?x=1" with {a: "b c"} gives
  // "/t?x=1&a=b%20c". encodePath later leaves the '%' escapes alone, so nothing is escaped twice.
  char separator = path.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : params) {
    out += separator;
    out += encodeParam(key) + "=" + encodeParam(value);
    separator = '&';
  }
  return out;
}

}  // namespace detail

class Client {
 public:
  Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  // Each time-out is seconds plus microseconds. set_read_timeout(1, 500000) gives 1.5 s.
  void set_connection_timeout(time_t sec, time_t usec = 0) { connectTimeout_ = duration(sec, usec); }
  void set_read_timeout(time_t sec, time_t usec = 0) { readTimeout_ = duration(sec, usec); }
  void set_write_timeout(time_t sec, time_t usec = 0) { writeTimeout_ = duration(sec, usec); }
  void set_default_headers(Headers headers) { defaultHeaders_ = std::move(headers); }
  void set_bearer_token_auth(const std::string& token) { bearer_ = token; }
  // Turning keep-alive off drops any held connection at once, so the next call connects anew.
  void set_keep_alive(bool on) {
    keepAlive_ = on;
    if (!on) connection_.reset();
  }

  Result Get(const std::string& path) { return Get(path, Headers{}); }
  Result Get(const std::string& path, const Headers& headers) { return send("GET", path, headers, "", ""); }
  Result Get(const std::string& path, const Params& params, const Headers& headers) {
    return send("GET", detail::withParams(path, params), headers, "", "");
  }
  Result Post(const std::string& path, const std::string& body, const std::string& contentType) {
    return Post(path, Headers{}, body, contentType);
  }
  Result Post(const std::string& path, const Headers& headers, const std::string& body,
              const std::string& contentType) {
    return send("POST", path, headers, body, contentType);
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Stream = boost::beast::tcp_stream;

  // Owns its own io_context, which lets every blocking step run that context alone. buffer lives
  // as long as the connection because bytes read past one response belong to the next one on a
  // kept connection.
  struct Connection {
    boost::asio::io_context io;
    Stream stream{io};
    boost::beast::flat_buffer buffer;

    // Runs what `start` began until it completes; the stream's expiry ends it
    // with a time-out.
    template <class Start>
    boost::beast::error_code run(Start&& start) {
      // result starts as would_block so that a run which returns without calling the handler still
      // counts as a failure. restart is needed because the previous run left the context stopped;
      // without it, every run after the first would return at once.
      boost::beast::error_code result = boost::asio::error::would_block;
      start([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
      io.restart();
      io.run();
      return result;
    }
  };

  static Clock::duration duration(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
  }

  Error connect(Connection& c) {
    namespace net = boost::asio;
    boost::beast::error_code ec;
    net::ip::tcp::endpoint endpoint;
    const auto address = net::ip::make_address(host_ == "localhost" ? "127.0.0.1" : host_, ec);
    if (ec) return Error::Connection;
    endpoint = {address, static_cast<unsigned short>(port_)};
    // The expiry set here bounds the connect. When it fires, Beast reports error::timeout, and
    // that maps to ConnectionTimeout rather than Connection.
    c.stream.expires_after(connectTimeout_);
    ec = c.run([&](auto handler) { c.stream.async_connect(endpoint, std::move(handler)); });
    if (ec == boost::beast::error::timeout) return Error::ConnectionTimeout;
    return ec ? Error::Connection : Error::Success;
  }

  Result send(const char* method, const std::string& path, const Headers& headers, const std::string& body,
              const std::string& contentType) {
    namespace bhttp = boost::beast::http;
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(detail::encodePath(path));
    req.version(11);
    req.set(bhttp::field::host, host_ + ":" + std::to_string(port_));
    req.set(bhttp::field::accept, "*/*");
    // A default header is skipped when the caller passes the same name in any case. The caller's
    // own headers go in with insert, so repeated names are all sent.
    for (const auto& [name, value] : defaultHeaders_)
      if (headers.find(name) == headers.end()) req.insert(name, value);
    for (const auto& [name, value] : headers) req.insert(name, value);
    // The bearer token is added only when neither the caller's headers nor the default headers
    // already hold an Authorization field.
    if (!bearer_.empty() && headers.find("Authorization") == headers.end() &&
        defaultHeaders_.find("Authorization") == defaultHeaders_.end())
      req.set(bhttp::field::authorization, "Bearer " + bearer_);
    if (!contentType.empty()) req.set(bhttp::field::content_type, contentType);
    req.keep_alive(keepAlive_);
    req.body() = body;
    // prepare_payload sets Content-Length. A GET with an empty body is sent with no length, and a
    // POST always gets one, "0" when empty.
    if (!body.empty() || std::string_view(method) == "POST") req.prepare_payload();

    // Read before the exchange, because a failing exchange resets connection_.
    const bool reused = connection_ != nullptr;
    Result result = exchange(req);
    // A kept connection the server has closed meanwhile: once more on a new one.
    if (!result && reused && stale_) result = exchange(req);
    return result;
  }

  Result exchange(boost::beast::http::request<boost::beast::http::string_body>& req) {
    namespace beast = boost::beast;
    namespace bhttp = boost::beast::http;
    // Connects lazily. A failed connect leaves no connection behind, so the next call tries again.
    if (!connection_) {
      connection_ = std::make_unique<Connection>();
      if (const Error e = connect(*connection_); e != Error::Success) {
        connection_.reset();
        return {nullptr, e};
      }
    }
    Connection& c = *connection_;
    // Cleared so that a flag from an earlier call cannot trigger a retry of this one.
    stale_ = false;
    c.stream.expires_after(writeTimeout_);
    beast::error_code ec = c.run([&](auto handler) { bhttp::async_write(c.stream, req, std::move(handler)); });
    if (ec) {
      connection_.reset();
      stale_ = true;
      return {nullptr, Error::Write};
    }
    // A fresh parser for each exchange, allowing up to 1 MiB of header and a body of any size.
    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(1024 * 1024);
    parser.body_limit(boost::none);
    // Each read_some gets its own read time-out. A server that trickles bytes can therefore keep
    // one call going far past readTimeout_, as long as no single read waits that long.
    while (!parser.is_done()) {
      c.stream.expires_after(readTimeout_);
      ec = c.run([&](auto handler) { bhttp::async_read_some(c.stream, c.buffer, parser, std::move(handler)); });
      if (ec) {
        // Counts as stale only for an end of stream with no response bytes. A half-received answer
        // is a real read failure and is not retried.
        stale_ = ec == bhttp::error::end_of_stream && !parser.got_some();
        connection_.reset();
        return {nullptr, Error::Read};
      }
    }
    auto response = std::make_unique<Response>();
    const auto& message = parser.get();
    response->status = static_cast<int>(message.result_int());
    response->reason = std::string(message.reason());
    for (const auto& field : message) response->headers.emplace(field.name_string(), field.value());
    response->body = message.body();
    // The connection is kept only when this client asked for keep-alive and the response allows
    // it.
    if (!keepAlive_ || !message.keep_alive()) connection_.reset();
    return {std::move(response), Error::Success};
  }

  std::string host_;
  int port_;
  // Connect gets 300 s by default, and each write and each read gets 5 s.
  Clock::duration connectTimeout_ = std::chrono::seconds(300);
  Clock::duration readTimeout_ = std::chrono::seconds(5);
  Clock::duration writeTimeout_ = std::chrono::seconds(5);
  Headers defaultHeaders_;
  std::string bearer_;
  bool keepAlive_ = false;
  // Set by exchange when its failure looks like a kept connection the server had closed. send
  // reads it to decide on the one retry.
  bool stale_ = false;
  std::unique_ptr<Connection> connection_;
};

}  // namespace zor::test::http
