#include "agent/OnDemandWaits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "appserver/ApplicationServerBase.h"
#include "model/ResourceAnchor.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/GuardedOperation.h"
#include "runtime/ReturnCode.h"

namespace {

RAS1_Unit RAS1_unit{"ZORAODWT"};

std::atomic<ZOROnDemandWaits::CreateCall> createCall{&pthread_create};
std::atomic<std::size_t> notStartedCount{0};

// Under a process limit every read refuses again: one line, then at most
// one a minute with the count since.
constexpr std::chrono::minutes kRefusalTraceEvery{1};

}  // namespace

struct ZOROnDemandWaits::Collection {
  const ZORApplicationServerBase* server = nullptr;  // identity only
  std::string serverName;                            // for the trace, once the server may be gone
  std::unique_ptr<ZORResourceAnchor> pattern;
  std::chrono::steady_clock::time_point waitEnds;
  bool done = false;
  bool waitPassed = false;  // traced once
  unsigned code = 0;
};

ZOROnDemandWaits::~ZOROnDemandWaits() { joinAll(); }

// What the collection's thread takes over: the pin goes into the run, so
// the server's last pin, when it is this one, is dropped before the run
// reports its end.
struct ZOROnDemandWaits::Launch {
  ZOROnDemandWaits* waits;
  std::shared_ptr<Collection> collection;
  ServerPin server;
};

std::size_t ZOROnDemandWaits::running() {
  std::lock_guard hold(mutex_);
  return threads_;
}

std::size_t ZOROnDemandWaits::notStarted() { return notStartedCount.load(); }

ZOROnDemandWaits::CreateCall ZOROnDemandWaits::setCreateCall(CreateCall call) {
  return createCall.exchange(call ? call : &pthread_create);
}

void* ZOROnDemandWaits::runLaunch(void* launch) {
  std::unique_ptr<Launch> taken(static_cast<Launch*>(launch));
  ZOROnDemandWaits* waits = taken->waits;
  const std::shared_ptr<Collection> collection = std::move(taken->collection);
  ServerPin server = std::move(taken->server);
  taken.reset();
  waits->run(collection, std::move(server));
  return nullptr;
}

// Created through pthread directly, so a refusal is a result to answer
// with, never an exception out of a request's start.
int ZOROnDemandWaits::launch(const std::shared_ptr<Collection>& collection, const ServerPin& server) {
  auto* taken = new (std::nothrow) Launch{this, collection, server};
  if (!taken) return ENOMEM;
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    rc = createCall.load()(&id, &attributes, &ZOROnDemandWaits::runLaunch, taken);
    pthread_attr_destroy(&attributes);
  }
  if (rc != 0) delete taken;
  return rc;
}

ZOROnDemandWaits::Ticket ZOROnDemandWaits::start(const ServerPin& server, const ZORResourceAnchor& pattern) {
  Ticket ticket;
  if (!server) {
    ticket.code_ = ZORReturnCode::AppServerNotFound;
    return ticket;
  }
  std::unique_lock hold(mutex_);
  if (closing_) {
    ticket.ownThread_ = server;
    ticket.pattern_ = &pattern;
    return ticket;
  }
  std::size_t ofServer = 0;
  for (const auto& running : running_) {
    if (running->server != server.get()) continue;
    ++ofServer;
    if (running->pattern->getSampleType() == pattern.getSampleType() && pattern.doesItMatch(*running->pattern)) {
      ticket.collection_ = running;
      return ticket;
    }
  }
  if (ofServer >= kMaxPerServer) {
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "%zu on-demand collections of %s still running; the request goes on with what is stored", ofServer,
                  server->getServerName().c_str());
    return ticket;
  }
  auto collection = std::make_shared<Collection>();
  collection->server = server.get();
  collection->serverName = server->getServerName();
  collection->pattern.reset(pattern.clone());
  collection->waitEnds =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, kWaitMilliseconds.load()));
  running_.push_back(collection);
  ++threads_;
  const int refused = launch(collection, server);
  if (refused == 0) {
    ticket.collection_ = std::move(collection);
    return ticket;
  }
  // No thread to spare (a process or pids limit, or no memory for one).
  // Collecting on this thread instead would hold the request for each such
  // server in turn, far past its deadline: it goes on with what is stored,
  // as past the per-server cap, and the count stays true for joinAll.
  running_.remove(collection);
  --threads_;
  notStartedCount.fetch_add(1);
  ++untracedRefusals_;
  const Clock::time_point now = Clock::now();
  if (refusalTraced_ != Clock::time_point{} && now - refusalTraced_ < kRefusalTraceEvery) return ticket;
  const std::size_t refusals = std::exchange(untracedRefusals_, 0);
  refusalTraced_ = now;
  hold.unlock();
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR) {
    char reason[128];
    RAS1_Printf(RAS1_unit, __LINE__,
                "On-demand collection of sample type %d from %s not started: no thread could be made (%s); the "
                "request goes on with what is stored (%zu not started since the last such line, this one included)",
                static_cast<int>(pattern.getSampleType()), collection->serverName.c_str(),
                strerror_r(refused, reason, sizeof reason), refusals);
  }
  return ticket;
}

