// The remote road's hot paths, each against a plain reference:
//
// 1. BM_RemoteCollectAll: one collect-all request for server1, from
//    startProcessing to the last get(), through the proxy, the client, the
//    program, loopback TCP and the in-process fake remote client, which
//    answers request 24 with 5,000 remote samples of 30 keyword lines (thread
//    pools and servlets, alternating), then the end sample. Items are the
//    samples built. BM_BuildRVDInline: the same 5,000 bodies decoded and
//    built on one thread, no socket or queue. Aim: within 2x.
// 2. BM_RemoteExchange: one request-35 round trip through the client, the
//    program, the socket and the fake remote client. BM_PlainExchange: the
//    same two frames between a plain thread and the same fake over loopback.
//    Aim: within 3x (an answer inside the first slice never waits for the
//    slice to end).
// 3. BM_EnumerationAnswer/N/alternating: one enumeration answer of N
//    descriptions of server1 handed to the manager, as its client does; with
//    alternating set, every description names other log files, cluster, node
//    and cell than the one before, and answers end in turn on either set, so
//    each answer leaves other names than the last. Items are descriptions.
//    Reference: the same answer with one set of names throughout. Aim: time
//    per description flat in N, and alternating within 1.5x of the reference.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AgentConfigParms.h"
#include "appserver/AgentServices.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "platform/Ira.h"
#include "remote/RVDBaseRequest.h"
#include "remote/RVDSample.h"
#include "remote/RemoteCollection.h"
#include "remote/RemoteRVDClient.h"
#include "remote/RemoteResourceManager.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/FakeRVDClient.h"
#include "tests/support/RVDClientLauncher.h"
#include "tests/support/ScriptedCollector.h"
#include "transport/Buffer.h"
#include "transport/Response.h"
#include "transport/TransportableData.h"

namespace {

using Manager = ZORRemoteResourceManager;

constexpr int kAnswerSamples = 5000;
constexpr int kLinesPerSample = 30;

// 30 lines over the class's keywords, round and round.
std::string keywordText(const std::vector<std::string>& keywords, int i) {
  std::string text;
  for (int line = 0; line < kLinesPerSample; ++line) {
    const std::string& keyword = keywords[static_cast<std::size_t>(line) % keywords.size()];
    const bool name = keyword.find("name") != std::string::npos || keyword == "jspPath";
    text += keyword + "=" + (name ? keyword + std::to_string(i) : std::to_string(i * 7 + line)) + "\n";
  }
  return text;
}

const std::vector<zortest::RVDText>& answerTexts() {
  static const std::vector<zortest::RVDText> texts = [] {
    const std::vector<std::string> pool = {"tpool_name",    "thread_il", "threadCreates", "threadDestroys",
                                           "activeThreads", "poolSize",  "percentMaxed",  "freePoolSize",
                                           "summary",       "configuredMaxSize"};
    const std::vector<std::string> servlet = {"appl_name",  "vhost_name",    "svlt_name", "serve_il",
                                              "concurrentRequests", "responseTime", "numErrors",
                                              "totalRequests", "loadedSince", "jspPath", "is_jsp"};
    std::vector<zortest::RVDText> out;
    for (int i = 0; i < kAnswerSamples; ++i)
      out.push_back(i % 2 ? zortest::RVDText{keywordText(servlet, i), 9, ""}
                          : zortest::RVDText{keywordText(pool, i), 73, ""});
    return out;
  }();
  return texts;
}

class BenchAgent : public ZORAgentServices {
 public:
  BenchAgent() {
    set_.setName("All Application Servers default");
    set_.setBuiltInDefaults();
    agent_.setSocketReceiveTimeout(300);
    agent_.setCollectorSessionPort(63335);
  }
  ZORAgentConfigParms* getConfigParms() override { return &agent_; }
  ZORAppServerConfigParms* getConfigParms(const char*, const char*) override { return &set_; }

