// Take-action commands.
// - Reading the tokens of a 120-byte command text of 8 tokens (2 quoted)
//   against splitting it at blank, TAB and LF. Aim: within 2x.
// - "ZR:StopGCMonitor" through the registered callback of a real agent to a
//   recording server answering 0, 20 servers registered, the message issued
//   into a trace sink that formats its lines and discards them and an
//   accepting product-event emitter, against issuing the same ZORA0071I
//   alone. Aim: within 1.5x. Also shown, with no aim: 200 servers, and the
//   agent's own node as the origin (two subnode lookups).
// - The string mask against fnmatch(3) over 1000 names. Aim: within 2x.
#include <arpa/inet.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/StringMask.h"
#include "appserver/ApplicationContext.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "runtime/Log.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/QuotedStringParser.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/TakeActionDoubles.h"

namespace {

// 120 bytes, 8 tokens, 2 of them quoted.
const std::string kCommandText =
    "ZR:StopAppSvr server1 admin 'pass word with blanks' -option1 value-number-one 'second quoted token' tail-token-x-1234567";

// Measures the quoted-string tokenizer; the loop ends on the first call that sets end, and that
// call's token is never passed to DoNotOptimize.
void BM_QuotedStringTokens(benchmark::State& state) {
  for (auto _ : state) {
    ZORQuotedStringParser parser(kCommandText, '\'');
    int end = 0;
    for (;;) {
      std::string token = parser.next(end, " \t\n");
      if (end) break;
      benchmark::DoNotOptimize(token);
    }
  }
  state.SetLabel(std::to_string(kCommandText.size()) + " bytes");
}

// The floor: tokens are runs between blank, TAB and LF, with no notion of quotes, so each quoted
// phrase splits at its inner blanks and this loop yields 13 tokens where the command has 8.
void BM_PlainSplit(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t at = 0;
    for (;;) {
      // Skips leading delimiters; npos here means only delimiters remain. For "a b": token "a" is
      // [0,1), then at=1, begin=2, stop=npos becomes 3, token "b", then begin=npos ends the loop.
      const std::size_t begin = kCommandText.find_first_not_of(" \t\n", at);
      if (begin == std::string::npos) break;
      std::size_t stop = kCommandText.find_first_of(" \t\n", begin);
      if (stop == std::string::npos) stop = kCommandText.size();
      std::string token(kCommandText, begin, stop - begin);
      benchmark::DoNotOptimize(token);
      at = stop;
    }
  }
}

// Two levels up from the running binary, so /x/build/bench/prog resolves to /x/build/rb/zormsg; if
// /proc/self/exe cannot be read, a path relative to the working directory is used.
std::string shippedBundle() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./rb/zormsg";
  return (exe.parent_path().parent_path() / "rb" / "zormsg").string();
}

// Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reports;
// the socket is closed before the port is used.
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

// Process-wide setup: environment, trace, locks and sample types first, then a config directory
// and file, and only then the agent, whose registry grow() needs started.
struct World {
  World() {
    unsetenv("ZOR_TRACE_FILE");
    RAS1_Reload();
    RAS1_DiscardLines();  // formatted, written nowhere
    // Overwrite flag 0 keeps a ZOR_RB_PATH already set in the environment; the later setenv calls
    // overwrite.
    setenv("ZOR_RB_PATH", shippedBundle().c_str(), 0);
    ZORLock::init();
    registerSampleTypes();
    IRA_TestReset();
    char folder[] = "/tmp/zor_take_action_bench_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so folder holds the created path afterwards.
    if (!::mkdtemp(folder)) std::abort();
    dir = folder;
    setenv("ZOR_CONFIG_DIR", folder, 1);
    setenv("ZOR_AGENT_COMPONENT_TRACE", "NO", 1);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name(host);
    // The config file is named after the short host name: "box.example.org" gives "box_zr.cfg".
    name = name.substr(0, name.find('.'));
    std::ofstream(dir + "/" + name + "_zr.cfg") << "[Advanced_Agent_Config]\nZOR_PORT=" << freePort() << "\n";
    // Set before the agent is constructed.
    ZORAgent::kRegistryLoadDelaySeconds.store(0);
    agent = std::make_unique<ZORAgent>(nullptr);
    if (agent->getRegistry()) agent->getRegistry()->start();
    // Every product-event sample is accepted with 0.
    agent->getProductEventCollector()->setEmitter([](const ZORProductEventSample&) { return 0u; });
    IRA_SetSubsystemId("host1");
    agent->setSystemCommandManager(&manager);
  }

  // Registers servers srv000.. up to count; returns the last one's name.
  std::string grow(int count) {
    // defined persists across calls and never drops, so a smaller count registers nothing new;
    // names run srv000 upward, srv199 at 200.
    while (defined < count) {
      char name[16];
      std::snprintf(name, sizeof name, "srv%03d", defined++);
      auto server = std::make_shared<zortest::RecordingServer>(name, "/opt/srv", "linux");
      server->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1);
      agent->getRegistry()->defineNewAppServer(server, false);
    }
    // The last name comes from count, not from defined: grow(20) returns "srv019".
    char name[16];
    std::snprintf(name, sizeof name, "srv%03d", count - 1);
    return name;
  }

  std::string dir;
  int defined = 0;
  zortest::RecordingManager manager;
  std::unique_ptr<ZORAgent> agent;
};

