/*
 * Exercises the generated table framework from the bottom up: term checks against a single row,
 * walking a request's filter terms, escaping in threshold dumps, the growth, ceilings and mapped
 * blocks of the row buffer, and handing rows to a sink. FrameworkTest then drives whole requests
 * through sampleTable, readEvents and sendCommand, and checks subnode and version registration.
 * Its SetUp and TearDown reset the IRA state, reload the tables and restore the event ring size,
 * so no test sees another's subnodes, callbacks or events. The globals `seen` and `captured` carry
 * what a framework-built agent or callback observed back to the test body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TableFixture.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/Trace.h"

namespace {

using zor::test::BareRequest;
using zor::test::putBlank;

// ---- Term comparisons ------------------------------------------------------------

struct TermCase {
  const char* name;
  const char* column;
  _IntfOper op;
  unsigned type;
  std::int16_t length;
  // Raw term bytes; `length`, not value.size(), is what the term declares, so cases can give 0 or
  // -1.
  std::string value;
  // 1 when the term holds on the row, 0 when it does not or the term is rejected (wrong type, bad
  // length, unknown column).
  int expected;
};

// Host-order copy of the four bytes of v, the shape integer terms carry; IntegerEqual matches the
// row's NUM_REQ 12 with it.
std::string int32Bytes(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The row: APPL_NAME "shop" blank-padded, NUM_REQ 12.
const TermCase kTerms[] = {
    {"TextEqualIgnoresPadding", "APPL_NAME", IntfOper_EQ, kValueText, 4, "shop", 1},
    {"TextAltTypeFits", "APPL_NAME", IntfOper_EQ, kValueTextAlt, 4, "shop", 1},
    {"TextShorterSortsFirst", "APPL_NAME", IntfOper_LT, kValueText, 5, "shopx", 1},
    {"TextLongerValueNotEqual", "APPL_NAME", IntfOper_EQ, kValueText, 5, "shopx", 0},
    {"TextNotEqual", "APPL_NAME", IntfOper_NE, kValueText, 4, "shoe", 1},
    {"TextGreater", "APPL_NAME", IntfOper_GT, kValueText, 4, "shoa", 1},
    {"TextBytewise", "APPL_NAME", IntfOper_LE, kValueText, 4, "\xff", 1},
    {"EmptyValueIsLessThanText", "APPL_NAME", IntfOper_GT, kValueText, 0, "", 1},
    {"IntegerTermOnTextFails", "APPL_NAME", IntfOper_NE, kValueInteger, 4, int32Bytes(1), 0},
    {"NegativeLengthFails", "APPL_NAME", IntfOper_NE, kValueText, -1, "shop", 0},
    {"UnknownTypeFails", "APPL_NAME", IntfOper_NE, 7, 4, "shop", 0},
    {"IntegerEqual", "NUM_REQ", IntfOper_EQ, kValueInteger, 4, int32Bytes(12), 1},
    {"IntegerLess", "NUM_REQ", IntfOper_LT, kValueInteger, 4, int32Bytes(13), 1},
    {"IntegerAgainstMinimum", "NUM_REQ", IntfOper_GT, kValueInteger, 4, int32Bytes(INT32_MIN), 1},
    {"IntegerGreaterEqualFails", "NUM_REQ", IntfOper_GE, kValueInteger, 4, int32Bytes(13), 0},
    {"TextTermOnIntegerFails", "NUM_REQ", IntfOper_NE, kValueText, 2, "12", 0},
    {"Type460OnIntegerFails", "NUM_REQ", IntfOper_NE, kValueTextAlt, 2, "12", 0},
    {"ShortIntegerFails", "NUM_REQ", IntfOper_NE, kValueInteger, 2, "\x01\x00", 0},
    {"UnknownColumnFails", "NO_SUCH", IntfOper_NE, kValueText, 1, "x", 0},
    {"LowerCaseColumnFails", "appl_name", IntfOper_EQ, kValueText, 4, "shop", 0},
    {"ParmaIsSkippedInAnyCase", "pArMa", IntfOper_LT, kValueText, 4, "TOP;", 1},
};

class TermTest : public ::testing::TestWithParam<TermCase> {};

// Builds a predicate-kind request holding the one term and checks the row through
// CheckForException. The results show that a mismatch between term type and column type, a short
// integer or an unknown or lower-case column makes the term fail, while PARMA in any case is
// skipped and holds.
TEST_P(TermTest, HoldsOrNot) {
  const TermCase& c = GetParam();
  RequestDetail detail;
  detail.kind = kRequestKindWithPredicates;
  ctira_TermSpec term;
  term.column = c.column;
  term.op = c.op;
  term.type = c.type;
  term.length = c.length;
  term.value = c.value;
  detail.predicates = {term};
  ContextInfo context;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  zor_zorservlt_data_t row;
  // Blank-filling first makes every column not set below read as pure padding.
  std::memset(row.bytes, ' ', sizeof row.bytes);
  putBlank(row.text<"appl_name">(), zor_zorservlt_data_t::column<"appl_name">().length, "shop");
  row.setInteger<"num_req">(12);
  EXPECT_EQ(request.CheckForException(row.bytes), static_cast<unsigned long>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, TermTest, ::testing::ValuesIn(kTerms),
                         [](const auto& info) { return std::string(info.param.name); });

// The row is zero-initialised, so MSG_ID's tail is NUL bytes; the match shows NULs are treated as
// padding just like blanks.
TEST(Terms, ZeroPaddedTextComparesWithoutItsPadding) {
  auto detail = RequestDetail{};
  detail.kind = kRequestKindWithPredicates;
  detail.predicates = {ctira_TermSpec::text("MSG_ID", IntfOper_EQ, "ZORA1")};
  ContextInfo context;
  BareRequest<zor_zorprev_base> request(&detail, &context, nullptr);
  zor_zorprev_data_t row{};
  std::memcpy(row.text<"msg_id">(), "ZORA1", 5);
  EXPECT_EQ(request.CheckForException(row.bytes), 1u);
}

// The text comparison against the plain reading of it, over short fields and
// values drawn from padding, letters and the extreme bytes.
TEST(Terms, TextComparisonAgreesWithTrimThenCompare) {
  // The detail stays default because IsException is handed each term directly rather than reading
  // it from the request.
  RequestDetail detail;
  ContextInfo context;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  // Both padding bytes appear, so fields often end in trimmable tails. 0x01 and 0xff check that
  // bytes compare unsigned, as memcmp does, with 0xff above 'a'.
  const char alphabet[] = {' ', '\0', 'a', 'b', '\x01', '\xff'};
  std::uint32_t seed = 12345;
  // Linear congruential generator with a fixed seed: every run replays the same 20000 cases, and
  // each call yields 15 bits.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 20000; ++round) {
    std::string field(next() % 13, ' ');
    std::string value(next() % 13, ' ');
    for (char& c : field) c = alphabet[next() % 6];
    for (char& c : value) c = alphabet[next() % 6];
    std::string trimmed = field;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\0')) trimmed.pop_back();
    const int expected = std::memcmp(trimmed.data(), value.data(), std::min(trimmed.size(), value.size()));
    // When the shared prefix is equal the shorter side sorts first, the same rule
    // TextShorterSortsFirst checks.
    const long cmp = expected != 0 ? expected : static_cast<long>(trimmed.size()) - static_cast<long>(value.size());
    // The term points into `value`, so it is only valid within this round.
    FLT1_FILTERINFO term{"APPL_NAME", kValueText, static_cast<std::int16_t>(value.size()), value.data()};
    const struct {
      _IntfOper op;
      bool holds;
    } checks[] = {{IntfOper_EQ, cmp == 0}, {IntfOper_NE, cmp != 0}, {IntfOper_LT, cmp < 0},
                  {IntfOper_LE, cmp <= 0}, {IntfOper_GT, cmp > 0},  {IntfOper_GE, cmp >= 0}};
    // All six operators are checked against the reference ordering, and the round number in the
    // message lets a failing case be replayed.
    for (const auto& check : checks)
      ASSERT_EQ(request.IsException(check.op, field.data(), reinterpret_cast<char*>(&term),
                                    static_cast<int>(field.size())) != 0,
                check.holds)
          << "round " << round;
  }
}

// Without the predicate kind, GetFilterInfo yields nothing even though predicates are present.
// With it, terms come back in order with their operators until a nonzero return, and
// ResetFilterIndex starts the walk again.
TEST(Terms, OnlyKindThreeRequestsExposeTheirTerms) {
  RequestDetail detail;
  detail.predicates = {ctira_TermSpec::text("APPL_NAME", IntfOper_NE, "a"),
                       ctira_TermSpec::integer("NUM_REQ", IntfOper_GE, -5)};
  ContextInfo context;
  FLT1_FILTERINFO* info = nullptr;
  {
    // Scoped so the first request is gone before the second one, built on the same detail, exists.
    BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
    request.ResetFilterIndex();
    EXPECT_NE(request.GetFilterInfo(&info), 0u);
  }
  detail.kind = kRequestKindWithPredicates;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  request.ResetFilterIndex();
  _IntfOper op;
  ASSERT_EQ(request.GetFilterInfo(&info, &op), 0u);
  EXPECT_STREQ(info->column, "APPL_NAME");
  EXPECT_EQ(info->type, kValueText);
  // The text "a" has length 1.
  EXPECT_EQ(info->length, 1);
  EXPECT_EQ(op, IntfOper_NE);
  ASSERT_EQ(request.GetFilterInfo(&info, &op), 0u);
  EXPECT_EQ(info->type, kValueInteger);
  std::int32_t value;
  // Read as four host-order bytes, the same shape int32Bytes builds.
  std::memcpy(&value, info->value, 4);
  EXPECT_EQ(value, -5);
  // A third call, past the two terms, fails.
  EXPECT_NE(request.GetFilterInfo(&info), 0u);
  request.ResetFilterIndex();
  EXPECT_EQ(request.GetFilterInfo(&info), 0u);
}

// With detail tracing on, DumpThresholds writes control bytes as \x escapes. The embedded NUL does
// not cut the text, because the term is built from a five-byte std::string.
TEST(Terms, DumpThresholdsEscapesControlBytes) {
  RequestDetail detail;
  detail.kind = kRequestKindWithPredicates;
  detail.predicates = {ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, std::string("a\nb\0c", 5))};
  ContextInfo context;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  RAS1_FlagsScope detailFlag("ZORCIRAF", RAS1_DETAIL);
  RAS1_Capture capture;
  request.DumpThresholds();
  EXPECT_TRUE(capture.contains("a\\x0ab\\x00c"));
  // No raw newline from the value may reach any ZORCIRAF line.
  for (const auto& text : capture.texts("ZORCIRAF")) EXPECT_EQ(text.find("a\nb"), std::string::npos);
}

// Counts the term checks the framework asks for.
struct CountingChecks : zor_zorservlt_base {
  using zor_zorservlt_base::zor_zorservlt_base;
  void TakeSample() override {}
  // Counts each call, then defers to the base, so the results are unchanged.
  unsigned long ColumnIsException(char* row, char* column, _IntfOper op, char* value) override {
    ++asked;
    return zor_zorservlt_base::ColumnIsException(row, column, op, value);
  }
  int asked = 0;
};

// The cases show that no terms, or only PARMA terms in any case, hold without one column check.
// Each remaining term is checked while they hold, and a failing first term stops the walk: one
// check, result 0.
TEST(Terms, ParmaIsNoConditionAndTheOtherTermsAreAllChecked) {
  zor_zorservlt_data_t row{};
  putBlank(row.text<"appl_name">(), zor_zorservlt_data_t::column<"appl_name">().length, "shop");
  row.setInteger<"num_req">(12);
  struct Case {
    std::vector<ctira_TermSpec> terms;
    unsigned long holds;
    int asked;
  };
  const std::vector<Case> cases = {
      {{}, 1, 0},
      {{ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;NEW_SAMP;1"), ctira_TermSpec::text("parma", IntfOper_EQ, "x")}, 1, 0},
      {{ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP"), ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "shop"),
        ctira_TermSpec::integer("NUM_REQ", IntfOper_GT, 10)}, 1, 2},
      {{ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "cart"), ctira_TermSpec::integer("NUM_REQ", IntfOper_GT, 10)}, 0, 1},
  };
  for (const auto& c : cases) {
    RequestDetail detail;
    detail.kind = kRequestKindWithPredicates;
    detail.predicates = c.terms;
    ContextInfo context;
    CountingChecks request(&detail, &context, nullptr);
    // Compared as booleans, since a holding row need only be nonzero.
    EXPECT_EQ(request.CheckForException(row.bytes) != 0, c.holds != 0) << c.terms.size() << " terms";
    EXPECT_EQ(request.asked, c.asked) << c.terms.size() << " terms";
  }
}

// ---- Row buffer ----------------------------------------------------------------------

TEST(RowBuffer, GrowsByAtLeastTheStepAndKeepsEveryRow) {
  // zorqzmqm rows are 556 bytes long. Space is first allocated at the first insert, 20 rows at a
  // time, and the tag each row carries at offset 200 shows that every row survives later growth.
  RequestDetail detail;
  ContextInfo context;
  BareRequest<zor_zorqzmqm_base> request(&detail, &context, nullptr);
  EXPECT_EQ(request.allocated(), 0u);  // allocated on the first insert
  zor_zorqzmqm_data_t row{};
  for (int i = 0; i < 45; ++i) {
    std::memcpy(row.bytes + 200, &i, sizeof i);
    ASSERT_EQ(request.InsertRow(row.bytes), 0u);
    if (i == 0) {
      EXPECT_EQ(request.allocated(), 20u);
    }
  }
  EXPECT_EQ(request.count(), 45u);
  EXPECT_GE(request.allocated(), 45u);
  // The buffer length counts allocated slots, not rows; 20 slots would be 11120 bytes.
  EXPECT_EQ(request.bufferLength(), request.allocated() * 556);
  for (int i = 0; i < 45; ++i) {
    int held;
    std::memcpy(&held, request.rowBuffer() + i * 556 + 200, sizeof held);
    EXPECT_EQ(held, i);
  }
}

// The injected failure refuses the third insert with status 41 and stores nothing; the fourth
// insert succeeds, so three rows are held. Each request logs one refusal line however often it is
// refused: here the capped request is refused twice.
TEST(RowBuffer, RefusesPastTheCeilingAndOnAnInjectedFailureWithOneErrorLine) {
  RequestDetail detail;
  ContextInfo context;
  context.failInsertAt = 3;
  context.failInsertStatus = 41;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  zor_zorservlt_data_t row{};
  RAS1_Capture capture;
  EXPECT_EQ(request.InsertRow(row.bytes), 0u);
  EXPECT_EQ(request.InsertRow(row.bytes), 0u);
  EXPECT_EQ(request.InsertRow(row.bytes), 41u);
  EXPECT_EQ(request.InsertRow(row.bytes), 0u);
  EXPECT_EQ(request.count(), 3u);

  ContextInfo capped;
  // Room for 1000 rows of 1212 bytes plus 100 bytes; a 1001st row would need 1213200 bytes, more
  // than the 1212100 allowed.
  capped.rowBufferCeiling = 1212 * 1000 + 100;
  BareRequest<zor_zorreqsel_base> huge(&detail, &capped, nullptr);
  const std::size_t fit = 1000;
  std::vector<char> bytes(1212, 'x');
  std::size_t inserted = 0;
  while (huge.InsertRow(bytes.data()) == 0) ++inserted;
  EXPECT_EQ(inserted, fit);
  EXPECT_NE(huge.InsertRow(bytes.data()), 0u);
  std::size_t refusals = 0;
  for (const auto& text : capture.texts("ZORCIRAF")) refusals += text.find("InsertRow refused") != std::string::npos;
  EXPECT_EQ(refusals, 2u);  // one per request
}

TEST(RowBuffer, PastTheHeapTheBlockGrowsInPlaceUpToTheCeiling) {
  RequestDetail detail;
  ContextInfo context;
  context.rowBufferCeiling = 12u * 1024u * 1024u;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  constexpr std::size_t kRowBytes = sizeof(zor_zorservlt_data_t);
  zor_zorservlt_data_t row{};
  RAS1_Capture capture;
  const char* placed = nullptr;  // where the rows were once past the heap
  std::size_t inserted = 0;
  for (std::int32_t i = 0;; ++i) {
    std::memcpy(row.bytes + 1112, &i, sizeof i);
    if (request.InsertRow(row.bytes) != 0) break;
    ++inserted;
    // Notes the address as soon as the rows pass kRowBlockHeapBytes; from then on each insert must
    // keep the block at that address.
    if (!placed && request.count() * kRowBytes > kRowBlockHeapBytes) placed = request.rowBuffer();
    if (placed) {
      ASSERT_EQ(request.rowBuffer(), placed) << "moved at row " << i;
    }
  }
  // The rows fill the 12 MiB ceiling to the last whole row, which matches integer division.
  EXPECT_EQ(inserted, context.rowBufferCeiling / kRowBytes);
  EXPECT_LE(request.bufferLength(), context.rowBufferCeiling);
  for (std::size_t i = 0; i < inserted; ++i) {
    std::int32_t held;
    std::memcpy(&held, request.rowBuffer() + i * kRowBytes + 1112, sizeof held);
    ASSERT_EQ(held, static_cast<std::int32_t>(i));
  }
  std::size_t refusals = 0;
  for (const auto& text : capture.texts("ZORCIRAF")) refusals += text.find("InsertRow refused") != std::string::npos;
  EXPECT_EQ(refusals, 1u);
}

// A reserve just past the heap size gives a mapped block. After clear, the next block of that size
// gets the same range with its old bytes still there, and its capacity is the whole ceiling.
TEST(RowBuffer, AFreedRangeServesTheNextLargeBlockWithItsPages) {
  constexpr std::size_t kCeiling = 20u * 1024u * 1024u;
  ctira_RowBlock first;
  ASSERT_TRUE(first.reserve(kRowBlockHeapBytes + 1, 0, kCeiling));
  ASSERT_TRUE(first.mapped());
  std::memset(first.data(), 'r', kRowBlockHeapBytes + 1);
  const char* range = first.data();
  first.clear();
  ctira_RowBlock next;
  ASSERT_TRUE(next.reserve(kRowBlockHeapBytes + 1, 0, kCeiling));
  EXPECT_EQ(next.data(), range);
  EXPECT_EQ(next.data()[kRowBlockHeapBytes], 'r');  // the same pages, not new ones
  EXPECT_EQ(next.capacity(), kCeiling);
}

// Four threads reserve, fill with their own letter, yield and read back. If a kept range were
// handed to two live blocks, one thread would read another's letter; a failed reserve counts as a
// clash too.
TEST(RowBuffer, KeptRangesServeOneBlockAtATime) {
  constexpr std::size_t kBytes = kRowBlockHeapBytes + 4096;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &clashes] {
      for (int round = 0; round < 20; ++round) {
        ctira_RowBlock block;
        if (!block.reserve(kBytes, 0, 2 * kBytes)) {
          ++clashes;
          return;
        }
        std::memset(block.data(), 'a' + t, kBytes);
        std::this_thread::yield();
        for (std::size_t i = 0; i < kBytes; i += 4096)
          if (block.data()[i] != 'a' + t) ++clashes;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
}

// A sink that records what it was handed, and copies.
struct RecordingSink : ctira_Sink {
  // Keeps only the pointer and count and returns 0, so the request keeps its rows just as it would
  // after a copying sink.
  unsigned long take(const ctira&, const char* rows, std::size_t count) override {
    seen = rows;
    seenCount = count;
    return 0;
  }
  const char* seen = nullptr;
  std::size_t seenCount = 0;
};

// Dispatch hands the sink the request's own buffer and count, and afterwards both are unchanged.
// After setRowBuffer and setCount it hands over the outside buffer instead.
TEST(RowBuffer, AnOutsideBufferOrACopyingSinkLeavesTheRowsWithTheRequest) {
  RequestDetail detail;
  RecordingSink sink;
  ContextInfo context;
  context.sink = &sink;
  BareRequest<zor_zorqzmqm_base> request(&detail, &context, nullptr);
  zor_zorqzmqm_data_t row{};
  ASSERT_EQ(request.InsertRow(row.bytes), 0u);
  ASSERT_EQ(request.InsertRow(row.bytes), 0u);
  const char* own = request.rowBuffer();
  EXPECT_EQ(request.Dispatch(), 0u);
  EXPECT_EQ(sink.seen, own);
  EXPECT_EQ(sink.seenCount, 2u);
  EXPECT_EQ(request.count(), 2u);  // still held: the sink copied
  EXPECT_EQ(request.rowBuffer(), own);

  std::vector<char> outside(3 * sizeof row.bytes, 'o');
  // Arguments are the start, one row's length and the total bytes: three rows here.
  request.setRowBuffer(outside.data(), sizeof row.bytes, outside.size());
  request.setCount(3);
  EXPECT_EQ(request.Dispatch(), 0u);
  EXPECT_EQ(sink.seen, outside.data());
  EXPECT_EQ(sink.seenCount, 3u);
}

// ---- Framework requests -------------------------------------------------------------

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IRA_TestReset();
    zor::test::loadTables();
    zor::framework::clearEventRings();
    zor::framework::setEventRingRows(zor::framework::kDefaultEventRingRows);
  }
  // Also drops command callbacks registered by tests and undoes the ring size
  // EventRingNumbersRowsAndCountsThoseDropped sets.
  void TearDown() override {
    IRA_TestReset();
    IRA_TestResetCallbacks();
    zor::framework::setEventRingRows(zor::framework::kDefaultEventRingRows);
  }
};

// The -1 defaults show when TakeSample never ran.
struct SeenRequest {
  std::string node;
  std::vector<std::string> subnodes;
  std::string situation;
  int kind = -1;
  int history = -1;
};
SeenRequest seen;

struct RecordingServlets : zor::tables::Base<zor::tables::tableIndex("zorservlt")> {
  using Base::Base;
  void TakeSampleConstructor() {}
  void TakeSample() override {
    // Cleared first so no value from an earlier sample survives.
    seen = {};
    seen.node = nodeName();
    // The walk must be reset before GetSubnode, which returns null after the last subnode.
    ResetGetSubnode();
    while (const char* s = GetSubnode()) seen.subnodes.push_back(s);
    seen.situation = situationName();
    seen.kind = kind();
    seen.history = IsHistoryRequest();
  }
};

// With no options, the request carries every registered subnode in registration order, the node
// subsystem id plus ":ZORA", kind 0 and no history. Explicit subnodes keep their given order, and
// terms make it kind 3.
TEST_F(FrameworkTest, RequestsCarryNodeSubnodesAndSituation) {
  ASSERT_EQ(IRA_Subnode_Register_nAff("s1:host1:ZORS", "ZR", "v", 2, "", ""), 0u);
  ASSERT_EQ(IRA_Subnode_Register_nAff("s2:host1:ZORS", "ZR", "v", 2, "", ""), 0u);
  IRA_SetSubsystemId("agent7");
  zor::tables::installTableAgent<RecordingServlets>();
  zor::framework::RequestOptions options;
  options.table = "ZORSERVLT";
  zor::framework::sampleTable(options);
  EXPECT_EQ(seen.node, "agent7:ZORA");
  EXPECT_EQ(seen.subnodes, (std::vector<std::string>{"s1:host1:ZORS", "s2:host1:ZORS"}));
  EXPECT_EQ(seen.kind, 0);
  EXPECT_EQ(seen.history, 0);

  options.subnodes = std::vector<std::string>{"b", "a"};
  options.situation = "High_CPU";
  options.history = true;
  options.terms = {ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "x")};
  zor::framework::sampleTable(options);
  EXPECT_EQ(seen.subnodes, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(seen.situation, "High_CPU");
  EXPECT_EQ(seen.kind, 3);
  EXPECT_EQ(seen.history, 1);
  zor::tables::restoreNoRowsAgent<RecordingServlets>();
}

// Inserts `rows` numbered servlet rows and notes where the request held them.
struct CountingServlets : zor::tables::Base<zor::tables::tableIndex("zorservlt")> {
  using Base::Base;
  // Static, because the framework rather than the test builds the agent instance.
  static inline std::size_t rows = 0;
  static inline const char* heldAt = nullptr;
  void TakeSampleConstructor() {}
  void TakeSample() override {
    zor_zorservlt_data_t row{};
    for (std::size_t i = 0; i < rows; ++i) {
      const auto n = static_cast<std::int32_t>(i);
      std::memcpy(row.bytes + 1112, &n, sizeof n);
      AddData(&row, 1);
    }
    // Taken after the last insert, so it is the final address of the buffer.
    heldAt = rowBuffer();
  }
};

// For both 3 and 6000 rows, the answer's data pointer is the buffer the agent filled, and every
// row tag reads back in order.
TEST_F(FrameworkTest, TheAnswerTakesOverTheRequestsOwnRowsWithoutACopy) {
  zor::tables::installTableAgent<CountingServlets>();
  for (const std::size_t rows : {std::size_t{3}, std::size_t{6000}}) {  // on the heap, then past it
    CountingServlets::rows = rows;
    zor::framework::RequestOptions options;
    options.table = "ZORSERVLT";
    const auto answer = zor::framework::sampleTable(options);
    ASSERT_EQ(answer.outcome, zor::framework::Outcome::ok) << answer.error;
    ASSERT_EQ(answer.count, rows);
    EXPECT_EQ(answer.rows.data(), CountingServlets::heldAt) << rows << " rows were copied";
    for (std::size_t i = 0; i < rows; ++i) {
      std::int32_t held;
      std::memcpy(&held, answer.rows.data() + i * sizeof(zor_zorservlt_data_t) + 1112, sizeof held);
      ASSERT_EQ(held, static_cast<std::int32_t>(i));
    }
  }
  // An injected refusal still ends the insertion where it fell.
  CountingServlets::rows = 10;
  zor::framework::RequestOptions options;
  options.table = "ZORSERVLT";
  options.failInsertAt = 4;
  // Ten rows are offered and the fourth is refused; the other nine are counted.
  EXPECT_EQ(zor::framework::sampleTable(options).count, 9u);
  zor::tables::restoreNoRowsAgent<CountingServlets>();
}

// The host-derived name has no dot, ends in ":ZORA" and fits 32 characters. A 40-character
// subsystem id is cut to 27 so that, with ":ZORA", it is exactly 32.
TEST_F(FrameworkTest, NodeNameIsTheSubsystemIdOrTheHostCutToFit) {
  const std::string host = zor::framework::agentNodeName();
  EXPECT_EQ(host.find('.'), std::string::npos);
  EXPECT_EQ(host.substr(host.size() - 5), ":ZORA");
  EXPECT_LE(host.size(), 32u);
  IRA_SetSubsystemId(std::string(40, 'a').c_str());
  EXPECT_EQ(zor::framework::agentNodeName(), std::string(27, 'a') + ":ZORA");
}

// A three-row ring given five events keeps the last three and counts two dropped. Table names
// match in any case, reading from `next` with a 10 ms wait finds nothing new, and an unknown table
// is reported as such.
TEST_F(FrameworkTest, EventRingNumbersRowsAndCountsThoseDropped) {
  zor::framework::setEventRingRows(3);
  zor::framework::clearEventRings();
  const auto before = zor::framework::readEvents("ZORLOGANAL", 0, std::chrono::milliseconds(0));
  const std::uint64_t base = before.next;
  zor_zorloganal_data_t row{};
  for (int i = 1; i <= 5; ++i) {
    row.setInteger<"severity">(i);
    ASSERT_EQ(zor_zorloganal_manager::EventArrived(&row, 1), 0u);
  }
  auto events = zor::framework::readEvents("zorloganal", base, std::chrono::milliseconds(0));
  ASSERT_EQ(events.rows.size(), 3u);
  EXPECT_EQ(events.dropped, 2u);
  EXPECT_EQ(events.rows[0].seq, base + 3);
  EXPECT_EQ(events.next, base + 5);
  events = zor::framework::readEvents("ZORLOGANAL", base + 5, std::chrono::milliseconds(10));
  EXPECT_TRUE(events.rows.empty());
  EXPECT_EQ(events.next, base + 5);
  EXPECT_EQ(zor::framework::readEvents("NOPE", 0, {}).outcome, zor::framework::Outcome::unknownTable);
}

struct Captured {
  std::string table;
  std::string node;
  std::vector<std::string> subnodes;
  std::string text;
  int value = -1;
};
Captured captured;

// Records the request as the callback sees it, then sets a message and finishes the command. Its
// return value 4 comes back as the answer's result.
long finishingCallback(CtiraAutomationCapsule* capsule) {
  ctira* request = capsule->request();
  captured.table = request->tableName();
  captured.node = request->nodeName();
  captured.subnodes.clear();
  request->ResetGetSubnode();
  while (const char* s = request->GetSubnode()) captured.subnodes.push_back(s);
  captured.text = capsule->command();
  captured.value = capsule->value();
  capsule->SetMessage("done");
  request->FinishedAutomationCommand(capsule);
  return 4;
}

// Returns without calling FinishedAutomationCommand, which the framework logs without echoing the
// command text.
long unfinishedCallback(CtiraAutomationCapsule*) { return 0; }

// With no callback the command is unavailable. Once one is registered, the command arrives in a
// CLACTRMT request, and an unset node or subnode list falls back to agentNodeName and the
// registered subnodes.
TEST_F(FrameworkTest, CommandsReachTheCallbackInAnActionRequest) {
  EXPECT_EQ(zor::framework::sendCommand({}, {}, "ZR:x").outcome, zor::framework::Outcome::unavailable);
  IRA_RegisterCommandCallback("ZR", finishingCallback);
  ASSERT_EQ(IRA_Subnode_Register_nAff("s1", "ZR", "v", 2, "", ""), 0u);
  auto answer = zor::framework::sendCommand(std::string("host1:ZORA"), std::vector<std::string>{"x"},
                                            "ZR:StopGCMonitor");
  EXPECT_EQ(answer.result, 4);
  EXPECT_EQ(answer.message, "done");
  EXPECT_EQ(captured.table, "CLACTRMT");
  EXPECT_EQ(captured.node, "host1:ZORA");
  EXPECT_EQ(captured.subnodes, std::vector<std::string>{"x"});
  EXPECT_EQ(captured.text, "ZR:StopGCMonitor");
  EXPECT_EQ(captured.value, 0);
  zor::framework::sendCommand(std::nullopt, std::nullopt, "other");
  EXPECT_EQ(captured.node, zor::framework::agentNodeName());
  EXPECT_EQ(captured.subnodes, std::vector<std::string>{"s1"});
  EXPECT_EQ(captured.text, "other");

  IRA_RegisterCommandCallback("ZR", unfinishedCallback);
  RAS1_Capture capture;
  zor::framework::sendCommand({}, {}, "ZR:secret");
  EXPECT_TRUE(capture.contains("without finishing the command"));
  EXPECT_FALSE(capture.contains("secret"));
}

// ---- Registration -------------------------------------------------------------------

TEST_F(FrameworkTest, SubnodeNamesAreChecked) {
  // Names of 1 to 32 characters drawn from letters, digits and "$#_:" are accepted. Empty,
  // 33-character, space, slash and non-ASCII names are refused, which leaves three registered.
  const std::string longest(32, 'a');
  struct Case {
    std::string name;
    bool accepted;
  };
  for (const Case& c : {Case{"srv1:host1:ZORS", true}, Case{"a$#_9", true}, Case{longest, true},
                        Case{"", false}, Case{longest + "a", false}, Case{"my server", false},
                        Case{"a/b", false}, Case{"caf\xc3\xa9", false}}) {
    EXPECT_EQ(IRA_Subnode_Register_nAff(c.name.c_str(), "ZR", "v", 2, "", "") == 0, c.accepted) << c.name;
  }
  EXPECT_EQ(IRA_TestSubnodes().size(), 3u);
  EXPECT_NE(IRA_Subnode_Deregister("unknown"), 0u);
  EXPECT_EQ(IRA_Subnode_Deregister("a$#_9"), 0u);
}

// The version text is cut to the buffer size minus one and NUL-terminated. A 9-byte buffer gets 8
// characters and a 3-byte one the first 2 of the same text; size 0 leaves the byte alone, while
// size 1 writes only the NUL.
TEST_F(FrameworkTest, VersionTextIsCutToTheBufferAndTerminated) {
  char nine[9];
  std::memset(nine, 'z', sizeof nine);
  IRA_SetVersionUsingProduct("ZR", nine, 9);
  EXPECT_EQ(std::strlen(nine), 8u);
  char three[3] = {'z', 'z', 'z'};
  IRA_SetVersionUsingProduct("ZR", three, 3);
  EXPECT_EQ(std::string(three), std::string(nine, 2));
  char one = 'z';
  IRA_SetVersionUsingProduct("ZR", &one, 0);
  EXPECT_EQ(one, 'z');
  IRA_SetVersionUsingProduct("ZR", &one, 1);
  EXPECT_EQ(one, '\0');
  IRA_SetAffinity("AFF_FEAT_INTERNATIONALIZATION");
  IRA_SetCurrency(2, 100);
  const auto registration = IRA_TestRegistration();
  // Affinities and currencies are appended, so the latest call is last.
  EXPECT_EQ(registration.affinities.back(), "AFF_FEAT_INTERNATIONALIZATION");
  EXPECT_EQ(registration.currencies.back(), std::make_pair(2, 100));
  EXPECT_EQ(registration.versionProduct, "ZR");
}

}  // namespace
