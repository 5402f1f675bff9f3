// String abbreviations: the definition sample, the table with its cache and
// caps, and the static tests the server's expansion relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/Thread.h"
#include "runtime/core_fixture.h"
#include "tests/transport/CollidingAbbreviations.h"
#include "tests/support/ExampleFrames.h"
#include "tests/transport/HeapBytes.h"
#include "transport/Buffer.h"
#include "transport/KeyedHash.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

using Table = ZORStringAbbreviationTable;

ZORStringAbbreviationSample definition(const char* abbreviation, const char* fullString) {
  ZORStringAbbreviationSample sample;
  sample.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, abbreviation);
  sample.saveStringData(ZORStringAbbreviationSample::FullStringKey, fullString);
  return sample;
}

class Abbreviations : public ::testing::Test {
 protected:
  void SetUp() override { ZORLock::init(); }
  std::optional<std::string> lookup(const char* abbreviation) { return table.getFullStringForAbbreviation(abbreviation); }
  Table::Entry* define(const char* abbreviation, const char* fullString) {
    return table.createAbbreviation(definition(abbreviation, fullString));
  }

  Table table{Table::kServerTableBuckets};
};

TEST(AbbreviationSample, ExampleFrameDecodesToItsDefinition) {
  const std::string body = zortest::frames::frameBody(zortest::frames::Abbreviation59);
  ZORBuffer buffer(body);
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
  auto* sample = dynamic_cast<ZORStringAbbreviationSample*>(record.get());
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->getSampleType(), 59);
  EXPECT_EQ(sample->getFullString(), "/opt/s/logs");
  EXPECT_EQ(sample->getAbbreviation(), "#1");
  EXPECT_EQ(sample->getStringData(1020), "/opt/s/logs");
  EXPECT_EQ(sample->getStringData(1021), "#1");
  EXPECT_EQ(sample->getNumericData(4), 4242);
  EXPECT_EQ(sample->getSampleTime(), 0xE75B4B80u);
  EXPECT_EQ(sample->getDuration(), 0);

  // A copy keeps both texts; other string keys are dropped.
  ZORStringAbbreviationSample copy(*sample);
  copy.saveStringData(870, "ignored");
  EXPECT_EQ(copy.getStringData(870), "");
  std::unique_ptr<ZORSample> clone(copy.clone());
  EXPECT_EQ(clone->getStringData(1021), "#1");
  EXPECT_EQ(clone->getNumericData(4), 4242);
}

TEST(AbbreviationStatics, WhichValuesAreAbbreviatedAndHowEscapesConvert) {
  struct Case {
    const char* value;
    int abbreviated;
    const char* converted;
  };
  const Case cases[] = {
      {"#12", 1, "#12"}, {"##12", 0, "#12"}, {"#", 0, "#"},     {"", 0, ""},
      {"a#1", 0, "a#1"}, {"#abc", 1, "#abc"}, {"###", 0, "##"}, {"##", 0, "#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Table::isAbbreviatedString(c.value), c.abbreviated) << c.value;
    std::string value = c.value;
    EXPECT_EQ(Table::convertNonAbbreviatedString(value), c.converted) << c.value;
  }
  EXPECT_EQ(Table::isAbbreviatedString(nullptr), 0);
}

TEST(AbbreviationEntry, HashValueReadsLeadingDigitsAndWrapsInsteadOfOverflowing) {
  struct Case {
    const char* abbreviation;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"#12", 12},
      {"#007", 7},
      {"#7x9", 7},
      {"#", 0},
      {"#abc", 0},
      {"", 0},
      {"# 5", 5},
      {"#-1", 0xFFFFFFFFu},
      {"#4294967296", 0},
      {"#4294967301", 5},
      {"#1234567890123456789012345678901234567890", 3460238034u},
  };
  for (const Case& c : cases) EXPECT_EQ(Table::Entry(nullptr, c.abbreviation).getHashValue(), c.hash) << c.abbreviation;
  EXPECT_EQ(Table::Entry("full", nullptr).getHashValue(), 0u);
}

