// The computed columns of the sampled tables as the pure functions they are,
// with tables of cases written from the tables' column rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <array>
#include <vector>

#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableSpecials.h"

namespace {

using namespace zor::agents;

TEST(WorkloadName, WorkedExamplesAndSmallBudgets) {
  const std::string detail40 = "0123456789012345678901234567890123456789";
  const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  struct Case {
    std::string name, detail;
    long long type;
    int maxLength;
    std::string expected;
  } cases[] = {
      {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST", 2, 32, "...hijklmnopqrst,ABCDEFGHIJKL..."},
      {"abcde", detail40, 2, 32, "abcde," + detail40.substr(0, 23) + "..."},
      {name40, "ignored", 1, 32, "..." + name40.substr(11)},
      {name40.substr(0, 32), "whatever the detail", 1, 32, name40.substr(0, 32)},
      {"a", "b", 2, 32, "a,b"},
      // Shares below 3 are cut without "..."; nothing is left below 1.
      {"abcdefgh", "ABCDEFGH", 2, 5, "gh,AB"},
      {"abcdefgh", "ABCDEFGH", 2, 1, ","},
      {"abcdefgh", "ABCDEFGH", 2, 0, ""},
      {"abcdefgh", "ABCDEFGH", 2, -7, ""},
      {"abcdefgh", "", 1, 2, "gh"},
  };
  for (const Case& c : cases) {
    const std::string made = createWorkloadName(c.name, c.detail, c.type, c.maxLength);
    EXPECT_EQ(made, c.expected) << c.name << " / " << c.maxLength;
    EXPECT_LE(static_cast<long long>(made.size()), std::max(c.maxLength, 0));
  }
}

TEST(WorkloadName, ActivityShortNames) {
  EXPECT_EQ(activityShortName(builtInActivityTypeName(4), "select x from y", "", 4), "SQL Query,select x from y,");
  EXPECT_STREQ(builtInActivityTypeName(0), "");
  EXPECT_STREQ(builtInActivityTypeName(14), "");
  EXPECT_STREQ(builtInActivityTypeName(LLONG_MIN), "");
  EXPECT_STREQ(builtInActivityTypeName(13), "Application");
  EXPECT_EQ(activityShortName("", "n", "d", 14), ",n,d");
  // A catalogue text of 30 bytes leaves no budget: the name stays within 32.
  const std::string longType(30, 'T');
  EXPECT_LE(activityShortName(longType, "select x from y", "detail", 4).size(), 32u);
}

TEST(RequestColumns, AveragesOverTheCount) {
  struct Case {
    long long total;
    std::int32_t count;
    std::int32_t expected;
  } cases[] = {
      {700, 7, 100},         {-1, 7, -1}, {700, -1, -1}, {700, 0, 0}, {LLONG_MIN, -1, -1},
      {LLONG_MIN, 1, 0},     // low 32 bits of INT64_MIN
      {-700, 7, -100},       {(1LL << 32) * 3 + 21, 3, 7}, {5, 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(averageOverCount(c.total, c.count), c.expected) << c.total << "/" << c.count;
}

TEST(RequestColumns, ScalingPerMilleAndRates) {
  EXPECT_EQ(scaledRate(7, 2), 350);
  EXPECT_EQ(scaledRate(7, 0), 7);
  EXPECT_EQ(scaledRate(7, 100), 7);
  EXPECT_EQ(scaledRate(7, -5), 7);
  EXPECT_EQ(scaledRate(30000000, 2), 1500000000);  // the 32-bit product would overflow
  EXPECT_EQ(scaledRate(-1, 50), -1);               // an absent rate is never scaled
  EXPECT_EQ(scaledRate(-1, 2), -1);
  EXPECT_EQ(scaledRate(INT32_MIN, 99), low32(static_cast<long long>(INT32_MIN) * 100 / 99));

  EXPECT_EQ(perMilleOfTime(3000000, 6000000), 500);  // 1000 x T beyond 32 bits
  EXPECT_EQ(perMilleOfTime(0, 0), 0);
  EXPECT_EQ(perMilleOfTime(5, 0), -1);
  EXPECT_EQ(perMilleOfTime(-1, 100), -1);
  EXPECT_EQ(perMilleOfTime(0, 100), 0);
  EXPECT_EQ(perMilleOfTime(1, LLONG_MAX), 0);

  EXPECT_EQ(requestRate(120, 60), 200);
  EXPECT_EQ(requestRate(120, 0), 0);
  EXPECT_EQ(requestRate(LLONG_MAX, 1), low32(LLONG_MAX));  // held at the 64-bit end, no overflow
  EXPECT_EQ(requestRate(LLONG_MIN, -1), low32(LLONG_MAX));
}

TEST(PoolColumns, SumsWrapAndNamesJoin) {
  EXPECT_EQ(wrappingSum(1, 2, 3), 6);
  EXPECT_EQ(wrappingSum(-1, 5, 5), 9);
  EXPECT_EQ(wrappingSum(INT32_MAX, 1, 0), INT32_MIN);
  EXPECT_EQ(queueFullName("QM1", "Q.A"), "QM1/Q.A");
  EXPECT_EQ(queueFullName("", ""), "/");
}

TEST(GarbageCollectionColumns, AllocationTotalsByPlatform) {
  struct Case {
    const char* platform;
    std::int32_t expanded;
    AllocationTotals expected;
  } cases[] = {
      {"hxs61.0.2", -20, {450, 150, 30}},
      {"hxs70.0.1", -20, {420, 130, 30}},
      {"hxs70.0.1", 20, {420, 150, 50}},
      {"hxs6", -20, {420, 130, 30}},  // shorter than five bytes: not "hxs61"
      {"", 0, {420, 150, 30}},
  };
  for (const Case& c : cases) {
    const auto totals = allocationTotals(c.platform, 100, 400, 50, 200, 30, c.expanded);
    EXPECT_EQ(totals.used, c.expected.used) << c.platform << " " << c.expanded;
    EXPECT_EQ(totals.available, c.expected.available) << c.platform;
    EXPECT_EQ(totals.freed, c.expected.freed) << c.platform;
  }
  // Absent values enter the arithmetic; the extremes wrap.
  EXPECT_EQ(allocationTotals("x", -1, -1, -1, -1, -1, -1).used, 1);
  EXPECT_EQ(allocationTotals("x", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 0, 0).available, 0);
}

TEST(GarbageCollectionColumns, CycleDifferencesAndTime) {
  EXPECT_EQ(wrappingDifference(1000, 300), 700);
  EXPECT_EQ(wrappingDifference(4000, 1000), 3000);
  EXPECT_EQ(wrappingDifference(INT32_MIN, 1), INT32_MAX);
  char field[17];
  field[16] = 'X';
  putCycleTime(field, 0);
  EXPECT_EQ(std::string(field, 16), "0000000000000000");
  for (long long millis : {-1LL, 1700000000000LL, LLONG_MAX, LLONG_MIN}) {
    putCycleTime(field, millis);
    const std::string text(field, 16);
    EXPECT_TRUE(text == std::string(16, ' ') || text.find_first_not_of("0123456789") == std::string::npos) << text;
  }
  putCycleTime(field, 1700000000000LL);
  EXPECT_EQ(std::string(field, 16).find(' '), std::string::npos);
  EXPECT_EQ(field[16], 'X');
}

TEST(MailQueues, NineRowsAndTheirTotals) {
  std::array<std::int32_t, 32> values{};
  for (int q = 0; q < 8; ++q)
    for (int i = 0; i < 4; ++i) values[static_cast<std::size_t>(4 * q + i)] = 5;
  values[4 * 2] = -1;  // queue c's ready value is absent
  std::array<std::int32_t, 4> sums{};
  std::vector<QueueRowValues> rows;
  for (int part = 0; part < 9; ++part) rows.push_back(queueRowValues(values, sums, part));
  for (int q = 0; q < 8; ++q) EXPECT_EQ(rows[static_cast<std::size_t>(q)].queue, q + 1);
  EXPECT_EQ(rows[8].queue, 99);
  EXPECT_EQ(rows[8].values[0], 34);
  EXPECT_EQ(rows[8].values[1], 40);

  values.fill(-1);
  sums = {};
  QueueRowValues total{};
  for (int part = 0; part < 9; ++part) total = queueRowValues(values, sums, part);
  EXPECT_EQ(total.values[0], -1);
  EXPECT_EQ(total.values[3], -1);
}

TEST(FilterValues, IntegersReadLikeAtoiWithoutOverflow) {
  EXPECT_EQ(filterInteger("12x"), 12);
  EXPECT_EQ(filterInteger("  -42"), -42);
  EXPECT_EQ(filterInteger("99999999999"), INT32_MAX);
  EXPECT_EQ(filterInteger("-99999999999999999999999"), INT32_MIN);
  EXPECT_EQ(filterInteger("abc"), 0);
  EXPECT_EQ(filterInteger("+7"), 7);
}

// One answer's short names: between its rows a number changes hands (a name
// shown without a carrier, then a new name listed with that number; a
// carried name let go and its number taken), yet no two names of the answer
// share a number, and a name that kept its resources keeps its number. The
// next answer shows the numbers the list holds.
TEST(ShortNamesShown, NoTwoNamesOfAnAnswerShareANumber) {
  ZORShortNameList list;
  const std::string kept(40, 'k'), loose(40, 'l'), late(40, 'm'), leaving(40, 'g'), taker(40, 't');
  list.carry(kept);     // 0
  list.carry(leaving);  // 1
  bool first = false;
  ShortNamesShown answer;
  std::vector<std::pair<std::string, std::uint32_t>> rows;
  auto show = [&](const std::string& name) { rows.emplace_back(name, answer.numberOf(name, list, first)); };
  show(kept);
  EXPECT_TRUE(first);
  show(loose);  // carried by nobody: the lowest free number, 2
  EXPECT_EQ(rows.back().second, 2u);
  list.carry(late);  // takes 2
  show(late);
  show(leaving);
  list.release(leaving);
  list.carry(taker);  // takes 1
  show(taker);
  show(leaving);  // carried by nobody now
  for (const std::string* name : {&kept, &loose, &late, &taker}) show(*name);
  EXPECT_EQ(list.size(), 3u);
  std::map<std::uint32_t, std::set<std::string>> namesOf;
  std::map<std::string, std::set<std::uint32_t>> numbersOf;
  for (const auto& [name, number] : rows) {
    namesOf[number].insert(name);
    numbersOf[name].insert(number);
  }
  for (const auto& [number, names] : namesOf) EXPECT_EQ(names.size(), 1u) << number;
  for (const std::string* name : {&kept, &loose, &late, &taker}) EXPECT_EQ(numbersOf[*name].size(), 1u);
  EXPECT_EQ(*numbersOf[kept].begin(), 0u);
  // Moved aside: numbers that no name of the list holds.
  for (const std::string* name : {&late, &taker}) EXPECT_GE(*numbersOf[*name].begin(), 3u);
  EXPECT_GE(*numbersOf[leaving].rbegin(), 3u);

  ShortNamesShown next;
  EXPECT_EQ(next.numberOf(late, list, first), 2u);
  EXPECT_EQ(next.numberOf(taker, list, first), 1u);
  EXPECT_EQ(next.numberOf(leaving, list, first), 3u);  // no longer carried: the lowest free
  // A name within the limit is its own short name; the head and number otherwise.
  ShortNamesShown third;
  EXPECT_EQ(shortNameFor("jdbc/short", &list, 32, nullptr, "DataSourceName", third), "jdbc/short");
  EXPECT_EQ(shortNameFor(kept, &list, 32, nullptr, "DataSourceName", third), std::string(26, 'k') + "000000");
  for (const std::string* name : {&kept, &late, &taker}) list.release(*name);
}

}  // namespace
