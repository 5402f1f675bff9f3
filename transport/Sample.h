// Base of every sample: one set of measurements of one monitored resource.
// A record of data type 2 that adds its time and duration and one value entry
// per numeric key of the concrete class, found through the class's key
// placement array and interpreted by the key's kind in the key table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/HeapBlocks.h"
#include "runtime/MemoryManager.h"
#include "transport/KeyTable.h"
#include "transport/TransportableData.h"

class ZORResourceAnchor;
struct ZORAnchorKeys;

class ZORSample : public ZORTransportableData {
 public:
  // The number that names a sample class on the wire, in anchors and tables.
  using SampleType = int;
  // The summary key of resource samples and their anchors; 0xFFFFFFFF in a
  // pattern matches any value.
  using SummarySample = std::uint32_t;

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
  // A copy equal in every member, its blocks made now, at its own size:
  // what a stored resource keeps in place of the sample decoded among its
  // batch's records. It holds no more than this sample (heldBytes).
  ZORSample* relocated() const;
  // Takes other's values into this sample's own blocks, as relocated() would
  // copy them, where both are of one class: a stored resource's next sample,
  // which then costs no new blocks wherever its values and texts fit the
  // ones this sample has. False, this sample unchanged, for samples of
  // different classes. A text longer than its block takes a new one, and
  // this sample may then hold more than other (compare heldBytes).
  bool refillFrom(const ZORSample& other);

  // The sample's own operations, in the order subclasses rely on.
  virtual const EPMKeywordTable* getEPMKeywordTable() const { return nullptr; }
  virtual const int* getKeyPlacementArray() const { return nullptr; }
  virtual void sumStatInfoData(unsigned key, double total, double count);
  virtual void sumNumericData(int key, long long value);
  // The base works through the key; entry is this sample's entry for it.
  virtual void mergeNumericData(const ZORSample* other, unsigned key, NumericValue* entry);
  virtual SampleType getSampleType() const { return 0; }
  virtual void saveStatInfoData(unsigned key, double total, double count);
  virtual std::string getResourceName() const { return {}; }
  // Deltas, rates, percents and averages against the previous sample of the
  // same resource (null for the first one). Runs once until resetRates.
  virtual void calculateRates(const ZORSample* previous);
  // A new anchor built from the sample's keys, owned by the caller; none here.
  virtual ZORResourceAnchor* getResourceAnchor() const { return nullptr; }
  // The stored text of a string key when the class can lend it without a
  // copy, else null (ask getStringData); valid while the sample is unchanged.
  virtual const std::string* getStringRef(int key) const {
    (void)key;
    return nullptr;
  }
  // The keys of that anchor as views into this sample, valid while it is
  // unchanged; false when the sample cannot describe them (build the anchor).
  virtual bool getAnchorKeys(ZORAnchorKeys& keys) const {
    (void)keys;
    return false;
  }
  virtual int isIntervalSample() const { return 0; }
  // Adds another sample of the same resource and collection into this one.
  virtual void mergeSampleData(const ZORSample* other);
  // Adds an interval sample into this historical sample.
  virtual void mergeIntoHistoricalSample(const ZORSample* other);
  // The texts of this sample's string keys, by their bytes or by the heap
  // they hold.
  std::size_t textBytes(ZORTextMeasure measure = ZORTextMeasure::Length) const { return textCost(measure); }
  // What one key's text costs as the sample holds it: by its length, or by
  // the block it keeps (a class that lends its strings shows their blocks;
  // one that does not keeps them at their own size).
  static std::size_t textCostOf(const ZORSample& sample, int key, ZORTextMeasure measure);
  // textBytes() as mergeSampleData(other) (and so mergeIntoHistoricalSample)
  // would leave it, without merging: what a store charges before it merges.
  std::size_t textBytesAfterMerging(const ZORSample* other) const {
    return textCostAfterMerging(other, ZORTextMeasure::Length);
  }
  // The same by either measure. A class that overrides mergeSampleData
  // overrides this with it.
  virtual std::size_t textCostAfterMerging(const ZORSample* other, ZORTextMeasure measure) const;
  // The memory this sample holds: its own heap block, its value entries and
  // the heap of its texts. What a batch is charged for keeping it decoded,
  // and an anchor for keeping it. Texts count by the blocks they keep.
  std::size_t heldBytes() const { return fixedHeldBytes() + textBytes(ZORTextMeasure::Heap); }
  // heldBytes() as mergeSampleData(other) would leave it: a merge changes
  // texts only.
  std::size_t heldBytesAfterMerging(const ZORSample* other) const {
    return fixedHeldBytes() + textCostAfterMerging(other, ZORTextMeasure::Heap);
  }
  // sizeof the concrete class: every class that can be built answers for
  // itself.
  virtual std::size_t objectBytes() const { return sizeof(ZORSample); }
  virtual int shouldCreateSummarySamples() const { return 0; }
  virtual void resetRates();
  // Adds new anchors, each holding a last sample derived from the batch, to
  // the caller's collection; nothing here.
  virtual void createSummarizedSamples(std::vector<std::unique_ptr<ZORResourceAnchor>>& anchors);
  // Assigns other to this sample where both are of the same concrete class;
  // false, nothing assigned, otherwise.
  virtual bool assignSameClass(const ZORSample& other);

