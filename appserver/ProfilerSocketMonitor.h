// The listener on the collector session port. Its loop only accepts and
// reads first frames: new connections wait for their first record side by
// side (one poll over the listening socket and every pending connection,
// each with its own deadline), so a silent peer holds up no other. The first
// record must be a ping; the listener either hands a remote RVD client to
// the remote resource manager or checks a data collector's build levels,
// finds or creates its application server, answers the ping and hands the
// connection to that server, whose profiler thread runs the exchanges of
// the adoption. A ping for a server whose collector is connected is handed
// over unanswered (a claim): that server's profiler thread tests its
// collector and answers. The listener never waits on a server; it only
// answers a claim that waited past the test's limit behind a busy exchange.
//
// Lock order: the registry lock, then a server's connection lock, then the
// listener's mutex (a server disposing of its connection takes it), then the
// server socket's own lock. The listener's thread holds none of them while
// it waits for a connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/RefusedPingLimiter.h"
#include "runtime/AsynchronousTask.h"
#include "runtime/ReturnCode.h"

class ZORApplicationServerBase;
class ZORBuffer;
class ZORPingRequest;
class ZORServerSocket;
class ZORSocketConnection;

class ZORProfilerSocketMonitor : public ZORAsynchronousTask {
 public:
  static constexpr long kRequiredProfilerLevel = 6005159;
  static constexpr long kRequiredWorkloadLevel = 6005164;
  static constexpr int kBacklog = 100;
  // Waits of the thread; tests shorten them. The first frame of a new
  // connection must arrive whole within kFirstFrameSeconds, so a silent
  // peer cannot hold up the accept loop.
  static inline std::atomic<long> kFirstFrameSeconds{10};
  static inline std::atomic<long> kAcceptSeconds{60};
  static inline std::atomic<long> kRetrySeconds{60};
  // After an accept failure other than a time-out.
  static inline std::atomic<long> kAcceptErrorPauseSeconds{1};
  // New connections waiting for their first frame at once; past it the
  // oldest is closed. The bytes their frames may hold together, complete
  // ones not yet handled included; past it, likewise.
  static inline std::atomic<std::size_t> kMaxPendingConnections{64};
  static inline std::atomic<std::size_t> kMaxPendingBytes{16u * 1024u * 1024u};
  // A first frame announcing more is no ping (a ping is a few hundred
  // bytes): the connection is closed once its length word is read, before
  // any of its body is kept. It also bounds every name, root and directory
  // a ping can bring, and so the context file.
  static constexpr std::uint32_t kMaxFirstFrameBytes = 64u * 1024u;
  // Listed application servers at most: a ping that would make one more is
  // refused like a failed buildNew (175). A server that claims the ping is
  // always taken. Tests lower it.
  static inline std::atomic<std::size_t> kMaxServers{256};

  // The live instance, or null.
  static std::atomic<ZORProfilerSocketMonitor*> pMonitor;

  // Becomes the instance.
  explicit ZORProfilerSocketMonitor(unsigned short port);
  ~ZORProfilerSocketMonitor() override;
  ZORProfilerSocketMonitor(const ZORProfilerSocketMonitor&) = delete;
  ZORProfilerSocketMonitor& operator=(const ZORProfilerSocketMonitor&) = delete;

  void backgroundProcessing() override;
  // Sets the stop flag and shuts the listening descriptor down, which wakes
  // the accept at once; then waits for the thread as every task does.
  void shutdown() override;

  // Hands the connection to the server socket, which closes and frees it.
  // Without a server socket nothing happens: its owner disposes of it.
  void deleteSocket(ZORSocketConnection* connection);
  // Posts an error product event stamped with the local time.
  static void writeProductEvent(const char* unit, const char* function, int line, const char* text);

