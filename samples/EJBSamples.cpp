#include "samples/EJBSamples.h"

#include <cstddef>

#include "runtime/TraceScope.h"

namespace {

// The row of a per-kind key, or null. Keys are compared as received, so an
// id outside the key table simply has no row.
template <std::size_t N>
const ZORContainerSample::TotalRow* rowOf(const ZORContainerSample::TotalRow (&rows)[N], long long key) {
  for (const auto& row : rows)
    if (row.perKind == key) return &row;
  return nullptr;
}

}  // namespace

void ZORContainerSample::saveNumericData(int key, long long value) {
  ZORTraceScope scope(unit(), __LINE__, name<"::saveNumericData">(), ZORAgentEnvironment::TraceBookkeeping);
  const TotalRow* row = rowOf(CounterTotals, key);
  if (!row) {
    ZOREJBBaseSample::saveNumericData(key, value);
    return;
  }
  // -1 is a collector's "no value": there is nothing to add, and adding it
  // would take one off a total that other kinds may already have set.
  if (value == -1) return;
  // The base sum saturates at the 64-bit limits: collector counters of
  // several kinds may together exceed them.
  sumNumericData(row->total, value);
}

void ZORContainerSample::saveStatInfoData(unsigned key, double total, double count) {
  ZORTraceScope scope(unit(), __LINE__, name<"::saveStatInfoData">(), ZORAgentEnvironment::TraceBookkeeping);
  if (const TotalRow* row = rowOf(StatInfoTotals, key))
    sumStatInfoData(static_cast<unsigned>(row->total), total, count);
  // The base keeps statistics only: 156, a counter, feeds 182 and no more.
  ZOREJBBaseSample::saveStatInfoData(key, total, count);
}

void ZOREJBSample::buildFromDataString(const char* text) {
  ZORTraceScope scope(unit(), __LINE__, name<"::buildFromDataString">(), ZORAgentEnvironment::TraceBookkeeping);
  ZOREJBBaseSample::buildFromDataString(text);
}

void ZOREJBSample::saveStatInfoData(unsigned key, double total, double count) {
  ZORTraceScope scope(unit(), __LINE__, name<"::saveStatInfoData">(), ZORAgentEnvironment::TraceBookkeeping);
  unsigned mapped = key;
  switch (key) {
    case 150:
    case 154:
    case 165:
      mapped = BeansLiveKey;
      break;
    case 155:
    case 166:
      mapped = BeansActiveKey;
      break;
    default:
      break;
  }
  ZOREJBBaseSample::saveStatInfoData(mapped, total, count);
}
