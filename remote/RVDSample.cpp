/*
 * Sample type 81 keeps its three numeric keys in the ZORSample base and its two texts, 1371 and 5,
 * in its own strings; the virtual text accessors dispatch by key to these two fields.
 */
#include "remote/RVDSample.h"

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"
#include "samples/SampleFamily.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCRVDS"};

namespace {
// Shared by every instance; built by the compiler, so no thread builds it.
constexpr ZORSample::KeyPlacementArray kPlacement = zorsamples::placementOf(ZORRVDSample::RVDSampleIntKeys);
}  // namespace

// The base gets the numeric keys with their count, taken from the same array so the two cannot
// differ.
ZORRVDSample::ZORRVDSample()
    : ZORSample(static_cast<unsigned>(std::size(RVDSampleIntKeys)), RVDSampleIntKeys) {}

ZORRVDSample::ZORRVDSample(const ZORRVDSample& other)
    : ZORSample(other), text_(other.text_), serverName_(other.serverName_) {}

ZORRVDSample& ZORRVDSample::operator=(const ZORRVDSample& other) {
  // Returning early on self-assignment keeps the base and text assignments from copying an object
  // onto itself.
  if (this == &other) return *this;
  ZORSample::operator=(other);
  ZOROwnSizeText::assign(text_, other.text_);
  ZOROwnSizeText::assign(serverName_, other.serverName_);
  return *this;
}

ZORRVDSample::~ZORRVDSample() = default;

void ZORRVDSample::stringKeys(int* keys) const {
  for (int key : RVDSampleStringKeys) *keys++ = key;
}

void ZORRVDSample::saveStringData(int key, const char* text) {
  // Keys other than 1371 and 5 are dropped without notice.
  if (key == TextKey)
    ZOROwnSizeText::assign(text_, text);
  else if (key == ServerNameKey)
    ZOROwnSizeText::assign(serverName_, text);
}

std::string ZORRVDSample::getStringData(int key) const {
  if (key == TextKey) return text_;
  if (key == ServerNameKey) return serverName_;
  // Any other key reads as an empty string, whereas getStringRef gives null for it.
  return {};
}

ZORRVDSample* ZORRVDSample::clone() const { return new ZORRVDSample(*this); }

// The placement array is built at compile time and shared by every sample, so the pointer stays
// valid for the process.
const int* ZORRVDSample::getKeyPlacementArray() const { return kPlacement.data(); }
