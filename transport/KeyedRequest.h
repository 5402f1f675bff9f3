// The shape shared by the requests whose fields are plain numbers and texts:
// each field is one key, the key lists are data, and the record's save and
// get operations route by them. Keys the record does not name go to the
// request base (correlator id 13, time-out 1365); other numbers read 0 and
// other texts the empty string.
//
// A record class gives a key description:
//   struct Keys {
//     static constexpr ZORRequest::RequestType Type = ...;
//     static constexpr ZORRequestNumericKey Numeric[] = {{key, width}, ...};
//     static constexpr int Strings[] = {key, ...};
//   };
// and derives from ZORKeyedRequest<Keys>. The lists are sent in their order,
// after the base's key 13; zero numbers and empty texts are left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "runtime/OwnSizeText.h"
#include "transport/Request.h"

struct ZORRequestNumericKey {
  // What a field keeps of a value it is given.
  enum Width : int {
    NoField = 0,     // listed for the peer's sake; dropped, reads 0, never sent
    Whole = 1,       // all 64 bits
    Signed32 = 2,    // the low 32 bits, read back sign-extended
    Unsigned32 = 3,  // the low 32 bits, read back zero-extended
  };
  int key;
  Width width;
};

template <class Keys>
class ZORKeyedRequest : public ZORRequest {
 public:
  static constexpr std::size_t NumNumeric = std::size(Keys::Numeric);
  static constexpr std::size_t NumStrings = std::size(Keys::Strings);

  ZORKeyedRequest() : ZORRequest(0) {}
  ZORKeyedRequest(const ZORKeyedRequest&) = default;
  ZORKeyedRequest& operator=(const ZORKeyedRequest&) = default;
  ~ZORKeyedRequest() override = default;

  RequestType getRequestType() const override { return Keys::Type; }
  int getNumNumericKeys() const override {
    return ZORRequest::getNumNumericKeys() + static_cast<int>(NumNumeric);
  }
  void numericKeys(int* keys) const override {
    ZORRequest::numericKeys(keys);
    keys += ZORRequest::getNumNumericKeys();
    for (const ZORRequestNumericKey& k : Keys::Numeric) *keys++ = k.key;
  }
  int getNumStringKeys() const override { return static_cast<int>(NumStrings); }
  void stringKeys(int* keys) const override {
    for (int key : Keys::Strings) *keys++ = key;
  }

  void saveNumericData(int key, long long value) override {
    const int i = numericIndex(key);
    if (i < 0) return ZORRequest::saveNumericData(key, value);
    numbers_[static_cast<std::size_t>(i)] = keep(Keys::Numeric[i].width, value);
  }
  long long getNumericData(int key) const override {
    const int i = numericIndex(key);
    return i < 0 ? ZORRequest::getNumericData(key) : numbers_[static_cast<std::size_t>(i)];
  }
  void saveStringData(int key, const char* text) override {
    if (const int i = stringIndex(key); i >= 0) ZOROwnSizeText::assign(texts_[static_cast<std::size_t>(i)], text);
  }
  std::string getStringData(int key) const override {
    const int i = stringIndex(key);
    return i < 0 ? std::string() : texts_[static_cast<std::size_t>(i)];
  }

 protected:
  // For the record's constructors and accessors; a key outside the lists
  // is a programming error and is ignored (reads 0 or empty).
  long long number(int key) const { return getNumericData(key); }
  void setNumber(int key, long long value) {
    if (numericIndex(key) >= 0) saveNumericData(key, value);
  }
  const std::string& text(int key) const {
    static const std::string empty;
    const int i = stringIndex(key);
    return i < 0 ? empty : texts_[static_cast<std::size_t>(i)];
  }
  void setText(int key, const char* value) { saveStringData(key, value); }

 private:
  static constexpr int numericIndex(int key) {
    for (std::size_t i = 0; i < NumNumeric; ++i)
      if (Keys::Numeric[i].key == key) return static_cast<int>(i);
    return -1;
  }
  static constexpr int stringIndex(int key) {
    for (std::size_t i = 0; i < NumStrings; ++i)
      if (Keys::Strings[i] == key) return static_cast<int>(i);
    return -1;
  }
  static constexpr long long keep(ZORRequestNumericKey::Width width, long long value) {
    switch (width) {
      case ZORRequestNumericKey::Whole:
        return value;
      case ZORRequestNumericKey::Signed32:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
      case ZORRequestNumericKey::Unsigned32:
        return static_cast<std::uint32_t>(value);
      default:
        return 0;
    }
  }

  std::array<long long, NumNumeric> numbers_{};
  std::array<std::string, NumStrings> texts_;
};
