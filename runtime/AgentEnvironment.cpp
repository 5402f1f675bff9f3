/*
 * Builds and tears down the process-wide environment and holds the out-of-line halves of its
 * recovery and thread bookkeeping. The constructor publishes itself in pEnvironment and sets up
 * the log, messages, product events, thread table and lock machinery; the destructor clears that
 * pointer before deleting them. The traced frame push and pop create a thread record on demand and
 * remove it once it can be deleted. Records leave the thread table under the lock mutex before
 * they are deleted. Failure display logs the current recovery element's exception, then may print
 * the thread's internal trace and run a diagnostic dump that guards against re-entry on the same
 * thread.
 */
#include "runtime/AgentEnvironment.h"

#include <new>

#include "platform/ErrorServices.h"
#include "platform/Trace.h"
#include "runtime/AgentLogMessages.h"
#include "runtime/Cancellation.h"
#include "runtime/ErrorHandlers.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/Log.h"
#include "runtime/Mutex.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ReturnCode.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/ThreadId.h"
#include "runtime/ThreadTable.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"
#include "runtime/UTF8Handler.h"

// Null until a constructor runs; the inline paths in the header load it with acquire ordering,
// pairing with the release stores in the constructor and destructor.
std::atomic<ZORAgentEnvironment*> ZORAgentEnvironment::pEnvironment{nullptr};

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Environment};

// A failing dump must not dump again from its own catch path.
thread_local int diagDumpDepth = 0;

// Increments the thread's dump depth for one scope and decrements it on any exit, including an
// exception, so later dumps on the thread can run again.
class DumpDepth {
 public:
  DumpDepth() { ++diagDumpDepth; }
  ~DumpDepth() { --diagDumpDepth; }
  DumpDepth(const DumpDepth&) = delete;
  DumpDepth& operator=(const DumpDepth&) = delete;
};

}  // namespace

ZORAgentEnvironment::ZORAgentEnvironment()
    : pAgentLog(new ZOR_Agent_Log()),
      pMessages(new ZOR_Agent_Log_Messages()),
      pProductEvents(new ZORProductEventCollector()),
      pThreadTable(new ZORThreadTable(ZORThreadTable::Capacity)) {
  // Stored before the members below are used; the thread table already exists from the initializer
  // list, so any thread that sees the pointer finds one.
  pEnvironment.store(this, std::memory_order_release);
  pMessages->open();
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP) {
    pMessages->print();
    ZORReturnCode::print();
  }
  // Only the constructor turns recovery on; isErrorRecoveryEnabled reports 0 whenever no
  // environment is published.
  errorRecoveryEnabled_ = 1;
  ZORLock::init();
  rwSetErrHandler(&ZORRWErrorHandler);
}

ZORAgentEnvironment::~ZORAgentEnvironment() {
  // Cleared before the deletes, so later calls to the static entry points find no environment and
  // return 0 instead of reaching the members deleted below.
  pEnvironment.store(nullptr, std::memory_order_release);
  delete pThreadTable;
  delete pProductEvents;
  delete pMessages;
  delete pAgentLog;
}

void ZORAgentEnvironment::setInternalTrace(int flagWord, int tableSize) {
  traceTableSize_.store(tableSize, std::memory_order_relaxed);
  internalTraceFlags_.store(flagWord, std::memory_order_relaxed);
}

// ---- Frames -------------------------------------------------------------------

int ZORAgentEnvironment::setRecoveryEnvironmentTraced(const char* unit, const char* function) {
  // Reached from the inline setRecoveryEnvironment when the thread has no record, bookkeeping or
  // small tracing is on, or the quiet push declined.
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::setRecoveryEnvironment", TraceBookkeeping,
                      ZORTraceScope::InternalTraceOnly{});
  ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
  if (!env) return scope.result(0);
  ZORRecoverableThread* record = getActiveThread();
  bool created = false;
  if (!record) {
    // A bad_alloc here is turned into a null record, so the caller runs its body without a frame
    // instead of failing.
    try {
      record = env->createThread();
    } catch (const std::bad_alloc&) {
      record = nullptr;
    }
    if (!record) {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "No thread record could be created for %s %s; running without a recovery frame",
                    ZORTextOrNull(unit), ZORTextOrNull(function));
      return scope.result(0);
    }
    // The new record is marked running and put in the thread table before its first frame; created
    // remembers that this call made it.
    record->setState(ZORThread::Running);
    env->pThreadTable->insert(record);
    created = true;
  }
  try {
    record->pushRecoveryEnvironment(unit, function);
  } catch (const std::bad_alloc&) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "No recovery frame could be pushed for %s %s; running without one",
                  ZORTextOrNull(unit), ZORTextOrNull(function));
    // Only a record this call created is removed on failure; an existing record keeps the frames
    // of the operations around this one.
    if (created) env->removeThread(record);
    return scope.result(0);
  }
  return scope.result(1);
}

int ZORAgentEnvironment::deleteRecoveryEnvironmentTraced() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::deleteRecoveryEnvironment", TraceBookkeeping,
                      ZORTraceScope::InternalTraceOnly{});
  ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
  if (!env) return scope.result(0);
  // A thread without a record has no frame to pop: making a record only to
  // delete it again would change nothing.
  ZORRecoverableThread* record = getActiveThread();
  // Returns 1, counting this as success, because there is nothing to pop.
  if (!record) return scope.result(1);
  record->popRecoveryEnvironment();
  // The pop can leave the record deletable, for example a foreign thread's record whose last frame
  // is gone; it is then deregistered and freed.
  if (record->canBeDeleted()) env->removeThread(record);
  return scope.result(1);
}

