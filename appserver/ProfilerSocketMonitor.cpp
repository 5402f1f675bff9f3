/*
 * Listens on the collector port and turns each new connection's first frame into a ping that is
 * routed to the remote resource manager or to an application server. One thread opens the
 * listening socket, with retries, then runs a poll loop over the listening descriptor and every
 * connection still waiting for its first frame. Each waiting connection has its own deadline and
 * is read without blocking until its frame is whole; completed frames are handled in arrival order
 * and late ones are closed. Claimed pings are watched until their servers answer. socketMutex_
 * guards the socket pointers shared with shutdown, which sets the stop flag, shuts the listening
 * descriptor down and interrupts collector connections so the thread can stop its servers and
 * destroy the socket.
 */
#include "appserver/ProfilerSocketMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AgentServices.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/ResourceManagerProxy.h"
#include "appserver/ServerMessages.h"
#include "platform/BaseServices.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/Response.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace {

// Trace unit for every line printed here and for the per-minute limiter of peer-caused lines.
RAS1_Unit RAS1_unit{"ZORCPSMN"};

// Callers test the flag before formatting, so no message text is built when tracing is off.
bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

// Null when there is no agent services instance; every caller treats that as having no registry.
ZORApplicationContext* registryOfAgent() {
  ZORAgentServices* services = ZORAgentServices::instance();
  return services ? services->getRegistry() : nullptr;
}

// Gives back one shared hold of the registry lock.
class SharedRegistryHold {
 public:
  // Takes no lock itself: the caller must already hold a shared lock on the registry, because the
  // destructor releases one.
  explicit SharedRegistryHold(ZORApplicationContext& registry) : registry_(registry) {}
  ~SharedRegistryHold() { registry_.release(ZORLock::Shared); }
  SharedRegistryHold(const SharedRegistryHold&) = delete;
  SharedRegistryHold& operator=(const SharedRegistryHold&) = delete;

 private:
  ZORApplicationContext& registry_;
};

// The return code used when a waiting connection reaches its deadline with its frame still
// incomplete.
constexpr unsigned kTimedOut = ZORSocketConnection::SocketTimedOut;

}  // namespace

// Set by the constructor and cleared by the destructor, but only while it still points at that
// instance.
std::atomic<ZORProfilerSocketMonitor*> ZORProfilerSocketMonitor::pMonitor{nullptr};

// The texts given to peerLines_ follow the order of the PeerLine enum, one per kind; adding or
// moving a kind means moving its text too.
ZORProfilerSocketMonitor::ZORProfilerSocketMonitor(unsigned short port)
    : port_(port),
      peerLines_(RAS1_unit,
                 {
                     "new connections were closed at the limit of connections waiting for their first frame in the "
                     "last minute",
                     "new connections were closed at the budget of first-frame bytes in the last minute",
                     "new connections announcing a first frame over the limit were closed in the last minute",
                     "first frames of new connections were not read in the last minute",
                     "first records of new connections were not pings in the last minute",
                     "accepts failed in the last minute",
                     "pings were refused for their profiler build level in the last minute",
                     "pings were refused for their Workload Analysis build level in the last minute",
                     "new application servers were refused at the limit in the last minute",
                     "answers to pings were not sent in the last minute",
                     "collectors closed their connection before they were adopted in the last minute",
                 }) {
  // The instance is published last, with release order, so a reader that loads it with acquire
  // order sees the finished object.
  pMonitor.store(this, std::memory_order_release);
}

// The thread is stopped before the socket pointers are cleared, so the accept loop never uses a
// socket that is being destroyed.
ZORProfilerSocketMonitor::~ZORProfilerSocketMonitor() {
  shutdown();
  ZORProfilerSocketMonitor* self = this;
  // The exchange clears pMonitor only if it is still this instance, so a newer monitor stays
  // published.
  pMonitor.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> hold(socketMutex_);
  serverSocket_ = nullptr;
  ownedSocket_.reset();
}

// Order matters: the stop flag first, so the woken thread sees it, then the descriptor, then the
// collector connections, and only then the wait for the thread.
void ZORProfilerSocketMonitor::shutdown() {
  setStopFlag();
  {
    // A thread waiting in accept wakes at once, not at the end of its wait.
    std::lock_guard<std::mutex> hold(socketMutex_);
    // The descriptor is shut down, not closed, so it stays valid and the poll or accept on it
    // simply returns. The mutex keeps the thread from destroying the socket in the meantime.
    if (ownedSocket_ && ownedSocket_->getDescriptor() != -1) ::shutdown(ownedSocket_->getDescriptor(), SHUT_RDWR);
  }
  // The thread's stopping steps wait for every server's profiler thread,
  // which may sit in a long receive. Shutting every collector connection
  // down ends that at once; the thread then does the rest.
  if (getBackgroundThread()) interruptConnections(std::chrono::seconds(2));
  ZORAsynchronousTask::shutdown();
}

