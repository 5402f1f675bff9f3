// Base of every sample: one set of measurements of one monitored resource.
// A record of data type 2 that adds its time and duration and one value entry
// per numeric key of the concrete class, found through the class's key
// placement array and interpreted by the key's kind in the key table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/MemoryManager.h"
#include "transport/KeyTable.h"
#include "transport/TransportableData.h"

class ZORResourceAnchor;

class ZORSample : public ZORTransportableData {
 public:
  // The number that names a sample class on the wire, in anchors and tables.
  using SampleType = int;

  enum DataSource : int {
    ResourceData = 0,       // the server's RVD interface
    ProfilerData = 1,
    WorkloadData = 2,       // request workload and server data
    AppServerEvents = 3,
    GarbageCollection = 6,
    OtherData = 7,
  };

  // The value entry of one numeric key. What one slot held for several kinds
  // has a member per meaning here; which one is live depends on the kind.
  struct NumericValue {
    std::int32_t present;     // 1 when a value was received or merged in
    std::int32_t computed;    // kinds 2-6: 1 when delta, rate, percent or average is valid
    std::int64_t value;       // kinds 0, 7, 8
    std::int64_t rawCount;    // kinds 2-4: counter as received; kinds 5, 6: the average
    std::int64_t delta;       // kinds 2-4: increase since the previous sample
    std::int64_t rate;        // kinds 2, 3: rate; kind 4: percent
    double total;             // kinds 5, 6: accumulated total of the statistic
    double count;             // kinds 5, 6: number of observations
  };
  static_assert(std::is_trivially_copyable_v<NumericValue>);

  // One row of a class's keyword table for the text form; a null keyword ends it.
  struct EPMKeywordTable {
    const char* keyword;
    unsigned key;
  };

  // Key id -> 1 + index of the key's value entry, 0 for a key the class lacks.
  using KeyPlacementArray = std::array<int, ZORNumKeyIds>;

  using Creator = ZORSample* (*)();

  // Time and duration travel as numeric keys 20 and 21, ahead of the class's keys.
  static constexpr int SampleTimeKey = 20;
  static constexpr int DurationKey = 21;
  static constexpr unsigned SampleIntKeys[] = {20, 21};
  static constexpr int NumSampleIntKeys = 2;

  ZORSample();
  ZORSample(unsigned numKeys, const unsigned* keyList);
  ZORSample(const ZORSample& other);
  ZORSample& operator=(const ZORSample& other);
  ~ZORSample() override;

  // Record operations.
  int getNumNumericKeys() const override;
  void numericKeys(int* keys) const override;
  void streamID(ZORBuffer& buffer) const override;
  long long getNumericValueForStream(unsigned key) const override;
  using ZORTransportableData::valueIsNull;
  // -1, not 0, is the absent value of a sample.
  int valueIsNull(long long value) const override { return value == -1; }
  DataType getDataType() const override { return Sample; }
  void saveNumericData(int key, long long value) override;
  long long getNumericData(int key) const override;
  ZORSample* clone() const override;

  // The sample's own operations. Rates, merging and summaries insert theirs
  // among these, keeping the order: keyword table, placement array,
  // sumStatInfoData, sumNumericData, mergeNumericData, sample type,
  // saveStatInfoData, resource name, calculateRates, resource anchor,
  // interval flag, mergeSampleData, mergeIntoHistoricalSample, summary flag,
  // resetRates, createSummarizedSamples.
  virtual const EPMKeywordTable* getEPMKeywordTable() const { return nullptr; }
  virtual const int* getKeyPlacementArray() const { return nullptr; }
  virtual SampleType getSampleType() const { return 0; }
  virtual std::string getResourceName() const { return {}; }
  // A new anchor built from the sample's keys, owned by the caller; none here.
  virtual ZORResourceAnchor* getResourceAnchor() const { return nullptr; }
  virtual int isIntervalSample() const { return 0; }
  virtual int shouldCreateSummarySamples() const { return 0; }

  // The entry of a key, or null when the class has none for it. Any id
  // outside 0..1490 is a key the class lacks. Defined here because every
  // value read and write goes through it.
  NumericValue* getNumericValueEntry(unsigned key) {
    return const_cast<NumericValue*>(static_cast<const ZORSample*>(this)->getNumericValueEntry(key));
  }
  const NumericValue* getNumericValueEntry(unsigned key) const {
    if (key >= static_cast<unsigned>(ZORNumKeyIds)) return nullptr;
    const int* placement = placement_.load(std::memory_order_acquire);
    if (!placement) placement = cachePlacement();
    if (!placement) return nullptr;
    const int slot = placement[key];
    if (slot <= 0 || static_cast<std::size_t>(slot) > numericValues.size()) return nullptr;
    return numericValues.data() + (slot - 1);
  }

  // Sets array[keys[i]] = i + 1; the array must hold ZORNumKeyIds ints.
  static void createKeyPlacementArray(int* array, const unsigned* keys, int n);
  // A zero-filled array through createKeyPlacementArray, for a class to keep
  // as a function-local static behind its getKeyPlacementArray.
  static KeyPlacementArray makeKeyPlacementArray(const unsigned* keys, int n);

  // The factory: reads the 32-bit sample type and builds an empty sample of
  // it. Null for a type without a class or a buffer too short for the type.
  static ZORSample* buildFromBuffer(ZORBuffer& buffer);
  static ZORSample* buildFromType(SampleType type);
  // Sample classes register at start-up, before any frame is decoded; a
  // null creator removes the type. False for a type beyond the registry.
  static bool registerSampleType(SampleType type, Creator creator);

  static const char* getSampleTypeInEnglish(SampleType type);
  static DataSource getDataSource(SampleType type);
  DataSource getDataSource() const { return getDataSource(getSampleType()); }

  std::uint64_t getSampleTime() const { return sampleTime; }
  void setSampleTime(std::uint64_t secondsSince1901) { sampleTime = secondsSince1901; }
  std::int32_t getDuration() const { return duration; }
  void setDuration(std::int32_t seconds) { duration = seconds; }

 protected:
  using NumericValues = std::vector<NumericValue, ZORAllocator<NumericValue>>;

  std::uint64_t sampleTime;  // seconds since 1 January 1901; 64-bit to pass 2037
  std::int32_t duration = 0;
  NumericValues numericValues;  // one per key of numericKeyList, in its order
  unsigned numNumericKeys = 0;
  const unsigned* numericKeyList = nullptr;  // the class's static list, not owned
  int ratesCalculated = 0;
  char eyeCatcher[4] = {'S', 'A', 'M', 'P'};

 private:
  // The class's placement array once asked for: every value read and write
  // goes through it. Readers under a shared lock may fill it at the same
  // time, with the same value, hence the atomic. Never copied: it belongs to
  // this object's class.
  mutable std::atomic<const int*> placement_{nullptr};
  const int* cachePlacement() const;
};
