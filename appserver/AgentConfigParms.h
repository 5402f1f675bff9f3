// The agent-wide configuration values: the id the agent registers under, the
// collector session port, the collector receive time-out and a few limits.
// Written only while the configuration is read, before any background task
// runs; read without a lock afterwards.
#pragma once

#include <string>

#include "runtime/MemoryManager.h"

class ZORAgentConfigParms : public ZORMemoryManager {
 public:
  // Only the two empty texts: the configuration object applies the defaults.
  ZORAgentConfigParms() = default;
  ~ZORAgentConfigParms() override = default;

  const char* getAgentId() const { return agentId_.c_str(); }
  const char* getLogScanDateFormat() const { return logScanDateFormat_.c_str(); }
  int getCollectorSessionPort() const { return collectorSessionPort_; }
  int getRetainProductEvents() const { return retainProductEvents_; }
  int getVersion() const { return version_; }
  int getSocketReceiveTimeout() { return socketReceiveTimeout_; }
  int getLogScanInterval() const { return logScanInterval_; }
  int getLogFileMessagesMax() const { return logFileMessagesMax_; }
  int getRetainLogFileEvents() const { return retainLogFileEvents_; }

  // A null text leaves the value unchanged; the bytes are kept unconverted.
  void setAgentId(const char* id) {
    if (id) agentId_ = id;
  }
  // No range checks: only the configuration reader calls these.
  void setCollectorSessionPort(const int port) { collectorSessionPort_ = port; }
  void setRetainProductEvents(const int count) { retainProductEvents_ = count; }
  void setVersion(const int version) { version_ = version; }
  void setLogScanInterval(const int seconds) { logScanInterval_ = seconds; }
  void setLogFileMessagesMax(const int count) { logFileMessagesMax_ = count; }
  void setRetainLogFileEvents(const int count) { retainLogFileEvents_ = count; }
  void setSocketReceiveTimeout(int seconds) { socketReceiveTimeout_ = seconds; }

 private:
  std::string agentId_;
  std::string logScanDateFormat_;
  int collectorSessionPort_ = 0;
  int retainProductEvents_ = 0;
  int logScanInterval_ = 0;
  int logFileMessagesMax_ = 0;
  int retainLogFileEvents_ = 0;
  int version_ = 0;
  int socketReceiveTimeout_ = 0;
};
