#include "runtime/HouseKeeper.h"

#include <utility>

#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/GuardedOperation.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::HouseKeeper};

}  // namespace

ZORHouseKeeper::ZORHouseKeeper(Sweep sweep) : sweep_(std::move(sweep)) {}

ZORHouseKeeper::~ZORHouseKeeper() { shutdown(); }

void ZORHouseKeeper::backgroundProcessing() {
  startupCompleted(1);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    RAS1_Printf(RAS1_unit, __LINE__, "Starting housekeeping thread");
  while (!stopRequested()) {
    // A failed sweep (a deadlock refusal, storage running out) must not end
    // the aging for good: anchors would pile up until the agent stops.
    for (const int dataSource : SweptDataSources)
      ZORGuardedOperation::run(RAS1_unit, "ZORHouseKeeper::backgroundProcessing", [&] {
        if (sweep_) sweep_(dataSource);
      });
    // A sweep frees the aged anchors into this thread's caches.
    ZORThreadCaches::handBack();
    getWakeEvent().waitWithTimeout(SweepIntervalSeconds);
  }
}
