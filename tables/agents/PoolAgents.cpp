// The pool and data-access tables: DB connection, J2C and thread pools from
// the resource samples, data-source and message-queue access from request
// sampling. Long pool names get short names numbered while a stored resource
// carries them; request-sampled rates are scaled up by the capture percentage.
#include <cinttypes>
#include <memory>
#include <string>
#include <string_view>

#include "appserver/ShortNameList.h"
#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "runtime/FixedWidthCopy.h"
#include "runtime/UTF8Handler.h"
#include "tables/agents/ColumnFill.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/agents/TableSpecials.h"
#include "tables/generated/Tables.h"

namespace zor::agents {

// Turns a rate measured from sampled requests into an estimate for all requests by dividing by the
// capture fraction. -1 passes through unchanged. So does any rate when the percent is 0 or less,
// or 100 or more, which also avoids dividing by zero. The product is formed in long long so it
// cannot overflow: 37 at 25 percent gives 3700 / 25 = 148. Integer division truncates, so 10 at 30
// percent gives 33.
std::int32_t scaledRate(std::int32_t rate, int capturePercent) {
  if (rate == -1 || capturePercent <= 0 || capturePercent >= 100) return rate;
  return low32(static_cast<long long>(rate) * 100 / capturePercent);
}

// Adds three 32-bit totals as unsigned so overflow wraps modulo 2^32 instead of being undefined;
// the result is converted back to signed.
std::int32_t wrappingSum(std::int32_t a, std::int32_t b, std::int32_t c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b) +
                                   static_cast<std::uint32_t>(c));
}

// Numbers a long pool name for one answer. The first call stores the list's listings count in
// start_. A name the list carried and listed before that point keeps the list's number. Any other
// name gets, in this order: the number this object gave it before; the list's number if no name
// here has shown it; or the next free number from nextFree_ that is not yet shown.
std::uint32_t ShortNamesShown::numberOf(std::string_view name, ZORShortNameList& list, bool& first) {
  const ZORShortNameList::Numbered numbered = list.numberOf(name);
  if (!started_) {
    started_ = true;
    start_ = numbered.listings;
  }
  first = numbered.firstShown;
  // Carried names listed before this answer began return the list's number directly and are never
  // cached in others_.
  if (numbered.carried && numbered.listedAt < start_) {
    markShown(numbered.number);
    return numbered.number;
  }
  if (const auto found = others_.find(name); found != others_.end()) return found->second;
  std::uint32_t number = numbered.number;
  // Collision: another name in this answer already shows this number. The search starts from
  // nextFree_ and skips shown numbers; if 5 is taken and freeNumberFrom returns 5, the loop asks
  // again from 6. nextFree_ then moves past the chosen number so later searches start beyond it.
  if (shown(number)) {
    number = list.freeNumberFrom(nextFree_);
    while (shown(number)) number = list.freeNumberFrom(number + 1);
    nextFree_ = number + 1;
  }
  markShown(number);
  // Caching the name lets a later row with the same name return this number at the lookup above
  // instead of searching again.
  others_.emplace(std::string(name), number);
  return number;
}

// Shown numbers are bits in 64-bit words, so 130 lands in word 2, bit 2. The vector grows to
// number / 64 + 1 words when needed, so any 32-bit number can be marked.
void ShortNamesShown::markShown(std::uint32_t number) {
  if (number / 64 >= shown_.size()) shown_.resize(number / 64 + 1);
  shown_[number / 64] |= std::uint64_t{1} << (number % 64);
}

// Names that fit within limit, or that arrive with no list, are returned whole. Longer ones are
// numbered through shown and shortened by zorShortName, which sets head to the count of leading
// name bytes that the trace prints before the number.
std::string shortNameFor(std::string_view name, ZORShortNameList* list, std::size_t limit, RAS1_Unit* unit,
                         const char* traceLabel, ShortNamesShown& shown) {
  if (name.size() <= limit || !list) return std::string(name);
  bool first = false;
  const std::uint32_t number = shown.numberOf(name, *list, first);
  int head = 0;
  std::string shortName = zorShortName(name, number, limit, &head);
  // Traced only the first time the list shows this name, and only under detail tracing. The trace
  // prints the label, the full name, then its first head bytes followed by the number padded to
  // six digits, so number 7 prints as 000007.
  if (first && unit && (RAS1_Flags(*unit) & RAS1_DETAIL)) {
    // A string_view need not be null-terminated, so this copy supplies c_str() for the %s and %.*s
    // conversions.
    const std::string whole(name);
    RAS1_Printf(*unit, __LINE__, "%s %s short name %1.*s%06i", traceLabel, whole.c_str(), head, whole.c_str(),
                static_cast<int>(number));
  }
  return shortName;
}