// Gives back an empty list when there is no registry or when the shared lock is not granted within
// the patience. With ten seconds of patience and 20 ms between tries, that is about 500 tries.
std::vector<ZORApplicationContext::ServerPin> ZORProfilerSocketMonitor::pinServers(
    std::chrono::steady_clock::duration patience, bool interrupt) {
  std::vector<ZORApplicationContext::ServerPin> servers;
  ZORApplicationContext* registry = registryOfAgent();
  if (!registry) return servers;
  // Bounded: a registry still loading (or never started) holds its lock
  // exclusively, and the servers it makes have no collector yet.
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  // A nonzero result means the shared lock was not granted; NoWait makes each try return at once.
  while (registry->lock(ZORLock::Shared, ZORLock::NoWait) != 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Registry lock not available: collector connections left to the registry");
      return servers;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The hold ends when the function returns, after the pins are taken, and the pins keep the
  // servers alive once the lock is gone.
  SharedRegistryHold hold(*registry);
  std::unique_ptr<ZORAppServerIterator> listed(registry->getAppServerIterator());
  while ((*listed)()) servers.push_back(listed->pin());
  // Interrupting happens under the shared lock and only for servers that are ZORApplicationServer;
  // other kinds are pinned but left alone.
  if (interrupt)
    for (const auto& server : servers)
      if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->interruptConnection();
  return servers;
}

void ZORProfilerSocketMonitor::interruptConnections(std::chrono::steady_clock::duration patience) {
  // The pins are discarded at once: only the interruption matters here.
  pinServers(patience, true);
}

void ZORProfilerSocketMonitor::traceGoneBeforeAdoption(const std::string& serverName, unsigned processId) {
  // note counts every occurrence, even with tracing off; only the first of the minute is printed.
  if (peerLines_.note(GoneBeforeAdoptionLine) != 1 || !traced(RAS1_ERROR)) return;
  RAS1_Printf(RAS1_unit, __LINE__,
              "Collector of application server %s (process id %u) closed its connection before it was adopted: "
              "not adopted",
              ZORDebug_PrintUTF8(serverName.c_str(), static_cast<int>(serverName.size())).c_str(), processId);
}

// Replaces only the pointer used for disposal; ownedSocket_ is untouched, and getListeningPort
// still reports the owned socket.
void ZORProfilerSocketMonitor::setServerSocket(ZORServerSocket* socket) {
  std::lock_guard<std::mutex> hold(socketMutex_);
  serverSocket_ = socket;
}

unsigned short ZORProfilerSocketMonitor::getListeningPort() {
  std::lock_guard<std::mutex> hold(socketMutex_);
  // A socket set by setServerSocket does not count here: without an owned socket the answer is 0.
  return ownedSocket_ ? ownedSocket_->localPort() : 0;
}

void ZORProfilerSocketMonitor::deleteSocket(ZORSocketConnection* connection) {
  // Null is ignored before the mutex is taken.
  if (!connection) return;
  std::lock_guard<std::mutex> hold(socketMutex_);
  if (serverSocket_) serverSocket_->deleteSocket(connection);
}

void ZORProfilerSocketMonitor::writeProductEvent(const char* unit, const char* function, int line,
                                                 const char* text) {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  // Without an environment or an event collector, the event is dropped silently.
  if (!env || !env->getProductEventCollector()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, so concurrent callers do not share the static
  // result of localtime.
  localtime_r(&now, &local);
  env->getProductEventCollector()->postProductEvent(unit, function, line, &local, 2, text);
}

// ---- The thread -----------------------------------------------------------------------

void ZORProfilerSocketMonitor::backgroundProcessing() {
  // Startup is reported before the port opens, so whoever starts the task does not wait through
  // the open's retries.
  startupCompleted(1);
  if (openServerSocket()) {
    if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "ZORProfilerSocketMonitor is ready for client connections");
    acceptLoop();
  }
  // Runs whether or not the socket opened: servers must drop their connections before the socket
  // that made them is destroyed.
  stopServers();
  std::lock_guard<std::mutex> hold(socketMutex_);
  // Cleared under the mutex, so deleteSocket and closeConnection on other threads find no socket
  // rather than a freed one.
  serverSocket_ = nullptr;
  ownedSocket_.reset();
}

bool ZORProfilerSocketMonitor::openServerSocket() {
  // The address only affects where the socket binds and the failure message; a null result is
  // taken as empty.
  const char* variable = BSS1_GetEnv("ZOR_LOCAL_ADDRESS", "");
  const std::string address = variable ? variable : "";
  // Each failed attempt is reported, then retried after kRetrySeconds, until one opens or a stop
  // is requested.
  while (!stopRequested()) {
    auto socket = std::make_unique<ZORServerSocket>(address.c_str(), port_, "Server Socket", kBacklog, true);
    if (socket->isOpen()) {
      std::lock_guard<std::mutex> hold(socketMutex_);
      // A shutdown that came meanwhile found no descriptor to shut down.
      if (stopRequested()) return false;
      ownedSocket_ = std::move(socket);
      serverSocket_ = ownedSocket_.get();
      return true;
    }
    socket.reset();
    // snprintf truncates an address too long for the buffer, so the message may be cut but never
    // overflows.
    char where[300];
    if (address.empty())
      std::snprintf(where, sizeof where, "%i", static_cast<int>(port_));
    else
      std::snprintf(where, sizeof where, "%s:%i", address.c_str(), static_cast<int>(port_));
    // Loaded once, so the message and the wait use the same number of seconds.
    const long retry = kRetrySeconds.load();
    zorServerMessage("ZORProfilerSocketMonitor::backgroundProcessing", __LINE__, 84, std::string(where),
                     static_cast<int>(retry));
    // Waits the retry time or until the wake event fires, then the loop checks the stop flag
    // again.
    getWakeEvent().waitWithTimeout(retry);
  }
  return false;
}

// ---- The accept loop: first frames side by side ---------------------------------------

struct ZORProfilerSocketMonitor::PendingConnection {
  // Invariants: lengthRead goes from 0 to 4. bodyLength is valid only once all four length bytes
  // are in. bodyRead never exceeds body.size(), which never exceeds bodyLength. The connection
  // becomes null once the entry has been handed on or closed.
  ZORSocketConnection* connection = nullptr;
  std::chrono::steady_clock::time_point deadline;
  unsigned char length[4] = {};
  std::size_t lengthRead = 0;
  std::uint32_t bodyLength = 0;
  std::string body;  // grows as its bytes arrive
  std::size_t bodyRead = 0;
};

// Reads until the socket has nothing more, so one wake takes in everything that has arrived. It
// first fills the four-byte length word, then the body.
ZORProfilerSocketMonitor::FrameProgress ZORProfilerSocketMonitor::readFirstFrame(PendingConnection& pending,
                                                                                 ZORReturnCode& rc) {
  const int descriptor = pending.connection->getDescriptor();
  for (;;) {
    char* area = nullptr;
    std::size_t wanted = 0;
    if (pending.lengthRead < sizeof pending.length) {
      area = reinterpret_cast<char*>(pending.length) + pending.lengthRead;
      wanted = sizeof pending.length - pending.lengthRead;
    } else {
      // A zero length completes as soon as the length word is in, with an empty body.
      if (pending.bodyRead == pending.bodyLength) return FrameProgress::Complete;
      // Room for what may come next, never past the announced length: a
      // length word alone commits no more than one step.
      if (pending.bodyRead == pending.body.size()) {
        // The body doubles only once it is full. With a step of S and a length of 5S, the sizes go
        // S, 2S, 4S and then 5S, capped at the length.
        const std::size_t next = std::min<std::size_t>(
            pending.bodyLength, std::max(ZORSocketConnection::kFrameBufferStepBytes, 2 * pending.bodyRead));
        pending.body.resize(next);
      }
      area = pending.body.data() + pending.bodyRead;
      wanted = pending.body.size() - pending.bodyRead;
    }
    // MSG_DONTWAIT keeps this receive from blocking whatever mode the descriptor is in.
    const ssize_t n = ::recv(descriptor, area, wanted, MSG_DONTWAIT);
    if (n > 0) {
      if (pending.lengthRead < sizeof pending.length) {
        pending.lengthRead += static_cast<std::size_t>(n);
        if (pending.lengthRead == sizeof pending.length) {
          const unsigned char* b = pending.length;
          // Big-endian: the bytes 00 00 01 2C give 300.
          pending.bodyLength = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                               static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
          // Checked before any body storage is allocated, so an oversized announcement costs
          // nothing but the four bytes.
          if (pending.bodyLength > kMaxFirstFrameBytes) {
            rc = ZORSocketConnection::MessageTooLong;
            return FrameProgress::TooLong;
          }
        }
      } else {
        pending.bodyRead += static_cast<std::size_t>(n);
      }
      continue;
    }
    // An orderly close by the peer before the frame is whole.
    if (n == 0) {
      rc = ZORSocketConnection::SocketTerminated;
      return FrameProgress::Failed;
    }
    // A receive interrupted by a signal is simply retried.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return FrameProgress::More;
    // Any other error ends the connection; determineError gives its reason.
    rc = ZORSocketConnection::determineError();
    return FrameProgress::Failed;
  }
}

void ZORProfilerSocketMonitor::closePending(PendingConnection& pending, const ZORReturnCode& why) {
  // Counted only while detail tracing is on, since note is called only then.
  if (traced(RAS1_DETAIL) && peerLines_.note(NotReadLine) == 1)
    RAS1_Printf(RAS1_unit, __LINE__, "First frame of a new connection not read: %s; connection closed",
                why.getDescription().c_str());
  closeConnection(pending.connection);
  // A null connection marks the entry for removal and keeps it from being closed twice.
  pending.connection = nullptr;
}

bool ZORProfilerSocketMonitor::acceptWaiting(ZORServerSocket& socket, std::vector<PendingConnection>& pending) {
  // Drains the backlog: it accepts until the listening socket reports nothing waiting.
  for (;;) {
    ZORReturnCode rc;
    // The listening descriptor does not block: an empty backlog ends the round.
    ZORSocketConnection* connection = socket.clientAccept(rc, 0);
    if (!connection) {
      // Read right after the failed accept, before anything else can change it.
      const int error = ZORSocketConnection::lastError();
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      // A failure caused by the shutdown of the descriptor is not reported.
      if (stopRequested()) return true;
      // Interrupted, aborted by the peer, out of descriptors: passing, and no
      // reason to stop listening for good.
      if (traced(RAS1_ERROR) && peerLines_.note(AcceptFailedLine) == 1)
        RAS1_Printf(RAS1_unit, __LINE__, "Accept failed: %s; listening goes on", rc.getDescription().c_str());
      // False makes the caller pause kAcceptErrorPauseSeconds before polling again.
      return false;
    }
    PendingConnection entry;
    entry.connection = connection;
    // Each deadline counts from that connection's own accept, so a connection accepted late gets
    // the full time.
    entry.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFirstFrameSeconds.load());
    pending.push_back(std::move(entry));
    // Past the bound the oldest goes: a flood of silent peers cannot take
    // every descriptor, and each newcomer still gets its own time.
    if (pending.size() > kMaxPendingConnections.load()) {
      if (traced(RAS1_ERROR) && peerLines_.note(PendingCapLine) == 1)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "More than %zu new connections wait for their first frame: the oldest is closed",
                    kMaxPendingConnections.load());
      closeConnection(pending.front().connection);
      pending.erase(pending.begin());
    }
  }
}

