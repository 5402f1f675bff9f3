// zor_test_collector: a scripted data collector against a running agent.
//
//   zor_test_collector --port N [--name S] [--root S] [--pid N] [--workdir S]
//                      [--platform S] [--locale S] [--level N] [--batch FILE]...
//                      [--scenario all-tables]
//                      [--rvd-client PROGRAM [--rvd-arg ARG]...]
//
// Pings with the fields given, then answers every request: collection
// requests and test pings with success, each poll with the next batch file
// (the last one repeats; without any, only the end of the batch). A batch
// file holds one frame per line as hex bytes, length first; blank lines and
// lines starting with '#' are skipped; the end of the batch is added. Prints
// one line per frame received: "type=T correlator=C mask=0xM". Ends when the
// agent closes the connection, or on SIGTERM.
//
// "--scenario all-tables" pings as server1 on platform "hxs70.0.1" (options
// after it may change that) and answers poll n with batch n of the
// all-tables script (tests/support/AllTablesScript.h), times counted from
// the program's start.
//
// Request 42 is answered with success; with --rvd-client, PROGRAM (such as
// zor_test_rvd_client) is then started as "PROGRAM --port P ARG...", the
// token in its environment (ZOR_RVD_TOKEN), and ended with the collector.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AllTablesScript.h"
#include "tests/support/ExampleFrames.h"
#include "tests/support/RVDClientLauncher.h"
#include "tests/support/ScriptedCollector.h"

namespace {

constexpr int kScenarioBatches = 1000;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

bool readBatch(const char* path, zortest::Batch& batch) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    try {
      batch.bodies.push_back(zortest::frames::frameBody(line.substr(first).c_str()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path, e.what());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zortest::PingFields ping;
  int port = 0;
  std::vector<zortest::Batch> batches;
  std::string rvdProgram;
  std::vector<std::string> rvdArgs;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--port")
      port = std::atoi(value);
    else if (option == "--name")
      ping.name = value;
    else if (option == "--root")
      ping.root = value;
    else if (option == "--pid")
      ping.pid = std::atoll(value);
    else if (option == "--workdir")
      ping.workingDirectory = value;
    else if (option == "--platform")
      ping.platform = value;
    else if (option == "--locale")
      ping.locale = value;
    else if (option == "--level")
      ping.profilerLevel = ping.workloadLevel = std::atoll(value);
    else if (option == "--rvd-client")
      rvdProgram = value;
    else if (option == "--rvd-arg")
      rvdArgs.push_back(value);
    else if (option == "--batch") {
      zortest::Batch batch;
      if (!readBatch(value, batch)) {
        std::fprintf(stderr, "cannot read batch file %s\n", value);
        return 2;
      }
      batches.push_back(std::move(batch));
    } else if (option == "--scenario") {
      if (std::strcmp(value, "all-tables") != 0) {
        std::fprintf(stderr, "unknown scenario %s\n", value);
        return 2;
      }
      ping = zortest::allTablesPing();
      // Enough batches for over half an hour of polls every two seconds;
      // later polls get the last one again.
      const long long start = static_cast<long long>(std::time(nullptr));
      for (int k = 0; k < kScenarioBatches; ++k) batches.push_back(zortest::allTablesBatch(k, start));
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: %s --port N [--name S] [--pid N] [--batch FILE]...\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  // Every copy of a batch is made before connecting: a batch of a million
  // frames takes seconds to copy, and the agent closes a new connection
  // whose ping has not come within its first-frame limit.
  std::optional<zortest::Batch> lastBatch;
  if (!batches.empty()) lastBatch = batches.back();
  zortest::ScriptedCollector collector(static_cast<unsigned short>(port));
  if (!collector.connected()) {
    std::fprintf(stderr, "cannot connect to port %d\n", port);
    return 1;
  }
  for (zortest::Batch& batch : batches) collector.queueBatch(std::move(batch));
  if (lastBatch) collector.setDefaultBatch(std::move(*lastBatch));
  std::unique_ptr<zortest::RVDClientLauncher> launcher;
  if (!rvdProgram.empty()) {
    launcher = std::make_unique<zortest::RVDClientLauncher>(rvdProgram, rvdArgs);
    launcher->attach(collector);
  }
  collector.onFrame([](const zortest::SeenFrame& frame) {
    std::printf("type=%u correlator=%u mask=0x%llX\n", frame.type, frame.correlator,
                static_cast<unsigned long long>(frame.pollMask));
    std::fflush(stdout);
  });
  if (!collector.sendPing(ping)) return 1;
  collector.start();
  while (!stopRequested && !collector.closedByAgent())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  collector.stop();
  return 0;
}
