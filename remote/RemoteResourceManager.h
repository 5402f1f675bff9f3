// The remote resource manager: the proxy that collects resource data
// through remote client programs. It keeps one program per server that asked
// for one (started by that server's data collector, connected back to the
// collector session port with a token), the performance-data clients on each
// program, and the table of servers those clients reported. It routes each
// collection request to the client that serves the request's server.
//
// Lock order, outermost first: the client-program table lock -> a program's
// client-list lock -> the application-server table lock -> a service task's
// lock -> a request's lock. A program's ping lock is a leaf: the listener
// takes it under the client-program table lock (shared) and nothing is taken
// or awaited under it. No table or client-list lock is held while calling
// into a server, waiting on an event or joining a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "appserver/ResourceManagerProxy.h"
#include "runtime/Collectable.h"
#include "runtime/Lock.h"

class ZORCollectable;
class ZORRVDSample;

class ZORRemoteResourceManager : public ZORResourceManagerProxy {
 public:
  class AppServer;
  class DefineRVDClientRequest;
  class RemoteJVM;
  class RemoteJVMSocketRequest;
  class RemoteRVDClient;

  // The records of one answer, in arrival order.
  using SampleSet = std::vector<std::unique_ptr<ZORCollectable>>;

  static constexpr std::uint64_t DefineClientMask = 1ull << 35;
  static constexpr std::uint64_t SocketRequestMask = 1ull << 38;
  static constexpr std::uint64_t EnumerateMask = 1ull << 40;
  static constexpr std::uint64_t RefreshMask = 1ull << 41;
  static constexpr std::uint64_t PingMask = 0x10000;
  static constexpr std::uint64_t CollectAllMask = 0x7FFFFFFFFull;

  // Return codes of remote collection.
  enum : unsigned {
    RcClientExists = 138,
    RcUnexpectedData = 139,
    RcUnconnectedClient = 140,
    RcRemoteJVMGone = 141,
    RcRemoteException = 142,
    RcRemoteFatal = 143,
    RcHandshakeTimeout = 137,
    RcNotFullyInitialized = 151,
    RcStartInProcess = 168,
    RcRemoteTimedOut = 169,
    RcRemotePending = 170,
    RcNotConnectedToManager = 177,
    RcCollectionSuspended = 178,
  };

  // Waits and limits; a test lowers them on its manager before the first
  // define. A cap of 0 takes the server model's batch cap.
  struct Limits {
    std::chrono::seconds pingWait{300};
    int slice = 1;  // seconds of one receive or queue wait slice
    // Seconds between looks at an idle program's connection for its close:
    // nothing reads it while no answer is due.
    int idleCheck = 5;
    int programRetryLimit = 10;
    int clientRetryLimit = 10;
    std::size_t maxAnswerSamples = 0;
    std::size_t maxAnswerBytes = 0;
  };

  // What a lookup copies out of an entry under the table lock: the entry
  // itself may go as soon as the lock is released.
  struct EntryView {
    bool found = false;
    RemoteRVDClient* client = nullptr;
    std::string longName;
    int suspended = 0;
  };

  ZORRemoteResourceManager();
  // Stops every program and client, then destroys them and the entries.
  ~ZORRemoteResourceManager() override;

  // Stops every program, then its clients, outside the table lock; then
  // the proxy's own thread. When it returns no remote thread runs.
  void shutdown() override;
  ZORReturnCode enumerateApplicationServers() override;
  ZORReturnCode pingApplicationServers(ZORApplicationServerBase* server) override;
  ZORReturnCode refreshNameCache(ZORApplicationServerBase* server) override;
  ZORReturnCode process(EPMCollectionRequest* request, int markComplete) override;
  unsigned createRVDClient(ZORApplicationServerBase* server) override;
  int isThisPingExpected(ZORPingRequest* ping) override;
  int takeRemoteRVDSocket(ZORSocketConnection* connection, ZORPingRequest* ping) override;
  unsigned suspendCollectingResourceData(ZORApplicationServerBase* server) override;
  unsigned resumeCollectingResourceData(ZORApplicationServerBase* server) override;
  // Takes out the server's program (its thread and clients stopped outside
  // the locks), drops its entries without telling it, then answers what it
  // had queued here with 171.
  void releaseAppServer(ZORApplicationServerBase* server) override;

  virtual void setDelimiter(char delimiter);
  virtual ZORReturnCode handleAppServerSamples(const SampleSet& samples, RemoteRVDClient* client,
                                               ZORApplicationServerBase* server);
  // The entry, found under the table lock taken with the given type. The
  // pointer stays valid only while the caller itself holds that lock; other
  // callers use lookupAppServer.
  virtual AppServer* findAppServer(const ZORApplicationServerBase* server, ZORLock::LockRequestType type);
  // Only entries without a server match a name.
  virtual AppServer* findAppServerForName(const char* name, ZORLock::LockRequestType type);
  virtual void notifyAppServersAreConnected(RemoteRVDClient* client, int connected);

  ZORReturnCode processDefineRVDClientRequest(DefineRVDClientRequest* request);
  ZORReturnCode queueRequestToRVDClient(EPMCollectionRequest* request);
  void removeAppServersRelatedToClient(RemoteRVDClient* client);
  EntryView lookupAppServer(const ZORApplicationServerBase* server);

