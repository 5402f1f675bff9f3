// The application-server model's hot paths, each against a plain reference:
//
// 1. BM_IngestBatch: one poll of an adopted server over loopback TCP, the
//    collector answering with one pre-built batch (20,000 servlets, 20,000
//    thread pools and 20,000 workload summaries, the servlets' application
//    names abbreviated through type 59, then the end sample), written in
//    large blocks so it
//    never paces the reader; steady state (anchors exist, rates computed,
//    after two warm-up polls).
//    BM_IngestBatchHandingBack: the same, the thread's allocator caches
//    handed back after each poll, as the collector session does before it
//    waits; aim: within the noise of BM_IngestBatch.
//    BM_DrainBatch reads the same bytes, length then body, into one reused
//    buffer. Aim: ingest samples/s at least 80% of drain records/s.
// 2. BM_ReturnSamples: 100,000 servlet anchors, a pattern selecting 1% (one
//    application of 100); the callback copies five fields into a row.
//    BM_ReturnSamplesVectorScan: a vector of structs scanned for the same
//    rows. Aim: within 2x. BM_ReturnSamplesSpecific: one thread pool of
//    100,000 by a specific pattern.
// 3. BM_RemoveByTime: 100,000 anchors, half obsolete, removed by time;
//    BM_RemoveVectorScan: std::erase_if over a vector.
//    BM_RemoveVectorScanAnchors: the same erase over anchors holding a
//    sample each, which isolates the cost of freeing them: the real floor,
//    since anchors and samples are freed either way. Aim: within 2x of it.
// 4. BM_AnchorTableHit/colliding, BM_AnchorTableBuild/colliding: EJBs of
//    100 containers and servlets of 100 applications (500 each, sharing
//    first and last bytes) through this table, against a set of joined key
//    strings. Aim: within 3x.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "appserver/AgentConfigParms.h"
#include "appserver/AgentServices.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/ApplicationServer.h"
#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "platform/ThreadCaches.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "runtime/Time.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace {

using zortest::Bytes;

class BenchAgent : public ZORAgentServices {
 public:
  BenchAgent() {
    set_.setName("All Application Servers default");
    set_.setRequestCollectAction(2);
    set_.setRequestCollectPollFrequency(999999);
    set_.setResourceCollectAction(1);
    set_.setHistoricalCollection("ALL");
    set_.setRetainHistory(0);
    set_.setWorkloadCollectLevel(1);
    set_.setWorkloadCapturePercent(2);
    set_.setResourceCollectEnabled(1);
    set_.setLogScanInterval(60);
    set_.setRetainLogFileEvents(100);
    agent_.setSocketReceiveTimeout(300);
  }
  ZORAgentConfigParms* getConfigParms() override { return &agent_; }
  ZORAppServerConfigParms* getConfigParms(const char*, const char*) override { return &set_; }
  ZORAgentConfigParms agent_;
  ZORAppServerConfigParms set_{"All Application Servers default"};
};

struct World {
  World() {
    ZORLock::init();
    env = std::make_unique<ZORAgentEnvironment>();
    registerSampleTypes();
  }
  std::unique_ptr<ZORAgentEnvironment> env;
  BenchAgent agent;
};

World& world() {
  static World w;
  return w;
}

constexpr int BatchServlets = 20000;
constexpr int BatchPools = 20000;
constexpr int BatchWorkloads = 20000;

Bytes sampleOf(std::uint32_t type) {
  Bytes b;
  b.header(2, type).numeric(20, static_cast<std::int64_t>(ZORTime::now().value())).numeric(21, 60);
  return b;
}

// Frames with their lengths; records counts every frame.
std::string buildBatch(std::size_t* records) {
  std::string out;
  *records = 0;
  auto add = [&](const Bytes& b) {
    out += b.frame();
    ++*records;
  };
  for (int a = 0; a < 100; ++a)
    add(sampleOf(59).numeric(4, 4242).text(1020, std::string("ShopApplication").append(std::to_string(a))).text(1021, std::string("#").append(std::to_string(a + 1))));
  for (int i = 0; i < BatchServlets; ++i)
    add(sampleOf(9)
            .numeric(272, 1)
            .numeric(260, i)
            .text(9, std::string("#").append(std::to_string(i % 100 + 1)))
            .text(267, "default_host")
            .text(270, "Servlet" + std::to_string(i))
            .text(271, "/jsp/page" + std::to_string(i) + ".jsp"));
  for (int i = 0; i < BatchPools; ++i)
    add(sampleOf(73).numeric(92, i).numeric(87, 10).text(1295, "Pool" + std::to_string(i)));
  for (int i = 0; i < BatchWorkloads; ++i)
    add(sampleOf(31).numeric(4, 4242).numeric(700, 1).numeric(703, i).text(701, "/orders/item" + std::to_string(i)).text(702, "GET"));
  add(Bytes().header(2, 998));
  return out;
}

