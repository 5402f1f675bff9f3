// ZORSample's arithmetic: deltas, rates, percents and averages against the
// previous sample, merging within a collection and into history, and the
// readers of the results. Every value here came from a peer, so sums,
// differences and scaled quotients saturate instead of overflowing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Time.h"
#include "runtime/Utilities.h"
#include "transport/Sample.h"
#include "transport/SampleStringKeys.h"
#include "transport/Saturating.h"

static RAS1_Unit RAS1_unit{"ZORCRATE"};

namespace {

// An id beyond the table (above INT_MAX it reads as negative) has the
// all-zero row, like any key no class has.
const ZORKeyTableEntry& rowOf(unsigned key) { return zorKeyTableEntry(static_cast<int>(key)); }
int kindOf(unsigned key) { return rowOf(key).kind; }

// getTotalCount of a counter or percent key, from the previous sample's
// entry for it: 0 without an entry, -1 when not present.
std::int64_t counterBaseline(const ZORSample::NumericValue* before) {
  if (!before) return 0;
  return before->present ? before->rawCount : -1;
}

}  // namespace

void ZORSample::calculateRates(const ZORSample* previous) {
  if (ratesCalculated) return;
  const bool interval = isIntervalSample() != 0;
  if (!interval) {
    // Times going backwards give no duration, never a negative one.
    std::int64_t seconds = 0;
    if (previous && sampleTime > previous->sampleTime) {
      const std::uint64_t difference = sampleTime - previous->sampleTime;
      seconds = difference > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX
                                                                   : static_cast<std::int64_t>(difference);
    }
    duration = static_cast<std::int32_t>(seconds);
  }

  // Locals throughout: stores into the entries could otherwise alias the
  // members and force them to be read again for every key.
  const std::size_t n = numericKeyList ? std::min<std::size_t>(numNumericKeys, numericValues.size()) : 0;
  const unsigned* const keys = numericKeyList;
  NumericValue* const values = numericValues.data();
  const std::int32_t seconds = duration;
  const int* beforePlacement = previous ? previous->placementArray() : nullptr;
  const NumericValue* beforeValues = previous ? previous->numericValues.data() : nullptr;
  const std::size_t beforeCount = previous ? previous->numericValues.size() : 0;
  // The percents computed in the first pass, by index; a class with more
  // than fit here has them found by a second walk over all its keys.
  constexpr std::size_t MaxListedPercents = 64;
  std::size_t percents[MaxListedPercents];
  std::size_t numPercents = 0;
  bool unlistedPercents = false;

  for (std::size_t i = 0; i < n; ++i) {
    const unsigned key = keys[i];
    NumericValue& entry = values[i];
    const ZORKeyTableEntry& row = rowOf(key);
    switch (row.kind) {
      case 2:
      case 3:
      case 4: {
        entry.computed = 0;
        if (!entry.present) break;
        std::int64_t baseline = 0;
        if (!interval) {
          if (previous)
            baseline = counterBaseline(entryOf(beforePlacement, beforeValues, beforeCount, key));
          else if (row.kind == 2)
            break;  // a counter of kind 2 needs a previous sample
        }
        if (baseline == -1) break;  // the previous sample lacks the key
        const std::int64_t delta = zorsat::sub(entry.rawCount, baseline);
        if (delta < 0) {
          // The counter went back (the server restarted): no delta this time.
          entry.delta = 0;
          break;
        }
        entry.delta = delta;
        entry.computed = 1;
        if (row.kind == 4) {
          if (numPercents < MaxListedPercents)
            percents[numPercents++] = i;
          else
            unlistedPercents = true;
          break;
        }
        if (seconds > 0)
          entry.rate =
              zorsat::mulDiv(delta, getScaleFactorMultiplier(static_cast<unsigned>(row.scale)), seconds);
        break;
      }
      case 5:
      case 6: {
        entry.computed = 0;
        if (!previous && !interval) break;
        if (!entry.present) break;
        std::int64_t baseCount = 0;
        double baseTotal = 0.0;
        if (!interval) {
          // What getTotalNumSamplesForStatinfo and getTotalForStatinfo
          // answer, from one lookup of the entry.
          const NumericValue* before = entryOf(beforePlacement, beforeValues, beforeCount, key);
          if (before) {
            if (!before->present) break;
            baseCount = zorsat::truncate(before->count);
            baseTotal = before->total;
          }
        }
        const std::int64_t observations = zorsat::sub(zorsat::truncate(entry.count), baseCount);
        // A NaN total fails the comparison and gives no average.
        if (observations >= 1 && entry.total >= baseTotal) {
          entry.computed = 1;
          entry.rawCount = zorsat::truncate((entry.total - baseTotal) *
                                            getScaleFactorMultiplier(static_cast<unsigned>(row.scale)) /
                                            static_cast<double>(observations));
        } else {
          entry.rawCount = 0;
          entry.computed = interval ? 1 : 0;
        }
        break;
      }
      default:
        break;
    }
  }

  // Percents last: a base is read as getNumericData answers it, which is a
  // counter's delta only once it is computed, wherever the base stands in
  // the key list. A base that is absent or not computed (-1) acts as 0.
  // Bases are plain keys of the class's own list (never time or duration),
  // so they are read from the entries directly.
  auto computePercent = [&, placement = placementArray()](NumericValue& entry, const ZORKeyTableEntry& row) {
    const unsigned baseKey = static_cast<unsigned>(row.baseKey);
    const std::int64_t base =
        reportedValue(entryOf(placement, values, numericValues.size(), baseKey), kindOf(baseKey));
    if (base == 0 || base == -1) return;
    entry.rate =
        zorsat::mulDiv(entry.delta, getScaleFactorMultiplier(static_cast<unsigned>(row.scale)), base);
  };
  if (!unlistedPercents) {
    for (std::size_t p = 0; p < numPercents; ++p)
      computePercent(values[percents[p]], rowOf(keys[percents[p]]));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const ZORKeyTableEntry& row = rowOf(keys[i]);
      if (row.kind == 4 && values[i].computed) computePercent(values[i], row);
    }
  }
  ratesCalculated = 1;
}

