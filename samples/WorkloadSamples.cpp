/*
 * Builds a workload detail sample's anchor, deriving its delay category when none arrived. Also
 * turns each workload summary into a server request summary, filed under one shared anchor.
 */
#include "samples/WorkloadSamples.h"

#include <utility>

#include "runtime/TraceScope.h"

ZORResourceAnchor* ZORWorkloadDetailSample::makeAnchor() const {
  int category = static_cast<int>(low32(DelayCategoryKey));
  // -1 in key 763 means no category arrived. For example, delay type 8 gives category 2, which is
  // stored before the anchor is built.
  if (category == -1) {
    category = delayCategory(low32(DelayTypeKey));
    // The sample belongs to its caller, which files it under the anchor
    // made here: the derived category goes with it.
    const_cast<ZORWorkloadDetailSample*>(this)->saveNumericData(DelayCategoryKey, category);
  }
  return new ZORWorkloadDetailAnchor(low32(4), textView(701), textView(702), textView(751), textView(752), low32(700),
                                     low32(DelayTypeKey), category);
}

int ZORWorkloadSumSample::shouldCreateSummarySamples() const {
  ZORTraceScope scope(unit(), __LINE__, name<"::shouldCreateSummarySamples">(),
                      ZORAgentEnvironment::TraceBookkeeping);
  // Always asks for summary samples.
  return 1;
}

void ZORWorkloadSumSample::createSummarizedSamples(std::vector<std::unique_ptr<ZORResourceAnchor>>& anchors) {
  ZORTraceScope scope(unit(), __LINE__, name<"::createSummarizedSamples">(), ZORAgentEnvironment::TraceBookkeeping);
  auto summary = std::make_unique<ZORServerRequestSummary>();
  *summary = *this;
  std::unique_ptr<ZORResourceAnchor> made(summary->getResourceAnchor());
  // With no anchor, the summary's unique_ptr frees it and nothing is filed.
  if (!made) return;
  ZORResourceAnchor* anchor = nullptr;
  for (const auto& held : anchors) {
    if (held && held->hash() == made->hash() && held->isEqual(made.get())) {
      anchor = held.get();
      break;
    }
  }
  // If no equal anchor is held, the vector takes the new one. The raw pointer stays valid because
  // it points at the heap anchor, not the vector slot. A matched anchor leaves made to be
  // destroyed on return.
  if (!anchor) {
    anchor = made.get();
    anchors.push_back(std::move(made));
  }
  anchor->saveNewSample(summary.release(), 1);
}

ZORServerRequestSummary& ZORServerRequestSummary::operator=(const ZORWorkloadSumSample& workload) {
  ZORTraceScope scope(unit(), __LINE__, name<" assignment operator">(), ZORAgentEnvironment::TraceBookkeeping);
  setSampleTime(workload.getSampleTime());
  setDuration(workload.getDuration());
  for (unsigned key : ServerRequestSummaryIntKeys)
    saveNumericData(static_cast<int>(key), workload.getTotalCount(key));
  return *this;
}