TEST(AbbreviationEntry, EqualityIsByAbbreviationTextOnly) {
  const Table::Entry seven("a", "#7");
  const Table::Entry sevenAgain("b", "#7");
  const Table::Entry padded("a", "#007");
  const ZORCollectable other;
  EXPECT_EQ(seven.isA(), 0x7FA6);
  EXPECT_EQ(seven.hash(), padded.hash());
  EXPECT_TRUE(seven.isEqual(&sevenAgain));
  EXPECT_FALSE(seven.isEqual(&padded));
  EXPECT_FALSE(seven.isEqual(&other));
  EXPECT_FALSE(seven.isEqual(nullptr));
}

TEST(AbbreviationEntry, DumpTraceShowsLengthsAndTextsThroughThePrintableForm) {
  RAS1_FlagsScope dump("ZORCSABT", RAS1_DUMP | RAS1_ERROR);
  RAS1_Capture capture;
  Table::Entry("/a\x01", "#3");
  Table::Entry(nullptr, nullptr);
  const auto lines = capture.texts("ZORCSABT");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "FullString has RWCString length: 3");
  EXPECT_EQ(lines[1], "Abbreviation has RWCString length: 2");
  EXPECT_EQ(lines[2].rfind("FullString: /a", 0), 0u);
  EXPECT_EQ(lines[2].find('\x01'), std::string::npos);
  EXPECT_NE(lines[2].find("  Abbreviation: #3  HashValue: 3"), std::string::npos);
  EXPECT_EQ(lines[5], "FullString: NULL  Abbreviation: NULL  HashValue: 0");
}

