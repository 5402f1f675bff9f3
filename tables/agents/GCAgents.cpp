// The workload-management and garbage-collection tables: WLM clients and
// servers, the JVM's collection activity, allocation failures and cycles.
// The two detail tables answer a history request in ascending order.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "model/ProfilerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "runtime/Time.h"
#include "tables/agents/ColumnFill.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/agents/TableSpecials.h"
#include "tables/generated/Tables.h"

namespace zor::agents {

namespace {
// These reinterpret between signed and unsigned 32 bits so sums and differences wrap modulo 2^32
// instead of overflowing a signed int, which C++ leaves undefined.
std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
}  // namespace

// available = mainAvail + wildAvail and used = mainTotal + wildTotal - available, both wrapping.
// Example: main 100 of 500 and wild 20 of 80 give available 120 and used 460.
AllocationTotals allocationTotals(std::string_view platform, std::int32_t mainAvail, std::int32_t mainTotal,
                                  std::int32_t wildAvail, std::int32_t wildTotal, std::int32_t freed,
                                  std::int32_t expanded) {
  const std::uint32_t available = u32(mainAvail) + u32(wildAvail);
  const std::uint32_t used = u32(mainTotal) + u32(wildTotal) - available;
  // substr(0, 5) on a shorter platform string returns it whole, so the match simply fails. On
  // hxs61 platforms the totals go out unadjusted, with freed as given.
  if (platform.substr(0, 5) == "hxs61") return {s32(used), s32(available), freed};
  // On other platforms, freed is taken out of used, a negative expansion is taken out of available
  // and a positive one is added to freed. Continuing with freed 50: expanded 30 gives 410, 120,
  // 80; expanded -10 gives 410, 110, 50.
  return {s32(used - u32(freed)), s32(expanded < 0 ? available + u32(expanded) : available),
          s32(expanded > 0 ? u32(freed) + u32(expanded) : u32(freed))};
}

// a - b wrapped to 32 bits, e.g. 5 - 7 = -2 and INT32_MIN - 1 = INT32_MAX, without undefined
// overflow.
std::int32_t wrappingDifference(std::int32_t a, std::int32_t b) { return s32(u32(a) - u32(b)); }

// Fills a 16-byte text column. A time of 0 becomes sixteen '0' characters rather than a converted
// date.
void putCycleTime(char* field16, long long javaMillis) {
  if (javaMillis == 0) {
    std::memcpy(field16, "0000000000000000", 16);
    return;
  }
  std::memset(field16, ' ', 16);
  ZORTime time;
  time.convertFromJavaTime(javaMillis);
  // Zeroed so strnlen finds the end of whatever getCTTime wrote. At most 16 characters are copied
  // and the rest of the column stays blank.
  char text[20] = {};
  time.getCTTime(text, sizeof text);
  std::memcpy(field16, text, strnlen(text, 16));
}

}  // namespace zor::agents

namespace {

using Agent = ZORAgent;
using zor::agents::ColumnSource;
using zor::agents::Source;

// Walks a keyword table up to its null-column sentinel and counts the entries of one value kind.
// Because it is consteval, a table without the sentinel fails the build instead of being read past
// its end.
consteval int keywordRows(const Agent::_KeywordTable* table, int kind) {
  int count = 0;
  for (; table->column; ++table)
    if (table->valueType == kind) ++count;
  return count;
}

// ---- ZORWLMCL -------------------------------------------------------------------
constexpr Agent::_KeywordTable kWLMClientKeywords[] = {
    {"wlmc_il", 1280, 0},  {"num_outreq", 1289, 0},  {"rte_outreq", 1289, 1},  {"num_ccupdt", 1290, 0},  {"rte_ccupdt", 1290, 1},  {"c_rsptime", 1291, 0},
    {nullptr, 0, 0},
};
// Pins the table's shape at four kind-0 and two kind-1 entries; the kind-1 entries are the rte_
// columns that the column list reads as Source::Rate. Adding or retyping an entry means updating
// these counts.
static_assert(keywordRows(kWLMClientKeywords, 0) == 4 && keywordRows(kWLMClientKeywords, 1) == 2);

// Column sources for the row plan: the common columns first, then each table column with how it is
// read and from which attribute id. iltype is filled with the constant 17 instead of sample data.
constexpr ColumnSource kWLMClientColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"wlmc_il", Source::Value, 1280},    {"num_outreq", Source::Value, 1289}, {"rte_outreq", Source::Rate, 1289},
    {"num_ccupdt", Source::Value, 1290}, {"rte_ccupdt", Source::Rate, 1290},  {"c_rsptime", Source::Value, 1291},
    {"iltype", Source::Constant, 17},
};

