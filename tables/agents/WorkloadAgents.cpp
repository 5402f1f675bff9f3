// The request workload tables: per-request summaries, the activities inside
// each request, and the server's request history. Their short names are made
// by createWorkloadName; activity types are named from the message catalogue.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "agent/Agent.h"
#include "model/WorkloadAnchors.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/AgentLogMessages.h"
#include "transport/Saturating.h"
#include "tables/agents/ColumnFill.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/agents/TableSpecials.h"
#include "tables/generated/Tables.h"

namespace zor::agents {

namespace {

// Built-in English activity type names, indexed by type minus one, so type 1 is "Servlet" and type
// 13 is "Application"; also the list handed to the message catalogue lookup.
constexpr std::array<const char*, 13> kActivityTypeNames = {
    "Servlet",     "EJB Method",  "SQL Get Conn", "SQL Query",   "SQL Update",  "SQL Other",  "JMS Browse",
    "JMS Receive", "JMS Send",    "JMS Publish",  "JCA Execute", "JNDI Lookup", "Application",
};

// The text shortened to at most share bytes the way getTruncatedString does,
// or "" when there is no room at all.
std::string shortened(std::string_view text, int share, ZORAgent::_StringTruncationType type) {
  // A zero or negative share yields an empty string without calling getTruncatedString; otherwise
  // the view is copied first because getTruncatedString takes a NUL-terminated C string and a
  // string_view need not end in one.
  if (share <= 0) return std::string();
  const std::string whole(text);
  return ZORAgent::getTruncatedString(whole.c_str(), static_cast<unsigned>(share), type);
}

}  // namespace

// Builds a name of at most maxLength bytes. Type 1 uses the name alone, front-truncated when too
// long; any other type joins name and detail with a comma and splits the space when both do not
// fit. Example at 32 with a 40-byte name and a 10-byte detail: 51 bytes is too many, so the budget
// is 31 and detail gets 15 and name 16; detail needs only 10, so name gets 21, giving 21 + 1 + 10
// = 32.
std::string createWorkloadName(std::string_view name, std::string_view detail, long long type, int maxLength) {
  if (maxLength < 1) return std::string();
  const long long nameBytes = static_cast<long long>(name.size());
  const long long detailBytes = static_cast<long long>(detail.size());
  if (type == 1) {
    if (nameBytes <= maxLength) return std::string(name);
    return shortened(name, maxLength, ZORAgent::TruncateFront);
  }
  // The +1 counts the comma.
  if (nameBytes + detailBytes + 1 <= maxLength) {
    std::string out(name);
    out.append(",").append(detail);
    return out;
  }
  // One byte is kept for the comma; detail gets the rounded-down half and the name the rest, so an
  // odd budget favours the name.
  const int budget = maxLength - 1;
  int detailShare = budget / 2;
  int nameShare = budget - detailShare;
  // Space that a short part does not need goes to the other part: a 5-byte name and a 50-byte
  // detail at 32 give name 5 and detail 26. Both branches cannot apply, because together the parts
  // already exceed the budget.
  if (nameBytes < nameShare) {
    nameShare = static_cast<int>(nameBytes);
    detailShare = budget - nameShare;
  }
  if (detailBytes < detailShare) {
    detailShare = static_cast<int>(detailBytes);
    nameShare = budget - detailShare;
  }
  // The name loses bytes from the front and the detail from the end, as chosen by the truncation
  // types passed to getTruncatedString.
  std::string out = shortened(name, nameShare, ZORAgent::TruncateFront);
  out.append(",").append(shortened(detail, detailShare, ZORAgent::TruncateEnd));
  return out;
}

// Integer average of a total over a count: -1 in either input is passed through as -1, a zero
// count gives 0 rather than dividing by zero, and 900 over 4 gives 225.
std::int32_t averageOverCount(long long total, std::int32_t count) {
  if (total == -1 || count == -1) return -1;
  if (count == 0) return 0;
  return low32(total / count);
}

// Share of the request time in thousandths: 250 of 1000 gives 250. The product is taken in long
// long, so a large totalTime times 1000 cannot overflow 32 bits. A zero total gives 0; a negative
// total, or a request time below 1, gives -1.
std::int32_t perMilleOfTime(std::int32_t totalTime, long long requestTime) {
  if (requestTime >= 1 && totalTime > 0) return low32(static_cast<long long>(totalTime) * 1000 / requestTime);
  return totalTime == 0 ? 0 : -1;
}

// Count times 100 over the interval, through zorsat::mulDiv, so 30 over 600 gives 5; a zero
// interval gives 0 instead of dividing by zero.
std::int32_t requestRate(long long count, std::int32_t interval) {
  if (interval == 0) return 0;
  return low32(zorsat::mulDiv(count, 100, interval));
}

// Types outside 1 to 13 get an empty name instead of an out-of-range index.
const char* builtInActivityTypeName(long long type) {
  if (type < 1 || type > static_cast<long long>(kActivityTypeNames.size())) return "";
  return kActivityTypeNames[static_cast<std::size_t>(type - 1)];
}

// Prefixes the type name and a comma, then fits the rest into 31 bytes less the type name, so type
// names up to 31 bytes keep the whole within 32. "SQL Query" leaves 22; a type name of 31 bytes or
// more leaves nothing, createWorkloadName returns "", and only the prefix remains. The min with 64
// keeps the int cast from overflowing on huge type names.
std::string activityShortName(std::string_view typeName, std::string_view activityName,
                              std::string_view activityDetail, long long activityType) {
  std::string out(typeName);
  out.append(",");
  out.append(createWorkloadName(activityName, activityDetail, activityType,
                                31 - static_cast<int>(std::min<std::size_t>(typeName.size(), 64))));
  return out;
}

}  // namespace zor::agents

