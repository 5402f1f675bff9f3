/*
 * Wakes a watcher thread from a signal handler through a non-blocking pipe. The handler stores the
 * signal in an atomic and writes a byte. The watcher drains the pipe, takes the stored signal and,
 * for SIGQUIT or SIGTERM, asks the framework to shut down. stop sets a flag, wakes the watcher the
 * same way and then joins it. The pipe is made on the first start only.
 */
#include "agent/ShutdownSignalHandler.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/Ira.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORAMAIN"};

// Written by the handler; lock-free so the handler may store into it.
std::atomic<int> lastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> stopWatching{false};
// The pipe outlives the watcher: a handler may still write after stop().
int pipeRead = -1;
int pipeWrite = -1;

void wake() {
  // Restored so that the code the signal interrupted keeps its own errno.
  const int saved = errno;
  const char byte = 1;
  if (pipeWrite != -1) {
    // A full pipe already holds a wake-up: the byte is not needed.
    [[maybe_unused]] const ssize_t written = ::write(pipeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void ZORShutdownSignalHandler(int signal) {
  lastSignal.store(signal, std::memory_order_relaxed);
  wake();
}

bool ZORShutdownSignalWatcher::start() {
  if (pipeRead == -1) {
    int fds[2];
    // Non-blocking, so the handler never blocks on a full pipe and the drain loop ends once the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipeRead = fds[0];
    pipeWrite = fds[1];
  }
  stopWatching.store(false);
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (...) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = ZORShutdownSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGQUIT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

void ZORShutdownSignalWatcher::watch() {
  for (;;) {
    pollfd wait{pipeRead, POLLIN, 0};
    if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return;
    char bytes[64];
    while (::read(pipeRead, bytes, sizeof bytes) > 0) {
    }
    if (stopWatching.load()) return;
    // Only the latest signal is kept, so two signals that arrive before one wake-up are seen as
    // one.
    const int signal = lastSignal.exchange(0);
    if (signal == 0) continue;
    if (RAS1_Flags(RAS1_unit) & RAS1_FLOW) RAS1_Printf(RAS1_unit, __LINE__, "Receive Signal = %d\n", signal);
    if (signal == SIGQUIT || signal == SIGTERM) IRA_Shutdown(1);
  }
}

void ZORShutdownSignalWatcher::stop() {
  if (!thread_.joinable()) return;
  stopWatching.store(true);
  wake();
  thread_.join();
}

ZORShutdownSignalWatcher::~ZORShutdownSignalWatcher() { stop(); }