// Joins queue manager and queue as manager/queue. reserve asks for the exact final length, so the
// appends need not reallocate.
std::string queueFullName(std::string_view queueManager, std::string_view queue) {
  std::string out;
  out.reserve(queueManager.size() + 1 + queue.size());
  out.append(queueManager).append("/").append(queue);
  return out;
}

}  // namespace zor::agents

namespace {

using Agent = ZORAgent;
using zor::agents::ColumnSource;
using zor::agents::Source;

// An empty summary filter becomes 0xFFFFFFFFu rather than being parsed; any other text goes
// through filterInteger.
ZORSample::SummarySample summaryFilter(const std::string& value) {
  return value.empty() ? 0xFFFFFFFFu : static_cast<ZORSample::SummarySample>(zor::agents::filterInteger(value));
}
// An empty pid filter becomes 0; any other text goes through filterInteger.
std::uint32_t pidFilter(const std::string& value) {
  return value.empty() ? 0u : static_cast<std::uint32_t>(zor::agents::filterInteger(value));
}

// Counts the keyword entries of the given kind up to the null-column terminator. Being consteval,
// it can run only at compile time, as in the static_asserts below.
consteval int keywordRows(const Agent::_KeywordTable* table, int kind) {
  int count = 0;
  for (; table->column; ++table)
    if (table->valueType == kind) ++count;
  return count;
}

// The short name of a pool name into its column.
template <class Traits>
void putShortName(char* field, std::string_view name, ZORShortNameList* list, std::size_t limit,
                  const char* traceLabel, zor::agents::ShortNamesShown& shown) {
  // The column is written with width 32. The table agent's trace unit is passed so that a name
  // shown for the first time can be traced.
  zor::agents::putText(field, 32,
                       zor::agents::shortNameFor(name, list, limit, &zor::agents::SampledTableAgent<Traits>::unit(),
                                                 traceLabel, shown));
}

// ---- ZORDBCONP ------------------------------------------------------------------
constexpr Agent::_KeywordTable kDBPoolKeywords[] = {
    {"dcp_il", 55, 0},      {"num_create", 240, 0}, {"num_destry", 241, 0}, {"num_alloc", 242, 0},
    {"num_tow", 243, 0},    {"pool_size", 244, 0},  {"avg_wait", 245, 0},   {"avg_waittm", 246, 0},
    {"avg_timhld", 247, 0}, {"pct_used", 248, 0},   {"pct_max", 249, 0},    {"rte_create", 240, 1},
    {"rte_destry", 241, 1}, {"rte_alloc", 242, 1},  {"rte_tow", 243, 1},    {"summary", 17, 0},
    {"num_pscd", 250, 0},   {"rte_pscd", 250, 1},   {"num_rtn", 251, 0},    {"rte_rtn", 251, 1},
    {"max_size", 252, 0},   {nullptr, 0, 0},
};
// Fifteen kind-0 and six kind-1 keywords; the kind-1 entries line up with the Source::Rate columns
// below.
static_assert(keywordRows(kDBPoolKeywords, 0) == 15 && keywordRows(kDBPoolKeywords, 1) == 6);

// iltype is a fixed constant. dssh_name is Special: onEmit fills it with the short name.
constexpr ColumnSource kDBPoolColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"dcp_il", Source::Value, 55},      {"name", Source::Text, 8},           {"num_create", Source::Value, 240},
    {"num_destry", Source::Value, 241}, {"num_alloc", Source::Value, 242},   {"num_tow", Source::Value, 243},
    {"pool_size", Source::Value, 244},  {"avg_wait", Source::Value, 245},    {"avg_waittm", Source::Value, 246},
    {"avg_timhld", Source::Value, 247}, {"pct_used", Source::Value, 248},    {"pct_max", Source::Value, 249},
    {"rte_create", Source::Rate, 240},  {"rte_destry", Source::Rate, 241},   {"rte_alloc", Source::Rate, 242},
    {"rte_tow", Source::Rate, 243},     {"summary", Source::Value, 17},      {"iltype", Source::Constant, 3},
    {"num_pscd", Source::Value, 250},   {"rte_pscd", Source::Rate, 250},     {"num_rtn", Source::Value, 251},
    {"rte_rtn", Source::Rate, 251},     {"max_size", Source::Value, 252},    {"dssh_name", Source::Special},
};