namespace {

using Agent = ZORAgent;
using zor::agents::ColumnSource;
using zor::agents::Source;

// Counts the entries of one kind up to the null-column terminator; consteval forces it to run at
// compile time, so the static_asserts below fail the build when a keyword table's counts change.
consteval int keywordRows(const Agent::_KeywordTable* table, int kind) {
  int count = 0;
  for (; table->column; ++table)
    if (table->valueType == kind) ++count;
  return count;
}

// An empty filter becomes 0; any other text is converted by filterInteger and reinterpreted as
// unsigned.
std::uint32_t numberFilter(const std::string& value) {
  return value.empty() ? 0u : static_cast<std::uint32_t>(zor::agents::filterInteger(value));
}

// The activity type names in the user's language, looked up once the
// catalogue is open: it never changes afterwards, and a lookup per row costs
// more than the rest of the row. Until then the built-in names serve.
class ActivityTypeNames {
 public:
  // Out-of-range types return "" before any lookup. Until the catalogue is open, each call returns
  // the built-in name without latching anything, so a later call tries again; once it is open,
  // call_once lets one thread fill names_ while others wait, and ready_ then lets later calls go
  // straight to names_.
  const char* name(long long type) {
    if (type < 1 || type > 13) return "";
    const auto index = static_cast<std::size_t>(type - 1);
    if (!ready_.load(std::memory_order_acquire)) {
      const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
      const ZOR_Agent_Log_Messages* messages = env ? env->getMessages() : nullptr;
      // A missing environment, a missing catalogue and a closed catalogue all fall back to the
      // built-in names.
      if (!messages || !messages->isOpen()) return zor::agents::builtInActivityTypeName(type);
      std::call_once(once_, [&] {
        for (std::size_t i = 0; i < names_.size(); ++i) {
          char text[256];
          char english[256];
          messages->RetrieveString2(text, english, static_cast<int>(sizeof text),
                                    std::span<const char* const>(zor::agents::kActivityTypeNames), "ZORQ",
                                    static_cast<int>(i));
          // An empty lookup result keeps the built-in name, so no names_ entry is left empty.
          names_[i] = text[0] ? text : zor::agents::kActivityTypeNames[i];
        }
        // The release store pairs with the acquire load above, so a thread that sees ready_ true
        // also sees every names_ entry written.
        ready_.store(true, std::memory_order_release);
      });
    }
    // Reached only after call_once has returned or ready_ was seen true, so names_ is complete;
    // the returned pointer stays valid because the strings are never changed again.
    return names_[index].c_str();
  }

