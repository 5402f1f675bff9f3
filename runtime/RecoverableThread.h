// The thread of every background task and the record of any thread inside a
// guarded operation: a ZORThread with a recovery stack, an entry point run
// inside two recovery frames, and an internal trace table.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/InternalTrace.h"
#include "runtime/Thread.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"

class ZORRecoverableThread : public ZORThread {
 public:
  // A record for the calling thread (a thread the agent did not start).
  ZORRecoverableThread();
  ZORRecoverableThread(EntryPoint entry, void* parm, int parmLength, unsigned stackSize);
  // ZORThread's copy and the failed flag; an empty recovery stack, its own trace table.
  ZORRecoverableThread(const ZORRecoverableThread& other);
  // Waits for the thread's end before anything is destroyed.
  ~ZORRecoverableThread() override;

  bool isEqual(const ZORCollectable* other) const override;
  int operator==(const ZORRecoverableThread& other) const;

  int supposedToRegister() override { return 1; }
  void registerThread() override;
  void deregisterThread() override;
  void callThreadEP() override;
  int threadFailed() const override { return failed_; }
  void diagDump() const override;

  virtual int canBeDeleted() const {
    return !registered_ && !beingDeleted_ && depth() == 0 ? 1 : 0;
  }
  virtual ZORThreadRecoveryEnvironmentElement* getCurrentRecoveryElement() const {
    const unsigned depth = depth_.load(std::memory_order_relaxed);
    return depth == 0 ? nullptr : frameAt(depth - 1);
  }
  // Marks the record for deletion and frees its locks. Its trace table goes
  // with deleteTraceTable once the record has left the thread table, so that
  // a dump that found the record is done with it first.
  virtual void prepareToDelete();
  virtual int getSourceFileAndFunctionName(std::string& unit, std::string& function,
                                           int level) const;

  void createTraceTable(int entries);
  void deleteTraceTable();
  // May throw std::bad_alloc when a depth beyond the inline frames first
  // needs an element.
  void pushRecoveryEnvironment(const char* unit, const char* function) {
    const unsigned depth = depth_.load(std::memory_order_relaxed);
    if (depth < InlineFrames)
      frames_[depth].reset(unit, function);
    else
      pushDeepFrame(depth, unit, function);
    depth_.store(depth + 1, std::memory_order_release);
  }
  // The same for a shallow frame without trace records; false (nothing done)
  // for a deep one.
  bool pushRecoveryEnvironmentQuietly(const char* unit, const char* function) {
    const unsigned depth = depth_.load(std::memory_order_relaxed);
    if (depth >= InlineFrames) return false;
    frames_[depth].resetQuietly(unit, function);
    depth_.store(depth + 1, std::memory_order_release);
    return true;
  }
  void popRecoveryEnvironment() {
    const unsigned depth = depth_.load(std::memory_order_relaxed);
    if (depth > 0) depth_.store(depth - 1, std::memory_order_release);
  }
  void saveTraceEntry(const char* unit, const char* function, ZORInternalTraceType type,
                      std::uint32_t parm);
  void printInternalTrace() const;
  void printStackDump() const;

  unsigned depth() const { return depth_.load(std::memory_order_acquire); }
  int isRegistered() const { return registered_; }
  const ZORInternalTraceTable* traceTable() const { return traceTable_; }

 private:
  // Frames of the first depths live in the record itself: no allocation for
  // them, and a foreign thread's record is one allocation.
  static constexpr unsigned InlineFrames = 8;

  void initialise();
  void pushDeepFrame(unsigned depth, const char* unit, const char* function);
  ZORThreadRecoveryEnvironmentElement* frameAt(unsigned index) const {
    return const_cast<ZORThreadRecoveryEnvironmentElement*>(
        index < InlineFrames ? &frames_[index] : &(*moreFrames_)[index - InlineFrames]);
  }

  int failed_ = 0;
  // Elements keep their address as the stack grows; raisers and catch paths
  // hold pointers to them.
  ZORThreadRecoveryEnvironmentElement frames_[InlineFrames];
  // Made on the first frame beyond the inline ones; grown only by the owner,
  // under stackMutex_.
  std::unique_ptr<std::deque<ZORThreadRecoveryEnvironmentElement>> moreFrames_;
  // A leaf: guards the growth of moreFrames_ against other threads' dumps.
  mutable std::mutex stackMutex_;
  std::atomic<unsigned> depth_{0};
  ZORInternalTraceTable* traceTable_ = nullptr;
  int registered_ = 0;
  int beingDeleted_ = 0;
};
