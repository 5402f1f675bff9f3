// A message of a data collector (sample type 62): the message text, a word
// whose first letter gives the severity, and the message time in Java
// milliseconds. It never reaches an anchor: the reader of a batch hands it to
// the server, which posts it as a product event.
#pragma once

#include <string>

#include "transport/Sample.h"

class ZORMessageSample : public ZORSample {
 public:
  static constexpr SampleType Type = 62;
  // Process id, message number, message time (Java milliseconds).
  static constexpr unsigned MessageSampleIntKeys[] = {4, 1120, 1123};
  static constexpr int MessageSampleStringKeys[] = {1121, 1122};
  static constexpr int SeverityKey = 1121;
  static constexpr int TextKey = 1122;
  static constexpr int TimeKey = 1123;

  ZORMessageSample();
  ZORMessageSample(const ZORMessageSample& other);
  ZORMessageSample& operator=(const ZORMessageSample& other);
  ~ZORMessageSample() override;

  int getNumStringKeys() const override { return 2; }
  void stringKeys(int* keys) const override;
  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  const std::string* getStringRef(int key) const override {
    return key == TextKey ? &text_ : key == SeverityKey ? &severity_ : nullptr;
  }
  ZORMessageSample* clone() const override;
  std::size_t objectBytes() const override { return sizeof(*this); }
  const int* getKeyPlacementArray() const override;
  SampleType getSampleType() const override { return Type; }

  // The severity the first letter of the key-1121 word names: "I" 0, "W" 1,
  // "E" 2, "S" 3; an empty word or any other letter 0.
  int getSeverity() const;

 private:
  std::string text_;      // key 1122
  std::string severity_;  // key 1121
};
