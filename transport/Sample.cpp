#include "transport/Sample.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "platform/Trace.h"
#include "runtime/Time.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"
#include "transport/Buffer.h"
#include "transport/EndSample.h"
#include "transport/MessageSample.h"
#include "transport/SampleTypes.h"
#include "transport/Saturating.h"
#include "transport/StringAbbreviationSample.h"

static RAS1_Unit RAS1_unit{"ZORCSAMP"};

namespace {

// The types whose classes live in the folders above and register at start-up:
// the sample classes of the type table, and the remote RVD sample (81).
constexpr int SlotTypes[] = {1,  2,  3,  4,  5,  7,  8,  9,  14, 31, 32, 33, 34, 35, 39, 41,
                             53, 54, 55, 67, 68, 69, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81};
constexpr int NumSlots = static_cast<int>(std::size(SlotTypes));
static_assert(NumSlots == 32);

constexpr int MaxSlotType = 81;
// Type number -> slot, -1 for a number without one.
constexpr std::array<signed char, MaxSlotType + 1> SlotOfType = [] {
  std::array<signed char, MaxSlotType + 1> out{};
  for (auto& slot : out) slot = -1;
  for (int i = 0; i < NumSlots; ++i)
    out[static_cast<std::size_t>(SlotTypes[i])] = static_cast<signed char>(i);
  return out;
}();

int slotOf(ZORSample::SampleType type) {
  if (type < 0 || type > MaxSlotType) return -1;
  return SlotOfType[static_cast<std::size_t>(type)];
}

// Every frame's decode looks a creator up, so a slot is an atomic pointer and
// the lookup takes no lock. A wiring fault (an empty slot, a class answering
// another type) is traced once until the slot is registered again: a
// collector repeating the type would otherwise flood the trace.
std::array<std::atomic<ZORSample::Creator>, NumSlots> creators{};
std::array<std::atomic<bool>, NumSlots> faultTraced{};

bool firstFaultOfSlot(int slot) {
  return !faultTraced[static_cast<std::size_t>(slot)].exchange(true, std::memory_order_relaxed) &&
         (RAS1_Flags(RAS1_unit) & RAS1_ERROR);
}

}  // namespace

ZORSample::ZORSample() : sampleTime(ZORTime::now().value()) {}

ZORSample::ZORSample(unsigned numKeys, const unsigned* keyList)
    : sampleTime(ZORTime::now().value()),
      numericValues(numKeys, NumericValue{}),
      numNumericKeys(numKeys),
      numericKeyList(keyList) {}

// The copy takes the original's time with everything else: reading the
// clock first would cost every stored sample's copy a clock read for nothing.
ZORSample::ZORSample(const ZORSample& other) : ZORTransportableData(), sampleTime(other.sampleTime) {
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
  // What goes on the wire is the stored value of the key's kind: the same
  // reading as the total count.
  if (key == SampleTimeKey || key == DurationKey) return getNumericData(static_cast<int>(key));
  return getTotalCount(key);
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
  return reportedValue(getNumericValueEntry(static_cast<unsigned>(key)), zorKeyTableEntry(key).kind);
}

ZORSample* ZORSample::clone() const { return new ZORSample(*this); }

ZORSample* ZORSample::relocated() const {
  std::unique_ptr<ZORSample> copy(clone());
  // A copy gives a sample without values a zeroed array, which a sample
  // without values never merges.
  if (numericValues.empty()) NumericValues().swap(copy->numericValues);
  return copy.release();
}

bool ZORSample::refillFrom(const ZORSample& other) {
  if (this == &other || !assignSameClass(other)) return false;
  // As relocated(): a sample without values keeps no zeroed array.
  if (other.numericValues.empty()) NumericValues().swap(numericValues);
  return true;
}

bool ZORSample::assignSameClass(const ZORSample& other) {
  if (typeid(*this) != typeid(ZORSample) || typeid(other) != typeid(ZORSample)) return false;
  *this = other;
  return true;
}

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

ZORSample* ZORSample::buildFromType(SampleType type) {
  switch (type) {
    case 59:
      return new ZORStringAbbreviationSample();
    case 62:
      return new ZORMessageSample();
    case 998:
      return new ZOREndSample();
    default:
      break;
  }
  const int slot = slotOf(type);
  if (slot < 0) return nullptr;
  const Creator create = creators[static_cast<std::size_t>(slot)].load(std::memory_order_acquire);
  if (!create) {
    if (firstFaultOfSlot(slot))
      RAS1_Printf(RAS1_unit, __LINE__, "No sample class is registered for sample type %d (%s)", type,
                  getSampleTypeInEnglish(type));
    return nullptr;
  }
  std::unique_ptr<ZORSample> sample(create());
  if (!sample) return nullptr;
  const SampleType answered = sample->getSampleType();
  if (answered != type) {
    if (firstFaultOfSlot(slot))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "The class registered for sample type %d answers sample type %d; the sample is discarded",
                  type, answered);
    return nullptr;
  }
  return sample.release();
}

