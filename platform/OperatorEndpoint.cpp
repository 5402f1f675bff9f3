// bexmain and the operator endpoint's sockets. One I/O thread (bexmain's own)
// accepts, reads, parses and writes for every connection; a request whose
// call may block (rows, events, commands) goes to a worker, which posts its
// answer back. What a request may be, and what it gets, is OperatorHttp's.
#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/BaseServices.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/OperatorHttp.h"
#include "platform/OperatorToken.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCOPEP"};

namespace net = boost::asio;
namespace beast = boost::beast;
namespace framework = zor::framework;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using zor::operator_http::Answer;
using zor::operator_http::Exchange;
using zor::operator_http::Job;
using zor::operator_http::Refusal;
namespace limits = zor::operator_http;

// After a last answer, what the peer still sends is read and dropped for a
// moment, so that closing does not reset the connection before the answer
// is read.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr std::chrono::seconds kRefusalTraceInterval{60};
// Between two tries to resume the I/O loop after a failure: the same pause
// as the accept's after a refused connection.
constexpr std::chrono::milliseconds kResumePause{100};

// Shutdown requests: async-signal-safe, so a flag and an eventfd made before
// main runs.
std::atomic<bool> shutdownRequested{false};
const int shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
std::atomic<int> boundPort{0};

std::string escaped(const std::string& text) { return RAS1_Escape(std::string_view(text).substr(0, 512)); }

void drainShutdownFd() {
  std::uint64_t drained;
  while (read(shutdownFd, &drained, sizeof drained) > 0) {
  }
}

void closeOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// What the exception being handled says of itself.
const char* whatFailed() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// Handlers and calls ended by an exception (a refused allocation, most
// likely): one line a minute with the count, from any thread. Tracing may
// itself fail for want of memory; the count then waits for the next line.
// The last failure's text is copied when it is counted: its exception is
// gone by the time the line is written, and a copy that allocated could
// fail for the very reason being counted.
class FailureTrace {
 public:
  // `where` is a literal; `what` is read only during the call.
  void count(const char* where, const char* what) noexcept {
    std::lock_guard lock(mutex_);
    ++pending_;
    where_ = where;
    std::size_t length = 0;
    while (what[length] != '\0' && length + 1 < what_.size()) ++length;
    std::copy(what, what + length, what_.begin());
    what_[length] = '\0';
    if (!last_ || Clock::now() - *last_ >= kRefusalTraceInterval) write();
  }

  // Writes the count held back once its minute is over, or at once when
  // `now`.
  void flush(bool now = false) noexcept {
    std::lock_guard lock(mutex_);
    if (pending_ && (now || !last_ || Clock::now() - *last_ >= kRefusalTraceInterval)) write();
  }

 private:
  void write() noexcept {
    try {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "Operator endpoint failures in the last minute: %llu, the last in %s: %s; the rest goes on",
                    pending_, where_, what_.data());
      pending_ = 0;
      last_ = Clock::now();
    } catch (...) {
    }
  }

  std::mutex mutex_;  // a leaf
  unsigned long long pending_ = 0;
  const char* where_ = "";
  // Longer texts are cut: the line says what kind of failure it was.
  std::array<char, 256> what_{};
  std::optional<Clock::time_point> last_;
};

FailureTrace& failures() {
  // Used by workers that may outlive main, so never destroyed; and first
  // needed, perhaps, when memory is refused, so made without allocating.
  alignas(FailureTrace) static unsigned char storage[sizeof(FailureTrace)];
  static auto* trace = new (storage) FailureTrace;
  return *trace;
}

// Rows and events answers built and not yet written, however their write
// ends: what unread answers may hold in memory.
std::atomic<std::size_t> answerBytes{0};
std::atomic<std::size_t> answerBudgetSet{0};

std::size_t answerBudget() {
  const std::size_t set = answerBudgetSet.load();
  return set ? set : limits::kAnswerBudgetBytes;
}

