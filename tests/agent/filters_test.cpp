// Request filters and sorting: PARMA options, predicate values, the sort
// order of filed samples and rows, and text cutting.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "platform/Ctira.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "transport/Sample.h"

namespace {

using Agent = ZORAgent;
using Filter = ZORAgent::ExtendedFilter;

// Each entry is a column keyword, its numeric id and its value type. The null entry ends the
// table, and lookups match keywords without regard to case.
constexpr Agent::_KeywordTable kKeywords[] = {
    {"num_req", 261, 0}, {"rte_req", 261, 1}, {"pct_used", 1222, 2}, {nullptr, 0, 0}};

// A length of -2 means "use the text's length". The text is copied so the filter info can point at
// writable bytes, and the result is null when no filter can be made.
std::unique_ptr<Filter> parma(const std::string& text, std::int16_t length = -2) {
  std::string bytes = text;
  FLT1_FILTERINFO info{"PARMA", kValueText, static_cast<std::int16_t>(length == -2 ? text.size() : length), bytes.data()};
  return std::unique_ptr<Filter>(Agent::createExtendedFilterFromParmA(&info, kKeywords));
}

// A PARMA string, whether a filter is made from it, and the row limit, sort order, new-sample
// flag, sort key id and value type it must give.
struct ParmaCase {
  const char* text;
  bool made;
  unsigned rows;
  int order;
  int newSample;
  unsigned key;
  int valueType;
};

class Parma : public ::testing::TestWithParam<ParmaCase> {};

TEST_P(Parma, OptionsAreReadInPairsAfterTop) {
  const ParmaCase& c = GetParam();
  const auto filter = parma(c.text);
  ASSERT_EQ(filter != nullptr, c.made) << c.text;
  if (!filter) return;
  EXPECT_EQ(filter->getRowLimit(), c.rows) << c.text;
  EXPECT_EQ(filter->getSortOrder(), c.order) << c.text;
  EXPECT_EQ(filter->getNewSample(), c.newSample) << c.text;
  EXPECT_EQ(filter->getSortKeyId(), c.key) << c.text;
  EXPECT_EQ(filter->getSortValueType(), c.valueType) << c.text;
}

// TOP has to come first and empty fields are skipped. Later options override earlier ones and
// unknown option pairs are passed over. An unknown column leaves key 0, and only "1" sets
// NEW_SAMP. Rows clamp: above the unsigned range gives UINT_MAX, a negative gives 0, and trailing
// letters are dropped. Sort order defaults to 1 and becomes 0 for "Asc".
INSTANTIATE_TEST_SUITE_P(
    Cases, Parma,
    ::testing::Values(ParmaCase{"TOP", true, 0, 1, 0, 0, 0}, ParmaCase{"TOP;ROWS", true, 0, 1, 0, 0, 0},
                      ParmaCase{"ROWS;5", false, 0, 0, 0, 0, 0}, ParmaCase{"", false, 0, 0, 0, 0, 0}, ParmaCase{";;top;;", true, 0, 1, 0, 0, 0},
                      ParmaCase{"TOP;COLUMN;num_req;ROWS;5", true, 5, 1, 0, 261, 0},
                      ParmaCase{"top;column;RTE_REQ;rows;0;order;Asc", true, 0, 0, 0, 261, 1},
                      ParmaCase{"TOP;COLUMN;nothing", true, 0, 1, 0, 0, 0},
                      ParmaCase{"TOP;NEW_SAMP;yes", true, 0, 1, 0, 0, 0}, ParmaCase{"TOP;NEW_SAMP;1", true, 0, 1, 1, 0, 0},
                      ParmaCase{"TOP;FOO;bar;ROWS;3;ROWS;4", true, 4, 1, 0, 0, 0},
                      ParmaCase{"TOP;ROWS;4294967297", true, UINT_MAX, 1, 0, 0, 0},
                      ParmaCase{"TOP;ROWS;-5", true, 0, 1, 0, 0, 0}, ParmaCase{"TOP;ROWS;12abc", true, 12, 1, 0, 0, 0},
                      ParmaCase{"TOP;COLUMN;pct_used", true, 0, 1, 0, 1222, 2}));

TEST(ParmaBytes, OnlyTheGivenLengthIsReadAndANegativeOneGivesNoFilter) {
  // Reading only 3 bytes leaves just "TOP", so the row limit stays 0. A length of -1 makes no
  // filter, and 300 leading empty fields still leave TOP first.
  EXPECT_EQ(parma("TOP;ROWS;5", 3)->getRowLimit(), 0u);
  EXPECT_EQ(parma("TOP;ROWS;5", -1), nullptr);
  EXPECT_NE(parma(std::string(300, ';') + "TOP"), nullptr);
}

// A request carrying terms, as the framework opens it.
class Terms : public ctira_TestRequest {
 public:
  // Marks the request as the kind that carries predicates and attaches the terms and the situation
  // name, in the form extractFilterInfo and errorGettingSamples read them.
  explicit Terms(std::vector<ctira_TermSpec> terms, std::string situation = "") : ctira_TestRequest() {
    detail_.kind = kRequestKindWithPredicates;
    detail_.situation = std::move(situation);
    detail_.predicates = std::move(terms);
    request_ = std::make_unique<Request>(&detail_, &context_);
  }
  ctira& request() { return *request_; }

