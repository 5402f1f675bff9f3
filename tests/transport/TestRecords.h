// Record classes for exercising the record layer: a request and a sample
// whose type and keys are given as data. The unit tests, the frame fuzz
// target and the record benchmark share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "transport/Buffer.h"
#include "transport/Sample.h"
#include "transport/TransportableData.h"

namespace zortest {

struct RequestShape {
  int type;
  std::vector<int> numeric;
  std::vector<int> strings;
};

// A request of data type 1 that keeps one value per key of its shape, the
// later of two values winning, and leaves out 0 and empty strings on sending.
class ShapedRequest : public ZORTransportableData {
 public:
  explicit ShapedRequest(const RequestShape& shape)
      : shape_(&shape), numbers_(shape.numeric.size(), 0), texts_(shape.strings.size()) {}

  int getRequestType() const { return shape_->type; }

  int getNumNumericKeys() const override { return static_cast<int>(shape_->numeric.size()); }
  int getNumStringKeys() const override { return static_cast<int>(shape_->strings.size()); }
  void numericKeys(int* keys) const override {
    for (int k : shape_->numeric) *keys++ = k;
  }
  void stringKeys(int* keys) const override {
    for (int k : shape_->strings) *keys++ = k;
  }
  void streamID(ZORBuffer& buffer) const override {
    ZORTransportableData::streamID(buffer);
    buffer.streamInt(static_cast<std::uint32_t>(shape_->type));
  }
  DataType getDataType() const override { return Request; }
  void saveNumericData(int key, long long value) override {
    if (const int i = indexOf(shape_->numeric, key); i >= 0) numbers_[static_cast<std::size_t>(i)] = value;
  }
  long long getNumericData(int key) const override {
    const int i = indexOf(shape_->numeric, key);
    return i >= 0 ? numbers_[static_cast<std::size_t>(i)] : 0;
  }
  void saveStringData(int key, const char* text) override {
    if (const int i = indexOf(shape_->strings, key); i >= 0) texts_[static_cast<std::size_t>(i)] = text;
  }
  std::string getStringData(int key) const override {
    const int i = indexOf(shape_->strings, key);
    return i >= 0 ? texts_[static_cast<std::size_t>(i)] : std::string();
  }
  ShapedRequest* clone() const override { return new ShapedRequest(*this); }

 private:
  static int indexOf(const std::vector<int>& keys, int key) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }

  const RequestShape* shape_;
  std::vector<long long> numbers_;
  std::vector<std::string> texts_;
};

// The shapes the test request factory builds; set by the test or target.
inline std::span<const RequestShape> requestShapes;

inline ZORTransportableData* testRequestFactory(ZORBuffer& buffer) {
  const auto type = static_cast<int>(buffer.getNextIntField());
  for (const RequestShape& shape : requestShapes)
    if (shape.type == type) return new ShapedRequest(shape);
  return nullptr;
}

struct SampleShape {
  int type;
  const unsigned* numeric;
  int numNumeric;
  const int* strings;
  int numStrings;
};

// A concrete sample as the sample classes are written: static key lists, a
// placement array built once, one string member per string key.
template <const SampleShape& S>
class ShapedSample : public ZORSample {
 public:
  static_assert(S.numStrings >= 0 && S.numStrings <= 8, "at most 8 string keys");
  ShapedSample() : ZORSample(static_cast<unsigned>(S.numNumeric), S.numeric) {}

  static ZORSample* create() { return new ShapedSample(); }

  SampleType getSampleType() const override { return S.type; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement = makeKeyPlacementArray(S.numeric, S.numNumeric);
    return placement.data();
  }
  int getNumStringKeys() const override { return S.numStrings; }
  void stringKeys(int* keys) const override {
    for (int i = 0; i < S.numStrings; ++i) keys[i] = S.strings[i];
  }
  void saveStringData(int key, const char* text) override {
    if (const int i = indexOf(key); i >= 0) texts_[static_cast<std::size_t>(i)] = text;
  }
  std::string getStringData(int key) const override {
    const int i = indexOf(key);
    return i >= 0 ? texts_[static_cast<std::size_t>(i)] : std::string();
  }
  ShapedSample* clone() const override { return new ShapedSample(*this); }

 private:
  static int indexOf(int key) {
    for (int i = 0; i < S.numStrings; ++i)
      if (S.strings[i] == key) return i;
    return -1;
  }

  std::array<std::string, 8> texts_;  // members of the object, as in a real class
};

// Bytes from a list of values, for writing bodies as the wire shows them.
inline std::string bytesOf(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace zortest
