// What a data collector does on request 42: start a remote client program
// with the port and token it was given. In-process the program is a
// FakeRVDClient on its own thread; otherwise a child program (such as
// zor_test_rvd_client) that gets the port as an argument and the token
// through its environment, where other local users cannot read it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeRVDClient.h"
#include "tests/support/ScriptedCollector.h"

namespace zortest {

// The environment variable that carries the token to a child program.
inline constexpr const char* kRVDTokenVariable = "ZOR_RVD_TOKEN";

class RVDClientLauncher {
 public:
  // Each start launches a FakeRVDClient serving the script, pinging with
  // the given fields and the token.
  explicit RVDClientLauncher(RVDScript script, RVDPing ping = {});
  // Each start runs "program --port P args...", the token in the environment.
  RVDClientLauncher(std::string program, std::vector<std::string> args);
  // Stops the in-process clients; ends and reaps the children.
  ~RVDClientLauncher();
  RVDClientLauncher(const RVDClientLauncher&) = delete;
  RVDClientLauncher& operator=(const RVDClientLauncher&) = delete;

  // From now on a client starts for every request 42 the collector answers
  // with success. Call before the collector's start().
  void attach(ScriptedCollector& collector);
  // Called with each in-process client before it launches (faults, scripts).
  void onClient(std::function<void(FakeRVDClient&)> prepare) { prepare_ = std::move(prepare); }
  void startClient(unsigned short port, std::int64_t token);

  std::size_t started() const;
  bool waitForClients(std::size_t n, int timeoutMs = 10000) const;
  // The n-th in-process client (from 0), null when none.
  FakeRVDClient* client(std::size_t n) const;

 private:
  RVDScript script_;
  RVDPing ping_;
  std::string program_;
  std::vector<std::string> args_;
  std::function<void(FakeRVDClient&)> prepare_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<FakeRVDClient>> clients_;
  std::vector<pid_t> children_;
  std::size_t started_ = 0;
};

}  // namespace zortest
