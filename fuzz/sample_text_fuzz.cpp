// RVD keyword text arrives from remote clients: any bytes must fill any
// sample class that takes keyword text without a crash or undefined
// arithmetic. The first byte picks the class; the rest is the text, and
// after its first NUL byte (if any) the text of a second sample of the same
// collection. The sample is asked for its anchor and cloned, the second
// merged in, rates computed against the clone and every key read back. A
// string value must be kept exactly as it stood in the text, and a clone
// must read as its source did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/ResourceAnchor.h"
#include "samples/RegisterSampleTypes.h"
#include "transport/Sample.h"

namespace {

// The classes that have a keyword table.
constexpr int TextTypes[] = {1, 2, 3, 4, 5, 7, 8, 9, 67, 68, 69, 72, 73, 74, 75, 77, 78, 79, 80};
static_assert(std::size(TextTypes) == 19);

std::vector<int> numericKeysOf(const ZORSample& sample) {
  std::vector<int> keys(static_cast<std::size_t>(sample.getNumNumericKeys()));
  sample.numericKeys(keys.data());
  return keys;
}

std::vector<int> stringKeysOf(const ZORSample& sample) {
  std::vector<int> keys(static_cast<std::size_t>(sample.getNumStringKeys()));
  sample.stringKeys(keys.data());
  return keys;
}

void require(bool condition) {
  if (!condition) std::abort();
}

// Every reader of every key; the answers only have to be defined.
void readBack(const ZORSample& sample) {
  for (int key : numericKeysOf(sample)) {
    const auto k = static_cast<unsigned>(key);
    (void)sample.getNumericData(key);
    (void)sample.getRate(k);
    (void)sample.getPercent(k);
    (void)sample.getTotalCount(k);
    (void)sample.getTotalForStatinfo(k);
    (void)sample.getTotalNumSamplesForStatinfo(k);
  }
  for (int key : stringKeysOf(sample)) (void)sample.getStringData(key);
  (void)sample.getResourceName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = registerSampleTypes();
  if (!ready) std::abort();
  if (size == 0) return 0;

  const int type = TextTypes[data[0] % std::size(TextTypes)];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  // The interface takes C strings: each text ends at its first NUL.
  const std::string first = rest.substr(0, nul);
  const std::string second = nul == std::string::npos ? first : rest.substr(nul + 1);

  std::unique_ptr<ZORSample> sample(ZORSample::buildFromSampleString(type, first.c_str()));
  require(sample && sample->getSampleType() == type);

  for (int key : stringKeysOf(*sample)) {
    const std::string text = sample->getStringData(key);
    require(text.empty() || first.find(text) != std::string::npos);
  }

  std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
  std::unique_ptr<ZORSample> copy(sample->clone());
  require(copy && copy->getSampleType() == type);
  for (int key : numericKeysOf(*sample)) {
    const auto k = static_cast<unsigned>(key);
    require(copy->getTotalCount(k) == sample->getTotalCount(k));
    require(copy->getTotalNumSamplesForStatinfo(k) == sample->getTotalNumSamplesForStatinfo(k));
  }
  for (int key : stringKeysOf(*sample)) require(copy->getStringData(key) == sample->getStringData(key));
  if (anchor) {
    std::unique_ptr<ZORResourceAnchor> again(copy->getResourceAnchor());
    require(again && again->hash() == anchor->hash() && again->isEqual(anchor.get()));
  }

  std::unique_ptr<ZORSample> other(ZORSample::buildFromSampleString(type, second.c_str()));
  require(other != nullptr);
  sample->mergeSampleData(other.get());
  copy->calculateRates(nullptr);
  copy->setSampleTime(sample->getSampleTime() - 60);
  sample->calculateRates(copy.get());
  readBack(*sample);

  // The same into history, as an anchor keeps it.
  copy->resetRates();
  copy->mergeIntoHistoricalSample(sample.get());
  copy->calculateRates(nullptr);
  readBack(*copy);
  return 0;
}
