/*
 * Holds the database pool's rate step, which runs the base rate pass and then may turn an absent
 * average wait into 0.
 */
#include "samples/ConnectionPoolSamples.h"

void ZORDBConnectPoolSample::calculateRates(const ZORSample* previous) {
  ZORTraceScope scope(unit(), __LINE__, name<"::calculateRates">(), ZORAgentEnvironment::TraceBookkeeping);
  // Runs first, so the computed flags tested below are read after the base rate pass.
  ZORSample::calculateRates(previous);
  NumericValue* wait = getNumericValueEntry(AvgWaitTimeKey);
  const NumericValue* held = getNumericValueEntry(AvgTimeHeldKey);
  // Also stops when wait is already computed, so a base-computed average is never replaced by 0.
  if (!wait || !held || !held->computed || wait->computed) return;
  wait->computed = 1;
  wait->rawCount = 0;  // the average of a statistic
}