// Connection pools: fill copies the plan columns and keeps the uncut pool name in EmitState.
// onEmit later shortens that name using the ShortNamesShown held in AnswerState, so numbering is
// shared across all rows of one answer.
struct DBPoolTraits {
  using Base = zor_zordbconp_base;
  using Row = zor_zordbconp_data_t;
  static constexpr const char* kTable = "ZORDBCONP";
  static constexpr const char* kEntryName = "ZORDBCONP";
  static constexpr const char* kTraceName = "ZORDBCONP";
  static constexpr const char* kDumpName = "zordbconp";
  static constexpr const char* kUnit = "ZOR09AGT";
  static constexpr const char* kFunction = "zor_zordbconp_agent::TakeSample";
  static constexpr const char* kCallbackName = "zor_zordbconp_agent::sampleCallback";
  static constexpr bool kTracesPublic = true;
  static constexpr ZORSample::SampleType kSampleType = 7;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kDBPoolKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kDBPoolColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kDBPoolColumns);

  // The uncut name, numbered when the row is inserted, among the names the
  // answer showed.
  struct EmitState {
    std::string name;
  };
  struct AnswerState {
    zor::agents::ShortNamesShown shortNames;
  };

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // values follows kFilters order, so values[2] is NAME and values[3] is SUMMARY; an empty
    // SUMMARY becomes 0xFFFFFFFFu through summaryFilter.
    return std::make_unique<ZORDBConnectionAnchor>(std::string_view(values[2]), summaryFilter(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName, EmitState& state) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // Kept whole here because the short name depends on the other names in the answer, which are
    // known only when rows are emitted.
    state.name = sample.getStringData(8);
  }

  static void onEmit(Row& row, EmitState& state, std::int32_t, AnswerState& answer) {
    // With no agent, the list pointer is null and shortNameFor returns the name unchanged; 32 is
    // then only the fallback limit.
    ZORAgent* agent = ZORAgent::agent();
    putShortName<DBPoolTraits>(row.text<"dssh_name">(), state.name,
                               agent ? &agent->getDataSourceShortNames() : nullptr,
                               agent ? agent->getShortNameLimit() : 32, "DataSourceName", answer.shortNames);
  }
};

// ---- ZORJ2C ---------------------------------------------------------------------
constexpr Agent::_KeywordTable kJ2CKeywords[] = {
    {"j2c_il", 1230, 0},     {"num_mgcon", 1231, 0},  {"num_conn", 1232, 0},   {"num_create", 1233, 0},
    {"rte_create", 1233, 1}, {"num_destry", 1234, 0}, {"rte_destry", 1234, 1}, {"num_alloc", 1235, 0},
    {"rte_alloc", 1235, 1},  {"num_freed", 1236, 0},  {"rte_freed", 1236, 1},  {"num_tout", 1237, 0},
    {"rte_tout", 1237, 1},   {"free_psize", 1238, 0}, {"pool_size", 1239, 0},  {"avg_waiter", 1240, 0},
    {"perc_used", 1241, 0},  {"perc_maxed", 1242, 0}, {"avg_wait", 1243, 0},   {"avg_use", 1244, 0},
    {"summary", 17, 0},      {"max_size", 1246, 0},   {nullptr, 0, 0},
};
// Seventeen kind-0 and five kind-1 keywords, as counted by keywordRows.
static_assert(keywordRows(kJ2CKeywords, 0) == 17 && keywordRows(kJ2CKeywords, 1) == 5);

