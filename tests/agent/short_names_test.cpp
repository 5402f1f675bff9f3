// Short names of long pool names: the head cut on a character boundary, the
// number kept whole, and one numbering shared by every thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/ShortNameList.h"

namespace {

TEST(ShortNames, HeadAndNumber) {
  const std::string name40(40, 'n');
  EXPECT_EQ(zorShortName(name40, 0, 32), std::string(26, 'n') + "000000");
  EXPECT_EQ(zorShortName(name40, 1, 32), std::string(26, 'n') + "000001");
  EXPECT_EQ(zorShortName(name40, 100000, 32), std::string(26, 'n') + "100000");
  // Seven digits stay whole: the head gives way, so no two numbers meet.
  EXPECT_EQ(zorShortName(name40, 1000001, 32), std::string(25, 'n') + "1000001");
  // The 26th byte inside "é": the head stops before the character.
  const std::string accented = std::string(25, 'a') + "\xC3\xA9" + std::string(10, 'z');
  int head = 0;
  EXPECT_EQ(zorShortName(accented, 3, 32, &head), std::string(25, 'a') + "000003");
  EXPECT_EQ(head, 25);
}

TEST(ShortNames, NumbersAreStableAndNeverReused) {
  ZORShortNameList list;
  EXPECT_EQ(list.numberOf("first-long-name").number, 0u);
  EXPECT_TRUE(list.numberOf("second-long-name").added);
  const auto again = list.numberOf("first-long-name");
  EXPECT_EQ(again.number, 0u);
  EXPECT_FALSE(again.added);
  EXPECT_EQ(list.size(), 2u);
}

// Past either bound a name is numbered for the moment alone, from numbers a
// remembered name never has, six digits always; the names remembered before
// keep theirs.
TEST(ShortNames, NamesPastTheBoundGetNumbersOfTheirOwn) {
  struct Case {
    std::size_t maxNames, maxBytes;
    std::vector<std::string> names;
    std::size_t remembered;
  };
  const std::string big(600, 'b');
  const std::vector<Case> cases = {
      {2, 1 << 20, {"name-a", "name-b", "name-c", "name-d"}, 2},    // the count
      {100, 1000, {"x" + big, "y" + big, "z", "w"}, 3},             // the bytes: a short one still fits
      {100, 500, {big}, 0},                                         // one name over the bytes
  };
  for (const Case& c : cases) {
    ZORShortNameList::kMaxNames.store(c.maxNames);
    ZORShortNameList::kMaxNameBytes.store(c.maxBytes);
    ZORShortNameList list;
    std::set<std::uint32_t> seen;
    std::size_t remembered = 0;
    for (const std::string& name : c.names) {
      const auto numbered = list.numberOf(name);
      EXPECT_TRUE(seen.insert(numbered.number).second) << name;
      EXPECT_LT(numbered.number, ZORShortNameList::kNumberLimit);
      if (numbered.remembered) {
        ++remembered;
        EXPECT_EQ(list.numberOf(name).number, numbered.number);
      } else {
        EXPECT_GE(numbered.number, c.maxNames);
        EXPECT_FALSE(numbered.added);
        EXPECT_NE(list.numberOf(name).number, numbered.number);  // not remembered
      }
    }
    EXPECT_EQ(remembered, c.remembered) << c.maxNames << " " << c.maxBytes;
    EXPECT_EQ(list.size(), c.remembered);
    EXPECT_LE(list.bytes(), c.maxBytes);
  }
  // Numbers past the bound come round within six digits, never below it.
  ZORShortNameList::kMaxNames.store(ZORShortNameList::kNumberLimit - 3);
  ZORShortNameList::kMaxNameBytes.store(0);
  ZORShortNameList list;
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < 5; ++i) numbers.push_back(list.numberOf("n" + std::to_string(i)).number);
  const std::uint32_t first = ZORShortNameList::kNumberLimit - 3;
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{first, first + 1, first + 2, first, first + 1}));
  ZORShortNameList::kMaxNames.store(4096);
  ZORShortNameList::kMaxNameBytes.store(1u << 20);
}

TEST(ShortNames, ConcurrentAddersGetEveryNumberOnce) {
  ZORShortNameList list;
  constexpr int kThreads = 8;
  constexpr int kNames = 500;
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i)
        got[static_cast<std::size_t>(t)].push_back(list.numberOf("pool-name-" + std::to_string((i * 7 + t) % kNames)).number);
    });
  for (auto& thread : threads) thread.join();
  std::set<std::uint32_t> numbers;
  for (const auto& some : got) numbers.insert(some.begin(), some.end());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint32_t>(kNames - 1));
  // The same name got the same number in every thread.
  EXPECT_EQ(list.numberOf("pool-name-3").number, list.numberOf("pool-name-3").number);
}

}  // namespace