const std::string& batchBytes(std::size_t* records) {
  static std::size_t count = 0;
  static const std::string bytes = buildBatch(&count);
  *records = count;
  return bytes;
}

std::uint32_t big32(const std::string& s, std::size_t at = 0) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Answers requests with success and every poll with the batch.
void serveCollector(zortest::TestCollector* link, const std::string* batch, std::atomic<bool>* stop) {
  while (!stop->load()) {
    const auto length = link->read(4, 200);
    if (!length) {
      if (stop->load()) return;
      continue;
    }
    const auto body = link->read(big32(*length), 5000);
    if (!body || body->size() < 8) return;
    const std::uint32_t type = big32(*body, 4);
    if (type == 2) {
      if (!link->send(*batch)) return;
      continue;
    }
    if (type == 5) continue;
    std::uint32_t correlator = 0;
    for (std::size_t at = 8; at + 16 <= body->size(); at += 16)
      if (big32(*body, at) == 1 && big32(*body, at + 4) == 13) correlator = big32(*body, at + 12);
    link->sendFrame(Bytes().header(1, 5).numeric(13, correlator).numeric(14, 2).body());
  }
}

long minorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// handBack: as the collector session does after each batch, before it
// waits for the next poll.
void ingestBatches(benchmark::State& state, bool handBack) {
  World& w = world();
  std::size_t records = 0;
  const std::string& batch = batchBytes(&records);
  ZORServerSocket socket("127.0.0.1", 0, "Server Socket", 10);
  zortest::TestCollector link(socket.localPort());
  ZORReturnCode rc;
  ZORSocketConnection* connection = socket.clientAccept(rc, 5);
  std::atomic<bool> stop{false};
  std::thread collector(serveCollector, &link, &batch, &stop);
  std::unique_ptr<ZORApplicationServer> server(ZORApplicationServer::buildNew(
      "server1", "/opt/s", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::Active, rc, nullptr));
  ZORPingRequest ping(4242);
  server->foundProfiler(connection, &ping);  // the first collection builds the anchors
  while (server->isAdopting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // on its profiler thread
  const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
  // Polls on this thread decode into its own allocator arena, and a batch
  // is decoded whole while the generation before it is still stored: the
  // first two polls here fault in the pages that the later ones reuse.
  for (int warmUp = 0; warmUp < 2; ++warmUp)
    if (server->takeSampleFromProfiler(&everything) != 0) state.SkipWithError("warm-up collection failed");
  const long faultsBefore = minorFaults();
  for (auto _ : state) {
    const unsigned result = server->takeSampleFromProfiler(&everything);
    if (result != 0) state.SkipWithError("collection failed");
    if (handBack) ZORThreadCaches::handBack();
  }
  // Pages touched for the first time (or again after they were handed back):
  // what a poll costs beyond its own work when the allocator maps fresh pages.
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
  state.counters["anchors"] = static_cast<double>(server->getAnchorTable().size());
  stop.store(true);
  server.reset();
  link.close();
  collector.join();
  (void)w;
}
void BM_IngestBatch(benchmark::State& state) { ingestBatches(state, false); }
BENCHMARK(BM_IngestBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_IngestBatchHandingBack(benchmark::State& state) { ingestBatches(state, true); }
BENCHMARK(BM_IngestBatchHandingBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrainBatch(benchmark::State& state) {
  std::size_t records = 0;
  const std::string& batch = batchBytes(&records);
  int fds[2];
  // Loopback TCP like the ingest: a listener, a writer thread, a reader here.
  ZORServerSocket socket("127.0.0.1", 0, "Server Socket", 10);
  zortest::TestCollector writer(socket.localPort());
  ZORReturnCode rc;
  ZORSocketConnection* reader = socket.clientAccept(rc, 5);
  fds[0] = reader->getDescriptor();
  fds[1] = writer.fd();
  std::string buffer;
  for (auto _ : state) {
    std::thread send([&] { writer.send(batch); });
    for (std::size_t n = 0; n < records; ++n) {
      char length[4];
      std::size_t got = 0;
      while (got < 4) got += static_cast<std::size_t>(::recv(fds[0], length + got, 4 - got, 0));
      const std::uint32_t size = big32(std::string(length, 4));
      buffer.resize(size);
      got = 0;
      while (got < size) got += static_cast<std::size_t>(::recv(fds[0], buffer.data() + got, size - got, 0));
    }
    send.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}
BENCHMARK(BM_DrainBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Table requests -----------------------------------------------------------------

struct Row {
  char application[64];
  char host[64];
  char servlet[64];
  char jsp[64];
  long long requests;
};

void copyInto(char* field, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 63);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

unsigned rowCallback(ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase*) {
  auto* rows = reinterpret_cast<std::vector<Row>*>(parms);
  const auto* s = static_cast<const ZORSample*>(sample);
  Row row;
  copyInto(row.application, s->getStringData(9));
  copyInto(row.host, s->getStringData(267));
  copyInto(row.servlet, s->getStringData(270));
  copyInto(row.jsp, s->getStringData(271));
  row.requests = s->getNumericData(260);
  rows->push_back(row);
  return 0;
}

ZORSample* servletSample(int i) {
  ZORSample* s = ZORSample::buildFromType(9);
  s->saveStringData(9, ("app" + std::to_string(i % 100)).c_str());
  s->saveStringData(267, "default_host");
  s->saveStringData(270, ("Servlet" + std::to_string(i)).c_str());
  s->saveStringData(271, ("/jsp/page" + std::to_string(i) + ".jsp").c_str());
  s->saveNumericData(272, 1);
  s->saveNumericData(260, i);
  return s;
}

std::unique_ptr<ZORApplicationServer> activeServer() {
  world();
  ZORReturnCode rc;
  return std::unique_ptr<ZORApplicationServer>(ZORApplicationServer::buildNew(
      "server1", "/opt/s", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::Active, rc, nullptr));
}

void BM_ReturnSamples(benchmark::State& state) {
  auto server = activeServer();
  for (int i = 0; i < 100000; ++i) server->saveSample(servletSample(i), 0, 1);
  const ZORServletAnchor pattern("", "app7", "", "", 0xFFFFFFFFU);
  std::vector<Row> rows;
  rows.reserve(2000);
  for (auto _ : state) {
    rows.clear();
    server->returnSamples(rowCallback, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 0);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_ReturnSamples)->Unit(benchmark::kMicrosecond);

void BM_ReturnSamplesVectorScan(benchmark::State& state) {
  struct Plain {
    std::string application, host, servlet, jsp;
    long long requests;
  };
  std::vector<Plain> table;
  table.reserve(100000);
  for (int i = 0; i < 100000; ++i)
    table.push_back({"app" + std::to_string(i % 100), "default_host", "Servlet" + std::to_string(i),
                     "/jsp/page" + std::to_string(i) + ".jsp", i});
  std::vector<Row> rows;
  rows.reserve(2000);
  const std::string wanted = "app7";
  for (auto _ : state) {
    rows.clear();
    for (const Plain& p : table) {
      if (p.application != wanted) continue;
      Row row;
      copyInto(row.application, p.application);
      copyInto(row.host, p.host);
      copyInto(row.servlet, p.servlet);
      copyInto(row.jsp, p.jsp);
      row.requests = p.requests;
      rows.push_back(row);
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_ReturnSamplesVectorScan)->Unit(benchmark::kMicrosecond);

unsigned countCallback(ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) {
  ++*reinterpret_cast<int*>(parms);
  return 0;
}

void BM_ReturnSamplesSpecific(benchmark::State& state) {
  auto server = activeServer();
  for (int i = 0; i < 100000; ++i) {
    ZORSample* s = ZORSample::buildFromType(73);
    s->saveStringData(1295, ("Pool" + std::to_string(i)).c_str());
    s->saveNumericData(17, 0);
    server->saveSample(s, 0, 1);
  }
  const ZORThreadPoolAnchor pattern("Pool77777", 0);
  int calls = 0;
  for (auto _ : state) server->returnSamples(countCallback, reinterpret_cast<ZORSampleCallbackParms*>(&calls), &pattern, 0);
  state.counters["delivered"] = calls > 0 ? 1 : 0;
}
BENCHMARK(BM_ReturnSamplesSpecific)->Unit(benchmark::kNanosecond);

// ---- Removal by time ------------------------------------------------------------------

void BM_RemoveByTime(benchmark::State& state) {
  auto server = activeServer();  // retain history 0: every obsolete anchor goes
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  const auto source = ZORSample::getDataSource(73);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100000; ++i) {
      ZORSample* s = ZORSample::buildFromType(73);
      s->saveStringData(1295, ("Pool" + std::to_string(i)).c_str());
      s->saveNumericData(17, 0);
      server->saveSample(s, 0, i % 2 ? 1 : 2);
    }
    server->removeObsoleteResourceAnchors(&all, 2);
    state.ResumeTiming();
    server->removeObsoleteResourceAnchorsByTime(source);
    state.PauseTiming();
    // The survivors go too, so the next round starts empty.
    server->markResourceAnchorsLogicallyDeleted(source);
    server->removeObsoleteResourceAnchorsByTime(source);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveByTime)->Unit(benchmark::kMillisecond);

void BM_RemoveVectorScan(benchmark::State& state) {
  struct Entry {
    std::unique_ptr<std::string> name;
    bool obsolete;
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Entry> table;
    table.reserve(100000);
    for (int i = 0; i < 100000; ++i) table.push_back({std::make_unique<std::string>("Pool" + std::to_string(i)), i % 2 == 1});
    state.ResumeTiming();
    std::erase_if(table, [](const Entry& e) { return e.obsolete; });
    benchmark::DoNotOptimize(table.data());
    state.PauseTiming();
    table.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveVectorScan)->Unit(benchmark::kMillisecond);

// The same scan over anchors that each hold a sample, as the server's do:
// what freeing the removed anchors and their samples costs by itself.
void BM_RemoveVectorScanAnchors(benchmark::State& state) {
  world();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<ZORResourceAnchor>> table;
    table.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      auto anchor = std::make_unique<ZORThreadPoolAnchor>(("Pool" + std::to_string(i)).c_str(), 0);
      ZORSample* s = ZORSample::buildFromType(73);
      s->saveStringData(1295, ("Pool" + std::to_string(i)).c_str());
      anchor->saveNewSample(s, i % 2 ? 1 : 2);
      table.push_back(std::move(anchor));
    }
    state.ResumeTiming();
    std::erase_if(table, [](const std::unique_ptr<ZORResourceAnchor>& a) { return a->isObsolete(2); });
    benchmark::DoNotOptimize(table.data());
    state.PauseTiming();
    table.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveVectorScanAnchors)->Unit(benchmark::kMillisecond);

// ---- Colliding keys -------------------------------------------------------------------

struct Key {
  bool ejb;
  std::string first, second;
};

const std::vector<Key>& collidingKeys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> out;
    for (int i = 0; i < 50000; ++i) {
      const std::string n = std::to_string(i);
      const std::string group = std::to_string(i % 100);
      out.push_back({true, "OrderContainer" + group, "OrderBean" + n});
      out.push_back({false, "ShopApp" + group, "Svlt" + n + "Impl"});
    }
    return out;
  }();
  return keys;
}

ZORResourceAnchor* anchorOf(const Key& key) {
  if (key.ejb) return new ZOREJBAnchor(std::string_view(key.first), std::string_view(key.second));
  return new ZORServletAnchor(std::string_view("default_host"), std::string_view(key.first),
                              std::string_view(key.second), std::string_view("/jsp"), 0);
}

std::string joined(const Key& key) { return std::string(key.ejb ? "E" : "S") + '\x1f' + key.first + '\x1f' + key.second; }

void BM_AnchorTableBuild(benchmark::State& state) {
  const auto& keys = collidingKeys();
  for (auto _ : state) {
    ZORResourceAnchorTable table;
    for (const Key& key : keys) {
      ZORResourceAnchor* fresh = anchorOf(key);
      if (table.find(fresh) || !table.insert(fresh)) delete fresh;
    }
    benchmark::DoNotOptimize(table.size());
    table.destroyAll();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_AnchorTableBuild)->Name("BM_AnchorTableBuild/colliding")->Unit(benchmark::kMillisecond);

void BM_StringSetBuild(benchmark::State& state) {
  const auto& keys = collidingKeys();
  for (auto _ : state) {
    std::unordered_set<std::string> set;
    for (const Key& key : keys) set.insert(joined(key));
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_StringSetBuild)->Name("BM_StringSetBuild/colliding")->Unit(benchmark::kMillisecond);

void BM_AnchorTableHit(benchmark::State& state) {
  const auto& keys = collidingKeys();
  ZORResourceAnchorTable table;
  for (const Key& key : keys) table.insert(anchorOf(key));
  std::size_t i = 0;
  for (auto _ : state) {
    // As the server files a sample: a new anchor, found, deleted.
    std::unique_ptr<ZORResourceAnchor> probe(anchorOf(keys[i++ % keys.size()]));
    benchmark::DoNotOptimize(table.find(probe.get()));
  }
  table.destroyAll();
}
BENCHMARK(BM_AnchorTableHit)->Name("BM_AnchorTableHit/colliding");

void BM_StringSetHit(benchmark::State& state) {
  const auto& keys = collidingKeys();
  std::unordered_set<std::string> set;
  for (const Key& key : keys) set.insert(joined(key));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(set.find(joined(keys[i++ % keys.size()])));
}
BENCHMARK(BM_StringSetHit)->Name("BM_StringSetHit/colliding");

}  // namespace