// Never deleted, so the agent outlives every benchmark and its destructor never runs.
World& world() {
  static World* w = new World();
  return *w;
}

// range(0): servers registered; range(1): 1 for the agent's own node.
void BM_HandleCTCommand(benchmark::State& state) {
  World& w = world();
  const std::string target = w.grow(static_cast<int>(state.range(0)));
  const bool agentNode = state.range(1) == 1;
  // The agent's own node carries the server in the command text; otherwise the server's subnode is
  // addressed and the command is bare.
  const std::optional<std::string> node = agentNode ? std::optional<std::string>("host1:ZORA")
                                                    : std::optional<std::string>("host1:" + target + ":ZORS");
  const std::string text = agentNode ? "ZR:StopGCMonitor " + target : "ZR:StopGCMonitor";
  for (auto _ : state) {
    const auto answer = zor::framework::sendCommand(node, std::nullopt, text);
    // The first nonzero answer ends the run with an error.
    if (answer.result != 0) {
      state.SkipWithError("the command failed");
      break;
    }
  }
  state.SetLabel(std::to_string(state.range(0)) + " servers, " + (agentNode ? "agent node" : "server subnode"));
}

// Issues message 71 with the same word and the server that grow(20) registers last.
void BM_LogMessage71(benchmark::State& state) {
  World& w = world();
  const ZOR_Agent_Log& log = *w.agent->getAgentLog();
  const std::string word = "StopGCMonitor";
  const std::string server = "srv019";
  for (auto _ : state) log.LogError(__FILE__, "BM_LogMessage71", __LINE__, 71, word, server);
}

std::vector<std::string> names() {
  static const std::vector<std::string> made = [] {
    // Fixed seed, so every run sees the same 1000 names of 8 to 24 characters; letters include
    // upper-case S, R and V so the case-folding runs differ from case-sensitive ones.
    std::mt19937 random(7);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzSRV0123456789";
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      std::string name(8 + random() % 17, 'x');
      for (char& c : name) c = letters[random() % letters.size()];
      // Every 4th name starts with "srv" and every 5th ends with "01"; i=0 gets both.
      if (i % 4 == 0) name.replace(0, 3, "srv");
      if (i % 5 == 0) name.replace(name.size() - 2, 2, "01");
      out.push_back(name);
    }
    return out;
  }();
  return made;
}

const char* const kMasks[] = {"srv*", "*01", "a?c", "*srv*01"};

// range(0): 1 without regard to case.
void BM_StringMask(benchmark::State& state) {
  const auto all = names();
  // 0 is case-sensitive and 1 is not, matching FNM_CASEFOLD below.
  const auto cs = static_cast<ZORStringMask::CaseSensitivity>(state.range(0));
  std::vector<ZORStringMask> masks;
  for (const char* m : kMasks) masks.emplace_back(m, cs);
  for (auto _ : state)
    for (ZORStringMask& mask : masks)
      for (const std::string& name : all) benchmark::DoNotOptimize(mask == name.c_str());
  state.SetItemsProcessed(state.iterations() * 4 * static_cast<long>(all.size()));
}

void BM_Fnmatch(benchmark::State& state) {
  const auto all = names();
  // FNM_NOESCAPE makes a backslash in a mask an ordinary character.
  const int flags = FNM_NOESCAPE | (state.range(0) == 1 ? FNM_CASEFOLD : 0);
  for (auto _ : state)
    for (const char* mask : kMasks)
      for (const std::string& name : all) benchmark::DoNotOptimize(fnmatch(mask, name.c_str(), flags));
  state.SetItemsProcessed(state.iterations() * 4 * static_cast<long>(all.size()));
}

// Plain backtracking's bad case, shown with no aim.
void BM_StringMaskBacktracking(benchmark::State& state) {
  // Forty 'a's and no 'b', so the mask never matches and every placement of the four stars gets
  // tried before it fails.
  ZORStringMask mask("*a*a*a*a*b", ZORStringMask::CaseSensitive);
  const std::string text(40, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(mask == text.c_str());
}

void BM_FnmatchBacktracking(benchmark::State& state) {
  const std::string text(40, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch("*a*a*a*a*b", text.c_str(), FNM_NOESCAPE));
}

}  // namespace

// Registered after the namespace closes; each benchmark is registered here exactly once.
BENCHMARK(BM_QuotedStringTokens);
BENCHMARK(BM_PlainSplit);
// The world only grows: the 20-server runs come first.
BENCHMARK(BM_HandleCTCommand)->Args({20, 0})->Args({20, 1})->Args({200, 0})->Args({200, 1});
BENCHMARK(BM_LogMessage71);
// Arg 0 compares with case, arg 1 without, for both the mask and fnmatch.
BENCHMARK(BM_StringMask)->Arg(0)->Arg(1);
BENCHMARK(BM_Fnmatch)->Arg(0)->Arg(1);
BENCHMARK(BM_StringMaskBacktracking);
BENCHMARK(BM_FnmatchBacktracking);