TEST_F(Abbreviations, RedefinitionReplacesAndTheLookupGivesTheLatest) {
  ASSERT_NE(define("#7", "/first"), nullptr);
  EXPECT_EQ(lookup("#7"), "/first");  // now cached
  Table::Entry* second = define("#7", "/second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getFullString(), "/second");
  EXPECT_EQ(table.entries(), 1u);
  EXPECT_EQ(lookup("#7"), "/second");
  EXPECT_EQ(table.bytes(), Table::bytesOf(2, std::string("/second").size()));
}

TEST_F(Abbreviations, LookupsMoveTheCacheAndMissesKeepTheAbbreviationUndefined) {
  define("#7", "/seven");
  define("#8", "/eight");
  EXPECT_EQ(lookup("#7"), "/seven");
  EXPECT_EQ(lookup("#8"), "/eight");
  EXPECT_EQ(lookup("#7"), "/seven");
  EXPECT_EQ(lookup("#9"), std::nullopt);
  EXPECT_EQ(lookup("#007"), std::nullopt);  // same number, another abbreviation
  EXPECT_EQ(lookup("#7"), "/seven");
  EXPECT_EQ(lookup(nullptr), std::nullopt);

  define("#007", "/padded");
  EXPECT_EQ(lookup("#007"), "/padded");
  EXPECT_EQ(lookup("#7"), "/seven");
  // Malformed abbreviations work as keys all the same.
  define("#", "/hash");
  define("#x", "/x");
  EXPECT_EQ(lookup("#x"), "/x");
  EXPECT_EQ(lookup("#"), "/hash");
}

TEST_F(Abbreviations, ClearForgetsEverythingIncludingTheCache) {
  define("#7", "/seven");
  EXPECT_EQ(lookup("#7"), "/seven");
  table.clearAndDestroy();
  EXPECT_EQ(lookup("#7"), std::nullopt);
  EXPECT_EQ(table.entries(), 0u);
  EXPECT_EQ(table.bytes(), 0u);
}

TEST_F(Abbreviations, TextsEndAtTheirFirstNul) {
  define("#5", std::string("/a\0b", 4).c_str());
  EXPECT_EQ(lookup("#5\0ignored"), "/a");
}

TEST(AbbreviationCaps, LimitsAreAMillionEntriesAnd256MiB) {
  EXPECT_EQ(Table::kMaxAbbreviationEntries, 1'000'000u);
  EXPECT_EQ(Table::kMaxAbbreviationBytes, 192u * 1024 * 1024);
}

TEST(AbbreviationCaps, DefinitionsPastTheEntryCapAreRefusedWithOneTraceUntilCleared) {
  ZORLock::init();
  Table table(17, 3);
  RAS1_Capture capture;
  for (const char* a : {"#1", "#2", "#3"}) ASSERT_NE(table.createAbbreviation(definition(a, "/x")), nullptr);

  EXPECT_EQ(table.createAbbreviation(definition("#4", "/x")), nullptr);
  EXPECT_EQ(table.createAbbreviation(definition("#5", "/x")), nullptr);
  EXPECT_EQ(capture.texts("ZORCSABT").size(), 1u);
  EXPECT_EQ(table.entries(), 3u);
  EXPECT_EQ(table.getFullStringForAbbreviation("#4"), std::nullopt);
  // A redefinition adds no entry and still goes through.
  ASSERT_NE(table.createAbbreviation(definition("#2", "/y")), nullptr);
  EXPECT_EQ(table.getFullStringForAbbreviation("#2"), "/y");

  table.clearAndDestroy();
  for (const char* a : {"#4", "#5", "#6"}) ASSERT_NE(table.createAbbreviation(definition(a, "/x")), nullptr);
  EXPECT_EQ(table.createAbbreviation(definition("#7", "/x")), nullptr);
  EXPECT_EQ(capture.texts("ZORCSABT").size(), 2u);
}

TEST(AbbreviationCaps, DefinitionsPastTheByteCapAreRefused) {
  ZORLock::init();
  constexpr std::size_t overhead = Table::kEntryOverheadBytes;
  const std::string twenty(20, '0');  // long enough for a block of its own
  constexpr std::size_t one = Table::bytesOf(2, 20);
  static_assert(one > overhead);
  Table table(17, Table::kMaxAbbreviationEntries, one + 12);
  RAS1_Capture capture;
  ASSERT_NE(table.createAbbreviation(definition("#1", twenty.c_str())), nullptr);
  EXPECT_EQ(table.bytes(), one);
  EXPECT_EQ(table.createAbbreviation(definition("#2", "")), nullptr);  // an entry costs its overhead
  EXPECT_EQ(table.bytes(), one);
  // A refused redefinition takes the earlier one with it.
  EXPECT_EQ(table.createAbbreviation(definition("#1", (twenty + twenty).c_str())), nullptr);
  EXPECT_EQ(table.getFullStringForAbbreviation("#1"), std::nullopt);
  EXPECT_EQ(table.bytes(), 0u);
  ASSERT_NE(table.createAbbreviation(definition("#1", "short")), nullptr);  // kept inside the entry
  EXPECT_EQ(table.bytes(), overhead);
  EXPECT_EQ(table.createAbbreviation(definition("#2", "abc")), nullptr);
  EXPECT_EQ(capture.texts("ZORCSABT").size(), 1u);
}

// What the table holds, measured by the allocator, stays within its byte
// cap plus one entry, for entries of short texts (which the overhead
// dominates) and of texts too long to sit inside an entry.
TEST(AbbreviationCaps, HeldBytesStayWithinTheCap) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no allocator counters in this build";
  ZORLock::init();
  constexpr std::size_t cap = 4u << 20;
  for (const std::size_t fullLength : {std::size_t{1}, std::size_t{100}}) {
    SCOPED_TRACE(fullLength);
    const std::string full(fullLength, 'v');
    const std::size_t before = zortest::heapBytesInUse();
    std::size_t held = 0;
    {
      Table table(17, Table::kMaxAbbreviationEntries, cap);
      for (int n = 0;; ++n) {
        if (!table.createAbbreviation(definition(std::string("#").append(std::to_string(n)).c_str(), full.c_str()))) break;
      }
      held = zortest::heapBytesInUse() - before;
      EXPECT_GT(table.entries(), cap / Table::bytesOf(8, fullLength) - 1);
    }
    EXPECT_LE(held, cap + Table::bytesOf(8, fullLength));
  }
}

