// A collector's definition of one abbreviation (sample type 59): a full
// string and the "#"-number text that stands for it in later samples of the
// same connection. Never stored as a measurement: the server's abbreviation
// table takes it in.
#pragma once

#include <string>

#include "transport/Sample.h"

class ZORStringAbbreviationSample : public ZORSample {
 public:
  static constexpr SampleType Type = 59;
  static constexpr int FullStringKey = 1020;
  static constexpr int AbbreviationKey = 1021;
  // The sending process id (key 4), kept by the sample base.
  static constexpr unsigned StringAbbreviationSampleIntKeys[] = {4};
  static constexpr int StringAbbreviationSampleStringKeys[] = {FullStringKey, AbbreviationKey};

  ZORStringAbbreviationSample();
  ZORStringAbbreviationSample(const ZORStringAbbreviationSample& other);
  ZORStringAbbreviationSample& operator=(const ZORStringAbbreviationSample& other);
  ~ZORStringAbbreviationSample() override;
  ZORStringAbbreviationSample* clone() const override;
  std::size_t objectBytes() const override { return sizeof(*this); }

  int getNumStringKeys() const override { return 2; }
  void stringKeys(int* keys) const override;
  // Keys 1020 and 1021; any other string key is dropped.
  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  const std::string* getStringRef(int key) const override {
    return key == FullStringKey ? &fullString_ : key == AbbreviationKey ? &abbreviation_ : nullptr;
  }
  const int* getKeyPlacementArray() const override;
  SampleType getSampleType() const override { return Type; }

  const std::string& getFullString() const { return fullString_; }
  const std::string& getAbbreviation() const { return abbreviation_; }

 private:
  std::string fullString_;
  std::string abbreviation_;
};
