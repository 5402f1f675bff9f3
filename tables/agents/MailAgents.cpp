// The collaboration mail-service tables: the mail service, the IMAP and POP
// services in one table, and the mail queues, nine rows per sample (eight
// queues and their total).
#include <array>
#include <memory>
#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "tables/agents/ColumnFill.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/agents/TableSpecials.h"
#include "tables/generated/Tables.h"

namespace zor::agents {

// Maps one part of a queue-manager sample to a row and adds that row into the running total. Parts
// 0–7 each take four consecutive stored values, so part 2 reads values[8..11] and is labelled
// queue 3. Any other part is the total row, labelled 99, which shows each sum, or -1 where that
// sum is negative. The total covers only the parts processed since the caller last cleared the
// sums.
QueueRowValues queueRowValues(const std::array<std::int32_t, 32>& values, std::array<std::int32_t, 4>& sums, int part) {
  QueueRowValues out{};
  if (part < 8) {
    out.queue = part + 1;
    for (int i = 0; i < 4; ++i) out.values[i] = values[static_cast<std::size_t>(4 * part + i)];
  } else {
    out.queue = 99;
    for (int i = 0; i < 4; ++i) out.values[i] = sums[static_cast<std::size_t>(i)] >= 0 ? sums[static_cast<std::size_t>(i)] : -1;
  }
  // Adding as unsigned makes overflow wrap modulo 2^32 instead of being undefined: 2147483647 plus
  // 1 becomes -2147483648, which the total row then shows as -1. A stored value of -1 lowers the
  // sum by one.
  for (int i = 0; i < 4; ++i)
    sums[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sums[static_cast<std::size_t>(i)]) +
                                                                  static_cast<std::uint32_t>(out.values[i]));
  return out;
}

}  // namespace zor::agents

namespace {

using Agent = ZORAgent;
using zor::agents::ColumnSource;
using zor::agents::Source;

// ---- ZORQZMSV -------------------------------------------------------------------
constexpr Agent::_KeywordTable kMailKeywords[] = {
    {"qzmsv_il", 1490, 0},  {"sm_cn", 1410, 0},  {"lt_sm_cn", 1411, 0},  {"drp_sm_cn", 1412, 0},  {"t_sm_conv", 1413, 0},  {"h_mg", 1414, 0},  {"h_drp_mg", 1415, 0},  {"h_mg_tm", 1416, 0},  {"d_mg", 1417, 0},  {"d_drp_mg", 1418, 0},  {"d_mg_tm", 1419, 0},  {"d_mgs_tm", 1420, 0},  {"smrthst_mg", 1421, 0},  {"sm_clcn", 1422, 0},  {"lt_sm_clcn", 1423, 0},  {"t_sm_cl", 1424, 0},  {"l_sm_svrcn", 1425, 0},  {"l_sm_clcn", 1426, 0},  {"sm_thrds", 1427, 0},  {"dsn_failmg", 1428, 0},  {"act_ldcn", 1429, 0},  {"peak_ldcn", 1430, 0},
    {nullptr, 0, 0},
};
// The keyword table ends with a null entry, so 22 keywords plus the terminator give 23. The build
// fails if a keyword is added or dropped without updating this count.
static_assert(std::size(kMailKeywords) == 23);

// The common columns come first. Every other column copies the sample value whose id its keyword
// also uses, and inst_level reads 1490, the id of the qzmsv_il keyword.
constexpr ColumnSource kMailColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"sm_cn", Source::Value, 1410},
    {"lt_sm_cn", Source::Value, 1411},
    {"drp_sm_cn", Source::Value, 1412},
    {"t_sm_conv", Source::Value, 1413},
    {"h_mg", Source::Value, 1414},
    {"h_drp_mg", Source::Value, 1415},
    {"h_mg_tm", Source::Value, 1416},
    {"d_mg", Source::Value, 1417},
    {"d_drp_mg", Source::Value, 1418},
    {"d_mg_tm", Source::Value, 1419},
    {"d_mgs_tm", Source::Value, 1420},
    {"smrthst_mg", Source::Value, 1421},
    {"sm_clcn", Source::Value, 1422},
    {"lt_sm_clcn", Source::Value, 1423},
    {"t_sm_cl", Source::Value, 1424},
    {"l_sm_svrcn", Source::Value, 1425},
    {"l_sm_clcn", Source::Value, 1426},
    {"sm_thrds", Source::Value, 1427},
    {"dsn_failmg", Source::Value, 1428},
    {"act_ldcn", Source::Value, 1429},
    {"peak_ldcn", Source::Value, 1430},
    {"inst_level", Source::Value, 1490},
};