// An answer's bytes under the budget, given back when it goes.
class Charge {
 public:
  Charge() = default;
  explicit Charge(std::size_t bytes) : bytes_(bytes) { answerBytes.fetch_add(bytes); }
  Charge(Charge&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
  Charge& operator=(Charge&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { release(); }

  void release() noexcept {
    if (bytes_) answerBytes.fetch_sub(bytes_);
    bytes_ = 0;
  }

 private:
  std::size_t bytes_ = 0;
};

// A worker's answer on its way to the I/O thread.
struct Reply {
  Answer answer;
  Charge charge;
  bool retryAfter = false;
};

// 503 for a call that may not start now; the peer may ask again later.
Reply busy(const char* reason, bool close) {
  Reply reply;
  reply.answer.status = 503;
  reply.answer.text = std::string(R"({"error":")") + reason + R"("})";
  reply.answer.close = close;
  reply.retryAfter = true;
  return reply;
}

// A call's answer. Rows and events answers are built only while the budget
// has room, and are counted from here until their write ends.
Reply replyTo(const Job& job) {
  if (job.kind == Job::Kind::command) return Reply{job.run(), {}, false};
  // A parked call is looked at once it may build, as a busy one is.
  job.unpark();
  if (answerBytes.load() >= answerBudget()) return busy("too many answers waiting to be written", job.close);
  Reply reply{job.run(), {}, false};
  reply.retryAfter = reply.answer.retryAfter;
  reply.charge = Charge(reply.answer.body().size());
  return reply;
}

// The workers. A call may outlive the endpoint that started it (a rows
// request waiting for a collector): the pool stops taking calls when bexmain
// returns, and its threads are joined later in the agent's stop. Its mutex is
// a leaf.
class WorkerPool {
 public:
  void start(std::size_t threads) {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    while (threads_.size() < threads) threads_.emplace_back([this] { work(); });
  }

  bool submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
  }

  // No queued call starts after this; queued ones are dropped.
  void stopIntake() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
  }

  bool busy() {
    std::lock_guard lock(mutex_);
    return running_ > 0;
  }

  // Joins every thread once intake has stopped; nothing while the pool serves.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) return;
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
      }
      // A call that fails outside its own guard (its answer could not be
      // posted back) ends; the worker goes on.
      try {
        task();
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        failures().count("a worker call", whatFailed());
      }
      task = nullptr;
      ZORThreadCaches::handBack();
      std::lock_guard lock(mutex_);
      --running_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int running_ = 0;
  bool stopped_ = true;
};

WorkerPool& pool() {
  static auto* p = new WorkerPool;  // never destroyed: joined by the agent's stop, if at all
  return *p;
}

// The way back from a worker to the I/O thread, cut when bexmain stops: a
// late answer then goes nowhere. Its mutex is a leaf.
struct Link {
  std::mutex mutex;
  net::io_context* io = nullptr;

  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mutex);
    if (io) net::post(*io, std::forward<F>(f));
  }
  void cut() {
    std::lock_guard lock(mutex);
    io = nullptr;
  }
};

// Refusals of each kind, traced at most once a minute with their count.
class RefusalTrace {
 public:
  void count(Refusal kind) {
    Kind& k = kinds_[static_cast<std::size_t>(kind)];
    ++k.pending;
    const auto now = Clock::now();
    if (!k.last || now - *k.last >= kRefusalTraceInterval) write(kind, now);
  }

  // Counts held back for the minute: written once their minute is over, or
  // all at the stop.
  void flush(bool all) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      Kind& k = kinds_[i];
      if (k.pending && (all || !k.last || now - *k.last >= kRefusalTraceInterval))
        write(static_cast<Refusal>(i), now);
    }
  }

 private:
  struct Kind {
    unsigned long long pending = 0;
    std::optional<Clock::time_point> last;
  };

  void write(Refusal kind, Clock::time_point now) {
    static constexpr std::array<const char*, static_cast<std::size_t>(Refusal::count)> what{
        "request line and headers over 16 KiB (431)",
        "body over 64 KiB (413)",
        "connection closed at the cap of 256 open connections",
        "request not complete within 10 s, connection closed",
    };
    Kind& k = kinds_[static_cast<std::size_t>(kind)];
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint refusals in the last minute: %llu x %s", k.pending,
                  what[static_cast<std::size_t>(kind)]);
    k.pending = 0;
    k.last = now;
  }

  std::array<Kind, static_cast<std::size_t>(Refusal::count)> kinds_;
};

class Session;