void ZORProfilerSocketMonitor::acceptLoop() {
  ZORServerSocket* socket = nullptr;
  {
    std::lock_guard<std::mutex> hold(socketMutex_);
    // The loop uses the owned socket even when setServerSocket has set another one for disposal.
    socket = ownedSocket_.get();  // only this thread deletes it
  }
  const int listening = socket->getDescriptor();
  // Accept runs only when poll has seen a connection; should it have gone
  // meanwhile, accept answers at once instead of waiting for the next.
  if (const int flags = ::fcntl(listening, F_GETFL); flags != -1) ::fcntl(listening, F_SETFL, flags | O_NONBLOCK);

  // Kept in accept order: only push_back and order-preserving erasures touch it, and eviction
  // relies on that.
  std::vector<PendingConnection> pending;  // oldest first
  std::vector<pollfd> watched;
  while (!stopRequested()) {
    // Wait for a connection, a first frame's bytes or the nearest deadline.
    watched.clear();
    // watched[0] is the listening descriptor and watched[i + 1] is pending[i]; the revents checks
    // below rely on that alignment.
    watched.push_back({listening, POLLIN, 0});
    // The wait is capped at kAcceptSeconds and shortened to the nearest first-frame or claim
    // deadline, so expiries are handled on time.
    auto wake = std::chrono::steady_clock::now() + std::chrono::seconds(kAcceptSeconds.load());
    for (const PendingConnection& entry : pending) {
      watched.push_back({entry.connection->getDescriptor(), POLLIN, 0});
      wake = std::min(wake, entry.deadline);
    }
    for (const auto& [server, watch] : claims_) wake = std::min(wake, watch.deadline);
    // Rounded up, so a deadline 0.3 ms away waits 1 ms instead of spinning on a zero timeout. A
    // deadline already past polls with 0, and very long waits are clamped to INT_MAX.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now()).count();
    // Thread caches are handed back before the thread may block in poll.
    ZORThreadCaches::handBack();
    const int ready = ::poll(watched.data(), watched.size(),
                             left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (stopRequested()) break;
    // With ready negative, no revents are read below; the pause keeps a persistent error from
    // spinning the loop.
    if (ready < 0 && errno != EINTR) {
      if (traced(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "Wait for connections failed: errno %d", errno);
      getWakeEvent().waitWithTimeout(kAcceptErrorPauseSeconds.load());
    }

    // What has arrived of each first frame; complete and failed ones leave.
    std::vector<PendingConnection> complete;
    // Total body capacity of the entries still waiting; moved-out and closed entries are skipped
    // by the continue statements.
    std::size_t held = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      PendingConnection& entry = pending[i];
      // POLLHUP and POLLERR also set revents, so a closed or failed peer is read too, and the read
      // reports why.
      if (ready > 0 && watched[i + 1].revents != 0) {
        ZORReturnCode rc;
        switch (readFirstFrame(entry, rc)) {
          case FrameProgress::Complete:
            complete.push_back(std::move(entry));
            // The moved-from entry is nulled so erase_if removes it; the frame now lives in
            // complete.
            entry.connection = nullptr;
            continue;
          case FrameProgress::Failed:
            closePending(entry, rc);
            continue;
          case FrameProgress::TooLong:
            // An oversized announcement is traced at error level on its own line and closed
            // directly, not through closePending.
            if (traced(RAS1_ERROR) && peerLines_.note(TooLongLine) == 1)
              RAS1_Printf(RAS1_unit, __LINE__,
                          "New connection announced a first frame of %u bytes, more than %u: connection closed",
                          static_cast<unsigned>(entry.bodyLength), static_cast<unsigned>(kMaxFirstFrameBytes));
            closeConnection(entry.connection);
            entry.connection = nullptr;
            continue;
          case FrameProgress::More:
            break;
        }
      }
      // Capacity is counted, not size, because the bytes allocated are what the budget bounds.
      held += entry.body.capacity();
    }
    std::erase_if(pending, [](const PendingConnection& entry) { return entry.connection == nullptr; });
    // Together the frames, waiting or complete and not yet handled, stay
    // within their budget: the oldest waiting ones go first.
    for (const PendingConnection& entry : complete) held += entry.body.capacity();
    // Waiting frames are evicted before complete ones, oldest first. With a 16 MiB budget, 17 MiB
    // held and 2 MiB in the oldest waiting frame, closing that frame leaves 15 MiB and the loop
    // stops.
    while (held > kMaxPendingBytes.load() && !(pending.empty() && complete.empty())) {
      std::vector<PendingConnection>& from = pending.empty() ? complete : pending;
      held -= from.front().body.capacity();
      if (traced(RAS1_ERROR) && peerLines_.note(PendingBudgetLine) == 1)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "New connections hold more than %zu bytes of first frames: the oldest is closed",
                    kMaxPendingBytes.load());
      closeConnection(from.front().connection);
      from.erase(from.begin());
    }

    // Each record in arrival order; one may wait for the registry, and
    // frames that arrive meanwhile are read before any deadline is judged.
    for (PendingConnection& entry : complete) {
      // After a stop, the remaining complete frames are closed unhandled.
      if (stopRequested()) {
        closeConnection(entry.connection);
        continue;
      }
      // This may wait for the registry lock; bytes that arrive meanwhile are still read in the
      // deadline pass below.
      handleFirstFrame(entry);
    }
    if (stopRequested()) break;

    // Deadlines: what has come by now is read once more before the end.
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pending.size();) {
      PendingConnection& entry = pending[i];
      if (entry.deadline > now) {
        ++i;
        continue;
      }
      ZORReturnCode rc;
      // One last read, so a frame completed while the thread was busy is handled instead of
      // closed.
      const FrameProgress progress = readFirstFrame(entry, rc);
      // Moved out before the erase, which invalidates the reference; i stays put because the next
      // entry moves into its place.
      PendingConnection expired = std::move(entry);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      if (progress == FrameProgress::Complete) {
        handleFirstFrame(expired);
      } else {
        // A frame that is merely incomplete is reported as timed out; a failed read reports its
        // own reason.
        closePending(expired, progress == FrameProgress::More ? ZORReturnCode(kTimedOut) : rc);
      }
      if (stopRequested()) break;
    }
    if (stopRequested()) break;
    expireClaims();

    // Accepting comes last, so new connections start with fresh deadlines and are first polled in
    // the next round.
    if (ready > 0 && watched[0].revents != 0 && !acceptWaiting(*socket, pending))
      getWakeEvent().waitWithTimeout(kAcceptErrorPauseSeconds.load());
  }
  // Connections still waiting at exit are closed; claims are forgotten without being answered.
  for (PendingConnection& entry : pending) closeConnection(entry.connection);
  claims_.clear();
}

