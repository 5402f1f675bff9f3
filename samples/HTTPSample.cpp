#include "samples/HTTPSample.h"

#include <algorithm>
#include <iterator>

#include "runtime/TraceScope.h"

long long ZORHTTPSample::orderValue() const {
  return mergingOrder_ ? *mergingOrder_ : getNumericData(OrderKey);
}

void ZORHTTPSample::mergeSampleData(const ZORSample* other) {
  ZORTraceScope scope(unit(), __LINE__, name<"::mergeSampleData">(), ZORAgentEnvironment::TraceBookkeeping);
  if (!other) return;
  // Both values through getNumericData: an absent 770 reads -1 and so
  // counts as the smaller one.
  const long long mine = getNumericData(OrderKey);
  if (other->getNumericData(OrderKey) < mine) {
    for (int key : OrderedStringKeys) copyTextOf(*other, key);
  }
  mergingOrder_ = mine;
  struct Unpin {
    std::optional<long long>& pinned;
    ~Unpin() { pinned.reset(); }
  } unpin{mergingOrder_};
  ZORWorkloadBaseSample::mergeSampleData(other);
}

std::size_t ZORHTTPSample::textCostAfterMerging(const ZORSample* other, ZORTextMeasure measure) const {
  if (!other) return textBytes(measure);
  // mergeSampleData's rule: the ordered texts are the other's when its 770
  // is smaller, then the base fills what is still empty from the other.
  const bool theirs = other->getNumericData(OrderKey) < getNumericData(OrderKey);
  const bool fills = mergesData();
  // A text taken from the other is built at its own size; one kept stays
  // in its block.
  std::size_t bytes = 0;
  for (const int key : StringKeys) {
    const bool ordered =
        std::find(std::begin(OrderedStringKeys), std::end(OrderedStringKeys), key) != std::end(OrderedStringKeys);
    const bool taken = theirs && ordered;
    const std::size_t mine = taken ? mergedTextSizeOf(*other, key) : textSizeOf(*this, key);
    if (mine == 0 && fills)
      bytes += zorTextCost(measure, mergedTextSizeOf(*other, key));
    else
      bytes += taken ? zorTextCost(measure, mine) : textCostOf(*this, key, measure);
  }
  return bytes;
}

void ZORHTTPSample::mergeNumericData(const ZORSample* other, unsigned key, NumericValue* entry) {
  ZORTraceScope scope(unit(), __LINE__, name<"::mergeNumericData">(), ZORAgentEnvironment::TraceBookkeeping);
  if (!other) return;
  // Keys are compared as received: an id beyond the key table is one no
  // list holds, and the base merges nothing for it.
  const bool largerWins = std::find(std::begin(LargerWinsKeys), std::end(LargerWinsKeys),
                                    static_cast<long long>(key)) != std::end(LargerWinsKeys);
  const bool take = largerWins ? other->getNumericData(static_cast<int>(key)) > getNumericData(static_cast<int>(key))
                               : other->getNumericData(OrderKey) < orderValue();
  if (take) ZORWorkloadBaseSample::mergeNumericData(other, key, entry);
}