constexpr ColumnSource kJ2CColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"cfact_name", Source::Text, 1245},  {"iltype", Source::Constant, 15},    {"j2c_il", Source::Value, 1230},
    {"summary", Source::Value, 17},      {"num_mgcon", Source::Value, 1231},  {"num_conn", Source::Value, 1232},
    {"num_create", Source::Value, 1233}, {"rte_create", Source::Rate, 1233},  {"num_destry", Source::Value, 1234},
    {"rte_destry", Source::Rate, 1234},  {"num_alloc", Source::Value, 1235},  {"rte_alloc", Source::Rate, 1235},
    {"num_freed", Source::Value, 1236},  {"rte_freed", Source::Rate, 1236},   {"num_tout", Source::Value, 1237},
    {"rte_tout", Source::Rate, 1237},    {"free_psize", Source::Value, 1238}, {"pool_size", Source::Value, 1239},
    {"avg_waiter", Source::Value, 1240}, {"perc_used", Source::Value, 1241},  {"perc_maxed", Source::Value, 1242},
    {"avg_wait", Source::Value, 1243},   {"avg_use", Source::Value, 1244},    {"row_num", Source::Special},
    {"max_size", Source::Value, 1246},   {"ftsh_name", Source::Special},
};

// Connection-factory pools keyed by CFACT_NAME and SUMMARY. Like the DB pool table, it shortens
// names at emit time; it also records each row's number.
struct J2CTraits {
  using Base = zor_zorj2c_base;
  using Row = zor_zorj2c_data_t;
  static constexpr const char* kTable = "ZORJ2C";
  static constexpr const char* kEntryName = "ZORJ2C";
  static constexpr const char* kTraceName = "ZORJ2C";
  static constexpr const char* kDumpName = "zorj2c";
  static constexpr const char* kUnit = "ZOR15AGT";
  static constexpr const char* kFunction = "ZORJ2C_AGENT_NAME :: TakeSample";
  static constexpr const char* kCallbackName = "zor_zorj2c_agent::sampleCallback";
  static constexpr ZORSample::SampleType kSampleType = 69;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CFACT_NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kJ2CKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kJ2CColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kJ2CColumns);

  struct EmitState {
    std::string name;
  };
  struct AnswerState {
    zor::agents::ShortNamesShown shortNames;
  };

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // values[2] is CFACT_NAME and values[3] is SUMMARY, matching kFilters.
    return std::make_unique<ZORJ2CPoolAnchor>(std::string_view(values[2]), summaryFilter(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName, EmitState& state) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // 1245 is the id cfact_name reads; the name is kept uncut for onEmit.
    state.name = sample.getStringData(1245);
  }

  static void onEmit(Row& row, EmitState& state, std::int32_t rowNumber, AnswerState& answer) {
    // row_num takes the row number passed in at emit time.
    row.setInteger<"row_num">(rowNumber);
    ZORAgent* agent = ZORAgent::agent();
    putShortName<J2CTraits>(row.text<"ftsh_name">(), state.name,
                            agent ? &agent->getConnFactoryShortNames() : nullptr,
                            agent ? agent->getShortNameLimit() : 32, "ConnFactoryName", answer.shortNames);
  }
};

// ---- ZORTHRDP -------------------------------------------------------------------
constexpr Agent::_KeywordTable kThreadPoolKeywords[] = {
    {"thrdp_il", 92, 0},   {"num_create", 87, 0}, {"rte_create", 87, 1}, {"num_destry", 88, 0},
    {"rte_destry", 88, 1}, {"num_actthr", 89, 0}, {"pool_size", 90, 0},  {"pct_timmax", 91, 0},
    {"summary", 17, 0},    {"max_size", 1296, 0}, {nullptr, 0, 0},
};
// Eight kind-0 and two kind-1 keywords; avg_inact (id 93) has a column but no keyword.
static_assert(keywordRows(kThreadPoolKeywords, 0) == 8 && keywordRows(kThreadPoolKeywords, 1) == 2);

