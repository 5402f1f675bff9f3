#include "transport/Sample.h"

#include <atomic>

#include "platform/Trace.h"
#include "runtime/Time.h"
#include "transport/Buffer.h"
#include "transport/SampleTypes.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCSAMP"};

namespace {

// Type numbers in use stay below 1000; the registry is an array so the
// decoder's lookup takes no lock.
constexpr int RegistrySize = 1024;
std::array<std::atomic<ZORSample::Creator>, RegistrySize> creators{};

}  // namespace

ZORSample::ZORSample() : sampleTime(ZORTime::now().value()) {}

ZORSample::ZORSample(unsigned numKeys, const unsigned* keyList)
    : sampleTime(ZORTime::now().value()),
      numericValues(numKeys, NumericValue{}),
      numNumericKeys(numKeys),
      numericKeyList(keyList) {}

ZORSample::ZORSample(const ZORSample& other) : ZORTransportableData(), sampleTime(ZORTime::now().value()) {
  *this = other;
}

ZORSample& ZORSample::operator=(const ZORSample& other) {
  if (this == &other) return *this;
  sampleTime = other.sampleTime;
  duration = other.duration;
  numNumericKeys = other.numNumericKeys;
  numericKeyList = other.numericKeyList;
  ratesCalculated = other.ratesCalculated;
  if (!other.numericValues.empty())
    numericValues = other.numericValues;
  else
    numericValues.assign(numNumericKeys, NumericValue{});
  ZORTransportableData::operator=(other);
  return *this;
}

ZORSample::~ZORSample() = default;

int ZORSample::getNumNumericKeys() const { return NumSampleIntKeys + static_cast<int>(numNumericKeys); }

void ZORSample::numericKeys(int* keys) const {
  for (unsigned key : SampleIntKeys) *keys++ = static_cast<int>(key);
  for (unsigned i = 0; i < numNumericKeys; ++i) *keys++ = static_cast<int>(numericKeyList[i]);
}

void ZORSample::streamID(ZORBuffer& buffer) const {
  ZORTransportableData::streamID(buffer);
  buffer.streamInt(static_cast<std::uint32_t>(getSampleType()));
}

long long ZORSample::getNumericValueForStream(unsigned key) const {
  if (key == SampleTimeKey || key == DurationKey) return getNumericData(static_cast<int>(key));
  const NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return getNumericData(static_cast<int>(key));
  if (!entry->present) return -1;
  switch (zorKeyTableEntry(static_cast<int>(key)).kind) {
    case 0:
    case 7:
    case 8:
      return entry->value;
    case 2:
    case 3:
    case 4:
      return entry->rawCount;
    default:
      return 0;
  }
}

void ZORSample::saveNumericData(int key, long long value) {
  if (key == SampleTimeKey) {
    // A negative time is no time at all: keep the time of receipt.
    if (value >= 0) sampleTime = static_cast<std::uint64_t>(value);
    return;
  }
  if (key == DurationKey) {
    duration = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return;
  }
  if (key < 0) return;
  NumericValue* entry = getNumericValueEntry(static_cast<unsigned>(key));
  if (!entry) return;
  if (value == -1) {
    entry->present = 0;
    return;
  }
  entry->present = 1;
  switch (zorKeyTableEntry(key).kind) {
    case 0:
    case 7:
    case 8:
      entry->value = value;
      break;
    case 2:
    case 3:
    case 4:
      entry->rawCount = value;
      break;
    default:
      break;
  }
}

long long ZORSample::getNumericData(int key) const {
  if (key == SampleTimeKey) return static_cast<long long>(sampleTime);
  if (key == DurationKey) return static_cast<long long>(static_cast<std::uint32_t>(duration));
  if (key < 0) return 0;
  const NumericValue* entry = getNumericValueEntry(static_cast<unsigned>(key));
  if (!entry) return 0;
  switch (zorKeyTableEntry(key).kind) {
    case 0:
    case 7:
    case 8:
      return entry->present ? entry->value : -1;
    case 2:
    case 3:
    case 4:
      return entry->computed ? entry->delta : -1;
    case 5:
    case 6:
      return entry->computed ? entry->rawCount : -1;
    default:
      // A string key's text is read through getStringData; its number says nothing.
      return 0;
  }
}

ZORSample* ZORSample::clone() const { return new ZORSample(*this); }

const int* ZORSample::cachePlacement() const {
  const int* placement = getKeyPlacementArray();
  if (placement) placement_.store(placement, std::memory_order_release);
  return placement;
}

void ZORSample::createKeyPlacementArray(int* array, const unsigned* keys, int n) {
  for (int i = 0; i < n; ++i) {
    const unsigned key = keys[i];
    // Time and duration live outside the entries; an id beyond the table
    // has no slot to take.
    if (key == SampleTimeKey || key == DurationKey || key >= static_cast<unsigned>(ZORNumKeyIds)) continue;
    array[key] = i + 1;
  }
}

ZORSample::KeyPlacementArray ZORSample::makeKeyPlacementArray(const unsigned* keys, int n) {
  KeyPlacementArray array{};
  createKeyPlacementArray(array.data(), keys, n);
  return array;
}

ZORSample* ZORSample::buildFromBuffer(ZORBuffer& buffer) {
  const auto type = static_cast<SampleType>(buffer.getNextIntField());
  if (buffer.overrun()) return nullptr;
  return buildFromType(type);
}

ZORSample* ZORSample::buildFromType(SampleType type) {
  if (type < 0 || type >= RegistrySize) return nullptr;
  const Creator creator = creators[static_cast<std::size_t>(type)].load(std::memory_order_acquire);
  return creator ? creator() : nullptr;
}

bool ZORSample::registerSampleType(SampleType type, Creator creator) {
  if (type < 0 || type >= RegistrySize) return false;
  creators[static_cast<std::size_t>(type)].store(creator, std::memory_order_release);
  return true;
}

const char* ZORSample::getSampleTypeInEnglish(SampleType type) { return zorSampleTypeInEnglish(type); }

ZORSample::DataSource ZORSample::getDataSource(SampleType type) {
  return static_cast<DataSource>(zorDataSource(type));
}
