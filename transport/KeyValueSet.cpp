/*
 * Implements the bucketed pair set. Insertion appends to the bucket chosen by key modulo 64 and
 * counts the entry. Lookup compares a key-only probe against that one bucket. The iterator walks
 * the buckets in order, then the positions within each bucket.
 */
#include "transport/KeyValueSet.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCKVST"};

bool ZORKeyValueSet::ZORKeyValuePair::isEqual(const ZORCollectable* other) const {
  // Checking the class id first is what makes the static cast below valid.
  if (!other || other->isA() != ClassId) return false;
  return static_cast<const ZORKeyValuePair*>(other)->key_ == key_;
}

ZORKeyValueSet::ZORKeyValuePair* ZORKeyValueSet::Iterator::operator()() {
  // The bucket and index persist across calls, so each call resumes where the last one stopped; an
  // exhausted bucket moves on to the next with the index reset to 0.
  while (bucket_ < BucketCount) {
    const Bucket& bucket = set_->buckets_[bucket_];
    if (index_ < bucket.size()) return bucket[index_++].get();
    ++bucket_;
    index_ = 0;
  }
  return nullptr;
}

ZORKeyValueSet::ZORKeyValueSet(const ZORKeyValueSet& source) {
  Iterator next = source.createIterator();
  while (ZORKeyValuePair* pair = next()) {
    // A valueless pair has no clone; the set keeps only pairs with a value.
    if (ZORKeyValuePair* copy = pair->clone()) insert(std::unique_ptr<ZORKeyValuePair>(copy));
  }
}

void ZORKeyValueSet::defineKeyValuePair(int key, const char* value) {
  insert(std::make_unique<KeyValuePairString>(key, value));
}

void ZORKeyValueSet::defineKeyValuePair(int key, long long value) {
  insert(std::make_unique<KeyValuePairNumeric>(key, value));
}

ZORKeyValueSet::ZORKeyValuePair* ZORKeyValueSet::find(int key) const {
  // A valueless probe is enough because isEqual compares keys only. For example, keys 70 and 6
  // share bucket 6 (70 % 64 = 6), and the probe tells them apart.
  const ZORKeyValuePair probe(key);
  for (const auto& pair : buckets_[bucketOf(key)])
    if (pair->isEqual(&probe)) return pair.get();
  return nullptr;
}

void ZORKeyValueSet::insert(std::unique_ptr<ZORKeyValuePair> pair) {
  buckets_[bucketOf(pair->getKey())].push_back(std::move(pair));
  // Every insert is counted, duplicate keys included.
  ++entries_;
}