  // Readers of computed values; -1 where a value is absent or not computed,
  // 0 for a key of another kind or one the class lacks.
  long long getRate(unsigned key) const;
  long long getPercent(unsigned key) const;
  long long getTotalCount(unsigned key) const;
  double getTotalForStatinfo(unsigned key) const;
  long long getTotalNumSamplesForStatinfo(unsigned key) const;
  // 16 bytes of the framework's time text, blank-padded and unterminated,
  // and the duration.
  void copySampleTimeAndDuration(char* time16, long* durationOut) const;
  // 10 to the power scale, for scales 0 to 6; a larger scale is read as 6.
  static constexpr unsigned MaxScale = 6;
  static unsigned getScaleFactorMultiplier(unsigned scale) {
    constexpr unsigned Multipliers[MaxScale + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    return Multipliers[scale > MaxScale ? MaxScale : scale];
  }

  // After a batch: a clone of each anchor's last sample, its rates reset, is
  // filed with the server as a current sample (saveSample type 0), which
  // takes it over. Server has saveSample(ZORSample*, int, unsigned); the
  // range holds pointers (raw or owning) to objects with getLastSample().
  // A template because anchors and servers live in folders above this one.
  template <class Server, class AnchorRange>
  static void saveSummarizedSamples(Server& server, const AnchorRange& anchors, unsigned collectionId) {
    for (const auto& anchor : anchors) {
      if (!anchor) continue;
      const ZORSample* last = anchor->getLastSample();
      if (!last) continue;
      ZORSample* copy = last->clone();
      copy->resetRates();
      server.saveSample(copy, 0, collectionId);
    }
  }

  // The entry of a key, or null when the class has none for it. Any id
  // outside 0..1490 is a key the class lacks. Defined here because every
  // value read and write goes through it.
  NumericValue* getNumericValueEntry(unsigned key) {
    return const_cast<NumericValue*>(static_cast<const ZORSample*>(this)->getNumericValueEntry(key));
  }
  const NumericValue* getNumericValueEntry(unsigned key) const {
    return entryOf(placementArray(), numericValues.data(), numericValues.size(), key);
  }

  // Sets array[keys[i]] = i + 1; the array must hold ZORNumKeyIds ints.
  static void createKeyPlacementArray(int* array, const unsigned* keys, int n);
  // A zero-filled array through createKeyPlacementArray, for a class to keep
  // as a function-local static behind its getKeyPlacementArray.
  static KeyPlacementArray makeKeyPlacementArray(const unsigned* keys, int n);

  // The factory: an empty sample of the class that the type number names,
  // owned by the caller, or null. Types 59, 62 and 998 are built here; the
  // other classes of the type table come through their registration slots.
  static ZORSample* buildFromType(SampleType type);
  // Reads the 32-bit sample type at the read position (null when fewer than
  // 4 bytes remain; the buffer is then overrun) and builds it.
  static ZORSample* buildFromBuffer(ZORBuffer& buffer);
  // A sample of the type filled from keyword=value lines; null for a type
  // without a class.
  static ZORSample* buildFromSampleString(SampleType type, const char* text);
  // Stamps the sample with the current time and fills it from the text.
  void buildFromSampleString(const char* text);
  void buildFromDataString(const char* text) override;

  // The registration seam for the sample classes of the folders above:
  // filled at start-up, before the listener opens its port. True for one of
  // the 32 slot types (a later call replaces the creator, null empties the
  // slot); false, with an error trace, for any other number.
  static bool registerSampleClass(SampleType type, ZORSample* (*create)());
  // True for the numbers that have a registration slot.
  static bool hasRegistrationSlot(SampleType type);
  // True when buildFromType may build a sample of the type: a number the
  // factory builds itself, or a slot with a class registered.
  static bool hasClass(SampleType type);

  // Text values. The integer part, then the fraction cut or padded to scale
  // digits; both saturate instead of overflowing.
  static long long convertStringValueToInt(const char* text, unsigned scale);
  // The same read on the bytes in place, as if they ended the text.
  static long long convertStringValueToInt(std::string_view text, unsigned scale);
  static double convertStringValueToDouble(const char* text);
  // "total/count"; a count with an "E" is read as a double.
  static void convertPerfLoadValue(const char* text, double& total, double& count);

  // Delimiters of the text form.
  static constexpr const char* PairDelim = "\n";
  static constexpr const char* KeywordValueDelim = "=";
  static constexpr const char* numericDelim = ".";
  static constexpr const char* perfLoadDelim = "/";

  static const char* getSampleTypeInEnglish(SampleType type);
  static DataSource getDataSource(SampleType type);
  DataSource getDataSource() const { return getDataSource(getSampleType()); }

  std::uint64_t getSampleTime() const { return sampleTime; }
  void setSampleTime(std::uint64_t secondsSince1901) { sampleTime = secondsSince1901; }
  std::int32_t getDuration() const { return duration; }
  void setDuration(std::int32_t seconds) { duration = seconds; }
  bool ratesAreCalculated() const { return ratesCalculated != 0; }

 protected:
  using NumericValues = std::vector<NumericValue, ZORAllocator<NumericValue>>;

  // The size of a text key's text, and of the text a merge copies from it:
  // saveStringData keeps a C text, up to its first zero byte.
  static std::size_t textSizeOf(const ZORSample& sample, int key);
  static std::size_t mergedTextSizeOf(const ZORSample& sample, int key);
  // This sample's text of key set to the other's, as a merge takes it: one
  // block at its own size, the one a store charged before the merge.
  void copyTextOf(const ZORSample& other, int key);
  // textBytes: every string key's textCostOf. A class that knows its keys
  // and holds their texts may add them up without asking for each by key;
  // every store charges a sample by it several times.
  virtual std::size_t textCost(ZORTextMeasure measure) const;
  // Whether mergeSampleData merges anything into this sample.
  bool mergesData() const { return numericKeyList && !numericValues.empty(); }
  // The heap of the object and of its value entries, which no merge changes.
  std::size_t fixedHeldBytes() const {
    return ZORHeapBlocks::of(objectBytes()) + ZORHeapBlocks::ofArray<NumericValue>(numericValues.capacity());
  }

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
  const int* placementArray() const {
    const int* placement = placement_.load(std::memory_order_acquire);
    return placement ? placement : cachePlacement();
  }
  // What getNumericData answers for a key with this entry and kind.
  static long long reportedValue(const NumericValue* entry, int kind) {
    if (!entry) return 0;
    switch (kind) {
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
  // The entry of key through a placement array over count entries.
  static const NumericValue* entryOf(const int* placement, const NumericValue* values, std::size_t count,
                                     unsigned key) {
    if (!placement || key >= static_cast<unsigned>(ZORNumKeyIds)) return nullptr;
    const int slot = placement[key];
    if (slot <= 0 || static_cast<std::size_t>(slot) > count) return nullptr;
    return values + (slot - 1);
  }
};
