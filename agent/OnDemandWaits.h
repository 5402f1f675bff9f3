// The on-demand collections that table requests start, each on a thread of
// its own, and how long a request waits for them. A collection ends when its
// server's collector or remote program answers or its own time-out passes
// (the socket receive time-out, five minutes by default); a request waits at
// most kWaitMilliseconds from the collection's start and then goes on with
// what is stored, so a peer that answers slowly, or a byte at a time, holds
// an operator's read no longer than that. The collection runs on and files
// what it gets for the next read.
//
// A request of several servers starts every collection it needs before it
// waits on any (start), then waits for them together (wait): since each
// wait ends kWaitMilliseconds after its collection's start, the whole wait
// ends that long after the first start, however many servers hold theirs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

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

 private:
  struct Collection;

 public:
  // A request's part in one collection: the one it started or joined, one
  // it must make on its own thread (once waits are stopped), or none (it
  // goes on with what is stored). Its code is known once it has been
  // waited for.
  class Ticket {
   public:
    Ticket() = default;
    // The collection's code when it ended within the wait, else 0.
    unsigned code() const { return code_; }
    // The ticket stands for a collection that the wait has to look at.
    bool pending() const { return collection_ || ownThread_; }

   private:
    friend class ZOROnDemandWaits;
    std::shared_ptr<Collection> collection_;
    ServerPin ownThread_;                         // collected by wait, on the waiting thread
    const ZORResourceAnchor* pattern_ = nullptr;  // the caller's, alive until the wait ends
    unsigned code_ = 0;
  };

  ZOROnDemandWaits() = default;
  // Waits for the collections still running (joinAll).
  ~ZOROnDemandWaits();
  ZOROnDemandWaits(const ZOROnDemandWaits&) = delete;
  ZOROnDemandWaits& operator=(const ZOROnDemandWaits&) = delete;

  // Starts server->takeSample(pattern) on a thread of its own, or joins a
  // running collection of the same server whose pattern covers this one,
  // and returns without waiting. The pin keeps the server while the
  // collection runs; the pattern must outlive the ticket's wait. When no
  // thread can be made (a process or pids limit), the request goes on with
  // what is stored, as it does past kMaxPerServer: collecting on its own
  // thread would hold it for each held server in turn, past its deadline.
  Ticket start(const ServerPin& server, const ZORResourceAnchor& pattern);

  // Waits for the tickets' collections together, each no later than
  // kWaitMilliseconds after its start, none past `until` nor past
  // stopWaits; a ticket left to the caller's thread is collected here,
  // after the others have been started. Every ticket's code is set then.
  // True when every collection ended within the wait.
  using Clock = std::chrono::steady_clock;
  bool wait(std::vector<Ticket>& tickets, Clock::time_point until = Clock::time_point::max());

  // start and wait for one collection: its code when it ended in time,
  // else 0 (the stored samples are then the answer).
  unsigned takeSample(const ServerPin& server, const ZORResourceAnchor& pattern);

  // Ends every wait now and for good: waiting requests go on with what is
  // stored. New collections are refused (requests then run theirs on their
  // own thread, as without this). The collections keep running until their
  // peers let them go.
  void stopWaits();

  // stopWaits, then waits until every running collection has ended: at the
  // agent's stop, once its collectors and remote programs are let go.
  void joinAll();

  // Collections running now, for tests.
  std::size_t running();
  // Collections not made since the process began because no thread could
  // be made for them, for tests.
  static std::size_t notStarted();

  // The creation call of collection threads (pthread_create); tests replace
  // it to refuse a thread. Returns the call it replaces.
  using CreateCall = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static CreateCall setCreateCall(CreateCall call);

 private:
  struct Launch;
  static void* runLaunch(void* launch);
  void run(const std::shared_ptr<Collection>& collection, ServerPin server);
  // 0 once the collection's thread exists, else the creation call's error.
  int launch(const std::shared_ptr<Collection>& collection, const ServerPin& server);

  std::mutex mutex_;  // a leaf: no other lock is taken while it is held
  std::condition_variable changed_;
  std::list<std::shared_ptr<Collection>> running_;  // under mutex_
  std::size_t threads_ = 0;                           // under mutex_
  bool closing_ = false;                              // under mutex_
  // Refusals for want of a thread since the last one traced, and when that
  // was: a read under a process limit traces a line a minute, not one a
  // server.
  std::size_t untracedRefusals_ = 0;    // under mutex_
  Clock::time_point refusalTraced_{};  // under mutex_
};