 private:
  ZORAgentConfigParms agent_;
  ZORAppServerConfigParms set_{"All Application Servers default"};
};

template <class Condition>
bool eventually(Condition condition, int timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The agent's side of the remote road in one process: registry, listener,
// manager; server1 adopted from a test collector that starts the fake
// remote client on request 42.
struct RemoteWorld {
  RemoteWorld() {
    ZORLock::init();
    env = std::make_unique<ZORAgentEnvironment>();
    registerSampleTypes();
    registerRemoteCollection();
    IRA_TestReset();
    IRA_SetSubsystemId("host1");
    char dir[] = "/tmp/zor_remote_bench_XXXXXX";
    if (!::mkdtemp(dir)) return;
    folder = dir;
    agent = std::make_unique<BenchAgent>();
    registry = std::make_unique<ZORApplicationContext>((folder + "/host_").c_str(), 0);
    agent->setRegistry(registry.get());
    ZORApplicationServerBase::kMaxBatchSamples.store(1'000'000);
    ZORApplicationServerBase::kMaxBatchBytes.store(256u << 20);
    listener = std::make_unique<ZORProfilerSocketMonitor>(0);
    if (listener->startBackgroundThread() != 1 || !eventually([&] { return listener->getListeningPort() != 0; }))
      return;
    manager = std::make_unique<Manager>();
    agent->setProxy(manager.get());
    if (manager->startBackgroundThread() != 1) return;
    zortest::RVDScript script;
    script.descriptions = {{"instanceName=server1\n", std::nullopt, ""}};
    script.allData = answerTexts();
    launcher = std::make_unique<zortest::RVDClientLauncher>(script);
    collector = std::make_unique<zortest::ScriptedCollector>(listener->getListeningPort());
    launcher->attach(*collector);
    if (!collector->sendPing(zortest::PingFields{}) || !collector->readAnswer(10000)) return;
    collector->start();
    if (!eventually([&] { return (server = server1()) != nullptr; })) return;
    if (!eventually([&] { return manager->lookupAppServer(server).found; })) return;
    client = manager->lookupAppServer(server).client;
    if (zortest::FakeRVDClient* fake = launcher->client(0)) fake->keepFrames(false);
    ready = client != nullptr;
  }

  ~RemoteWorld() {
    // The agent's order: listener, proxy and registry shut down; the
    // registry destroyed before the proxy.
    if (listener) listener->shutdown();
    if (manager) manager->shutdown();
    if (registry) registry->shutdown();
    registry.reset();
    if (agent) agent->setProxy(nullptr);
    manager.reset();
    listener.reset();
    collector.reset();
    launcher.reset();
    agent.reset();
    env.reset();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  ZORApplicationServerBase* server1() {
    ZORAutoLock hold(registry->getLock(), ZORLock::Shared);
    for (ZORApplicationServerBase* s : registry->servers())
      if (s->getServerName() == "server1") return s;
    return nullptr;
  }

  std::unique_ptr<ZORAgentEnvironment> env;
  std::string folder;
  std::unique_ptr<BenchAgent> agent;
  std::unique_ptr<ZORApplicationContext> registry;
  std::unique_ptr<ZORProfilerSocketMonitor> listener;
  std::unique_ptr<Manager> manager;
  std::unique_ptr<zortest::RVDClientLauncher> launcher;
  std::unique_ptr<zortest::ScriptedCollector> collector;
  ZORApplicationServerBase* server = nullptr;
  Manager::RemoteRVDClient* client = nullptr;
  bool ready = false;
};

void BM_RemoteCollectAll(benchmark::State& state) {
  RemoteWorld world;
  if (!world.ready) {
    state.SkipWithError("the remote road did not come up");
    return;
  }
  std::int64_t built = 0;
  for (auto _ : state) {
    Manager::EPMCollectionRequest request(Manager::CollectAllMask, world.server);
    world.manager->startProcessing(request);
    while (ZORCollectable* item = request.get()) {
      delete item;
      ++built;
    }
    if (request.getReturnCode() != 0) {
      state.SkipWithError("collect-all failed");
      break;
    }
  }
  state.SetItemsProcessed(built);
  state.counters["samples_per_answer"] =
      state.iterations() ? static_cast<double>(built) / static_cast<double>(state.iterations()) : 0;
}
BENCHMARK(BM_RemoteCollectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildRVDInline(benchmark::State& state) {
  ZORLock::init();
  registerSampleTypes();
  registerRemoteCollection();
  std::vector<std::string> bodies;
  for (const zortest::RVDText& text : answerTexts()) bodies.push_back(zortest::rvdSampleBody(42, 7, text));
  std::int64_t built = 0;
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      ZORBuffer buffer(body);
      std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
      const auto* remote = dynamic_cast<const ZORRVDSample*>(record.get());
      if (!remote) continue;
      const auto type = static_cast<ZORSample::SampleType>(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(remote->getNumericData(ZORRVDSample::SampleTypeKey))));
      std::unique_ptr<ZORSample> sample(ZORSample::buildFromSampleString(type, remote->getText().c_str()));
      benchmark::DoNotOptimize(sample.get());
      built += sample != nullptr;
    }
  }
  state.SetItemsProcessed(built);
}
BENCHMARK(BM_BuildRVDInline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteExchange(benchmark::State& state) {
  RemoteWorld world;
  if (!world.ready) {
    state.SkipWithError("the remote road did not come up");
    return;
  }
  for (auto _ : state) {
    ZORTestRVDClientStatusRequest request(7);
    ZORResponse* response = nullptr;
    const ZORReturnCode rc = world.client->sendAndGetResponse(&request, response, 0);
    delete response;
    if (rc != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainExchange(benchmark::State& state) {
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listening, 1);
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
  zortest::FakeRVDClient fake;
  fake.keepFrames(false);
  if (!fake.connect(ntohs(address.sin_port))) {
    ::close(listening);
    state.SkipWithError("no connection");
    return;
  }
  zortest::TestCollector link(zortest::TestCollector::Adopt{}, ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
  ::close(listening);
  fake.start();
  std::uint32_t correlator = 1;
  for (auto _ : state) {
    const std::string body =
        zortest::Bytes().header(1, 35).numeric(13, ++correlator).numeric(1370, 7).body();
    if (!link.sendFrame(body) || !link.readFrame()) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  link.close();
  fake.stop();
}
BENCHMARK(BM_PlainExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One of two sets of names; `pid` tells the descriptions apart.
std::string description(int set, int pid) {
  const std::string tag = set ? "b" : "a";
  return "instanceName=server1\nprocessId=" + std::to_string(pid) + "\nstdoutFileName=/logs/out-" + tag +
         ".log\nstderrFileName=/logs/err-" + tag + ".log\nverboseGCFileName=/logs/gc-" + tag +
         ".log\nstartTime=1700000000000\nclusterName=cluster-" + tag + "\nhxsNodeName=node-" + tag +
         "\nhxsCellName=cell-" + tag + "\n";
}

// N descriptions ending on `last`: alternating, or all of `last`.
Manager::SampleSet enumerationAnswer(std::int64_t n, bool alternating, int last) {
  Manager::SampleSet samples;
  samples.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const int set = alternating ? static_cast<int>((n - 1 - i) % 2 == 0 ? last : 1 - last) : last;
    auto sample = std::make_unique<ZORRVDSample>();
    sample->saveStringData(ZORRVDSample::TextKey, description(set, 1000 + static_cast<int>(i % 1000)).c_str());
    samples.push_back(std::move(sample));
  }
  return samples;
}

void BM_EnumerationAnswer(benchmark::State& state) {
  RemoteWorld world;
  if (!world.ready) {
    state.SkipWithError("the remote road did not come up");
    return;
  }
  const std::int64_t n = state.range(0);
  const bool alternating = state.range(1) != 0;
  const Manager::SampleSet answers[2] = {enumerationAnswer(n, alternating, 0), enumerationAnswer(n, alternating, 1)};
  std::int64_t round = 0;
  for (auto _ : state) {
    // The reference keeps one set; alternating answers leave the other one.
    const Manager::SampleSet& answer = answers[alternating ? round++ % 2 : 0];
    if (world.manager->handleAppServerSamples(answer, world.client, world.server) != 0) {
      state.SkipWithError("the answer was not applied");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_description"] = benchmark::Counter(
      static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnumerationAnswer)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
