// The container tables: EJB containers, their beans, object pools and
// transaction summaries. Every column comes straight from one key of the
// sample, so each table is nothing but its column sources.
#include <memory>
#include <string>
#include <string_view>

#include "model/ContainerAnchors.h"
#include "tables/agents/ColumnFill.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"

namespace {

using Agent = ZORAgent;
using zor::agents::ColumnSource;
using zor::agents::Source;

// The SUMMARY filter as the anchors take it: all bits set (any summary)
// when the request names none.
ZORSample::SummarySample summaryFilter(const std::string& value) {
  // An empty SUMMARY value becomes 0xFFFFFFFF, every bit set, so the anchor accepts any summary;
  // any other value is converted by filterInteger and cast to SummarySample.
  return value.empty() ? 0xFFFFFFFFu : static_cast<ZORSample::SummarySample>(zor::agents::filterInteger(value));
}

// Counts keyword rows whose value type equals kind, walking until the null-column row that ends
// every table here. Being consteval it runs only inside the static_asserts, so a miscount stops
// the build instead of surfacing at run time.
consteval int keywordRows(const Agent::_KeywordTable* table, int kind) {
  int count = 0;
  for (; table->column; ++table)
    if (table->valueType == kind) ++count;
  return count;
}

// ---- ZORCONTNR --------------------------------------------------------------
constexpr Agent::_KeywordTable kContainerKeywords[] = {
    {"cont_il", 59, 0},
    {"mthd_rt", 120, 0},
    {"mthd_calls", 121, 0},
    {"avg_sl_liv", 150, 0},
    {"avg_sl_ml", 151, 0},
    {"num_sl_in", 152, 0},
    {"num_sl_ds", 153, 0},
    {"rte_sl_in", 152, 1},
    {"rte_sl_ds", 153, 1},
    {"avg_eb_liv", 154, 0},
    {"avg_eb_act", 155, 0},
    {"avt_eb_ml", 156, 0},
    {"num_eb_in", 157, 0},
    {"num_eb_ds", 158, 0},
    {"num_eb_cr", 159, 0},
    {"num_eb_rm", 160, 0},
    {"num_eb_act", 161, 0},
    {"num_eb_pas", 162, 0},
    {"num_eb_lod", 163, 0},
    {"num_eb_sto", 164, 0},
    {"rte_eb_in", 157, 1},
    {"rte_eb_ds", 158, 1},
    {"rte_eb_cr", 159, 1},
    {"rte_eb_rm", 160, 1},
    {"rte_eb_act", 161, 1},
    {"rte_eb_pas", 162, 1},
    {"rte_eb_lod", 163, 1},
    {"rte_eb_sto", 164, 1},
    {"rte_mt_cal", 121, 1},
    {"avg_sf_liv", 165, 0},
    {"avg_sf_act", 166, 0},
    {"avg_sf_ml", 167, 0},
    {"num_sf_in", 168, 0},
    {"num_sf_ds", 169, 0},
    {"num_sf_cr", 170, 0},
    {"num_sf_rm", 171, 0},
    {"num_sf_act", 172, 0},
    {"num_sf_pas", 173, 0},
    {"rte_sf_in", 168, 1},
    {"rte_sf_ds", 169, 1},
    {"rte_sf_cr", 170, 1},
    {"rte_sf_rm", 171, 1},
    {"rte_sf_act", 172, 1},
    {"rte_sf_pas", 173, 1},
    {"summary", 17, 0},
    {"avg_cr_tim", 212, 0},
    {"avg_rm_tim", 213, 0},
    {"num_to_cr", 174, 0},
    {"num_to_rm", 175, 0},
    {"num_to_act", 176, 0},
    {"num_to_pas", 177, 0},
    {"num_to_in", 178, 0},
    {"num_to_ds", 179, 0},
    {"avg_to_act", 180, 0},
    {"avg_to_liv", 181, 0},
    {"avg_to_ml", 182, 0},
    {"rte_to_cr", 174, 1},
    {"rte_to_rm", 175, 1},
    {"rte_to_act", 176, 1},
    {"rte_to_pas", 177, 1},
    {"rte_to_in", 178, 1},
    {"rte_to_ds", 179, 1},
    {nullptr, 0, 0},
};
// Pins the container keywords at 39 type-0 and 23 type-1 rows; adding or dropping a keyword row
// without updating these numbers fails to compile.
static_assert(keywordRows(kContainerKeywords, 0) == 39 && keywordRows(kContainerKeywords, 1) == 23);

// Column sources for ZORCONTNR. Order is free: sourcesMatchCatalogue matches by name and demands
// each catalogue column exactly once, while makePlan keeps this order, so it is also the order
// fillRow writes in. Keywords and sources are separate lists; num_sl_in, for example, is a keyword
// here but no column source.
constexpr ColumnSource kContainerColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"cont_name", Source::Text, 6},
    {"num_to_cr", Source::Value, 174},
    {"mthd_rt", Source::Value, 120},
    {"num_to_rm", Source::Value, 175},
    {"mthd_calls", Source::Value, 121},
    {"num_to_act", Source::Value, 176},
    {"rte_mt_cal", Source::Rate, 121},
    {"num_to_pas", Source::Value, 177},
    {"num_eb_lod", Source::Value, 163},
    {"num_to_in", Source::Value, 178},
    {"num_eb_sto", Source::Value, 164},
    {"num_to_ds", Source::Value, 179},
    {"rte_eb_lod", Source::Rate, 163},
    {"avg_to_act", Source::Value, 180},
    {"rte_eb_sto", Source::Rate, 164},
    {"avg_to_liv", Source::Value, 181},
    {"summary", Source::Value, 17},
    {"avg_to_ml", Source::Value, 182},
    {"iltype", Source::Constant, 7},
    {"rte_to_cr", Source::Rate, 174},
    {"avg_cr_tim", Source::Value, 212},
    {"rte_to_rm", Source::Rate, 175},
    {"avg_rm_tim", Source::Value, 213},
    {"rte_to_act", Source::Rate, 176},
    {"cont_il", Source::Value, 59},
    {"rte_to_pas", Source::Rate, 177},
    {"rte_to_in", Source::Rate, 178},
    {"rte_to_ds", Source::Rate, 179},
};

