// One connected stream socket that carries collector frames: a 4-byte
// big-endian body length, then the body. Nothing else is on the stream.
//
// A connection is used by one thread at a time (its owner serialises use).
// Every descriptor is close-on-exec, every send passes MSG_NOSIGNAL, and no
// socket option is set but the server socket's optional SO_REUSEADDR. Each
// read and write is tried without blocking first; only when it would block
// does the connection poll, so the fast path is one system call per item
// while the descriptor itself stays blocking.
//
// Reads go ahead of the frame: a connection refills an area of its own with
// one recv when it is empty, and frames are cut from it, so a batch of small
// frames costs a system call per area, not two per frame. Remainders of at
// least the area's size are read straight into the body. The invariant
// that goes with it: bytes may be waiting in the area while the descriptor
// is quiet, so every wait for a frame goes through waitForSocketOrTimeout
// (or testConnection), which looks at the area first; nothing polls the
// descriptor of a connection directly. Every wait that blocks hands the
// thread's allocator caches back once it has lasted a moment: a thread
// waiting on a peer keeps nothing it freed.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Collectable.h"
#include "runtime/ReturnCode.h"
#include "runtime/Utilities.h"

class ZORBuffer;
class ZORFrameBudget;

class ZORSocketConnection : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7FF4;

  // The largest body receive accepts. The length word is the peer's: it is
  // checked against this before anything is allocated for it.
  static constexpr std::uint32_t kMaxFrameBodyBytes = 16u * 1024u * 1024u;
  // Once a frame has begun (or a send is under way), this long without any
  // progress ends it with 30: a peer that stops mid-frame cannot hold the
  // reader or writer for ever.
  static constexpr long kFrameStallSeconds = 60;
  // Once a frame's length is in, its body must arrive at this rate at the
  // least: the frame's deadline is the stall limit plus the length at this
  // rate. Progress, however slow, no longer keeps a frame open for ever.
  static constexpr std::uint32_t kMinFrameBytesPerSecond = 64u * 1024u;
  // A body's buffer grows by doubling from this as its bytes arrive, never
  // past the announced length: a length word alone commits no more than this.
  static constexpr std::size_t kFrameBufferStepBytes = 64u * 1024u;
  // The read-ahead area, allocated at the first read. No larger than a body
  // step: what a peer can make a connection hold stays one step.
  static constexpr std::size_t kReadAheadBytes = 64u * 1024u;
  // A wait for a peer (a frame, the rest of one, room to send) that lasts
  // this long hands the thread's allocator caches back before it goes on
  // waiting. Shorter waits are a frame streaming in: a hand-back there
  // would only make the next record's blocks come from the arena again.
  static constexpr int kHandBackAfterMilliseconds = 2;

  // The return codes of this connection (descriptions in ZORReturnCode).
  enum SocketReturnCode : unsigned {
    SocketError = 15,
    SocketTerminated = 16,
    PermissionDenied = 22,
    DescriptorTableFull = 23,
    InsufficientMemory = 24,
    InsufficientStreams = 25,
    UnsupportedProtocol = 26,
    InterruptedBySignal = 27,
    MessageTooLong = 28,
    SocketIOError = 29,
    SocketTimedOut = 30,
  };

  // 1: a time-out is not to be reported as a message. No time-out is ever
  // reported as one, so it changes nothing.
  enum TimeoutMessageRequired : int { TimeoutMessage = 0, NoTimeoutMessage = 1 };

  // No socket: for connections that only record what they would send.
  ZORSocketConnection();
  // Creates an IPv4 stream socket with the address 127.0.0.1 and the port.
  // On failure the object lives with the open flag 0 and getReturnCode() set.
  ZORSocketConnection(unsigned short port, const char* name);
  // Wraps an accepted descriptor, which it then owns.
  ZORSocketConnection(int descriptor, unsigned short port, const char* name);
  // Shuts down both directions and closes the descriptor.
  ~ZORSocketConnection() override;
  // A connection owns its descriptor: it is never copied.
  ZORSocketConnection(const ZORSocketConnection&) = delete;
  ZORSocketConnection& operator=(const ZORSocketConnection&) = delete;

  unsigned short isA() const override { return ClassId; }
  // Only the same object.
  bool isEqual(const ZORCollectable* other) const override;

  // Sends one frame: the body's length and the body in one sendmsg, looping
  // on partial writes. 0 or a return code; a failure other than a stall is
  // also issued as message 79. A connection without a socket answers 11.
  virtual unsigned Send(const ZORBuffer& buffer);
  // Receives one frame into a new buffer bound to this connection (the
  // caller owns it), or null with rc set. A non-zero time-out is the
  // deadline for the whole frame; 0 waits for the first byte without limit.
  // Read failures are issued as message 79; time-outs and refusals of the
  // frame budget never are (rc is then the budget's code). A frame that
  // cannot be finished (oversize, stalled, failed, refused) shuts the
  // socket down, so no later read can take body bytes for a length.
  virtual ZORBuffer* receive(ZORReturnCode& rc, long timeoutSeconds,
                             TimeoutMessageRequired timeoutMessage = TimeoutMessage);

  // 0 when the descriptor is readable within the seconds (0 polls once),
  // 30 when not, else the mapped error. For this connection's own
  // descriptor, bytes already read ahead count as readable.
  unsigned waitForSocketOrTimeout(long seconds, int& descriptor);
  // Bytes read from the socket and not yet handed out.
  std::size_t bufferedBytes() const { return readEnd_ - readBegin_; }
  // Move exactly length bytes (0 at once for a length of 0 or below). The
  // wait for the first byte of receiveInto has no limit; after it, and for
  // every wait of sendFrom, the stall limit applies.
  unsigned receiveInto(char* area, int length);
  unsigned sendFrom(char* area, int length);

  // Saves the calling thread's errno in LastError and maps it by name.
  static unsigned determineError();
  // The errno the calling thread's last determineError saved.
  static int lastError() { return LastError; }

  // 0 when the socket is quiet or readable, else the wait's return code.
  unsigned testConnection();
  // Whether the peer has closed its end (or the socket failed), seen
  // without reading: bytes it sent before its close stay where they are.
  // For a connection that is read only when an answer is due, whose
  // peer's close no read would ever notice.
  bool peerHasClosed() const;
  void setConnectionName(const char* name);
  // Both directions, without closing the descriptor.
  void shutdownSocket();
  // Shuts the socket down from another thread, to end the exchange its
  // reader is in on purpose: the read it wakes fails with no message and
  // no error line (traced at detail only). Takes no lock and traces
  // nothing, so it may be called under a leaf lock; the caller keeps the
  // connection alive across the call.
  void interrupt();

  // What the bodies of the frames received from now on draw on before
  // their blocks are allocated (FrameBudget.h); null draws on nothing. The
  // owner of the reads sets it and keeps it alive while it is set.
  void setFrameBudget(ZORFrameBudget* budget) { frameBudget_ = budget; }
  ZORFrameBudget* getFrameBudget() const { return frameBudget_; }

  // Lowers the stall limit of this connection (clamped to 1..60 seconds).
  void setFrameStallSeconds(long seconds);
  // While set, a failed receive is traced but issues no message: a new
  // connection's first frame comes from a peer not yet known to be a
  // collector, and its read errors close it silently.
  void setQuietReceiveErrors(bool quiet) { quietReceiveErrors_ = quiet; }
  long getFrameStallSeconds() const { return stallSeconds_; }
  // Raises the rate a body must keep (never below kMinFrameBytesPerSecond),
  // which shortens the deadline of every frame.
  void setMinFrameBytesPerSecond(std::uint32_t bytesPerSecond);
  std::uint32_t getMinFrameBytesPerSecond() const { return minBytesPerSecond_; }

  unsigned short getPort() const { return port_; }
  int getDescriptor() const { return descriptor_; }
  int isOpen() const { return open_; }
  unsigned getReturnCode() const { return returnCode_; }
  const std::string& getName() const { return name_; }
  const std::string& getLocalName() const { return localName_; }
  const sockaddr_in& getSocketAddress() const { return socketAddress_; }

  static void* operator new(std::size_t size) { return ZORMemoryManager::operator new(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    ZORMemoryManager::operator delete(block, size);
  }

 protected:
  // What the subclasses' constructors record of a failure.
  void markFailed(unsigned returnCode) {
    open_ = 0;
    returnCode_ = returnCode;
  }
  sockaddr_in& socketAddress() { return socketAddress_; }
  // Issues message 79 for this connection with LastError's text; caller and
  // line are where the message reads as coming from.
  void logSocketError(const char* caller, int line, const char* function, unsigned returnCode) const;
  // Text of unknown content for a trace line (names come from collectors).
  static ZORDebug_PrintUTF8 printable(const std::string& text) {
    return ZORDebug_PrintUTF8(text.c_str(), static_cast<int>(text.size()));
  }

 private:
  class Deadline;

  unsigned receiveBytes(char* area, std::size_t length, Deadline& deadline);
  std::size_t takeBuffered(char* area, std::size_t length);
  // Drops what was read ahead: after a frame that could not be finished its
  // bytes are out of step, and the socket is shut down with them.
  void discardReadAhead() { readBegin_ = readEnd_ = 0; }
  // drawn: what the body's blocks drew on the frame budget, kept up to
  // date as it grows, so a failure can give it back.
  unsigned receiveBody(std::string& body, std::uint32_t length, Deadline& deadline, std::size_t& drawn,
                       bool& refused);
  unsigned sendBytes(iovec* parts, int count, Deadline& deadline);
  unsigned waitUntil(short events, Deadline& deadline);
  static int pollHandingBack(pollfd& entry, int milliseconds, bool& handedBack);
  void setName(const char* name);

  // The errno of the calling thread's last determineError: one per thread,
  // so a message never shows another thread's later error.
  static thread_local int LastError;

  unsigned short port_ = 0;
  sockaddr_in socketAddress_{};
  int descriptor_ = -1;
  int open_ = 0;
  ZORReturnCode returnCode_;
  std::string name_;
  std::string localName_;
  long stallSeconds_ = kFrameStallSeconds;
  std::uint32_t minBytesPerSecond_ = kMinFrameBytesPerSecond;
  bool quietReceiveErrors_ = false;
  ZORFrameBudget* frameBudget_ = nullptr;  // not owned
  std::atomic<bool> interrupted_{false};  // set by interrupt() from any thread
  // Owned by the receiving thread, like the frames themselves.
  std::unique_ptr<char[]> readAhead_;
  std::size_t readBegin_ = 0;
  std::size_t readEnd_ = 0;
};
