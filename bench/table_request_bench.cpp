// A servlet-table request over one server holding 100,000 servlet anchors,
// opened in-process the way the operator endpoint opens it, with the
// component trace on; against a plain copy of the same values into rows of
// a reserved vector, and into a new block with and without huge pages.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/Agent.h"
#include "appserver/ApplicationContext.h"
#include "platform/Ctira.h"
#include "platform/Framework.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tables/agents/TableAgents.h"
#include "bench/RequestBenchWorld.h"
#include "tests/support/ScriptedCollector.h"

namespace {

constexpr int kServlets = 100000;
constexpr std::size_t kRowBytes = 1160;
// The framework holds at most this many rows of one request; the rest go
// through the frame and AddData and are refused by the row buffer.
constexpr std::size_t kHeldRows = std::min<std::size_t>(kServlets, kRowBufferCeilingBytes / kRowBytes);

std::string servlet(int i) {
  return zortest::Bytes()
      .header(2, 9)
      .numeric(20, 4000000000LL)
      .numeric(21, 60)
      .numeric(272, i % 2)
      .numeric(261, i)
      .numeric(262, i % 7)
      .numeric(264, 1700000000000LL)
      .text(9, "/application" + std::to_string(i % 50))
      .text(267, "host")
      .text(270, "servlet" + std::to_string(i))
      .text(271, "/path/page" + std::to_string(i) + ".jsp")
      .body();
}

const zorbench::RequestBenchWorld& world() {
  static const auto* w = [] {
    zortest::Batch batch;
    for (int i = 0; i < kServlets; ++i) batch.bodies.push_back(servlet(i));
    return new zorbench::RequestBenchWorld("ZORSERVLT", "table", std::move(batch), "TOP;NEW_SAMP;1;COLUMN;num_req;ROWS;1",
                                           kHeldRows);
  }();  // lives to the process's end, past the benchmarks
  return *w;
}

void runRequest(benchmark::State& state, const std::string& parma, std::size_t expected) {
  world().run(state, parma, expected, kServlets);
}

void BM_ServletRequest100k(benchmark::State& state) { runRequest(state, "TOP;NEW_SAMP;1", kHeldRows); }
BENCHMARK(BM_ServletRequest100k)->Unit(benchmark::kMillisecond);

void BM_ServletRequest100kTop50(benchmark::State& state) {
  runRequest(state, "TOP;NEW_SAMP;1;COLUMN;num_req;ROWS;50", 50);
}
BENCHMARK(BM_ServletRequest100kTop50)->Unit(benchmark::kMillisecond);

// The reference: the same values as plain structs copied into rows of a
// reserved vector.
struct Servlet {
  char server[256], application[128], host[64], name[128], jsp[128];
  std::int32_t values[9];
};

std::vector<Servlet> servlets() {
  std::vector<Servlet> out(kServlets);
  for (int i = 0; i < kServlets; ++i) {
    std::snprintf(out[i].name, sizeof out[i].name, "servlet%d", i);
    std::snprintf(out[i].application, sizeof out[i].application, "/application%d", i % 50);
    for (int v = 0; v < 9; ++v) out[i].values[v] = i + v;
  }
  return out;
}

// At the row's columns, as the table's row layout places them.
inline void copyRow(char* row, const Servlet& s) {
  std::memcpy(row + 128, s.server, sizeof s.server);
  std::memcpy(row + 664, s.host, sizeof s.host);
  std::memcpy(row + 728, s.application, sizeof s.application);
  std::memcpy(row + 856, s.name, sizeof s.name);
  std::memcpy(row + 984, s.jsp, sizeof s.jsp);
  std::memcpy(row + 1112, s.values, sizeof s.values);
}

void BM_ScanCopy100k(benchmark::State& state) {
  const std::vector<Servlet> from = servlets();
  zorbench::runReservedCopy(state, kServlets, kRowBytes, [&](char* row, std::size_t i) { copyRow(row, from[i]); });
}
BENCHMARK(BM_ScanCopy100k)->Unit(benchmark::kMillisecond);

// The same copy into a new block each round: the true floor of handing over
// 116 MB of new rows.
void BM_ScanCopy100k_FreshBlock(benchmark::State& state) {
  const std::vector<Servlet> from = servlets();
  zorbench::runFreshBlockCopy(state, kServlets, kRowBytes, [&](char* row, std::size_t i) { copyRow(row, from[i]); });
}
BENCHMARK(BM_ScanCopy100k_FreshBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
