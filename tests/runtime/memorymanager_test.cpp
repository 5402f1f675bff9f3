/*
 * Exercises ZORMemoryManager's byte counter, high-water mark, block alignment and failure trace,
 * along with ZORAllocator and the default identity behaviour of ZORCollectable and
 * ZORCollectableString. Each counter test reads currentAllocation first and checks only the change
 * from that value, so blocks other tests leave in the process do not affect the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Trace.h"
#include "runtime/Collectable.h"
#include "runtime/MemoryManager.h"

namespace {

// Derives from ZORCollectable so that new and delete on these types go through ZORMemoryManager's
// counters, which the sized-delete test below depends on.
struct Sized : ZORCollectable {
  char payload[100];
};

struct Derived : Sized {
  char more[60];
};

TEST(MemoryManager, CountersFollowAllocationsWithoutDebugHeap) {
  const auto before = ZORMemoryManager::currentAllocation();
  void* block = ZORMemoryManager::operator new(100);
  EXPECT_EQ(ZORMemoryManager::heapTrace(), 2);  // ZOR_HEAP_DEBUG unset in this executable
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before + 100);
  EXPECT_GE(ZORMemoryManager::highWaterMark(), before + 100);
  ZORMemoryManager::operator delete(block, 100);
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
}

TEST(MemoryManager, SizedDeleteThroughVirtualDestructorReturnsTheRightSize) {
  const auto before = ZORMemoryManager::currentAllocation();
  // Deleting through the base pointer has to release sizeof(Derived), not the size of the static
  // type. The counter returns to before only if the virtual destructor passes on the dynamic size.
  ZORCollectable* object = new Derived();
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before + sizeof(Derived));
  delete object;
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
}

TEST(MemoryManager, ReleasingMoreThanCountedClampsAtZero) {
  // Drain the counter with blocks we own, then release more than it holds.
  const auto held = ZORMemoryManager::currentAllocation();
  void* a = ZORMemoryManager::operator new(6);
  // The released size exceeds the counter by 10 bytes: held plus the 6 just allocated, released as
  // 6 + held + 10. The counter stops at 0 instead of wrapping the unsigned value.
  ZORMemoryManager::operator delete(a, 6 + held + 10);
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), 0u);
}

TEST(MemoryManager, BlocksAreAlignedForAnyType) {
  std::vector<void*> blocks;
  // Sizes from a single byte up to 4096, odd ones included, must each come back aligned to
  // max_align_t.
  for (std::size_t n : {1u, 7u, 24u, 100u, 4096u}) {
    void* p = ZORMemoryManager::operator new(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    ZORMemoryManager::operator delete(p, n);
  }
}

TEST(MemoryManager, ImpossibleSizeTracesAndThrows) {
  RAS1_Capture capture;
  // A request close to SIZE_MAX must throw std::bad_alloc, not return null, and must first trace
  // the size that failed.
  EXPECT_THROW(ZORMemoryManager::operator new(SIZE_MAX - 8), std::bad_alloc);
  EXPECT_TRUE(capture.contains("Memory allocation for"));
  EXPECT_TRUE(capture.contains("bytes has failed"));
}

TEST(MemoryManager, AllocatorFeedsTheCounters) {
  const auto before = ZORMemoryManager::currentAllocation();
  {
    // Fifty ints allocated through ZORAllocator add exactly 50 * sizeof(int) to the counter.
    // Destroying the vector at the end of the block gives them back.
    std::vector<int, ZORAllocator<int>> values(50);
    EXPECT_EQ(ZORMemoryManager::currentAllocation(), before + 50 * sizeof(int));
  }
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
}

TEST(MemoryManager, HeapWalkWritesNothingWithoutDebugHeap) {
  RAS1_Capture capture;
  // Without the debug heap, the walk writes no trace records at all, while the usage display still
  // writes both totals.
  ZORMemoryManager::heapWalk();
  EXPECT_TRUE(capture.records().empty());
  ZORMemoryManager::displayMemoryUse();
  EXPECT_TRUE(capture.contains("The current amount of memory in use is"));
  EXPECT_TRUE(capture.contains("The high water amount of memory used is"));
}

TEST(Collectable, IdentityDefaultsAndStringValues) {
  ZORCollectable a, b;
  EXPECT_EQ(a.isA(), 0);
  EXPECT_TRUE(a.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_EQ(a.compareTo(&a), 0);
  // Distinct plain objects only have to compare antisymmetrically; neither sign is required.
  EXPECT_EQ(a.compareTo(&b), -b.compareTo(&a));
  // The strings are built with an explicit length of 3 so the embedded NUL and the b survive.
  // Equality, hash and ordering all see all three bytes, and the longer string that shares the
  // prefix sorts after "a".
  ZORCollectableString s1(std::string("a\0b", 3)), s2(std::string("a\0b", 3)), s3("a");
  EXPECT_EQ(s1.bytes().size(), 3u);
  EXPECT_TRUE(s1.isEqual(&s2));
  EXPECT_EQ(s1.hash(), s2.hash());
  EXPECT_FALSE(s1.isEqual(&s3));
  EXPECT_GT(s1.compareTo(&s3), 0);
  // newSpecies and copy return heap objects that the caller owns, so they are deleted here.
  delete a.newSpecies();
  delete a.copy();
}

}  // namespace
