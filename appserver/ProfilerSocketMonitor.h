// The listener on the collector session port. It accepts one connection at
// a time, reads its first record, which must be a ping, and either hands a
// remote RVD client to the remote resource manager or checks a data
// collector's build levels, finds or creates its application server,
// answers the ping and hands the connection to that server.
//
// Lock order: the registry lock, then a server's connection lock, then the
// listener's mutex (a server disposing of its connection takes it), then the
// server socket's own lock. The listener's thread holds none of them while
// it waits for a connection.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "appserver/RefusedPingLimiter.h"
#include "runtime/AsynchronousTask.h"

class ZORApplicationServerBase;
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

 private:
  // Opens the port, retrying; false when stopped first.
  bool openServerSocket();
  void acceptLoop();
  void handleConnection(ZORSocketConnection* connection);
  // Answers a data collector's ping; the connection is closed unless a
  // server took it.
  void handleCollectorPing(ZORSocketConnection* connection, ZORPingRequest& ping);
  void handleRemoteClientPing(ZORSocketConnection* connection, ZORPingRequest& ping);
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
};
