// Short names of long pool names: the head cut on a character boundary, and
// numbers held while stored resources carry the name, freed with the last
// of them, never held by two names at once, in the list alone and through
// the anchor table (a server's filing, give-back and aging: anchortable_test).
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ResourceAnchorTable.h"
#include "appserver/ShortNameList.h"
#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"

namespace {

std::string longName(const std::string& tag) {
  std::string name = "jdbc/a-pool-name-longer-than-thirty-two-bytes/" + tag;
  EXPECT_GT(name.size(), ZORShortNameList::kNameLimit);
  return name;
}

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

// A name keeps its number while any carrier is left; the last one frees it,
// and new names take the lowest free numbers first.
TEST(ShortNames, CarriedNamesKeepTheirNumbersAndFreedOnesGoLowestFirst) {
  ZORShortNameList list;
  for (const char* name : {"a", "b", "c"}) list.carry(name);
  list.carry("a");  // a second resource of that name
  auto number = [&](const char* name) { return list.numberOf(name).number; };
  EXPECT_EQ(number("a"), 0u);
  EXPECT_EQ(number("b"), 1u);
  EXPECT_EQ(number("c"), 2u);

  list.release("a");
  EXPECT_TRUE(list.numberOf("a").carried);
  EXPECT_EQ(number("a"), 0u);
  list.release("b");
  EXPECT_FALSE(list.numberOf("b").carried);
  EXPECT_EQ(list.size(), 2u);
  list.release("a");
  EXPECT_EQ(list.size(), 1u);
  list.release("never-listed");  // ignored
  list.carry("d");
  list.carry("e");
  list.carry("f");
  EXPECT_EQ(number("d"), 0u);
  EXPECT_EQ(number("e"), 1u);
  EXPECT_EQ(number("f"), 3u);
  EXPECT_EQ(number("c"), 2u);  // untouched throughout
  for (const char* name : {"c", "d", "e", "f"}) list.release(name);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.freeNumberFrom(0), 0u);
}

// A name no resource carries is numbered for its row with a number no
// listed name holds, and is not listed: the next new name may take that
// number, and carried names keep theirs.
TEST(ShortNames, ANameNotCarriedTakesAFreeNumberWithoutStealing) {
  ZORShortNameList list;
  for (int i = 0; i < 200; ++i) list.carry(std::string("n").append(std::to_string(i)));
  for (const int gone : {3, 64, 65, 130}) list.release(std::string("n").append(std::to_string(gone)));
  const auto shown = list.numberOf("not-carried");
  EXPECT_FALSE(shown.carried);
  EXPECT_FALSE(shown.firstShown);
  EXPECT_EQ(shown.number, 3u);
  EXPECT_EQ(list.size(), 196u);
  EXPECT_EQ(list.numberOf("n4").number, 4u);
  // Free numbers from a point on, across the number map's words and past
  // its end.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 3}, {3, 3}, {4, 64}, {65, 65}, {66, 130}, {131, 200}, {500, 500}};
  for (const auto& [from, expected] : cases) EXPECT_EQ(list.freeNumberFrom(from), expected) << from;
  list.carry("new");
  EXPECT_EQ(list.numberOf("new").number, 3u);
}

// The first row that shows a listed name says so, once for each listing.
TEST(ShortNames, TheFirstShowingOfEachListingIsTold) {
  ZORShortNameList list;
  list.carry("a");
  EXPECT_TRUE(list.numberOf("a").firstShown);
  EXPECT_FALSE(list.numberOf("a").firstShown);
  list.release("a");
  list.carry("a");
  EXPECT_TRUE(list.numberOf("a").firstShown);
  list.release("a");
}

