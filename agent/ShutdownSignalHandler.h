// Signals 3 and 15 stop the agent. The handler only records the signal and
// wakes a watcher thread through a pipe: tracing and asking the framework
// to shut down are not safe inside a signal handler.
#pragma once

#include <thread>

// The handler installed for signals 3 and 15.
void ZORShutdownSignalHandler(int signal);

// The watcher thread and the handler's pipe, for the program's lifetime.
class ZORShutdownSignalWatcher {
 public:
  ZORShutdownSignalWatcher() = default;
  ~ZORShutdownSignalWatcher();
  ZORShutdownSignalWatcher(const ZORShutdownSignalWatcher&) = delete;
  ZORShutdownSignalWatcher& operator=(const ZORShutdownSignalWatcher&) = delete;

  // Makes the pipe, starts the watcher and installs the handler for 3, then
  // 15 (SA_RESTART). False when the pipe or the thread cannot be made.
  bool start();
  // Ends and joins the watcher; the handler and the pipe stay, so a late
  // signal is absorbed.
  void stop();

 private:
  void watch();
  std::thread thread_;
};
