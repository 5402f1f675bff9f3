/*
 * Keeps a list of log files that one background task reads in turn, each when its own scan
 * interval has run out. The list sits under the collector's lock. Each file's back-pointer to its
 * list, and the process-wide agent collector pointer, sit under one static registration mutex,
 * which is always taken before any collector's lock. Files register through the agent collector
 * and leave through unlist. A pass adds the time slept to every file's elapsed count and reads the
 * due ones. The task then sleeps for the shortest time any file still has left, or until an insert
 * posts its wake event.
 */
#include "appserver/LogFileCollector.h"

#include <algorithm>
#include <mutex>

#include "appserver/AgentServices.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/LogFile.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCLFCL"};

// Guards the agent's collector pointer and every file's record of the list
// it is on. Taken before any collector's lock.
std::mutex& registrationMutex() {
  static std::mutex mutex;
  return mutex;
}
ZORLogFileCollector* agentCollector = nullptr;  // under registrationMutex()

int defaultScanInterval() {
  ZORAgentServices* services = ZORAgentServices::instance();
  const ZORAppServerConfigParms* set = services ? services->getConfigParms(nullptr, nullptr) : nullptr;
  if (!set) return 60;
  const int value = set->getLogScanInterval();
  // A missing parameter set gives 60; a configured 0 or 7200 is traced and also gives 60.
  if (value >= 1 && value <= 3600) return value;
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "LogScanInterval %d is outside 1 to 3600; 60 is used", value);
  return 60;
}

}  // namespace

ZORLogFileCollector::ZORLogFileCollector() : wakeInterval_(defaultScanInterval()) {}

ZORLogFileCollector::~ZORLogFileCollector() {
  shutdown();
  std::lock_guard<std::mutex> registration(registrationMutex());
  if (agentCollector == this) agentCollector = nullptr;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  // The files are not deleted, only unlinked, so their later unlist finds no list to leave.
  for (ZORLogFile* file : files_) file->listedIn_ = nullptr;
  files_.clear();
}

void ZORLogFileCollector::setAgentCollector(ZORLogFileCollector* collector) {
  std::lock_guard<std::mutex> registration(registrationMutex());
  agentCollector = collector;
}

ZORLogFileCollector* ZORLogFileCollector::getAgentCollector() {
  std::lock_guard<std::mutex> registration(registrationMutex());
  return agentCollector;
}

void ZORLogFileCollector::registerWithAgentCollector(ZORLogFile* file) {
  std::lock_guard<std::mutex> registration(registrationMutex());
  if (!agentCollector) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "No log-file collector: %s is not scanned", file->getFileName());
    return;
  }
  agentCollector->insert(file);
}

void ZORLogFileCollector::unlist(ZORLogFile* file) {
  std::lock_guard<std::mutex> registration(registrationMutex());
  // The destructor clears listedIn_ under this same mutex, so a collector named here is still
  // alive for the remove.
  if (file->listedIn_) file->listedIn_->remove(file);
}

int ZORLogFileCollector::runPass(int wakeInterval, int wait) {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  // When the lock cannot be taken, the pass is skipped and the caller's wait comes back unchanged.
  if (!hold.held()) return wait;
  for (ZORLogFile* file : files_) {
    if (wakeInterval != 0) file->elapsed_ += wakeInterval;
    if (file->scanInterval_ - file->elapsed_ <= 0) file->read();
    const int remaining = file->scanInterval_ - file->elapsed_;
    // For example, scan interval 90 with elapsed 60 leaves 30, so a wait of 60 drops to 30.
    if (remaining <= wait) wait = remaining;
  }
  return wait;
}

void ZORLogFileCollector::backgroundProcessing() {
  startupCompleted(1);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP) RAS1_Printf(RAS1_unit, __LINE__, "Starting background collection");
  int wake = wakeInterval_;
  int wait = wake;
  while (!stopRequested()) {
    wait = runPass(wake, wait);
    // A file already overdue gives 0 or less, so the loop still sleeps one unit rather than
    // spinning.
    wake = wait > 0 ? wait : 1;
    if (stopRequested()) break;
    getWakeEvent().waitWithTimeout(wake);
    getWakeEvent().reset();
  }
}

void ZORLogFileCollector::insert(ZORLogFile* file) {
  if (!file) return;
  {
    ZORLockGuard hold(lock_, ZORLock::Exclusive);
    if (!hold.held()) return;
    if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
    file->listedIn_ = this;
  }
  // Posted after the lock is released, so the thread's next pass, which includes the new file, can
  // take the lock.
  getWakeEvent().post();
}

void ZORLogFileCollector::remove(ZORLogFile* file) {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  if (!hold.held()) return;
  files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
  // Erasing removes any copy; listedIn_ is cleared only if it still names this collector.
  if (file && file->listedIn_ == this) file->listedIn_ = nullptr;
}

bool ZORLogFileCollector::contains(const ZORLogFile* file) {
  ZORLockGuard hold(lock_, ZORLock::Shared);
  // Gives false when the shared lock cannot be taken.
  return hold.held() && std::find(files_.begin(), files_.end(), file) != files_.end();
}
