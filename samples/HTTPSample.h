// One HTTP request detail of the request workload (type 33). Unlike its
// workload siblings it keeps strings 701 and 702 in its own members, so the
// workload base's resource name stays empty.
//
// Two samples of one collection are merged by key 770: the sample with the
// smaller value gives its strings and its figures, while the request counts
// 773, 775, 778 and 779 are taken from whichever sample has the larger one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/WorkloadAnchors.h"
#include "samples/SampleFamily.h"
#include "transport/WorkloadBaseSample.h"

class ZORHTTPSample : public SampleFamily<ZORHTTPSample, ZORWorkloadBaseSample> {
 public:
  static constexpr SampleType Type = 33;
  static constexpr std::string_view ClassName = "ZORHTTPSample";
  static constexpr const char* Unit = "ZORCHSSA";

  static constexpr unsigned HTTPSampleIntKeys[] = {4, 700, 314, 773, 770, 775, 776, 778, 779};
  static constexpr int NumHTTPSampleIntKeys = 9;
  static constexpr int HTTPSampleStringKeys[] = {701, 702, 777, 771, 772, 774};
  static constexpr int NumHTTPSampleStringKeys = 6;
  static constexpr ZORSampleColumns Columns{9, 6, 0};
  static constexpr const auto& IntKeys = HTTPSampleIntKeys;
  static constexpr const auto& StringKeys = HTTPSampleStringKeys;

  // The key whose order decides a merge.
  static constexpr int OrderKey = 770;
  // Taken over from the other sample whenever its value is greater.
  static constexpr int LargerWinsKeys[] = {773, 775, 778, 779};
  // Taken over from the other sample when its key 770 is smaller; 774 stays.
  static constexpr int OrderedStringKeys[] = {777, 771, 772, 701, 702};

  void mergeSampleData(const ZORSample* other) override;
  std::size_t textCostAfterMerging(const ZORSample* other, ZORTextMeasure measure) const override;
  void mergeNumericData(const ZORSample* other, unsigned key, NumericValue* entry) override;

  ZORResourceAnchor* makeAnchor() const { return new ZORHTTPAnchor(textView(777), textView(774)); }

 private:
  friend SampleFamily;
  // This sample's key 770 as it stood when a merge began. Every key of that
  // merge is decided against it, so the merge of 770 itself, which comes
  // halfway through the key list, cannot change the answer for the keys
  // after it.
  long long orderValue() const;

  std::array<std::string, 6> texts_{};
  std::optional<long long> mergingOrder_;
};
