/*
 * Holds the resource name for the subclasses. saveStringData stores text only under key 6, and
 * getStringData answers key 6 from the stored name and passes any other key to the sample base.
 * Copying and assignment copy the name alongside the base state.
 */
#include "transport/EJBBaseSample.h"

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCEJBB"};

ZOREJBBaseSample::ZOREJBBaseSample(unsigned numKeys, const unsigned* keyList) : ZORSample(numKeys, keyList) {}

ZOREJBBaseSample::ZOREJBBaseSample(const ZOREJBBaseSample& other) : ZORSample(other), name_(other.name_) {}

ZOREJBBaseSample& ZOREJBBaseSample::operator=(const ZOREJBBaseSample& other) {
  if (this == &other) return *this;
  ZORSample::operator=(other);
  ZOROwnSizeText::assign(name_, other.name_);
  return *this;
}

ZOREJBBaseSample::~ZOREJBBaseSample() = default;

void ZOREJBBaseSample::saveStringData(int key, const char* text) {
  // Text for any other key is dropped without being stored or reported.
  if (key == NameKey) ZOROwnSizeText::assign(name_, text);
}

std::string ZOREJBBaseSample::getStringData(int key) const {
  if (key == NameKey) return name_;
  return ZORSample::getStringData(key);
}