void ZORProfilerSocketMonitor::watchClaim(const std::shared_ptr<ZORApplicationServerBase>& server) {
  // A server has one claim waiting at most; its watch is renewed when it
  // fires while a later claim still waits.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(ZORApplicationServerBase::kTestPingSeconds.load());
  // Keyed by the server's raw address, so a server has at most one watch.
  auto [watch, added] = claims_.try_emplace(server.get(), ClaimWatch{server, deadline});
  // A watch left by a server gone since, at the same address, is replaced.
  if (!added && watch->second.server.lock() != server) watch->second = ClaimWatch{server, deadline};
  // An existing watch keeps the earlier deadline: with 5 s left and a new claim giving 30 s, it
  // still fires in 5 s.
  watch->second.deadline = std::min(watch->second.deadline, deadline);
}

void ZORProfilerSocketMonitor::expireClaims() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = claims_.begin(); it != claims_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    std::optional<std::chrono::steady_clock::duration> left;
    // A server that is gone, or not a ZORApplicationServer, gives no remaining time, so its watch
    // is removed.
    if (auto server = it->second.server.lock())
      if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) left = concrete->expireClaim();
    if (left) {
      // expireClaim gave the time still left for a later claim, and the watch is re-armed from
      // now.
      it->second.deadline = now + *left;
      ++it;
    } else {
      it = claims_.erase(it);
    }
  }
}

