#include "runtime/ThreadTable.h"

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/Cancellation.h"
#include "runtime/CurrentThread.h"
#include "runtime/Lock.h"
#include "runtime/RecoverableThread.h"
#include "runtime/TraceUnits.h"

constinit thread_local ZORCurrentThreadSlot ZORCurrentThread{nullptr, nullptr};

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::ThreadTable};

// Undoes a waiting inserter's queueing when a cancellation ends its wait: the
// node leaves the queue, and a post that a remove already gave it (for an
// entry it will now never take) goes on to the next waiting inserter.
class InserterUnqueue {
 public:
  InserterUnqueue(ZORMutex& mutex, ZORWaitQueue& queue, ZORWaitNode& node)
      : mutex_(mutex), queue_(queue), node_(node) {}
  ~InserterUnqueue() {
    if (dismissed_) return;
    ZORCancelDisable quiet;
    ZORAutoMutex guard(mutex_);
    const bool posted = !node_.queued;
    queue_.remove(node_);
    if (posted) queue_.postFirst();
  }
  InserterUnqueue(const InserterUnqueue&) = delete;
  InserterUnqueue& operator=(const InserterUnqueue&) = delete;
  // The wait took its post: nothing to undo.
  void dismiss() { dismissed_ = true; }

 private:
  ZORMutex& mutex_;
  ZORWaitQueue& queue_;
  ZORWaitNode& node_;
  bool dismissed_ = false;
};

}  // namespace

ZORThreadTable::ZORThreadTable(int /*size*/) : entries_(new Entry[Capacity]) {
  for (int i = 0; i < capacity_; ++i) entries_[i] = Entry{nullId_, nullptr};
}

ZORThreadTable::~ZORThreadTable() {
  if (numberOfThreads() > 1) {
    diagDump();
    RAS1_Printf(RAS1_unit, __LINE__, "numThreads=%i,  waiting for %i seconds.", numberOfThreads(),
                DestructionWaitSeconds);
    BSS1_Sleep(DestructionWaitSeconds);
    if (numberOfThreads() > 1) {
      diagDump();
      RAS1_Printf(RAS1_unit, __LINE__, "numThreads=%i,  cannot delete pTable.", numberOfThreads());
      // Records still point into the array: it stays allocated.
      return;
    }
  }
  delete[] entries_;
}

ZORRecoverableThread* ZORThreadTable::insert(ZORRecoverableThread* thread) {
  if (!thread) return nullptr;
  const pthread_t id = thread->getThreadId();
  for (;;) {
    ZORWaitNode node;
    {
      ZORCancelDisable quiet;
      ZORAutoMutex guard(mutex_);
      int index = -1;
      for (int i = 0; i < highWater_; ++i) {
        if (pthread_equal(entries_[i].id, nullId_) && !entries_[i].record) {
          index = i;
          break;
        }
      }
      if (index < 0 && highWater_ < capacity_) index = highWater_++;
      if (index >= 0) {
        entries_[index] = Entry{id, thread};
        ++numThreads_;
        cachedIndex_ = index;
        if (pthread_equal(id, pthread_self())) ZORCurrentThread = {this, thread};
        return thread;
      }
      waiters_.append(node);
    }
    // Full: wait for a remove to post this inserter, then look again.
    InserterUnqueue unqueue(mutex_, waiters_, node);
    node.event.wait();
    unqueue.dismiss();
  }
}

int ZORThreadTable::remove(ZORRecoverableThread* thread) {
  if (!thread) return 0;
  ZORCancelDisable quiet;
  ZORAutoMutex guard(mutex_);
  int index = -1;
  for (int i = 0; i < highWater_; ++i) {
    if (entries_[i].record == thread) {
      index = i;
      break;
    }
  }
  if (index < 0) return 0;
  nullify(index);
  --numThreads_;
  if (cachedIndex_ == index) cachedIndex_ = -1;
  waiters_.postFirst();
  if (ZORCurrentThread.record == thread) ZORCurrentThread = {nullptr, nullptr};
  return numThreads_;
}

int ZORThreadTable::findLocked(const pthread_t* id) const {
  if (!id) return -1;
  if (cachedIndex_ >= 0 && cachedIndex_ < highWater_ && entries_[cachedIndex_].record &&
      pthread_equal(entries_[cachedIndex_].id, *id))
    return cachedIndex_;
  for (int i = 0; i < highWater_; ++i) {
    if (entries_[i].record && pthread_equal(entries_[i].id, *id)) {
      cachedIndex_ = i;
      return i;
    }
  }
  return -1;
}

// Lookups change nothing but the cached index and contain no cancellation
// point: they need no protection from cancellation.
int ZORThreadTable::find(const pthread_t* id) const {
  ZORAutoMutex guard(mutex_);
  return findLocked(id);
}

const ZORRecoverableThread* ZORThreadTable::findThread(const pthread_t* id) const {
  ZORAutoMutex guard(mutex_);
  const int index = findLocked(id);
  return index < 0 ? nullptr : entries_[index].record;
}

ZORRecoverableThread* ZORThreadTable::findCurrentThread() const {
  const ZORCurrentThreadSlot& slot = ZORCurrentThread;
  return slot.table == this ? slot.record : nullptr;
}

void ZORThreadTable::nullify(int index) {
  if (index < 0 || index >= capacity_) return;
  ZORAutoMutex guard(mutex_);
  entries_[index] = Entry{nullId_, nullptr};
}

void ZORThreadTable::diagDump() const {
  ZORCancelDisable quiet;
  if (ZORLock::pLockMutex) ZORLock::pLockMutex->get();
  {
    ZORAutoMutex guard(mutex_);
    for (int i = 0; i < highWater_; ++i)
      if (entries_[i].record) entries_[i].record->diagDump();
  }
  if (ZORLock::pLockMutex) ZORLock::pLockMutex->release();
}

int ZORThreadTable::numberOfThreads() const {
  ZORAutoMutex guard(mutex_);
  return numThreads_;
}

int ZORThreadTable::highWaterCount() const {
  ZORAutoMutex guard(mutex_);
  return highWater_;
}

int ZORThreadTable::waitingInserters() const {
  ZORAutoMutex guard(mutex_);
  return waiters_.size();
}