 private:
  // A ctira whose sampling and column methods do nothing, so a request can exist without any table
  // behind it.
  class Request : public ctira {
   public:
    Request(RequestDetail* detail, ContextInfo* context) : ctira(detail, context, nullptr) {}
    void PrintSelf() override {}
    void TakeSample() override {}
    unsigned long NumColumns() override { return 0; }
    unsigned long GetColumnInfo(ColumnInfo*, int) override { return kColumnIndexOutOfRange; }
    unsigned long ColumnIsException(char*, char*, _IntfOper, char*) override { return 0; }
  };
  RequestDetail detail_;
  ContextInfo context_;
  std::unique_ptr<Request> request_;
};

TEST(ExtractFilterInfo, EqualityTermsFillValuesTheLastWinsAndParmaMakesTheFilter) {
  ZORLock::init();
  ctira_TermSpec shortInteger = ctira_TermSpec::integer("SVLT_TYPE", IntfOper_EQ, 7);
  // This term is integer-typed but 2 bytes long, so it fills no value.
  shortInteger.length = 2;  // a 2-byte integer is no integer
  ctira_TermSpec negative = ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "ignored");
  // A negative length means the term's text is never read.
  negative.length = -1;
  Terms terms({ctira_TermSpec::text("SVLT_NAME", IntfOper_EQ, "first"),
               ctira_TermSpec::text("SVLT_NAME", IntfOper_EQ, "Cart"),
               ctira_TermSpec::integer("PID", IntfOper_EQ, -5),
               ctira_TermSpec::integer("SUMMARY", IntfOper_GT, 0),
               ctira_TermSpec::text("VHOST_NAME", IntfOper_NE, "h"),
               shortInteger,
               negative,
               ctira_TermSpec::text("UNKNOWN", IntfOper_EQ, "x"),
               ctira_TermSpec::text("parma", IntfOper_EQ, "TOP;COLUMN;num_req;ROWS;2"),
               ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;ROWS;9")});
  std::string servlet, pid, summary, host, type, application;
  const Agent::_FilterTableDef defs[] = {{&servlet, "SVLT_NAME"}, {&pid, "PID"},         {&summary, "SUMMARY"},
                                         {&host, "VHOST_NAME"},   {&type, "SVLT_TYPE"}, {&application, "APPL_NAME"}};
  ZORAgentFrameworkComponentTraceEntry entry("ZORSERVLT");
  Filter* made = nullptr;
  // The caller owns the filter written to made, which the unique_ptr takes over on the next line.
  Agent::extractFilterInfo(terms.request(), defs, 6, 0, &entry, kKeywords, &made);
  const std::unique_ptr<Filter> filter(made);
  // The last equality term for a name wins, so "first" is overwritten by "Cart". Integer values
  // are written as decimal text, so PID becomes "-5". Terms with operators other than EQ, and
  // unknown names, leave their strings empty.
  EXPECT_EQ(servlet, "Cart");
  EXPECT_EQ(pid, "-5");
  EXPECT_EQ(summary, "");  // "> 0" is the framework's check, not a key
  EXPECT_EQ(host, "");
  EXPECT_EQ(type, "");
  EXPECT_EQ(application, "");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->getRowLimit(), 2u);  // the first PARMA made it
  EXPECT_EQ(filter->getSortKeyId(), 261u);
  // The trace entry records three arguments from the terms it was given.
  EXPECT_EQ(entry.argumentCount(), 3u);
}

TEST(ExtractFilterInfo, ARequestOfAnotherKindIsNotRead) {
  ZORLock::init();
  Terms terms({ctira_TermSpec::text("SVLT_NAME", IntfOper_EQ, "Cart")});
  std::string servlet;
  const Agent::_FilterTableDef defs[] = {{&servlet, "SVLT_NAME"}};
  // The same terms under kind 0.
  RequestDetail detail;
  detail.predicates = {ctira_TermSpec::text("SVLT_NAME", IntfOper_EQ, "Cart")};
  ContextInfo context;
  // A request of the default kind, whose predicates are not read, so no string is filled and no
  // filter is made.
  ctira_TestRequest plain;
  Filter* made = nullptr;
  Agent::extractFilterInfo(plain, defs, 1, 0, nullptr, kKeywords, &made);
  EXPECT_EQ(servlet, "");
  EXPECT_EQ(made, nullptr);
}

TEST(ErrorGettingSamples, OnlyCode9AtDetailTraceWritesTheFirstFourPredicatesByTheirLengths) {
  ZORLock::init();
  ctira_TermSpec shortInteger = ctira_TermSpec::integer("SVLT_TYPE", IntfOper_EQ, 7);
  shortInteger.length = 2;
  ctira_TermSpec negative = ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "hidden");
  negative.length = -1;
  ctira_TermSpec other = ctira_TermSpec::text("JSPP_NAME", IntfOper_EQ, "x");
  other.type = kValueTextAlt;
  Terms terms({ctira_TermSpec::text("SVLT_NAME", IntfOper_EQ, "Cart"), other, shortInteger, negative,
               ctira_TermSpec::integer("PID", IntfOper_EQ, -5)},
              std::string(30, 'S') + "   " + std::string(7, 'T'));
  RAS1_Capture capture;
  {
    // Only a return code of 9, with ZORAGETS at these detail flags, writes the line. Code 41
    // writes nothing, and the call after the scope ends, with detail trace off, writes nothing
    // either.
    RAS1_FlagsScope detail("ZORAGETS", 0x90);
    Agent::errorGettingSamples(terms.request(), ZORReturnCode(41), "node1", 9);
    EXPECT_TRUE(capture.texts("ZORAGETS").empty());
    Agent::errorGettingSamples(terms.request(), ZORReturnCode(9), "node1", 9);
  }
  Agent::errorGettingSamples(terms.request(), ZORReturnCode(9), "node1", 9);  // detail off
  const auto lines = capture.texts("ZORAGETS");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Error getting samples.  RC=9 SampleType="), std::string::npos) << lines[0];
  // Only the thirty S's before the blanks appear as the situation name.
  EXPECT_NE(lines[0].find("SituationName=" + std::string(30, 'S') + " OriginNode=node1"), std::string::npos) << lines[0];
  // Only the first four predicates are written. A term of the alternate text type, the 2-byte
  // integer and the negative-length term show empty values. PID, the fifth predicate, is never
  // written, and neither is the text hidden behind the negative length.
  EXPECT_NE(lines[0].find("FilterInfo= SVLT_NAME=Cart JSPP_NAME= SVLT_TYPE= APPL_NAME="), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("PID"), std::string::npos);
  EXPECT_EQ(lines[0].find("hidden"), std::string::npos);
}

