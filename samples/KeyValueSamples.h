// One named setting of an application server per sample: an environment
// variable (type 55) or a JVM system property (type 41). The key/value base
// holds everything they carry; each class adds its type and its anchor.
#pragma once

#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"
#include "transport/HXSKeyValueSample.h"

class ZORHXSEnvVarsSample : public SampleFamily<ZORHXSEnvVarsSample, ZORHXSKeyValueSample> {
 public:
  static constexpr SampleType Type = 55;
  static constexpr std::string_view ClassName = "ZORHXSEnvVarsSample";
  static constexpr const char* Unit = "ZORCKVSA";

  static constexpr const auto& IntKeys = ZORHXSKeyValueSampleIntKeys;
  static constexpr const auto& StringKeys = ZORHXSKeyValueSampleStringKeys;
  static constexpr zorsamples::NoHeldKeys HeldStringKeys{};
  static constexpr ZORSampleColumns Columns{1, 2, 0};

  // The id and the name; the value is not part of the anchor's identity.
  ZORResourceAnchor* makeAnchor() const { return new ZORHXSEnvVarsAnchor(low32(NumericIdKey), textView(NameKey)); }
};

class ZORHXSJavaPropertySample : public SampleFamily<ZORHXSJavaPropertySample, ZORHXSKeyValueSample> {
 public:
  static constexpr SampleType Type = 41;
  static constexpr std::string_view ClassName = "ZORHXSJavaPropertySample";
  static constexpr const char* Unit = "ZORCKVSA";

  static constexpr const auto& IntKeys = ZORHXSKeyValueSampleIntKeys;
  static constexpr const auto& StringKeys = ZORHXSKeyValueSampleStringKeys;
  static constexpr zorsamples::NoHeldKeys HeldStringKeys{};
  static constexpr ZORSampleColumns Columns{1, 2, 0};

  ZORResourceAnchor* makeAnchor() const {
    return new ZORHXSJavaPropertyAnchor(low32(NumericIdKey), textView(NameKey));
  }
};
