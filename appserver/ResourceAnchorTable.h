// Every resource anchor of one application server, split by sample type
// (0..81). Each type keeps a hash index for lookups and an insertion-ordered
// sequence for every walk; the iterator gives types in ascending order and,
// within a type, insertion order.
//
// The table has no lock: every reader and writer holds the server lock
// (shared for current requests, exclusive for everything that changes the
// table or an anchor). It does not own the anchors: removeAndDestroy and
// destroyAll delete them, the destructor only forgets them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "model/ResourceAnchor.h"
#include "runtime/Collectable.h"

class ZORResourceAnchorTable : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7FDC;
  static constexpr int kNumSampleTypes = 82;
  // A collector can make a server keep this many anchors, no more.
  static constexpr std::size_t kMaxAnchorsPerServer = 1'000'000;

  // The bucket function: the anchor's own hash combined with a 64-bit hash
  // of the key texts its class compares, so anchors whose specified hash
  // collides (every EJB of one container) still spread. Equal anchors hash
  // alike.
  struct BucketHash {
    std::size_t operator()(const ZORResourceAnchor* anchor) const noexcept;
  };
  using Index = std::unordered_set<ZORResourceAnchor*, BucketHash, ZORResourceAnchorEqual>;
  using Sequence = std::vector<ZORResourceAnchor*>;

  explicit ZORResourceAnchorTable(std::size_t maxAnchors = kMaxAnchorsPerServer);
  ~ZORResourceAnchorTable() override = default;
  ZORResourceAnchorTable(const ZORResourceAnchorTable&) = delete;
  ZORResourceAnchorTable& operator=(const ZORResourceAnchorTable&) = delete;

  unsigned short isA() const override { return ClassId; }

  static bool isStorableType(ZORSample::SampleType type) { return type >= 0 && type < kNumSampleTypes; }

  // The stored anchor equal to this one, or null (also for a type outside
  // 0..81).
  ZORResourceAnchor* find(const ZORResourceAnchor* anchor) const;
  // Inserts and returns the anchor; null, inserting nothing, for a type
  // outside 0..81, for a table at its cap, or when an equal anchor is stored.
  ZORResourceAnchor* insert(ZORResourceAnchor* anchor);
  // Removes the equal stored anchor and deletes it.
  void removeAndDestroy(const ZORResourceAnchor* anchor);
  // Deletes every anchor.
  void destroyAll();

  // One type's anchors in insertion order (empty outside 0..81).
  const Sequence& anchorsOfType(ZORSample::SampleType type) const;
  // Deletes each anchor of the type for which remove(anchor) is true, in one
  // walk, then closes the gaps in one pass. Returns how many went.
  template <class Predicate>
  std::size_t removeIf(ZORSample::SampleType type, Predicate remove);

  std::size_t size() const { return count_; }
  std::size_t getMaxAnchors() const { return maxAnchors_; }
  void setMaxAnchors(std::size_t maxAnchors) { maxAnchors_ = maxAnchors; }

 private:
  struct Slot {
    Index index;
    Sequence sequence;
  };
  std::array<Slot, kNumSampleTypes> slots_;
  std::size_t count_ = 0;
  std::size_t maxAnchors_;
};

// Walks the table: all types in ascending order, or one type only.
class ZORResourceAnchorTableIterator {
 public:
  explicit ZORResourceAnchorTableIterator(const ZORResourceAnchorTable& table) : table_(table) {}
  ZORResourceAnchorTableIterator(const ZORResourceAnchorTable& table, ZORSample::SampleType onlyType)
      : table_(table), onlyType_(onlyType) {}
  virtual ~ZORResourceAnchorTableIterator() = default;

  // The next anchor equal to the target, continuing across types; null at the end.
  virtual ZORResourceAnchor* findNext(const ZORResourceAnchor* target);
  // The current anchor; null before the first and after the last.
  virtual ZORResourceAnchor* key() const { return current_; }
  // The next anchor, null at the end.
  virtual ZORResourceAnchor* operator()();
  virtual void reset();

 private:
  const ZORResourceAnchorTable& table_;
  int onlyType_ = -1;
  int type_ = -1;
  std::size_t position_ = 0;
  ZORResourceAnchor* current_ = nullptr;
};

template <class Predicate>
std::size_t ZORResourceAnchorTable::removeIf(ZORSample::SampleType type, Predicate remove) {
  if (!isStorableType(type)) return 0;
  Slot& slot = slots_[static_cast<std::size_t>(type)];
  std::size_t kept = 0;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < slot.sequence.size(); ++i) {
    ZORResourceAnchor* anchor = slot.sequence[i];
    if (remove(anchor)) {
      slot.index.erase(anchor);
      delete anchor;
      ++removed;
    } else {
      slot.sequence[kept++] = anchor;
    }
  }
  slot.sequence.resize(kept);
  count_ -= removed;
  return removed;
}