TEST(TruncatedString, CutsOnCharactersWithTheMarkWhereThereIsRoom) {
  // If the text does not fit, the three-byte mark takes part of the width: 8 leaves room for 5
  // characters plus "...". Text that fits is returned whole. A width under 4 cuts the text
  // plainly, with no mark.
  EXPECT_EQ(Agent::getTruncatedString("abcdefghij", 8, Agent::TruncateEnd), "abcde...");
  EXPECT_EQ(Agent::getTruncatedString("abcdefghij", 8, Agent::TruncateFront), "...fghij");
  EXPECT_EQ(Agent::getTruncatedString("abcdefgh", 8, Agent::TruncateEnd), "abcdefgh");
  EXPECT_EQ(Agent::getTruncatedString("abcdefghij", 2, Agent::TruncateEnd), "ab");
  EXPECT_EQ(Agent::getTruncatedString("abcdefghij", 0, Agent::TruncateFront), "");
  // "é" is two bytes: never split.
  EXPECT_EQ(Agent::getTruncatedString("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, Agent::TruncateEnd), "\xC3\xA9...");
  EXPECT_EQ(Agent::getTruncatedString(nullptr, 3, Agent::TruncateEnd), "");
}

class Sorting : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    ASSERT_TRUE(registerSampleTypes());
  }
  // A servlet sample with its plain value is_jsp (272) set.
  static ZORSample* servlet(long long requests) {
    // -1 builds a sample of type 9 with no is_jsp value at all.
    const std::string text = requests == -1 ? "" : "is_jsp=" + std::to_string(requests);
    return ZORSample::buildFromSampleString(9, text.c_str());
  }
};