 private:
  // once_ guards the single fill of names_; ready_ is the lock-free flag checked first on every
  // call.
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::array<std::string, 13> names_;
};

const char* activityTypeName(long long type) {
  // A function-local static, so it is constructed once, on first use, with thread-safe
  // initialization.
  static ActivityTypeNames names;
  return names.name(type);
}

// ---- ZORREQUEST -----------------------------------------------------------------
constexpr Agent::_KeywordTable kRequestKeywords[] = {
    {"pid", 4, 0},  {"req_type", 700, 0},  {"c3", 21, 0},  {"c7", 703, 0},  {"c9", 704, 0},  {"c11", 705, 0},  {"c12", 706, 0},  {"c13", 707, 0},  {"c15", 708, 0},  {"c16", 709, 0},  {"c18", 710, 0},  {"c19", 711, 0},  {"c21", 712, 0},  {"c22", 713, 0},  {"c24", 714, 0},  {"c25", 715, 0},  {"c27", 716, 0},  {"c28", 717, 0},  {"c30", 718, 0},  {"c31", 719, 0},  {"c33", 720, 0},  {"c34", 721, 0},  {"c36", 722, 0},  {"c37", 723, 0},  {"c39", 724, 0},  {"c40", 725, 0},  {"c45", 728, 0},  {"c46", 729, 0},  {"c48", 730, 0},  {"c49", 731, 0},  {"c10", 704, 2},  {"c53", 732, 0},  {"c54", 732, 2},  {"c55", 736, 0},  {"c56", 737, 0},  {"c58", 738, 0},  {"c59", 739, 0},  {"c66", 740, 0},  {"c67", 741, 0},  {"c69", 742, 0},  {"c71", 743, 0},  {"c72", 1318, 0},  {"c73", 1317, 0},
    {nullptr, 0, 0},
};
// Locks the request keyword table at 41 kind-0 and 2 kind-2 entries.
static_assert(keywordRows(kRequestKeywords, 0) == 41 && keywordRows(kRequestKeywords, 2) == 2);

// Each entry names a column, how fillRow fills it and, where needed, a sample key. fill writes
// every Special column after fillRow has run.
constexpr ColumnSource kRequestColumns[] = {
    {"originnode", Source::Subnode},    {"server_nam", Source::ServerName}, {"c1", Source::SystemName},
    {"c2", Source::SampleTime},         {"c3", Source::Duration},           {"req_type", Source::Value, 700},
    {"req_name", Source::Text, 701},    {"req_detail", Source::Text, 702},  {"c7", Source::Value, 703},
    {"c8", Source::Special},            {"c9", Source::Value, 704},         {"c10", Source::Percent, 704},
    {"c11", Source::Value, 705},        {"c24", Source::Value, 714},        {"c25", Source::Special},
    {"c26", Source::Percent, 715},      {"c27", Source::Value, 716},        {"c28", Source::Special},
    {"c29", Source::Percent, 717},      {"c30", Source::Value, 718},        {"c31", Source::Special},
    {"c32", Source::Percent, 719},      {"c33", Source::Value, 720},        {"c34", Source::Special},
    {"c35", Source::Percent, 721},      {"c36", Source::Value, 722},        {"c37", Source::Special},
    {"c38", Source::Percent, 723},      {"c49", Source::Special},           {"c50", Source::Percent, 731},
    {"c52", Source::Special},           {"c58", Source::Value, 738},        {"c59", Source::Special},
    {"c60", Source::Percent, 739},      {"pid", Source::Value, 4},          {"c61", Source::Special},
};

// Divides a sample total by the c7 column, so it must run after fillRow has written c7 from key
// 703.
template <zor::tables::ColumnName Name, class Row>
void putAverage(Row& row, const ZORSample& sample, int key) {
  row.template setInteger<Name>(zor::agents::averageOverCount(sample.getNumericData(key), row.template integer<"c7">()));
}

struct RequestTraits {
  using Base = zor_zorrequest_base;
  using Row = zor_zorrequest_data_t;
  // kTable is the table name, while the entry, trace and dump names use a different spelling.
  static constexpr const char* kTable = "ZORREQUEST";
  static constexpr const char* kEntryName = "ZORWKLDS";
  static constexpr const char* kTraceName = "ZORWKLDS";
  static constexpr const char* kDumpName = "zorwklds";
  static constexpr const char* kUnit = "ZOR23AGT";
  static constexpr const char* kFunction = "zor_zorrequest_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 31;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID", "REQ_NAME", "REQ_DETAIL", "REQ_TYPE"};
  static constexpr const Agent::_KeywordTable* kKeywords = kRequestKeywords;
  // Checked at compile time against the generated catalogue for this table index; kPlan is the
  // precomputed fill plan that fillRow runs.
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kRequestColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kRequestColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // By position in kFilters, values[3] to values[5] are REQ_NAME, REQ_DETAIL and REQ_TYPE; the
    // first anchor argument is fixed at 0u.
    return std::make_unique<ZORWorkloadSumAnchor>(0u, std::string_view(values[3]), std::string_view(values[4]),
                                                  numberFilter(values[5]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    // Plan columns first; the Special columns below depend on values it has already written.
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    putAverage<"c25">(row, sample, 715);
    putAverage<"c28">(row, sample, 717);
    putAverage<"c31">(row, sample, 719);
    putAverage<"c34">(row, sample, 721);
    putAverage<"c37">(row, sample, 723);
    putAverage<"c49">(row, sample, 731);
    putAverage<"c59">(row, sample, 739);
    // The capture percent is stored in c61 and also scales the c8 rate taken from key 703.
    const int percent = server.getRequestCapturePercent();
    row.setInteger<"c61">(percent);
    row.setInteger<"c8">(zor::agents::scaledRate(zor::agents::low32(sample.getRate(703)), percent));
    // The names read where the sample keeps them: the column shows 32 bytes.
    std::string nameCopy, detailCopy;
    // nameCopy and detailCopy are declared outside the call, so the views that sampleTextOf
    // returns stay valid while createWorkloadName reads them; the request type from key 700
    // decides whether the detail is joined in.
    zor::agents::putText(row.text<"c52">(), Row::column<"c52">().length,
                         zor::agents::createWorkloadName(zor::agents::sampleTextOf(sample, 701, nameCopy),
                                                         zor::agents::sampleTextOf(sample, 702, detailCopy),
                                                         sample.getNumericData(700), 32));
  }
};

// ---- ZORREQSEL ------------------------------------------------------------------
constexpr Agent::_KeywordTable kActivityKeywords[] = {
    {"pid", 4, 0},  {"int_time", 21, 0},  {"req_type", 700, 0},  {"act_type", 750, 0},  {"num_occur", 753, 0},  {"tot_time", 754, 0},  {"max_time", 755, 0},  {"pct_time", 754, 2},  {"act_cat", 763, 0},
    {nullptr, 0, 0},
};
// Locks the activity keyword table at 8 kind-0 and 1 kind-2 entries.
static_assert(keywordRows(kActivityKeywords, 0) == 8 && keywordRows(kActivityKeywords, 2) == 1);

// ZOR_COMMON_COLUMNS supplies the shared leading columns; the three Special columns, pct_time,
// act_shname and samp_rate, are written in fill.
constexpr ColumnSource kActivityColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"req_type", Source::Value, 700},   {"req_name", Source::Text, 701},     {"req_detail", Source::Text, 702},
    {"act_type", Source::Value, 750},   {"act_name", Source::Text, 751},     {"act_detail", Source::Text, 752},
    {"num_occur", Source::Value, 753},  {"total_time", Source::Value, 754},  {"avg_time", Source::Percent, 754},
    {"max_time", Source::Value, 755},   {"pct_time", Source::Special},       {"pid", Source::Value, 4},
    {"act_shname", Source::Special},    {"act_cat", Source::Value, 763},     {"samp_rate", Source::Special},
};

