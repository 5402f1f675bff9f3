#include "transport/SocketConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/HeapBlocks.h"
#include "runtime/Lock.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/ClientSocket.h"
#include "transport/FrameBudget.h"
#include "transport/ServerSocket.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                        void (*)(const volatile void*));
#define ZOR_WATCH_ALLOCATIONS 1
#endif

extern char** environ;

namespace {

using zortest::Bytes;
using zortest::TestCollector;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLimit = ZORSocketConnection::kMaxFrameBodyBytes;

// The largest single allocation while watching: proof that a length word
// was refused before anything was allocated for it.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largestAllocation{0};
// While a frame budget is watched: its blocks drawn and not given back, and
// whether some block of a body was allocated without being drawn first (seen
// only where the allocation hooks are).
std::atomic<bool> watchingDraws{false};
std::atomic<std::size_t> outstandingDraws{0};
std::atomic<bool> allocatedUndrawn{false};
#ifdef ZOR_WATCH_ALLOCATIONS
void onAllocation(const volatile void*, std::size_t size) {
  // Every body block of a frame past its first is more than a step (the
  // step and its terminator); nothing else the receive allocates is (the
  // read-ahead area is a step).
  if (watchingDraws.load(std::memory_order_relaxed) && size > ZORSocketConnection::kFrameBufferStepBytes &&
      ZORHeapBlocks::of(size) > outstandingDraws.load(std::memory_order_relaxed))
    allocatedUndrawn.store(true, std::memory_order_relaxed);
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
}
void onFree(const volatile void*) {}
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
#else
const bool hooksInstalled = false;
#endif

// A listening server socket on 127.0.0.1 with an environment for message 79.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    server_ = std::make_unique<ZORServerSocket>("127.0.0.1", 0, "Server Socket", 100);
    ASSERT_EQ(server_->isOpen(), 1);
    port_ = server_->localPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_.reset();
    env_.reset();
  }

  // A collector connected and accepted; the connection belongs to server_.
  ZORSocketConnection* accept(TestCollector& collector) {
    EXPECT_TRUE(collector.connected());
    ZORReturnCode rc;
    ZORSocketConnection* connection = server_->clientAccept(rc, 5);
    EXPECT_EQ(rc, 0u);
    return connection;
  }

  std::unique_ptr<ZORBuffer> receive(ZORSocketConnection& connection, unsigned& rc, long timeout = 5) {
    ZORReturnCode code;
    std::unique_ptr<ZORBuffer> buffer(connection.receive(code, timeout));
    rc = code;
    return buffer;
  }

  // The message 79 lines captured so far.
  std::vector<std::string> socketMessages() const {
    std::vector<std::string> found;
    for (const auto& text : capture_.texts())
      if (text.find("ZORA0079E") != std::string::npos) found.push_back(text);
    return found;
  }

  RAS1_Capture capture_;
  std::unique_ptr<ZORAgentEnvironment> env_;
  std::unique_ptr<ZORServerSocket> server_;
  unsigned short port_ = 0;
};

TEST_F(SocketTest, FramesTravelWholeInBothDirections) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->getName(), "**unknown**");
  EXPECT_EQ(connection->getPort(), 0);  // the server's port as it was given

  // Frames in one write, and an empty one among them: each read takes its
  // own bytes and no more.
  const std::string forty(40, 'x');
  const std::string kilobyte = std::string(1000, '\0') + "end of kilobyte";
  ASSERT_TRUE(collector.send(Bytes().raw(Bytes().raw(forty).frame()).u32(0).raw(Bytes().raw(kilobyte).frame()).body()));
  for (const std::string& expected : {forty, std::string(), kilobyte}) {
    unsigned rc = 99;
    auto buffer = receive(*connection, rc);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(buffer->bytes(), expected);
    EXPECT_EQ(buffer->connection(), connection);
    EXPECT_EQ(buffer->readPosition(), 0u);
  }

  for (const std::string& body : {std::string("\x00\x02\x00\x01", 4), std::string(), std::string(70000, '\xA5')}) {
    ZORBuffer out(*connection);
    out.bytes() = body;
    EXPECT_EQ(out.send(), 0u);
    const auto length = collector.read(4);
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, Bytes().u32(static_cast<std::uint32_t>(body.size())).body());
    EXPECT_EQ(collector.read(body.size()), body);
  }
  EXPECT_TRUE(socketMessages().empty());
}