int ZORAgentEnvironment::isErrorRecoveryEnabled() {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::isErrorRecoveryEnabled", TraceSmall,
                      ZORTraceScope::InternalTraceOnly{});
  const ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
  return scope.result(env ? env->errorRecoveryEnabled_ : 0);
}

// ---- Thread records --------------------------------------------------------------

int ZORAgentEnvironment::removeThread(ZORRecoverableThread* thread) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::removeThread", TraceBookkeeping);
  // Deregisters first and deletes afterwards; a null thread makes deregisterThread return 0, and
  // deleting null does nothing.
  const int result = deregisterThread(thread);
  delete thread;
  return scope.result(result);
}

int ZORAgentEnvironment::deregisterThread(ZORRecoverableThread* thread) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::deregisterThread",
                      TraceBookkeeping);
  if (!thread) return scope.result(0);
  thread->prepareToDelete();
  int result = 0;
  {
    // Out of the table under the lock mutex: a deadlock walk or a dump that
    // found the record holds that mutex, so it is done with the record first.
    ZORCancelDisable quiet;
    ZORAutoMutex guard(*ZORLock::pLockMutex);
    result = pThreadTable->remove(thread);
  }
  // Done only after the record has left the table under the mutex, so a dump walking the table
  // never reaches a record whose trace table is already gone.
  thread->deleteTraceTable();
  return scope.result(result);
}

void ZORAgentEnvironment::registerThread(ZORRecoverableThread* thread) {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::registerThread", TraceBookkeeping);
  pThreadTable->insert(thread);
}

ZORRecoverableThread* ZORAgentEnvironment::findThread() const {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::findThread", TraceBookkeeping);
  return pThreadTable->findCurrentThread();
}

const ZORRecoverableThread* ZORAgentEnvironment::findThread(const pthread_t* threadId) const {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::findThread", TraceBookkeeping);
  return pThreadTable->findThread(threadId);
}

ZORRecoverableThread* ZORAgentEnvironment::createThread() const {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::createThread", TraceBookkeeping);
  return new ZORRecoverableThread();
}

ZORThreadRecoveryEnvironmentElement* ZORAgentEnvironment::getCurrentRecoveryElement() const {
  ZORTraceScope scope(RAS1_unit, __LINE__, "ZORAgentEnvironment::getCurrentRecoveryElement", TraceSmall,
                      ZORTraceScope::InternalTraceOnly{});
  ZORRecoverableThread* thread = getActiveThread();
  return thread ? thread->getCurrentRecoveryElement() : nullptr;
}

void ZORAgentEnvironment::saveTraceEntry(const char* unit, const char* function,
                                         ZORInternalTraceType type, std::uint32_t parm) {
  if (ZORRecoverableThread* thread = getActiveThread())
    thread->saveTraceEntry(unit, function, type, parm);
}

int ZORAgentEnvironment::getSourceFileAndFunctionName(std::string& unit, std::string& function,
                                                      int level) const {
  const ZORRecoverableThread* thread = getActiveThread();
  return thread ? thread->getSourceFileAndFunctionName(unit, function, level) : 0;
}

// Always reports 1; the reason is ignored.
int ZORAgentEnvironment::startQuiesce(ZORReturnCode& /*reason*/) { return 1; }

// ---- Failures ----------------------------------------------------------------------

void ZORAgentEnvironment::displayException(const char* unit, const char* function) const {
  ZORThreadRecoveryEnvironmentElement* element = getCurrentRecoveryElement();
  if (element) {
    ZORException& exception = element->getException();
    // A message already shown, or one marked DoNotDisplay, returns before the trace and the dump.
    if (exception.messageShown() || exception.getDisplayFlag() == ZORException::DoNotDisplay)
      return;
    const int severity = exception.getSeverity();
    // Maps severity to a catalogue message: Warning gives 55, Informational gives 56, and every
    // other severity gives 2.
    const int message = severity == ZORException::Warning         ? 55
                        : severity == ZORException::Informational ? 56
                                                                  : 2;
    const std::string type = exception.getExceptionType();
    const std::string unitText = ZORUTF8Handler::createFromLocalString(ZORTextOrNull(unit));
    const std::string functionText =
        ZORUTF8Handler::createFromLocalString(ZORTextOrNull(function));
    pAgentLog->LogError("zorcagfr", "ZORAgentEnvironment::displayException", 222, message, type,
                        unitText, functionText);
    exception.logExceptionMessage(pAgentLog);
    // MessageOnly stops after logging. Any other option, or having no recovery element at all,
    // goes on to the trace and the dump.
    if (exception.getDumpOption() == ZORException::MessageOnly) return;
  }
  // Prints only when the flag word is positive, so a zero or negative word skips the trace.
  if (getInternalTraceFlags() > 0) {
    if (ZORRecoverableThread* thread = getActiveThread()) thread->printInternalTrace();
  }
  diagDump();
}

void ZORAgentEnvironment::diagDump() const {
  // A dump reached again on the same thread, for example from the failure path of the dump below,
  // only writes this line.
  if (diagDumpDepth > 0) {
    RAS1_Printf(RAS1_unit, __LINE__, "Diagnostic dump already in progress on this thread");
    return;
  }
  DumpDepth depth;
  // The depth is raised before the guarded body runs, so any diagDump call made while it runs on
  // this thread stops at the check above.
  ZORGuardedOperation::run(RAS1_unit, "ZORAgentEnvironment::diagDump", [this] {
    ZORMemoryManager::displayMemoryUse();
    RAS1_Printf(RAS1_unit, __LINE__, "Dump of all registered threads follows");
    pThreadTable->diagDump();
  });
}
