// The operator endpoint's HTTP layer without sockets: one connection's
// requests read from a bounded buffer, screened against the limits and the
// token, routed, and answered. The server drives an Exchange with the bytes
// it reads; the fuzz target drives it with raw input, so both go through the
// same parser, limits and routes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/core/flat_static_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/Framework.h"
#include "platform/OperatorQuery.h"
#include "platform/RowJsonWriter.h"

namespace zor::operator_http {

// Request line and headers together: past it 431 and a close. The read
// buffer holds no more than this and a little, so nothing beyond is kept.
constexpr std::size_t kHeadLimitBytes = 16 * 1024;
constexpr std::size_t kReadBufferBytes = kHeadLimitBytes + 1024;
// A body, by Content-Length or chunks: past it 413 and a close.
constexpr std::size_t kBodyLimitBytes = 64 * 1024;
// The request line (414) and each header line (400), CRLF excluded: the
// caps operators have always met.
constexpr std::size_t kLineLimitBytes = 8190;
// A whole request from its first byte; a kept-alive connection's wait for
// the next one. Past either the connection is closed without an answer.
constexpr std::chrono::seconds kRequestDeadline{10};
constexpr std::chrono::seconds kIdleDeadline{5};
// Writing one answer, however large.
constexpr std::chrono::seconds kWriteDeadline{60};
// Open connections; past it the oldest one not in service is closed, one
// that has not shown the token before one that has. Calls in service or
// writing their answers take at most the cap less the reserve, so a
// newcomer always finds a connection to push out.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kReservedPlaces = 8;
// Rows and events answers built and not yet written, process-wide: a call
// that would start past it is answered 503 with Retry-After.
constexpr std::size_t kAnswerBudgetBytes = 128u * 1024u * 1024u;
constexpr std::chrono::seconds kBusyRetryAfter{5};
constexpr unsigned kMaxRequestsPerConnection = 20;
// Calls that may block, at once; past a cap 503. The pool has a worker for
// each and one more, for an event read that finds the waiting cap full but
// does not wait.
constexpr int kMaxBusyCalls = 6;  // rows and commands
constexpr int kMaxWaitingEvents = 8;
// Rows calls past the busy cap: parked, they wait for a busy place on
// workers of their own.
constexpr int kMaxParkedCalls = 8;
// Rows calls waiting for on-demand collections with no rows built: they
// leave their busy place and wait in one of these, so that peers slow to
// answer hold these places alone and never one that a read answerable now
// needs. A call that would wait past them is not let wait: 503.
constexpr int kMaxWaitingReads = 8;
constexpr std::size_t kWorkers = kMaxBusyCalls + kMaxParkedCalls + kMaxWaitingReads + kMaxWaitingEvents + 1;

using ReadBuffer = boost::beast::flat_static_buffer<kReadBufferBytes>;
using Message = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// A place under a cap, given back when the call ends on whatever thread.
class Slot {
 public:
  Slot() = default;
  Slot(std::atomic<int>& counter, int cap);
  Slot(Slot&& other) noexcept : counter_(other.counter_) { other.counter_ = nullptr; }
  Slot& operator=(Slot&& other) noexcept;
  ~Slot() { release(); }
  explicit operator bool() const { return counter_ != nullptr; }

