// The web application tables: applications, servlets, servlet sessions,
// dynamic caches and cache templates.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "tables/agents/SampledTableFrame.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"

namespace {

using Agent = ZORAgent;
using zor::agents::low32;
using zor::agents::putText;

// A key's value (rule 6) or rate (rule 7) into an integer column.
#define ZOR_VALUE(name, key) row.template setInteger<name>(low32(sample.getNumericData(key)))
// Same as ZOR_VALUE but from the sample's rate for the key, so a key used by both a num_ and an
// rte_ column is read both ways. These macros expand inside each fill and rely on the names row,
// sample and Row being in scope there.
#define ZOR_RATE(name, key) row.template setInteger<name>(low32(sample.getRate(key)))
// Bounds the copied text by the generated column's own length, so a long sample string cannot run
// past the column. All three macros are undefined again after the last traits struct.
#define ZOR_TEXT(name, key) \
  zor::agents::putSampleText(row.template text<name>(), Row::template column<name>().length, sample, key)

// An integer filter value as the pattern takes it: the one written to the
// row (the wildcard when the request named none).
template <class Row>
std::uint32_t summaryOf(const Row& row) {
  // Reads the row, not the request's filter values, so the result is whatever the summary column
  // holds when makePattern is called; the column value is reinterpreted as unsigned. Only the
  // three traits that carry a SUMMARY filter use it.
  return static_cast<std::uint32_t>(row.template integer<"summary">());
}

// ---- ZORAPP -------------------------------------------------------------------------
constexpr Agent::_KeywordTable kApplicationKeywords[] = {
    {"serve_il", 57, 0},  {"num_errors", 260, 0}, {"num_req", 261, 0},  {"avg_creq", 262, 0},
    {"avg_rt", 263, 0},   {"num_svrlt", 265, 0},  {"num_reload", 266, 0}, {"summary", 17, 0},
    {"web_il", 268, 0},   {"websub_il", 269, 0},  {"rte_errors", 260, 1}, {"rte_req", 261, 1},
    {nullptr, 0, 0},
};

// Compile-time description of the application table that SampledTableAgent<ApplicationTraits> is
// built from: the generated row type, the sample type to read, the filter columns a request may
// name, and how to turn those filters into an anchor pattern and a sample into a row.
struct ApplicationTraits {
  using Base = zor_zorapp_base;
  using Row = zor_zorapp_data_t;
  // Identifying strings handed to the agent frame; kFunction repeats the name of the agent class
  // declared near the end of the file.
  static constexpr const char* kEntryName = "ZORAPP";
  static constexpr const char* kTraceName = "ZORAPP";
  static constexpr const char* kDumpName = "zorapp";
  static constexpr const char* kUnit = "ZOR10AGT";
  static constexpr const char* kFunction = "zor_zorapp_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 8;
  // Position matters: makePattern indexes the filter values by their place in this list, so
  // values[2] is VHOST_NAME and values[3] is APPL_NAME.
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "VHOST_NAME", "APPL_NAME", "SUMMARY"};
  // Each keyword entry pairs a column with a sample key and a kind, and the list ends at the null
  // entry; kind 0 entries match columns written with ZOR_VALUE and kind 1 entries those written
  // with ZOR_RATE for the same key.
  static constexpr const Agent::_KeywordTable* kKeywords = kApplicationKeywords;

  // ORIGINNODE and SERVER_NAM, at positions 0 and 1, are not passed to the anchor here.
  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row& row) {
    return std::make_unique<ZORApplicationAnchor>(std::string_view(values[2]), std::string_view(values[3]),
                                                  summaryOf(row));
  }

  // Common columns go first, then the table's own columns in the order shown; every integer goes
  // through low32 to fit the 32-bit integer column.
  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillCommonColumns(row, sample, server, systemName);
    // vhost_name and appl_name come from text keys 267 and 9, and the servlet rows read the same
    // two keys.
    ZOR_TEXT("vhost_name", 267);
    ZOR_TEXT("appl_name", 9);
    ZOR_VALUE("num_errors", 260);
    ZOR_VALUE("num_req", 261);
    ZOR_VALUE("avg_creq", 262);
    ZOR_VALUE("avg_rt", 263);
    ZOR_RATE("rte_errors", 260);
    ZOR_RATE("rte_req", 261);
    ZOR_VALUE("num_svrlt", 265);
    ZOR_VALUE("num_reload", 266);
    ZOR_VALUE("summary", 17);
    // iltype is a fixed constant per table rather than a sample value: 4 for applications and
    // servlets, 18 for sessions, 14 for both cache tables.
    row.template setInteger<"iltype">(4);
    ZOR_VALUE("web_il", 268);
    ZOR_VALUE("websub_il", 269);
  }
};

