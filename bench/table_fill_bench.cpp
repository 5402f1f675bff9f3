// Row fills of the sampled tables: one sample into the row buffer, no
// insertion, per table; against the EJB row written in straight-line code.
// Short names over a list of 4,096 carried long names, 64 rows an answer, against
// names that need none;
// the activity type name from the catalogue against a type without one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appserver/ApplicationServer.h"
#include "appserver/ShortNameList.h"
#include "platform/Ctira.h"
#include "platform/Ira.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tables/agents/RowFilling.h"
#include "tables/agents/TableAgents.h"
#include "tables/agents/TableSpecials.h"
#include "tables/generated/Tables.h"
#include "transport/Buffer.h"
#include "transport/Sample.h"

namespace {

// A server whose capture percent is set, as its collector's answer sets it.
class FixedPercentServer : public ZORApplicationServer {
 public:
  // Fixes the server's name, paths and platform; only the capture percent varies, and the override
  // below returns it unchanged.
  FixedPercentServer(const char* platform, int percent)
      : ZORApplicationServer("server1", "/opt/s", "/w", "srv1:host1:ZORS", platform, "en_US", nullptr,
                             ZORApplicationServerBase::SupportedServer, nullptr, 0),
        percent_(percent) {}
  int getRequestCapturePercent() const override { return percent_; }

