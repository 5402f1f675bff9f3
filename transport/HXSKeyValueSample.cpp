/*
 * Stores a property sample's name and value strings beside integer key 833, which the sample base
 * keeps. Strings enter through saveStringData and leave through getStringData, both keyed by 870
 * and 871.
 */
#include "transport/HXSKeyValueSample.h"

#include <iterator>

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCHXKV"};

ZORHXSKeyValueSample::ZORHXSKeyValueSample()
    : ZORSample(static_cast<unsigned>(std::size(ZORHXSKeyValueSampleIntKeys)), ZORHXSKeyValueSampleIntKeys) {}

// Delegating to the default constructor first sets up the base with the integer key list;
// assignment then copies the base state and both strings over it.
ZORHXSKeyValueSample::ZORHXSKeyValueSample(const ZORHXSKeyValueSample& other) : ZORHXSKeyValueSample() {
  *this = other;
}

ZORHXSKeyValueSample& ZORHXSKeyValueSample::operator=(const ZORHXSKeyValueSample& other) {
  if (this == &other) return *this;
  ZORSample::operator=(other);
  ZOROwnSizeText::assign(name_, other.name_);
  ZOROwnSizeText::assign(value_, other.value_);
  return *this;
}

ZORHXSKeyValueSample::~ZORHXSKeyValueSample() = default;

void ZORHXSKeyValueSample::stringKeys(int* keys) const {
  // The caller's array must have room for the two entries getNumStringKeys reports; they are
  // written in the order 870, 871.
  for (int key : ZORHXSKeyValueSampleStringKeys) *keys++ = key;
}

void ZORHXSKeyValueSample::saveStringData(int key, const char* text) {
  if (key == NameKey)
    ZOROwnSizeText::assign(name_, text);
  else if (key == ValueKey)
    ZOROwnSizeText::assign(value_, text);
}

std::string ZORHXSKeyValueSample::getStringData(int key) const {
  if (key == NameKey) return name_;
  if (key == ValueKey) return value_;
  // Keys other than 870 and 871 are answered by the sample base.
  return ZORSample::getStringData(key);
}

const int* ZORHXSKeyValueSample::getKeyPlacementArray() const {
  // Built once, on the first call, from the one-key integer list, and shared by every instance
  // afterwards.
  static const KeyPlacementArray placement = makeKeyPlacementArray(
      ZORHXSKeyValueSampleIntKeys, static_cast<int>(std::size(ZORHXSKeyValueSampleIntKeys)));
  return placement.data();
}
