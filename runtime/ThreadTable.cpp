/*
 * Maps POSIX thread ids to their ZORRecoverableThread records in an array that reuses freed slots
 * below the high-water mark and doubles when every slot is taken. Entries, counts and the cached
 * index are read and written under the table mutex; insert and remove also hold off cancellation
 * meanwhile. A thread that registers its own record also fills a thread-local slot naming this
 * table and the record, which findCurrentThread reads without locking.
 */
#include "runtime/ThreadTable.h"

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/Cancellation.h"
#include "runtime/CurrentThread.h"
#include "runtime/Lock.h"
#include "runtime/RecoverableThread.h"
#include "runtime/TraceUnits.h"

// Constant-initialized, so each thread's slot starts as two nulls without any dynamic
// initialization.
constinit thread_local ZORCurrentThreadSlot ZORCurrentThread{nullptr, nullptr};

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::ThreadTable};

}  // namespace

ZORThreadTable::ZORThreadTable(int /*size*/) : entries_(new Entry[Capacity]) {
  // A free entry has the null id and a null record; insert's scan and the lookups test for exactly
  // that.
  for (int i = 0; i < capacity_; ++i) entries_[i] = Entry{nullId_, nullptr};
}

ZORThreadTable::~ZORThreadTable() {
  // Any count above 1 gets one wait of DestructionWaitSeconds (3) and a second check before the
  // table gives up.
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
  ZORCancelDisable quiet;
  ZORAutoMutex guard(mutex_);
  int index = -1;
  for (int i = 0; i < highWater_; ++i) {
    // Reuses the lowest freed slot first, so highWater_ grows only when no hole is left.
    if (pthread_equal(entries_[i].id, nullId_) && !entries_[i].record) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    if (highWater_ == capacity_) growLocked();
    // Example: with 512 entries all in use, growLocked makes 1024 and the new record takes index
    // 512.
    index = highWater_++;
  }
  entries_[index] = Entry{id, thread};
  ++numThreads_;
  // The next lookup for this id hits the cache without a scan.
  cachedIndex_ = index;
  // Only a record for the inserting thread itself fills the thread-local slot; registering another
  // thread's record leaves it alone.
  if (pthread_equal(id, pthread_self())) ZORCurrentThread = {this, thread};
  return thread;
}

// Every entry is in use: the array doubles. Indexes stay what they were, and
// the lookups hold the mutex too, so none of them sees the old array go.
void ZORThreadTable::growLocked() {
  const int grown = capacity_ * 2;
  Entry* entries = new Entry[grown];
  for (int i = 0; i < capacity_; ++i) entries[i] = entries_[i];
  for (int i = capacity_; i < grown; ++i) entries[i] = Entry{nullId_, nullptr};
  delete[] entries_;
  entries_ = entries;
  capacity_ = grown;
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
  // Dropping the cache keeps a later record placed in this slot from being returned for the old
  // id.
  if (cachedIndex_ == index) cachedIndex_ = -1;
  if (ZORCurrentThread.record == thread) ZORCurrentThread = {nullptr, nullptr};
  return numThreads_;
}

int ZORThreadTable::findLocked(const pthread_t* id) const {
  if (!id) return -1;
  // The cache is used only if its entry still holds a record with this id; otherwise the full scan
  // runs and refreshes it.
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
  // A slot filled by a different table yields null here.
  return slot.table == this ? slot.record : nullptr;
}

void ZORThreadTable::nullify(int index) {
  if (index < 0 || index >= capacity_) return;
  ZORAutoMutex guard(mutex_);
  entries_[index] = Entry{nullId_, nullptr};
}

void ZORThreadTable::diagDump() const {
  ZORCancelDisable quiet;
  // The lock mutex is taken before the table mutex, the order the header sets.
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

int ZORThreadTable::capacity() const {
  ZORAutoMutex guard(mutex_);
  return capacity_;
}