// A length above the limit is refused before anything is allocated for it,
// reported once, and ends the connection: its body would otherwise be read
// as lengths.
TEST_F(SocketTest, OversizeLengthIsRefusedWithoutAllocation) {
  for (const std::uint32_t length : {0xFFFFFFFFu, 0x80000000u, kLimit + 1}) {
    SCOPED_TRACE(length);
    capture_.clear();
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(collector.send(Bytes().u32(length).raw("body bytes").body()));

    largestAllocation = 0;
    watching = true;
    unsigned rc = 0;
    auto buffer = receive(*connection, rc);
    watching = false;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(rc, 28u);
    if (hooksInstalled) {
      EXPECT_LT(largestAllocation.load(), 1u << 20);
    }

    EXPECT_TRUE(capture_.contains(std::to_string(length)));
    EXPECT_TRUE(capture_.contains(std::to_string(kLimit)));
    const auto messages = socketMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Receive"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("Message is too long for the socket connection"), std::string::npos);
    EXPECT_NE(messages[0].find(std::strerror(EMSGSIZE)), std::string::npos) << messages[0];
    EXPECT_EQ(ZORSocketConnection::lastError(), EMSGSIZE);
    EXPECT_TRUE(collector.seesEndOfStream());
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
}

TEST_F(SocketTest, BodyOfExactlyTheLimitArrivesWhole) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  std::string body(kLimit, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + (i >> 16));
  const std::string frame = Bytes().u32(kLimit).raw(body).body();
  std::thread writer([&] { collector.send(frame); });
  largestAllocation = 0;
  watching = true;
  unsigned rc = 99;
  auto buffer = receive(*connection, rc, 60);
  watching = false;
  writer.join();
  // The watch sees a body's allocation: its silence above means something.
  if (hooksInstalled) {
    EXPECT_GE(largestAllocation.load(), std::size_t{kLimit});
  }
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(rc, 0u);
  EXPECT_TRUE(buffer->bytes() == body);
}

