#include "transport/SocketConnection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Exception.h"
#include "runtime/HeapBlocks.h"
#include "runtime/Log.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"
#include "transport/Buffer.h"
#include "transport/FrameBudget.h"

static RAS1_Unit RAS1_unit{"ZORCSOCK"};

thread_local int ZORSocketConnection::LastError = 0;

namespace {

constexpr const char* kUnknownName = "**unknown**";

std::uintptr_t addressOf(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

std::uint32_t loadBig32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void storeBig32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The heap block a string holds: its capacity and the terminator, none
// while it is kept inline.
std::size_t blockOfText(const std::string& text) {
  return text.capacity() > ZORHeapBlocks::kInlineText ? ZORHeapBlocks::of(text.capacity() + 1) : 0;
}

// The block an empty string takes when it reserves n bytes: a capacity
// just past the inline one is doubled, any other is exact.
std::size_t blockOfReserve(std::size_t n) {
  if (n <= ZORHeapBlocks::kInlineText) return 0;
  return ZORHeapBlocks::of(std::max(n, 2 * ZORHeapBlocks::kInlineText) + 1);
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A negative time-out has passed already; beyond ten years is as good as
// no limit. The clamp keeps deadlines in the clock's range.
long clampSeconds(long seconds) {
  constexpr long kLongest = 10L * 365 * 24 * 3600;
  return seconds < 0 ? 0 : seconds > kLongest ? kLongest : seconds;
}

}  // namespace

// When a wait must end. Two limits, the earlier one winning: the caller's
// deadline for the whole frame (none for a time-out of 0), and the stall
// limit, which counts from the last progress once it applies. Without a
// time-out the clock is read only when a wait is needed, never on the fast
// path.
class ZORSocketConnection::Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // stallFromStart: the stall limit applies before any progress (sending);
  // otherwise from the first byte on (receiving, where the wait for a frame
  // to begin is the caller's business).
  Deadline(long frameSeconds, long stallSeconds, bool stallFromStart)
      : stall_(std::chrono::seconds(stallSeconds)), stallApplies_(stallFromStart) {
    if (frameSeconds == 0) return;
    hasFrameEnd_ = true;
    frameEnd_ = Clock::now() + std::chrono::seconds(clampSeconds(frameSeconds));
  }

  // The frame must end within the duration from now (or earlier, if the
  // caller's deadline is earlier).
  void limitFrame(Clock::duration within) {
    const Clock::time_point end = Clock::now() + within;
    if (!hasFrameEnd_ || end < frameEnd_) frameEnd_ = end;
    hasFrameEnd_ = true;
  }

  void progress() {
    begun_ = true;
    stallApplies_ = true;
    stallStarted_ = false;
  }
  bool begun() const { return begun_; }

  // Milliseconds a poll may wait: -1 without a limit, 0 once a limit has passed.
  int pollMilliseconds() {
    if (!hasFrameEnd_ && !stallApplies_) return -1;
    const Clock::time_point now = Clock::now();
    if (stallApplies_ && !stallStarted_) {
      stallStarted_ = true;
      stallEnd_ = now + stall_;
    }
    Clock::time_point end = stallApplies_ ? stallEnd_ : frameEnd_;
    if (hasFrameEnd_ && frameEnd_ < end) end = frameEnd_;
    if (end <= now) return 0;
    // Rounded up, so a poll never wakes just before the limit and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  Clock::duration stall_;
  Clock::time_point frameEnd_{};
  Clock::time_point stallEnd_{};
  bool hasFrameEnd_ = false;
  bool stallApplies_;
  bool stallStarted_ = false;
  bool begun_ = false;
};

ZORSocketConnection::ZORSocketConnection() { setName(nullptr); }

ZORSocketConnection::ZORSocketConnection(unsigned short port, const char* name) : port_(port) {
  descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor_ == -1) {
    returnCode_ = determineError();
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Unable to create new socket.  RC = %i",
                  static_cast<unsigned>(returnCode_));
  } else {
    open_ = 1;
    socketAddress_.sin_family = AF_INET;
    socketAddress_.sin_port = htons(port);
    socketAddress_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "New socket %X created  ZORSocketConnection = %" PRIXPTR,
                  static_cast<unsigned>(descriptor_), addressOf(this));
  }
  setName(name);
  LastError = 0;
}

