// What a remote client program answers with (sample type 81): a carrier of
// a keyword=value text that becomes a sample of another type, or a server
// description. It never reaches an anchor.
#pragma once

#include <iterator>
#include <string>

#include "transport/Sample.h"

class ZORRVDSample : public ZORSample {
 public:
  static constexpr SampleType Type = 81;
  static constexpr int ClientIdKey = 1370;
  static constexpr int SampleTypeKey = 1372;
  static constexpr int CorrelatorIdKey = 13;
  static constexpr int ServerNameKey = 5;
  static constexpr int TextKey = 1371;
  static constexpr unsigned RVDSampleIntKeys[] = {ClientIdKey, SampleTypeKey, CorrelatorIdKey};
  static constexpr int RVDSampleStringKeys[] = {ServerNameKey, TextKey};

  ZORRVDSample();
  ZORRVDSample(const ZORRVDSample& other);
  ZORRVDSample& operator=(const ZORRVDSample& other);
  ~ZORRVDSample() override;

  int getNumStringKeys() const override { return static_cast<int>(std::size(RVDSampleStringKeys)); }
  void stringKeys(int* keys) const override;
  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  ZORRVDSample* clone() const override;
  const std::string* getStringRef(int key) const override {
    return key == TextKey ? &text_ : key == ServerNameKey ? &serverName_ : nullptr;
  }
  std::size_t objectBytes() const override { return sizeof(*this); }
  const int* getKeyPlacementArray() const override;
  SampleType getSampleType() const override { return Type; }

  const std::string& getText() const { return text_; }
  const std::string& getServerName() const { return serverName_; }

 private:
  std::string text_;        // key 1371
  std::string serverName_;  // key 5
};
