// An EJB-table request over one server holding 100,000 EJB anchors in 1,000
// containers, read as stored data through the frame and the framework
// stand-in, unsorted and sorted by the pool get rate; against a plain scan
// copying 100,000 rows of the same size into a reserved vector.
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
#include "tests/support/ScriptedCollector.h"

namespace {

constexpr int kBeans = 100000;
constexpr std::size_t kRowBytes = 1012;
// The framework holds at most this many rows of one request; the rest go
// through the frame and AddData and are refused by the row buffer.
constexpr std::size_t kHeldRows = std::min<std::size_t>(kBeans, kRowBufferCeilingBytes / kRowBytes);

unsigned short freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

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

// One agent with one adopted collector whose first batch stored the beans.
struct World {
  std::unique_ptr<ZORAgent> agent;
  std::unique_ptr<zortest::ScriptedCollector> collector;
  bool ready = false;

  World() {
    ZORLock::init();
    registerSampleTypes();
    registerTableAgents();
    const auto dir = std::filesystem::temp_directory_path() / ("zor_ejb_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string name = std::string(host).substr(0, std::string(host).find('.'));
    const unsigned short port = freePort();
    std::ofstream(dir / (name + "_zr.cfg")) << "[Advanced_Agent_Config]\nZOR_PORT=" << port
                                            << "\n[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n";
    ::setenv("ZOR_CONFIG_DIR", dir.c_str(), 1);
    ZORAgent::kRegistryLoadDelaySeconds.store(0);
    agent = std::make_unique<ZORAgent>(nullptr);
    agent->getRegistry()->start();
    ZORAgent::LoadAgents();
    zortest::Batch batch;
    for (int i = 0; i < kBeans; ++i) batch.bodies.push_back(bean(i));
    collector = std::make_unique<zortest::ScriptedCollector>(port);
    collector->setDefaultBatch(batch);
    collector->sendPing(zortest::PingFields{});
    collector->readAnswer(30000);
    collector->start();
    for (int i = 0; i < 1200 && !ready; ++i) {
      ready = request("TOP;NEW_SAMP;1;COLUMN;bean_type;ROWS;1").count == 1 && request("TOP;NEW_SAMP;1").count == kHeldRows;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::filesystem::remove_all(dir);
  }

  static zor::framework::SampledRows request(const std::string& parma) {
    zor::framework::RequestOptions options;
    options.table = "ZOREJB";
    options.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, parma)};
    return zor::framework::sampleTable(options);
  }
};

World& world() {
  static World* w = new World();  // lives to the process's end, past the benchmarks
  return *w;
}

void runRequest(benchmark::State& state, const std::string& parma, std::size_t expected) {
  World& w = world();
  if (!w.ready) {
    state.SkipWithError("the beans were not stored");
    return;
  }
  for (auto _ : state) {
    auto answer = World::request(parma);
    if (answer.count != expected) state.SkipWithError("unexpected row count");
    benchmark::DoNotOptimize(answer.rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kBeans);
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

void BM_ScanCopyEjb100k(benchmark::State& state) {
  std::vector<Bean> beans(kBeans);
  for (int i = 0; i < kBeans; ++i) {
    std::snprintf(beans[i].name, sizeof beans[i].name, "bean%d", i);
    std::snprintf(beans[i].container, sizeof beans[i].container, "container%d", i % 1000);
    for (int v = 0; v < 38; ++v) beans[i].values[v] = i + v;
  }
  std::vector<char> rows;
  rows.reserve(static_cast<std::size_t>(kBeans) * kRowBytes);
  for (auto _ : state) {
    rows.clear();
    for (const Bean& b : beans) {
      const std::size_t at = rows.size();
      rows.resize(at + kRowBytes);
      char* row = rows.data() + at;
      std::memcpy(row + 128, b.server, sizeof b.server);
      std::memcpy(row + 668, b.container, sizeof b.container);
      std::memcpy(row + 732, b.name, sizeof b.name);
      std::memcpy(row + 860, b.values, sizeof b.values);
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kBeans);
}
BENCHMARK(BM_ScanCopyEjb100k)->Unit(benchmark::kMillisecond);

}  // namespace
