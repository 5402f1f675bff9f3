// Runs with ZOR_HEAP_DEBUG=yes: the debug heap is decided once per process.
#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "runtime/MemoryManager.h"

namespace {

// Extra bytes the debug heap adds to each block for its tracking record; every expected size below
// is the requested size plus this, e.g. 100 + kRecord for the first block.
constexpr std::size_t kRecord = ZORMemoryManager::TrackingRecordSize;

TEST(DebugHeap, RecordsEveryLiveBlockNewestFirst) {
  static_assert(kRecord % alignof(std::max_align_t) == 0);
  const auto before = ZORMemoryManager::currentAllocation();
  auto* big = static_cast<unsigned char*>(ZORMemoryManager::operator new(100));
  // heapTrace gives 1 here because the process runs with the debug heap on.
  EXPECT_EQ(ZORMemoryManager::heapTrace(), 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before + 100 + kRecord);
  auto* small = static_cast<unsigned char*>(ZORMemoryManager::operator new(20));
  // Fills the block so the walk has known bytes to display from it.
  for (int i = 0; i < 100; ++i) big[i] = static_cast<unsigned char>(i);

  RAS1_Capture capture;
  ZORMemoryManager::heapWalk();
  const auto texts = capture.texts("ZORCMEMM");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Contents of configuration heap follows:");
  EXPECT_EQ(texts.back(), "End contents of configuration heap");
  // Each walk line starts with the block's full size, record included, which is how the two blocks
  // are told apart.
  const std::string bigLine = std::to_string(100 + kRecord) + " bytes of storage allocated at ";
  const std::string smallLine = std::to_string(20 + kRecord) + " bytes of storage allocated at ";
  std::size_t bigAt = 0, smallAt = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].rfind(bigLine, 0) == 0) bigAt = i;
    if (texts[i].rfind(smallLine, 0) == 0) smallAt = i;
  }
  // Index 0 is always the header line, so 0 doubles as "not found".
  ASSERT_NE(bigAt, 0u);
  ASSERT_NE(smallAt, 0u);
  EXPECT_LT(smallAt, bigAt);  // newest first
  // The display is capped: the 100-byte block shows 64 bytes, while the 20-byte block shows all
  // 20.
  EXPECT_TRUE(capture.contains("64 bytes displayed from this allocation"));
  EXPECT_TRUE(capture.contains("20 bytes displayed from this allocation"));

  ZORMemoryManager::operator delete(small, 20);
  ZORMemoryManager::operator delete(big, 100);
  // Freeing with the original sizes brings the total back exactly, record bytes included.
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);

  capture.clear();
  ZORMemoryManager::heapWalk();
  // A freed block drops out of the walk.
  EXPECT_FALSE(capture.contains(bigLine));
}

}  // namespace
