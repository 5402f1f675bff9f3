// The common part of the workload-summary, workload-detail and HTTP samples:
// the resource name (string key 701) and a second string (key 702). These are
// interval samples: the collector sends per-interval counts with their own
// duration, and their anchors keep a historical sample.
#pragma once

#include <string>

#include "transport/Sample.h"

class ZORWorkloadBaseSample : public ZORSample {
 public:
  static constexpr int NameKey = 701;
  static constexpr int SecondKey = 702;

  ZORWorkloadBaseSample(unsigned numKeys, const unsigned* keyList);
  ZORWorkloadBaseSample(const ZORWorkloadBaseSample& other);
  ZORWorkloadBaseSample& operator=(const ZORWorkloadBaseSample& other);
  ~ZORWorkloadBaseSample() override;

  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  // The stored text of key 701 or 702, null for any other key.
  const std::string* textRef(int key) const {
    return key == NameKey ? &name_ : key == SecondKey ? &second_ : nullptr;
  }
  std::string getResourceName() const override { return name_; }
  int isIntervalSample() const override { return 1; }

 private:
  std::string name_;    // key 701
  std::string second_;  // key 702
};
