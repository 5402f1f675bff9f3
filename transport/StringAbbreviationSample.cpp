/*
 * Carries one abbreviation definition. The process-id int key goes to the sample base through the
 * constructor. The full string and its abbreviation text are stored here under string keys 1020
 * and 1021, and are read back through getStringData, getStringRef or the two getters.
 */
#include "transport/StringAbbreviationSample.h"

#include <iterator>

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCSABS"};

ZORStringAbbreviationSample::ZORStringAbbreviationSample()
    : ZORSample(static_cast<unsigned>(std::size(StringAbbreviationSampleIntKeys)),
                StringAbbreviationSampleIntKeys) {}

// The base is default-built first and then overwritten by operator=, so copying and assigning
// share one path.
ZORStringAbbreviationSample::ZORStringAbbreviationSample(const ZORStringAbbreviationSample& other)
    : ZORSample() {
  *this = other;
}

ZORStringAbbreviationSample& ZORStringAbbreviationSample::operator=(const ZORStringAbbreviationSample& other) {
  if (this == &other) return *this;
  ZORSample::operator=(other);
  ZOROwnSizeText::assign(fullString_, other.fullString_);
  ZOROwnSizeText::assign(abbreviation_, other.abbreviation_);
  return *this;
}

ZORStringAbbreviationSample::~ZORStringAbbreviationSample() = default;

ZORStringAbbreviationSample* ZORStringAbbreviationSample::clone() const {
  return new ZORStringAbbreviationSample(*this);
}

void ZORStringAbbreviationSample::stringKeys(int* keys) const {
  // The caller's array must have room for getNumStringKeys() entries (two), filled as full string,
  // then abbreviation.
  for (int key : StringAbbreviationSampleStringKeys) *keys++ = key;
}

void ZORStringAbbreviationSample::saveStringData(int key, const char* text) {
  if (key == FullStringKey)
    ZOROwnSizeText::assign(fullString_, text);
  else if (key == AbbreviationKey)
    ZOROwnSizeText::assign(abbreviation_, text);
}

std::string ZORStringAbbreviationSample::getStringData(int key) const {
  if (key == FullStringKey) return fullString_;
  if (key == AbbreviationKey) return abbreviation_;
  return ZORSample::getStringData(key);
}

const int* ZORStringAbbreviationSample::getKeyPlacementArray() const {
  // Built once on the first call from the single int key, and shared by every instance after that.
  static const KeyPlacementArray placement = makeKeyPlacementArray(
      StringAbbreviationSampleIntKeys, static_cast<int>(std::size(StringAbbreviationSampleIntKeys)));
  return placement.data();
}
