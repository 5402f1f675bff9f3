// One agent in-process with one adopted collector whose first batch stored
// a table's resources, and the timed loop over that table's request: the
// world the large-table request benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/Agent.h"
#include "appserver/ApplicationContext.h"
#include "platform/Ctira.h"
#include "platform/Framework.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tables/agents/TableAgents.h"
#include "tests/support/ScriptedCollector.h"

namespace zorbench {

inline unsigned short freePort() {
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

class RequestBenchWorld {
 public:
  // `readyParma` must give one row once the batch is stored, and a plain
  // stored read `heldRows`.
  RequestBenchWorld(std::string table, const std::string& label, zortest::Batch batch, const std::string& readyParma,
                    std::size_t heldRows)
      : table_(std::move(table)) {
    ZORLock::init();
    registerSampleTypes();
    registerTableAgents();
    const auto dir = std::filesystem::temp_directory_path() / ("zor_" + label + "_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string name = std::string(host).substr(0, std::string(host).find('.'));
    const unsigned short port = freePort();
    std::ofstream(dir / (name + "_zr.cfg")) << "[Advanced_Agent_Config]\nZOR_PORT=" << port
                                            << "\n[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=3600\n";
    ::setenv("ZOR_CONFIG_DIR", dir.c_str(), 1);
    ZORAgent::kRegistryLoadDelaySeconds.store(0);
    agent_ = std::make_unique<ZORAgent>(nullptr);
    agent_->getRegistry()->start();
    ZORAgent::LoadAgents();
    collector_ = std::make_unique<zortest::ScriptedCollector>(port);
    collector_->setDefaultBatch(batch);
    collector_->sendPing(zortest::PingFields{});
    collector_->readAnswer(30000);
    collector_->start();
    for (int i = 0; i < 1200 && !ready_; ++i) {
      ready_ = request(readyParma).count == 1 && request("TOP;NEW_SAMP;1").count == heldRows;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::filesystem::remove_all(dir);
  }

  zor::framework::SampledRows request(const std::string& parma) const {
    zor::framework::RequestOptions options;
    options.table = table_;
    options.terms = {ctira_TermSpec::text("PARMA", IntfOper_EQ, parma)};
    return zor::framework::sampleTable(options);
  }

  // The timed loop: each iteration one request that must give `expected`
  // rows; `items` resources are counted per iteration.
  void run(benchmark::State& state, const std::string& parma, std::size_t expected, std::int64_t items) const {
    if (!ready_) {
      state.SkipWithError("the batch was not stored");
      return;
    }
    for (auto _ : state) {
      auto answer = request(parma);
      if (answer.count != expected) state.SkipWithError("unexpected row count");
      benchmark::DoNotOptimize(answer.rows.data());
    }
    state.SetItemsProcessed(state.iterations() * items);
  }

 private:
  std::string table_;
  std::unique_ptr<ZORAgent> agent_;
  std::unique_ptr<zortest::ScriptedCollector> collector_;
  bool ready_ = false;
};

// The floor of copying a large answer into memory already in hand: `rows`
// rows of `rowBytes` written by `fill(row, i)` at the end of a vector
// reserved once, so no round pays for pages.
template <class Fill>
void runReservedCopy(benchmark::State& state, std::size_t rows, std::size_t rowBytes, Fill fill) {
  std::vector<char> block;
  block.reserve(rows * rowBytes);
  for (auto _ : state) {
    block.clear();
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t at = block.size();
      block.resize(at + rowBytes);
      fill(block.data() + at, i);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}

// The floor of handing over a large answer in new memory: `rows` rows of
// `rowBytes` written by `fill(row, i)` into a block mapped for the round
// (aligned to a huge page, pages given by the kernel as they are first
// written) and unmapped after it, as a request's own rows are. Arg 1 advises
// huge pages, arg 0 forbids them.
template <class Fill>
void runFreshBlockCopy(benchmark::State& state, std::size_t rows, std::size_t rowBytes, Fill fill) {
  constexpr std::size_t kHuge = 2u * 1024u * 1024u;
  const bool huge = state.range(0) == 1;
  const std::size_t bytes = (rows * rowBytes + kHuge - 1) / kHuge * kHuge;
  for (auto _ : state) {
    void* range = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    if (range == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    char* block = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(range) + kHuge - 1) / kHuge * kHuge);
    ::madvise(block, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    for (std::size_t i = 0; i < rows; ++i) fill(block + i * rowBytes, i);
    benchmark::DoNotOptimize(block);
    ::munmap(range, bytes + kHuge);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
  state.SetLabel(huge ? "new block, huge pages" : "new block, small pages");
}

}  // namespace zorbench
