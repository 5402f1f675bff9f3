// A record's string keys, fetched once for a caller that walks them. Samples
// pass through here by the batch, so the common few keys stay on the stack
// and only an unusually wide record pays for an allocation.
#pragma once

#include <cstddef>
#include <vector>

#include "transport/TransportableData.h"

class ZORSampleStringKeys {
 public:
  explicit ZORSampleStringKeys(const ZORTransportableData& record) : count_(record.getNumStringKeys()) {
    if (count_ <= 0) {
      count_ = 0;
      return;
    }
    if (count_ > kFewKeys) {
      many_.resize(static_cast<std::size_t>(count_));
      keys_ = many_.data();
    }
    record.stringKeys(keys_);
  }
  // keys_ may point into this object's own array.
  ZORSampleStringKeys(const ZORSampleStringKeys&) = delete;
  ZORSampleStringKeys& operator=(const ZORSampleStringKeys&) = delete;

  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const int* begin() const { return keys_; }
  const int* end() const { return keys_ + count_; }

 private:
  static constexpr int kFewKeys = 32;
  int count_;
  int few_[kFewKeys];
  std::vector<int> many_;
  int* keys_ = few_;
};