bool ZOROnDemandWaits::wait(std::vector<Ticket>& tickets, Clock::time_point until) {
  bool ended = true;
  // Those left to this thread first: the others run meanwhile.
  for (Ticket& ticket : tickets) {
    if (!ticket.ownThread_) continue;
    ticket.code_ = ticket.ownThread_->takeSample(ticket.pattern_);
    ticket.ownThread_.reset();
  }
  // Let go of after the lock: a collection whose run has ended goes with
  // the last ticket, and its pattern with it.
  std::vector<std::shared_ptr<Collection>> waited;
  std::unique_lock hold(mutex_);
  for (Ticket& ticket : tickets) {
    if (!ticket.collection_) continue;
    Collection& collection = *ticket.collection_;
    // Each collection's wait ends at its own time: one after another they
    // end no later than the last of them, never one time per server.
    changed_.wait_until(hold, std::min(collection.waitEnds, until), [&] { return collection.done || closing_; });
    if (collection.done) {
      ticket.code_ = collection.code;
      waited.push_back(std::move(ticket.collection_));
      continue;
    }
    ended = false;
    // A wait given up before the collection's time is not the collection's
    // to trace.
    const bool timePassed = !closing_ && Clock::now() >= collection.waitEnds;
    if (timePassed && !std::exchange(collection.waitPassed, true) && (RAS1_Flags(RAS1_unit) & RAS1_ERROR)) {
      RAS1_Printf(RAS1_unit, __LINE__,
                  "On-demand collection of sample type %d from %s still running after %ld ms; requests go on "
                  "with what is stored",
                  static_cast<int>(collection.pattern->getSampleType()), collection.serverName.c_str(),
                  kWaitMilliseconds.load());
    }
    waited.push_back(std::move(ticket.collection_));
  }
  hold.unlock();
  return ended;
}

unsigned ZOROnDemandWaits::takeSample(const ServerPin& server, const ZORResourceAnchor& pattern) {
  std::vector<Ticket> tickets;
  tickets.push_back(start(server, pattern));
  wait(tickets);
  return tickets.front().code();
}

void ZOROnDemandWaits::run(const std::shared_ptr<Collection>& collection, ServerPin server) {
  // A raise inside ends the collection as it ends a table request's, and
  // the requests still waiting get code 5.
  unsigned code = ZORReturnCode::ExceptionCaught;
  ZORGuardedOperation::run(RAS1_unit, "ZOROnDemandWaits :: run",
                           [&] { code = server->takeSample(collection->pattern.get()); });
  // The server may go with its last pin, here: before the count says so.
  server.reset();
  ZORThreadCaches::handBack();
  std::lock_guard hold(mutex_);
  collection->done = true;
  collection->code = code;
  running_.remove(collection);
  --threads_;
  changed_.notify_all();
}

void ZOROnDemandWaits::stopWaits() {
  std::lock_guard hold(mutex_);
  closing_ = true;
  changed_.notify_all();
}

void ZOROnDemandWaits::joinAll() {
  stopWaits();
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] { return threads_ == 0; });
}
