// The rule shapes that many anchor classes share, written once:
// - ZORAnchorIdentity: the class id and clone of one concrete class, over a
//   parent whose key rules it keeps;
// - ZORClassTestedAnchor: the same, with equality and matching limited to
//   objects of exactly this class, then decided by the parent's key rules;
// - ZORNamedAnchor: name and sample type, class-tested;
// - ZORSummaryAnchor: summary key, name and sample type, class-tested.
// A concrete class of these shapes is a one-line instantiation with its class
// id and sample type; the key rules of the others are written by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/ResourceAnchor.h"

// The match-any value of a pattern's summary key (and of the servlet type).
// Summary keys are the low 32 bits of the sample's "summary" value.
inline constexpr std::uint32_t ZORAnySummaryKey = 0xFFFFFFFFU;

namespace ZORAnchorKey {

// A constructor's C text as a byte string: null is the empty text.
inline std::string_view text(const char* value) { return value ? std::string_view(value) : std::string_view(); }

// A pattern's number selects the stored one when it is the key's match-any
// value or equal. Stored anchors hold any 32-bit value; only a pattern reads
// 0 (ids, other numbers, sample types) or 0xFFFFFFFF (summary key, servlet
// type) as "any".
inline bool numberMatches(std::uint32_t stored, std::uint32_t pattern) { return pattern == 0 || stored == pattern; }
inline bool summaryMatches(std::uint32_t stored, std::uint32_t pattern) {
  return pattern == ZORAnySummaryKey || stored == pattern;
}
inline bool sampleTypeMatches(ZORSample::SampleType stored, ZORSample::SampleType pattern) {
  return pattern == 0 || stored == pattern;
}

// The other object as the class T whose class id is id, else null. Concrete
// class ids are unique, so the id test is the type check.
template <class T>
const T* ofClass(const ZORCollectable* other, unsigned short id) {
  return other && other->isA() == id ? static_cast<const T*>(other) : nullptr;
}

}  // namespace ZORAnchorKey

// isA and clone of the concrete class Derived; every key rule is Parent's.
template <class Derived, class Parent, unsigned short Id>
class ZORAnchorIdentity : public Parent {
 public:
  static constexpr unsigned short ClassId = Id;

  using Parent::Parent;

  unsigned short isA() const override { return Id; }
  // Allocated through ZORCollectable's operator new, owned by the caller.
  ZORResourceAnchor* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
  std::size_t objectBytes() const override { return sizeof(Derived); }
};

// Equal to, and selected by, only objects of exactly the class Id; then the
// keys decide through Parent's sameKeys(const Parent&) and
// keysMatch(const Parent& pattern).
template <class Derived, class Parent, unsigned short Id>
class ZORClassTestedAnchor : public ZORAnchorIdentity<Derived, Parent, Id> {
 public:
  using ZORAnchorIdentity<Derived, Parent, Id>::ZORAnchorIdentity;

  bool isEqual(const ZORCollectable* other) const override {
    const Parent* same = ZORAnchorKey::ofClass<Parent>(other, Id);
    return same && this->sameKeys(*same);
  }
  int doesItMatch(const ZORResourceAnchor& pattern) const override {
    const Parent* same = ZORAnchorKey::ofClass<Parent>(&pattern, Id);
    return same && this->keysMatch(*same) ? 1 : 0;
  }
};

// Keys of the name-keyed shape: the resource name and the sample type. The
// hash (H(name)) and isSpecific (name not empty) stay the base's.
class ZORNameKeyedAnchor : public ZORResourceAnchor {
 protected:
  using ZORResourceAnchor::ZORResourceAnchor;

  bool sameKeys(const ZORNameKeyedAnchor& other) const {
    return resourceName == other.resourceName && sampleType == other.sampleType;
  }
  bool keysMatch(const ZORNameKeyedAnchor& pattern) const {
    return textMatches(resourceName, pattern.resourceName) &&
           ZORAnchorKey::sampleTypeMatches(sampleType, pattern.sampleType);
  }
};

// Keys of the summary-keyed shape: summary key, name and sample type, in that
// order. The summary key stays out of the hash (H(name), the base's), so
// anchors that differ only in it share a hash value.
class ZORSummaryKeyedAnchor : public ZORResourceAnchor {
 public:
  std::uint32_t getSummaryKey() const { return summaryKey_; }

  // Summary key set (not 0xFFFFFFFF) and name not empty.
  int isSpecific() const override {
    return summaryKey_ != ZORAnySummaryKey && ZORResourceAnchor::isSpecific() ? 1 : 0;
  }

 protected:
  ZORSummaryKeyedAnchor(ZORSample::SampleType type, std::string_view name, ZORSample::SummarySample summary)
      : ZORResourceAnchor(type, name), summaryKey_(summary) {}

  bool sameKeys(const ZORSummaryKeyedAnchor& other) const {
    return summaryKey_ == other.summaryKey_ && resourceName == other.resourceName &&
           sampleType == other.sampleType;
  }
  bool keysMatch(const ZORSummaryKeyedAnchor& pattern) const {
    return ZORAnchorKey::summaryMatches(summaryKey_, pattern.summaryKey_) &&
           textMatches(resourceName, pattern.resourceName) &&
           ZORAnchorKey::sampleTypeMatches(sampleType, pattern.sampleType);
  }

 private:
  ZORSample::SummarySample summaryKey_;
};

// Name + sample type, class-tested.
template <class Derived, unsigned short Id, ZORSample::SampleType Type>
class ZORNamedAnchor : public ZORClassTestedAnchor<Derived, ZORNameKeyedAnchor, Id> {
  using Tested = ZORClassTestedAnchor<Derived, ZORNameKeyedAnchor, Id>;

 public:
  static constexpr ZORSample::SampleType AnchorType = Type;

  // A null name is the empty name.
  explicit ZORNamedAnchor(const char* name) : Tested(Type, ZORAnchorKey::text(name)) {}
  // The name as a byte string; embedded zero bytes are kept.
  explicit ZORNamedAnchor(std::string_view name) : Tested(Type, name) {}
};

// Summary key + name + sample type, class-tested.
template <class Derived, unsigned short Id, ZORSample::SampleType Type>
class ZORSummaryAnchor : public ZORClassTestedAnchor<Derived, ZORSummaryKeyedAnchor, Id> {
  using Tested = ZORClassTestedAnchor<Derived, ZORSummaryKeyedAnchor, Id>;

 public:
  static constexpr ZORSample::SampleType AnchorType = Type;

  ZORSummaryAnchor(const char* name, ZORSample::SummarySample summary) : Tested(Type, ZORAnchorKey::text(name), summary) {}
  ZORSummaryAnchor(std::string_view name, ZORSample::SummarySample summary) : Tested(Type, name, summary) {}
};
