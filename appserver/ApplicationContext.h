// The registry of application servers, as far as the server model uses it:
// its lock, its list, defining a server, the subnode-name check and the
// context-file rewrite. It owns the servers it lists.
//
// Lock order: the registry lock comes first, before any server's locks.
// Servers are destroyed outside it. The file mutex is a leaf that only
// serialises rewrites, so a server may ask for one under the shared lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "runtime/Lock.h"

class ZORApplicationServerBase;

class ZORApplicationContext {
 public:
  ZORApplicationContext();
  // Deletes every listed server (their threads end first).
  virtual ~ZORApplicationContext();
  ZORApplicationContext(const ZORApplicationContext&) = delete;
  ZORApplicationContext& operator=(const ZORApplicationContext&) = delete;

  // The registry lock: 0 shared, 1 exclusive; the lock's result.
  int lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait = ZORLock::Wait);
  void release(ZORLock::LockRequestType type);
  ZORLock& getLock() { return lock_; }

  // Appends the server (the registry owns it from now on), rewrites the file
  // when asked, then logs message 7. Always 0.
  unsigned defineNewAppServer(ZORApplicationServerBase* server, bool writeFile);
  // 1 when no listed server has this registered subnode name (exact), else 0.
  int isSubNodeNameUnique(const char* subnode);
  // Rewrites the context file. Always 0.
  virtual unsigned writeContextFile();

  // The listed servers, in order. Callers hold the registry lock.
  const std::vector<ZORApplicationServerBase*>& servers() const { return servers_; }
  // How many rewrites ran.
  std::size_t contextWrites() const { return writes_.load(std::memory_order_acquire); }

 private:
  ZORLock lock_{"ZORApplicationContext"};
  std::vector<ZORApplicationServerBase*> servers_;  // under lock_
  std::mutex fileMutex_;
  std::atomic<std::size_t> writes_{0};
};