// ---- ZORSERVLT ----------------------------------------------------------------------
constexpr Agent::_KeywordTable kServletKeywords[] = {
    {"serve_il", 57, 0}, {"num_errors", 260, 0}, {"num_req", 261, 0},    {"avg_creq", 262, 0},
    {"avg_rt", 263, 0},  {"rte_errors", 260, 1}, {"rte_req", 261, 1},    {"svlt_type", 272, 0},
    {nullptr, 0, 0},
};

// Servlet table traits; its anchor is keyed by four names and the servlet type, and it has no
// summary column.
struct ServletTraits {
  using Base = zor_zorservlt_base;
  using Row = zor_zorservlt_data_t;
  static constexpr const char* kEntryName = "ZORSERVLT";
  static constexpr const char* kTraceName = "ZORSERVLT";
  static constexpr const char* kDumpName = "zorservlt";
  static constexpr const char* kUnit = "ZOR11AGT";
  static constexpr const char* kFunction = "zor_zorservlt_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 9;
  // Seven filters; values[2] to values[5] feed the anchor's four names, while the servlet type
  // comes from the row rather than from values[6].
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "VHOST_NAME", "APPL_NAME",
                                             "SVLT_NAME",  "JSPP_NAME",  "SVLT_TYPE"};
  static constexpr const Agent::_KeywordTable* kKeywords = kServletKeywords;

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row& row) {
    return std::make_unique<ZORServletAnchor>(std::string_view(values[2]), std::string_view(values[3]),
                                              std::string_view(values[4]), std::string_view(values[5]),
                                              static_cast<std::uint32_t>(row.template integer<"svlt_type">()));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillCommonColumns(row, sample, server, systemName);
    ZOR_VALUE("serve_il", 57);
    ZOR_TEXT("vhost_name", 267);
    ZOR_TEXT("appl_name", 9);
    ZOR_TEXT("svlt_name", 270);
    ZOR_TEXT("jspp_name", 271);
    ZOR_VALUE("num_errors", 260);
    ZOR_VALUE("num_req", 261);
    ZOR_VALUE("avg_creq", 262);
    ZOR_VALUE("avg_rt", 263);
    // load_time is a text column: the numeric sample value for key 264 is formatted by putJavaTime
    // instead of being stored as an integer.
    zor::agents::putJavaTime(row.template text<"load_time">(), sample.getNumericData(264));
    ZOR_RATE("rte_errors", 260);
    ZOR_RATE("rte_req", 261);
    ZOR_VALUE("svlt_type", 272);
    row.template setInteger<"iltype">(4);
  }
};

// ---- ZORSERVS -----------------------------------------------------------------------
constexpr Agent::_KeywordTable kSessionKeywords[] = {
    {"servses_il", 58, 0},   {"num_screat", 1258, 0}, {"rte_screat", 1258, 1}, {"num_sinval", 1259, 0},
    {"rte_sinval", 1259, 1}, {"avg_slifet", 1260, 0}, {"avg_actses", 1261, 0}, {"avg_livses", 1262, 0},
    {"num_norm", 1263, 0},   {"rte_norm", 1263, 1},   {"num_cdisc", 1264, 0},  {"rte_cdisc", 1264, 1},
    {"read_time", 1265, 0},  {"read_size", 1266, 0},  {"write_time", 1267, 0}, {"write_size", 1268, 0},
    {"num_affbrk", 1269, 0}, {"rte_affbrk", 1269, 1}, {"tot_sess", 1271, 0},   {"avg_sess", 1272, 0},
    {"min_sess", 1273, 0},   {"max_sess", 1274, 0},   {"lact_time", 1275, 0},  {"num_nosesr", 1277, 0},
    {"rte_nosesr", 1277, 1}, {"summary", 17, 0},      {nullptr, 0, 0},
};

}  // namespace