 private:
  int percent_;
};

// Shared setup: the lock layer is initialised before the environment, and the sample types are
// registered so that decoding a body yields the class of its type.
struct World {
  World() {
    ZORLock::init();
    env = std::make_unique<ZORAgentEnvironment>();
    registerSampleTypes();
    server = std::make_unique<FixedPercentServer>("hxs70.0.1", 2);
  }
  std::unique_ptr<ZORAgentEnvironment> env;
  std::unique_ptr<FixedPercentServer> server;
};

// Built on the first call and shared by every benchmark and thread; function-local static
// initialisation runs the constructor once, even under the four-thread run.
World& world() {
  static World w;
  return w;
}

// Big-endian fields of a collector's sample body.
struct Body {
  std::string bytes;
  // Big-endian: the high byte goes first, so 0x0102 becomes the bytes 01 02.
  void u16(unsigned v) {
    bytes.push_back(static_cast<char>(v >> 8));
    bytes.push_back(static_cast<char>(v));
  }
  // Two halves, high first: 0x00010002 becomes 00 01 00 02.
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  // A numeric field is type 1, the key, then eight value bytes; a negative value goes out as its
  // two's complement bit pattern.
  void numeric(std::uint32_t key, std::int64_t value) {
    u32(1);
    u32(key);
    u64(static_cast<std::uint64_t>(value));
  }
  // A text field is type 2, the key, a 32-bit length and the raw bytes, with no terminator.
  void text(std::uint32_t key, const std::string& s) {
    u32(2);
    u32(key);
    u32(static_cast<std::uint32_t>(s.size()));
    bytes += s;
  }
};

// Every numeric key the tables read; key 750 takes the activity type in place of a counter value.
constexpr int kKeys[] = {4,    17,   52,   54,   55,   56,   59,   120,  121,  122,  123,  124,  125,  126,  128,  136,
                         163,  164,  174,  175,  176,  177,  178,  179,  180,  181,  182,  200,  201,  202,  203,  204,
                         205,  206,  207,  208,  209,  210,  211,  212,  213,  240,  241,  242,  243,  244,  245,  246,
                         247,  248,  249,  250,  251,  252,  341,  342,  350,  352,  353,  354,  355,  356,  357,  358,
                         370,  371,  372,  373,  374,  375,  376,  377,  378,  379,  380,  381,  382,  383,  384,  385,
                         386,  387,  388,  700,  703,  704,  705,  714,  715,  716,  717,  718,  719,  720,  721,  722,
                         723,  731,  738,  739,  750,  753,  754,  755,  761,  763,  783,  784,  785,  786,  787,  788,
                         789,  802,  803,  804,  805,  806,  807,  808,  820,  821,  1061, 1062, 1063, 1065, 1066, 1067,
                         1068, 1069, 1070, 1071, 1072, 1073, 1074, 1075, 1076, 1077, 1078, 1079, 1080, 1081, 1082, 1083,
                         1084, 1085, 1086, 1087, 1088, 1230, 1231, 1232, 1233, 1234, 1235, 1236, 1237, 1238, 1239, 1240,
                         1241, 1242, 1243, 1244, 1246, 1280, 1281, 1282, 1283, 1284, 1285, 1286, 1287, 1288, 1289, 1290,
                         1291, 1292, 1296, 1410, 1420, 1430, 1440, 1441, 1446, 1450, 1460, 1470, 1481, 1490};

// A sample of the type with every key the tables read, rated against an
// earlier one.
std::unique_ptr<ZORSample> makeSample(int type, const std::string& poolName = "jdbc/orders",
                                      long long activityType = 4) {
  // Each body gets key 20 (a time that moves by `seconds`), key 21 set to 60, every key in kKeys,
  // twelve texts named after their keys and the pool name under key 8. The dynamic_cast yields
  // null when the decoded record is not a sample.
  auto build = [&](long long base, long long seconds) {
    Body body;
    body.u16(2);
    body.u16(2);
    body.u32(static_cast<std::uint32_t>(type));
    body.numeric(20, 1700000000LL + 2177452800LL + seconds);
    body.numeric(21, 60);
    for (int key : kKeys) body.numeric(static_cast<std::uint32_t>(key), key == 750 ? activityType : base * 3 + key);
    for (int key : {6, 7, 701, 702, 751, 752, 781, 782, 800, 801, 1245, 1295}) body.text(static_cast<std::uint32_t>(key), "name-" + std::to_string(key));
    body.text(8, poolName);
    ZORBuffer buffer(body.bytes);
    return std::unique_ptr<ZORSample>(dynamic_cast<ZORSample*>(ZORTransportableData::buildFromBuffer(buffer)));
  };
  // Counters are base * 3 + key: key 4 is 34 in the earlier sample and 64 in the later one, so
  // every counter grows by 30 over the 60 seconds.
  auto previous = build(10, 0);
  auto current = build(20, 60);
  // Rates only when both bodies decoded; a null current sample makes the caller skip.
  if (current && previous) current->calculateRates(previous.get());
  return current;
}

// range(0) picks a filler; the sample is built with the first type that filler accepts.
void BM_FillRow(benchmark::State& state) {
  World& w = world();
  const ZORRowFiller& filler = zorRowFillers()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(filler.table);
  auto sample = makeSample(filler.sampleTypes[0]);
  if (!sample) {
    state.SkipWithError("no sample");
    return;
  }
  // The vector zero-fills the row once; each round overwrites it in place.
  std::vector<char> row(filler.rowBytes);
  for (auto _ : state) {
    filler.fill(row.data(), *sample, *w.server, "host1");
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
}
// Indices 0 to 19 inclusive, so zorRowFillers() needs at least 20 entries.
BENCHMARK(BM_FillRow)->DenseRange(0, 19);

// The EJB row as straight-line code: every column written in place.
void BM_FillEjbByHand(benchmark::State& state) {
  using zor::agents::low32;
  using zor::agents::putText;
  World& w = world();
  auto sample = makeSample(5);
  // Value-initialised, so columns this loop never writes stay zero.
  zor_zorejb_data_t row{};
  const ZORSample& s = *sample;
  const ZORApplicationServerBase& server = *w.server;
// V stores the low 32 bits of a counter and R the low 32 bits of its rate; most R columns reuse a
// V column's key.
#define V(name, key) row.setInteger<name>(low32(s.getNumericData(key)))
#define R(name, key) row.setInteger<name>(low32(s.getRate(key)))
  for (auto _ : state) {
    // The common columns come first in every round, as a filler would write them.
    zor::agents::fillCommonColumns(row, s, server, "host1");
    V("bean_il", 52); V("bop_il", 56);
    putText(row.text<"cont_name">(), 64, s.getStringData(6));
    putText(row.text<"bean_name">(), 128, s.getStringData(7));
    V("bean_type", 200); V("num_create", 201); V("num_remove", 202); V("num_passiv", 203); V("num_activ", 204);
    V("num_load", 205); V("num_store", 206); V("num_instnt", 207); V("num_dstry", 208); V("num_bactiv", 209);
    V("num_blive", 210); V("mthd_rt", 120); V("mthd_calls", 121); V("mthd_load", 211); R("rte_create", 201);
    R("rte_remove", 202); R("rte_passiv", 203); R("rte_activ", 204); R("rte_load", 205); R("rte_store", 206);
    R("rte_instnt", 207); R("rte_dstry", 208); R("rte_mt_cal", 121); V("num_gets", 122); V("num_get_fn", 123);
    V("num_put", 124); V("num_put_ds", 125); V("num_drain", 126); V("avg_dr_sz", 136); V("pool_size", 128);
    R("rte_gets", 122); R("rte_get_fn", 123); R("rte_put", 124); R("rte_put_ds", 125); R("rte_drain", 126);
    row.setInteger<"iltype">(7);
    V("avg_cr_tim", 212); V("avg_rm_tim", 213);
    benchmark::DoNotOptimize(row.bytes);
    benchmark::ClobberMemory();
  }
#undef V
#undef R
}
BENCHMARK(BM_FillEjbByHand);

// A DB-pool fill and its short name over a list of 4,096 names that stored
// resources carry, each answer 64 rows: range(0) is the name length (40
// needs a number, 20 does not).
ZORShortNameList& sharedNames() {
  // One list for every BM_ShortNames run, threads included, so the 4,096 names are carried once
  // per process.
  static ZORShortNameList list;
  return list;
}

void BM_ShortNames(benchmark::State& state) {
  World& w = world();
  const auto length = static_cast<std::size_t>(state.range(0));
  // The static lambda runs once: names "jdbc/pool-0" to "jdbc/pool-4095", each padded with 'x' to
  // 40 bytes.
  static const bool filled = [] {
    for (std::size_t i = 0; i < 4096; ++i) {
      std::string name = "jdbc/pool-" + std::to_string(i);
      name.resize(40, 'x');
      sharedNames().carry(name);
    }
    return true;
  }();
  (void)filled;
  std::vector<std::string> names;
  // Indices i * 60 run from 0 to 3780, all inside the carried range; at length 40, name 63 is
  // "jdbc/pool-3780" padded to 40 bytes, equal to a carried name, while at length 20 it ends after
  // six 'x' and matches none.
  for (int i = 0; i < 64; ++i) {
    std::string name = "jdbc/pool-" + std::to_string(i * 60);
    name.resize(length, 'x');
    names.push_back(name);
  }
  std::vector<std::unique_ptr<ZORSample>> samples;
  for (const auto& name : names) samples.push_back(makeSample(7, name));
  const ZORRowFiller& filler = zorRowFillers()[4];
  std::vector<char> row(filler.rowBytes);
  std::size_t i = 0;
  // The shown set covers one answer: it is replaced every 64 rounds, when i & 63 returns to zero,
  // and the first replacement comes before any row is filled.
  auto shown = std::make_unique<zor::agents::ShortNamesShown>();
  for (auto _ : state) {
    if ((i & 63) == 0) shown = std::make_unique<zor::agents::ShortNamesShown>();
    // Cycles through the 64 samples, one row per round.
    const ZORSample& s = *samples[i++ & 63];
    filler.fill(row.data(), s, *w.server, "host1");
    // The short name is at most 32 bytes and is written over the dssh_name column that the fill
    // left.
    const std::string shortName =
        zor::agents::shortNameFor(s.getStringData(8), &sharedNames(), 32, nullptr, "DataSourceName", *shown);
    zor::agents::putText(row.data() + zor_zordbconp_data_t::column<"dssh_name">().offset, 32, shortName);
    benchmark::DoNotOptimize(row.data());
  }
}
BENCHMARK(BM_ShortNames)->Arg(20)->Arg(40);
// Four threads each build their own names and samples but share one list.
BENCHMARK(BM_ShortNames)->Arg(40)->Threads(4);

// ZORREQSEL with activity type 4 (a catalogue lookup) against type 14 (none).
void BM_ReqSelActivityName(benchmark::State& state) {
  World& w = world();
  // range(0) becomes the value of key 750 in both bodies.
  auto sample = makeSample(32, "jdbc/orders", state.range(0));
  const ZORRowFiller& filler = zorRowFillers()[10];
  std::vector<char> row(filler.rowBytes);
  for (auto _ : state) {
    filler.fill(row.data(), *sample, *w.server, "host1");
    benchmark::DoNotOptimize(row.data());
  }
}
// Type 4 takes the catalogue lookup and type 14 has none.
BENCHMARK(BM_ReqSelActivityName)->Arg(4)->Arg(14);

}  // namespace
