#include "agent/OnDemandWaits.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "appserver/ApplicationServerBase.h"
#include "model/ResourceAnchor.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/GuardedOperation.h"
#include "runtime/ReturnCode.h"

namespace {

RAS1_Unit RAS1_unit{"ZORAODWT"};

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

std::size_t ZOROnDemandWaits::running() {
  std::lock_guard hold(mutex_);
  return threads_;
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
  try {
    // The pin goes into the run, so the server's last pin, when it is this
    // one, is dropped before the run reports its end.
    std::thread([this, collection, pin = server]() mutable { run(collection, std::move(pin)); }).detach();
  } catch (...) {
    // No thread to spare (or no memory for one): the request collects on its
    // own, as it always did, and the count stays true for joinAll.
    running_.remove(collection);
    --threads_;
    ticket.ownThread_ = server;
    ticket.pattern_ = &pattern;
    return ticket;
  }
  ticket.collection_ = std::move(collection);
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