// Threads carry and release names of their own and names they share, in
// rounds: while they hold them, every name has one number, no number two
// names, and the numbers stay below the names listed; once all let go the
// list is empty.
TEST(ShortNames, ConcurrentCarriersNeverShareANumber) {
  ZORShortNameList list;
  constexpr int kThreads = 8;
  constexpr int kOwn = 60;
  constexpr int kShared = 20;
  constexpr int kRounds = 20;
  std::vector<std::map<std::string, std::uint32_t>> seen(kThreads);
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> names;
        for (int i = 0; i < kOwn; ++i)
          names.push_back(std::string("t")
                                .append(std::to_string(t))
                                .append("-r")
                                .append(std::to_string(round % 3))
                                .append("-")
                                .append(std::to_string(i)));
        for (int i = 0; i < kShared; ++i) names.push_back(std::string("shared-").append(std::to_string(i)));
        sync.arrive_and_wait();  // the main thread has checked the round before
        for (const auto& name : names) list.carry(name);
        // Readers of names nobody carries meanwhile.
        for (int i = 0; i < 10; ++i) list.numberOf("nobody-" + std::to_string(i));
        sync.arrive_and_wait();
        auto& mine = seen[static_cast<std::size_t>(t)];
        mine.clear();
        for (const auto& name : names) {
          const auto numbered = list.numberOf(name);
          EXPECT_TRUE(numbered.carried) << name;
          mine[name] = numbered.number;
        }
        sync.arrive_and_wait();  // the main thread checks
        sync.arrive_and_wait();
        for (const auto& name : names) list.release(name);
        sync.arrive_and_wait();
      }
    });
  for (int round = 0; round < kRounds; ++round) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    std::map<std::string, std::uint32_t> numbers;
    std::set<std::uint32_t> distinct;
    for (const auto& mine : seen)
      for (const auto& [name, number] : mine) {
        const auto [at, added] = numbers.emplace(name, number);
        EXPECT_EQ(at->second, number) << name;
        if (added) distinct.insert(number);
      }
    const std::size_t listed = kThreads * kOwn + kShared;
    EXPECT_EQ(numbers.size(), listed);
    EXPECT_EQ(distinct.size(), listed);
    EXPECT_EQ(list.size(), listed);
    EXPECT_LT(*distinct.rbegin(), listed);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(list.size(), 0u);
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.freeNumberFrom(0), 0u);
}

// The anchor table lists a long data-source or connection-factory name
// from the insert of its first anchor to the deletion of its last, by every
// road that deletes or forgets anchors; other names and types are not listed.
TEST(ShortNames, TheAnchorTableCarriesLongPoolNames) {
  ZORShortNameList& sources = ZORShortNameList::dataSourceNames();
  ZORShortNameList& factories = ZORShortNameList::connFactoryNames();
  ASSERT_EQ(sources.size(), 0u);
  ASSERT_EQ(factories.size(), 0u);
  const std::string a = longName("a");
  const std::string b = longName("b");
  const std::string exactly(ZORShortNameList::kNameLimit, 'x');
  // Outlives the table below, which forgets it without deleting it.
  const auto kept = std::make_unique<ZORJ2CPoolAnchor>(b, 0);
  {
    ZORResourceAnchorTable table;
    auto* a0 = new ZORDBConnectionAnchor(a, 0);
    auto* a1 = new ZORDBConnectionAnchor(a, 1);  // another summary: a second carrier
    ZORDBConnectionAnchor aAgain(a, 0);          // equal to a0: not stored, not carried
    ASSERT_EQ(table.insert(a0), a0);
    ASSERT_EQ(table.insert(a1), a1);
    EXPECT_EQ(table.insert(&aAgain), nullptr);
    ASSERT_NE(table.insert(new ZORDBConnectionAnchor(b, 0)), nullptr);
    ASSERT_NE(table.insert(new ZORDBConnectionAnchor(exactly, 0)), nullptr);
    ASSERT_NE(table.insert(new ZORJ2CPoolAnchor(a, 0)), nullptr);
    ASSERT_NE(table.insert(new ZORThreadPoolAnchor(b, 0)), nullptr);
    EXPECT_EQ(sources.size(), 2u);
    EXPECT_EQ(factories.size(), 1u);
    EXPECT_EQ(sources.numberOf(a).number, 0u);
    EXPECT_EQ(sources.numberOf(b).number, 1u);
    EXPECT_EQ(factories.numberOf(a).number, 0u);

    table.removeAndDestroy(a0);
    EXPECT_TRUE(sources.numberOf(a).carried);
    table.removeIf(ZORShortNameList::kDataSourceType,
                   [&](const ZORResourceAnchor* anchor) { return anchor->getResourceName() == a; });
    EXPECT_FALSE(sources.numberOf(a).carried);
    EXPECT_EQ(sources.numberOf(b).number, 1u);
    // A number freed goes to the next new name.
    ASSERT_NE(table.insert(new ZORDBConnectionAnchor(longName("c"), 0)), nullptr);
    EXPECT_EQ(sources.numberOf(longName("c")).number, 0u);
    table.destroyAll();
    EXPECT_EQ(sources.size(), 0u);
    EXPECT_EQ(factories.size(), 0u);

    // A table that goes without deleting its anchors forgets them.
    ASSERT_EQ(table.insert(kept.get()), kept.get());
    EXPECT_EQ(factories.size(), 1u);
  }
  EXPECT_EQ(factories.size(), 0u);
}

}  // namespace