constexpr ColumnSource kThreadPoolColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"thrdp_name", Source::Text, 1295}, {"iltype", Source::Constant, 11},  {"thrdp_il", Source::Value, 92},
    {"summary", Source::Value, 17},     {"num_create", Source::Value, 87}, {"rte_create", Source::Rate, 87},
    {"num_destry", Source::Value, 88},  {"rte_destry", Source::Rate, 88},  {"num_actthr", Source::Value, 89},
    {"pool_size", Source::Value, 90},   {"pct_timmax", Source::Value, 91}, {"avg_inact", Source::Value, 93},
    {"max_size", Source::Value, 1296},
};

// Thread pools keyed by THRDP_NAME and SUMMARY. Every column comes from the plan, with no per-row
// state and no emit step.
struct ThreadPoolTraits {
  using Base = zor_zorthrdp_base;
  using Row = zor_zorthrdp_data_t;
  static constexpr const char* kTable = "ZORTHRDP";
  static constexpr const char* kEntryName = "ZORTHRPD";
  static constexpr const char* kTraceName = "ZORTHRDP";
  static constexpr const char* kDumpName = "zorthrdp";
  static constexpr const char* kUnit = "ZOR17AGT";
  static constexpr const char* kFunction = "ZORTHRDP_AGENT_NAME :: TakeSample";
  static constexpr const char* kCallbackName = "zor_zorthrdp_agent::sampleCallback";
  static constexpr ZORSample::SampleType kSampleType = 73;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "THRDP_NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kThreadPoolKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kThreadPoolColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kThreadPoolColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // values[2] is THRDP_NAME and values[3] is SUMMARY, in kFilters order.
    return std::make_unique<ZORThreadPoolAnchor>(std::string_view(values[2]), summaryFilter(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORDATAS -------------------------------------------------------------------
constexpr Agent::_KeywordTable kDataSourceKeywords[] = {
    {"pid", 4, 0},         {"int_time", 21, 0},   {"num_conn", 783, 0}, {"tot_cwait", 784, 0}, {"max_cwait", 785, 0},
    {"num_query", 786, 0}, {"tot_qresp", 787, 0}, {"num_update", 788, 0}, {"tot_uresp", 789, 0}, {nullptr, 0, 0},
};
// Nine keywords, all kind 0, although the table has Rate columns such as conn_rate.
static_assert(keywordRows(kDataSourceKeywords, 0) == 9);

// tot_wait and samp_rate are Special; fill computes them after the plan has copied the other
// columns.
constexpr ColumnSource kDataSourceColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"name", Source::Text, 8},         {"prod_name", Source::Text, 781},    {"prod_ver", Source::Text, 782},
    {"tot_wait", Source::Special},     {"num_conn", Source::Value, 783},    {"conn_rate", Source::Rate, 783},
    {"tot_cwait", Source::Value, 784}, {"avg_cwait", Source::Percent, 784}, {"max_cwait", Source::Value, 785},
    {"num_query", Source::Value, 786}, {"qry_rate", Source::Rate, 786},     {"tot_qresp", Source::Value, 787},
    {"avg_qresp", Source::Percent, 787}, {"num_update", Source::Value, 788}, {"upd_rate", Source::Rate, 788},
    {"tot_uresp", Source::Value, 789}, {"avg_uresp", Source::Percent, 789}, {"pid", Source::Value, 4},
    {"samp_rate", Source::Special},
};

// Rewrites one integer column in place with scaledRate, so a -1 in the column stays -1.
template <class Row, zor::tables::ColumnName Name>
void scale(Row& row, int percent) {
  row.template setInteger<Name>(zor::agents::scaledRate(row.template integer<Name>(), percent));
}

// Data-source access from request sampling, keyed by PID and NAME. The rates are scaled by the
// server's capture percent.
struct DataSourceTraits {
  using Base = zor_zordatas_base;
  using Row = zor_zordatas_data_t;
  static constexpr const char* kTable = "ZORDATAS";
  static constexpr const char* kEntryName = "ZORDATAS";
  static constexpr const char* kTraceName = "ZORDATAS";
  static constexpr const char* kDumpName = "zordatas";
  static constexpr const char* kUnit = "ZOR25AGT";
  static constexpr const char* kFunction = "zor_zordatas_agent :: TakeSample";
  static constexpr const char* kCallbackName = "zor_zordatas_agent::sampleCallback";
  static constexpr bool kTracesPublic = true;
  static constexpr ZORSample::SampleType kSampleType = 34;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID", "NAME"};
  static constexpr const Agent::_KeywordTable* kKeywords = kDataSourceKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kDataSourceColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kDataSourceColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // pidFilter turns an empty PID filter (values[2]) into 0; values[3] is NAME.
    return std::make_unique<ZORDataSourceAnchor>(pidFilter(values[2]), std::string_view(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // The same percent scales every rate and is written to samp_rate, so the row records the scale
    // it was given. At 20 percent, a conn_rate of 3 becomes 15.
    const int percent = server.getRequestCapturePercent();
    scale<Row, "conn_rate">(row, percent);
    scale<Row, "qry_rate">(row, percent);
    scale<Row, "upd_rate">(row, percent);
    // This must follow fillRow, which supplies the three totals. The scaling above touches only
    // rate columns, so these totals are unscaled.
    row.setInteger<"tot_wait">(zor::agents::wrappingSum(row.integer<"tot_cwait">(), row.integer<"tot_qresp">(),
                                                       row.integer<"tot_uresp">()));
    row.setInteger<"samp_rate">(percent);
  }
};

// ---- ZORJMSSUM ------------------------------------------------------------------
constexpr Agent::_KeywordTable kQueueAccessKeywords[] = {
    {"pid", 4, 0},         {"int_time", 21, 0},  {"num_get", 802, 0},   {"tot_gtime", 805, 0}, {"num_put", 803, 0},
    {"tot_ptime", 806, 0}, {"num_browse", 804, 0}, {"tot_btime", 807, 0}, {"type", 808, 0},    {nullptr, 0, 0},
};
// Nine keywords, type among them, all kind 0.
static_assert(keywordRows(kQueueAccessKeywords, 0) == 9);

// tot_time and full_name are Special; fill sets both.
constexpr ColumnSource kQueueAccessColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"qmgr_name", Source::Text, 800},    {"queue_name", Source::Text, 801},    {"tot_time", Source::Special},
    {"num_get", Source::Value, 802},     {"get_rate", Source::Rate, 802},      {"tot_gtime", Source::Value, 805},
    {"avg_gtime", Source::Percent, 805}, {"num_put", Source::Value, 803},      {"put_rate", Source::Rate, 803},
    {"tot_ptime", Source::Value, 806},   {"avg_ptime", Source::Percent, 806},  {"num_browse", Source::Value, 804},
    {"brow_rate", Source::Rate, 804},    {"tot_btime", Source::Value, 807},    {"avg_btime", Source::Percent, 807},
    {"num_pub", Source::Value, 820},     {"pub_rate", Source::Rate, 820},      {"tot_putime", Source::Value, 821},
    {"avg_putime", Source::Percent, 821}, {"pid", Source::Value, 4},           {"full_name", Source::Special},
    {"type", Source::Value, 808},
};