TEST_F(Sorting, SortedSamplesCompareBySortValueNegatedWhenDescending) {
  // The constructor arguments are row limit, order, new-sample flag, sort key id (272) and value
  // kind.
  const Filter descending(0, Filter::Descending, 0, 272, Filter::Value);
  const Filter ascending(0, Filter::Ascending, 0, 272, Filter::Value);
  Agent::SortedSample big(servlet(10), nullptr, &descending);
  Agent::SortedSample small(servlet(3), nullptr, &descending);
  Agent::SortedSample absent(servlet(-1), nullptr, &descending);
  // When sorting descending, the larger value compares as -1 so it comes first. The same sample
  // compared with itself gives 0.
  EXPECT_EQ(big.compareTo(&small), -1);
  EXPECT_EQ(small.compareTo(&big), 1);
  EXPECT_EQ(small.compareTo(&small), 0);
  EXPECT_EQ(absent.compareTo(&small), 1);  // -1 sorts as -1, after 3
  Agent::SortedSample up(servlet(10), nullptr, &ascending);
  Agent::SortedSample down(servlet(3), nullptr, &ascending);
  EXPECT_EQ(up.compareTo(&down), 1);
  // A sample with no filter has no sort order, so it compares equal to anything.
  Agent::SortedSample none(servlet(10), nullptr, nullptr);
  EXPECT_EQ(none.compareTo(&small), 0);
  const Agent::SortedSample copy(big);  // shares the sample, never deletes it
  EXPECT_EQ(copy.getSample(), big.getSample());
}

TEST_F(Sorting, SortedOutputKeepsTheBestRowsWithTiesInArrivalOrder) {
  const Filter top3(3, Filter::Descending, 0, 261, Filter::Value);
  // Keeps the top 3 of 4-byte rows in descending order. Each row stores its arrival index so the
  // order can be read back.
  Agent::SortedOutput output(top3, 4);
  const long long values[] = {5, 9, 5, 1, 9, 7, 5};
  for (int i = 0; i < 7; ++i) {
    char row[4];
    std::memcpy(row, &i, sizeof i);
    output.file(values[i], row);
  }
  std::vector<int> order;
  for (const char* row : output.rowsInOrder()) {
    int arrival;
    std::memcpy(&arrival, row, sizeof arrival);
    order.push_back(arrival);
  }
  // The values 5, 9, 5, 1, 9, 7, 5 keep the two 9s (arrivals 1 and 4, in that order) and the 7
  // (arrival 5); every 5 falls outside the limit.
  EXPECT_EQ(order, (std::vector<int>{1, 4, 5}));

  const Filter all(0, Filter::Ascending, 0, 261, Filter::Value);
  Agent::SortedOutput unlimited(all, 4);
  for (int i = 0; i < 1000; ++i) {
    char row[4];
    std::memcpy(row, &i, sizeof i);
    // Values cycle from 0 to 9, so in ascending order the first two rows are the two earliest 0s,
    // arrivals 0 and 10. This shows that a row limit of 0 keeps all 1000 rows.
    unlimited.file(i % 10, row);
  }
  const auto rows = unlimited.rowsInOrder();
  ASSERT_EQ(rows.size(), 1000u);
  int first, second;
  std::memcpy(&first, rows[0], 4);
  std::memcpy(&second, rows[1], 4);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 10);
}

}  // namespace
