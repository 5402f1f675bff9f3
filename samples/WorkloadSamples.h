// Request workload and server overview samples: the workload detail (type
// 32) and workload summary (type 31) on the workload base, the server request
// summary (type 76) that a collection's workload summaries add up to, and the
// application-server overview (type 39). All are interval samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "samples/SampleFamily.h"
#include "transport/WorkloadBaseSample.h"

class ZORWorkloadDetailSample : public SampleFamily<ZORWorkloadDetailSample, ZORWorkloadBaseSample> {
 public:
  // The delay type of key 750, as the detail anchor keeps it.
  using DelayType = std::uint32_t;

  static constexpr SampleType Type = 32;
  static constexpr std::string_view ClassName = "ZORWorkloadDetailSample";
  static constexpr const char* Unit = "ZORCWKSA";

  static constexpr unsigned WorkloadDetailSampleIntKeys[] = {314, 700, 750, 753, 703, 754, 755, 756, 761, 4, 763};
  static constexpr int NumWorkloadDetailSampleIntKeys = 11;
  static constexpr int WorkloadDetailSampleStringKeys[] = {701, 702, 751, 752};
  static constexpr int NumWorkloadDetailSampletStringKeys = 4;
  // 701 and 702 are the workload base's.
  static constexpr int HeldStringKeys[] = {751, 752};
  static constexpr ZORSampleColumns Columns{11, 4, 0};
  static constexpr const auto& IntKeys = WorkloadDetailSampleIntKeys;
  static constexpr const auto& StringKeys = WorkloadDetailSampleStringKeys;

  static constexpr int DelayTypeKey = 750;
  static constexpr int DelayCategoryKey = 763;

  // The category of a delay type: 3-6 give 1, 7-10 give 2, 11 gives 3, any
  // other 0.
  static constexpr int delayCategory(DelayType delay) {
    if (delay >= 3 && delay <= 6) return 1;
    if (delay >= 7 && delay <= 10) return 2;
    if (delay == 11) return 3;
    return 0;
  }

  // A received key 763 is the category as it stands. Without one the
  // category is derived from the delay type and stored under 763 first, so
  // the sample shows the category its anchor files it under.
  ZORResourceAnchor* makeAnchor() const;

 private:
  friend SampleFamily;
  std::array<std::string, 2> texts_{};
};

class ZORWorkloadSumSample : public SampleFamily<ZORWorkloadSumSample, ZORWorkloadBaseSample> {
 public:
  static constexpr SampleType Type = 31;
  static constexpr std::string_view ClassName = "ZORWorkloadSumSample";
  static constexpr const char* Unit = "ZORCWKSA";

  static constexpr unsigned WorkloadSumSampleIntKeys[] = {
      314, 700, 703, 704, 732, 705, 706, 707, 708, 709, 710,  711,  712,  713, 714, 715, 716, 717, 718, 719, 720, 721,
      722, 723, 724, 725, 726, 727, 728, 729, 730, 731, 4,    736,  737,  738, 739, 1316, 1317, 1318, 740, 741, 742,
      743};
  static constexpr int NumWorkloadSumSampleIntKeys = 44;
  static constexpr int WorkloadSumSampleStringKeys[] = {701, 702};
  static constexpr int NumWorkloadSumSampletStringKeys = 2;
  static constexpr zorsamples::NoHeldKeys HeldStringKeys{};
  static constexpr ZORSampleColumns Columns{44, 2, 0};
  static constexpr const auto& IntKeys = WorkloadSumSampleIntKeys;
  static constexpr const auto& StringKeys = WorkloadSumSampleStringKeys;

  int shouldCreateSummarySamples() const override;
  // Files a server request summary made from this sample under the
  // collection's one summary anchor (found or inserted): the first becomes
  // its last sample, later ones of the collection merge into it.
  void createSummarizedSamples(std::vector<std::unique_ptr<ZORResourceAnchor>>& anchors) override;
  // Never set by the agent; kept for the table layer that asks.
  virtual int isPopulated() const { return populated_; }

  ZORResourceAnchor* makeAnchor() const {
    return new ZORWorkloadSumAnchor(low32(4), textView(701), textView(702), low32(700));
  }
  // The anchor's id (key 4) is not one of its keys: equality ignores it.
  bool anchorKeys(ZORAnchorKeys& keys) const {
    const std::string* name = textRef(701);
    const std::string* detail = textRef(702);
    if (!name || !detail) return false;
    keys.classId = ZORWorkloadSumAnchor::ClassId;
    keys.sampleType = Type;
    keys.number[0] = low32(700);
    keys.text[0] = *name;
    keys.text[1] = *detail;
    return true;
  }

 private:
  int populated_ = 0;
};

class ZORServerRequestSummary : public SampleFamily<ZORServerRequestSummary> {
 public:
  static constexpr SampleType Type = 76;
  static constexpr std::string_view ClassName = "ZORServerRequestSummary";
  static constexpr const char* Unit = "ZORCWKSA";

  static constexpr unsigned ServerRequestSummaryIntKeys[] = {314, 703, 704};
  static constexpr int NumServerRequestSummaryIntKeys = 3;
  static constexpr std::array<int, 0> ServerRequestSummaryStringKeys{};
  static constexpr int NumServerRequestSummaryStringKeys = 0;
  static constexpr ZORSampleColumns Columns{3, 0, 0};
  static constexpr const auto& IntKeys = ServerRequestSummaryIntKeys;
  static constexpr const auto& StringKeys = ServerRequestSummaryStringKeys;
  static constexpr bool Interval = true;

  // The time, the duration and the raw totals of 314, 703 and 704 of a
  // workload summary (an absent one stays absent); nothing else of it.
  ZORServerRequestSummary& operator=(const ZORWorkloadSumSample& workload);

  ZORResourceAnchor* makeAnchor() const { return new ZORServerRequestSummaryAnchor(); }
};

class ZORAppServerOverviewSample : public SampleFamily<ZORAppServerOverviewSample> {
 public:
  static constexpr SampleType Type = 39;
  static constexpr std::string_view ClassName = "ZORAppServerOverviewSample";
  static constexpr const char* Unit = "ZORCWKSA";

  static constexpr unsigned AppSrvOverviewSampleIntKeys[] = {833, 62, 63, 836, 839, 840, 841};
  static constexpr int NumAppSrvOverviewSampleIntKeys = 7;
  static constexpr int AppSrvOverviewSampleStringKeys[] = {830, 831, 832, 837, 838};
  static constexpr int NumAppSrvOverviewSampleStringKeys = 5;
  static constexpr ZORSampleColumns Columns{7, 5, 0};
  static constexpr const auto& IntKeys = AppSrvOverviewSampleIntKeys;
  static constexpr const auto& StringKeys = AppSrvOverviewSampleStringKeys;
  static constexpr bool Interval = true;

  ZORResourceAnchor* makeAnchor() const {
    return new ZORAppSrvOverviewAnchor(low32(833), textView(837), textView(832));
  }

 private:
  friend SampleFamily;
  std::array<std::string, 5> texts_{};
};