// Held by each pending handler of the loop's own waits (accept, shutdown,
// trace): counts the handlers alive, so that one lost to an exception inside
// the I/O library, before it could be called, is seen and armed again.
class Armed {
 public:
  explicit Armed(int& count) : count_(&count) { ++*count_; }
  Armed(Armed&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
  Armed& operator=(Armed&&) = delete;
  ~Armed() {
    if (count_) --*count_;
  }

 private:
  int* count_;
};

// Everything here runs on the I/O thread but the Link.
class Server {
 public:
  explicit Server(std::string token) : token_(std::move(token)), link_(std::make_shared<Link>()) {
    link_->io = &io_;
  }
  ~Server() { link_->cut(); }

  // The port bound, or 0 with the reason.
  int bind(const std::string& address, int port, std::string& reason);
  // Serves until IRA_Shutdown.
  void run();
  void runHandingBack();

  void refused(Refusal kind) { trace_.count(kind); }
  void enlist(Session& session);
  void forget(Session& session);
  bool submit(const std::shared_ptr<Session>& session, Job job);
  // Calls on workers or writing their answers: at most the cap less the
  // reserved places, which only connections out of service hold.
  bool roomToWork() const { return working_ < limits::kMaxConnections - limits::kReservedPlaces; }
  void working(bool more) { more ? ++working_ : --working_; }
  net::io_context& io() { return io_; }
  const std::string& token() const { return token_; }

 private:
  void accept();
  void admit(tcp::socket socket);
  std::list<Session*>::iterator evictable();
  void watchShutdown();
  void traceTick();
  void resume();
  void stop();

  // Before the I/O context: pending handlers, destroyed with it, count down
  // here, and a connection lost with its handlers leaves this list.
  int accepts_ = 0;
  int watches_ = 0;
  int ticks_ = 0;
  // Oldest first: a new connection past the cap pushes out the oldest that
  // has no request in service. A connection is owned by its pending
  // handlers (and by itself while a worker has its call), and leaves the
  // list when it ends or goes.
  std::list<Session*> sessions_;
  net::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  net::posix::stream_descriptor shutdownWatch_{io_};
  net::steady_timer shutdownPoll_{io_};
  net::steady_timer acceptPause_{io_};
  net::steady_timer traceTimer_{io_};
  RefusalTrace trace_;
  std::string token_;
  std::shared_ptr<Link> link_;
  std::size_t working_ = 0;
  bool stopping_ = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), exchange_(server.token()) {}
  // Gone with its last handler, also one lost to an exception inside the
  // I/O library: its place and its work go with it.
  ~Session() {
    leaveWork();
    server_.forget(*this);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    guard([this] { awaitRequest(); });
  }

  // Ends the connection at once; pending reads and writes end aborted.
  void close() {
    if (closed_) return;
    closed_ = true;
    leaveWork();
    stream_.close();
    auto last = std::move(keep_);  // may end this session: nothing follows
  }

  bool inService() const { return inService_; }
  bool authorised() const { return exchange_.authorised(); }

  void deliver(Reply reply) {
    auto self = std::move(keep_);
    if (closed_) return;
    guard([&] {
      charge_ = std::move(reply.charge);
      write(std::move(reply.answer), reply.retryAfter);
    });
  }

  std::list<Session*>::iterator place;
  bool listed = false;

 private:
  // Whatever escapes a step of this connection (a refused allocation) ends
  // the connection alone.
  template <class F>
  void guard(F&& step) {
    try {
      step();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      failures().count("a connection's handler", whatFailed());
      end();
    }
  }

  // Between requests: waits at most the idle time for a first byte, then
  // gives the whole request its deadline from there.
  void awaitRequest() {
    inService_ = false;
    if (buffer_.size() > 0) {
      deadline_ = Clock::now() + limits::kRequestDeadline;
      advance();
      return;
    }
    idle_ = true;
    stream_.expires_after(limits::kIdleDeadline);
    read();
  }

  void read() {
    stream_.async_read_some(buffer_.prepare(buffer_.max_size() - buffer_.size()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guard([&] { self->onRead(ec, n); });
                            });
  }

  void readMore() {
    stream_.expires_at(deadline_);
    read();
  }

