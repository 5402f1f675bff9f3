/*
 * Starts remote clients when the collector reports a successful request 42, as a data collector
 * would. Without a program path, each start is a FakeRVDClient launched on its own thread and kept
 * in clients_. Otherwise the program is spawned with posix_spawn, with the port in argv and the
 * token in the environment, and the pid is kept in children_. mutex_ guards both lists and the
 * started count, and changed_ wakes waitForClients after each start.
 */
#include "tests/support/RVDClientLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace zortest {

RVDClientLauncher::RVDClientLauncher(RVDScript script, RVDPing ping)
    : script_(std::move(script)), ping_(std::move(ping)) {}

RVDClientLauncher::RVDClientLauncher(std::string program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {}

// The lists are moved out under the lock, so stop and waitpid run without it. Every child is sent
// SIGTERM before any is waited on. waitpid is retried on EINTR so each child is reaped.
RVDClientLauncher::~RVDClientLauncher() {
  std::vector<std::unique_ptr<FakeRVDClient>> clients;
  std::vector<pid_t> children;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    clients.swap(clients_);
    children.swap(children_);
  }
  for (auto& client : clients) client->stop();
  for (pid_t child : children) ::kill(child, SIGTERM);
  for (pid_t child : children) {
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
  }
}

void RVDClientLauncher::attach(ScriptedCollector& collector) {
  // The callback captures this, so the launcher must outlive any initiate the collector can still
  // answer.
  collector.onInitiate([this](unsigned short port, std::int64_t token) { startClient(port, token); });
}

void RVDClientLauncher::startClient(unsigned short port, std::int64_t token) {
  if (program_.empty()) {
    auto client = std::make_unique<FakeRVDClient>(script_);
    if (prepare_) prepare_(*client);
    RVDPing ping = ping_;
    // A token already set in the configured ping wins. Only an absent one takes the agent's token.
    if (!ping.token) ping.token = token;
    client->launch(port, ping);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      clients_.push_back(std::move(client));
      ++started_;
    }
    changed_.notify_all();
    return;
  }
  const std::string portText = std::to_string(port);
  // argv is program, "--port", P, then the extra args. Its pointers point into program_, portText
  // and args_, which stay alive until posix_spawn has copied them.
  std::vector<char*> argv{program_.data(), const_cast<char*>("--port"), const_cast<char*>(portText.c_str())};
  for (std::string& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string prefix = std::string(kRVDTokenVariable) + "=";
  std::string tokenEntry = prefix + std::to_string(token);
  std::vector<char*> envp;
  // Any inherited entry for the token variable is dropped, so the child sees exactly one, the new
  // token.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
  envp.push_back(tokenEntry.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  // A failed spawn records nothing and leaves started_ unchanged, so waitForClients simply times
  // out.
  if (::posix_spawn(&child, program_.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    children_.push_back(child);
    ++started_;
  }
  changed_.notify_all();
}

std::size_t RVDClientLauncher::started() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_;
}

bool RVDClientLauncher::waitForClients(std::size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return started_ >= n; });
}

FakeRVDClient* RVDClientLauncher::client(std::size_t n) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Indexes in-process clients only; spawned children have no entry here.
  return n < clients_.size() ? clients_[n].get() : nullptr;
}

}  // namespace zortest
