/*
 * Keeps the two string fields of workload samples, name (key 701) and second text (key 702), in
 * its own members and defers every other key's read to the sample base. Copying and assignment
 * carry both texts along with the base part.
 */
#include "transport/WorkloadBaseSample.h"

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCWKLB"};

ZORWorkloadBaseSample::ZORWorkloadBaseSample(unsigned numKeys, const unsigned* keyList)
    : ZORSample(numKeys, keyList) {}

ZORWorkloadBaseSample::ZORWorkloadBaseSample(const ZORWorkloadBaseSample& other)
    : ZORSample(other), name_(other.name_), second_(other.second_) {}

ZORWorkloadBaseSample& ZORWorkloadBaseSample::operator=(const ZORWorkloadBaseSample& other) {
  if (this == &other) return *this;
  ZORSample::operator=(other);
  ZOROwnSizeText::assign(name_, other.name_);
  ZOROwnSizeText::assign(second_, other.second_);
  return *this;
}

ZORWorkloadBaseSample::~ZORWorkloadBaseSample() = default;

// Texts for any key other than 701 or 702 are dropped here, not passed to the sample base.
void ZORWorkloadBaseSample::saveStringData(int key, const char* text) {
  if (key == NameKey)
    ZOROwnSizeText::assign(name_, text);
  else if (key == SecondKey)
    ZOROwnSizeText::assign(second_, text);
}

std::string ZORWorkloadBaseSample::getStringData(int key) const {
  if (key == NameKey) return name_;
  if (key == SecondKey) return second_;
  // Keys other than 701 and 702 come from the sample base.
  return ZORSample::getStringData(key);
}