ZORSocketConnection::ZORSocketConnection(int descriptor, unsigned short port, const char* name)
    : port_(port), descriptor_(descriptor), open_(1) {
  setName(name);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "New socket %X created for port %i ZORSocketConnection = %" PRIXPTR,
                static_cast<unsigned>(descriptor), port, addressOf(this));
}

ZORSocketConnection::~ZORSocketConnection() {
  if (descriptor_ == -1) return;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Socket %" PRIXPTR " %s being shut down", addressOf(this),
                printable(localName_).c_str());
  ::shutdown(descriptor_, SHUT_RDWR);
  ::close(descriptor_);
}

bool ZORSocketConnection::isEqual(const ZORCollectable* other) const {
  return other && other->isA() == ClassId && other == this;
}

void ZORSocketConnection::setName(const char* name) {
  name_ = name ? name : kUnknownName;
  localName_ = ZORUTF8Handler(name_).convertToLocalString();
}

void ZORSocketConnection::setConnectionName(const char* name) { setName(name); }

void ZORSocketConnection::shutdownSocket() {
  if (descriptor_ != -1) ::shutdown(descriptor_, SHUT_RDWR);
}

void ZORSocketConnection::interrupt() {
  interrupted_.store(true);
  shutdownSocket();
}

void ZORSocketConnection::setFrameStallSeconds(long seconds) {
  stallSeconds_ = seconds < 1 ? 1 : seconds > kFrameStallSeconds ? kFrameStallSeconds : seconds;
}

void ZORSocketConnection::setMinFrameBytesPerSecond(std::uint32_t bytesPerSecond) {
  minBytesPerSecond_ = bytesPerSecond < kMinFrameBytesPerSecond ? kMinFrameBytesPerSecond : bytesPerSecond;
}

unsigned ZORSocketConnection::determineError() {
  LastError = errno;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "LastError is %i \n", LastError);
  switch (LastError) {
    case EINTR: return InterruptedBySignal;
    case EIO: return SocketIOError;
    case ENOMEM: return InsufficientMemory;
    case EACCES: return PermissionDenied;
    case EMFILE: return DescriptorTableFull;
    case ENOSR: return InsufficientStreams;
    case EMSGSIZE: return MessageTooLong;
    case EPROTONOSUPPORT: return UnsupportedProtocol;
    default: return SocketError;
  }
}

void ZORSocketConnection::logSocketError(const char* caller, int line, const char* function,
                                         unsigned returnCode) const {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getAgentLog()) return;
  // A failure without a system error (a peer's close) shows errno 0, not
  // whatever an earlier call left behind.
  if (LastError == 0) errno = 0;
  env->getAgentLog()->LogError("zorcsock", caller, line, 79, function, name_,
                               ZORReturnCode::getDescription(returnCode),
                               ZORGetLastError(nullptr, LastError));
}

// A poll that hands the thread's caches back once it has waited
// kHandBackAfterMilliseconds: what the thread freed before (a filed batch, a
// decoded answer, a frame given up) is not kept while a peer takes its time,
// and a frame that streams in, a wait of microseconds between its pieces,
// never pays for a hand-back and the refill of the caches after it.
int ZORSocketConnection::pollHandingBack(pollfd& entry, int milliseconds, bool& handedBack) {
  if (!handedBack && milliseconds != 0) {
    const int first =
        milliseconds < 0 ? kHandBackAfterMilliseconds : std::min(milliseconds, kHandBackAfterMilliseconds);
    const int ready = ::poll(&entry, 1, first);
    if (ready != 0 || milliseconds == first) return ready;
    ZORThreadCaches::handBack();
    handedBack = true;
    if (milliseconds > 0) milliseconds -= first;
  }
  return ::poll(&entry, 1, milliseconds);
}