// An entry is charged what the heap holds for it, whatever its texts'
// lengths, within a quarter; emptied, the table hands it all back.
TEST(AbbreviationCaps, EntriesAreChargedWhatTheHeapHolds) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no allocator counters in this build";
  ZORLock::init();
  struct Case {
    std::size_t abbreviation, full;
  } cases[] = {{6, 100}, {100, 300}, {6, 1000}, {300, 4000}};
  constexpr int kEntries = 5000;
  for (const Case& c : cases) {
    const std::string full(c.full, 'v');
    // The first round builds what stays once (HeapBytes.h).
    for (const int round : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.abbreviation) + "/" + std::to_string(c.full) + " round " + std::to_string(round));
      const std::size_t before = zortest::heapBytesInUse();
      Table table(17);
      zortest::onItsOwnThread([&] {
        for (int n = 0; n < kEntries; ++n) {
          std::string abbreviation = std::string("#").append(std::to_string(n));
          abbreviation.resize(c.abbreviation, 'a');
          ASSERT_NE(table.createAbbreviation(definition(abbreviation.c_str(), full.c_str())), nullptr);
        }
        const std::size_t held = zortest::heapBytesInUse() - before;
        EXPECT_EQ(table.bytes(), kEntries * Table::bytesOf(c.abbreviation, c.full));
        EXPECT_GE(table.bytes(), held * 3 / 4) << "held " << held;
        EXPECT_LE(table.bytes(), held * 5 / 4) << "held " << held;
        EXPECT_EQ(table.clearAndDestroy(), kEntries * Table::bytesOf(c.abbreviation, c.full));
      });
      if (round == 2) {
        EXPECT_LE(zortest::heapBytesInUse(), before + 4096);  // the bucket array of 5,000 is 40 KiB
      }
    }
  }
}

// A full string is at most 64 KiB: a longer one would only multiply a frame
// through its references. It is refused with an error line each time, and
// references to it keep the abbreviation as their text.
TEST(AbbreviationCaps, FullStringsOverSixtyFourKiBAreRefused) {
  ZORLock::init();
  Table table(Table::kServerTableBuckets);
  RAS1_Capture capture;
  const std::string limit(Table::kMaxFullStringBytes, 'a');
  const std::string over(Table::kMaxFullStringBytes + 1, 'b');
  ASSERT_NE(table.createAbbreviation(definition("#1", limit.c_str())), nullptr);
  ASSERT_NE(table.createAbbreviation(definition("#3", "/three")), nullptr);
  EXPECT_EQ(table.createAbbreviation(definition("#2", over.c_str())), nullptr);
  EXPECT_EQ(table.createAbbreviation(definition("#1", over.c_str())), nullptr);
  EXPECT_EQ(table.getFullStringForAbbreviation("#1"), std::nullopt);
  EXPECT_EQ(table.getFullStringForAbbreviation("#2"), std::nullopt);
  EXPECT_EQ(table.getFullStringForAbbreviation("#3"), "/three");
  EXPECT_EQ(table.entries(), 1u);
  const std::string removed =
      "; any earlier definition of it is removed, so references to it keep the abbreviation as their text";
  EXPECT_EQ(capture.texts("ZORCSABT"),
            (std::vector<std::string>{
                "Abbreviation #2 refused: its full string of 65537 bytes is over the limit of 65536 bytes" + removed,
                "Abbreviation #1 refused: its full string of 65537 bytes is over the limit of 65536 bytes" + removed}));
}

