// The two threads of ZORApplicationServerBase and the requests other
// threads queue for the profiler thread; resource-data collection through
// the remote resource manager.
#include <exception>
#include <memory>

#include "appserver/AgentServices.h"
#include "appserver/ApplicationServerBase.h"
#include "appserver/ResourceManagerProxy.h"
#include "appserver/ServerMessages.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/RecoverableThread.h"
#include "runtime/Time.h"
#include "samples/AppServerSample.h"

namespace {

// Trace unit for this file; its flags gate the dump and detail output, and every RAS1_Printf here
// reports through it.
RAS1_Unit RAS1_unit{"ZORCASTH"};

// Agent time as a signed value, so a deadline minus now can go negative once the deadline has
// passed, and the wait is then skipped.
std::int64_t agentNow() { return static_cast<std::int64_t>(ZORTime::now().value()); }

// Returns null when the agent services instance is missing. Callers treat null as no collector: an
// on-demand sample fails with RcNoRVDCollector, and a resource-data round is skipped.
ZORResourceManagerProxy* proxyOfAgent() {
  ZORAgentServices* services = ZORAgentServices::instance();
  return services ? services->getProxy() : nullptr;
}

}  // namespace

// The end of the profiler thread, on every way out of its body. One hold of
// the server lock sets the stop flag, answers every queued request with 21
// and clears the thread field: from then on a request fails at once, and
// none can be queued for a thread that will not serve it. A thread ended by
// a raise also drops its collector and makes the server inactive, as a
// socket error does, so the collector's reconnect finds the server free and
// starts a new thread.
class ZORApplicationServerBase::ProfilerStoppingSteps {
 public:
  // Keeps the count of exceptions in flight at construction, so the destructor can tell a body
  // that ends by a raise from one that breaks out of its loop.
  explicit ProfilerStoppingSteps(ZORApplicationServerBase& server)
      : server_(server), uncaught_(std::uncaught_exceptions()) {}
  ~ProfilerStoppingSteps() {
    // A raise out of the monitor body makes the count exceed the stored one; a normal break leaves
    // the two equal.
    const bool raised = std::uncaught_exceptions() > uncaught_;
    if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
      RAS1_Printf(RAS1_unit, __LINE__, "MSG_APP_SERVER_BACKGROUND_PROFILER_STOPPED error %u", lastResult);
    // Goes through zorServerMessage, so it stays silent under a ZORQuietLines scope or when there
    // is no agent log.
    zorServerMessage("ZORApplicationServerBase::backgroundProfilerMonitor", __LINE__, 11, server_.getServerName());
    // Runs before the lock is taken, while the thread field is still set.
    if (ProfilerTestHook hook = profilerTestHook.load()) hook(server_, ProfilerTestPoint::Stopping);
    // Before the thread field is cleared: a server's destruction waits only
    // for a thread it still sees, and these calls reach the server's own class.
    if (raised) {
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Collector session monitor of application server %s ended by a failure: collector dropped",
                  server_.getServerName().c_str());
      server_.shutdownSocket();
      server_.setStatus(NotActive);
    }
    {
      ZORAutoLock hold(server_.serverLock_, ZORLock::Exclusive);
      server_.profilerStop_.store(1);
      for (CollectProfilerSampleRequest* request : server_.queue_) request->post(RcNotCollecting);
      server_.queue_.clear();
      // The thread object moves into retiredThreads_ rather than being deleted, because this very
      // thread is still running inside it. A later deleteRetiredThreads on another thread frees
      // it.
      server_.retireThread(server_.profilerThread_);
      // A collector handed over before this hold is let go; one handed over
      // after it finds no thread and starts a new one.
      server_.abandonPendingAdoption();
    }
    // Posted after the lock is released, so a waiter returns only when the queue is empty and the
    // field is cleared.
    server_.profilerStopped_.post();
  }
  // Result of the last timed takeSampleFromProfiler, reported in the stop trace; it stays 0 if no
  // timed sample ran.
  unsigned lastResult = 0;

 private:
  ZORApplicationServerBase& server_;
  int uncaught_;
};

