// Base of the samples that carry one named property of an application
// server: a name, a value and a numeric id. It has no sample type of its own;
// the environment-variable and JVM-property samples give it theirs.
#pragma once

#include <string>

#include "transport/Sample.h"

class ZORHXSKeyValueSample : public ZORSample {
 public:
  // The id that, with the name, identifies the property's anchor.
  static constexpr int NumericIdKey = 833;
  static constexpr int NameKey = 870;
  static constexpr int ValueKey = 871;
  static constexpr unsigned ZORHXSKeyValueSampleIntKeys[] = {NumericIdKey};
  static constexpr int ZORHXSKeyValueSampleStringKeys[] = {NameKey, ValueKey};

  ZORHXSKeyValueSample();
  ZORHXSKeyValueSample(const ZORHXSKeyValueSample& other);
  ZORHXSKeyValueSample& operator=(const ZORHXSKeyValueSample& other);
  ~ZORHXSKeyValueSample() override;

  int getNumStringKeys() const override { return 2; }
  void stringKeys(int* keys) const override;
  // Keys 870 and 871; any other string key is dropped.
  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  // The stored text of key 870 or 871, null for any other key.
  const std::string* textRef(int key) const { return key == NameKey ? &name_ : key == ValueKey ? &value_ : nullptr; }
  const std::string* getStringRef(int key) const override { return textRef(key); }
  const int* getKeyPlacementArray() const override;

  const std::string& getName() const { return name_; }
  const std::string& getValue() const { return value_; }

 private:
  std::string name_;
  std::string value_;
};