void ZORProfilerSocketMonitor::handleFirstFrame(PendingConnection& pending) {
  ZORSocketConnection* connection = pending.connection;
  // The body is trimmed to the bytes actually read, then moved into the buffer, which leaves the
  // pending entry's body empty.
  pending.body.resize(pending.bodyRead);
  ZORBuffer frame(*connection, std::move(pending.body));
  handleConnection(connection, frame);
}

void ZORProfilerSocketMonitor::closeConnection(ZORSocketConnection* connection) {
  // Without a server socket nothing happens, and the connection's owner must dispose of it.
  std::lock_guard<std::mutex> hold(socketMutex_);
  if (serverSocket_) serverSocket_->deleteSocket(connection);
}

void ZORProfilerSocketMonitor::sendAnswer(ZORSocketConnection* connection, const ZORPingRequest& ping, int status,
                                          long long value) {
  ZORResponse answer(status, value, nullptr);
  // The ping's correlator is copied so the peer can match the answer to its request.
  answer.setCorrelatorId(ping.getCorrelatorId());
  const unsigned rc = answer.send(*connection);
  // A failed send is only traced, at most once a minute; the caller still decides whether to
  // close.
  if (rc != 0 && traced(RAS1_ERROR) && peerLines_.note(AnswerNotSentLine) == 1)
    RAS1_Printf(RAS1_unit, __LINE__, "Answer to the ping of process id %i not sent: %u",
                static_cast<int>(ping.getProcessId()), rc);
}

