#include "samples/GCSamples.h"

#include "runtime/TraceScope.h"

void ZORGarbageCollectionSample::mergeNumericData(const ZORSample* other, unsigned key, NumericValue* entry) {
  ZORTraceScope scope(unit(), __LINE__, name<"::mergeNumericData">(), ZORAgentEnvironment::TraceBookkeeping);
  if (!other) return;
  // A merged sample that saw no collection (352 reads 0) brings no heap
  // figures worth keeping. A fresh sample reads -1 there and does merge.
  if ((key == 354 || key == 355) && other->getNumericData(352) == 0) return;
  ZORSample::mergeNumericData(other, key, entry);
}