// Nothing waits for ever: a frame that stops without progress ends with 30
// and shuts the connection down, without message 79. Slow progress keeps a
// frame alive up to its deadline; a non-zero time-out bounds it further.
TEST_F(SocketTest, StalledFramesEndWithTimeOut) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent 300 ms apart
    long timeout;
    long stall;
    unsigned rc;
  } cases[] = {
      {"length stops after two bytes", {std::string("\0\0", 2)}, 0, 1, 30},
      {"body stops after three bytes", {Bytes().u32(10).raw("abc").body()}, 0, 1, 30},
      {"slow body still within the frame's deadline",
       {Bytes().u32(4).body(), "a", "b", "c", "d", "e"},  // one byte past the frame stays unread
       0, 2, 0},
      {"slow body past the frame's time-out", {Bytes().u32(20).body(), "a", "b", "c", "d", "e", "f", "g"}, 1, 60, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    connection->setFrameStallSeconds(c.stall);
    std::promise<void> received;
    std::thread feeder([&, done = received.get_future()] {
      for (const std::string& piece : c.pieces) {
        collector.send(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      // A receive that never ends fails the test instead of hanging it.
      if (done.wait_for(std::chrono::seconds(4)) == std::future_status::timeout) shutdown(collector.fd(), SHUT_WR);
    });
    const auto start = Clock::now();
    unsigned rc = 99;
    auto buffer = receive(*connection, rc, c.timeout);
    const auto took = Clock::now() - start;
    received.set_value();
    feeder.join();
    EXPECT_EQ(rc, c.rc);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(socketMessages().empty());
    if (c.rc == 0) {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer->bytes(), "abcd");
    } else {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_TRUE(collector.seesEndOfStream());
    }
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
}

// A body dripped a byte at a time, each within the stall limit, still ends
// at the frame's deadline (the stall limit plus the length at the minimum
// rate), and the announced 16 MiB are never committed: the buffer holds at
// most one step while a few bytes have arrived.
TEST_F(SocketTest, DrippedBodyEndsAtItsDeadlineAndCommitsOneStep) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  connection->setFrameStallSeconds(1);
  connection->setMinFrameBytesPerSecond(kLimit);  // the body's allowance: 1 second
  std::promise<void> received;
  std::thread dripper([&, done = received.get_future()] {
    collector.send(Bytes().u32(kLimit).body());
    // A byte every 400 ms for up to 8 seconds: never a stall.
    for (int i = 0; i < 20; ++i) {
      if (done.wait_for(std::chrono::milliseconds(400)) == std::future_status::ready) return;
      if (!collector.send("x")) return;
    }
    shutdown(collector.fd(), SHUT_WR);
  });
  largestAllocation = 0;
  watching = true;
  const auto start = Clock::now();
  unsigned rc = 99;
  auto buffer = receive(*connection, rc, 0);
  const auto took = Clock::now() - start;
  watching = false;
  received.set_value();
  dripper.join();
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(rc, 30u);
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_TRUE(capture_.contains("Frame body of 16777216 bytes on **unknown** ended unfinished with return code 30"));
  EXPECT_TRUE(socketMessages().empty());
  EXPECT_TRUE(collector.seesEndOfStream());
  if (hooksInstalled) {
    EXPECT_LE(largestAllocation.load(), ZORSocketConnection::kFrameBufferStepBytes + 1);  // and its terminator
  }
  EXPECT_TRUE(server_->deleteSocket(connection));
}

// The body's buffer grows with what arrives and ends at exactly the length.
TEST_F(SocketTest, BodiesOfEveryStepSizeArriveWhole) {
  constexpr std::size_t step = ZORSocketConnection::kFrameBufferStepBytes;
  for (const std::size_t size : {std::size_t{1}, step - 1, step, step + 1, 3 * step + 7, 5 * step}) {
    SCOPED_TRACE(size);
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 + (i >> 12));
    std::thread writer([&] { collector.sendFrame(body); });
    unsigned rc = 99;
    auto buffer = receive(*connection, rc);
    writer.join();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(buffer->bytes() == body);
    EXPECT_EQ(buffer->bytes().capacity(), std::max<std::size_t>(size, 15));
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
}

// Counts what a body draws and gives back; refuses a draw that would take
// what it holds past its limit.
class CountingBudget final : public ZORFrameBudget {
 public:
  explicit CountingBudget(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  unsigned draw(std::size_t bytes) override {
    if (held() + bytes > limit_) return kRefused;
    drawn_ += bytes;
    outstandingDraws = held();
    return 0;
  }
  void giveBack(std::size_t bytes) override {
    given_ += bytes;
    outstandingDraws = held();
  }
  std::size_t held() const { return drawn_ - given_; }
  static constexpr unsigned kRefused = 1019;

 private:
  std::size_t limit_;
  std::size_t drawn_ = 0;
  std::size_t given_ = 0;
};

// The heap block a received body keeps.
std::size_t blockOf(const std::string& body) {
  return body.capacity() > ZORHeapBlocks::kInlineText ? ZORHeapBlocks::of(body.capacity() + 1) : 0;
}

// Each block of a body is drawn before it is allocated, the blocks it
// outgrows are given back, and a complete frame keeps a draw of exactly
// the block its buffer holds, whatever its size (the doubled capacity of a
// short one included).
TEST_F(SocketTest, AFrameBudgetIsDrawnBeforeEachBlockAndKeepsTheBodysBlock) {
  constexpr std::size_t step = ZORSocketConnection::kFrameBufferStepBytes;
  for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{20}, step, 3 * step + 7,
                                 std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    CountingBudget budget;
    connection->setFrameBudget(&budget);
    const std::string body(size, 'b');
    const std::string frame = Bytes().u32(static_cast<std::uint32_t>(size)).raw(body).body();
    std::thread writer([&] { collector.send(frame); });
    outstandingDraws = 0;
    allocatedUndrawn = false;
    watchingDraws = true;
    unsigned rc = 99;
    auto buffer = receive(*connection, rc);
    watchingDraws = false;
    writer.join();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(buffer->bytes() == body);
    EXPECT_EQ(budget.held(), blockOf(buffer->bytes()));
    if (hooksInstalled) {
      EXPECT_FALSE(allocatedUndrawn.load());
    }
    connection->setFrameBudget(nullptr);
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
}

// A draw refused ends the frame with the budget's code: the socket is shut
// down as for any unfinished frame, but no socket-error message names it
// (the budget's owner says why), and every block drawn is given back.
// Half a body whose peer then holds gives back what it drew when the
// connection ends.
TEST_F(SocketTest, AFrameBudgetRefusalOrAnEndedPeerGivesEveryBlockBack) {
  constexpr std::size_t step = ZORSocketConnection::kFrameBufferStepBytes;
  {
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    // Room for the first two steps together, not for the third.
    CountingBudget budget(ZORHeapBlocks::of(step + 1) + ZORHeapBlocks::of(2 * step + 1));
    connection->setFrameBudget(&budget);
    const std::string body(1u << 20, 'r');
    std::thread writer([&] { collector.sendFrame(body); });
    unsigned rc = 99;
    EXPECT_EQ(receive(*connection, rc), nullptr);
    EXPECT_EQ(rc, CountingBudget::kRefused);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(socketMessages().empty());
    EXPECT_FALSE(capture_.contains("ended unfinished"));
    EXPECT_TRUE(collector.seesEndOfStream());
    collector.close();
    writer.join();
    connection->setFrameBudget(nullptr);
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
  {
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    CountingBudget budget;
    connection->setFrameBudget(&budget);
    constexpr std::uint32_t kLength = 1u << 20;
    ASSERT_TRUE(collector.send(Bytes().u32(kLength).raw(std::string(kLength / 2, 'h')).body()));
    std::atomic<std::size_t> heldWhileRead{0};
    std::thread closer([&] {
      // The half has come: the buffer has grown to the whole length.
      for (int i = 0; i < 500 && outstandingDraws.load() != ZORHeapBlocks::of(kLength + 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      heldWhileRead = outstandingDraws.load();
      collector.close();
    });
    unsigned rc = 99;
    EXPECT_EQ(receive(*connection, rc, 0), nullptr);
    closer.join();
    EXPECT_EQ(rc, 16u);
    EXPECT_EQ(heldWhileRead.load(), ZORHeapBlocks::of(kLength + 1));
    EXPECT_EQ(budget.held(), 0u);
    connection->setFrameBudget(nullptr);
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
}

// A time-out before a frame begins leaves the stream in step: the next frame
// is read whole.
TEST_F(SocketTest, TimeOutBeforeAFrameKeepsTheConnection) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  unsigned rc = 0;
  const auto start = Clock::now();
  EXPECT_EQ(receive(*connection, rc, 1), nullptr);
  EXPECT_EQ(rc, 30u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(socketMessages().empty());
  EXPECT_FALSE(capture_.contains("shut down"));
  EXPECT_EQ(connection->testConnection(), 0u);

  ASSERT_TRUE(collector.sendFrame("next"));
  auto buffer = receive(*connection, rc, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->bytes(), "next");
}

// Frames are cut from what one read brought in: a frame may begin in one
// refill and end in the next at any byte. The first piece is read whole
// behind a leading frame (one write arrives whole on loopback), so the split
// really lies between two refills.
TEST_F(SocketTest, FramesSplitAcrossRefillsAtEveryByte) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  const std::string lead = Bytes().raw("lead").frame();
  const std::string first = Bytes().raw("first body, thirty bytes long!").frame();
  const std::string second = Bytes().raw(std::string("second\0body", 11)).frame();
  const std::string tail = first + Bytes().frame() + second;  // an empty frame between
  for (std::size_t at = 0; at <= tail.size(); ++at) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(collector.send(lead + tail.substr(0, at)));
    unsigned rc = 99;
    auto buffer = receive(*connection, rc);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->bytes(), "lead");
    EXPECT_EQ(connection->bufferedBytes(), at);
    ASSERT_TRUE(collector.send(tail.substr(at)));
    for (const std::string& expected : {std::string("first body, thirty bytes long!"), std::string(),
                                        std::string("second\0body", 11)}) {
      buffer = receive(*connection, rc);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(buffer->bytes(), expected);
    }
    EXPECT_EQ(connection->bufferedBytes(), 0u);
  }
  EXPECT_TRUE(socketMessages().empty());
}

// Several frames in one write come in with one read; what is left of them
// waits in the connection while the socket itself is quiet. Every wait must
// see those bytes: a wait that looked at the socket alone would sleep out
// its time-out with a whole frame in hand. Bodies at least as large as the
// read-ahead go past it and still arrive whole, in order.
TEST_F(SocketTest, WaitsSeeFramesAlreadyReadAhead) {
  constexpr std::size_t area = ZORSocketConnection::kReadAheadBytes;
  std::string big(area + 1000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + (i >> 9));
  const std::vector<std::vector<std::string>> writes = {
      {"one", "two"},
      {"small", big, "after big"},
      {std::string(area - 8, 'a'), "crosses the area's end"},
  };
  for (const auto& bodies : writes) {
    SCOPED_TRACE(bodies.front().substr(0, 8));
    TestCollector collector(port_);
    ZORSocketConnection* connection = accept(collector);
    ASSERT_NE(connection, nullptr);
    std::string bytes;
    for (const std::string& body : bodies) bytes += Bytes().raw(body).frame();
    std::thread writer([&] { collector.send(bytes); });
    std::size_t n = 0;
    for (const std::string& expected : bodies) {
      SCOPED_TRACE(n++);
      if (n > 1) {
        int descriptor = connection->getDescriptor();
        if (n == bodies.size()) {
          writer.join();
          // A small write arrives whole: nothing more is coming to the
          // socket, only what was read ahead can be waited for.
          if (bytes.size() < 1000) {
            ASSERT_GT(connection->bufferedBytes(), 0u);
          }
        }
        EXPECT_EQ(connection->waitForSocketOrTimeout(20, descriptor), 0u);
        EXPECT_EQ(connection->testConnection(), 0u);
      }
      unsigned rc = 99;
      auto buffer = receive(*connection, rc);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(rc, 0u);
      EXPECT_TRUE(buffer->bytes() == expected);
    }
    if (writer.joinable()) writer.join();
    EXPECT_EQ(connection->bufferedBytes(), 0u);
    // Once the read-ahead is spent a wait looks at the socket again.
    int descriptor = connection->getDescriptor();
    EXPECT_EQ(connection->waitForSocketOrTimeout(0, descriptor), 30u);
    // Another descriptor's wait is its own business.
    ASSERT_TRUE(collector.sendFrame("x"));
    ASSERT_TRUE(collector.sendFrame("y"));
    unsigned rc = 99;
    auto buffer = receive(*connection, rc);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->bytes(), "x");
    int listening = server_->getDescriptor();
    EXPECT_EQ(connection->waitForSocketOrTimeout(0, listening), 30u);
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
  EXPECT_TRUE(socketMessages().empty());
}

// A frame that cannot be finished ends the connection together with what
// was read ahead behind it: those bytes are out of step, and a later receive
// must not take them for a frame.
TEST_F(SocketTest, AFailedFrameDropsWhatWasReadAhead) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  const std::string wellFormed = Bytes().raw("would be read as a frame").frame();
  ASSERT_TRUE(collector.send(Bytes().raw("good").frame() + Bytes().u32(kLimit + 1).raw(wellFormed).body()));
  unsigned rc = 99;
  auto buffer = receive(*connection, rc);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->bytes(), "good");
  EXPECT_EQ(receive(*connection, rc), nullptr);
  EXPECT_EQ(rc, 28u);
  EXPECT_EQ(connection->bufferedBytes(), 0u);
  EXPECT_EQ(receive(*connection, rc), nullptr);
  EXPECT_NE(rc, 0u);
  EXPECT_TRUE(collector.seesEndOfStream());
  EXPECT_TRUE(server_->deleteSocket(connection));
}

TEST_F(SocketTest, PeerEndingMidFrameGivesTerminatedOrError) {
  struct Case {
    const char* name;
    std::string bytes;
    bool reset;
    unsigned rc;
  } cases[] = {
      {"close before a frame", "", false, 16},
      {"close after two length bytes", std::string("\0\0", 2), false, 16},
      {"close inside the body", Bytes().u32(10).raw("abc").body(), false, 16},
      {"reset inside the body", Bytes().u32(10).raw("abc").body(), true, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    auto collector = std::make_unique<TestCollector>(port_);
    ZORSocketConnection* connection = accept(*collector);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(collector->send(c.bytes));
    if (c.reset) {
      // Let the bytes arrive first: a reset drops what is still in flight.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      collector->reset();
    } else {
      collector->close();
    }
    unsigned rc = 0;
    EXPECT_EQ(receive(*connection, rc), nullptr);
    EXPECT_EQ(rc, c.rc);
    const auto messages = socketMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Receive"), std::string::npos) << messages[0];
    EXPECT_TRUE(server_->deleteSocket(connection));
  }
}

// SIGPIPE keeps its default action here: without MSG_NOSIGNAL the process
// would end.
TEST_F(SocketTest, WriteToAClosedPeerFailsAndTheProcessLives) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL);

  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  collector.close();

  ZORBuffer out(*connection);
  out.bytes() = std::string(100, 'x');
  unsigned rc = 0;
  // The first write may still be taken; the peer answers it with a reset.
  for (int attempt = 0; attempt < 100 && rc == 0; ++attempt) {
    rc = out.send();
    if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rc, 15u);
  EXPECT_TRUE(ZORSocketConnection::lastError() == EPIPE || ZORSocketConnection::lastError() == ECONNRESET)
      << ZORSocketConnection::lastError();
  const auto messages = socketMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Send"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("A socket error has occurred"), std::string::npos) << messages[0];
}

