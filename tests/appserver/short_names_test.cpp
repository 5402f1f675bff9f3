// Short names of long pool names: the head cut on a character boundary, and
// numbers held while stored resources carry the name, freed with the last
// of them, never held by two names at once, in the list alone, through the
// anchor table, and through a server's filing, give-back and aging.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ShortNameList.h"
#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "runtime/Time.h"
#include "tests/appserver/ServerFixture.h"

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
  for (int i = 0; i < 200; ++i) list.carry("n" + std::to_string(i));
  for (const int gone : {3, 64, 65, 130}) list.release("n" + std::to_string(gone));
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
          names.push_back("t" + std::to_string(t) + "-r" + std::to_string(round % 3) + "-" + std::to_string(i));
        for (int i = 0; i < kShared; ++i) names.push_back("shared-" + std::to_string(i));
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

class ServerShortNames : public apptest::ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    ASSERT_EQ(ZORShortNameList::dataSourceNames().size(), 0u);
    ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  }

  ZORApplicationServer* build(const char* name) {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew(name, (std::string("/opt/") + name).c_str(), "/w",
                                                                  nullptr, "hxs6", "en_US", nullptr,
                                                                  ZORApplicationServerBase::SupportedServer, 0,
                                                                  ZORApplicationServerBase::NotActive, rc, nullptr);
    registry_->defineNewAppServer(server, false);
    return server;
  }

  ZORApplicationServer* connected(const char* name, std::int64_t pid) {
    zortest::PingFields fields;
    fields.name = name;
    fields.root = std::string("/opt/") + name;
    fields.pid = pid;
    collectors_.push_back(connect(fields));
    return adopt();
  }

  static ZORSample* pool(const std::string& name, std::int64_t ageSeconds = 0) {
    ZORSample* sample = ZORSample::buildFromType(ZORShortNameList::kDataSourceType);
    sample->saveStringData(8, name.c_str());
    sample->saveNumericData(17, 0);
    sample->setSampleTime(ZORTime::now().value() - static_cast<std::uint64_t>(ageSeconds));
    return sample;
  }

  static std::uint32_t number(const std::string& name) {
    const auto numbered = ZORShortNameList::dataSourceNames().numberOf(name);
    EXPECT_TRUE(numbered.carried) << name;
    return numbered.number;
  }

  std::vector<std::unique_ptr<zortest::ScriptedCollector>> collectors_;
};

// Names filed by servers are carried by their anchors: shared between
// servers, kept while either stores them, and a resource of a long name
// pays for the list's entry on the byte budget.
TEST_F(ServerShortNames, FiledNamesAreCarriedAndCharged) {
  ZORApplicationServer* first = build("server1");
  ZORApplicationServer* second = build("server2");
  const std::string shared = longName("shared");
  const std::string own = longName("own");
  first->saveSample(pool(shared), 0, 1);
  first->saveSample(pool(own), 0, 1);
  second->saveSample(pool(shared), 0, 1);
  second->saveSample(pool("jdbc/short"), 0, 1);
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 2u);
  EXPECT_EQ(number(shared), 0u);
  EXPECT_EQ(number(own), 1u);
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : first->getAnchorTable().anchorsOfType(7))
      EXPECT_EQ(anchor->getBudgetBytes(),
                anchor->textBytesHeld() + ZORShortNameList::entryBytes(anchor->getResourceName().size()));
  }
  {
    ZORAutoLock hold(second->getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : second->getAnchorTable().anchorsOfType(7)) {
      const bool isLong = anchor->getResourceName() == shared;
      EXPECT_EQ(anchor->getBudgetBytes(),
                anchor->textBytesHeld() + (isLong ? ZORShortNameList::entryBytes(shared.size()) : 0));
    }
  }
  // Updates keep the charge and the number.
  first->saveSample(pool(shared), 0, 2);
  EXPECT_EQ(number(shared), 0u);
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Exclusive);
    first->getAnchorTable().destroyAll();
  }
  EXPECT_EQ(number(shared), 0u);  // the second server still stores it
  EXPECT_FALSE(ZORShortNameList::dataSourceNames().numberOf(own).carried);
  {
    ZORAutoLock hold(second->getAnchorLock(), ZORLock::Exclusive);
    second->getAnchorTable().destroyAll();
  }
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 0u);
  EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), 0u);
}

// A server without a collector gives its resources back to a server that
// draws past the budget: its names go with them, the drawer's stay.
TEST_F(ServerShortNames, NamesGoWithResourcesGivenBack) {
  struct LoweredBudget {
    LoweredBudget() { ZORResourceAnchorTable::setMaxAnchorsTotal(2560); }  // a share of 10
    ~LoweredBudget() { ZORResourceAnchorTable::setMaxAnchorsTotal(ZORResourceAnchorTable::kMaxAnchorsTotal); }
  } budget;
  ZORApplicationServer* busy = connected("busy", 4501);
  ASSERT_NE(busy, nullptr);
  ZORApplicationServer* gone = build("gone");
  for (int i = 0; i < 30; ++i) gone->saveSample(pool(longName("gone" + std::to_string(i))), 0, 1);
  for (int i = 0; i < 2530; ++i) busy->saveSample(pool(longName("busy" + std::to_string(i))), 0, 1);
  ASSERT_EQ(ZORShortNameList::dataSourceNames().size(), 2560u);
  const std::uint32_t kept = number(longName("busy0"));
  // One more draws past the budget: the server without a collector gives
  // back, and the new name takes the lowest of the numbers freed.
  busy->saveSample(pool(longName("busy-new")), 0, 2);
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 2531u);
  EXPECT_EQ(number(longName("busy0")), kept);
  EXPECT_EQ(number(longName("busy-new")), 0u);
  EXPECT_FALSE(ZORShortNameList::dataSourceNames().numberOf(longName("gone0")).carried);
}

// The housekeeper's aging deletes obsolete resources: their names go.
TEST_F(ServerShortNames, NamesGoWithResourcesAgedOut) {
  agent_->set_.setRetainHistory(0);
  ZORApplicationServer* server = build("server1");
  for (int i = 0; i < 10; ++i) server->saveSample(pool(longName(std::to_string(i))), 0, i < 5 ? 1 : 2);
  ASSERT_EQ(ZORShortNameList::dataSourceNames().size(), 10u);
  const ZORDBConnectionAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(ZORSample::getDataSource(ZORShortNameList::kDataSourceType));
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 5u);
  for (int i = 5; i < 10; ++i) EXPECT_EQ(number(longName(std::to_string(i))), static_cast<std::uint32_t>(i));
}

}  // namespace