// End of the resource-data thread, in the same order as the profiler's, but with no queue to
// answer and no check for a raise: message, retire the thread under the lock, then post
// epmStopped_.
class ZORApplicationServerBase::EPMStoppingSteps {
 public:
  explicit EPMStoppingSteps(ZORApplicationServerBase& server) : server_(server) {}
  ~EPMStoppingSteps() {
    zorServerMessage("ZORApplicationServerBase::backgroundEPMMonitor", __LINE__, 9, server_.getServerName());
    {
      ZORAutoLock hold(server_.serverLock_, ZORLock::Exclusive);
      server_.retireThread(server_.epmThread_);
    }
    server_.epmStopped_.post();
  }

 private:
  ZORApplicationServerBase& server_;
};

// Callers hold serverLock_. The field is left null, and an already null field adds nothing, so
// retiring twice is harmless.
void ZORApplicationServerBase::retireThread(std::unique_ptr<ZORRecoverableThread>& field) {
  if (field) retiredThreads_.push_back(std::move(field));
}

// Works in two phases. Under the lock, every retired thread except the caller's own moves to a
// local vector. For example, with three retired entries where one is the caller's, two move and
// one stays for a later call.
void ZORApplicationServerBase::deleteRetiredThreads() {
  std::vector<std::unique_ptr<ZORRecoverableThread>> done;
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    for (auto& thread : retiredThreads_) {
      // A thread never deletes its own object.
      if (thread->isThisCurrentThread())
        continue;
      done.push_back(std::move(thread));
    }
    // Removes the entries just emptied by the moves.
    std::erase(retiredThreads_, nullptr);
  }
  // Each destructor waits for its thread's last steps: outside the lock.
  done.clear();
}

bool ZORApplicationServerBase::hasProfilerMonitorThread() {
  ZORAutoLock hold(serverLock_, ZORLock::Shared);
  return profilerThread_ != nullptr;
}

std::size_t ZORApplicationServerBase::queuedRequestCount() {
  ZORAutoLock hold(serverLock_, ZORLock::Shared);
  return queue_.size();
}

bool ZORApplicationServerBase::hasEPMMonitorThread() {
  ZORAutoLock hold(serverLock_, ZORLock::Shared);
  return epmThread_ != nullptr;
}

// Reports 1 for as long as the thread object exists, including while it is stopping but not yet
// retired.
int ZORApplicationServerBase::runningBackgroundEPMCollection() { return hasEPMMonitorThread() ? 1 : 0; }

// ---- The profiler thread -------------------------------------------------------

ZORReturnCode ZORApplicationServerBase::startProfilerMonitorThread() {
  // Frees threads that ended earlier before a new one can be created, so retired objects do not
  // pile up.
  deleteRetiredThreads();
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  if (profilerThread_) {
    // An existing thread is only woken; repeated starts return 0 without creating a second thread.
    profilerWake_.post();
    return 0;
  }
  // Cleared before the new thread exists, so a waiter cannot mistake the previous thread's stop
  // post for this thread's, and a leftover stop flag does not end it at once.
  profilerStopped_.reset();
  profilerStop_.store(0);
  profilerThread_ = std::make_unique<ZORRecoverableThread>(launchBackgroundProfilerMonitor, this, 0, 0);
  // On a failed start the field is emptied, so requests fail with RcNotCollecting; the return
  // value is 0 either way.
  if (!profilerThread_->start()) profilerThread_.reset();
  return 0;
}

// Entry point for ZORRecoverableThread. The void pointer is the server passed when the thread was
// created.
int ZORApplicationServerBase::launchBackgroundProfilerMonitor(void* server, ZORThread*) {
  static_cast<ZORApplicationServerBase*>(server)->backgroundProfilerMonitor(0);
  return 0;
}