ZORSample* ZORSample::buildFromBuffer(ZORBuffer& buffer) {
  const auto type = static_cast<SampleType>(buffer.getNextIntField());
  if (buffer.overrun()) return nullptr;
  return buildFromType(type);
}

bool ZORSample::hasRegistrationSlot(SampleType type) { return slotOf(type) >= 0; }

bool ZORSample::hasClass(SampleType type) {
  if (type == 59 || type == 62 || type == 998) return true;
  const int slot = slotOf(type);
  return slot >= 0 && creators[static_cast<std::size_t>(slot)].load(std::memory_order_acquire) != nullptr;
}

bool ZORSample::registerSampleClass(SampleType type, ZORSample* (*create)()) {
  const int slot = slotOf(type);
  if (slot < 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Sample type %d has no registration slot; the class is not registered",
                  type);
    return false;
  }
  creators[static_cast<std::size_t>(slot)].store(create, std::memory_order_release);
  faultTraced[static_cast<std::size_t>(slot)].store(false, std::memory_order_relaxed);
  return true;
}

ZORSample* ZORSample::buildFromSampleString(SampleType type, const char* text) {
  ZORSample* sample = buildFromType(type);
  if (sample) sample->buildFromSampleString(text);
  return sample;
}

void ZORSample::buildFromSampleString(const char* text) {
  sampleTime = ZORTime::now().value();
  buildFromDataString(text);
}

namespace {

// The next run-separated token of text at or after pos: runs of delim count as
// one separator and empty tokens are never produced. Empty at the end.
std::string_view nextToken(std::string_view text, std::size_t& pos, char delim) {
  while (pos < text.size() && text[pos] == delim) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != delim) ++pos;
  return text.substr(start, pos - start);
}

// Peer text for a trace line; never empty here, so the length is exact.
ZORDebug_PrintUTF8 printable(std::string_view text) {
  return ZORDebug_PrintUTF8(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)));
}

// ZORstricmp's comparison of a keyword row with a peer's keyword, in place.
bool sameKeyword(const char* row, std::string_view keyword) {
  const std::size_t length = std::strlen(row);
  if (length != keyword.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(row[i]);
    const auto b = static_cast<unsigned char>(keyword[i]);
    if (a == b) continue;
    const auto lowerA = static_cast<unsigned char>(a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a);
    const auto lowerB = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    if (lowerA != lowerB) return false;
  }
  return true;
}

// strtoll in base 10 over bytes in place: blanks, a sign, digits; a digit
// run beyond 64 bits saturates.
long long integerPrefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  bool saturated = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const unsigned digit = static_cast<unsigned>(text[at] - '0');
    if (saturated || magnitude > (limit - digit) / 10) {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
  if (negative) return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

const char* kindWord(int kind) {
  if (kind == 1) return "string";
  if (kind == 0) return "numeric";
  return "other";
}

}  // namespace

