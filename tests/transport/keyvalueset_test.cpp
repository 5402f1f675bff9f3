/*
 * Tests ZORKeyValueSet, which holds keyed pairs with a text or numeric value in 64 buckets. A
 * pair's bucket is its key taken as unsigned, modulo 64. Iteration walks the buckets in order and
 * each bucket in insertion order, and find returns the first pair with the key. A copy builds new
 * pairs, and the memory of both sets is counted by ZORMemoryManager.
 */
#include "transport/KeyValueSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/MemoryManager.h"

namespace {

using Pair = ZORKeyValueSet::ZORKeyValuePair;

// createIterator returns a callable that yields each pair in turn and null at the end.
std::vector<int> keysInOrder(const ZORKeyValueSet& set) {
  std::vector<int> keys;
  auto next = set.createIterator();
  while (Pair* pair = next()) keys.push_back(pair->getKey());
  return keys;
}

TEST(KeyValueSet, CopyOfEmptySetIsEmpty) {
  const ZORKeyValueSet empty;
  const ZORKeyValueSet copy(empty);
  EXPECT_EQ(copy.entries(), 0u);
  auto next = copy.createIterator();
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(), nullptr);  // stays at the end
}

// Order is by bucket (key modulo 64, unsigned), then insertion order; a copy
// keeps it. Negative keys land in the set's own buckets.
TEST(KeyValueSet, IteratesByBucketThenInsertionOrder) {
  struct Case {
    std::vector<int> added;
    std::vector<int> expected;
  } cases[] = {
      {{1, 65, 2}, {1, 65, 2}},
      {{2, 65, 1}, {65, 1, 2}},
      {{-1, 63, 0, 64, 1490}, {0, 64, 1490, -1, 63}},
      {{INT_MIN, 5, -64}, {INT_MIN, -64, 5}},
  };
  // Traced: for {2, 65, 1}, 65 and 1 share bucket 1, so they precede 2. -1 read as unsigned is
  // 4294967295, which falls in bucket 63, and it precedes 63 because it was added first. 1490
  // falls in bucket 18, and INT_MIN and -64 both fall in bucket 0.
  for (const Case& c : cases) {
    ZORKeyValueSet set;
    for (int key : c.added) set.defineKeyValuePair(key, static_cast<long long>(key));
    EXPECT_EQ(keysInOrder(set), c.expected);
    const ZORKeyValueSet copy(set);
    EXPECT_EQ(keysInOrder(copy), c.expected);
  }
}

TEST(KeyValueSet, FindsFirstOfDuplicateKeysAndNullForAbsentOnes) {
  ZORKeyValueSet set;
  set.defineKeyValuePair(5, "five");
  // The second pair with key 5 is kept beside the first rather than replacing it.
  set.defineKeyValuePair(5, 55LL);
  set.defineKeyValuePair(-7, 7LL);
  EXPECT_EQ(keysInOrder(set), (std::vector<int>{5, 5, -7}));

  Pair* found = set.find(5);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getKeyType(), Pair::Text);
  EXPECT_STREQ(found->getStringValue(), "five");

  ASSERT_NE(set.find(-7), nullptr);
  EXPECT_EQ(set.find(-7)->getIntValue(), 7);
  EXPECT_EQ(set.find(6), nullptr);
  EXPECT_EQ(set.find(69), nullptr);  // same bucket as 5, other key
}

TEST(KeyValueSet, PairsAnswerTheirValuesAndDefaults) {
  // A pair built from a key alone has no value: it reads -1 as a number and null as text, and
  // clone gives null.
  const Pair bare(3);
  EXPECT_EQ(bare.getKeyType(), Pair::NoValue);
  EXPECT_EQ(bare.getIntValue(), -1);
  EXPECT_EQ(bare.getStringValue(), nullptr);
  EXPECT_EQ(bare.clone(), nullptr);

  const ZORKeyValueSet::KeyValuePairString text(3, "abc");
  EXPECT_EQ(text.getKeyType(), Pair::Text);
  EXPECT_EQ(text.getIntValue(), -1);
  EXPECT_STREQ(text.getStringValue(), "abc");

  const ZORKeyValueSet::KeyValuePairNumeric number(4, -2);
  EXPECT_EQ(number.getKeyType(), Pair::Numeric);
  EXPECT_EQ(number.getIntValue(), -2);
  EXPECT_EQ(number.getStringValue(), nullptr);

  const ZORKeyValueSet::KeyValuePairString nullText(9, nullptr);
  // A text pair made from nullptr reads back as an empty string, not null.
  EXPECT_STREQ(nullText.getStringValue(), "");

  // Identity by class id and key; the values do not take part.
  EXPECT_EQ(bare.isA(), 0x7FA3);
  EXPECT_EQ(number.hash(), 4u);
  const ZORKeyValueSet::KeyValuePairNumeric sameKey(3, 99);
  // Pairs with key 3 and different value kinds compare equal; another key, a plain ZORCollectable
  // or null do not.
  EXPECT_TRUE(text.isEqual(&sameKey));
  EXPECT_TRUE(text.isEqual(&bare));
  EXPECT_FALSE(text.isEqual(&number));
  const ZORCollectable stranger;
  EXPECT_FALSE(text.isEqual(&stranger));
  EXPECT_FALSE(text.isEqual(nullptr));
}

TEST(KeyValueSet, CopyIsIndependentAndAllocatesThroughTheManager) {
  const auto before = ZORMemoryManager::currentAllocation();
  {
    // Allocated on the heap so it can be deleted while the copy lives, which shows that the copy
    // owns its own pairs.
    auto* source = new ZORKeyValueSet();
    source->defineKeyValuePair(1, "one");
    source->defineKeyValuePair(2, 2LL);
    EXPECT_GT(ZORMemoryManager::currentAllocation(), before);

    const ZORKeyValueSet copy(*source);
    Pair* original = source->find(1);
    delete source;

    ASSERT_NE(copy.find(1), nullptr);
    EXPECT_NE(copy.find(1), original);
    EXPECT_STREQ(copy.find(1)->getStringValue(), "one");
    EXPECT_EQ(copy.find(2)->getIntValue(), 2);
  }
  // Once both the source and the copy are destroyed, the manager's count is back where it started.
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);
}

}  // namespace