  void onRead(beast::error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      if (ec == beast::error::timeout && !idle_) server_.refused(Refusal::deadlinePassed);
      end();
      return;
    }
    buffer_.commit(n);
    if (idle_) {
      idle_ = false;
      deadline_ = Clock::now() + limits::kRequestDeadline;
    }
    advance();
  }

  void advance() {
    const Exchange::Step step = exchange_.advance(buffer_);
    if (auto refusal = exchange_.takeRefusal()) server_.refused(*refusal);
    switch (step) {
      case Exchange::Step::more: return readMore();
      case Exchange::Step::interim: return writeContinue();
      case Exchange::Step::answer: inService_ = true; return write(exchange_.takeAnswer());
      case Exchange::Step::work: return startWork(exchange_.takeJob());
      case Exchange::Step::close: return end();
    }
  }

  void startWork(Job job) {
    inService_ = true;
    if (!server_.roomToWork()) {
      Reply refused = busy("too many calls in service or writing their answers", job.close);
      return write(std::move(refused.answer), true);
    }
    working_ = true;
    server_.working(true);
    keep_ = shared_from_this();
    if (!server_.submit(keep_, std::move(job))) end();
  }

  // The call's answer is written, or the connection ends: its place among
  // the working and its bytes under the budget are free.
  void leaveWork() {
    charge_.release();
    if (!working_) return;
    working_ = false;
    server_.working(false);
  }

  void writeContinue() {
    stream_.expires_at(deadline_);
    net::async_write(stream_, net::buffer(Exchange::kContinue.data(), Exchange::kContinue.size()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->guard([&] {
                         if (self->closed_) return;
                         if (ec) return self->end();
                         self->advance();
                       });
                     });
  }

  void write(Answer answer, bool retryAfter = false) {
    answer_ = std::move(answer);
    message_.emplace(limits::messageFor(answer_));
    if (retryAfter) message_->set(beast::http::field::retry_after, std::to_string(limits::kBusyRetryAfter.count()));
    stream_.expires_after(limits::kWriteDeadline);
    beast::http::async_write(stream_, *message_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guard([&] { self->onWritten(ec); });
    });
  }

  void onWritten(beast::error_code ec) {
    if (closed_) return;
    message_.reset();
    answer_ = {};
    leaveWork();
    if (ec) return end();
    if (exchange_.answered()) return awaitRequest();
    linger();
  }

  // The answer was the connection's last: no more is sent, and what the peer
  // still sends is dropped until it closes, up to a bound.
  void linger() {
    inService_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(buffer_.max_size()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guard([&] {
                                if (self->closed_) return;
                                self->lingered_ += n;
                                if (ec || self->lingered_ > kLingerBytes) return self->end();
                                self->drain();
                              });
                            });
  }

  void end() {
    auto self = shared_from_this();
    close();
    server_.forget(*this);
  }

  Server& server_;
  beast::tcp_stream stream_;
  limits::ReadBuffer buffer_;
  Exchange exchange_;
  Answer answer_;
  Charge charge_;
  std::shared_ptr<Session> keep_;  // while a worker has the call
  std::optional<limits::Message> message_;
  Clock::time_point deadline_;
  std::size_t lingered_ = 0;
  bool idle_ = false;
  bool inService_ = false;
  bool working_ = false;
  bool closed_ = false;
};

int Server::bind(const std::string& address, int port, std::string& reason) {
  beast::error_code ec;
  const auto ip = net::ip::make_address(address == "localhost" ? "127.0.0.1" : address, ec);
  if (ec) {
    reason = "the address cannot be used";
    return 0;
  }
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) closeOnExec(acceptor_.native_handle());
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    reason = ec.message();
    return 0;
  }
  return acceptor_.local_endpoint().port();
}

void Server::run() {
  if (const int watched = fcntl(shutdownFd, F_DUPFD_CLOEXEC, 0); watched >= 0) {
    beast::error_code ec;
    shutdownWatch_.assign(watched, ec);
    if (ec) ::close(watched);
  }
  // A handler that throws (a refused allocation outside any connection's
  // own steps) unwinds out of run(); the loop goes on where it was, with
  // whatever wait that handler had not armed again armed anew.
  accept();
  watchShutdown();
  traceTick();
  enum class Failed { none, loop, resume } failed = Failed::none;
  for (;;) {
    try {
      if (failed != Failed::none) {
        // A resume that failed too (memory still refused) is tried again
        // after a pause, not in a busy loop; a stop asked for meanwhile is
        // seen by the next one.
        if (failed == Failed::resume) std::this_thread::sleep_for(kResumePause);
        failed = Failed::resume;
        resume();
        failed = Failed::none;
      }
      runHandingBack();
      return;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      failures().count("the I/O loop", whatFailed());
      if (failed == Failed::none) failed = Failed::loop;
    }
  }
}