// Traits for ZORCONTNR. Unlike the application-server table, the fill is entirely the compile-time
// plan, since every column is a common column, a sample key or a constant.
struct ContainerTraits {
  using Base = zor_zorcontnr_base;
  using Row = zor_zorcontnr_data_t;
  static constexpr const char* kTable = "ZORCONTNR";
  static constexpr const char* kEntryName = "ZORCONTNR";
  static constexpr const char* kTraceName = "ZORCONTNR";
  static constexpr const char* kDumpName = "zorcontnr";
  static constexpr const char* kUnit = "ZOR06AGT";
  static constexpr const char* kFunction = "zor_zorcontnr_agent :: TakeSample";
  // kSampleType picks which kind of sample feeds this table; each of the four traits in this file
  // uses a different one (2, 5, 4 and 3).
  static constexpr ZORSample::SampleType kSampleType = 2;
  // makePattern reads indices 2 and 3, which line up with CONT_NAME and SUMMARY in this order.
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kContainerKeywords;
  // Build-time check that every catalogue column has exactly one source, text kinds sit on text
  // columns and numbers on integer columns, and each Rate, Percent or Text key is of the kind its
  // source reads.
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kContainerColumns));
  // The plan resolves each source to its row offset and width at compile time; it must be a static
  // constant because fillRow takes it as a reference template argument.
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kContainerColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // The pattern is the container-name filter plus the summary bits, with an empty SUMMARY
    // matching all summaries.
    return std::make_unique<ZORContainerAnchor>(std::string_view(values[2]), summaryFilter(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    // No source here is Special, so fillRow writes every column and nothing needs to follow it.
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZOREJB -----------------------------------------------------------------
constexpr Agent::_KeywordTable kEJBKeywords[] = {
    {"bean_il", 52, 0},
    {"bop_il", 56, 0},
    {"bean_type", 200, 0},
    {"num_create", 201, 0},
    {"num_remove", 202, 0},
    {"num_passiv", 203, 0},
    {"num_activ", 204, 0},
    {"num_load", 205, 0},
    {"num_store", 206, 0},
    {"num_instnt", 207, 0},
    {"num_dstry", 208, 0},
    {"num_bactiv", 209, 0},
    {"num_blive", 210, 0},
    {"mthd_rt", 120, 0},
    {"mthd_calls", 121, 0},
    {"mthd_load", 211, 0},
    {"rte_create", 201, 1},
    {"rte_remove", 202, 1},
    {"rte_passiv", 203, 1},
    {"rte_activ", 204, 1},
    {"rte_load", 205, 1},
    {"rte_store", 206, 1},
    {"rte_instnt", 207, 1},
    {"num_gets", 122, 0},
    {"num_get_fn", 123, 0},
    {"num_put", 124, 0},
    {"num_put_ds", 125, 0},
    {"num_drain", 126, 0},
    {"avg_dr_sz", 136, 0},
    {"pool_size", 128, 0},
    {"rte_gets", 122, 1},
    {"rte_get_fn", 123, 1},
    {"rte_mt_cal", 121, 1},
    {"rte_put", 124, 1},
    {"rte_put_ds", 125, 1},
    {"rte_drain", 126, 1},
    {"avg_cr_tim", 212, 0},
    {"avg_rm_tim", 213, 0},
    {"rte_dstry", 208, 1},
    {nullptr, 0, 0},
};
// Pins the EJB keywords at 25 type-0 and 14 type-1 rows.
static_assert(keywordRows(kEJBKeywords, 0) == 25 && keywordRows(kEJBKeywords, 1) == 14);

// Column sources for ZOREJB, the only table in this file with two text keys: container name from
// key 6 and bean name from key 7. Its iltype is the constant 7.
constexpr ColumnSource kEJBColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"bean_il", Source::Value, 52},
    {"rte_instnt", Source::Rate, 207},
    {"bop_il", Source::Value, 56},
    {"rte_dstry", Source::Rate, 208},
    {"cont_name", Source::Text, 6},
    {"rte_mt_cal", Source::Rate, 121},
    {"bean_name", Source::Text, 7},
    {"num_gets", Source::Value, 122},
    {"bean_type", Source::Value, 200},
    {"num_get_fn", Source::Value, 123},
    {"num_create", Source::Value, 201},
    {"num_put", Source::Value, 124},
    {"num_remove", Source::Value, 202},
    {"num_put_ds", Source::Value, 125},
    {"num_passiv", Source::Value, 203},
    {"num_drain", Source::Value, 126},
    {"num_activ", Source::Value, 204},
    {"avg_dr_sz", Source::Value, 136},
    {"num_load", Source::Value, 205},
    {"pool_size", Source::Value, 128},
    {"num_store", Source::Value, 206},
    {"rte_gets", Source::Rate, 122},
    {"num_instnt", Source::Value, 207},
    {"rte_get_fn", Source::Rate, 123},
    {"num_dstry", Source::Value, 208},
    {"rte_put", Source::Rate, 124},
    {"num_bactiv", Source::Value, 209},
    {"rte_put_ds", Source::Rate, 125},
    {"num_blive", Source::Value, 210},
    {"rte_drain", Source::Rate, 126},
    {"mthd_rt", Source::Value, 120},
    {"iltype", Source::Constant, 7},
    {"mthd_calls", Source::Value, 121},
    {"avg_cr_tim", Source::Value, 212},
    {"mthd_load", Source::Value, 211},
    {"avg_rm_tim", Source::Value, 213},
    {"rte_create", Source::Rate, 201},
    {"rte_remove", Source::Rate, 202},
    {"rte_passiv", Source::Rate, 203},
    {"rte_activ", Source::Rate, 204},
    {"rte_load", Source::Rate, 205},
    {"rte_store", Source::Rate, 206},
};

