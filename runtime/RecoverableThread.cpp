/*
 * Runs a thread's entry point under recovery and keeps what a diagnostic dump needs. Construction
 * makes a per-thread trace table sized by the agent environment. callThreadEP wraps the base entry
 * point in an inner guarded frame and an outer catch-all. The recovery stack keeps eight inline
 * frames, with deeper ones in a deque grown under stackMutex_ so that diagDump on another thread
 * can walk it. The destructor waits for the thread before freeing the table.
 */
#include "runtime/RecoverableThread.h"

#include <cxxabi.h>

#include "platform/ErrorServices.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Cancellation.h"
#include "runtime/GuardedOperation.h"
#include "runtime/ThreadId.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Recoverable};

constexpr const char* kEntryFunction = "ZORRecoverableThread::callThreadEP";

}  // namespace

ZORRecoverableThread::ZORRecoverableThread() {
  // This record describes the calling thread, so its id comes from pthread_self rather than from a
  // started thread.
  setThreadId(pthread_self());
  initialise();
}

ZORRecoverableThread::ZORRecoverableThread(EntryPoint entry, void* parm, int parmLength,
                                           unsigned stackSize)
    : ZORThread(entry, parm, parmLength, stackSize) {
  initialise();
}

ZORRecoverableThread::ZORRecoverableThread(const ZORRecoverableThread& other)
    : ZORThread(other), failed_(other.failed_) {
  initialise();
}

void ZORRecoverableThread::initialise() {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  // Without an environment, or with internal tracing off, no table exists; saving, printing and
  // the source lookup then do nothing or return 0.
  if (env && env->getInternalTraceFlags() > 0) createTraceTable(env->getTraceTableSize());
}

ZORRecoverableThread::~ZORRecoverableThread() {
  // The thread uses the trace table and the stack until its end.
  waitForThreadToFinish();
  delete traceTable_;
}

bool ZORRecoverableThread::isEqual(const ZORCollectable* other) const {
  const auto* thread = dynamic_cast<const ZORRecoverableThread*>(other);
  return thread && *this == *thread;
}

int ZORRecoverableThread::operator==(const ZORRecoverableThread& other) const {
  return pthread_equal(getThreadId(), other.getThreadId()) ? 1 : 0;
}

void ZORRecoverableThread::registerThread() {
  ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env) return;
  env->registerThread(this);
  registered_ = 1;
}

void ZORRecoverableThread::deregisterThread() {
  ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env) return;
  // The thread's locks are freed before the environment forgets the thread.
  freeAllLocks();
  env->deregisterThread(this);
  registered_ = 0;
}

ZOR_CATCHES_CANCELLATION void ZORRecoverableThread::callThreadEP() {
  ZORTraceScope scope(RAS1_unit, __LINE__, kEntryFunction, ZORAgentEnvironment::TracePublic);
  vtnercm();
  // The outer frame: a failure of the inner frame's catch path ends up here.
  try {
    int word1 = 0;
    int word2 = 0;
    vtnerfdi("zorcrect", -1, &word1, &word2, 0, 0, 1, 265, 0);
    // The inner frame: the entry point's failures are caught, shown and recorded.
    if (ZORGuardedOperation::run(RAS1_unit, kEntryFunction, [this] { ZORThread::callThreadEP(); }))
      failed_ = 1;
  } catch (abi::__forced_unwind&) {
    // abi::__forced_unwind carries pthread cancellation and exit; swallowing it would abort the
    // process, so it is rethrown.
    throw;
  } catch (...) {
    // Reached only when the inner frame's own catch path fails.
    failed_ = 1;
    vtntrerr(&RAS1_unit, 282, "Program exception detected in configuration manager thread");
  }
  vtnerdm();
}

void ZORRecoverableThread::prepareToDelete() {
  beingDeleted_ = 1;
  freeAllLocks();
}

int ZORRecoverableThread::getSourceFileAndFunctionName(std::string& unit, std::string& function,
                                                       int level) const {
  return traceTable_ ? traceTable_->getSourceFileAndFunctionName(unit, function, level) : 0;
}

void ZORRecoverableThread::createTraceTable(int entries) {
  delete traceTable_;
  traceTable_ = new ZORInternalTraceTable(entries);
}

void ZORRecoverableThread::deleteTraceTable() {
  delete traceTable_;
  traceTable_ = nullptr;
}

void ZORRecoverableThread::pushDeepFrame(unsigned depth, const char* unit, const char* function) {
  // depth is at least InlineFrames here: depth 8 maps to deque element 0. A slot left by an
  // earlier, deeper push is reset in place without the mutex, because the deque's size does not
  // change.
  const unsigned index = depth - InlineFrames;
  if (moreFrames_ && index < moreFrames_->size()) {
    (*moreFrames_)[index].reset(unit, function);
    return;
  }
  std::lock_guard<std::mutex> guard(stackMutex_);
  // Only growth takes stackMutex_; emplace_back at a deque's end keeps the addresses of existing
  // elements, which raisers still hold.
  if (!moreFrames_) moreFrames_ = std::make_unique<std::deque<ZORThreadRecoveryEnvironmentElement>>();
  moreFrames_->emplace_back(unit, function);
}

void ZORRecoverableThread::saveTraceEntry(const char* unit, const char* function,
                                          ZORInternalTraceType type, std::uint32_t parm) {
  if (traceTable_) traceTable_->newTraceEntry(unit, function, type, parm);
}

void ZORRecoverableThread::printInternalTrace() const {
  if (!traceTable_) return;
  RAS1_Printf(RAS1_unit, __LINE__, "   Internal Trace for thread id %li follows",
              ZORThreadIdNumber(getThreadId()));
  traceTable_->print();
}

void ZORRecoverableThread::printStackDump() const {
  if (!traceTable_) return;
  RAS1_Printf(RAS1_unit, __LINE__, "   Stack dump for thread id %li follows",
              ZORThreadIdNumber(getThreadId()));
  traceTable_->printStackDump();
}

void ZORRecoverableThread::diagDump() const {
  ZORThread::diagDump();
  RAS1_Printf(RAS1_unit, __LINE__, "   Recovery stack follows");
  {
    std::lock_guard<std::mutex> guard(stackMutex_);
    // frames counts stored elements, so the walk never indexes past the deque: depth 10 with two
    // deque elements prints frames 9 down to 0, with 9 and 8 from the deque.
    const unsigned frames =
        InlineFrames + (moreFrames_ ? static_cast<unsigned>(moreFrames_->size()) : 0u);
    for (unsigned i = depth(); i > 0 && i <= frames; --i) {
      const ZORThreadRecoveryEnvironmentElement& element = *frameAt(i - 1);
      RAS1_Printf(RAS1_unit, __LINE__, "%s %s", ZORTextOrNull(element.getUnit()),
                  ZORTextOrNull(element.getFunction()));
    }
  }
  printStackDump();
}