unsigned ZORSocketConnection::waitUntil(short events, Deadline& deadline) {
  bool handedBack = false;
  for (;;) {
    const int milliseconds = deadline.pollMilliseconds();
    if (milliseconds == 0) return SocketTimedOut;
    pollfd entry{descriptor_, events, 0};
    const int ready = pollHandingBack(entry, milliseconds, handedBack);
    if (ready == 0) continue;  // the limit is checked again above
    if (ready > 0) {
      if (!(entry.revents & POLLNVAL)) return 0;
      errno = EBADF;
    }
    const unsigned code = determineError();
    if (code != InterruptedBySignal) return code;
  }
}

unsigned ZORSocketConnection::waitForSocketOrTimeout(long seconds, int& descriptor) {
  // The bytes of the next frame may be here already, with nothing more to come.
  if (descriptor == descriptor_ && bufferedBytes() > 0) return 0;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(clampSeconds(seconds));
  bool handedBack = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{descriptor, POLLIN, 0};
    const int ready =
        pollHandingBack(entry, left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left), handedBack);
    if (ready == 0) {
      if (Clock::now() >= deadline) return SocketTimedOut;
      continue;
    }
    if (ready > 0) {
      if (!(entry.revents & POLLNVAL)) return 0;
      errno = EBADF;
    }
    const unsigned code = determineError();
    if (code != InterruptedBySignal) return code;
  }
}

unsigned ZORSocketConnection::testConnection() {
  const unsigned code = waitForSocketOrTimeout(0, descriptor_);
  return code == SocketTimedOut ? 0 : code;
}