// Compile-time description read by SampledTableAgent and rowFillerOf: table and trace names, trace
// unit, sample type, filter names, keyword table and fill plan, plus how to build the anchor
// pattern and fill a row.
struct WLMClientTraits {
  using Base = zor_zorwlmcl_base;
  using Row = zor_zorwlmcl_data_t;
  static constexpr const char* kTable = "ZORWLMCL";
  static constexpr const char* kEntryName = "ZORWLMCL";
  static constexpr const char* kTraceName = "ZORWLMCL";
  static constexpr const char* kDumpName = "zorwlmcl";
  static constexpr const char* kUnit = "ZOR18AGT";
  static constexpr const char* kFunction = "ZORWLMCL_AGENT_NAME :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 74;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME"};
  static constexpr const Agent::_KeywordTable* kKeywords = kWLMClientKeywords;
  // Fails the build when the column list disagrees with the generated catalogue for this table.
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kWLMClientColumns));
  // Built once at compile time from the column list; fill passes it to fillRow as a template
  // argument.
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kWLMClientColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // The anchor is keyed by values[2], the third of the values, viewed as a string.
    return std::make_unique<ZORWLMClientAnchor>(std::string_view(values[2]));
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    // Every column in kPlan is written from the sample, the server and the system name; this table
    // has no Special columns to derive afterwards.
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORWLMSR -------------------------------------------------------------------
constexpr Agent::_KeywordTable kWLMServerKeywords[] = {
    {"wlms_il", 1280, 0},  {"num_inreqs", 1281, 0},  {"rte_inreqs", 1281, 1},  {"num_isareq", 1282, 0},  {"rte_isareq", 1282, 1},  {"num_inareq", 1283, 0},  {"rte_inareq", 1283, 1},  {"num_nwlmr", 1284, 0},  {"rte_nwlmr", 1284, 1},  {"num_scupdt", 1285, 0},  {"rte_scupdt", 1285, 1},  {"num_wlmcs", 1286, 0},  {"rte_wlmcs", 1286, 1},  {"num_creqs", 1287, 0},  {"s_rsptime", 1288, 0},  {"srv_weight", 1292, 0},
    {nullptr, 0, 0},
};
// Ten kind-0 and six kind-1 entries, with every rte_ column of kind 1.
static_assert(keywordRows(kWLMServerKeywords, 0) == 10 && keywordRows(kWLMServerKeywords, 1) == 6);

constexpr ColumnSource kWLMServerColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"wlms_il", Source::Value, 1280},    {"num_inreqs", Source::Value, 1281}, {"rte_inreqs", Source::Rate, 1281},
    {"num_isareq", Source::Value, 1282}, {"rte_isareq", Source::Rate, 1282},  {"num_inareq", Source::Value, 1283},
    {"rte_inareq", Source::Rate, 1283},  {"num_nwlmr", Source::Value, 1284},  {"rte_nwlmr", Source::Rate, 1284},
    {"num_scupdt", Source::Value, 1285}, {"rte_scupdt", Source::Rate, 1285},  {"num_wlmcs", Source::Value, 1286},
    {"rte_wlmcs", Source::Rate, 1286},   {"num_creqs", Source::Value, 1287},  {"s_rsptime", Source::Value, 1288},
    {"srv_weight", Source::Value, 1292}, {"iltype", Source::Constant, 17},
};