void ZORProfilerSocketMonitor::handleConnection(ZORSocketConnection* connection, ZORBuffer& frame) {
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(frame));
  // A null record from buildFromBuffer casts to null, so a frame that builds no record is treated
  // like a record that is not a ping.
  auto* ping = dynamic_cast<ZORPingRequest*>(record.get());
  if (!ping) {
    if (traced(RAS1_DETAIL) && peerLines_.note(NotAPingLine) == 1)
      RAS1_Printf(RAS1_unit, __LINE__, "First record of a new connection is not a ping; connection closed");
    closeConnection(connection);
    return;
  }
  // Sender kind 2 takes the remote-client path; any other value is treated as a data collector.
  if (ping->getSenderKind() == 2)
    handleRemoteClientPing(connection, *ping);
  else
    handleCollectorPing(connection, *ping);
}

void ZORProfilerSocketMonitor::handleRemoteClientPing(ZORSocketConnection* connection, ZORPingRequest& ping) {
  ZORAgentServices* services = ZORAgentServices::instance();
  ZORResourceManagerProxy* proxy = services ? services->getProxy() : nullptr;
  if (proxy && proxy->isThisPingExpected(&ping)) {
    // The program's connection outlives the server socket (which destroys
    // what it holds when the listener stops): it leaves the list first, and
    // whoever ends up with it destroys it.
    std::unique_ptr<ZORSocketConnection> detached;
    {
      std::lock_guard<std::mutex> hold(socketMutex_);
      // Released from the server socket's list so the connection survives that socket's
      // destruction; detached now owns it.
      if (serverSocket_) detached = serverSocket_->releaseSocket(connection);
    }
    // The connection was not on the socket's list; it is passed to closeConnection instead.
    if (!detached) {
      closeConnection(connection);
      return;
    }
    sendAnswer(connection, ping, 1, 0);
    if (proxy->takeRemoteRVDSocket(connection, &ping)) {
      // The proxy took the connection, so ownership is given up without deleting it.
      detached.release();
      return;
    }
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Connection of remote RVD process id %i not taken; closed",
                  static_cast<int>(ping.getProcessId()));
    // detached deletes the connection when it goes out of scope here.
    return;
  }
  // Past the minute's budget a guess is closed unanswered; the budget also
  // traces the refusal.
  if (refusals_.refuse(static_cast<int>(ping.getProcessId()))) sendAnswer(connection, ping, 0, 0);
  closeConnection(connection);
}