void ZORApplicationServerBase::backgroundProfilerMonitor(int) {
  // Constructed first, so its destructor runs on every exit from the body, exceptions included.
  ProfilerStoppingSteps stopping(*this);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    zorServerMessage("ZORApplicationServerBase::backgroundProfilerMonitor", __LINE__, 10, getServerName());
  std::int64_t lastActivity = agentNow();
  // A nonzero requestPollInterval_ gives timed polling. Zero gives slices of kSliceSeconds with
  // idle connectivity tests; for example, with a slice of 5 the first wake is due at lastActivity
  // + 5.
  std::int64_t nextPoll = lastActivity + (requestPollInterval_ != 0 ? requestPollInterval_ : kSliceSeconds.load());
  for (;;) {
    if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
      RAS1_Printf(RAS1_unit, __LINE__, "mCollectingRequestData is %i, CollectingGCData is %i", CollectingRequestData(),
                  collectingGCData());
    // Zero or negative once the deadline has passed; the wait is then skipped.
    const std::int64_t wait = nextPoll - agentNow();
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "TimeToWait = %lld  CurrentTime = %lld  TimeToWaitForNextSample = %lld",
                  static_cast<long long>(wait), static_cast<long long>(agentNow()), static_cast<long long>(nextPoll));
    // A collector handed over meanwhile is served at once.
    ZORThreadCaches::handBack();
    // With an adoption pending the thread does not sleep, and goes straight to serving it.
    if (wait > 0 && !isAdoptionPending()) profilerWake_.waitWithTimeout(static_cast<long>(wait));
    // Reset right after waking and before the queue is read, so a request queued from here on is
    // still seen in the drain below.
    profilerWake_.reset();
    if (profilerStop_.load()) break;
    if (ProfilerTestHook hook = profilerTestHook.load()) hook(*this, ProfilerTestPoint::InLoop);
    // Drains the queue, one request per hold of the lock, until it is empty or a stop is asked
    // for.
    for (;;) {
      // A collector handed over is served between exchanges, before the
      // next queued request: a claim's connectivity test and answer, then
      // the adoption's default requests and first collection.
      if (isAdoptionPending()) {
        runPendingAdoption();
        lastActivity = agentNow();
        if (profilerStop_.load()) break;
      }
      CollectProfilerSampleRequest* request = nullptr;
      {
        ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
        // The stop flag is read under the same lock the stopping steps take, so a request popped
        // here is never also answered by them.
        if (queue_.empty() || profilerStop_.load()) break;
        request = queue_.front();
        queue_.pop_front();
      }
      // A request whose processing fails on its way still gets its answer.
      struct AnswerOnUnwind {
        CollectProfilerSampleRequest* request;
        bool answered = false;
        ~AnswerOnUnwind() {
          if (!answered) request->post(RcNotCollecting);
        }
      } guard{request};
      // A request met while no profiler is connected is answered at once without being processed.
      if (isConnectedWithProfiler())
        request->process(*this);
      else
        request->post(RcNotCollecting);
      guard.answered = true;
      lastActivity = agentNow();
    }
    if (profilerStop_.load()) break;
    const std::int64_t now = agentNow();
    if (requestPollInterval_ != 0) {
      // Woken early, for example by a request, the thread waits again for the rest of the
      // interval.
      if (nextPoll > now) continue;
      // Counted from now, not from the old deadline, so a late round does not trigger a burst of
      // catch-up rounds.
      nextPoll = now + requestPollInterval_;
      // A full-type sample is taken only while request or GC data is being collected and a
      // profiler is connected.
      if ((CollectingRequestData() || collectingGCData()) && isConnectedWithProfiler()) {
        const ZORResourceAnchor everything(kAllTypesPoll, "");
        stopping.lastResult = takeSampleFromProfiler(&everything);
      }
    } else {
      // With kIdleSeconds at 60 and the last exchange 61 units ago, the connection is tested and
      // the idle clock restarts.
      if (now - lastActivity > kIdleSeconds.load()) {
        testConnectivity();
        lastActivity = now;
      }
      nextPoll = now + kSliceSeconds.load();
    }
  }
}

void ZORApplicationServerBase::wakeupBackgroundProfilerMonitor() {
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  profilerWake_.post();
}

// Without force, an active request or GC collection keeps the thread running and the call returns
// at once.
void ZORApplicationServerBase::stopProfilerMonitorThread(int force) {
  if (!force && (CollectingRequestData() || collectingGCData())) return;
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    profilerStop_.store(1);
    // The flag stays set with no thread, which makes every submit fail until a new start clears
    // it.
    if (!profilerThread_) return;
    profilerWake_.post();
  }
  // Waited for outside the lock, because the stopping steps must take that lock before they post.
  profilerStopped_.wait();
  deleteRetiredThreads();
}

// Blocks the caller until the profiler thread, its unwind guard or the stopping steps post an
// answer. The request must stay alive until then, which a stack object does because this call
// waits.
ZORReturnCode ZORApplicationServerBase::submitAsynchronousRequest(CollectProfilerSampleRequest* request) {
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    if (profilerStop_.load() || !profilerThread_) return RcNotCollecting;
    queue_.push_back(request);
    profilerWake_.post();
  }
  return request->wait();
}