// "H:MM:SS.mmm" of milliseconds, hours unbounded, in 64-bit integers so that
// long idle times neither wrap nor turn negative; a negative or absent value
// gives "00:00:00.000".
std::string zorElapsedTimeText(long long milliseconds) {
  // Checked before any division, since / and % on a negative count would give negative fields.
  if (milliseconds < 0) return "00:00:00.000";
  // 40 bytes holds the widest result: the largest long long gives an hours field of 13 digits,
  // plus 10 characters for the rest and the terminator.
  char text[40];
  // Example: 3723004 ms is 1 hour with 123004 left, which is 2 minutes with 3004 left, which is 3
  // seconds and 4 ms, so "01:02:03.004"; hours past 99 simply widen the field.
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", milliseconds / 3600000,
                (milliseconds % 3600000) / 60000, (milliseconds % 60000) / 1000, milliseconds % 1000);
  // The char buffer converts into the returned std::string, so no pointer to the stack array
  // escapes.
  return text;
}

namespace {

// Same shape as ApplicationTraits, for servlet sessions; kDumpsSample is an option flag that only
// this table in the file sets, and its effect is decided by SampledTableAgent.
struct SessionTraits {
  using Base = zor_zorservs_base;
  using Row = zor_zorservs_data_t;
  static constexpr const char* kEntryName = "ZORSERVS";
  static constexpr const char* kTraceName = "ZORSERVS";
  static constexpr const char* kDumpName = "zorservs";
  static constexpr const char* kUnit = "ZOR13AGT";
  static constexpr const char* kFunction = "zor_zorservs_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 72;
  // values[2] is WAPPL_NAME by position; SUMMARY is taken from the row through summaryOf.
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "WAPPL_NAME", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kSessionKeywords;
  static constexpr bool kDumpsSample = true;

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row& row) {
    return std::make_unique<ZORServletSessionsAnchor>(std::string_view(values[2]), summaryOf(row));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillCommonColumns(row, sample, server, systemName);
    row.template setInteger<"iltype">(18);
    ZOR_VALUE("servses_il", 58);
    // The web application name is filled from key 9, the same key the application and servlet
    // tables use for appl_name.
    ZOR_TEXT("wappl_name", 9);
    ZOR_VALUE("summary", 17);
    ZOR_VALUE("num_screat", 1258);
    ZOR_RATE("rte_screat", 1258);
    ZOR_VALUE("num_sinval", 1259);
    ZOR_RATE("rte_sinval", 1259);
    ZOR_VALUE("avg_slifet", 1260);
    ZOR_VALUE("avg_actses", 1261);
    ZOR_VALUE("avg_livses", 1262);
    ZOR_VALUE("num_norm", 1263);
    ZOR_RATE("rte_norm", 1263);
    ZOR_VALUE("num_cdisc", 1264);
    ZOR_RATE("rte_cdisc", 1264);
    ZOR_VALUE("read_time", 1265);
    ZOR_VALUE("read_size", 1266);
    ZOR_VALUE("write_time", 1267);
    ZOR_VALUE("write_size", 1268);
    ZOR_VALUE("num_affbrk", 1269);
    ZOR_RATE("rte_affbrk", 1269);
    // Unlike ZOR_TEXT, the idle time is formatted by zorElapsedTimeText and copied with an
    // explicit 16-byte limit instead of the column's declared length.
    putText(row.template text<"lact_time">(), 16, zorElapsedTimeText(sample.getNumericData(1275)));
    ZOR_VALUE("num_nosesr", 1277);
    ZOR_RATE("rte_nosesr", 1277);
    ZOR_VALUE("tot_sess", 1271);
    ZOR_VALUE("avg_sess", 1272);
    ZOR_VALUE("min_sess", 1273);
    ZOR_VALUE("max_sess", 1274);
  }
};

