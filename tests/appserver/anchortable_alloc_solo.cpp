// The anchor table when an allocation is refused: the refused change leaves
// the table as it was. This process replaces the global allocation
// functions so a test can refuse every allocation of its thread from a
// chosen point on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "appserver/ResourceAnchorTable.h"
#include "appserver/ShortNameList.h"
#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "support/ReplacedAllocation.h"

namespace {

// Allocations of this thread still granted before every one is refused;
// negative: none is refused.
thread_local long grantedAllocations = -1;
// While counting, the heap this thread's allocations take, as the C
// library lays them out: the request and an 8-byte header, rounded up to
// 16 bytes, at least 32.
thread_local bool countingHeap = false;
thread_local std::size_t heapTaken = 0;
// How many of the blocks counted had each size, by 16 bytes.
thread_local std::array<std::size_t, 256> blocksOfSize{};

}  // namespace

void* zor::test::allocate(std::size_t size) {
  if (grantedAllocations == 0) throw std::bad_alloc();
  if (grantedAllocations > 0) --grantedAllocations;
  if (countingHeap) {
    const std::size_t chunk = std::max<std::size_t>(32, (size + 8 + 15) & ~std::size_t{15});
    heapTaken += chunk;
    ++blocksOfSize[std::min(chunk / 16, blocksOfSize.size() - 1)];
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

namespace {

// Refuses this thread's allocations after the first `granted`, while it lives.
class Refusals {
 public:
  explicit Refusals(long granted) { grantedAllocations = granted; }
  ~Refusals() { grantedAllocations = -1; }
  Refusals(const Refusals&) = delete;
  Refusals& operator=(const Refusals&) = delete;
};

std::vector<std::unique_ptr<ZORThreadPoolAnchor>> pools(int from, int to) {
  std::vector<std::unique_ptr<ZORThreadPoolAnchor>> made;
  for (int i = from; i < to; ++i) made.push_back(std::make_unique<ZORThreadPoolAnchor>("pool" + std::to_string(i), 0));
  return made;
}

// Every stored anchor is found, each walk gives exactly them, and the
// budget counts them.
void expectWhole(const ZORResourceAnchorTable& table, const std::vector<ZORResourceAnchor*>& stored) {
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(table.size(), stored.size());
  EXPECT_EQ(ZORResourceAnchorTable::budgetInUse(), stored.size());
  const auto type = stored.front()->getSampleType();
  EXPECT_EQ(table.anchorsOfType(type), stored);
  for (ZORResourceAnchor* anchor : stored) EXPECT_EQ(table.find(anchor), anchor);
  std::vector<ZORResourceAnchor*> matched;
  const ZORThreadPoolAnchor everyPool("", 0);
  table.forEachMatch(everyPool, [&](ZORResourceAnchor* anchor) { matched.push_back(anchor); });
  EXPECT_EQ(matched, stored);
}

// Two refusals in a row around a growth: the first grants the sequence its
// room and refuses the fingerprints', the second refuses whatever the
// retry asks for.
TEST(AnchorTableRefusals, ARefusedInsertLeavesTheTableAsItWas) {
  ZORResourceAnchorTable table;
  std::vector<ZORResourceAnchor*> stored;
  for (auto& anchor : pools(0, 16)) stored.push_back(table.insert(anchor.release()));
  auto extra = pools(16, 17);
  ZORThreadPoolAnchor* next = extra.front().get();
  {
    Refusals refuse(1);
    EXPECT_THROW(table.insert(next), std::bad_alloc);
  }
  {
    Refusals refuse(0);
    EXPECT_THROW(table.insert(next), std::bad_alloc);
  }
  EXPECT_EQ(table.find(next), nullptr);
  expectWhole(table, stored);
  // A refused growth gives back what it drew: the charge is what is held.
  EXPECT_EQ(table.account().bytes(), table.blockBytes());
  ASSERT_EQ(table.insert(extra.front().release()), next);
  stored.push_back(next);
  expectWhole(table, stored);
  table.destroyAll();
  EXPECT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  EXPECT_EQ(table.account().bytes(), 0u);
}

// A large removal rebuilds the index after deleting the anchors: without
// memory for the smaller index the old one is reused, never left naming
// them.
TEST(AnchorTableRefusals, ARemovalWhoseRebuildIsRefusedStillForgetsTheRemoved) {
  ZORResourceAnchorTable table;
  std::vector<ZORResourceAnchor*> kept;
  std::vector<std::string> removedNames;
  int i = 0;
  for (auto& anchor : pools(0, 64)) {
    ZORResourceAnchor* stored = table.insert(anchor.release());
    if (i++ % 4 == 0)
      kept.push_back(stored);
    else
      removedNames.push_back(stored->getResourceName());
  }
  std::size_t removed = 0;
  {
    Refusals refuse(0);
    removed = table.removeIf(kept.front()->getSampleType(), [&](const ZORResourceAnchor* anchor) {
      return std::find(kept.begin(), kept.end(), anchor) == kept.end();
    });
  }
  EXPECT_EQ(removed, 48u);
  expectWhole(table, kept);
  for (const std::string& name : removedNames) {
    const ZORThreadPoolAnchor probe(name.c_str(), 0);
    EXPECT_EQ(table.find(&probe), nullptr);
  }
  table.destroyAll();
}

// Listing a long pool name allocates (the number map, the name, the map's
// node and buckets): refused at any of them, the insert leaves the table,
// the list and the budget as they were.
TEST(AnchorTableRefusals, ARefusedListingLeavesTableAndListAsTheyWere) {
  ZORResourceAnchorTable table;
  ZORShortNameList& names = ZORShortNameList::dataSourceNames();
  // 64 names fill the number map's first word: the next needs another.
  for (int i = 0; i < 64; ++i)
    table.insert(new ZORDBConnectionAnchor("jdbc/a-pool-name-longer-than-32-bytes-" + std::to_string(i), 0));
  ASSERT_EQ(names.size(), 64u);
  auto next = std::make_unique<ZORDBConnectionAnchor>("jdbc/the-pool-name-refused-then-taken", 0);
  // An array grown before a later refusal stays grown, charged as it is held.
  const std::size_t bytes = ZORResourceAnchorTable::bytesInUse() - table.blockBytes();
  long granted = 0;
  for (;; ++granted) {
    Refusals refuse(granted);
    try {
      ASSERT_EQ(table.insert(next.get()), next.get());
      break;
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(table.find(next.get()), nullptr);
    EXPECT_EQ(table.size(), 64u);
    EXPECT_EQ(names.size(), 64u);
    EXPECT_FALSE(names.numberOf(next->getResourceName()).carried);
    EXPECT_EQ(ZORResourceAnchorTable::bytesInUse() - table.blockBytes(), bytes);
  }
  EXPECT_GE(granted, 3);  // the number map's word, the name and the node at least
  const ZORDBConnectionAnchor* taken = next.release();
  EXPECT_EQ(names.numberOf(taken->getResourceName()).number, 64u);
  table.destroyAll();
  EXPECT_EQ(names.size(), 0u);
}

// What a listed name costs, measured on the heap: entryBytes holds the
// name's block and the map's node, the two blocks each name takes, and
// covers the buckets and the number map besides.
TEST(AnchorTableRefusals, EntryBytesCoverWhatTheListTakes) {
  for (const std::size_t length : {std::size_t{33}, std::size_t{40}, std::size_t{200}}) {
    SCOPED_TRACE(length);
    ZORShortNameList list;
    constexpr std::size_t kNames = 3000;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kNames; ++i) {
      std::string name = std::to_string(i) + "-";
      name.resize(length, 'n');
      names.push_back(std::move(name));
    }
    heapTaken = 0;
    blocksOfSize.fill(0);
    countingHeap = true;
    for (const std::string& name : names) list.carry(name);
    countingHeap = false;
    std::vector<std::size_t> perName;  // the sizes of the blocks every name took
    for (std::size_t size = 0; size < blocksOfSize.size(); ++size)
      for (std::size_t n = blocksOfSize[size]; n >= kNames; n -= kNames) perName.push_back(16 * size);
    ASSERT_EQ(perName.size(), 2u);
    EXPECT_EQ(perName[0] + perName[1] + 4 * sizeof(void*) + 1, ZORShortNameList::entryBytes(length));
    EXPECT_LE(heapTaken, kNames * ZORShortNameList::entryBytes(length));
  }
}

}  // namespace