// Compile-time description of the mail-service table, used by SampledTableAgent and rowFillerOf.
// It gives the entry, trace and callback names, sample type 77, the two filter columns, the
// keyword table and a fill plan.
struct MailTraits {
  using Base = zor_zorqzmsv_base;
  using Row = zor_zorqzmsv_data_t;
  static constexpr const char* kTable = "ZORQZMSV";
  static constexpr const char* kEntryName = "ZORQZMSV";
  static constexpr const char* kTraceName = "ZORQZMSV";
  static constexpr const char* kDumpName = nullptr;
  static constexpr bool kPrintsSelf = true;
  static constexpr const char* kUnit = "ZOR28AGT";
  static constexpr const char* kFunction = "ZORQZMSV_AGENT_NAME :: TakeSample";
  static constexpr const char* kCallbackName = "zor_zorqzmsv_agent::sampleCallback";
  static constexpr ZORSample::SampleType kSampleType = 77;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM"};
  static constexpr const Agent::_KeywordTable* kKeywords = kMailKeywords;
  // Fails the build if a column name or source in kMailColumns disagrees with the generated
  // catalogue for this table index.
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kMailColumns));
  // kPlan is constexpr, so it is built at compile time from the same column array the assertion
  // checks.
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kMailColumns);

  // The filter values and the row are both ignored, so the anchor is built the same way for every
  // request.
  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row&) {
    return std::make_unique<ZORQZMailAnchor>();
  }
  // Every column comes from the plan, so this table keeps no per-row state and has no emit step.
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORQZMIP -------------------------------------------------------------------
constexpr Agent::_KeywordTable kImapPopKeywords[] = {
    {"qzimap_il", 1490, 0},         {"qzpop_il", 1490, 0},     {"activeconnections", 1441, 0},
    {"activesslconnections", 1442, 0}, {"peakconnections", 1443, 0}, {"authsuccess", 1444, 0},
    {"authfailures", 1445, 0},      {"connectionduration", 1446, 0}, {nullptr, 0, 0},
};
// Eight keywords plus the null terminator; both instance-level keywords point at id 1490.
static_assert(std::size(kImapPopKeywords) == 9);

// protocol reads id 1440, which no keyword in kImapPopKeywords names.
constexpr ColumnSource kImapPopColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"protocol", Source::Value, 1440},  {"act_sess", Source::Value, 1441},  {"act_ssl", Source::Value, 1442},
    {"peak", Source::Value, 1443},      {"succ_auth", Source::Value, 1444}, {"auth_fail", Source::Value, 1445},
    {"conn_time", Source::Value, 1446}, {"inst_level", Source::Value, 1490},
};

// IMAP and POP share one row layout. This traits type declares a second sample type, 79, next to
// 78, and a second pattern builder next to makePattern. Both builders ignore their arguments.
struct ImapPopTraits {
  using Base = zor_zorqzmip_base;
  using Row = zor_zorqzmip_data_t;
  static constexpr const char* kTable = "ZORQZMIP";
  static constexpr const char* kEntryName = "ZORQZMIP";
  static constexpr const char* kTraceName = "ZORQZMIP";
  static constexpr const char* kDumpName = nullptr;
  static constexpr bool kPrintsSelf = true;
  static constexpr const char* kUnit = "ZOR29AGT";
  static constexpr const char* kFunction = "ZORQZMIP_AGENT_NAME :: TakeSample";
  static constexpr const char* kCallbackName = "zor_zorqzmip_agent::sampleCallback";
  static constexpr ZORSample::SampleType kSampleType = 78;
  static constexpr ZORSample::SampleType kSecondSampleType = 79;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM"};
  static constexpr const Agent::_KeywordTable* kKeywords = kImapPopKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kImapPopColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kImapPopColumns);

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row&) {
    return std::make_unique<ZORQZImapAnchor>();
  }
  // Builds the second anchor type. Like makePattern, it ignores the filter values and the row.
  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makeSecondPattern(const Values&, const Row&) {
    return std::make_unique<ZORQZPopAnchor>();
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
  }
};

// ---- ZORQZMQM -------------------------------------------------------------------
constexpr Agent::_KeywordTable kQueueManagerKeywords[] = {
    {"qzqm_il", 1490, 0},  {"readya", 1450, 0},  {"unprocesseda", 1451, 0},  {"retrya", 1452, 0},  {"deada", 1453, 0},  {"readyb", 1454, 0},  {"unprocessedb", 1455, 0},  {"retryb", 1456, 0},  {"deadb", 1457, 0},  {"readyc", 1458, 0},  {"unprocessedc", 1459, 0},  {"retryc", 1460, 0},  {"deadc", 1461, 0},  {"readyd", 1462, 0},  {"unprocessedd", 1463, 0},  {"retryd", 1464, 0},  {"deadd", 1465, 0},  {"readye", 1466, 0},  {"unprocessede", 1467, 0},  {"retrye", 1468, 0},  {"deade", 1469, 0},  {"readyf", 1470, 0},  {"unprocessedf", 1471, 0},  {"retryf", 1472, 0},  {"deadf", 1473, 0},  {"readyg", 1474, 0},  {"unprocessedg", 1475, 0},  {"retryg", 1476, 0},  {"deadg", 1477, 0},  {"readyh", 1478, 0},  {"unprocessedh", 1479, 0},  {"retryh", 1480, 0},  {"deadh", 1481, 0},
    {nullptr, 0, 0},
};
// Thirty-two queue keywords (four for each of eight queues), plus instance level and the null
// terminator, make 34.
static_assert(std::size(kQueueManagerKeywords) == 34);