void ZORProfilerSocketMonitor::handleCollectorPing(ZORSocketConnection* connection, ZORPingRequest& ping) {
  const int pid = static_cast<int>(ping.getProcessId());
  if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "Receive PING request from process id %i", pid);

  const long long profilerLevel = ping.getProfilerBuildLevel();
  const long long workloadLevel = ping.getWorkloadBuildLevel();
  long long refusal = 0;
  if (profilerLevel < kRequiredProfilerLevel) {
    if (traced(RAS1_ERROR) && peerLines_.note(ProfilerLevelLine) == 1) {
      RAS1_Printf(RAS1_unit, __LINE__, "Error - Profiler build level for Process Id %i is incompatible with the agent",
                  pid);
      RAS1_Printf(RAS1_unit, __LINE__, "Required build level is %li.  Actual build level is %lld",
                  kRequiredProfilerLevel, profilerLevel);
    }
    // The product event is posted on every refusal, not limited like the trace lines.
    writeProductEvent(RAS1_unit.name, "ZORProfilerSocketMonitor::backgroundProcessing", __LINE__,
                      ZORUTF8Handler::createFromLocalString(
                          "ZORXXXXE Incompatible Data Collector Native Build Level Detected")
                          .c_str());
    refusal = 104;
  } else if (workloadLevel != 0 && workloadLevel < kRequiredWorkloadLevel) {
    if (traced(RAS1_ERROR) && peerLines_.note(WorkloadLevelLine) == 1) {
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Error - Workload Analysis build level for Process Id %i is incompatible with the agent", pid);
      RAS1_Printf(RAS1_unit, __LINE__, "Required build level is %li.  Actual build level is %lld",
                  kRequiredWorkloadLevel, workloadLevel);
    }
    writeProductEvent(RAS1_unit.name, "ZORProfilerSocketMonitor::backgroundProcessing", __LINE__,
                      ZORUTF8Handler::createFromLocalString("ZORXXXXE Incompatible Data Collector Build Level Detected")
                          .c_str());
    refusal = 105;
  }
  if (refusal != 0) {
    sendAnswer(connection, ping, 0, refusal);
    closeConnection(connection);
    return;
  }

  ZORApplicationContext* registry = registryOfAgent();
  if (!registry) {
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "No application-server registry: ping of process id %i refused", pid);
    // Refused with status 0 and value 0, like an unexpected remote ping.
    sendAnswer(connection, ping, 0, 0);
    closeConnection(connection);
    return;
  }

  // The owner is pinned: a removal meanwhile cannot free it under us.
  ZORApplicationContext::ServerPin owner;
  bool taken = false;
  bool claimed = false;
  std::size_t listedServers = 0;
  {
    // The registry thread holds the lock until the remembered servers are
    // listed; a shutdown meanwhile must not wait for it.
    while (registry->lock(ZORLock::Shared, ZORLock::NoWait) != 0) {
      // Closed without an answer, so a stop does not wait for the registry thread.
      if (stopRequested()) {
        closeConnection(connection);
        return;
      }
      getWakeEvent().waitWithMillisecondTimeout(50);
    }
    SharedRegistryHold hold(*registry);
    std::unique_ptr<ZORAppServerIterator> servers(registry->getAppServerIterator());
    // The first server answering 0 or RcPingClaimed owns the ping, and one answering
    // RcPingNotExpected ends the search. listedServers counts the servers visited, which is all of
    // them when no owner is found.
    while (ZORApplicationServerBase* server = (*servers)()) {
      ++listedServers;
      const ZORReturnCode rc = server->isThisYourPing(&ping);
      if (rc == 0 || rc == ZORApplicationServerBase::RcPingClaimed) {
        owner = servers->pin();
        claimed = rc != 0;
        break;
      }
      if (rc == ZORApplicationServerBase::RcPingNotExpected) {
        taken = true;
        break;
      }
    }
  }
  if (claimed) {
    // Its collector is connected: the server's profiler thread tests it
    // and answers, so the accept loop never waits on a collector.
    auto* concrete = dynamic_cast<ZORApplicationServer*>(owner.get());
    // On success the server's profiler thread answers, and the listener only watches the claim
    // until its deadline.
    if (concrete && concrete->claimPing(connection, &ping)) {
      watchClaim(owner);
      return;
    }
    // A claim the server does not take is refused like an unexpected ping.
    taken = true;
  }
  if (taken) {
    sendAnswer(connection, ping, 0, ZORApplicationServerBase::RcPingNotExpected);
    closeConnection(connection);
    return;
  }
  // The limit applies only to creating a server; a ping that an existing server owns passes at any
  // count.
  if (!owner && listedServers >= kMaxServers.load()) {
    refuseAtCap(connection, ping);
    return;
  }
  if (!owner) {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew(
        ping.getAppServerName().c_str(), ping.getServerRootDirectory().c_str(), ping.getWorkingDirectory().c_str(),
        nullptr, ping.getPlatform().c_str(), ping.getLocaleName().c_str(), nullptr,
        ZORApplicationServerBase::SupportedServer, 0, ZORApplicationServerBase::Active, rc, nullptr);
    if (!server) {
      // The build failure's return code goes to the peer as the answer's value.
      sendAnswer(connection, ping, 0, static_cast<unsigned>(rc));
      closeConnection(connection);
      return;
    }
    // The pin takes ownership of the new server before it is defined in the registry.
    owner.reset(server);
    registry->defineNewAppServer(owner, true);
  }
  // Answered before the handoff, with the agent's product build level.
  sendAnswer(connection, ping, 1, ZORAgentServices::ProductBuildLevel);
  // From here the connection is the server's, unless it declines it.
  if (owner->foundProfiler(connection, &ping) == 0) closeConnection(connection);
}