// Message-queue access from request sampling, keyed by PID, queue manager and queue name.
struct QueueAccessTraits {
  using Base = zor_zorjmssum_base;
  using Row = zor_zorjmssum_data_t;
  static constexpr const char* kTable = "ZORJMSSUM";
  static constexpr const char* kEntryName = "ZORJMSSUM";
  static constexpr const char* kTraceName = "ZORJMSSUM";
  static constexpr const char* kDumpName = "zorjmssum";
  static constexpr const char* kUnit = "ZOR26AGT";
  static constexpr const char* kFunction = "zor_zorjmssum_agent :: TakeSample";
  static constexpr const char* kCallbackName = "zor_zorjmssum_agent::sampleCallback";
  static constexpr bool kTracesPublic = true;
  static constexpr ZORSample::SampleType kSampleType = 35;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID", "QMGR_NAME", "QUEUE_NAME"};
  static constexpr const Agent::_KeywordTable* kKeywords = kQueueAccessKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kQueueAccessColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kQueueAccessColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // values[2] is PID, values[3] is QMGR_NAME and values[4] is QUEUE_NAME, in kFilters order.
    return std::make_unique<ZORMQAccessAnchor>(pidFilter(values[2]), std::string_view(values[3]),
                                               std::string_view(values[4]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // Same capture-percent scaling as the data-source table, applied here to four rates.
    const int percent = server.getRequestCapturePercent();
    scale<Row, "get_rate">(row, percent);
    scale<Row, "put_rate">(row, percent);
    scale<Row, "brow_rate">(row, percent);
    scale<Row, "pub_rate">(row, percent);
    // tot_time adds the get, put and browse totals with wrapping addition.
    row.setInteger<"tot_time">(zor::agents::wrappingSum(row.integer<"tot_gtime">(), row.integer<"tot_ptime">(),
                                                       row.integer<"tot_btime">()));
    // Read where the sample keeps them, and only as far as the column (and
    // the bytes that tell where a character ends) can show: the stored
    // names may each be a frame long.
    std::string managerCopy, queueCopy;
    // The returned views may refer to managerCopy and queueCopy, so those strings must outlive
    // every use of manager and queue below, the trace included.
    const std::string_view manager = zor::agents::sampleTextOf(sample, 800, managerCopy);
    const std::string_view queue = zor::agents::sampleTextOf(sample, 801, queueCopy);
    constexpr std::size_t width = Row::column<"full_name">().length;
    // If the column were 48 bytes wide, each name would be cut to 56 before joining; putText then
    // fits the joined text into 48.
    constexpr std::size_t shown = width + 8;
    zor::agents::putText(row.text<"full_name">(), width,
                         zor::agents::queueFullName(manager.substr(0, shown), queue.substr(0, shown)));
    RAS1_Unit& unit = zor::agents::SampledTableAgent<QueueAccessTraits>::unit();
    // Row dumping prints the object type in decimal and in hex. Each name is cut to 4096 bytes at
    // a character boundary and converted to a single-byte local string.
    if (RAS1_Flags(unit) & zor::agents::kRowDumpFlag) {
      const std::int32_t type = row.integer<"type">();
      const auto traced = [](std::string_view name) {
        const std::string start(name.substr(0, 4096 + 4));  // and the bytes that end a character
        return ZORUTF8Handler(ZORUTF8Handler(&start).safelyTruncate(4096, ZORUTF8Handler::keepHead))
            .convertToSBLocalString(nullptr);
      };
      RAS1_Printf(unit, __LINE__, "JMS Object type: %.04d[0x%.08x] Manager: %s Name: %s", type,
                  static_cast<unsigned>(type), traced(manager).c_str(), traced(queue).c_str());
    }
  }
};

}  // namespace