  static std::string fixupClassName(const char* name);
  static void parseDelimitedString(const char* text, std::string* parts, int count, char delimiter);

  int getSocketReceiveTimeout() const { return socketReceiveTimeout_.load(std::memory_order_acquire); }
  void setSocketReceiveTimeout(int seconds) { socketReceiveTimeout_.store(seconds, std::memory_order_release); }
  const std::string& getCollectorPortText() const { return collectorPortText_; }
  // The port request 42 names: the listener's bound port, else the
  // configured one.
  static int collectorPortForPrograms();
  Limits& limits() { return limits_; }
  const Limits& limits() const { return limits_; }

  // For tests: the program of a server (null when none), and table sizes.
  RemoteJVM* findProgram(const ZORApplicationServerBase* server);
  std::size_t programCount();
  std::size_t appServerCount();
  // Enumeration answers updating the server now.
  std::size_t updatesUnderWay(const ZORApplicationServerBase* server);

 private:
  // Takes every program out of the table.
  std::vector<std::unique_ptr<RemoteJVM>> takePrograms();
  // Stops each program's thread, then its clients'.
  static void stopPrograms(const std::vector<RemoteJVM*>& programs);
  bool tokenInUse(int token) const;  // under the client-program table lock
  // Ping or refresh through the entry's client (server given) or every
  // client not suspended (none given).
  ZORReturnCode roundOrOne(std::uint64_t mask, ZORApplicationServerBase* server);
  // An enumeration answer may update the server (make its entry, call it)
  // only between these two: false, and nothing may be done, when the server
  // is being released or the client or its program is stopping. Called
  // under the application-server table lock, so that the check and the
  // entry it allows are one step.
  bool beginServerUpdate(const ZORApplicationServerBase* server, RemoteRVDClient* client);
  void endServerUpdate(const ZORApplicationServerBase* server);
  // What the descriptions of one enumeration answer leave on their server.
  struct Described;
  // Makes the server's entry when it has none and gives the server what the
  // descriptions left, between the two above: 171, and nothing done, when
  // the update is refused.
  ZORReturnCode applyDescribed(const Described& described, RemoteRVDClient* client, ZORApplicationServerBase* server);

  // Owned. Lock order: before every other lock of remote collection.
  std::unordered_map<const ZORApplicationServerBase*, std::unique_ptr<RemoteJVM>> programs_;
  // Owned. Taken after a client-list lock, never the reverse.
  std::unordered_map<const ZORApplicationServerBase*, std::unique_ptr<AppServer>> appServers_;
  // Programs a shutdown has stopped; destroyed with the manager. Under
  // programsLock_, as is closing_ when set.
  std::vector<std::unique_ptr<RemoteJVM>> retired_;
  std::atomic<bool> closing_{false};
  // Entries without a server (none are made by the agent itself).
  std::vector<std::unique_ptr<AppServer>> namedAppServers_;
  ZORLock programsLock_{nullptr};
  ZORLock appServersLock_{nullptr};
  // Servers being released, and the enumeration answers updating each
  // server now: a release waits until its server has none left before it
  // drops the server's entries. A leaf, taken under the application-server
  // table lock or alone.
  std::mutex updatesMutex_;
  std::condition_variable updatesDone_;
  std::unordered_map<const ZORApplicationServerBase*, int> releasing_;  // under updatesMutex_
  std::unordered_map<const ZORApplicationServerBase*, int> updating_;   // under updatesMutex_
  std::atomic<int> socketReceiveTimeout_{300};
  std::string collectorPortText_;
  Limits limits_;
};

// One server a remote client reported.
class ZORRemoteResourceManager::AppServer : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7F8D;

  AppServer(ZORApplicationServerBase* server, const char* longName, RemoteRVDClient* client);
  AppServer(const char* fullName, const char* longName, RemoteRVDClient* client);
  ~AppServer() override = default;

  unsigned short isA() const override { return ClassId; }
  // Another entry of the same server; a collectable string naming it.
  bool isEqual(const ZORCollectable* other) const override;
  unsigned hash() const override { return hashKey_; }

  // Also sets the client's flag.
  void setCollectionSuspended(int suspended);
  int getCollectionSuspended() const { return suspended_; }
  // Tells the server it is (dis)connected; nothing without one.
  void notifyConnected(int connected);

  const std::string& getFullServerName() const { return fullServerName_; }
  const std::string& getServerLongName() const { return serverLongName_; }
  ZORApplicationServerBase* getAppServer() const { return server_; }
  RemoteRVDClient* getClient() const { return client_; }

 private:
  std::string fullServerName_;
  std::string serverLongName_;
  ZORApplicationServerBase* server_ = nullptr;  // not owned
  RemoteRVDClient* client_ = nullptr;           // not owned
  unsigned hashKey_ = 0;
  int suspended_ = 0;
};

// Asks for a client program and a client for the server.
class ZORRemoteResourceManager::DefineRVDClientRequest : public ZORResourceManagerProxy::EPMCollectionRequest {
 public:
  explicit DefineRVDClientRequest(ZORApplicationServerBase* server)
      : EPMCollectionRequest(DefineClientMask, server), requester_(server) {}
  ZORApplicationServerBase* getRequester() const { return requester_; }

 private:
  ZORApplicationServerBase* requester_;
};