void ZORProfilerSocketMonitor::refuseAtCap(ZORSocketConnection* connection, const ZORPingRequest& ping) {
  // Printed whenever it is the first of the minute, without the trace-flag test used elsewhere.
  if (peerLines_.note(ServerCapLine) == 1) {
    const std::string& name = ping.getAppServerName();
    const std::string& root = ping.getServerRootDirectory();
    RAS1_Printf(RAS1_unit, __LINE__,
                "Application server limit of %zu reached: new application server %s (root %s) of process id %i "
                "refused; further refusals are traced once a minute",
                kMaxServers.load(), ZORDebug_PrintUTF8(name.c_str(), static_cast<int>(name.size())).c_str(),
                ZORDebug_PrintUTF8(root.c_str(), static_cast<int>(root.size())).c_str(),
                static_cast<int>(ping.getProcessId()));
  }
  sendAnswer(connection, ping, 0, ZORApplicationServerBase::RcSubnodeNotUnique);
  closeConnection(connection);
}

// ---- Stopping ---------------------------------------------------------------------------

void ZORProfilerSocketMonitor::stopServers() {
  ZORApplicationContext* registry = registryOfAgent();
  if (!registry) return;
  // Pinned without interruption; interrupting happens below, together with stopping each thread.
  std::vector<ZORApplicationContext::ServerPin> servers = pinServers(std::chrono::seconds(10), false);
  if (servers.empty()) return;
  {
    // Unlike pinServers, this waits for the shared lock without giving up.
    ZORLockGuard hold(registry->getLock(), ZORLock::Shared);
    for (const auto& server : servers) {
      // A profiler thread may sit in a long receive: its descriptor is shut
      // down first, so the exchange ends and the thread can stop.
      if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->interruptConnection();
      // Each server's connection is interrupted just before its thread is stopped, so a thread
      // blocked in a receive can finish.
      server->stopProfilerMonitorThread(1);
    }
  }
  // The server socket goes next and destroys every connection it accepted:
  // no server may hold on to one.
  for (const auto& server : servers)
    if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->forgetConnection();
}