// Row fillers for the five pool and access tables, in the same order as the agents installed
// below.
extern const ZORRowFiller kPoolFillers[] = {
    zor::agents::rowFillerOf<DBPoolTraits>(),
    zor::agents::rowFillerOf<J2CTraits>(),
    zor::agents::rowFillerOf<ThreadPoolTraits>(),
    zor::agents::rowFillerOf<DataSourceTraits>(),
    zor::agents::rowFillerOf<QueueAccessTraits>(),
};

// Each agent class only inherits SampledTableAgent's constructors; its behaviour comes from its
// traits.
class zor_zordbconp_agent : public zor::agents::SampledTableAgent<DBPoolTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorj2c_agent : public zor::agents::SampledTableAgent<J2CTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorthrdp_agent : public zor::agents::SampledTableAgent<ThreadPoolTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zordatas_agent : public zor::agents::SampledTableAgent<DataSourceTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorjmssum_agent : public zor::agents::SampledTableAgent<QueueAccessTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

// Registers the five pool and access agents with the table registry.
void installPoolTableAgents() {
  zor::tables::installTableAgent<zor_zordbconp_agent>();
  zor::tables::installTableAgent<zor_zorj2c_agent>();
  zor::tables::installTableAgent<zor_zorthrdp_agent>();
  zor::tables::installTableAgent<zor_zordatas_agent>();
  zor::tables::installTableAgent<zor_zorjmssum_agent>();
}