struct WLMServerTraits {
  using Base = zor_zorwlmsr_base;
  using Row = zor_zorwlmsr_data_t;
  static constexpr const char* kTable = "ZORWLMSR";
  static constexpr const char* kEntryName = "ZORWLMSR";
  static constexpr const char* kTraceName = "ZORWLMSR";
  static constexpr const char* kDumpName = "zorwlmsr";
  static constexpr const char* kUnit = "ZOR19AGT";
  static constexpr const char* kFunction = "zor_zorwlmsr_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 75;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME"};
  static constexpr const Agent::_KeywordTable* kKeywords = kWLMServerKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kWLMServerColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kWLMServerColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // Keyed by values[2], as for the WLM client table.
    return std::make_unique<ZORWLMServerAnchor>(std::string_view(values[2]));
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORGCACT -------------------------------------------------------------------
constexpr Agent::_KeywordTable kGCKeywords[] = {
    {"pid", 4, 0},  {"num_run", 352, 0},  {"tot_cpu", 350, 0},  {"cpu_pct", 350, 2},  {"num_free", 341, 0},  {"num_move", 342, 0},
    {nullptr, 0, 0},
};
// Five kind-0 entries and one kind-2 entry, cpu_pct.
static_assert(keywordRows(kGCKeywords, 0) == 5 && keywordRows(kGCKeywords, 2) == 1);

constexpr ColumnSource kGCColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"pid", Source::Value, 4},             {"num_run", Source::Value, 352},   {"num_free", Source::Value, 341},
    {"num_move", Source::Value, 342},      {"byte_free", Source::Value, 353}, {"in_use", Source::ValueOrZero, 354},
    {"gc_rate", Source::Percent, 358},     {"in_use_d", Source::ValueOrZero, 357},
    {"numb_free", Source::ValueOrZero, 355}, {"real_time", Source::Value, 356}, {"real_tpct", Source::Percent, 356},
};

struct GCTraits {
  using Base = zor_zorgcact_base;
  using Row = zor_zorgcact_data_t;
  static constexpr const char* kTable = "ZORGCACT";
  // The entry, trace and dump names use the shorter ZORGC form, while the table name is ZORGCACT.
  static constexpr const char* kEntryName = "ZORGC";
  static constexpr const char* kTraceName = "ZORGC";
  static constexpr const char* kDumpName = "zorgc";
  static constexpr const char* kUnit = "ZOR20AGT";
  static constexpr const char* kFunction = "zor_zorgcact_agent :: TakeSample";
  static constexpr bool kTracesPublic = true;
  static constexpr ZORSample::SampleType kSampleType = 14;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID"};
  static constexpr const Agent::_KeywordTable* kKeywords = kGCKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kGCColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kGCColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row& row) {
    // Keyed by the row's pid column rather than by the filter values.
    return std::make_unique<ZORGCAnchor>(static_cast<std::uint32_t>(row.template integer<"pid">()));
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORGCAF --------------------------------------------------------------------
constexpr Agent::_KeywordTable kAllocationFailureKeywords[] = {
    {"pid", 4, 0},  {"af_no", 1061, 0},  {"bytes_need", 1062, 0},  {"time_int", 1063, 0},  {"out_of_mem", 1065, 0},  {"main_avail", 1066, 0},  {"main_total", 1067, 0},  {"wild_avail", 1068, 0},  {"wild_total", 1069, 0},  {"gc_cycles", 1070, 0},  {"byte_freed", 1071, 0},  {"heap_freep", 1072, 0},  {"objs_moved", 1074, 0},  {"exp_heap", 1073, 0},  {"time_comp", 1075, 0},
    {nullptr, 0, 0},
};
// All fifteen entries are kind 0.
static_assert(keywordRows(kAllocationFailureKeywords, 0) == 15);

// The three total_ columns are Special: they carry no attribute id, and fill writes them.
constexpr ColumnSource kAllocationFailureColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"pid", Source::Value, 4},             {"af_no", Source::Value, 1061},      {"bytes_need", Source::Value, 1062},
    {"time_int", Source::Value, 1063},     {"out_of_mem", Source::Value, 1065}, {"gc_cycles", Source::Value, 1070},
    {"byte_freed", Source::Value, 1071},   {"heap_freep", Source::Value, 1072}, {"objs_moved", Source::Value, 1074},
    {"exp_heap", Source::Value, 1073},     {"time_comp", Source::Value, 1075},  {"total_used", Source::Special},
    {"total_avai", Source::Special},       {"total_free", Source::Special},
};