TEST_F(SocketTest, SendToAPeerThatNeverReadsStalls) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  connection->setFrameStallSeconds(1);
  ZORBuffer out(*connection);
  out.bytes().assign(kLimit, 'x');
  std::promise<void> sent;
  std::thread watchdog([&, done = sent.get_future()] {
    // A send that never ends fails the test instead of hanging it.
    if (done.wait_for(std::chrono::seconds(4)) == std::future_status::timeout) shutdown(collector.fd(), SHUT_RDWR);
  });
  const auto start = Clock::now();
  EXPECT_EQ(out.send(), 30u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
  sent.set_value();
  watchdog.join();
  EXPECT_TRUE(socketMessages().empty());
  // Some of the frame went out: the connection is shut down behind it.
  EXPECT_TRUE(collector.seesEndOfStream(10000));
}

TEST_F(SocketTest, AcceptTimesOutAndDeleteSocketTakesOnlyItsOwn) {
  ZORReturnCode rc;
  EXPECT_EQ(server_->clientAccept(rc, 1), nullptr);
  EXPECT_EQ(rc, 30u);

  TestCollector first(port_), second(port_);
  ZORSocketConnection* a = accept(first);
  ZORSocketConnection* b = accept(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(server_->connectionCount(), 2u);

  // Neither another server's connection nor the listener itself is taken.
  ZORServerSocket other("127.0.0.1", 0, "Other", 5);
  TestCollector third(other.localPort());
  ZORSocketConnection* foreign = other.clientAccept(rc, 5);
  ASSERT_NE(foreign, nullptr);
  EXPECT_FALSE(server_->deleteSocket(foreign));
  EXPECT_FALSE(server_->deleteSocket(server_.get()));
  EXPECT_FALSE(server_->deleteSocket(nullptr));
  EXPECT_EQ(server_->connectionCount(), 2u);
  EXPECT_FALSE(third.seesEndOfStream(100));

  EXPECT_TRUE(server_->deleteSocket(a));
  EXPECT_FALSE(server_->deleteSocket(a));
  EXPECT_TRUE(first.seesEndOfStream());
  EXPECT_FALSE(second.seesEndOfStream(100));
  EXPECT_EQ(server_->connectionCount(), 1u);
  // The rest go with the server socket.
  server_.reset();
  EXPECT_TRUE(second.seesEndOfStream());
}

TEST_F(SocketTest, ListenAddressMustBeIPv4TextThatBinds) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(server_->getDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  const std::string inUse = "127.0.0.1";
  struct Case {
    const char* address;
    unsigned short port;
  } cases[] = {{"localhost", 0}, {"::1", 0}, {"256.1.1.1", 0}, {"127.0.0.1 ", 0}, {"127.1", 0}, {"127.0.0.1", port_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    capture_.clear();
    ZORServerSocket failed(c.address, c.port, "Server Socket", 100);
    EXPECT_EQ(failed.isOpen(), 0);
    EXPECT_EQ(failed.getReturnCode(), 15u);
    const auto messages = socketMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("bind or listen"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("Server Socket"), std::string::npos) << messages[0];
  }
}

// Lists, from a child shell, the sockets the child holds.
std::string socketsHeldByAChild() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/bin/sh", "-c", "ls -l /proc/$$/fd", nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string listing;
  char chunk[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0) listing.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(child, &status, 0);
  return listing;
}

std::string socketLink(int fd) {
  struct stat info {};
  fstat(fd, &info);
  return "socket:[" + std::to_string(info.st_ino) + "]";
}

TEST_F(SocketTest, ChildStartedAfterAnAcceptHoldsNeitherDescriptor) {
  TestCollector collector(port_);
  ZORSocketConnection* connection = accept(collector);
  ASSERT_NE(connection, nullptr);
  // A socket made without close-on-exec shows that the listing sees inheritance.
  const int inherited = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(inherited, -1);

  const std::string inheritedLink = socketLink(inherited);
  const std::string listing = socketsHeldByAChild();
  close(inherited);
  EXPECT_NE(listing.find(inheritedLink), std::string::npos) << listing;
  EXPECT_EQ(listing.find(socketLink(server_->getDescriptor())), std::string::npos) << listing;
  EXPECT_EQ(listing.find(socketLink(connection->getDescriptor())), std::string::npos) << listing;
}

TEST_F(SocketTest, ClientSocketConnectsOrRecordsTheFailure) {
  ZORClientSocket client(port_, "client", inet_addr("127.0.0.1"));
  ASSERT_EQ(client.isOpen(), 1);
  EXPECT_EQ(client.getReturnCode(), 0u);
  EXPECT_NE(fcntl(client.getDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
  ZORReturnCode acceptRc;
  ZORSocketConnection* accepted = server_->clientAccept(acceptRc, 5);
  ASSERT_NE(accepted, nullptr);
  ZORBuffer out(client);
  out.bytes() = "hello";
  EXPECT_EQ(out.send(), 0u);
  unsigned rc = 99;
  auto in = receive(*accepted, rc);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->bytes(), "hello");

  // A bound port without a listener refuses.
  const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
  ZORClientSocket refused(ntohs(address.sin_port), "refused", 0);
  close(closed);
  EXPECT_EQ(refused.isOpen(), 0);
  EXPECT_EQ(refused.getReturnCode(), 15u);
  EXPECT_EQ(ZORSocketConnection::lastError(), ECONNREFUSED);
  EXPECT_TRUE(capture_.contains("Bad return code 15 from connect.  Name = refused"));
}

TEST(SocketErrors, MapBySymbolicNameAndStayWithTheirThread) {
  const struct {
    int error;
    unsigned rc;
  } cases[] = {{EINTR, 27}, {EIO, 29},     {ENOMEM, 24},          {EACCES, 22},     {EMFILE, 23}, {ENOSR, 25},
               {EMSGSIZE, 28}, {EPROTONOSUPPORT, 26}, {EPIPE, 15}, {ECONNRESET, 15}, {0, 15}};
  for (const auto& c : cases) {
    errno = c.error;
    EXPECT_EQ(ZORSocketConnection::determineError(), c.rc) << c.error;
    EXPECT_EQ(ZORSocketConnection::lastError(), c.error);
  }

  errno = EIO;
  ZORSocketConnection::determineError();
  std::thread other([] {
    EXPECT_EQ(ZORSocketConnection::lastError(), 0);
    errno = EACCES;
    ZORSocketConnection::determineError();
  });
  other.join();
  EXPECT_EQ(ZORSocketConnection::lastError(), EIO);
}

TEST(SocketErrors, ConnectionIsEqualOnlyToItself) {
  ZORSocketConnection a, b;
  ZORCollectable plain;
  EXPECT_TRUE(a.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&plain));
  EXPECT_FALSE(a.isEqual(nullptr));
}

}  // namespace
