// Name/value entries in which an application server keeps what its collector
// reported about the server JVM: one per environment variable and one per
// JVM system property. Copies of the samples' texts, not wire records; the
// server files them in two lists and looks them up by name.
#pragma once

#include <string>
#include <string_view>

#include "runtime/Collectable.h"

class ZORKeyValueBaseSample : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7F88;

  // A null name or value is the empty text.
  ZORKeyValueBaseSample(const char* name, const char* value);
  // Byte strings; embedded zero bytes are kept.
  ZORKeyValueBaseSample(std::string_view name, std::string_view value);
  ZORKeyValueBaseSample(const ZORKeyValueBaseSample&) = default;
  ZORKeyValueBaseSample& operator=(const ZORKeyValueBaseSample&) = default;
  ~ZORKeyValueBaseSample() override = default;

  unsigned short isA() const override { return ClassId; }
  // Same name (length and bytes, so case matters) as another entry of this
  // family; the value and the class do not take part. Anything else is
  // unequal.
  bool isEqual(const ZORCollectable* other) const override;

  const std::string& getName() const { return name_; }
  const std::string& getValue() const { return value_; }

 private:
  std::string name_;
  std::string value_;
};

class ZOREnvVariableSample : public ZORKeyValueBaseSample {
 public:
  // Entries made from a collector's environment-variable sample are type 2.
  enum VariableType : int { CollectorVariable = 2 };
  static constexpr unsigned short ClassId = 0x7FD6;

  ZOREnvVariableSample(const char* name, const char* value, VariableType type);
  ZOREnvVariableSample(std::string_view name, std::string_view value, VariableType type);
  ZOREnvVariableSample(const ZOREnvVariableSample&) = default;
  ZOREnvVariableSample& operator=(const ZOREnvVariableSample&) = default;
  ~ZOREnvVariableSample() override = default;

  unsigned short isA() const override { return ClassId; }
  // Another environment variable of the same type and name.
  bool isEqual(const ZORCollectable* other) const override;

  VariableType getType() const { return type_; }

 private:
  VariableType type_;
};

class ZORHXSJavaProperty : public ZORKeyValueBaseSample {
 public:
  static constexpr unsigned short ClassId = 0x7F87;

  ZORHXSJavaProperty(const char* name, const char* value) : ZORKeyValueBaseSample(name, value) {}
  ZORHXSJavaProperty(std::string_view name, std::string_view value) : ZORKeyValueBaseSample(name, value) {}

  unsigned short isA() const override { return ClassId; }
};