void ZORSample::resetRates() {
  if (!ratesCalculated) return;
  if (!isIntervalSample()) duration = 0;
  // Only kinds 2 to 6 use the flag; clearing it everywhere saves a lookup
  // of every key's kind.
  for (NumericValue& entry : numericValues) entry.computed = 0;
  ratesCalculated = 0;
}

void ZORSample::saveStatInfoData(unsigned key, double total, double count) {
  // A NaN would poison every later sum and comparison: it is not stored.
  if (std::isnan(total) || std::isnan(count)) return;
  const int kind = kindOf(key);
  if (kind != 5 && kind != 6) return;
  NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return;
  entry->total = total;
  entry->count = count;
  entry->present = 1;
}

void ZORSample::sumStatInfoData(unsigned key, double total, double count) {
  if (std::isnan(total) || std::isnan(count)) return;
  const int kind = kindOf(key);
  if (kind != 5 && kind != 6) return;
  NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return;
  if (entry->present) {
    entry->total += total;
    entry->count += count;
  } else {
    entry->total = total;
    entry->count = count;
    entry->present = 1;
  }
}

void ZORSample::sumNumericData(int key, long long value) {
  if (key < 0) return;
  NumericValue* entry = getNumericValueEntry(static_cast<unsigned>(key));
  if (!entry) return;
  switch (zorKeyTableEntry(key).kind) {
    case 0:
      entry->value = value;
      entry->present = 1;
      break;
    case 2:
    case 3:
    case 4:
      entry->rawCount = entry->present ? zorsat::add(entry->rawCount, value) : value;
      entry->present = 1;
      break;
    case 7:
      if (!entry->present || value > entry->value) entry->value = value;
      entry->present = 1;
      break;
    case 8:
      if (!entry->present || value < entry->value) entry->value = value;
      entry->present = 1;
      break;
    default:
      break;
  }
}

void ZORSample::mergeNumericData(const ZORSample* other, unsigned key, NumericValue*) {
  if (!other) return;
  switch (kindOf(key)) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8: {
      const long long value = other->getTotalCount(key);
      if (value != -1) sumNumericData(static_cast<int>(key), value);
      break;
    }
    case 5:
    case 6: {
      const double total = other->getTotalForStatinfo(key);
      const long long count = other->getTotalNumSamplesForStatinfo(key);
      if (count != -1) sumStatInfoData(key, total, static_cast<double>(count));
      break;
    }
    default:
      break;
  }
}

void ZORSample::mergeSampleData(const ZORSample* other) {
  if (!other || !numericKeyList || numericValues.empty()) return;
  const unsigned flags = RAS1_Flags(RAS1_unit);
  if (flags & RAS1_DUMP) {
    RAS1_Printf(RAS1_unit, __LINE__, "ZORSample::mergeSampleData current sample follows");
    dumpToLog();
    RAS1_Printf(RAS1_unit, __LINE__, "ZORSample::mergeSampleData merging sample follows");
    other->dumpToLog();
  }

  const std::size_t n = std::min<std::size_t>(numNumericKeys, numericValues.size());
  for (std::size_t i = 0; i < n; ++i) mergeNumericData(other, numericKeyList[i], &numericValues[i]);

  const int numStrings = getNumStringKeys();
  if (numStrings > 0) {
    // Merged for every sample of a batch: no allocation for the usual few keys.
    constexpr int kFewKeys = 32;
    int few[kFewKeys];
    std::vector<int> many;
    int* keys = few;
    if (numStrings > kFewKeys) {
      many.resize(static_cast<std::size_t>(numStrings));
      keys = many.data();
    }
    stringKeys(keys);
    for (int k = 0; k < numStrings; ++k) {
      const int key = keys[k];
      if (textSizeOf(*this, key) != 0 || textSizeOf(*other, key) == 0) continue;
      copyTextOf(*other, key);
      if (flags & RAS1_DUMP) {
        const std::string text = getStringData(key);
        RAS1_Printf(
            RAS1_unit, __LINE__, "Merging string data %s for key %i for sample type %i",
            ZORDebug_PrintUTF8(text.c_str(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)))
                .c_str(),
            key, getSampleType());
      }
    }
  }

  if (flags & RAS1_DUMP) {
    RAS1_Printf(RAS1_unit, __LINE__, "ZORSample::mergeSampleData resulting merged sample follows");
    dumpToLog();
  }
}

