// The agent's allocator: usage counters and, under ZOR_HEAP_DEBUG=yes, a debug
// heap that remembers every live block with where and when it was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

class ZORMemoryManager {
 public:
  // Tracking record in front of every block of the debug heap. 64-bit fields,
  // size rounded up so the blocks behind it keep the platform's alignment.
  struct TrackingRecord {
    TrackingRecord* next;
    TrackingRecord* previous;
    std::uint64_t size;          // the allocation's total size, record included
    std::uint64_t timeOf1901;    // seconds since 1 January 1901
    char sourceFile[32];
    char function[120];
  };
  static constexpr std::size_t TrackingRecordSize =
      (sizeof(TrackingRecord) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
      alignof(std::max_align_t);

  virtual ~ZORMemoryManager() = default;

  // Never returns null. A failure writes the error trace and raises
  // ZORException(3, 1, 0, 1, 2, 0) through the calling thread's current
  // recovery frame; without one it throws std::bad_alloc.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  static void displayMemoryUse();
  static void heapWalk();

  static std::uint64_t currentAllocation();
  static std::uint64_t highWaterMark();
  // 1 debug heap on, 2 off (0 until the first allocation decides).
  static int heapTrace();
};

// A std allocator over ZORMemoryManager, so containers show in its counters.
template <class T>
struct ZORAllocator {
  using value_type = T;
  ZORAllocator() noexcept = default;
  template <class U>
  ZORAllocator(const ZORAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(ZORMemoryManager::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { ZORMemoryManager::operator delete(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ZORAllocator<U>&) const noexcept { return true; }
};
