// An EJB-table request over one server holding 100,000 EJB anchors in 1,000
// containers, read as stored data through the frame and the framework
// stand-in, unsorted and sorted by the pool get rate; against a plain scan
// copying 100,000 rows of the same size into a reserved vector, and into a
// new block with and without huge pages.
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

constexpr int kBeans = 100000;
constexpr std::size_t kRowBytes = 1012;
// The framework holds at most this many rows of one request; the rest go
// through the frame and AddData and are refused by the row buffer.
constexpr std::size_t kHeldRows = std::min<std::size_t>(kBeans, kRowBufferCeilingBytes / kRowBytes);

std::string bean(int i) {
  return zortest::Bytes()
      .header(2, 5)
      .numeric(20, 4000000000LL)
      .numeric(21, 60)
      .numeric(200, i % 4)
      .numeric(122, i)
      .numeric(52, 1)
      .text(6, "container" + std::to_string(i % 1000))
      .text(7, "bean" + std::to_string(i))
      .body();
}

const zorbench::RequestBenchWorld& world() {
  static const auto* w = [] {
    zortest::Batch batch;
    for (int i = 0; i < kBeans; ++i) batch.bodies.push_back(bean(i));
    return new zorbench::RequestBenchWorld("ZOREJB", "ejb", std::move(batch), "TOP;NEW_SAMP;1;COLUMN;bean_type;ROWS;1",
                                           kHeldRows);
  }();  // lives to the process's end, past the benchmarks
  return *w;
}

void runRequest(benchmark::State& state, const std::string& parma, std::size_t expected) {
  world().run(state, parma, expected, kBeans);
}

void BM_EjbRequest100k(benchmark::State& state) { runRequest(state, "TOP;NEW_SAMP;1", kHeldRows); }
BENCHMARK(BM_EjbRequest100k)->Unit(benchmark::kMillisecond);

// Rates need a previous sample: with one collection every rate is -1, so the
// sort weighs equal keys, which still files every bean once.
void BM_EjbRequest100kSorted(benchmark::State& state) {
  runRequest(state, "TOP;NEW_SAMP;1;COLUMN;rte_gets;ROWS;10", 10);
}
BENCHMARK(BM_EjbRequest100kSorted)->Unit(benchmark::kMillisecond);

// The reference: rows of the same size copied from plain structs into a
// reserved vector.
struct Bean {
  char server[256], container[64], name[128];
  std::int32_t values[38];
};

std::vector<Bean> beans() {
  std::vector<Bean> out(kBeans);
  for (int i = 0; i < kBeans; ++i) {
    std::snprintf(out[i].name, sizeof out[i].name, "bean%d", i);
    std::snprintf(out[i].container, sizeof out[i].container, "container%d", i % 1000);
    for (int v = 0; v < 38; ++v) out[i].values[v] = i + v;
  }
  return out;
}

// At the row's columns, as the table's row layout places them.
inline void copyRow(char* row, const Bean& b) {
  std::memcpy(row + 128, b.server, sizeof b.server);
  std::memcpy(row + 668, b.container, sizeof b.container);
  std::memcpy(row + 732, b.name, sizeof b.name);
  std::memcpy(row + 860, b.values, sizeof b.values);
}

void BM_ScanCopyEjb100k(benchmark::State& state) {
  const std::vector<Bean> from = beans();
  zorbench::runReservedCopy(state, kBeans, kRowBytes, [&](char* row, std::size_t i) { copyRow(row, from[i]); });
}
BENCHMARK(BM_ScanCopyEjb100k)->Unit(benchmark::kMillisecond);

// The same copy into a new block each round: the true floor of handing over
// 101 MB of new rows.
void BM_ScanCopyEjb100k_FreshBlock(benchmark::State& state) {
  const std::vector<Bean> from = beans();
  zorbench::runFreshBlockCopy(state, kBeans, kRowBytes, [&](char* row, std::size_t i) { copyRow(row, from[i]); });
}
BENCHMARK(BM_ScanCopyEjb100k_FreshBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