void ZORSample::copyTextOf(const ZORSample& other, int key) {
  // The other's text is read in place: a copy of it on the way would be a
  // second block of a peer's length that no charge counts.
  if (const std::string* lent = other.getStringRef(key)) {
    saveStringData(key, lent->c_str());
    return;
  }
  // A class that cannot lend answers with a copy at its own size: that copy
  // becomes the stored text.
  takeStringData(key, other.getStringData(key));
}

std::size_t ZORSample::textSizeOf(const ZORSample& sample, int key) {
  if (const std::string* lent = sample.getStringRef(key)) return lent->size();
  return sample.getStringData(key).size();
}

std::size_t ZORSample::mergedTextSizeOf(const ZORSample& sample, int key) {
  if (const std::string* lent = sample.getStringRef(key)) return std::strlen(lent->c_str());
  const std::string text = sample.getStringData(key);
  return std::strlen(text.c_str());
}

std::size_t ZORSample::textCostOf(const ZORSample& sample, int key, ZORTextMeasure measure) {
  if (const std::string* lent = sample.getStringRef(key)) return zorTextCost(measure, *lent);
  return zorTextCost(measure, sample.getStringData(key).size());
}

std::size_t ZORSample::textCost(ZORTextMeasure measure) const {
  std::size_t bytes = 0;
  for (const int key : ZORSampleStringKeys(*this)) bytes += textCostOf(*this, key, measure);
  return bytes;
}

std::size_t ZORSample::textCostAfterMerging(const ZORSample* other, ZORTextMeasure measure) const {
  if (!other || !mergesData()) return textBytes(measure);
  // mergeSampleData's string rule: a text this sample has stays in its
  // block, an empty one takes the other's, built at its own size.
  std::size_t bytes = 0;
  for (const int key : ZORSampleStringKeys(*this)) {
    bytes += textSizeOf(*this, key) != 0 ? textCostOf(*this, key, measure)
                                         : zorTextCost(measure, mergedTextSizeOf(*other, key));
  }
  return bytes;
}

void ZORSample::mergeIntoHistoricalSample(const ZORSample* other) {
  if (!other) return;
  sampleTime = other->sampleTime;
  duration = zorsat::add32(duration, other->duration);
  mergeSampleData(other);
}

void ZORSample::createSummarizedSamples(std::vector<std::unique_ptr<ZORResourceAnchor>>&) {}

long long ZORSample::getRate(unsigned key) const {
  const NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return 0;
  const int kind = kindOf(key);
  if (kind != 2 && kind != 3) return 0;
  return entry->computed ? entry->rate : -1;
}

long long ZORSample::getPercent(unsigned key) const {
  const NumericValue* entry = getNumericValueEntry(key);
  if (!entry || kindOf(key) != 4) return 0;
  return entry->computed ? entry->rate : -1;
}

long long ZORSample::getTotalCount(unsigned key) const {
  const NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return 0;
  if (!entry->present) return -1;
  switch (kindOf(key)) {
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

double ZORSample::getTotalForStatinfo(unsigned key) const {
  const NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return 0.0;
  if (!entry->present) return -1.0;
  const int kind = kindOf(key);
  return kind == 5 || kind == 6 ? entry->total : 0.0;
}

long long ZORSample::getTotalNumSamplesForStatinfo(unsigned key) const {
  const NumericValue* entry = getNumericValueEntry(key);
  if (!entry) return 0;
  if (!entry->present) return -1;
  const int kind = kindOf(key);
  return kind == 5 || kind == 6 ? zorsat::truncate(entry->count) : 0;
}

void ZORSample::copySampleTimeAndDuration(char* time16, long* durationOut) const {
  if (time16) {
    std::memset(time16, ' ', 16);
    char text[17] = {};
    ZORTime(sampleTime).getCTTime(text, sizeof text);
    std::memcpy(time16, text, std::strlen(text));
  }
  if (durationOut) *durationOut = duration;
}