struct AllocationFailureTraits {
  using Base = zor_zorgcaf_base;
  using Row = zor_zorgcaf_data_t;
  static constexpr const char* kTable = "ZORGCAF";
  static constexpr const char* kEntryName = "ZORGCAF";
  static constexpr const char* kTraceName = "ZORGCAF";
  static constexpr const char* kDumpName = "zorgcaf";
  static constexpr const char* kUnit = "ZOR21AGT";
  static constexpr const char* kFunction = "zor_zorgcaf_agent :: TakeSample";
  static constexpr bool kTracesPublic = true;
  // History rows are ordered by attribute 1061, the id that af_no is read from.
  static constexpr unsigned kHistorySortKey = 1061;
  static constexpr ZORSample::SampleType kSampleType = 53;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID", "AF_NO"};
  static constexpr const Agent::_KeywordTable* kKeywords = kAllocationFailureKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kAllocationFailureColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kAllocationFailureColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row& row) {
    // Keyed by the row's pid and af_no.
    return std::make_unique<ZORAFDetailAnchor>(static_cast<std::uint32_t>(row.template integer<"pid">()),
                                               static_cast<std::uint32_t>(row.template integer<"af_no">()));
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    using zor::agents::low32;
    // This call must come first, because allocationTotals reads byte_freed and exp_heap back from
    // the filled row. The four heap sizes have no columns and are read from attributes 1066 to
    // 1069 through low32.
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    const auto totals = zor::agents::allocationTotals(
        server.getPlatform(), low32(sample.getNumericData(1066)), low32(sample.getNumericData(1067)),
        low32(sample.getNumericData(1068)), low32(sample.getNumericData(1069)), row.integer<"byte_freed">(),
        row.integer<"exp_heap">());
    // The three results land in the Special columns; the platform split is decided in
    // allocationTotals.
    row.setInteger<"total_used">(totals.used);
    row.setInteger<"total_avai">(totals.available);
    row.setInteger<"total_free">(totals.freed);
  }
};

// ---- ZORGCCYC -------------------------------------------------------------------
constexpr Agent::_KeywordTable kCycleKeywords[] = {
    {"pid", 4, 0},  {"af_no", 1061, 0},  {"gc_no", 1076, 0},  {"byte_freed", 1071, 0},  {"heap_freep", 1072, 0},  {"heap_avail", 1077, 0},  {"heap_total", 1078, 0},  {"time_comp", 1063, 0},  {"time_mark", 1079, 0},  {"time_sweep", 1080, 0},  {"time_cpat", 1081, 0},  {"soft_refs", 1082, 0},  {"weak_refs", 1083, 0},  {"phan_refs", 1085, 0},  {"final_refs", 1084, 0},  {"objs_moved", 1074, 0},  {"byte_moved", 1086, 0},  {"cm_reason", 1087, 0},
    {nullptr, 0, 0},
};
// All eighteen entries are kind 0.
static_assert(keywordRows(kCycleKeywords, 0) == 18);

// byte_free, byte_used and gc_time are Special columns, written by fill after fillRow.
constexpr ColumnSource kCycleColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"pid", Source::Value, 4},           {"af_no", Source::Value, 1061},      {"gc_no", Source::Value, 1076},
    {"byte_freed", Source::Value, 1071}, {"heap_freep", Source::Value, 1072}, {"heap_avail", Source::Value, 1077},
    {"heap_total", Source::Value, 1078}, {"time_comp", Source::Value, 1063},  {"time_mark", Source::Value, 1079},
    {"time_sweep", Source::Value, 1080}, {"time_cpat", Source::Value, 1081},  {"soft_refs", Source::Value, 1082},
    {"weak_refs", Source::Value, 1083},  {"phan_refs", Source::Value, 1085},  {"final_refs", Source::Value, 1084},
    {"objs_moved", Source::Value, 1074}, {"byte_moved", Source::Value, 1086}, {"cm_reason", Source::Value, 1087},
    {"byte_free", Source::Special},      {"byte_used", Source::Special},      {"gc_time", Source::Special},
};

