/*
 * Allocates every ZORMemoryManager object and keeps running totals of bytes in use and the peak.
 * The first allocation reads ZOR_HEAP_DEBUG once. When it is yes, each block gets a TrackingRecord
 * in front of it, holding its size, time and calling unit. The record is linked into a shared
 * circular list that heapWalk prints. operator delete must see the same decision as operator new.
 * It does, because the decision is made before the first block exists and never changes.
 */
#include "runtime/MemoryManager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Exception.h"
#include "runtime/KeptMemory.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCMEMM"};

constexpr std::uint64_t kSecondsFrom1901To1970 = 2177452800ull;

std::atomic<std::uint64_t> CurrentAllocation{0};
std::atomic<std::uint64_t> HighWaterMark{0};
std::atomic<int> HeapTrace{0};
std::once_flag heapDecision;

// The list of tracking records: circular, doubly linked, newest behind the
// head. The mutex is a leaf lock, held only for list changes and the walk.
std::mutex& heapListMutex() {
  // Allocated and never deleted, so the mutex is never destroyed at exit and stays usable by
  // deletes that run late.
  static auto* m = new std::mutex();
  return *m;
}
ZORMemoryManager::TrackingRecord* pFirstAllocPrefix = nullptr;

void decideHeapTrace() {
  // Runs once per process. HeapTrace goes to 1 (on) or 2 (off), and both operators read it
  // afterwards.
  std::call_once(heapDecision, [] {
    const char* value = BSS1_GetEnv("ZOR_HEAP_DEBUG", "NO");
    // The comparison ignores case, so "yes" and "Yes" both turn the debug heap on. A missing
    // variable yields the default "NO".
    if (value && strcasecmp(value, "YES") == 0) {
      static ZORMemoryManager::TrackingRecord head{};
      // The head is a sentinel that points at itself, so an empty list needs no null checks in
      // insert, unlink or walk.
      head.next = head.previous = &head;
      pFirstAllocPrefix = &head;
      HeapTrace.store(1, std::memory_order_release);
    } else {
      HeapTrace.store(2, std::memory_order_release);
    }
  });
}

// Copies at most room - 1 bytes and always terminates. For example, a 40-byte name in the 32-byte
// sourceFile keeps 31 bytes plus the '\0'.
void copyTruncated(char* to, std::size_t room, const std::string& from) {
  std::size_t n = from.size();
  if (n > room - 1) n = room - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

void addAllocation(std::uint64_t size) {
  const std::uint64_t now = CurrentAllocation.fetch_add(size, std::memory_order_relaxed) + size;
  std::uint64_t high = HighWaterMark.load(std::memory_order_relaxed);
  // If another thread raised the mark first, compare_exchange_weak reloads high, and the loop ends
  // once now is no longer above it.
  while (now > high && !HighWaterMark.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
}

void removeAllocation(std::uint64_t size) {
  std::uint64_t current = CurrentAllocation.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    // The subtraction saturates at 0 instead of wrapping around to a huge unsigned count.
    next = current > size ? current - size : 0;  // never below 0
  } while (!CurrentAllocation.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

}  // namespace

void* ZORMemoryManager::operator new(std::size_t size) {
  decideHeapTrace();
  const bool tracked = HeapTrace.load(std::memory_order_acquire) == 1;
  std::size_t total = size;
  if (tracked) {
    // Saturates instead of wrapping. For example, size SIZE_MAX - 10 yields SIZE_MAX, which the
    // next check then refuses.
    total = size > SIZE_MAX - TrackingRecordSize ? SIZE_MAX : size + TrackingRecordSize;
  }
  // No object can be larger than half the address space; such a size is a
  // corrupted count, refused here rather than handed to malloc.
  void* raw = total > static_cast<std::size_t>(PTRDIFF_MAX) ? nullptr : ZORKeptMemory::take(total);
  if (!raw) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Memory allocation for %08zX bytes has failed", total);
    ZORRaise(ZORException(ZORReturnCode::OutOfStorage, 1, 0, ZORException::MessageOnly,
                          ZORException::Error, ZORException::Display));
    // Reached only if ZORRaise returns.
    throw std::bad_alloc();
  }
  void* block = raw;
  if (tracked) {
    auto* record = static_cast<TrackingRecord*>(raw);
    record->sourceFile[0] = '\0';
    record->function[0] = '\0';
    record->size = total;
    record->timeOf1901 = static_cast<std::uint64_t>(std::time(nullptr)) + kSecondsFrom1901To1970;
    // Before an environment exists, the record's unit and function fields stay empty.
    if (const ZORAgentEnvironment* env =
            ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire)) {
      std::string unit;
      std::string function;
      if (env->getSourceFileAndFunctionName(unit, function, 0)) {
        copyTruncated(record->sourceFile, sizeof record->sourceFile, unit);
        copyTruncated(record->function, sizeof record->function, function);
      }
    }
    {
      std::lock_guard<std::mutex> guard(heapListMutex());
      // Inserts just after the head, so the walk lists the newest block first.
      record->previous = pFirstAllocPrefix;
      record->next = pFirstAllocPrefix->next;
      pFirstAllocPrefix->next->previous = record;
      pFirstAllocPrefix->next = record;
    }
    // The caller gets the bytes after the record. TrackingRecordSize is rounded up to max_align_t,
    // so the returned block keeps full alignment.
    block = static_cast<char*>(raw) + TrackingRecordSize;
  }
  // The counters include the record bytes.
  addAllocation(total);
  return block;
}