// Traits for ZOREJB: the filters end in BEAN_NAME instead of SUMMARY, so the pattern takes two
// name strings and no summary bits.
struct EJBTraits {
  using Base = zor_zorejb_base;
  using Row = zor_zorejb_data_t;
  static constexpr const char* kTable = "ZOREJB";
  static constexpr const char* kEntryName = "ZOREJB";
  static constexpr const char* kTraceName = "ZOREJB";
  static constexpr const char* kDumpName = "zorejb";
  static constexpr const char* kUnit = "ZOR07AGT";
  static constexpr const char* kFunction = "zor_zorejb_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 5;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME", "BEAN_NAME"};
  static constexpr const Agent::_KeywordTable* kKeywords = kEJBKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kEJBColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kEJBColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // Container pattern from index 2 and bean pattern from index 3, matching CONT_NAME and
    // BEAN_NAME in kFilters.
    return std::make_unique<ZOREJBAnchor>(std::string_view(values[2]), std::string_view(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORCNTROP --------------------------------------------------------------
constexpr Agent::_KeywordTable kObjectPoolKeywords[] = {
    {"bop_il", 56, 0},
    {"num_gets", 122, 0},
    {"num_get_fn", 123, 0},
    {"num_put", 124, 0},
    {"num_put_ds", 125, 0},
    {"num_drain", 126, 0},
    {"avg_dr_sz", 136, 0},
    {"pool_size", 128, 0},
    {"rte_gets", 122, 1},
    {"rte_get_fn", 123, 1},
    {"rte_put", 124, 1},
    {"rte_put_ds", 125, 1},
    {"rte_drain", 126, 1},
    {"summary", 17, 0},
    {nullptr, 0, 0},
};
// Pins the object-pool keywords at 9 type-0 and 5 type-1 rows.
static_assert(keywordRows(kObjectPoolKeywords, 0) == 9 && keywordRows(kObjectPoolKeywords, 1) == 5);

// Column sources for ZORCNTROP: the five counters from gets through drain each appear both as a
// Value and as a Rate over the same key, and iltype is the constant 6.
constexpr ColumnSource kObjectPoolColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"cont_name", Source::Text, 6},
    {"rte_gets", Source::Rate, 122},
    {"num_gets", Source::Value, 122},
    {"rte_get_fn", Source::Rate, 123},
    {"num_get_fn", Source::Value, 123},
    {"rte_put", Source::Rate, 124},
    {"num_put", Source::Value, 124},
    {"rte_put_ds", Source::Rate, 125},
    {"num_put_ds", Source::Value, 125},
    {"rte_drain", Source::Rate, 126},
    {"num_drain", Source::Value, 126},
    {"summary", Source::Value, 17},
    {"avg_dr_sz", Source::Value, 136},
    {"iltype", Source::Constant, 6},
    {"pool_size", Source::Value, 128},
};