ZORReturnCode ZORApplicationServerBase::requestTestConnectivity() {
  TestConnectionRequest request;
  return submitAsynchronousRequest(&request);
}

// Returns true if the thread ends within kDestructorWaitSeconds. Otherwise it kills the thread,
// waits again with no limit, and returns false.
bool ZORApplicationServerBase::waitForThreadEnd(ZOREvent& stopped, std::unique_ptr<ZORRecoverableThread>& field,
                                                const char* which) {
  if (stopped.waitWithTimeout(kDestructorWaitSeconds.load())) return true;
  RAS1_Printf(RAS1_unit, __LINE__, "%s thread of application server %s did not end in time: killed", which,
              getServerName().c_str());
  ZORRecoverableThread* thread = nullptr;
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    // Read under the lock because the stopping steps clear the field under it; a null value means
    // the thread has already retired itself.
    thread = field.get();
  }
  if (thread) thread->kill();
  // Whatever kill did, nothing the thread may still use is freed before its
  // stopping steps have run.
  while (!stopped.waitWithTimeout(kDestructorWaitSeconds.load()))
    RAS1_Printf(RAS1_unit, __LINE__, "%s thread of application server %s still running: waiting", which,
                getServerName().c_str());
  return false;
}

// Used on destruction. Queued requests are answered here, both stop flags are set and both threads
// are woken in one hold; the resource-data thread is then waited for first, then the profiler
// thread.
void ZORApplicationServerBase::stopThreadsForDestruction() {
  bool profiler = false;
  bool epm = false;
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    for (CollectProfilerSampleRequest* request : queue_) request->post(RcNotCollecting);
    queue_.clear();
    profilerStop_.store(1);
    epmStop_.store(1);
    profiler = profilerThread_ != nullptr;
    epm = epmThread_ != nullptr;
    profilerWake_.post();
    epmWake_.post();
  }
  if (epm) waitForThreadEnd(epmStopped_, epmThread_, "Resource-data");
  if (profiler) waitForThreadEnd(profilerStopped_, profilerThread_, "Collector session");
  deleteRetiredThreads();
}

// ---- The resource-data thread ----------------------------------------------------

int ZORApplicationServerBase::launchBackgroundEPMMonitor(void* server, ZORThread*) {
  // Entry point for ZORRecoverableThread, as for the profiler thread.
  static_cast<ZORApplicationServerBase*>(server)->backgroundEPMMonitor();
  return 0;
}

void ZORApplicationServerBase::backgroundEPMMonitor() {
  EPMStoppingSteps stopping(*this);
  // Starting at now makes the first round run without waiting.
  std::int64_t next = agentNow();
  ZORResourceManagerProxy* proxy = proxyOfAgent();
  zorServerMessage("ZORApplicationServerBase::backgroundEPMMonitor", __LINE__, 8, getServerName());
  for (;;) {
    const std::int64_t wait = next - agentNow();
    ZORThreadCaches::handBack();
    if (wait > 0) epmWake_.waitWithTimeout(static_cast<long>(wait));
    epmWake_.reset();
    // Set after waking, so an early post starts a full resourcePollInterval_ over again.
    next = agentNow() + resourcePollInterval_;
    if (epmStop_.load()) break;
    // A round is skipped while the server is inactive, resource data is not collected, or no proxy
    // exists; the thread keeps looping until stopped.
    if (getStatus() != Active || !isResourceDataCollected() || !proxy) continue;
    ZORResourceManagerProxy::EPMCollectionRequest request(0x7FFFFFFFFULL, this, nullptr);
    // Held for the whole round, saves included, so rounds of on-demand takeSampleFromEPM, which
    // takes the same lock, never interleave with these collection ids.
    ZORAutoLock hold(resourceDataLock_, ZORLock::Exclusive);
    resourceCollectionId_ = nextCollectionId();
    const unsigned id = resourceCollectionId_;
    const ZORReturnCode started = proxy->startProcessing(request);
    std::unique_ptr<ZORSample> serverSample;
    // get returns null when the answers are exhausted. Answers that are not samples are freed by
    // owned.
    while (ZORCollectable* result = request.get()) {
      std::unique_ptr<ZORCollectable> owned(result);
      auto* sample = dynamic_cast<ZORSample*>(result);
      if (!sample) continue;
      // Ownership passes to serverSample or saveSample.
      owned.release();
      if (sample->getSampleType() == 1)
        serverSample.reset(sample);  // the last one wins; an earlier one is freed
      else
        saveSample(sample, 0, id);
    }
    // As on the on-demand road, only a complete answer tells which resources
    // are gone; a failed round (a remote client timing out) would otherwise
    // hide every stored resource until the next good one.
    if ((started == 0 || started == RcRecoverableRemote) && request.getReturnCode() == 0)
      removeObsoleteResourceAnchors(ZORSample::ResourceData, id);
    // The server sample is rolled up and saved only after every other sample of the round has been
    // saved.
    if (serverSample) {
      auto* appSample = dynamic_cast<ZORAppServerSample*>(serverSample.get());
      if (appSample) {
        rollupTo(appSample);
        if (getProcessId() > 0 && getStatus() == Active) {
          // A result of -1 means no CPU figure, and none is stored.
          const long long cpu = ZORAppServerSample::getProcessCPUUsage(getProcessId());
          if (cpu != -1) appSample->saveNumericData(ZORAppServerSample::ProcessCPUKey, cpu);
        }
      }
      saveSample(serverSample.release(), 0, id);
    }
  }
}

