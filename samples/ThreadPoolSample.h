// One thread pool of an application server (type 73).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"

// Describes one application-server thread-pool sample to the SampleFamily base: nine numeric keys,
// the pool name under string key 1295, and a keyword name for each key. Anchors are made and
// matched by that name, and a new anchor also gets the low 32 bits of key 17.
class ZORThreadPoolSample : public SampleFamily<ZORThreadPoolSample> {
 public:
  static constexpr SampleType Type = 73;
  static constexpr std::string_view ClassName = "ZORThreadPoolSample";
  static constexpr const char* Unit = "ZORCTPSA";

  static constexpr unsigned ThreadPoolSampleIntKeys[] = {92, 87, 88, 89, 90, 93, 91, 17, 1296};
  static constexpr int NumThreadPoolSampleIntKeys = 9;
  static constexpr int ThreadPoolSampleStringKeys[] = {1295};
  static constexpr int NumThreadPoolSampleStringKeys = 1;
  // Each entry pairs a name with its key number; the order differs from the int keys, where 93
  // comes before 91.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"tpool_name", 1295},
      {"thread_il", 92},
      {"threadCreates", 87},
      {"threadDestroys", 88},
      {"activeThreads", 89},
      {"poolSize", 90},
      {"percentMaxed", 91},
      {"freePoolSize", 93},
      {"summary", 17},
      {"configuredMaxSize", 1296},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{9, 1, 10};
  static constexpr const auto& IntKeys = ThreadPoolSampleIntKeys;
  static constexpr const auto& StringKeys = ThreadPoolSampleStringKeys;
  static constexpr int ResourceNameKey = 1295;

  // The caller owns the returned anchor.
  ZORResourceAnchor* makeAnchor() const { return new ZORThreadPoolAnchor(textView(1295), low32(17)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORThreadPoolAnchor>(keys, 1295, true); }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};  // thread pool name
};