struct ActivityTraits {
  using Base = zor_zorreqsel_base;
  using Row = zor_zorreqsel_data_t;
  static constexpr const char* kTable = "ZORREQSEL";
  static constexpr const char* kEntryName = "ZORREQSEL";
  static constexpr const char* kTraceName = "ZORREQSEL";
  static constexpr const char* kDumpName = "zorreqsel";
  static constexpr const char* kUnit = "ZOR24AGT";
  static constexpr const char* kFunction = "zor_zorreqsel_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 32;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID",      "REQ_NAME", "REQ_DETAIL",
                                             "ACT_NAME",   "ACT_DETAIL", "REQ_TYPE", "ACT_TYPE", "ACT_CAT"};
  static constexpr const Agent::_KeywordTable* kKeywords = kActivityKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kActivityColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kActivityColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // Filter positions follow kFilters: PID, the four names, then REQ_TYPE, ACT_TYPE and ACT_CAT
    // as numbers, with ACT_CAT passed as int.
    return std::make_unique<ZORWorkloadDetailAnchor>(
        numberFilter(values[2]), std::string_view(values[3]), std::string_view(values[4]), std::string_view(values[5]),
        std::string_view(values[6]), numberFilter(values[7]), numberFilter(values[8]),
        static_cast<int>(numberFilter(values[9])));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // Uses total_time as fillRow wrote it from key 754, over the request time at key 761, in
    // thousandths.
    row.setInteger<"pct_time">(zor::agents::perMilleOfTime(row.integer<"total_time">(), sample.getNumericData(761)));
    const long long activityType = sample.getNumericData(750);
    // The type name may be localized; its pointer refers to storage that outlives the row, either
    // the static names or the built-in array.
    const char* typeName = activityTypeName(activityType);
    std::string nameCopy, detailCopy;
    // The short name joins the type name with a name and detail fitted into the rest of 32 bytes;
    // putText then bounds it by the column's length.
    zor::agents::putText(row.text<"act_shname">(), Row::column<"act_shname">().length,
                         zor::agents::activityShortName(typeName, zor::agents::sampleTextOf(sample, 751, nameCopy),
                                                        zor::agents::sampleTextOf(sample, 752, detailCopy),
                                                        activityType));
    row.setInteger<"samp_rate">(server.getRequestCapturePercent());
  }
};

