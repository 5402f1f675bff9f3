// Garbage-collection figures of a server's JVM: the collection activity
// (type 14), the allocation-failure detail (type 53) and the collection-cycle
// detail (type 54). Interval samples without keyword tables, named by their
// numeric keys alone (their resource name is the base's empty one).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ProfilerAnchors.h"
#include "model/WorkloadAnchors.h"
#include "samples/SampleFamily.h"

// Collection activity of one JVM: twelve numeric keys and no text, anchored by the value under key
// 4 alone.
class ZORGarbageCollectionSample : public SampleFamily<ZORGarbageCollectionSample> {
 public:
  static constexpr SampleType Type = 14;
  static constexpr std::string_view ClassName = "ZORGarbageCollectionSample";
  static constexpr const char* Unit = "ZORCGCSA";

  // 352 is the figure mergeNumericData tests before taking 354 and 355 from another sample.
  static constexpr unsigned GarbageCollectionSampleIntKeys[] = {4, 314, 350, 352, 341, 342,
                                                                354, 355, 356, 357, 353, 358};
  static constexpr int NumGarbageCollectionSampleIntKeys = 12;
  // No string keys, so this class has no texts_ member and no SampleFamily friendship, unlike the
  // allocation-failure detail below.
  static constexpr std::array<int, 0> GarbageCollectionSampleStringKeys{};
  // Twelve numeric keys, no string keys, and 0 keyword rows since no keyword table is declared.
  static constexpr ZORSampleColumns Columns{12, 0, 0};
  static constexpr const auto& IntKeys = GarbageCollectionSampleIntKeys;
  static constexpr const auto& StringKeys = GarbageCollectionSampleStringKeys;
  static constexpr bool Interval = true;

  // 354 and 355 are taken over from a merged sample only when its
  // getNumericData(352) is not 0; every other key merges by the base rule.
  void mergeNumericData(const ZORSample* other, unsigned key, NumericValue* entry) override;

  ZORResourceAnchor* makeAnchor() const { return new ZORGCAnchor(low32(4)); }
};

// Allocation-failure detail: fifteen numeric keys plus one string under 1064, anchored by the
// values under keys 4 and 1061.
class ZORAFDetailSample : public SampleFamily<ZORAFDetailSample> {
 public:
  static constexpr SampleType Type = 53;
  static constexpr std::string_view ClassName = "ZORAFDetailSample";
  static constexpr const char* Unit = "ZORCGCSA";

  static constexpr unsigned GCAFDetailSampleIntKeys[] = {4,    1061, 1062, 1063, 1065, 1066, 1067, 1068,
                                                         1069, 1070, 1071, 1072, 1074, 1073, 1075};
  static constexpr int NumGCAFDetailSampleIntKeys = 15;
  static constexpr int GCAFDetailSampleStringKeys[] = {1064};
  static constexpr int NumGCAFDetailSampleStringKeys = 1;
  // The string key counts as 1 in the second figure, yet the third is 0 as in the other two
  // samples, none of which declares a keyword table.
  static constexpr ZORSampleColumns Columns{15, 1, 0};
  static constexpr const auto& IntKeys = GCAFDetailSampleIntKeys;
  static constexpr const auto& StringKeys = GCAFDetailSampleStringKeys;
  static constexpr bool Interval = true;

  ZORResourceAnchor* makeAnchor() const { return new ZORAFDetailAnchor(low32(4), low32(1061)); }

 private:
  friend SampleFamily;
  // One slot for 1064, the only string key.
  std::array<std::string, 1> texts_{};
};

// Collection-cycle detail: nineteen numeric keys and no text, anchored by the values under keys 4,
// 1061 and 1076.
class ZORGCDetailSample : public SampleFamily<ZORGCDetailSample> {
 public:
  static constexpr SampleType Type = 54;
  static constexpr std::string_view ClassName = "ZORGCDetailSample";
  static constexpr const char* Unit = "ZORCGCSA";

  // 1061, 1063, 1071, 1072 and 1074 also appear in the allocation-failure detail list, with 4
  // leading both.
  static constexpr unsigned GCCycleDetailSampleIntKeys[] = {4,    1061, 1076, 1071, 1072, 1077, 1078,
                                                            1063, 1079, 1080, 1081, 1082, 1083, 1084,
                                                            1085, 1074, 1086, 1087, 1088};
  static constexpr int NumGCCycleDetailSampleIntKeys = 19;
  static constexpr std::array<int, 0> GCCycleDetailSampleStringKeys{};
  static constexpr ZORSampleColumns Columns{19, 0, 0};
  static constexpr const auto& IntKeys = GCCycleDetailSampleIntKeys;
  static constexpr const auto& StringKeys = GCCycleDetailSampleStringKeys;
  static constexpr bool Interval = true;

  ZORResourceAnchor* makeAnchor() const { return new ZORGCDetailAnchor(low32(4), low32(1061), low32(1076)); }
};
