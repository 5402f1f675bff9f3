/*
 * Tests the behaviour that the generated table requests share, mostly through ZORSERVLT and
 * ZORPREV: how predicates match columns, how AddData checks and inserts rows and stops at the
 * first failed insert, how PrintSelf dumps a request under the trace detail flag, how a pushed
 * event reaches each open event request through its own predicate and the manager's lock, and how
 * initialisation and installed table agents behave. Rows are built with the fixture's helpers,
 * blank-padded for ZORSERVLT and zero-padded for the ZORPREV event rows. BareRequest and
 * CountingServlets give an empty TakeSample, so the shared methods are called directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "TableFixture.h"
#include "platform/Framework.h"
#include "platform/Trace.h"

namespace {

using zor::test::BareRequest;
using zor::test::putBlank;
using zor::test::putZero;

// Trace unit whose flags the tests set and whose captured output they read.
constexpr const char* kUnit = "ZORCTBLS";

// A request that records the family's calls into it and can refuse inserts.
class CountingServlets : public zor_zorservlt_base {
 public:
  using zor_zorservlt_base::zor_zorservlt_base;
  void TakeSample() override {}
  // Counts each check; with rejectAll every row is refused, which AddData treats as a skipped row,
  // not a failure.
  unsigned long CheckForException(char* row) override {
    ++checks;
    return rejectAll ? 0 : ctira::CheckForException(row);
  }
  // Counts each insert and makes the failOn-th one (counting from 1) fail with 77; failOn 0 never
  // matches.
  unsigned long InsertRow(char* row) override {
    ++inserts;
    if (inserts == failOn) return 77;
    return ctira::InsertRow(row);
  }
  int checks = 0;
  int inserts = 0;
  int failOn = 0;
  bool rejectAll = false;
};

// A ZORSERVLT row blanked throughout, with a fixed originnode and the given application, type and
// request count.
zor_zorservlt_data_t servlet(const std::string& app, int type, int requests) {
  zor_zorservlt_data_t row;
  std::memset(row.bytes, ' ', sizeof row.bytes);
  putBlank(row.text<"originnode">(), 128, "srv1:host1:ZORS");
  putBlank(row.text<"appl_name">(), zor_zorservlt_data_t::column<"appl_name">().length, app);
  row.setInteger<"svlt_type">(type);
  row.setInteger<"num_req">(requests);
  return row;
}

// Request detail for ZORSERVLT whose predicates are the given terms, so AddData filters rows
// through them.
RequestDetail withTerms(std::vector<ctira_TermSpec> terms) {
  RequestDetail detail;
  detail.table = "ZORSERVLT";
  detail.kind = kRequestKindWithPredicates;
  detail.predicates = std::move(terms);
  return detail;
}

TEST(ColumnIsException, NamesMatchUpperCaseExactlyAndEveryColumnTakesPart) {
  RequestDetail detail;
  ContextInfo context;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  auto row = servlet("shop", 2, 12);
  // Filter value for ORIGINNODE: text of length 15, exactly the length of the node string in the
  // row.
  FLT1_FILTERINFO node{"ORIGINNODE", kValueText, 15, const_cast<char*>("srv1:host1:ZORS")};
  FLT1_FILTERINFO type{"SVLT_TYPE", kValueInteger, 4, nullptr};
  std::int32_t two = 2;
  // The integer filter points at a local 2, compared with the row's svlt_type, also 2.
  type.value = reinterpret_cast<char*>(&two);
  char* value = reinterpret_cast<char*>(&node);

  EXPECT_EQ(request.ColumnIsException(row.bytes, const_cast<char*>("ORIGINNODE"), IntfOper_EQ, value), 1u);
  // Lower case and a longer name match no column, so these calls answer 0.
  EXPECT_EQ(request.ColumnIsException(row.bytes, const_cast<char*>("originnode"), IntfOper_EQ, value), 0u);
  EXPECT_EQ(request.ColumnIsException(row.bytes, const_cast<char*>("ORIGINNODEX"), IntfOper_EQ, value), 0u);
  // 2 >= 2 holds while 2 > 2 does not, so GE answers 1 and GT answers 0.
  EXPECT_EQ(request.ColumnIsException(row.bytes, const_cast<char*>("SVLT_TYPE"), IntfOper_GE,
                                      reinterpret_cast<char*>(&type)),
            1u);
  EXPECT_EQ(request.ColumnIsException(row.bytes, const_cast<char*>("SVLT_TYPE"), IntfOper_GT,
                                      reinterpret_cast<char*>(&type)),
            0u);
}

TEST(AddData, CountBelowOneCallsNothing) {
  RequestDetail detail;
  ContextInfo context;
  CountingServlets request(&detail, &context, nullptr);
  auto row = servlet("shop", 1, 1);
  // Counts of 0 and -3 both answer 0 without a single check or insert.
  EXPECT_EQ(request.AddData(&row, 0), 0u);
  EXPECT_EQ(request.AddData(&row, -3), 0u);
  EXPECT_EQ(request.checks, 0);
  EXPECT_EQ(request.inserts, 0);
}

TEST(AddData, RejectedRowsCountAsSuccessAndTheFirstFailedInsertEndsIt) {
  RequestDetail detail;
  ContextInfo context;
  zor_zorservlt_data_t rows[3] = {servlet("a", 1, 1), servlet("b", 1, 2), servlet("c", 1, 3)};
  {
    CountingServlets request(&detail, &context, nullptr);
    request.rejectAll = true;
    // All three rows are checked, none inserted, and the call still answers success.
    EXPECT_EQ(request.AddData(rows, 3), 0u);
    EXPECT_EQ(request.checks, 3);
    EXPECT_EQ(request.inserts, 0);
  }
  CountingServlets request(&detail, &context, nullptr);
  request.failOn = 2;
  // Dump tracing is on so that the per-row "Passing row" lines are captured.
  RAS1_FlagsScope dumps(kUnit, RAS1_DUMP);
  RAS1_Capture capture;
  // Row 0 is inserted, row 1's insert fails with 77 and ends the call, so one row is held and row
  // 2 is neither checked nor traced.
  EXPECT_EQ(request.AddData(rows, 3), 77u);
  EXPECT_EQ(request.checks, 2);  // the third row is not checked
  EXPECT_EQ(request.inserts, 2);
  EXPECT_EQ(request.count(), 1u);
  EXPECT_TRUE(capture.contains("Passing row 0 to InsertRow()."));
  EXPECT_TRUE(capture.contains("Passing row 1 to InsertRow()."));
  EXPECT_FALSE(capture.contains("Passing row 2"));
}

TEST(AddData, ThePredicateDecidesWhichRowsAreHeld) {
  // Both terms must hold: svlt_type at least 2 and appl_name equal to shop.
  auto detail = withTerms({ctira_TermSpec::integer("SVLT_TYPE", IntfOper_GE, 2),
                           ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "shop")});
  ContextInfo context;
  BareRequest<zor_zorservlt_base> request(&detail, &context, nullptr);
  zor_zorservlt_data_t rows[4] = {servlet("shop", 2, 1), servlet("shop", 1, 2), servlet("shopping", 3, 3),
                                  servlet("shop", 3, 4)};
  // Of the four rows, shop with type 1 fails the type term and shopping fails the name term, so
  // only num_req 1 and 4 are held, in input order.
  EXPECT_EQ(request.AddData(rows, 4), 0u);
  ASSERT_EQ(request.count(), 2u);
  const auto* held = reinterpret_cast<const zor_zorservlt_data_t*>(request.rowBuffer());
  EXPECT_EQ(held[0].integer<"num_req">(), 1);
  EXPECT_EQ(held[1].integer<"num_req">(), 4);
}

// A ZORPREV event row zero-padded throughout, with every column set so that PrintSelf has a value
// for each.
zor_zorprev_data_t productEvent() {
  zor_zorprev_data_t row;
  std::memset(row.bytes, 0, sizeof row.bytes);
  putZero(row.text<"originnode">(), 128, "host1:ZORA");
  putZero(row.text<"node_name">(), 128, "host1");
  putZero(row.text<"sdate_time">(), 16, "1261212150000000");
  row.setInteger<"severity">(2);
  putZero(row.text<"msg_id">(), 8, "ZORA0001");
  putZero(row.text<"msg_desc">(), 256, "Agent started");
  putZero(row.text<"file">(), 8, "main.cpp");
  row.setInteger<"line">(42);
  putZero(row.text<"function">(), 32, "main");
  return row;
}

TEST(PrintSelf, DumpsTheRequestOnlyUnderTheDetailFlag) {
  RequestDetail detail;
  detail.table = "ZORPREV";
  detail.interval = 5;
  detail.samptype = 3;
  ContextInfo context;
  context.requestId = 11;
  context.handle = 12;
  BareRequest<zor_zorprev_base> request(&detail, &context, nullptr);
  auto row = productEvent();
  ASSERT_EQ(request.AddData(&row, 1), 0u);
  {
    // With the unit's flags at 0, PrintSelf writes nothing to it.
    RAS1_FlagsScope quiet(kUnit, 0);
    RAS1_Capture capture;
    request.PrintSelf();
    EXPECT_TRUE(capture.texts(kUnit).empty());
  }
  RAS1_FlagsScope detailFlag(kUnit, RAS1_DETAIL);
  RAS1_Capture capture;
  request.PrintSelf();
  char header[64];
  // The first line names the class, the object's address and <requestId,handle> from the context,
  // 11 and 12.
  std::snprintf(header, sizeof header, "zor_zorprev_base @%p <11,12>\n", static_cast<void*>(&request));
  const std::vector<std::string> expected = {
      header,
      "\t::appl=ZOR,table=ZORPREV,interval=5000,samptype=3\n",
      "\t_data {\n",
      "\t\tcount=1, allocated=10, allocSize=10\n",
      "\t\t{\n",
      "\t\toriginnode=\"host1:ZORA\"\n",
      "\t\tnode_name=\"host1\"\n",
      "\t\tsdate_time=\"1261212150000000\"\n",
      "\t\tseverity=2\n",
      "\t\tmsg_id=\"ZORA0001\"\n",
      "\t\tmsg_desc=\"Agent started\"\n",
      "\t\tfile=\"main.cpp\"\n",
      "\t\tline=42\n",
      "\t\tfunction=\"main\"\n",
      "\t\t}\n",
      "}\n",
  };
  // Texts end at their terminator, so the zero padding after them is not printed.
  EXPECT_EQ(capture.texts(kUnit), expected);
}

TEST(PrintSelf, BoundsEveryTextByItsColumnLength) {
  RequestDetail detail;
  ContextInfo context;
  BareRequest<zor_zorprev_base> request(&detail, &context, nullptr);
  auto row = productEvent();
  // msg_id is filled to its full 8 bytes without a terminator, so only the column length keeps the
  // print from running on into msg_desc.
  std::memset(row.text<"msg_id">(), 'X', 8);  // not terminated: runs into msg_desc
  ASSERT_EQ(request.AddData(&row, 1), 0u);
  RAS1_FlagsScope detailFlag(kUnit, RAS1_DETAIL);
  RAS1_Capture capture;
  request.PrintSelf();
  EXPECT_TRUE(capture.contains("\t\tmsg_id=\"XXXXXXXX\"\n"));
}

// ---- Push ----------------------------------------------------------------------

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override { zor::test::loadTables(); }
  // Opens an event request with the given dispatch status and keeps its handle for TearDown to
  // close.
  unsigned long open(const char* table, unsigned long dispatchStatus) {
    zor::framework::RequestOptions options;
    options.table = table;
    options.dispatchStatus = dispatchStatus;
    const unsigned long handle = zor::framework::openEventRequest(options);
    handles_.push_back(handle);
    return handle;
  }
  std::size_t countOf(unsigned long handle) {
    ctira* request = ctira::UseHandle(handle);
    // 999 stands for a handle that no longer resolves, so a check for 0 then fails.
    const std::size_t n = request ? request->count() : 999;
    RES1_Drop(handle);
    return n;
  }
  void TearDown() override {
    for (unsigned long h : handles_) zor::framework::closeEventRequest(h);
  }
  std::vector<unsigned long> handles_;
};

TEST_F(PushTest, TheLastNonZeroDispatchStatusWinsAndEveryCountIsReset) {
  struct Case {
    unsigned long statuses[3];
    unsigned long expected;
  };
  // Each push answers the last non-zero status among the three requests: {5,0,7} gives 7, {5,0,0}
  // gives 5 and all zeros give 0.
  for (const Case& c : {Case{{5, 0, 7}, 7}, Case{{5, 0, 0}, 5}, Case{{0, 0, 0}, 0}}) {
    std::vector<unsigned long> opened;
    for (unsigned long status : c.statuses) opened.push_back(open("ZORPREV", status));
    auto row = productEvent();
    EXPECT_EQ(zor_zorprev_manager::EventArrived(&row, 1), c.expected);
    // After the push none of the requests keeps the row in its count.
    for (unsigned long h : opened) EXPECT_EQ(countOf(h), 0u);
    // Closed here and handles_ cleared, so TearDown does not close them a second time.
    for (unsigned long h : opened) zor::framework::closeEventRequest(h);
    handles_.clear();
  }
}

TEST_F(PushTest, EachRequestTakesRowsThroughItsOwnPredicate) {
  // Ring and dispatch log start empty, so only this test's rows are counted.
  zor::framework::clearEventRings();
  ctira_TestClearDispatchLog();
  zor::framework::RequestOptions options;
  options.table = "ZORPREV";
  options.terms = {ctira_TermSpec::integer("SEVERITY", IntfOper_GE, 3)};
  handles_.push_back(zor::framework::openEventRequest(options));
  auto low = productEvent();
  auto high = productEvent();
  high.setInteger<"severity">(4);
  EXPECT_EQ(zor_zorprev_manager::EventArrived(&low, 1), 0u);
  EXPECT_EQ(zor_zorprev_manager::EventArrived(&high, 1), 0u);
  // The table's own event request takes both, the filtered one only the second.
  const auto events = zor::framework::readEvents("ZORPREV", 0, std::chrono::milliseconds(0));
  // Two rows come from the table's own request and one from the filtered request.
  EXPECT_EQ(events.rows.size(), 3u);
  std::size_t filteredBytes = 0;
  for (const auto& record : ctira_TestDispatchLog())
    if (record.table == "ZORPREV") filteredBytes += record.bytes;
  // The log holds three ZORPREV rows of 584 bytes each, the table's row size.
  EXPECT_EQ(filteredBytes, 3u * 584);
}

TEST_F(PushTest, APushWithoutOpenRequestsTakesTheLockAndAnswersZero) {
  // A manager of its own, never registered: its list is empty.
  zor_zorreqhis_manager manager("ZOR", "ZORREQHIS");
  zor_zorreqhis_data_t row{};
  EXPECT_EQ(manager.AddDataToEvent(&row, 1), 0u);
  // A successful try_lock shows the push released the lock; it is unlocked again at once.
  EXPECT_TRUE(manager.lock()->mutex.try_lock());
  manager.lock()->mutex.unlock();
}

TEST_F(PushTest, AFailureEscapingTheWalkReleasesTheLock) {
  struct Throwing : zor::tables::NoRowsAgent<zor::tables::tableIndex("zorwlmcl")> {
    using NoRowsAgent::NoRowsAgent;
    unsigned long AddData(data_t*, int) override { throw std::runtime_error("agent failure"); }
  };
  // Installed only while the request is opened, so that request's object is a Throwing; the
  // no-rows agent is back before the push.
  zor::tables::installTableAgent<Throwing>();
  handles_.push_back(open("ZORWLMCL", 0));
  zor::tables::restoreNoRowsAgent<Throwing>();
  zor_zorwlmcl_data_t row{};
  // The exception leaves EventArrived, and the manager's lock must still be free afterwards.
  EXPECT_THROW(zor_zorwlmcl_manager::EventArrived(&row, 1), std::runtime_error);
  auto* manager = zor_zorwlmcl_static_manager.load();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->lock()->mutex.try_lock());
  manager->lock()->mutex.unlock();
}

// ---- Initialisation and agents ------------------------------------------------

TEST(Init, ASecondInitBuildsNothingAndAnswersZero) {
  zor::test::loadTables();
  auto* first = zor_zorthrdp_static_manager.load();
  ASSERT_NE(first, nullptr);
  // A second init answers 0 and leaves the same manager in place.
  EXPECT_EQ(zor_zorthrdp_init(), 0u);
  EXPECT_EQ(zor_zorthrdp_static_manager.load(), first);
}

TEST(Init, PushBeforeInitAnswersZeroAndARegistrationFailurePassesUnchanged) {
  if (zor_zorqzmip_static_manager.load() != nullptr) GTEST_SKIP() << "ZORQZMIP already loaded in this process";
  zor_zorqzmip_data_t row{};
  // With no manager yet, the push answers 0.
  EXPECT_EQ(zor_zorqzmip_manager::EventArrived(&row, 1), 0u);
  zor::framework::failNextRegistration(0x1234);
  // The status of the failed registration is what init answers.
  EXPECT_EQ(zor_zorqzmip_init(), 0x1234u);
  EXPECT_NE(zor_zorqzmip_static_manager.load(), nullptr);  // made, kept, not registered
  EXPECT_FALSE(zor::framework::findTable("ZORQZMIP"));
}

struct FailingConstructor : zor::tables::NoRowsAgent<zor::tables::tableIndex("zorcache")> {
  using NoRowsAgent::NoRowsAgent;
  ~FailingConstructor() override { ++destroyed; }
  void TakeSampleConstructor() { throw std::runtime_error("constructor step failed"); }
  static inline int destroyed = 0;
};

struct OneRowCache : zor::tables::Base<zor::tables::tableIndex("zorcache")> {
  using Base::Base;
  // Records, before the sample, whether the request asks for history.
  void TakeSampleConstructor() { history = IsHistoryRequest() != 0; }
  void TakeSample() override {
    zor_zorcache_data_t row;
    std::memset(row.bytes, ' ', sizeof row.bytes);
    row.setInteger<"rvd_enable">(history ? 1 : 0);
    AddData(&row, 1);
  }
  bool history = false;
};

TEST(Agents, InstalledAgentsAnswerAndAFailingConstructorStepFreesTheObject) {
  zor::test::loadTables();
  zor::framework::RequestOptions options;
  options.table = "zorcache";
  // The no-rows agent the table starts with answers with nothing.
  EXPECT_EQ(zor::framework::sampleTable(options).count, 0u);  // the no-rows agent

  zor::tables::installTableAgent<OneRowCache>();
  options.history = true;
  auto answer = zor::framework::sampleTable(options);
  ASSERT_EQ(answer.count, 1u);
  std::int32_t flag;
  // The single row starts at the start of the answer, so the column's own offset locates
  // rvd_enable.
  std::memcpy(&flag, answer.rows.data() + zor_zorcache_data_t::column<"rvd_enable">().offset, 4);
  EXPECT_EQ(flag, 1);

  // Replaces OneRowCache; its constructor step throws, so sampling fails with that message and the
  // object is destroyed exactly once.
  zor::tables::installTableAgent<FailingConstructor>();
  answer = zor::framework::sampleTable(options);
  EXPECT_EQ(answer.outcome, zor::framework::Outcome::failed);
  EXPECT_NE(answer.error.find("constructor step failed"), std::string::npos);
  EXPECT_EQ(FailingConstructor::destroyed, 1);
  zor::tables::restoreNoRowsAgent<FailingConstructor>();
}

}  // namespace