bool ZORSocketConnection::peerHasClosed() const {
  if (descriptor_ == -1) return false;
  pollfd entry{descriptor_, POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::size_t ZORSocketConnection::takeBuffered(char* area, std::size_t length) {
  const std::size_t n = std::min(length, bufferedBytes());
  if (n == 0) return 0;
  std::memcpy(area, readAhead_.get() + readBegin_, n);
  readBegin_ += n;
  if (readBegin_ == readEnd_) readBegin_ = readEnd_ = 0;
  return n;
}

// What was read ahead first; then, while bytes are missing, one recv: into
// the read-ahead area for a small remainder, straight into the caller's area
// for one at least as large. Each recv that brings bytes is progress.
unsigned ZORSocketConnection::receiveBytes(char* area, std::size_t length, Deadline& deadline) {
  std::size_t got = takeBuffered(area, length);
  if (got > 0) deadline.progress();
  while (got < length) {
    const std::size_t missing = length - got;
    if (!readAhead_ && missing < kReadAheadBytes) readAhead_.reset(new (std::nothrow) char[kReadAheadBytes]);
    // Without an area (no memory for it) every read is direct.
    const bool direct = missing >= kReadAheadBytes || !readAhead_;
    const ssize_t n = direct ? ::recv(descriptor_, area + got, missing, MSG_DONTWAIT)
                             : ::recv(descriptor_, readAhead_.get(), kReadAheadBytes, MSG_DONTWAIT);
    if (n > 0) {
      deadline.progress();
      if (direct) {
        got += static_cast<std::size_t>(n);
      } else {
        readBegin_ = 0;
        readEnd_ = static_cast<std::size_t>(n);
        got += takeBuffered(area + got, missing);
      }
      continue;
    }
    if (n == 0) {
      LastError = 0;
      return SocketTerminated;
    }
    unsigned code;
    if (wouldBlock(errno)) {
      code = waitUntil(POLLIN, deadline);
    } else {
      code = determineError();
      if (code == InterruptedBySignal) code = 0;
    }
    if (code) return code;
  }
  return 0;
}

// The body grows as its bytes arrive: each step is read whole before the
// next is allocated. Capacities are exact (a fresh string reserves what it
// is asked for), so the buffer never holds more than the length announced.
// With a frame budget, each block is drawn before it is allocated and the
// one it replaces given back once freed: while a step is copied both are
// held, and both are counted.
unsigned ZORSocketConnection::receiveBody(std::string& body, std::uint32_t length, Deadline& deadline,
                                          std::size_t& drawn, bool& refused) {
  std::size_t got = 0;
  while (got < length) {
    const std::size_t next = std::min<std::size_t>(length, std::max(kFrameBufferStepBytes, 2 * got));
    if (next > body.capacity()) {
      const std::size_t oldBlock = blockOfText(body);
      const std::size_t block = blockOfReserve(next);
      if (frameBudget_) {
        if (const unsigned code = frameBudget_->draw(block); code != 0) {
          refused = true;
          return code;
        }
        drawn += block;
      }
      {
        std::string bigger;
        bigger.reserve(next);
        bigger.append(body, 0, got);
        body.swap(bigger);
      }
      assert(blockOfText(body) == block);
      if (frameBudget_ && oldBlock != 0) {
        frameBudget_->giveBack(oldBlock);
        drawn -= oldBlock;
      }
    }
    body.resize(next);
    const unsigned code = receiveBytes(body.data() + got, next - got, deadline);
    if (code) return code;
    got = next;
  }
  return 0;
}

unsigned ZORSocketConnection::receiveInto(char* area, int length) {
  if (length <= 0) return 0;
  Deadline deadline(0, stallSeconds_, false);
  return receiveBytes(area, static_cast<std::size_t>(length), deadline);
}

unsigned ZORSocketConnection::sendFrom(char* area, int length) {
  if (length <= 0) return 0;
  Deadline deadline(0, stallSeconds_, true);
  iovec part{area, static_cast<std::size_t>(length)};
  return sendBytes(&part, 1, deadline);
}

unsigned ZORSocketConnection::sendBytes(iovec* parts, int count, Deadline& deadline) {
  msghdr message{};
  while (count > 0) {
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      deadline.progress();
      // Drop what went out: whole parts, then the front of the next.
      auto sent = static_cast<std::size_t>(n);
      while (count > 0 && sent >= parts->iov_len) {
        sent -= parts->iov_len;
        ++parts;
        --count;
      }
      if (count > 0) {
        parts->iov_base = static_cast<char*>(parts->iov_base) + sent;
        parts->iov_len -= sent;
      }
      continue;
    }
    unsigned code;
    if (n == 0 || wouldBlock(errno)) {
      code = waitUntil(POLLOUT, deadline);
    } else {
      code = determineError();
      if (code == InterruptedBySignal) code = 0;
    }
    if (code) return code;
  }
  return 0;
}

unsigned ZORSocketConnection::Send(const ZORBuffer& buffer) {
  const std::string& body = buffer.bytes();
  if (descriptor_ == -1) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "No socket to send %zu bytes on", body.size());
    return ZORReturnCode::SocketNotConnected;
  }
  LastError = 0;
  if (body.size() > UINT32_MAX) {
    // A length word cannot say it: sending anything would put the stream out of step.
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Frame body of %zu bytes cannot be framed for %s", body.size(),
                  printable(localName_).c_str());
    LastError = EMSGSIZE;
    logSocketError("ZORSocketConnection::Send", __LINE__, "Send", MessageTooLong);
    return MessageTooLong;
  }

  unsigned char length[4];
  storeBig32(length, static_cast<std::uint32_t>(body.size()));
  // One sendmsg carries length and body: the same bytes as two writes, but
  // no delayed acknowledgement can hold the body behind the length.
  iovec parts[2] = {{length, sizeof length}, {const_cast<char*>(body.data()), body.size()}};
  Deadline deadline(0, stallSeconds_, true);
  const unsigned code = sendBytes(parts, body.empty() ? 1 : 2, deadline);
  if (code) {
    if (deadline.begun()) shutdownSocket();
    if (code == SocketTimedOut) {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "Send of %zu bytes on %s made no progress for %ld seconds%s", body.size(),
                    printable(localName_).c_str(), stallSeconds_,
                    deadline.begun() ? "; socket shut down" : "");
    } else {
      logSocketError("ZORSocketConnection::Send", __LINE__, "Send", code);
    }
    return code;
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) {
    RAS1_Printf(RAS1_unit, __LINE__, "Data sent across socket %s",
                printable(localName_).c_str());
    SnapHex(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  }
  return 0;
}

