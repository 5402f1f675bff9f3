// The process-wide environment: the agent log, the message catalogue, the
// product-event collector and the thread table, the internal-trace flags, and
// the meeting point of the recovery machinery.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/CurrentThread.h"
#include "runtime/InternalTrace.h"
#include "runtime/MemoryManager.h"
#include "runtime/RecoverableThread.h"

class ZOR_Agent_Log;
class ZOR_Agent_Log_Messages;
class ZORProductEventCollector;
class ZORReturnCode;
class ZORThreadRecoveryEnvironmentElement;
class ZORThreadTable;

class ZORAgentEnvironment : public ZORMemoryManager {
 public:
  // Trace classes: one bit of the internal-trace flag word per function.
  static constexpr unsigned TracePublic = 0x0200;
  static constexpr unsigned TraceBookkeeping = 0x0800;
  static constexpr unsigned TraceSmall = 0x1000;
  static constexpr int DefaultTraceTableSize = 200;

  // Set by the constructor, cleared first by the destructor; null outside.
  static std::atomic<ZORAgentEnvironment*> pEnvironment;

  ZORAgentEnvironment();
  ~ZORAgentEnvironment() override;
  ZORAgentEnvironment(const ZORAgentEnvironment&) = delete;
  ZORAgentEnvironment& operator=(const ZORAgentEnvironment&) = delete;

  // Pushes a frame for the calling thread, creating its record when it has
  // none. Returns 1 when a frame was pushed; 0 without an environment or when
  // the record or frame could not be made (then the body runs without one).
  // Every guarded operation runs this and the pop: the common case (a record,
  // a shallow frame, frame bookkeeping not traced) is inline.
  static int setRecoveryEnvironment(const char* unit, const char* function) {
    ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
    if (!env) return 0;
    ZORRecoverableThread* record = env->currentRecord();
    if (record && !(env->traceFlags() & (TraceBookkeeping | TraceSmall)) &&
        record->pushRecoveryEnvironmentQuietly(unit, function))
      return 1;
    return setRecoveryEnvironmentTraced(unit, function);
  }
  // Pops the calling thread's innermost frame; a foreign thread's record goes
  // once its last frame is gone. 0 without an environment.
  static int deleteRecoveryEnvironment() {
    ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
    if (!env) return 0;
    if (env->traceFlags() & TraceBookkeeping) return deleteRecoveryEnvironmentTraced();
    // A thread without a record has no frame to pop.
    ZORRecoverableThread* record = env->currentRecord();
    if (!record) return 1;
    record->popRecoveryEnvironment();
    if (record->canBeDeleted()) env->removeThread(record);
    return 1;
  }
  static int isErrorRecoveryEnabled();
  static ZORRecoverableThread* getActiveThread() {
    const ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
    return env ? env->currentRecord() : nullptr;
  }
  // The environment when its flag word has the trace class, else null: the
  // internal-trace hook's off-check.
  static ZORAgentEnvironment* internalTraceFor(unsigned traceClass) {
    ZORAgentEnvironment* env = pEnvironment.load(std::memory_order_acquire);
    return env && (static_cast<unsigned>(env->internalTraceFlags_.load(std::memory_order_relaxed)) &
                   traceClass)
               ? env
               : nullptr;
  }

  virtual int removeThread(ZORRecoverableThread* thread);
  virtual ZORRecoverableThread* findThread() const;
  virtual ZORRecoverableThread* createThread() const;
  virtual void displayException(const char* unit, const char* function) const;
  virtual ZORThreadRecoveryEnvironmentElement* getCurrentRecoveryElement() const;
  virtual void saveTraceEntry(const char* unit, const char* function, ZORInternalTraceType type,
                              std::uint32_t parm);
  virtual void registerThread(ZORRecoverableThread* thread);
  virtual int deregisterThread(ZORRecoverableThread* thread);
  virtual const ZORRecoverableThread* findThread(const pthread_t* threadId) const;
  virtual void diagDump() const;
  virtual int startQuiesce(ZORReturnCode& reason);
  virtual int getSourceFileAndFunctionName(std::string& unit, std::string& function,
                                           int level) const;

  // Set by the agent controller at start-up (from ZOR_INTERNAL_TRACE), by tests
  // directly. Records made afterwards get trace tables of tableSize entries.
  void setInternalTrace(int flagWord, int tableSize);
  int getInternalTraceFlags() const { return internalTraceFlags_.load(std::memory_order_relaxed); }
  int getTraceTableSize() const { return traceTableSize_.load(std::memory_order_relaxed); }

  ZOR_Agent_Log* getAgentLog() const { return pAgentLog; }
  ZOR_Agent_Log_Messages* getMessages() const { return pMessages; }
  ZORProductEventCollector* getProductEventCollector() const { return pProductEvents; }
  ZORThreadTable* getThreadTable() const { return pThreadTable; }

 private:
  static int setRecoveryEnvironmentTraced(const char* unit, const char* function);
  static int deleteRecoveryEnvironmentTraced();
  ZORRecoverableThread* currentRecord() const {
    const ZORCurrentThreadSlot& slot = ZORCurrentThread;
    return slot.table == pThreadTable ? slot.record : nullptr;
  }
  unsigned traceFlags() const {
    return static_cast<unsigned>(internalTraceFlags_.load(std::memory_order_relaxed));
  }

  std::atomic<int> internalTraceFlags_{0};
  int errorRecoveryEnabled_ = 0;
  std::atomic<int> traceTableSize_{0};
  ZOR_Agent_Log* pAgentLog;
  ZOR_Agent_Log_Messages* pMessages;
  ZORProductEventCollector* pProductEvents;
  ZORThreadTable* pThreadTable;
};
