/*
 * Builds name/value entries from C texts or byte strings and decides when two of them are equal.
 * The base rule compares names only. The environment-variable class first requires the same type
 * and then applies the base rule, so two variables that share a name but differ in type are
 * unequal.
 */
#include "model/KeyValueBaseSample.h"

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

ZORKeyValueBaseSample::ZORKeyValueBaseSample(const char* name, const char* value)
    : name_(textOf(name)), value_(textOf(value)) {}

ZORKeyValueBaseSample::ZORKeyValueBaseSample(std::string_view name, std::string_view value)
    : name_(name), value_(value) {}

bool ZORKeyValueBaseSample::isEqual(const ZORCollectable* other) const {
  const auto* entry = dynamic_cast<const ZORKeyValueBaseSample*>(other);
  return entry != nullptr && name_ == entry->name_;
}

ZOREnvVariableSample::ZOREnvVariableSample(const char* name, const char* value, VariableType type)
    : ZORKeyValueBaseSample(name, value), type_(type) {}

ZOREnvVariableSample::ZOREnvVariableSample(std::string_view name, std::string_view value, VariableType type)
    : ZORKeyValueBaseSample(name, value), type_(type) {}

bool ZOREnvVariableSample::isEqual(const ZORCollectable* other) const {
  const auto* variable = dynamic_cast<const ZOREnvVariableSample*>(other);
  // The type test comes first. The base call then casts other again, which succeeds because other
  // is already known to be an environment variable.
  return variable != nullptr && type_ == variable->type_ && ZORKeyValueBaseSample::isEqual(other);
}