// ---- ZORCACHE -----------------------------------------------------------------------
constexpr Agent::_KeywordTable kCacheKeywords[] = {
    {"cache_il", 1200, 0},   {"max_size", 1201, 0}, {"cache_size", 1202, 0},
    {"total_tout", 1203, 0}, {"rte_ttout", 1203, 1}, {nullptr, 0, 0},
};

// Cache table traits: a single CONT_NAME filter beyond node and server names and no summary
// column, so makePattern ignores the row.
struct CacheTraits {
  using Base = zor_zorcache_base;
  using Row = zor_zorcache_data_t;
  static constexpr const char* kEntryName = "ZORCACHE";
  static constexpr const char* kTraceName = "ZORCACHE";
  static constexpr const char* kDumpName = "zorcache";
  static constexpr const char* kUnit = "ZOR14AGT";
  static constexpr const char* kFunction = "zor_zorcache_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 67;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CONT_NAME"};
  static constexpr const Agent::_KeywordTable* kKeywords = kCacheKeywords;

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row&) {
    return std::make_unique<ZORCacheAnchor>(std::string_view(values[2]));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillCommonColumns(row, sample, server, systemName);
    row.template setInteger<"iltype">(14);
    // cache_il here and cachet_il in the template table both read key 1200.
    ZOR_VALUE("cache_il", 1200);
    ZOR_VALUE("max_size", 1201);
    ZOR_VALUE("cache_size", 1202);
    ZOR_VALUE("total_tout", 1203);
    ZOR_RATE("rte_ttout", 1203);
  }
};

// ---- ZORCACHT -----------------------------------------------------------------------
constexpr Agent::_KeywordTable kCacheTemplateKeywords[] = {
    {"cachet_il", 1200, 0},  {"num_dishit", 1206, 0}, {"rte_dishit", 1206, 1}, {"num_memhit", 1207, 0},
    {"rte_memhit", 1207, 1}, {"num_remhit", 1208, 0}, {"rte_remhit", 1208, 1}, {"num_expinv", 1209, 0},
    {"rte_expinv", 1209, 1}, {"num_lruinv", 1210, 0}, {"rte_lruinv", 1210, 1}, {"num_tout", 1211, 0},
    {"rte_tout", 1211, 1},   {"num_create", 1212, 0}, {"pct_used", 1222, 0},   {"num_misses", 1213, 0},
    {"rte_misses", 1213, 1}, {"num_creqs", 1214, 0},  {"rte_creqs", 1214, 1},  {"num_jvmreq", 1215, 0},
    {"rte_jvmreq", 1215, 1}, {"num_meminv", 1216, 0}, {"rte_meminv", 1216, 1}, {"num_disinv", 1217, 0},
    {"rte_disinv", 1217, 1}, {"num_locinv", 1219, 0}, {"rte_locinv", 1219, 1}, {"num_reminv", 1220, 0},
    {"rte_reminv", 1220, 1}, {"num_rcreat", 1221, 0}, {"rte_rcreat", 1221, 1}, {"summary", 17, 0},
    {nullptr, 0, 0},
};

// Cache template traits; kNumbersRows is an option flag read by SampledTableAgent and set only
// here in this file.
struct CacheTemplateTraits {
  using Base = zor_zorcacht_base;
  using Row = zor_zorcacht_data_t;
  static constexpr const char* kEntryName = "ZORCACHT";
  static constexpr const char* kTraceName = "ZORCACHT";
  static constexpr const char* kDumpName = "zorcacht";
  static constexpr const char* kUnit = "ZOR16AGT";
  static constexpr const char* kFunction = "zor_zorcacht_agent :: TakeSample";
  static constexpr ZORSample::SampleType kSampleType = 68;
  static constexpr const char* kFilters[] = {"ORIGINNODE", "SERVER_NAM", "CACHET_NAM", "SUMMARY"};
  static constexpr const Agent::_KeywordTable* kKeywords = kCacheTemplateKeywords;
  static constexpr bool kNumbersRows = true;