struct CycleTraits {
  using Base = zor_zorgccyc_base;
  using Row = zor_zorgccyc_data_t;
  static constexpr const char* kTable = "ZORGCCYC";
  static constexpr const char* kEntryName = "ZORGCCYC";
  static constexpr const char* kTraceName = "ZORGCCYC";
  static constexpr const char* kDumpName = "zorgccyc";
  static constexpr const char* kUnit = "ZOR22AGT";
  static constexpr const char* kFunction = "zor_zorgccyc_agent :: TakeSample";
  static constexpr bool kTracesPublic = true;
  // History rows are ordered by attribute 1076, the source of gc_no.
  static constexpr unsigned kHistorySortKey = 1076;
  static constexpr ZORSample::SampleType kSampleType = 54;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "PID", "AF_NO", "GC_NO"};
  static constexpr const Agent::_KeywordTable* kKeywords = kCycleKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kCycleColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kCycleColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row& row) {
    // Keyed by the row's pid, af_no and gc_no.
    return std::make_unique<ZORGCDetailAnchor>(static_cast<std::uint32_t>(row.template integer<"pid">()),
                                               static_cast<std::uint32_t>(row.template integer<"af_no">()),
                                               static_cast<std::uint32_t>(row.template integer<"gc_no">()));
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    // Runs first, since the derived columns read heap_avail, heap_total and byte_freed from the
    // filled row.
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // Both are wrapping differences. Example: heap_total 1000, heap_avail 600 and byte_freed 200
    // give byte_free 400 and byte_used 400.
    row.setInteger<"byte_free">(zor::agents::wrappingDifference(row.integer<"heap_avail">(), row.integer<"byte_freed">()));
    row.setInteger<"byte_used">(zor::agents::wrappingDifference(row.integer<"heap_total">(), row.integer<"heap_avail">()));
    // gc_time comes from attribute 1088, which has no column source; a 0 there shows as sixteen
    // zeros.
    zor::agents::putCycleTime(row.text<"gc_time">(), sample.getNumericData(1088));
  }
};

}  // namespace

// extern gives this namespace-scope const array external linkage, so it can be reached from
// outside this file. It holds one filler per traits struct, in the same order the agents are
// installed.
extern const ZORRowFiller kGCFillers[] = {
    zor::agents::rowFillerOf<WLMClientTraits>(),
    zor::agents::rowFillerOf<WLMServerTraits>(),
    zor::agents::rowFillerOf<GCTraits>(),
    zor::agents::rowFillerOf<AllocationFailureTraits>(),
    zor::agents::rowFillerOf<CycleTraits>(),
};

// Each of these agent classes adds nothing of its own: behavior comes from SampledTableAgent with
// its traits, and the base constructors are inherited.
class zor_zorwlmcl_agent : public zor::agents::SampledTableAgent<WLMClientTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorwlmsr_agent : public zor::agents::SampledTableAgent<WLMServerTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorgcact_agent : public zor::agents::SampledTableAgent<GCTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorgcaf_agent : public zor::agents::SampledTableAgent<AllocationFailureTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorgccyc_agent : public zor::agents::SampledTableAgent<CycleTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

void installGCTableAgents() {
  // Registers the five sampled agents, in the same order as kGCFillers.
  zor::tables::installTableAgent<zor_zorwlmcl_agent>();
  zor::tables::installTableAgent<zor_zorwlmsr_agent>();
  zor::tables::installTableAgent<zor_zorgcact_agent>();
  zor::tables::installTableAgent<zor_zorgcaf_agent>();
  zor::tables::installTableAgent<zor_zorgccyc_agent>();
}