// The queue number and the four per-queue columns are not read from a sample id; fillPart writes
// them for each row.
constexpr ColumnSource kQueueManagerColumns[] = {
    ZOR_COMMON_COLUMNS,
    {"queue", Source::Special}, {"ready", Source::Special}, {"unproc", Source::Special},
    {"retry", Source::Special}, {"dead", Source::Special},  {"inst_level", Source::Value, 1490},
};

// Turns one sample into nine rows. fill stores all 32 queue values and clears the sums once. The
// total written by part 8 is right only when parts 0–7 have run since that fill.
struct QueueManagerTraits {
  using Base = zor_zorqzmqm_base;
  using Row = zor_zorqzmqm_data_t;
  static constexpr const char* kTable = "ZORQZMQM";
  static constexpr const char* kEntryName = "zorqzmqm";
  static constexpr const char* kTraceName = "zorqzmqm";
  static constexpr const char* kDumpName = nullptr;
  static constexpr bool kPrintsSelf = true;
  static constexpr const char* kUnit = "zor30AGT";
  static constexpr const char* kFunction = "zorqzmqm_AGENT_NAME :: TakeSample";
  static constexpr const char* kCallbackName = "zorqzmqm_AGENT_NAME::sampleCallback";
  static constexpr ZORSample::SampleType kSampleType = 80;
  // Eight queue rows followed by the total row.
  static constexpr int kRowsPerSample = 9;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM"};
  static constexpr const Agent::_KeywordTable* kKeywords = kQueueManagerKeywords;
  static_assert(zor::agents::sourcesMatchCatalogue<Base::kTableIndex>(kQueueManagerColumns));
  static constexpr auto kPlan = zor::agents::makePlan<Base::kTableIndex>(kQueueManagerColumns);

  // The 32 queue values as stored, and the running sums of the total row.
  struct EmitState {
    std::array<std::int32_t, 32> values;
    // Cleared by fill and advanced by every queueRowValues call. It is signed so that a negative
    // sum can be reported as -1.
    std::array<std::int32_t, 4> sums;
  };

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values&, const Row&) {
    return std::make_unique<ZORQZQueueManagerAnchor>();
  }
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName, EmitState& state) {
    zor::agents::fillRow<kPlan>(row.bytes, sample, server, systemName);
    // Sample ids 1450 to 1481 hold the queues in order, four per queue. For the second queue,
    // values[4..7] come from ids 1454–1457, which the keywords name readyb to deadb.
    for (int i = 0; i < 32; ++i)
      state.values[static_cast<std::size_t>(i)] = zor::agents::low32(sample.getNumericData(1450 + i));
    // Clearing here ties the total to this sample; without it, the total row would carry the sums
    // of the previous sample.
    state.sums = {};
  }
  // Empty: this table needs no work when a row is emitted.
  static void onEmit(Row&, EmitState&, std::int32_t) {}
  // part selects the row: 0–7 is a queue and 8 is the total. Because queueRowValues advances
  // state.sums, calling parts out of order changes the total.
  static void fillPart(Row& row, EmitState& state, int part) {
    const auto values = zor::agents::queueRowValues(state.values, state.sums, part);
    row.setInteger<"queue">(values.queue);
    row.setInteger<"ready">(values.values[0]);
    row.setInteger<"unproc">(values.values[1]);
    row.setInteger<"retry">(values.values[2]);
    row.setInteger<"dead">(values.values[3]);
  }
};

}  // namespace

// Row fillers for the three mail tables, in the order mail, IMAP/POP, queue manager. extern gives
// the const array external linkage so other files can name it.
extern const ZORRowFiller kMailFillers[] = {
    zor::agents::rowFillerOf<MailTraits>(),
    zor::agents::rowFillerOf<ImapPopTraits>(),
    zor::agents::rowFillerOf<QueueManagerTraits>(),
};

// Each agent class only inherits SampledTableAgent's constructors; all of its behaviour comes from
// its traits.
class zor_zorqzmsv_agent : public zor::agents::SampledTableAgent<MailTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorqzmip_agent : public zor::agents::SampledTableAgent<ImapPopTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorqzmqm_agent : public zor::agents::SampledTableAgent<QueueManagerTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

// Registers the three mail agents with the table registry.
void installMailTableAgents() {
  zor::tables::installTableAgent<zor_zorqzmsv_agent>();
  zor::tables::installTableAgent<zor_zorqzmip_agent>();
  zor::tables::installTableAgent<zor_zorqzmqm_agent>();
}