// A refused definition never leaves an earlier text in force: whatever the
// reason, the abbreviation's entry goes (the cache that points at it too)
// and gives its bytes back to the table, its account and the process
// budget, and a lookup misses as for one never defined. A first definition
// refused changes nothing.
TEST(AbbreviationRefusal, ARefusedRedefinitionRemovesTheEarlierEntryAndItsBytes) {
  ZORLock::init();
  ZORSharedBudget& budget = Table::budget();
  const std::size_t before = budget.inUse();
  Table::setMaxAbbreviationBytesTotal(before + 256 * 1024);  // shares of 1 KiB
  struct Restore {
    ~Restore() { Table::setMaxAbbreviationBytesTotal(Table::kMaxAbbreviationBytesTotal); }
  } restore;
  const std::string over(Table::kMaxFullStringBytes + 1, 'o');
  const std::string kilobyte(1000, 'k');
  const std::size_t oldBytes = Table::bytesOf(Table::Entry("/old", "#x0"));
  // Takes the process budget but for less than the smallest entry.
  const auto fillTheBudget = [&](Table& table) {
    int n = 1;
    while (n < 1000 && table.createAbbreviation(definition(std::string("#").append(std::to_string(n)).c_str(), kilobyte.c_str()))) ++n;
    while (n < 2000 && table.createAbbreviation(definition(std::string("#").append(std::to_string(n + 1000)).c_str(), "x"))) ++n;
    ASSERT_FALSE(budget.roomFor(Table::bytesOf(Table::Entry("x", "#1000"))));
  };
  struct Case {
    Table::Refusal reason;
    std::size_t maxBytes;  // the table's cap
    bool fill;             // whether the process budget is used up first
    std::string redefinedAs, firstAs;
  };
  const Case cases[] = {
      {Table::FullStringTooLong, Table::kMaxAbbreviationBytes, false, over, over},
      {Table::AtTableCap, oldBytes + Table::bytesOf(Table::Entry("/kept", "#x1")) + 10, false,
       std::string(20, 'c'), ""},
      {Table::AtProcessBudget, Table::kMaxAbbreviationBytes, true, kilobyte, kilobyte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Table table(17, Table::kMaxAbbreviationEntries, c.maxBytes);
    ASSERT_NE(table.createAbbreviation(definition("#x0", "/old")), nullptr);
    ASSERT_NE(table.createAbbreviation(definition("#x1", "/kept")), nullptr);
    if (c.fill) fillTheBudget(table);
    ASSERT_EQ(table.getFullStringForAbbreviation("#x0"), "/old");  // cached
    const std::size_t bytes = table.bytes(), entries = table.entries(), inUse = budget.inUse();
    ASSERT_EQ(table.account().held(), bytes);

    Table::Refusal why = Table::Defined;
    EXPECT_EQ(table.createAbbreviation(definition("#new", c.firstAs.c_str()), &why), nullptr);
    EXPECT_EQ(why, c.reason);
    EXPECT_EQ(table.bytes(), bytes);
    EXPECT_EQ(table.entries(), entries);
    EXPECT_EQ(table.account().held(), bytes);
    EXPECT_EQ(budget.inUse(), inUse);
    EXPECT_EQ(table.getFullStringForAbbreviation("#x0"), "/old");
    EXPECT_EQ(table.getFullStringForAbbreviation("#new"), std::nullopt);

    ASSERT_EQ(table.getFullStringForAbbreviation("#x0"), "/old");
    why = Table::Defined;
    EXPECT_EQ(table.createAbbreviation(definition("#x0", c.redefinedAs.c_str()), &why), nullptr);
    EXPECT_EQ(why, c.reason);
    EXPECT_EQ(table.getFullStringForAbbreviation("#x0"), std::nullopt);
    EXPECT_EQ(table.getFullStringForAbbreviation("#x1"), "/kept");
    EXPECT_EQ(table.bytes(), bytes - oldBytes);
    EXPECT_EQ(table.entries(), entries - 1);
    EXPECT_EQ(table.account().held(), bytes - oldBytes);
    EXPECT_EQ(budget.inUse(), inUse - oldBytes);
  }
  EXPECT_EQ(budget.inUse(), before);
}

RAS1_Unit lockUnit{"ZORCTEST"};

class AbbreviationLock : public coretest::CoreTest {};

// A redefinition whose lock is refused (its thread already holds as many
// locks as a thread may, so the lock raises) cannot touch the table, yet
// leaves no old text in force: lookups miss the abbreviation at once, the
// next definition removes its entry and gives its bytes back, and a later
// definition of the same abbreviation stands.
TEST_F(AbbreviationLock, ARedefinitionRefusedAtItsLockLeavesNoEarlierTextInForce) {
  Table table(17);
  ASSERT_NE(table.createAbbreviation(definition("#x0", "/old")), nullptr);
  ASSERT_NE(table.createAbbreviation(definition("#x1", "/kept")), nullptr);
  ASSERT_EQ(table.getFullStringForAbbreviation("#x0"), "/old");  // cached
  const std::size_t oldBytes = Table::bytesOf(Table::Entry("/old", "#x0"));
  const std::size_t bytes = table.bytes();

  std::vector<std::unique_ptr<ZORLock>> held;
  for (int i = 0; i < ZORThread::HeldLockPlaceholderTable::Capacity; ++i)
    held.push_back(std::make_unique<ZORLock>("held"));
  ZORException caught;
  const int failed = ZORGuardedOperation::run(lockUnit, "Abbreviation::refusedLock", [&] {
    for (auto& lock : held) ASSERT_EQ(lock->get(ZORLock::Exclusive), 0);
    table.createAbbreviation(definition("#x0", "/new"));
    ADD_FAILURE() << "the table's lock must be refused";
  }, &caught);
  ASSERT_EQ(failed, 1);
  EXPECT_EQ(caught.getReturnCode(), 4u);

  EXPECT_EQ(table.getFullStringForAbbreviation("#x0"), std::nullopt);
  EXPECT_EQ(table.getFullStringForAbbreviation("#x1"), "/kept");
  ASSERT_NE(table.createAbbreviation(definition("#x2", "/other")), nullptr);
  EXPECT_EQ(table.entries(), 2u);
  EXPECT_EQ(table.bytes(), bytes - oldBytes + Table::bytesOf(Table::Entry("/other", "#x2")));
  EXPECT_EQ(table.account().held(), table.bytes());
  ASSERT_NE(table.createAbbreviation(definition("#x0", "/again")), nullptr);
  EXPECT_EQ(table.getFullStringForAbbreviation("#x0"), "/again");
}

// The hash is SipHash-1-3 under the process's key. A family of abbreviations
// that share one value of the standard string hash spreads over the buckets
// like any other keys, and the table keeps and finds every one of them.
// Every table draws on one process budget: a table keeps its share
// whatever the others hold, past it only what they leave. A refusal at the
// budget asks the room maker once, and a clear or the table's end gives
// back.
TEST(AbbreviationBudget, TablesShareTheProcessBudgetAndGiveBackWhenCleared) {
  ZORLock::init();
  ZORSharedBudget& budget = Table::budget();
  EXPECT_EQ(Table::kMaxAbbreviationBytesTotal, 192u << 20);
  EXPECT_EQ(budget.share(), (192u << 20) / Table::kTablesSharing);
  const std::size_t before = budget.inUse();
  Table::setMaxAbbreviationBytesTotal(before + 256 * 1024);  // shares of 1 KiB
  struct Restore {
    ~Restore() { Table::setMaxAbbreviationBytesTotal(Table::kMaxAbbreviationBytesTotal); }
  } restore;
  const std::string kilobyte(1000, 'k');
  auto name = [](int n) { return std::string("#").append(std::to_string(n)); };
  {
    Table greedy(17);
    int askedForRoom = 0;
    greedy.account().setRoomMaker([&](std::size_t) { ++askedForRoom; });
    ASSERT_NE(greedy.createAbbreviation(definition("#0", "first")), nullptr);
    int n = 1;
    Table::Refusal why = Table::Defined;
    while (n < 1000 && greedy.createAbbreviation(definition(name(n).c_str(), kilobyte.c_str()), &why)) ++n;
    EXPECT_EQ(why, Table::AtProcessBudget);
    EXPECT_EQ(askedForRoom, 1);
    // What is left is less than the smallest entry of five-character names.
    while (n < 2000 && greedy.createAbbreviation(definition(name(n + 1000).c_str(), "x"))) ++n;
    EXPECT_FALSE(budget.roomFor(Table::bytesOf(Table::Entry("x", "#1000"))));
    const std::size_t held = greedy.bytes();
    EXPECT_EQ(greedy.account().held(), held);

    // Refused: the entry it would replace goes, with what it held.
    RAS1_Capture capture;
    EXPECT_EQ(greedy.createAbbreviation(definition("#0", kilobyte.c_str()), &why), nullptr);
    EXPECT_EQ(why, Table::AtProcessBudget);
    EXPECT_EQ(greedy.getFullStringForAbbreviation("#0"), std::nullopt);
    EXPECT_EQ(greedy.getFullStringForAbbreviation(name(n).c_str()), std::nullopt);
    const std::size_t first = Table::bytesOf(Table::Entry("first", "#0"));
    EXPECT_EQ(greedy.bytes(), held - first);
    EXPECT_EQ(greedy.entries(), static_cast<std::size_t>(n) - 1);
    EXPECT_TRUE(capture.texts("ZORCSABT").empty());  // the owner traces, naming the server

    {
      // Another table still holds its share of the full budget.
      Table late(17);
      int defined = 0;
      while (defined < 10 && late.createAbbreviation(definition(name(defined).c_str(), "xxxxxx"))) ++defined;
      EXPECT_EQ(static_cast<std::size_t>(defined), budget.share() / Table::bytesOf(Table::Entry("xxxxxx", "#1")));
      EXPECT_EQ(late.getFullStringForAbbreviation("#0"), "xxxxxx");
    }
    EXPECT_EQ(budget.inUse(), before + held - first);
    // A smaller redefinition draws nothing and gives back.
    ASSERT_NE(greedy.createAbbreviation(definition(name(1).c_str(), "k")), nullptr);
    const std::size_t shrunk = Table::bytesOf(0, 1000) - Table::bytesOf(0, 1);
    EXPECT_EQ(greedy.bytes(), held - first - shrunk);
    EXPECT_EQ(greedy.clearAndDestroy(), held - first - shrunk);
    EXPECT_EQ(greedy.account().held(), 0u);
    EXPECT_EQ(budget.inUse(), before);
    ASSERT_NE(greedy.createAbbreviation(definition("#0", kilobyte.c_str())), nullptr);
  }
  EXPECT_EQ(budget.inUse(), before);
}

TEST(AbbreviationHash, IsKeyedSipHashAndSpreadsACollidingFamily) {
  ZORKeyedHash::Key key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  EXPECT_EQ(ZORKeyedHash::hash(key, fifteen), 0xd320d86d2a519956ULL);
  EXPECT_EQ(ZORKeyedHash::hash(key, ""), 0xabac0158050fc4dcULL);

  const std::vector<std::string> family = zortest::collidingAbbreviations(10);
  std::set<std::size_t> standard;
  std::set<std::uint64_t> keyed;
  std::vector<int> buckets(Table::kServerTableBuckets);
  for (const std::string& a : family) {
    standard.insert(std::hash<std::string_view>{}(a));
    const std::uint64_t h = Table::hashOf(a);
    EXPECT_EQ(h, ZORKeyedHash::hash(a));
    keyed.insert(h);
    ++buckets[h % Table::kServerTableBuckets];
  }
  ASSERT_EQ(standard.size(), 1u);  // the family is what it claims to be
  EXPECT_EQ(keyed.size(), family.size());
  EXPECT_LE(*std::max_element(buckets.begin(), buckets.end()), 8);

  ZORLock::init();
  Table table(Table::kServerTableBuckets);
  for (std::size_t i = 0; i < family.size(); ++i)
    ASSERT_NE(table.createAbbreviation(definition(family[i].c_str(), std::to_string(i).c_str())), nullptr);
  EXPECT_EQ(table.entries(), family.size());
  for (std::size_t i = 0; i < family.size(); ++i)
    EXPECT_EQ(table.getFullStringForAbbreviation(family[i].c_str()), std::to_string(i));
}

// Lookups on several threads while another redefines and clears: every answer
// is one the table held, and no lookup reads a deleted entry (the sanitizers
// watch the cache).
TEST(AbbreviationConcurrency, LookupsDuringRedefinitionsAndClearsSeeOnlyDefinedStrings) {
  ZORLock::init();
  Table table(Table::kServerTableBuckets);
  const char* const names[] = {"#1", "#2", "#3"};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      while (!stop.load()) {
        const char* name = names[r % 3];
        const auto full = table.getFullStringForAbbreviation(name);
        if (full && full->rfind(std::string("/") + name, 0) != 0) wrong.fetch_add(1);
      }
    });
  for (int round = 0; round < 2000; ++round) {
    for (const char* name : names)
      table.createAbbreviation(definition(name, (std::string("/") + name + "/" + std::to_string(round)).c_str()));
    if (round % 50 == 49) table.clearAndDestroy();
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