// ---- ZORREQHIS ------------------------------------------------------------------
constexpr Agent::_KeywordTable kHistoryKeywords[] = {{nullptr, 0, 0}};

// There are no keyword entries for this table; its two Special columns are req_rate and samp_rate.
constexpr ColumnSource kHistoryColumns[] = {
    {"originnode", Source::Subnode},  {"sdate_time", Source::SampleTime}, {"int_time", Source::Duration},
    {"avg_time", Source::Percent, 704}, {"req_rate", Source::Special},    {"samp_rate", Source::Special},
};

struct HistoryTraits {
  using Base = zor_zorreqhis_base;
  using Row = zor_zorreqhis_data_t;
  static constexpr const char* kTable = "ZORREQHIS";
  static constexpr const char* kEntryName = "ZORREQHIS";
  static constexpr const char* kTraceName = "ZORREQHIS";
  static constexpr const char* kDumpName = "zorreqhis";
  static constexpr const char* kUnit = "ZOR27AGT";
  static constexpr const char* kFunction = "zor_zorreqhis_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 76;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM"};
  static constexpr const Agent::_KeywordTable* kKeywords = kHistoryKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kHistoryColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kHistoryColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row&) {
    // The history anchor takes no filter values.
    return std::make_unique<ZORServerRequestSummaryAnchor>();
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // The rate uses the sample's total count for key 703 over int_time, which fillRow has already
    // set from the sample duration; a zero interval gives 0.
    row.setInteger<"req_rate">(zor::agents::requestRate(sample.getTotalCount(703), row.integer<"int_time">()));
    row.setInteger<"samp_rate">(server.getRequestCapturePercent());
  }
};

}  // namespace

// extern gives this const array external linkage, which a namespace-scope const would otherwise
// lack; its order is request, activity, history.
extern const ZORRowFiller kWorkloadFillers[] = {
    zor::agents::rowFillerOf<RequestTraits>(),
    zor::agents::rowFillerOf<ActivityTraits>(),
    zor::agents::rowFillerOf<HistoryTraits>(),
};

class zor_zorrequest_agent : public zor::agents::SampledTableAgent<RequestTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;

  // A C-string form of createWorkloadName in which a null name or detail counts as empty.
  static std::string createWorkloadName(const char* name, const char* detail, int type, int maxLength) {
    return zor::agents::createWorkloadName(name ? name : "", detail ? detail : "", type, maxLength);
  }
};
class zor_zorreqsel_agent : public zor::agents::SampledTableAgent<ActivityTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorreqhis_agent : public zor::agents::SampledTableAgent<HistoryTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

// Registers the three workload agents in the same order as kWorkloadFillers.
void installWorkloadTableAgents() {
  zor::tables::installTableAgent<zor_zorrequest_agent>();
  zor::tables::installTableAgent<zor_zorreqsel_agent>();
  zor::tables::installTableAgent<zor_zorreqhis_agent>();
}
