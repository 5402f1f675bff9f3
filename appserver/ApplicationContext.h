// The registry of the monitored application servers: the list every walk
// over them takes the registry lock for, and the context file in which the
// agent remembers every server it has met. Its thread re-creates the
// remembered servers once the agent has started it.
//
// Lock order: the registry lock comes first, then the file mutex, then any
// server's locks. A server is listed as a shared pointer: removal and
// shutdown only unlink it under the exclusive lock, and whoever drops the
// last pin destroys it, outside the lock, so no exclusive holder ever waits
// for a server's threads or its connection lock. A thread that uses a server
// after releasing the lock pins it first.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/AsynchronousTask.h"
#include "runtime/Event.h"
#include "runtime/Lock.h"
#include "runtime/ReturnCode.h"

class ZORApplicationServer;
class ZORApplicationServerBase;

// What the context file's first line stands for; it keeps nothing.
class ZORGlobalContext {
 public:
  explicit ZORGlobalContext(char* line);
};

// Walks the listed servers in order. The caller holds the registry lock
// (at least shared) for as long as it iterates.
class ZORAppServerIterator {
 public:
  using ServerList = std::vector<std::shared_ptr<ZORApplicationServerBase>>;
  explicit ZORAppServerIterator(const ServerList& servers) : servers_(servers) {}
  virtual ~ZORAppServerIterator() = default;

  // The next server, null at the end.
  virtual ZORApplicationServerBase* operator()();
  // The current server; null before the first and after the last.
  virtual ZORApplicationServerBase* key() const;
  // The current server, pinned: usable after the lock is released.
  std::shared_ptr<ZORApplicationServerBase> pin() const;
  virtual void reset() { position_ = 0; }

 private:
  const ServerList& servers_;
  std::size_t position_ = 0;  // one past the current server
};

class ZORApplicationContext : public ZORAsynchronousTask {
 public:
  using ServerPin = std::shared_ptr<ZORApplicationServerBase>;
  static constexpr const char* kContextFileName = "zorapctx";
  // How long the thread waits after start before it loads the file.
  static constexpr long kLoadDelaySeconds = 5;

  // directory: the prefix the file name is appended to (the agent passes its
  // configuration path prefix). Tests pass a shorter load delay.
  explicit ZORApplicationContext(const char* directory, long loadDelaySeconds = kLoadDelaySeconds);
  // Stops the thread, then destroys every server still listed.
  ~ZORApplicationContext() override;
  ZORApplicationContext(const ZORApplicationContext&) = delete;
  ZORApplicationContext& operator=(const ZORApplicationContext&) = delete;

  // Lets the thread load the file.
  void start();
  // The registry thread: holds the registry lock exclusively from its start
  // until the remembered servers are listed.
  void backgroundProcessing() override;
  // Stops the thread first (a thread still waiting for start, or inside the
  // load delay, ends without loading or rewriting), then unlinks every
  // server; each is destroyed by its last pin.
  void shutdown() override;

  // The registry lock: 0 shared, 1 exclusive; the lock's result.
  int lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait = ZORLock::Wait);
  void release(ZORLock::LockRequestType type);
  ZORLock& getLock() { return registryLock_; }

  // A new iterator over the list, owned by the caller, who holds the lock.
  ZORAppServerIterator* getAppServerIterator() const;
  // Lists the server (the registry owns it from now on), rewrites the file
  // when asked, then logs message 7. Always 0.
  unsigned defineNewAppServer(ZORApplicationServerBase* server, bool writeFile);
  unsigned defineNewAppServer(ServerPin server, bool writeFile);
  // Under the shared lock: the first server whose registered subnode name
  // equals the text ignoring case, or null. The pinning form stays valid
  // after a removal.
  ZORApplicationServerBase* findAppServerMatchingSubnode(const char* subnode);
  ServerPin pinAppServerMatchingSubnode(const char* subnode);
  // Under the shared lock: the listed server's pin, or null once unlinked.
  ServerPin pin(const ZORApplicationServerBase* server);
  // 1 when no listed server has this registered subnode name (exact), else 0.
  int isSubNodeNameUnique(const char* subnode);
  // Rewrites the context file whole, crash-safe. Takes the registry lock
  // shared (an exclusive holder re-enters) and the file mutex, so a server's
  // own thread may rewrite while others hold the lock shared. Always 0.
  virtual unsigned writeContextFile();
  // Writes one server's line to the file being written. A server whose
  // identity would not read back as it is (see ZORContextRecord::
  // keepsIdentity) is left out, with a trace the first time: its collector's
  // next ping re-creates it as a new server would be. Always 0.
  unsigned writeContextRecord(const ZORApplicationServerBase* server);
  // The server a line of the file describes, or null: rc carries buildNew's
  // refusal; a line that names no server is skipped with a trace.
  ZORApplicationServer* createAppServerFromContextRecord(const char* line, ZORReturnCode& rc) const;
  ZORApplicationServer* createAppServerFromContextRecord(std::string_view line, ZORReturnCode& rc) const;
  // Deregisters the server's subnode (its refusal is returned, nothing
  // changed), then unlinks it and rewrites the file. 7 for null.
  unsigned deleteAppServerContext(ZORApplicationServerBase* server);

  // The listed servers, in order. Callers hold the registry lock.
  std::vector<ZORApplicationServerBase*> servers() const;
  const std::string& getContextFilePath() const { return path_; }
  // How many rewrites ran.
  std::size_t contextWrites() const { return writes_.load(std::memory_order_acquire); }

 private:
  // Reads the file under the exclusive lock; false when stopped midway.
  bool loadContextFile();
  // Writes text to the stream; remembers the first failure.
  void writeToStream(const std::string& text);
  void reportWriteFailure(const char* call, const std::string& file, int error);

  ZORGlobalContext* globalContext_ = nullptr;  // owned
  // Guards the list and the file; the first lock of the whole agent.
  ZORLock registryLock_{"ZORApplicationContext"};
  ZOREvent startEvent_;
  std::vector<ServerPin> servers_;  // under registryLock_
  std::string path_;
  long loadDelaySeconds_;
  // Serialises rewrites, which run under the shared lock: after the
  // registry lock, before any server lock.
  std::mutex fileMutex_;
  int stream_ = -1;          // under fileMutex_: open only while writing
  int streamError_ = 0;      // under fileMutex_: errno of the first failed write
  std::atomic<std::size_t> writes_{0};
  // Under fileMutex_: the listed servers already traced as left out.
  std::unordered_set<const ZORApplicationServerBase*> leftOut_;
};