// Traits for ZORCNTROP, sharing the container filter set, so SUMMARY again goes through
// summaryFilter.
struct ObjectPoolTraits {
  using Base = zor_zorcntrop_base;
  using Row = zor_zorcntrop_data_t;
  static constexpr const char* kTable = "ZORCNTROP";
  static constexpr const char* kEntryName = "ZORCNTROP";
  static constexpr const char* kTraceName = "ZORCNTROP";
  static constexpr const char* kDumpName = "zorcntrop";
  static constexpr const char* kUnit = "ZOR08AGT";
  static constexpr const char* kFunction = "zor_zorcntrop_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 4;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kObjectPoolKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kObjectPoolColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kObjectPoolColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // Same shape as the container pattern, but it builds an object-pool anchor.
    return std::make_unique<ZORObjectPoolAnchor>(std::string_view(values[2]), summaryFilter(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORTRANS ---------------------------------------------------------------
constexpr Agent::_KeywordTable kTransactionKeywords[] = {
    {"trans_il", 54, 0},
    {"num_trans", 129, 0},
    {"num_commit", 130, 0},
    {"num_rb", 131, 0},
    {"avg_trans", 132, 0},
    {"avg_dur", 133, 0},
    {"num_bpt", 134, 0},
    {"num_mpt", 135, 0},
    {"rte_trans", 129, 1},
    {"rte_commit", 130, 1},
    {"rte_rb", 131, 1},
    {"summary", 17, 0},
    {"gl_tr_beg", 370, 0},
    {"gl_tr_inv", 371, 0},
    {"lc_tr_beg", 372, 0},
    {"rte_gt_beg", 370, 1},
    {"rte_gt_inv", 371, 1},
    {"rte_lt_beg", 372, 1},
    {"act_gl_trn", 373, 0},
    {"act_lc_trn", 374, 0},
    {"gl_tr_dur", 375, 0},
    {"lc_tr_dur", 376, 0},
    {"gl_bc_dur", 377, 0},
    {"gl_pr_dur", 378, 0},
    {"gl_cm_dur", 379, 0},
    {"lc_bc_dur", 380, 0},
    {"lc_cm_dur", 381, 0},
    {"num_opt", 382, 0},
    {"gl_tr_com", 383, 0},
    {"lc_tr_com", 384, 0},
    {"gl_tr_rb", 385, 0},
    {"lc_tr_rb", 386, 0},
    {"gl_tr_to", 387, 0},
    {"lc_tr_to", 388, 0},
    {"rte_opt", 382, 1},
    {"rte_gt_com", 383, 1},
    {"rte_lt_com", 384, 1},
    {"rte_gt_rb", 385, 1},
    {"rte_lt_rb", 386, 1},
    {"rte_gt_to", 387, 1},
    {"rte_lt_to", 388, 1},
    {nullptr, 0, 0},
};
// Pins the transaction keywords at 28 type-0 and 13 type-1 rows.
static_assert(keywordRows(kTransactionKeywords, 0) == 28 && keywordRows(kTransactionKeywords, 1) == 13);

// Column sources for ZORTRANS, which has no text column beyond the common ones; iltype is the
// constant 5, and rates on keys 370 to 372 pair with the gl_tr_beg, gl_tr_inv and lc_tr_beg
// counters.
constexpr ColumnSource kTransactionColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"trans_il", Source::Value, 54},
    {"lc_cm_dur", Source::Value, 381},
    {"iltype", Source::Constant, 5},
    {"num_opt", Source::Value, 382},
    {"gl_tr_beg", Source::Value, 370},
    {"gl_tr_com", Source::Value, 383},
    {"gl_tr_inv", Source::Value, 371},
    {"lc_tr_com", Source::Value, 384},
    {"lc_tr_beg", Source::Value, 372},
    {"gl_tr_rb", Source::Value, 385},
    {"rte_gt_beg", Source::Rate, 370},
    {"lc_tr_rb", Source::Value, 386},
    {"rte_gt_inv", Source::Rate, 371},
    {"gl_tr_to", Source::Value, 387},
    {"rte_lt_beg", Source::Rate, 372},
    {"lc_tr_to", Source::Value, 388},
    {"act_gl_trn", Source::Value, 373},
    {"rte_opt", Source::Rate, 382},
    {"act_lc_trn", Source::Value, 374},
    {"rte_gt_com", Source::Rate, 383},
    {"gl_tr_dur", Source::Value, 375},
    {"rte_lt_com", Source::Rate, 384},
    {"lc_tr_dur", Source::Value, 376},
    {"rte_gt_rb", Source::Rate, 385},
    {"gl_bc_dur", Source::Value, 377},
    {"rte_lt_rb", Source::Rate, 386},
    {"gl_pr_dur", Source::Value, 378},
    {"rte_gt_to", Source::Rate, 387},
    {"gl_cm_dur", Source::Value, 379},
    {"rte_lt_to", Source::Rate, 388},
    {"lc_bc_dur", Source::Value, 380},
};

// Traits for ZORTRANS with sample type 3 and the container filter set.
struct TransactionTraits {
  using Base = zor_zortrans_base;
  using Row = zor_zortrans_data_t;
  static constexpr const char* kTable = "ZORTRANS";
  static constexpr const char* kEntryName = "ZORTRANS";
  static constexpr const char* kTraceName = "ZORTRANS";
  static constexpr const char* kDumpName = "zortrans";
  static constexpr const char* kUnit = "ZOR12AGT";
  static constexpr const char* kFunction = "zor_zortrans_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 3;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kTransactionKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kTransactionColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kTransactionColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // A container-transaction anchor over the container-name pattern and the summary bits.
    return std::make_unique<ZORContainerTransactionAnchor>(std::string_view(values[2]), summaryFilter(values[3]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};
}  // namespace

// Row fillers for the four tables, one per traits type, in the order container, EJB, object pool,
// transaction; extern gives the array external linkage so other translation units can reach it.
extern const ZORRowFiller kContainerFillers[] = {
    zor::agents::rowFillerOf<ContainerTraits>(),
    zor::agents::rowFillerOf<EJBTraits>(),
    zor::agents::rowFillerOf<ObjectPoolTraits>(),
    zor::agents::rowFillerOf<TransactionTraits>(),
};

// Each agent class is the generic sampled agent over its traits, with constructors inherited
// unchanged.
class zor_zorcontnr_agent : public zor::agents::SampledTableAgent<ContainerTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorejb_agent : public zor::agents::SampledTableAgent<EJBTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorcntrop_agent : public zor::agents::SampledTableAgent<ObjectPoolTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zortrans_agent : public zor::agents::SampledTableAgent<TransactionTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

// Installs the four container-table agents, one installTableAgent call each.
void installContainerTableAgents() {
  zor::tables::installTableAgent<zor_zorcontnr_agent>();
  zor::tables::installTableAgent<zor_zorejb_agent>();
  zor::tables::installTableAgent<zor_zorcntrop_agent>();
  zor::tables::installTableAgent<zor_zortrans_agent>();
}
