#include "appserver/LogFileCollector.h"

#include <algorithm>

#include "platform/Trace.h"

namespace {
RAS1_Unit RAS1_unit{"ZORCLFCL"};
}  // namespace

ZORLogFileCollector::ZORLogFileCollector() = default;

ZORLogFileCollector::~ZORLogFileCollector() { shutdown(); }

void ZORLogFileCollector::backgroundProcessing() {
  startupCompleted(1);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP) RAS1_Printf(RAS1_unit, __LINE__, "Starting background collection");
  while (!stopRequested()) getWakeEvent().wait();
}

void ZORLogFileCollector::insert(ZORLogFile* file) {
  if (!file) return;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
}

void ZORLogFileCollector::remove(ZORLogFile* file) {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
}

bool ZORLogFileCollector::contains(const ZORLogFile* file) {
  ZORLockGuard hold(lock_, ZORLock::Shared);
  return std::find(files_.begin(), files_.end(), file) != files_.end();
}
