/*
 * Implements the batch-end sample as a sample whose only integer key is 13 and which has no
 * strings of its own, so copying and cloning copy only the base sample.
 */
#include "transport/EndSample.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCENDS"};

ZOREndSample::ZOREndSample() : ZORSample(1, EndSampleIntKeys) {}

ZOREndSample::ZOREndSample(const ZOREndSample& other) : ZORSample(other) {}

ZOREndSample& ZOREndSample::operator=(const ZOREndSample& other) {
  ZORSample::operator=(other);
  return *this;
}

ZOREndSample::~ZOREndSample() = default;

ZOREndSample* ZOREndSample::clone() const { return new ZOREndSample(*this); }

const int* ZOREndSample::getKeyPlacementArray() const {
  // Built once on the first call from the same one-key list the constructor passes, then shared by
  // every end sample.
  static const KeyPlacementArray placement = makeKeyPlacementArray(EndSampleIntKeys, 1);
  return placement.data();
}