 private:
  void release();
  std::atomic<int>* counter_ = nullptr;
};

// The calls under each cap right now: process-wide, since a call may end
// after the endpoint that took it has stopped.
std::atomic<int>& busyCalls();
std::atomic<int>& waitingEvents();
std::atomic<int>& parkedCalls();
std::atomic<int>& waitingReads();

// One answer: JSON, small in `text` or a rows answer's own block.
struct Answer {
  unsigned status = 200;
  std::string text;
  std::shared_ptr<const operator_query::JsonText> block;
  const char* allow = nullptr;  // for 405
  bool challenge = false;       // WWW-Authenticate: Bearer, for 401
  bool head = false;            // a HEAD request: headers only
  bool close = false;           // the connection ends once it is written
  bool retryAfter = false;      // a 503 the peer may ask again after: Retry-After
  std::string_view body() const { return block ? block->view() : std::string_view(text); }
};

// The answer as the endpoint writes it; the message points into `answer`,
// which must outlive it.
Message messageFor(const Answer& answer);

// Why a request or a connection was refused without an answer of its route:
// counted and traced once a minute.
enum class Refusal { headTooLarge, bodyTooLarge, closedAtCap, deadlinePassed, count };

// A call that may block: run on a worker, its answer written by the caller.
struct Job {
  enum class Kind { rows, events, command } kind = Kind::rows;
  std::string table;
  framework::RequestOptions rows;
  operator_query::EventsQuery events;
  std::string command;
  operator_query::CommandQuery target;
  // A rows call's place may change hands while it runs: a waiting read's
  // while it waits for a peer, busy again before it goes on.
  mutable Slot slot;
  mutable bool parked = false;  // admitted past the busy cap: waits for a busy place first
  bool close = false;

  // A parked call waits here for a busy place; run does it too.
  void unpark() const;
  Answer run() const;
};

// One connection's requests, one at a time: reads from the caller's buffer,
// answers or hands out a job. No socket, no thread, no clock.
class Exchange {
 public:
  explicit Exchange(std::string token);

  enum class Step {
    more,      // read more bytes into the buffer, then advance again
    interim,   // write kContinue, then advance again
    answer,    // write takeAnswer(), then answered()
    work,      // run takeJob() on a worker, write its answer, then answered()
    close,     // close without an answer
  };
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

  // Parses what `input` holds, consuming what it uses.
  Step advance(ReadBuffer& input);
  Answer takeAnswer() { return std::move(answer_); }
  Job takeJob() { return std::move(*job_); }
  // The answer written: the next request may be read (false when the answer
  // closed the connection).
  bool answered();

  // The refusal the last step made, if any (taken once).
  std::optional<Refusal> takeRefusal() { return std::exchange(refusal_, std::nullopt); }
  // The last request whose head was screened showed the token: true from
  // then until a later head fails the check.
  bool authorised() const { return authorised_; }

 private:
  struct Request;
  Step refuse(unsigned status, const std::string& reason, bool close);
  Step screenHead();
  Step screenCodings();
  Step route();
  Step routeRows(const Request& request, const std::string& table);
  Step routeEvents(const Request& request, const std::string& table);
  Step routeCommand(const Request& request);
  Step answer(Answer answer);
  Step work(Job job);
  bool lastOfConnection() const;
  Step failure(const boost::beast::error_code& ec);
  void startRequest();

  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  // Beast 1.81 asserts that a last chunk whose trailer has not all come is
  // seen again with at least 5 bytes, though with no CRLF before it "0\r\n"
  // is enough: a Debug build aborts on a client that drips such a body, where
  // a release build reads on correctly. The parser is not eager, so a put
  // takes one step, and a step in a chunked body's chunk lines that asks for
  // more consumes nothing. So after such a step, and only then, it is given
  // 5 bytes at least. That holds up no request: the buffer still holds the
  // chunk line that step began, and from the start of any chunk line a
  // complete request has at least 5 bytes left, the fewest being a last
  // chunk with an empty trailer, "0\r\n\r\n". Elsewhere, in the head above
  // all, a step consumes what it parsed, and a complete request may then
  // have a single byte left.
  static constexpr std::size_t kLeastAfterNeedMore = 5;
  std::string token_;
  std::optional<Parser> parser_;
  bool screened_ = false;
  // The parser's last step wanted more bytes than it had, in a chunk line,
  // and consumed none.
  bool starved_ = false;
  bool continued_ = false;
  bool keepAlive_ = true;
  bool head_ = false;
  bool closed_ = false;
  bool closeAfter_ = false;
  bool authorised_ = false;
  unsigned served_ = 0;
  Answer answer_;
  std::optional<Job> job_;
  std::optional<Refusal> refusal_;
};

}  // namespace zor::operator_http
