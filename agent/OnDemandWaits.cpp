#include "agent/OnDemandWaits.h"

#include <algorithm>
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

unsigned ZOROnDemandWaits::takeSample(const ServerPin& server, const ZORResourceAnchor& pattern) {
  if (!server) return ZORReturnCode::AppServerNotFound;
  std::shared_ptr<Collection> collection;
  {
    std::unique_lock hold(mutex_);
    if (closing_) {
      hold.unlock();
      return server->takeSample(&pattern);
    }
    std::size_t ofServer = 0;
    for (const auto& running : running_) {
      if (running->server != server.get()) continue;
      ++ofServer;
      if (running->pattern->getSampleType() == pattern.getSampleType() && pattern.doesItMatch(*running->pattern))
        collection = running;
    }
    if (!collection) {
      if (ofServer >= kMaxPerServer) {
        if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
          RAS1_Printf(RAS1_unit, __LINE__,
                      "%zu on-demand collections of %s still running; the request goes on with what is stored",
                      ofServer, server->getServerName().c_str());
        return 0;
      }
      collection = std::make_shared<Collection>();
      collection->server = server.get();
      collection->pattern.reset(pattern.clone());
      collection->waitEnds =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, kWaitMilliseconds.load()));
      running_.push_back(collection);
      ++threads_;
      try {
        // The pin goes into the run, so the server's last pin, when it is
        // this one, is dropped before the run reports its end.
        std::thread([this, collection, pin = server]() mutable { run(collection, std::move(pin)); }).detach();
      } catch (...) {
        // No thread to spare (or no memory for one): the request collects on
        // its own, as it always did, and the count stays true for joinAll.
        running_.remove(collection);
        --threads_;
        hold.unlock();
        return server->takeSample(&pattern);
      }
    }
    changed_.wait_until(hold, collection->waitEnds, [&] { return collection->done; });
    if (collection->done) return collection->code;
    if (!std::exchange(collection->waitPassed, true) && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "On-demand collection of sample type %d from %s still running after %ld ms; requests go on "
                  "with what is stored",
                  static_cast<int>(pattern.getSampleType()), server->getServerName().c_str(),
                  kWaitMilliseconds.load());
  }
  return 0;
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

void ZOROnDemandWaits::joinAll() {
  std::unique_lock hold(mutex_);
  closing_ = true;
  changed_.wait(hold, [&] { return threads_ == 0; });
}
