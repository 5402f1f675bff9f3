// ZORAPSRV: one row per application server, from its application-server
// sample and the server's own state.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "appserver/ApplicationServer.h"
#include "model/ContainerAnchors.h"
#include "runtime/Utilities.h"
#include "samples/AppServerSample.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"

namespace {

using Agent = ZORAgent;

// Keyword rows for ZORAPSRV as {column, key, value type}, ended by a null-column row that stops
// any walk over them. Many type-1 rows are rate names reusing a type-0 counter's key, as
// rte_screat and num_screat both use 65; others, like rte_trans, have no type-0 twin here.
constexpr Agent::_KeywordTable kAppServerKeywords[] = {
    {"sessm_il", 58, 0},    {"otp_il", 60, 0},      {"jvm_il", 85, 0},      {"wc_thrd_il", 86, 0},
    {"to_thrd_il", 92, 0},  {"pid", 4, 0},          {"mem_free", 62, 0},    {"mem_total", 63, 0},
    {"mem_size", 64, 0},    {"num_screat", 65, 0},  {"num_sinval", 66, 0},  {"num_sfinal", 67, 0},
    {"avg_seslif", 68, 0},  {"sess_i_2_f", 69, 0},  {"avg_actses", 70, 0},  {"avg_livses", 71, 0},
    {"rte_screat", 65, 1},  {"rte_sinval", 66, 1},  {"rte_sfinal", 67, 1},  {"num_create", 72, 0},
    {"num_destry", 73, 0},  {"max_size", 77, 0},    {"num_actthr", 74, 0},  {"num_totthr", 75, 0},
    {"pct_timmax", 76, 0},  {"rte_create", 72, 1},  {"rte_destry", 73, 1},  {"status", 61, 0},
    {"num_cntr", 78, 0},    {"rte_instnt", 207, 1}, {"rte_trans", 129, 1},  {"rte_commit", 130, 1},
    {"rte_rb", 131, 1},     {"num_ccreat", 240, 0}, {"num_cdestr", 241, 0}, {"num_alloc", 242, 0},
    {"rte_error", 260, 1},  {"rte_req", 261, 1},    {"num_wc_crt", 79, 0},  {"num_wc_dst", 80, 0},
    {"max_wc_siz", 84, 0},  {"num_wc_ath", 81, 0},  {"num_wc_tth", 82, 0},  {"pct_wc_tmm", 83, 0},
    {"rte_wc_crt", 79, 1},  {"rte_wc_dst", 80, 1},  {"as_cpu", 316, 0},     {"num_to_crt", 87, 0},
    {"num_to_dst", 88, 0},  {"num_to_ath", 89, 0},  {"num_to_tth", 90, 0},  {"pct_to_tmm", 91, 0},
    {"rte_to_crt", 87, 1},  {"rte_to_dst", 88, 1},  {nullptr, 0, 0},
};

// Traits that plug ZORAPSRV into SampledTableAgent: names, sample type, filters and keywords as
// constants, plus a pattern factory and a hand-written fill, because several columns come from the
// server object rather than the sample.
struct AppServerTraits {
  using Base = zor_zorapsrv_base;
  using Row = zor_zorapsrv_data_t;
  static constexpr const char* kEntryName = "ZORAPPSRV";
  static constexpr const char* kTraceName = "ZORAPPSRV";
  static constexpr const char* kDumpName = "zorappsrv";
  static constexpr const char* kUnit = "ZOR05AGT";
  static constexpr const char* kFunction = "zor_zorapsrv_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 1;
  // Filter order matters: makePattern reads the server-name pattern from index 1, which lines up
  // with SERVER_NAM.
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM"};
  static constexpr const Agent::_KeywordTable* kKeywords = kAppServerKeywords;

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    // Only the server name shapes the anchor; the row argument is unused.
    return std::make_unique<ZORAppServerAnchor>(std::string_view(values[1]));
  }

  // Writes the 16-character start-time column. A start of 0 is treated like -1, the missing
  // marker, and either leaves the field as 16 blanks; any other value goes through putJavaTime
  // and, under dump tracing, is logged as its high and low 32-bit halves in hex.
  static void fillStartTime(Row& row, const ZORApplicationServerBase& server, RAS1_Unit& unit) {
    char* field = row.text<"stdate_tim">();
    std::memset(field, ' ', 16);
    long long start = server.getAppServerStartTime();
    const bool traced = RAS1_Flags(unit) & RAS1_DUMP;
    if (start == 0) {
      start = -1;
      if (traced) RAS1_Printf(unit, __LINE__, "Zero AppServer StartTime encountered");
    } else if (start == -1) {
      if (traced) RAS1_Printf(unit, __LINE__, "Missing AppServer StartTime value");
    }
    if (start == -1) return;
    zor::agents::putJavaTime(field, start);
    if (traced) {
      const auto bits = static_cast<std::uint64_t>(start);
      RAS1_Printf(unit, __LINE__, "Java time = %08X %08X, Display time = \"%.16s\"",
                  static_cast<unsigned>(bits >> 32), static_cast<unsigned>(bits & 0xFFFFFFFFu), field);
    }
  }

