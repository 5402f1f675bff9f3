// The on-demand collections that table requests start, each on a thread of
// its own, and how long a request waits for one. A collection ends when its
// server's collector or remote program answers or its own time-out passes
// (the socket receive time-out, five minutes by default); a request waits at
// most kWaitMilliseconds from the collection's start and then goes on with
// what is stored, so a peer that answers slowly, or a byte at a time, holds
// an operator's read no longer than that. The collection runs on and files
// what it gets for the next read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

class ZORApplicationServerBase;
class ZORResourceAnchor;

class ZOROnDemandWaits {
 public:
  using ServerPin = std::shared_ptr<ZORApplicationServerBase>;

  // How long requests wait for a collection, counted from its start; tests
  // shorten it.
  static inline std::atomic<long> kWaitMilliseconds{30000};
  // Collections of one server running at once. A request whose collection
  // would be one more goes on with what is stored: a server whose peer holds
  // every collection to its time-out keeps this many threads, no more.
  static constexpr std::size_t kMaxPerServer = 4;

  ZOROnDemandWaits() = default;
  // Waits for the collections still running (joinAll).
  ~ZOROnDemandWaits();
  ZOROnDemandWaits(const ZOROnDemandWaits&) = delete;
  ZOROnDemandWaits& operator=(const ZOROnDemandWaits&) = delete;

  // server->takeSample(pattern), or a running collection of the same server
  // whose pattern covers this one, waited for within the limit: its code
  // when it ended in time, else 0 (the stored samples are then the answer).
  // The pin keeps the server while the collection runs.
  unsigned takeSample(const ServerPin& server, const ZORResourceAnchor& pattern);

  // Refuses new collections (requests then run theirs on their own thread,
  // as without this) and waits until every running one has ended: at the
  // agent's stop, once its collectors and remote programs are let go.
  void joinAll();

  // Collections running now, for tests.
  std::size_t running();

 private:
  struct Collection;

  void run(const std::shared_ptr<Collection>& collection, ServerPin server);

  std::mutex mutex_;  // a leaf: no other lock is taken while it is held
  std::condition_variable changed_;
  std::list<std::shared_ptr<Collection>> running_;  // under mutex_
  std::size_t threads_ = 0;                           // under mutex_
  bool closing_ = false;                              // under mutex_
};
