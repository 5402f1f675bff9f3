// A set of typed key/value pairs that a record may carry beside its own
// fields. Pairs are kept in 64 buckets by key; iteration walks the buckets in
// ascending order and each bucket in insertion order, which fixes the order in
// which a record streams them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Collectable.h"
#include "runtime/MemoryManager.h"

class ZORKeyValueSet {
 public:
  class ZORKeyValuePair : public ZORCollectable {
   public:
    enum _Type { Text = 0, Numeric = 1, NoValue = 2 };
    static constexpr unsigned short ClassId = 0x7FA3;

    explicit ZORKeyValuePair(int key) : key_(key) {}
    ZORKeyValuePair(const ZORKeyValuePair&) = default;
    ZORKeyValuePair& operator=(const ZORKeyValuePair&) = default;
    ~ZORKeyValuePair() override = default;

    unsigned short isA() const override { return ClassId; }
    unsigned hash() const override { return static_cast<unsigned>(key_); }
    // Pairs are equal by key alone; the values do not take part.
    bool isEqual(const ZORCollectable* other) const override;

    virtual _Type getKeyType() const { return NoValue; }
    virtual long long getIntValue() const { return -1; }
    virtual const char* getStringValue() const { return nullptr; }
    // A new copy owned by the caller; the valueless base has none.
    virtual ZORKeyValuePair* clone() const { return nullptr; }

    int getKey() const { return key_; }

   private:
    int key_;
  };

  class KeyValuePairString : public ZORKeyValuePair {
   public:
    KeyValuePairString(int key, const char* value) : ZORKeyValuePair(key), value_(value ? value : "") {}
    _Type getKeyType() const override { return Text; }
    const char* getStringValue() const override { return value_.c_str(); }
    ZORKeyValuePair* clone() const override { return new KeyValuePairString(*this); }

   private:
    std::string value_;
  };

  class KeyValuePairNumeric : public ZORKeyValuePair {
   public:
    KeyValuePairNumeric(int key, long long value) : ZORKeyValuePair(key), value_(value) {}
    _Type getKeyType() const override { return Numeric; }
    long long getIntValue() const override { return value_; }
    ZORKeyValuePair* clone() const override { return new KeyValuePairNumeric(*this); }

   private:
    long long value_;
  };

  static constexpr std::size_t BucketCount = 64;

 private:
  using Bucket = std::vector<std::unique_ptr<ZORKeyValuePair>, ZORAllocator<std::unique_ptr<ZORKeyValuePair>>>;

 public:
  // Yields each pair once, in the set's order, then null. It reads the set in
  // place: the set must outlive it and must not change while it is in use.
  class Iterator {
   public:
    ZORKeyValuePair* operator()();

   private:
    friend class ZORKeyValueSet;
    explicit Iterator(const ZORKeyValueSet& set) : set_(&set) {}
    const ZORKeyValueSet* set_;
    std::size_t bucket_ = 0;
    std::size_t index_ = 0;
  };

  ZORKeyValueSet() = default;
  // An independent set holding a clone of every pair of the source, added in
  // the source's iteration order.
  ZORKeyValueSet(const ZORKeyValueSet& source);
  ZORKeyValueSet& operator=(const ZORKeyValueSet&) = delete;
  ~ZORKeyValueSet() = default;

  Iterator createIterator() const { return Iterator(*this); }

  // Adding never looks for an existing pair of the same key: both are kept.
  void defineKeyValuePair(int key, const char* value);
  void defineKeyValuePair(int key, long long value);

  // The pair added first with that key, or null; the set keeps ownership.
  ZORKeyValuePair* find(int key) const;

  std::size_t entries() const { return entries_; }

  static void* operator new(std::size_t size) { return ZORMemoryManager::operator new(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    ZORMemoryManager::operator delete(block, size);
  }

 private:
  // Unsigned, so a negative key still lands in a bucket of the set.
  static std::size_t bucketOf(int key) { return static_cast<unsigned>(key) % BucketCount; }
  void insert(std::unique_ptr<ZORKeyValuePair> pair);

  std::array<Bucket, BucketCount> buckets_;
  std::size_t entries_ = 0;
};