  unsigned short getPort() const { return port_; }
  // The port the listening socket is bound to; 0 while not listening.
  unsigned short getListeningPort();
  // A server socket this listener does not own, whose connections it
  // disposes of, for tests that accept connections themselves.
  void setServerSocket(ZORServerSocket* socket);
  // For a server's profiler thread: a collector handed over closed its
  // connection before it was adopted. A peer can do so as often as it
  // connects: traced once a minute, the others counted.
  void traceGoneBeforeAdoption(const std::string& serverName, unsigned processId);

 private:
  // A new connection waiting for its first frame.
  struct PendingConnection;
  enum class FrameProgress { More, Complete, Failed, TooLong };
  // Lines a peer can cause once per connection: each kind is traced at most
  // once a minute, and the others are counted (see ZORMinuteTraceLimiter).
  enum PeerLine : std::size_t {
    PendingCapLine,
    PendingBudgetLine,
    TooLongLine,
    NotReadLine,
    NotAPingLine,
    AcceptFailedLine,
    ProfilerLevelLine,
    WorkloadLevelLine,
    ServerCapLine,
    AnswerNotSentLine,
    GoneBeforeAdoptionLine,
    PeerLineKinds
  };
  // A claimed ping waiting on a server's profiler thread, watched for the
  // connectivity test's limit.
  struct ClaimWatch {
    std::weak_ptr<ZORApplicationServerBase> server;
    std::chrono::steady_clock::time_point deadline;
  };

  // Opens the port, retrying; false when stopped first.
  bool openServerSocket();
  void acceptLoop();
  // Reads what has arrived of the first frame without waiting; on Failed,
  // rc says why.
  static FrameProgress readFirstFrame(PendingConnection& pending, ZORReturnCode& rc);
  // Accepts every connection waiting in the backlog; false after an accept
  // failure other than an empty backlog.
  bool acceptWaiting(ZORServerSocket& socket, std::vector<PendingConnection>& pending);
  void closePending(PendingConnection& pending, const ZORReturnCode& why);
  // The first frame is in: the record is built and handled.
  void handleFirstFrame(PendingConnection& pending);
  void handleConnection(ZORSocketConnection* connection, ZORBuffer& frame);
  // Answers a data collector's ping; the connection is closed unless a
  // server took it.
  void handleCollectorPing(ZORSocketConnection* connection, ZORPingRequest& ping);
  void handleRemoteClientPing(ZORSocketConnection* connection, ZORPingRequest& ping);
  // Answers every watched claim that has waited past its limit.
  void expireClaims();
  void watchClaim(const std::shared_ptr<ZORApplicationServerBase>& server);
  // A new server past kMaxServers: answered 175 and closed, traced at most
  // once a minute.
  void refuseAtCap(ZORSocketConnection* connection, const ZORPingRequest& ping);
  void sendAnswer(ZORSocketConnection* connection, const ZORPingRequest& ping, int status, long long value);
  void closeConnection(ZORSocketConnection* connection);
  void stopServers();
  // Pins every listed server, waiting at most the patience for the registry
  // lock; with interrupt, shuts each server's collector connection down.
  std::vector<std::shared_ptr<ZORApplicationServerBase>> pinServers(std::chrono::steady_clock::duration patience,
                                                                    bool interrupt);
  void interruptConnections(std::chrono::steady_clock::duration patience);

  unsigned short port_;
  // Guards the socket pointers and deleting the socket; shutdown takes it
  // to shut the descriptor down.
  std::mutex socketMutex_;
  std::unique_ptr<ZORServerSocket> ownedSocket_;   // under socketMutex_
  ZORServerSocket* serverSocket_ = nullptr;        // under socketMutex_: owned or a test's
  // Refused remote-client pings: answered and traced within a budget.
  ZORRefusedPingLimiter refusals_;
  ZORMinuteTraceLimiter peerLines_;
  // The listener thread's own: at most one per server (keyed by it).
  std::map<const ZORApplicationServerBase*, ClaimWatch> claims_;
};