// Mirrors stopProfilerMonitorThread, without the collecting check or a force argument.
void ZORApplicationServerBase::stopEPMMonitorThread() {
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    epmStop_.store(1);
    if (!epmThread_) return;
    epmWake_.post();
  }
  epmStopped_.wait();
  deleteRetiredThreads();
}

// ---- Resource data for one pattern ------------------------------------------------

namespace {

// The request for a pattern, or null when the type asks for none.
std::unique_ptr<ZORResourceManagerProxy::EPMCollectionRequest> resourceRequestFor(const ZORResourceAnchor& pattern,
                                                                                 ZORApplicationServerBase* server) {
  using Proxy = ZORResourceManagerProxy;
  // Builds a generic request whose scope is the given mask, with this server as its target.
  auto byMask = [&](std::uint64_t mask) { return std::make_unique<Proxy::EPMCollectionRequest>(mask, server, nullptr); };
  // Types with no case here, such as 6 or 76, get null, and takeSampleFromEPM then returns without
  // collecting.
  switch (pattern.getSampleType()) {
    case 1:
      return byMask(0x1);
    case 2:
      return byMask(0x2);
    case 3:
      return byMask(0x4);
    case 4:
      return byMask(0x8);
    case 5: {
      // If the cast fails, the request is made with an empty container name.
      const auto* ejb = dynamic_cast<const ZOREJBAnchor*>(&pattern);
      return std::make_unique<Proxy::EPMEJBCollectionRequest>(server, ejb ? ejb->getContainerName().c_str() : "",
                                                              pattern.getResourceName().c_str());
    }
    case 7:
      return byMask(0x40);
    case 8: {
      const auto* app = dynamic_cast<const ZORApplicationAnchor*>(&pattern);
      return std::make_unique<Proxy::EPMApplicationCollectionRequest>(
          server, app ? app->getVirtualHost().c_str() : "", pattern.getResourceName().c_str());
    }
    case 9: {
      const auto* servlet = dynamic_cast<const ZORServletAnchor*>(&pattern);
      return std::make_unique<Proxy::EPMServletCollectionRequest>(
          server, servlet ? servlet->getVirtualHost().c_str() : "", pattern.getResourceName().c_str(),
          servlet ? servlet->getServletName().c_str() : "", servlet ? servlet->getJspPath().c_str() : "");
    }
    case 67:
      return byMask(0x4000000);
    case 68:
      return byMask(0x8000000);
    case 69:
      return byMask(0x10000000);
    case 70:
      return byMask(0x20000000);
    case 71:
      return byMask(0x40000000);
    case 72:
      return byMask(0x80000000ULL);
    case 73:
      return byMask(0x100000000ULL);
    case 74:
      return byMask(0x400000000ULL);
    case 75:
      return byMask(0x200000000ULL);
    case 77:
      return byMask(0x40000000000ULL);
    case 78:
      return byMask(0x80000000000ULL);
    case 79:
      return byMask(0x100000000000ULL);
    case 80:
      return byMask(0x200000000000ULL);
    default:
      return nullptr;
  }
}

}  // namespace