void ZORMemoryManager::operator delete(void* block, std::size_t size) noexcept {
  if (!block) return;
  void* raw = block;
  // The size is the caller's object size; the record bytes are added back below so the totals
  // match what operator new counted.
  std::uint64_t total = size;
  if (HeapTrace.load(std::memory_order_acquire) == 1) {
    // Steps back over the record that operator new placed in front of this block.
    auto* record = reinterpret_cast<TrackingRecord*>(static_cast<char*>(block) - TrackingRecordSize);
    total += TrackingRecordSize;
    {
      std::lock_guard<std::mutex> guard(heapListMutex());
      record->previous->next = record->next;
      record->next->previous = record->previous;
    }
    raw = record;
  }
  ZORKeptMemory::give(raw);
  removeAllocation(total);
}

void ZORMemoryManager::displayMemoryUse() {
  RAS1_Printf(RAS1_unit, __LINE__, "The current amount of memory in use is %llu",
              static_cast<unsigned long long>(CurrentAllocation.load()));
  RAS1_Printf(RAS1_unit, __LINE__, "The high water amount of memory used is %llu",
              static_cast<unsigned long long>(HighWaterMark.load()));
  // The full dump runs only when the unit's dump flag is set.
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP) heapWalk();
}

void ZORMemoryManager::heapWalk() {
  if (HeapTrace.load(std::memory_order_acquire) != 1) return;
  RAS1_Printf(RAS1_unit, __LINE__, "Contents of configuration heap follows:");
  {
    std::lock_guard<std::mutex> guard(heapListMutex());
    for (TrackingRecord* r = pFirstAllocPrefix->next; r != pFirstAllocPrefix; r = r->next) {
      char when[64] = "";
      const time_t unixTime = static_cast<time_t>(r->timeOf1901 - kSecondsFrom1901To1970);
      tm parts{};
      // If the conversion fails, the time prints as an empty string.
      if (BEX_localtime(&unixTime, &parts))
        std::snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d:%02d", parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                      parts.tm_sec);
      RAS1_Printf(RAS1_unit, __LINE__, "%llu bytes of storage allocated at %s by %s : %s",
                  static_cast<unsigned long long>(r->size), when, r->sourceFile, r->function);
      // The payload excludes the record. At most 64 bytes are dumped; for example, a 20-byte
      // payload shows all 20.
      const std::uint64_t payload = r->size - TrackingRecordSize;
      const int shown = static_cast<int>(payload < 64 ? payload : 64);
      char title[64];
      std::snprintf(title, sizeof title, "%i bytes displayed from this allocation", shown);
      SnapHex(reinterpret_cast<const unsigned char*>(r) + TrackingRecordSize, shown, title);
    }
  }
  RAS1_Printf(RAS1_unit, __LINE__, "End contents of configuration heap");
}

std::uint64_t ZORMemoryManager::currentAllocation() { return CurrentAllocation.load(); }
std::uint64_t ZORMemoryManager::highWaterMark() { return HighWaterMark.load(); }
int ZORMemoryManager::heapTrace() { return HeapTrace.load(); }

