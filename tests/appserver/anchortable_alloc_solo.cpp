// The anchor table when an allocation is refused: the refused change leaves
// the table as it was. This process replaces the global allocation
// functions so a test can refuse every allocation of its thread from a
// chosen point on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "appserver/ResourceAnchorTable.h"
#include "model/ServerResourceAnchors.h"
#include "support/ReplacedAllocation.h"

namespace {

// Allocations of this thread still granted before every one is refused;
// negative: none is refused.
thread_local long grantedAllocations = -1;

}  // namespace

void* zor::test::allocate(std::size_t size) {
  if (grantedAllocations == 0) throw std::bad_alloc();
  if (grantedAllocations > 0) --grantedAllocations;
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
  ASSERT_EQ(table.insert(extra.front().release()), next);
  stored.push_back(next);
  expectWhole(table, stored);
  table.destroyAll();
  EXPECT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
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

}  // namespace