// io_.run(), but the thread's allocator caches go back before it blocks
// with nothing to do: what a head, a body or an answer freed is not kept
// while every connection waits on its peer. Handlers ready at once run
// without one between them.
void Server::runHandingBack() {
  for (;;) {
    io_.poll();
    if (io_.stopped()) return;
    ZORThreadCaches::handBack();
    if (io_.run_one() == 0) return;
  }
}

void Server::resume() {
  if (stopping_) return io_.stop();
  if (shutdownRequested.load()) return stop();
  if (watches_ == 0) watchShutdown();
  if (ticks_ == 0) traceTick();
  if (accepts_ == 0) accept();
}

void Server::accept() {
  acceptor_.async_accept([this, armed = Armed(accepts_)](beast::error_code ec, tcp::socket socket) {
    if (stopping_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      admit(std::move(socket));
      return accept();
    }
    // Out of descriptors or memory: a moment's pause rather than a busy loop.
    acceptPause_.expires_after(std::chrono::milliseconds(100));
    acceptPause_.async_wait([this, armed = Armed(accepts_)](beast::error_code waited) {
      if (!waited && !stopping_) accept();
    });
  });
}

void Server::admit(tcp::socket socket) {
  closeOnExec(socket.native_handle());
  if (sessions_.size() >= limits::kMaxConnections) {
    refused(Refusal::closedAtCap);
    auto oldest = evictable();
    if (oldest == sessions_.end()) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    Session* evicted = *oldest;
    forget(*evicted);
    evicted->close();
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(*this, std::move(socket));
  enlist(*session);
  session->start();
}

void Server::enlist(Session& session) {
  session.place = sessions_.insert(sessions_.end(), &session);
  session.listed = true;
}

// The oldest connection out of service that has not shown the token; only
// when none is left, the oldest out of service that has.
std::list<Session*>::iterator Server::evictable() {
  auto trusted = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if ((*it)->inService()) continue;
    if (!(*it)->authorised()) return it;
    if (trusted == sessions_.end()) trusted = it;
  }
  return trusted;
}

void Server::forget(Session& session) {
  if (!session.listed) return;
  session.listed = false;
  sessions_.erase(session.place);
}

bool Server::submit(const std::shared_ptr<Session>& session, Job job) {
  auto shared = std::make_shared<Job>(std::move(job));
  std::weak_ptr<Session> weak = session;
  return pool().submit([shared, weak, link = link_]() mutable {
    Reply reply = replyTo(*shared);
    // The call is over: its place under the 6-call cap is free before the
    // answer is written; the answer's bytes stay counted until then.
    shared.reset();
    link->post([weak, reply = std::move(reply)]() mutable {
      if (auto session = weak.lock()) session->deliver(std::move(reply));
    });
  });
}

void Server::watchShutdown() {
  if (!shutdownWatch_.is_open()) {
    // No descriptor to spare for the eventfd's copy: the flag is looked at
    // a few times a second instead.
    shutdownPoll_.expires_after(std::chrono::milliseconds(200));
    shutdownPoll_.async_wait([this, armed = Armed(watches_)](beast::error_code ec) {
      if (ec || stopping_) return;
      if (shutdownRequested.load()) return stop();
      watchShutdown();
    });
    return;
  }
  shutdownWatch_.async_wait(net::posix::descriptor_base::wait_read, [this, armed = Armed(watches_)](
                                                                        beast::error_code ec) {
    if (ec || stopping_) return;
    drainShutdownFd();
    if (shutdownRequested.load()) return stop();
    watchShutdown();
  });
}

void Server::traceTick() {
  traceTimer_.expires_after(kRefusalTraceInterval);
  traceTimer_.async_wait([this, armed = Armed(ticks_)](beast::error_code ec) {
    if (ec || stopping_) return;
    failures().flush();
    trace_.flush(false);
    traceTick();
  });
}

