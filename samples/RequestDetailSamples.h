// Request-data detail of one server process: data-source access (type 34)
// and MQ access (type 35). Interval samples that come only as records from
// the data collector's request data, so neither has a keyword table.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/WorkloadAnchors.h"
#include "samples/SampleFamily.h"

class ZORDataSourceDetSample : public SampleFamily<ZORDataSourceDetSample> {
 public:
  static constexpr SampleType Type = 34;
  static constexpr std::string_view ClassName = "ZORDataSourceDetSample";
  static constexpr const char* Unit = "ZORCDSSA";

  static constexpr unsigned DataSourceDetSampleIntKeys[] = {4, 314, 783, 784, 785, 786, 787, 788, 789};
  static constexpr int NumDataSourceDetSampleIntKeys = 9;
  static constexpr int DataSourceDetSampleStringKeys[] = {8, 781, 782};
  static constexpr int NumDataSourceDetSampleStringKeys = 3;
  static constexpr ZORSampleColumns Columns{9, 3, 0};
  static constexpr const auto& IntKeys = DataSourceDetSampleIntKeys;
  static constexpr const auto& StringKeys = DataSourceDetSampleStringKeys;
  static constexpr int ResourceNameKey = 8;
  static constexpr bool Interval = true;

  // The process id as the numeric id (0xFFFFFFFF without key 4), then the
  // data-source name.
  ZORResourceAnchor* makeAnchor() const { return new ZORDataSourceAnchor(low32(4), textView(8)); }

 private:
  friend SampleFamily;
  std::array<std::string, 3> texts_{};  // data source, product name, product version
};

class ZORMQAccessSample : public SampleFamily<ZORMQAccessSample> {
 public:
  static constexpr SampleType Type = 35;
  static constexpr std::string_view ClassName = "ZORMQAccessSample";
  // Shared with the HTTP request sample.
  static constexpr const char* Unit = "ZORCHSSA";

  static constexpr unsigned MQAccessSampleIntKeys[] = {4, 314, 802, 803, 804, 820, 805, 806, 807, 821, 808};
  static constexpr int NumMQAccessSampleIntKeys = 11;
  static constexpr int MQAccessSampleStringKeys[] = {800, 801};
  static constexpr int NumMQAccessSampleStringKeys = 2;
  static constexpr ZORSampleColumns Columns{11, 2, 0};
  static constexpr const auto& IntKeys = MQAccessSampleIntKeys;
  static constexpr const auto& StringKeys = MQAccessSampleStringKeys;
  // The first text member, as in every member with texts.
  static constexpr int ResourceNameKey = 800;
  static constexpr bool Interval = true;

  ZORResourceAnchor* makeAnchor() const { return new ZORMQAccessAnchor(low32(4), textView(800), textView(801)); }

 private:
  friend SampleFamily;
  std::array<std::string, 2> texts_{};  // queue manager, queue
};