ZORReturnCode ZORApplicationServerBase::takeSampleFromEPM(const ZORResourceAnchor* pattern) {
  // An excluded server is never sampled.
  if (excluded_) return RcExcluded;
  if (!pattern) return 0;
  const ZORSample::SampleType type = pattern->getSampleType();
  ZORReturnCode rc = 0;
  unsigned id = 0;
  // Written as a lambda, so each early return still reaches the type 1 fallback below.
  [&] {
    // A type 1 pattern first samples four summary patterns in turn. The first failure other than
    // RcRecoverableRemote ends the call with that code; otherwise rc is cleared and the server
    // request itself is sent.
    if (type == 1) {
      const ZORContainerAnchor containers("", ZORAnySummaryKey);
      const ZORContainerTransactionAnchor transactions("", ZORAnySummaryKey);
      const ZORDBConnectionAnchor pools("", ZORAnySummaryKey);
      const ZORApplicationAnchor applications("", "", ZORAnySummaryKey);
      for (const ZORResourceAnchor* part :
           {static_cast<const ZORResourceAnchor*>(&containers), static_cast<const ZORResourceAnchor*>(&transactions),
            static_cast<const ZORResourceAnchor*>(&pools), static_cast<const ZORResourceAnchor*>(&applications)}) {
        rc = takeSampleFromEPM(part);
        if (rc != 0 && rc != RcRecoverableRemote) return;
      }
      rc = 0;
    }
    std::unique_ptr<ZORResourceManagerProxy::EPMCollectionRequest> request = resourceRequestFor(*pattern, this);
    if (!request) return;
    ZORResourceManagerProxy* proxy = proxyOfAgent();
    if (!proxy) {
      // With no collector, a type 1 pattern still gets the fallback sample below.
      rc = RcNoRVDCollector;
      return;
    }
    ZORAutoLock hold(resourceDataLock_, ZORLock::Exclusive);
    resourceCollectionId_ = nextCollectionId();
    id = resourceCollectionId_;
    rc = proxy->startProcessing(*request);
    // After a hard failure no answers are read and nothing is removed.
    if (rc != 0 && rc != RcRecoverableRemote) return;
    while (ZORCollectable* result = request->get()) {
      std::unique_ptr<ZORCollectable> owned(result);
      auto* sample = dynamic_cast<ZORSample*>(result);
      if (!sample) continue;
      if (sample->getSampleType() == 1) {
        if (auto* appSample = dynamic_cast<ZORAppServerSample*>(sample)) {
          rollupTo(appSample);
          if (getProcessId() > 0 && getStatus() == Active) {
            const long long cpu = ZORAppServerSample::getProcessCPUUsage(getProcessId());
            if (cpu != -1) appSample->saveNumericData(ZORAppServerSample::ProcessCPUKey, cpu);
          }
        }
      }
      std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
      // A sample whose anchor does not match the pattern is freed by owned. A sample without an
      // anchor is kept.
      if (anchor && !anchor->doesItMatch(*pattern)) continue;
      owned.release();
      saveSample(sample, 0, id);
    }
    // This replaces an RcRecoverableRemote start result with the request's own code.
    rc = request->getReturnCode();
    // Only a complete answer tells which resources are gone; a failed one
    // would hide every stored resource the pattern selects.
    if (rc == 0) removeObsoleteResourceAnchors(pattern, id);
  }();
  // A failed type 1 sample still stores a server sample holding the name and status, and reports
  // success. Its id stays 0 if the failure came before an id was taken.
  if (rc != 0 && type == 1) {
    auto* sample = new ZORAppServerSample();
    sample->saveStringData(5, getServerName().c_str());
    sample->saveNumericData(61, getStatus());
    saveSample(sample, 0, id);
    rc = 0;
  }
  return rc;
}

ZORReturnCode ZORApplicationServerBase::suspendCollectingGCData() {
  // The stored action, 0 to suspend or 1 to resume, is set before default GC collection is started
  // again.
  gcCollectAction_.store(0);
  return startDefaultGCCollection();
}

ZORReturnCode ZORApplicationServerBase::resumeCollectingGCData() {
  gcCollectAction_.store(1);
  return startDefaultGCCollection();
}

// Suspending passes level 0 and resuming passes the caller's level; both pass -1 as the second
// argument.
ZORReturnCode ZORApplicationServerBase::suspendCollectingRequestData() { return processCollectRequest(0, -1); }

ZORReturnCode ZORApplicationServerBase::resumeCollectingRequestData(int level) {
  return processCollectRequest(level, -1);
}