// Every connection closes at once, whatever its peer is doing; calls on the
// workers go on, and their answers go nowhere.
void Server::stop() {
  stopping_ = true;
  framework::setStopping(true);  // event waits end, no command starts
  beast::error_code ignored;
  acceptor_.close(ignored);
  shutdownWatch_.close(ignored);
  acceptPause_.cancel();
  shutdownPoll_.cancel();
  traceTimer_.cancel();
  // A session closed here may go at once: each leaves the list first.
  while (!sessions_.empty()) {
    Session* s = sessions_.front();
    forget(*s);
    s->close();
  }
  io_.stop();
  try {
    trace_.flush(true);
  } catch (...) {
    failures().count("the stop's trace", whatFailed());
  }
}

std::optional<int> parsePort(const char* text) {
  if (!text) return std::nullopt;
  const std::string s(text);
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int port = std::stoi(s);
  if (port > 65535) return std::nullopt;
  return port;
}

bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

void bindFailure(const std::string& address, const std::string& port, const std::string& reason) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint cannot bind address %s port %s: %s",
                escaped(address).c_str(), escaped(port).c_str(), reason.c_str());
}

// Blocks until IRA_Shutdown has been called.
void awaitShutdown() {
  while (!shutdownRequested.load()) {
    pollfd fd{shutdownFd, POLLIN, 0};
    if (poll(&fd, 1, 1000) > 0) drainShutdownFd();
  }
}

// Without a usable token nobody may reach the endpoint, but the agent goes
// on: its tables load, and it ends as usual on IRA_Shutdown.
void refuseToServe(const std::string& tokenPath, const std::string& reason) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint not started: token file %s refused: %s",
                escaped(tokenPath).c_str(), reason.c_str());
  if (!shutdownRequested.load()) framework::runAgentLoader();
  awaitShutdown();
  shutdownRequested.store(false);
}

}  // namespace

void IRA_Shutdown(int) {
  shutdownRequested.store(true);
  const std::uint64_t one = 1;
  ssize_t written = write(shutdownFd, &one, sizeof one);
  (void)written;
}

int IRA_OperatorPort() { return boundPort.load(); }

void IRA_TestAnswerBudget(std::size_t bytes) { answerBudgetSet.store(bytes); }

void IRA_TestFlushOperatorFailures() { failures().flush(true); }

std::size_t IRA_TestAnswerBytes() { return answerBytes.load(); }

void IRA_TestForgetShutdown() {
  shutdownRequested.store(false);
  drainShutdownFd();
}

void IRA_JoinOperatorWorkers() {
  pool().join();
  framework::setStopping(false);
}

int bexmain(int, char**) {
  const std::string address = BSS1_GetEnv("ZOR_OPERATOR_ADDRESS", "127.0.0.1");
  const std::string portText = BSS1_GetEnv("ZOR_OPERATOR_PORT", "63336");
  framework::setInitialised(false);
  const auto port = parsePort(portText.c_str());
  if (!port) {
    bindFailure(address, portText, "the port is not a number from 0 to 65535");
    return 1;
  }
  const std::string tokenPath = zor::operator_token::pathFor(BSS1_GetEnv("ZOR_CONFIG_DIR", ""));
  const auto token = zor::operator_token::loadOrCreate(tokenPath);
  if (token.token.empty()) {
    refuseToServe(tokenPath, token.reason);
    return 1;
  }
  if (!isLoopback(address) && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Warning: the operator endpoint listens beyond loopback on %s",
                escaped(address).c_str());
  // Calls left by an endpoint that ran before in this process.
  IRA_JoinOperatorWorkers();

  Server server(token.token);
  std::string reason;
  const int bound = server.bind(address, *port, reason);
  if (bound <= 0) {
    bindFailure(address, portText, reason);
    return 1;
  }
  boundPort.store(bound);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint on %s port %d", escaped(address).c_str(), bound);

  pool().start(limits::kWorkers);
  std::thread loader;
  if (!shutdownRequested.load()) loader = std::thread(framework::runAgentLoader);
  server.run();

  // Every connection is closed. A call still on a worker is not waited for
  // here: the agent's stop joins it once its collectors are let go.
  pool().stopIntake();
  if (loader.joinable()) loader.join();
  boundPort.store(0);
  shutdownRequested.store(false);
  if (!pool().busy()) IRA_JoinOperatorWorkers();
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint stopped");
  return 0;
}