  template <class Values>
  static std::unique_ptr<ZORResourceAnchor> makePattern(const Values& values, const Row& row) {
    return std::make_unique<ZORCacheTemplateAnchor>(std::string_view(values[2]), summaryOf(row));
  }

  static void fill(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                   std::string_view systemName) {
    zor::agents::fillCommonColumns(row, sample, server, systemName);
    row.template setInteger<"iltype">(14);
    ZOR_VALUE("cachet_il", 1200);
    ZOR_VALUE("summary", 17);
    // The template name is text from key 1205; it is also the CACHET_NAM filter that makePattern
    // passes from values[2].
    ZOR_TEXT("cachet_nam", 1205);
    ZOR_VALUE("num_dishit", 1206);
    ZOR_RATE("rte_dishit", 1206);
    ZOR_VALUE("num_memhit", 1207);
    ZOR_RATE("rte_memhit", 1207);
    ZOR_VALUE("num_remhit", 1208);
    ZOR_RATE("rte_remhit", 1208);
    ZOR_VALUE("num_expinv", 1209);
    ZOR_RATE("rte_expinv", 1209);
    ZOR_VALUE("num_lruinv", 1210);
    ZOR_RATE("rte_lruinv", 1210);
    ZOR_VALUE("num_tout", 1211);
    ZOR_RATE("rte_tout", 1211);
    ZOR_VALUE("num_create", 1212);
    ZOR_VALUE("num_misses", 1213);
    ZOR_RATE("rte_misses", 1213);
    ZOR_VALUE("num_creqs", 1214);
    ZOR_RATE("rte_creqs", 1214);
    ZOR_VALUE("num_jvmreq", 1215);
    ZOR_RATE("rte_jvmreq", 1215);
    ZOR_VALUE("num_meminv", 1216);
    ZOR_RATE("rte_meminv", 1216);
    ZOR_VALUE("num_disinv", 1217);
    ZOR_RATE("rte_disinv", 1217);
    ZOR_VALUE("num_locinv", 1219);
    ZOR_RATE("rte_locinv", 1219);
    ZOR_VALUE("num_reminv", 1220);
    ZOR_RATE("rte_reminv", 1220);
    ZOR_VALUE("num_rcreat", 1221);
    ZOR_RATE("rte_rcreat", 1221);
  }
};

#undef ZOR_VALUE
#undef ZOR_RATE
#undef ZOR_TEXT

}  // namespace

// Each agent class adds nothing but the inherited constructors; all table behaviour comes from its
// traits.
class zor_zorapp_agent : public zor::agents::SampledTableAgent<ApplicationTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorservlt_agent : public zor::agents::SampledTableAgent<ServletTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorservs_agent : public zor::agents::SampledTableAgent<SessionTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorcache_agent : public zor::agents::SampledTableAgent<CacheTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};
class zor_zorcacht_agent : public zor::agents::SampledTableAgent<CacheTemplateTraits> {
 public:
  using SampledTableAgent::SampledTableAgent;
};

// Registers the five agents with the table layer, one per traits struct defined above.
void installWebTableAgents() {
  zor::tables::installTableAgent<zor_zorapp_agent>();
  zor::tables::installTableAgent<zor_zorservlt_agent>();
  zor::tables::installTableAgent<zor_zorservs_agent>();
  zor::tables::installTableAgent<zor_zorcache_agent>();
  zor::tables::installTableAgent<zor_zorcacht_agent>();
}

// These three functions give other code the servlet filter names, their count (seven, from
// std::size on the array) and the null-terminated servlet keyword table, while the traits stay in
// the anonymous namespace.
const char* const* zorServletFilterColumns() { return ServletTraits::kFilters; }
std::size_t zorServletFilterCount() { return std::size(ServletTraits::kFilters); }
const ZORAgent::_KeywordTable* zorServletKeywords() { return kServletKeywords; }