  static void fillPlatform(Row& row, const ZORApplicationServerBase& server, RAS1_Unit& unit) {
    // The platform property is reachable only through the concrete ZORApplicationServer; for any
    // other server type the cast gives null, the value is absent and the error trace fires.
    auto* concrete = dynamic_cast<ZORApplicationServer*>(const_cast<ZORApplicationServerBase*>(&server));
    const std::optional<std::string> value =
        concrete ? concrete->javaPropertyValue("appserver.platform") : std::nullopt;
    if (value) {
      if (RAS1_Flags(unit) & RAS1_DUMP)
        RAS1_Printf(unit, __LINE__, "Java property for appserver.platform is NAME(appserver.platform) VALUE(%s)",
                    ZORDebug_PrintUTF8(value->c_str()).c_str());
    } else if (RAS1_Flags(unit) & RAS1_ERROR) {
      RAS1_Printf(unit, __LINE__, "Java property not found for appserver.platform");
    }
    // An absent property writes an empty string, so hxs_vers is written on every sample, at most 8
    // bytes wide.
    zor::agents::putText(row.text<"hxs_vers">(), 8, value.value_or(std::string()));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    using zor::agents::low32;
    RAS1_Unit& unit = zor::agents::SampledTableAgent<AppServerTraits>::unit();
    // Common columns go first: int_time, read back below for the CPU figure, is only in the row
    // once they are written.
    zor::agents::fillCommonColumns(row, sample, server, systemName);
    row.setInteger<"pid">(low32(sample.getNumericData(4)));
    row.setInteger<"mem_free">(low32(sample.getNumericData(62)));
    row.setInteger<"mem_total">(low32(sample.getNumericData(63)));
    row.setInteger<"mem_size">(low32(sample.getNumericData(64)));
    row.setInteger<"status">(low32(sample.getNumericData(61)));
    row.setInteger<"as_cpu">(low32(sample.getNumericData(316)));
    row.setInteger<"jvm_il">(low32(sample.getNumericData(85)));
    row.setInteger<"srv_type">(static_cast<std::int32_t>(server.getAppServerType()));
    row.setInteger<"req_mon">(server.getRequestCollectLevel());
    row.setInteger<"req_srate">(server.getRequestCapturePercent());
    // The monitoring flags invert the suspension state: 1 while collection runs, 0 when suspended.
    row.setInteger<"res_mon">(server.isResourceDataCollectionSuspended() == 0 ? 1 : 0);
    row.setInteger<"gc_mon">(server.isGCDataCollectionSuspended() == 0 ? 1 : 0);
    fillStartTime(row, server, unit);
    // Both inputs are read back from the row, so as_cpu is already cut to 32 bits here.
    const std::int32_t interval = row.integer<"int_time">();
    const std::int32_t cpu = row.integer<"as_cpu">();
    std::int32_t percent = -1;
    // as_cpup is as_cpu divided by interval times processor count, left at -1 when the interval is
    // not positive or as_cpu is the absent marker -1. For example interval 60, as_cpu 1200 and 4
    // processors give a divisor of 240 and as_cpup 5; integer division drops any remainder.
    if (interval > 0 && cpu != -1) {
      const long long divisor = static_cast<long long>(interval) * ZORAppServerSample::getNumProcessors();
      // A zero processor count would make the divisor zero; the check keeps -1 instead of
      // dividing.
      if (divisor != 0) percent = low32(static_cast<long long>(cpu) / divisor);
    }
    row.setInteger<"as_cpup">(percent);
    fillPlatform(row, server, unit);
    // srvi_name is text from sample key 436, at most 8 bytes.
    zor::agents::putSampleText(row.text<"srvi_name">(), 8, sample, 436);
  }
};

}  // namespace

// The ZORAPSRV agent is the generic sampled agent over these traits, with its constructors
// inherited unchanged.
class zor_zorapsrv_agent : public zor::agents::SampledTableAgent<AppServerTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

void installAppServerTableAgent() { zor::tables::installTableAgent<zor_zorapsrv_agent>(); }