// Pairs are split at runs of "\n"; each pair at its first "=", so a value
// keeps every later "=" (a JDBC URL, say) as sent.
void ZORSample::buildFromDataString(const char* text) {
  const std::string_view all = text ? std::string_view(text) : std::string_view();
  const EPMKeywordTable* table = getEPMKeywordTable();
  const unsigned flags = RAS1_Flags(RAS1_unit);
  bool missingTraced = false;

  std::size_t pos = 0;
  for (std::string_view pair = nextToken(all, pos, *PairDelim); !pair.empty();
       pair = nextToken(all, pos, *PairDelim)) {
    if (!table && !missingTraced) {
      missingTraced = true;
      if (flags & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__, "Missing keyword table entry for sample type %d", getSampleType());
    }
    const std::size_t equals = pair.find(*KeywordValueDelim);
    if (equals == std::string_view::npos) continue;
    // Read in place: a peer's keyword or value may be as long as its frame.
    const std::string_view keyword = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (keyword.empty() || value.empty()) continue;
    if (flags & RAS1_DUMP)
      RAS1_Printf(RAS1_unit, __LINE__, "Keyword = \"%s\"  Value = \"%s\"", printable(keyword).c_str(),
                  printable(value).c_str());
    if (!table) continue;

    const EPMKeywordTable* row = table;
    while (row->keyword && !sameKeyword(row->keyword, keyword)) ++row;
    if (!row->keyword) {
      if (flags & RAS1_DETAIL)
        RAS1_Printf(RAS1_unit, __LINE__, "Unable to find entry in EPM Keyword table for %s",
                    printable(keyword).c_str());
      continue;
    }
    const int key = static_cast<int>(row->key);
    const ZORKeyTableEntry& entry = zorKeyTableEntry(key);
    if (flags & RAS1_DUMP) {
      RAS1_Printf(RAS1_unit, __LINE__, "Matching keyword = %s", row->keyword);
      RAS1_Printf(RAS1_unit, __LINE__, "pKeyTableEntry = %08" PRIXPTR,
                  reinterpret_cast<std::uintptr_t>(&entry));
      RAS1_Printf(RAS1_unit, __LINE__, "Keyword type = %d %s", entry.kind, kindWord(entry.kind));
    }

    switch (entry.kind) {
      case 0:
      case 2:
      case 3:
      case 4:
      case 7:
      case 8:
        // Digits, blanks and signs are single bytes, the same in the local
        // code page: a multi-byte character, which that form would show as
        // "_", ends the number there as any other byte does. Read on the
        // bytes, not on a translated copy of a text that may be a frame long.
        saveNumericData(key, convertStringValueToInt(value, 0));
        break;
      case 1:
        // The sample keeps the text: one copy, handed over.
        takeStringData(key, std::string(value));
        break;
      case 5:
      case 6: {
        // The local single-byte form without a translation: each multi-byte
        // character stands as "_", as that form shows it; the numbers use
        // no other byte of it.
        std::string local;
        const auto* p = reinterpret_cast<const unsigned char*>(value.data());
        for (std::size_t at = 0; at < value.size();) {
          const std::size_t n = ZORUTF8Handler::getLengthOfChar(p + at);
          local += n > 1 ? *ZORUTF8Handler::defaultMBSubstituteString : value[at];
          at += std::min(n, value.size() - at);
        }
        double total = 0.0;
        double count = 0.0;
        convertPerfLoadValue(local.c_str(), total, count);
        saveStatInfoData(static_cast<unsigned>(key), total, count);
        break;
      }
      default:
        break;
    }
  }

  if (flags & RAS1_DETAIL) {
    RAS1_Printf(RAS1_unit, __LINE__, "Dump of keys and values for sample type %i follows", getSampleType());
    if (numericKeyList && numNumericKeys)
      SnapHex(reinterpret_cast<const unsigned char*>(numericKeyList),
              static_cast<int>(numNumericKeys * sizeof(unsigned)), "Numeric Keys");
    if (!numericValues.empty())
      SnapHex(reinterpret_cast<const unsigned char*>(numericValues.data()),
              static_cast<int>(numericValues.size() * sizeof(NumericValue)), "Numeric Values");
  }
}

// The integer part ends at the first "." (or at the first byte strtoll does
// not take); the fraction is the digits right after that "." cut or padded
// to scale digits. ".5" is a fraction of 5, never an integer part, and a
// blank or CR after the digits does not turn "12.5" into 12.005.
long long ZORSample::convertStringValueToInt(const char* text, unsigned scale) {
  if (!text) return 0;
  return convertStringValueToInt(std::string_view(text), scale);
}

long long ZORSample::convertStringValueToInt(std::string_view text, unsigned scale) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (scale > MaxScale) scale = MaxScale;

  // The integer part stops at the "." (or at the first byte that is no
  // digit), and saturates a digit run beyond 64 bits.
  const long long integerPart = integerPrefix(text);
  long long fraction = 0;
  if (const std::size_t dot = text.find(*numericDelim); dot != std::string_view::npos) {
    std::size_t digit = dot + 1;
    for (unsigned n = 0; n < scale; ++n) {
      const bool isDigit = digit < text.size() && text[digit] >= '0' && text[digit] <= '9';
      fraction = fraction * 10 + (isDigit ? text[digit] - '0' : 0);
      if (isDigit) ++digit;
    }
  }
  __int128 result = static_cast<__int128>(integerPart) * getScaleFactorMultiplier(scale) + fraction;
  if (negative) result = -result;
  return zorsat::clamp(result);
}

double ZORSample::convertStringValueToDouble(const char* text) {
  return text ? std::strtod(text, nullptr) : 0.0;
}

// The total ends at the first "/" (strtod takes no "/"); the count is all
// that follows it.
void ZORSample::convertPerfLoadValue(const char* text, double& total, double& count) {
  if (!text) text = "";
  total = std::strtod(text, nullptr);
  const char* slash = std::strchr(text, *perfLoadDelim);
  const char* second = slash ? slash + 1 : "";
  if (!std::strchr(second, 'E'))
    count = static_cast<double>(convertStringValueToInt(second, 0));
  else
    count = std::strtod(second, nullptr);
}

const char* ZORSample::getSampleTypeInEnglish(SampleType type) { return zorSampleTypeInEnglish(type); }

ZORSample::DataSource ZORSample::getDataSource(SampleType type) {
  return static_cast<DataSource>(zorDataSource(type));
}