ZORBuffer* ZORSocketConnection::receive(ZORReturnCode& rc, long timeoutSeconds,
                                        TimeoutMessageRequired /*timeoutMessage*/) {
  rc = 0;
  if (descriptor_ == -1) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "No socket to receive on");
    rc = ZORReturnCode::SocketNotConnected;
    return nullptr;
  }
  LastError = 0;
  Deadline deadline(timeoutSeconds, stallSeconds_, false);

  // What the body drew on the frame budget, given back if it is freed; and
  // whether the budget refused it, which its owner reports, not this.
  std::size_t drawn = 0;
  bool refused = false;
  auto giveBackDrawn = [&] {
    if (frameBudget_ && drawn != 0) frameBudget_->giveBack(drawn);
    drawn = 0;
  };

  // Whatever ends a frame that has begun leaves the stream out of step:
  // the socket is shut down so no later read takes body bytes for a length.
  auto fail = [&](unsigned code, long long bodyLength) -> ZORBuffer* {
    rc = code;
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Bad return code from receive %i Name = %s", code,
                  printable(localName_).c_str());
    if (deadline.begun()) {
      discardReadAhead();
      shutdownSocket();
      // What the cut frame's body and its pieces took goes back now, not
      // whenever the thread next waits on a socket: after a cut it may wait
      // for its peer's new connection or its next turn.
      ZORThreadCaches::handBack();
      // An oversize length has its own line already; a refused body its owner's.
      if (code != MessageTooLong && !refused && !interrupted_.load() && (RAS1_Flags(RAS1_unit) & RAS1_ERROR)) {
        if (bodyLength < 0)
          RAS1_Printf(RAS1_unit, __LINE__,
                      "Length of a frame on %s ended unfinished with return code %u; socket shut down",
                      printable(localName_).c_str(), code);
        else
          RAS1_Printf(RAS1_unit, __LINE__,
                      "Frame body of %lld bytes on %s ended unfinished with return code %u; socket shut down",
                      bodyLength, printable(localName_).c_str(), code);
      }
    }
    if (code != SocketTimedOut && !refused && !quietReceiveErrors_ && !interrupted_.load())
      logSocketError("ZORSocketConnection::receive", __LINE__, "Receive", code);
    return nullptr;
  };

  unsigned char lengthBytes[4];
  unsigned code = receiveBytes(reinterpret_cast<char*>(lengthBytes), sizeof lengthBytes, deadline);
  if (code) return fail(code, -1);
  const std::uint32_t length = loadBig32(lengthBytes);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "About to receive message of length %u \n", length);

  if (length > kMaxFrameBodyBytes) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Frame length %u on connection %s is above the limit of %u bytes; socket shut down",
                  length, printable(localName_).c_str(), kMaxFrameBodyBytes);
    errno = EMSGSIZE;
    return fail(determineError(), length);
  }

  // From the length on, the whole frame has a deadline: a body dripped a
  // byte at a time within the stall limit still ends.
  deadline.limitFrame(std::chrono::seconds(stallSeconds_) +
                      std::chrono::milliseconds(static_cast<long long>(length) * 1000 / minBytesPerSecond_));

  ZORBuffer* buffer = nullptr;
  bool outOfStorage = false;
  try {
    buffer = new ZORBuffer(*this);
    // Straight into the buffer's own bytes: no second copy of the body.
    code = receiveBody(buffer->bytes(), length, deadline, drawn, refused);
  } catch (const std::bad_alloc&) {
    outOfStorage = true;
  } catch (...) {
    // A raise from the allocator unwinds past the unread body.
    delete buffer;
    giveBackDrawn();
    discardReadAhead();
    shutdownSocket();
    throw;
  }
  if (outOfStorage) {
    delete buffer;
    giveBackDrawn();
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Unable to allocate %u bytes for a frame from %s; socket shut down",
                  length, printable(localName_).c_str());
    discardReadAhead();
    shutdownSocket();
    rc = ZORReturnCode::OutOfStorage;
    ZORRaise(ZORException(ZORReturnCode::OutOfStorage, 1, 0, ZORException::MessageOnly,
                          ZORException::Error, ZORException::Display));
    return nullptr;
  }

  if (code) {
    delete buffer;
    giveBackDrawn();
    return fail(code, length);
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) {
    RAS1_Printf(RAS1_unit, __LINE__, "Data received from socket %s",
                printable(localName_).c_str());
    SnapHex(reinterpret_cast<const unsigned char*>(buffer->bytes().data()), static_cast<int>(length));
  }
  return buffer;
}
