/*
 * Stores resource anchors by sample type, each type's slot keeping three parallel arrays (anchors
 * in insertion order, their fingerprints, their bucket hashes) and a linear-probing index from
 * hash to anchor. Every heap block and every anchor's budget bytes are charged to the table's
 * Account, which draws on process-wide anchor and byte budgets and, when refused, asks its room
 * maker once before retrying. insert reserves and charges all room before it changes anything;
 * removeAndDestroy and destroyAll give back what was charged. Drops at the budgets are counted by
 * a shared minute limiter, and the iterator walks the sequences type by type.
 */
#include "appserver/ResourceAnchorTable.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <new>
#include <string_view>

#include "appserver/MemoryHandBack.h"
#include "appserver/RefusedPingLimiter.h"
#include "appserver/ShortNameList.h"
#include "platform/Trace.h"
#include "transport/KeyedHash.h"

namespace {

// The class's key texts, as its entry in the anchor key list gives them;
// none for a class without one (every anchor of it is then a candidate).
int textKeysOf(const ZORResourceAnchor& anchor, std::string_view (&out)[ZORResourceAnchorTable::kMaxTextKeys]) {
  ZORAnchorKeys keys;
  if (!zorAnchorKeysOf(anchor, keys)) return 0;
  const int count = zorAnchorClassKeys(keys.classId)->texts;
  for (int k = 0; k < count; ++k) out[k] = keys.text[k];
  return count;
}

// Keyed as the buckets are: a peer that picks names cannot make the
// fingerprints of a walk's candidates agree either.
std::uint32_t textPrint(std::string_view text) {
  const std::uint64_t h = ZORKeyedHash::hash(text);
  // Folds the 64-bit hash into 32 bits by xoring its halves, so both halves affect the fingerprint
  // before it is masked.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

const ZORResourceAnchorTable::Sequence EmptySequence;

}  // namespace

std::size_t ZORResourceAnchorTable::BucketHash::operator()(const ZORResourceAnchor* anchor) const {
  ZORAnchorKeys keys;
  // The digest of the keys is also what find by keys computes, so a listed anchor is reached from
  // its keys alone.
  if (zorAnchorKeysOf(*anchor, keys)) return static_cast<std::size_t>(zorAnchorKeysDigest(keys));
  // A class outside the list has only its own hash, which its equality
  // respects.
  const unsigned own = anchor->hash();
  // The bytes of the class's own hash are rehashed with the keyed hash, so these buckets are keyed
  // as well.
  return static_cast<std::size_t>(ZORKeyedHash::hash(std::string_view(reinterpret_cast<const char*>(&own), sizeof own)));
}

std::atomic<std::size_t> ZORResourceAnchorTable::budgetInUse_{0};
std::atomic<std::size_t> ZORResourceAnchorTable::bytesInUse_{0};
std::atomic<std::size_t> ZORResourceAnchorTable::maxAnchorsTotal_{ZORResourceAnchorTable::kMaxAnchorsTotal};
std::atomic<std::size_t> ZORResourceAnchorTable::maxAnchorBytesTotal_{ZORResourceAnchorTable::kMaxAnchorBytesTotal};
std::atomic<bool> ZORResourceAnchorTable::roomWanted_{false};
constinit ZORWalkHint ZORResourceAnchorTable::giveBackWalks_{ZORResourceAnchorTable::kIdleGiveBackMilliseconds};

namespace {

RAS1_Unit RAS1_unit{"ZORCASAT"};

// Added to the clock of the drop lines, so tests can end their minutes.
std::atomic<long long> dropClockShift{0};

}  // namespace

ZORResourceAnchorTable::Refusal ZORResourceAnchorTable::Account::take(std::size_t count, std::size_t bytes) {
  const Refusal refused = tryTake(count, bytes);
  // A take that succeeded, or an account without a room maker, ends here; otherwise exactly one
  // retry follows.
  if (refused == Taken || !roomMaker_) return refused;
  // One more try only, whatever the room maker found: a draw costs one
  // walk at most, and none while the walks' bound holds.
  roomMaker_(count, bytes);
  return tryTake(count, bytes);
}

ZORResourceAnchorTable::Refusal ZORResourceAnchorTable::Account::tryTake(std::size_t count, std::size_t bytes) {
  // Two draws on the same account may both pass as within the share: the
  // share is a floor, not a bound, so that slack is harmless.
  const bool countWithin = count_.load(std::memory_order_relaxed) + count <= countShare();
  const bool bytesWithin = bytes_.load(std::memory_order_relaxed) + bytes <= byteShare();
  // A count refusal returns before bytes are drawn; a byte refusal gives back the count just drawn
  // on the process budget, so a refused take leaves the account's own counters untouched.
  if (!zorDrawOnBudget(budgetInUse_, getMaxAnchorsTotal(), count, countWithin)) return PastCountBudget;
  if (!zorDrawOnBudget(bytesInUse_, getMaxAnchorBytesTotal(), bytes, bytesWithin)) {
    if (count != 0) budgetInUse_.fetch_sub(count, std::memory_order_relaxed);
    return PastByteBudget;
  }
  count_.fetch_add(count, std::memory_order_relaxed);
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  // Any nonzero draw while the collector check reports none calls filedWithoutCollector; without a
  // check set, nothing is called.
  if ((count != 0 || bytes != 0) && hasCollector_ && !hasCollector_()) filedWithoutCollector();
  // A draw let through as within the account's share can leave the process total past its maximum;
  // wantRoom is then called.
  if ((countWithin && count != 0 && budgetInUse() > getMaxAnchorsTotal()) ||
      (bytesWithin && bytes != 0 && bytesInUse() > getMaxAnchorBytesTotal()))
    wantRoom();
  return Taken;
}

// Gives back to both the account and the process budgets; the counters are unsigned, so callers
// give exactly what they took.
void ZORResourceAnchorTable::Account::give(std::size_t count, std::size_t bytes) {
  if (count != 0) {
    count_.fetch_sub(count, std::memory_order_relaxed);
    budgetInUse_.fetch_sub(count, std::memory_order_relaxed);
  }
  if (bytes != 0) {
    bytes_.fetch_sub(bytes, std::memory_order_relaxed);
    bytesInUse_.fetch_sub(bytes, std::memory_order_relaxed);
  }
}

ZORMinuteTraceLimiter& ZORResourceAnchorTable::dropLines() {
  // Never destroyed, so its timer may still write during the process's exit.
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit,
      {"new resources were dropped at the process's budget of anchors in the last minute",
       "new resources or larger samples were dropped at the process's budget of resource bytes in the last minute",
       "new resources were dropped at an application server's cap of anchors in the last minute",
       "environment variables or JVM properties were dropped at an application server's cap in the last minute",
       "application servers without a collector gave their resources back in the last minute"},
      [] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(dropClockShift.load()); });
  return *lines;
}

void ZORResourceAnchorTable::endDropMinutes() {
  // Moving the clock two minutes ahead puts it past the end of every open one-minute drop minute,
  // so the close that follows writes all their counts; the shift stays for later minutes.
  dropClockShift.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::minutes(2)).count());
  dropLines().closeEndedMinutes();
}

std::size_t ZORResourceAnchorTable::bytesHeldFor(const ZORResourceAnchor& anchor, const ZORSample& sample,
                                                 int saveType, unsigned collectionId) {
  const std::size_t listed = listedNameBytes(anchor);  // a long pool name's entry in its short-name list
  // saveType 0 sizes the anchor as after saving the sample as current; any other value as
  // historical.
  return listed + anchor.heldBytesAfterSaving(
      sample, saveType == 0 ? ZORResourceAnchor::CurrentSample : ZORResourceAnchor::HistoricalSample, collectionId);
}

std::size_t ZORResourceAnchorTable::bytesHeld(const ZORResourceAnchor& anchor) {
  return anchor.heldBytes() + listedNameBytes(anchor);
}

std::size_t ZORResourceAnchorTable::listedNameBytes(const ZORResourceAnchor& anchor) {
  const std::string& name = anchor.getResourceName();
  // Zero unless the name is long and its sample type has a short-name list; only then does the
  // anchor add a list entry.
  if (!ZORShortNameList::isLong(name) || !ZORShortNameList::ofSampleType(anchor.getSampleType())) return 0;
  return ZORShortNameList::entryBytes(name.size());
}

void ZORResourceAnchorTable::carryName(const ZORResourceAnchor& anchor) {
  const std::string& name = anchor.getResourceName();
  if (!ZORShortNameList::isLong(name)) return;
  if (ZORShortNameList* names = ZORShortNameList::ofSampleType(anchor.getSampleType())) names->carry(name);
}

void ZORResourceAnchorTable::releaseName(const ZORResourceAnchor& anchor) noexcept {
  const std::string& name = anchor.getResourceName();
  if (!ZORShortNameList::isLong(name)) return;
  if (ZORShortNameList* names = ZORShortNameList::ofSampleType(anchor.getSampleType())) names->release(name);
}

ZORResourceAnchorTable::ZORResourceAnchorTable(std::size_t maxAnchors) : maxAnchors_(maxAnchors) {}

ZORResourceAnchorTable::~ZORResourceAnchorTable() {
  // These two types are the ones whose long names carryName may have entered in a short-name list.
  for (const int type : {ZORShortNameList::kDataSourceType, ZORShortNameList::kConnFactoryType})
    for (const ZORResourceAnchor* anchor : slots_[static_cast<std::size_t>(type)].sequence) releaseName(*anchor);
}

ZORResourceAnchor* ZORResourceAnchorTable::find(const ZORResourceAnchor* anchor) const {
  if (!anchor || !isStorableType(anchor->getSampleType())) return nullptr;
  // Index::find also returns a stored anchor that is equal to the argument without being the same
  // object.
  return slots_[static_cast<std::size_t>(anchor->getSampleType())].index.find(anchor, BucketHash{}(anchor));
}

ZORResourceAnchor* ZORResourceAnchorTable::find(const ZORAnchorKeys& keys) const {
  if (!zorAnchorClassKeys(keys.classId) || !isStorableType(keys.sampleType)) return nullptr;
  const auto hash = static_cast<std::size_t>(zorAnchorKeysDigest(keys));
  return slots_[static_cast<std::size_t>(keys.sampleType)].index.findIf(
      hash, [&keys](const ZORResourceAnchor& stored) { return zorAnchorHasKeys(stored, keys); });
}

namespace {

// Room for one more entry, so the push_back that follows cannot fail. The
// new block is drawn before it is allocated, the old one given back once
// freed.
template <class T>
ZORResourceAnchorTable::Refusal roomForOneMore(ZORResourceAnchorTable::Account& account, std::vector<T>& array) {
  // Example: capacity 0 grows to 16, 16 to 32; while 16 grows to 32, both blocks are charged until
  // the reserve succeeds and the old one is given back.
  if (array.size() < array.capacity()) return ZORResourceAnchorTable::Taken;
  const std::size_t capacity = std::max<std::size_t>(16, 2 * array.capacity());
  const std::size_t grown = ZORHeapBlocks::ofArray<T>(capacity);
  // A refusal returns before any allocation, so the array is left as it was.
  if (const auto refused = account.take(0, grown); refused != ZORResourceAnchorTable::Taken) return refused;
  const std::size_t old = ZORHeapBlocks::ofArray<T>(array.capacity());
  try {
    array.reserve(capacity);
  } catch (...) {
    account.give(0, grown);
    throw;
  }
  account.give(0, old);
  return ZORResourceAnchorTable::Taken;
}

}  // namespace

ZORResourceAnchor* ZORResourceAnchorTable::insert(ZORResourceAnchor* anchor, Refusal* why) {
  if (why) *why = Taken;
  // *why stays Taken when nullptr comes from a null or unstorable anchor, the table's own cap, or
  // an equal anchor already stored; only a refused room or budget sets it.
  if (!anchor || !isStorableType(anchor->getSampleType()) || count_ >= maxAnchors_) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(anchor->getSampleType())];
  const std::size_t hash = BucketHash{}(anchor);
  const Fingerprint print = fingerprintOf(*anchor);
  // Every allocation before the first change: each array gets its own room
  // (a refusal may have left one grown and the next not), then the index.
  // The push_backs below cannot fail.
  Refusal refused = roomForOneMore(account_, slot.sequence);
  if (refused == Taken) refused = roomForOneMore(account_, slot.prints);
  if (refused == Taken) refused = roomForOneMore(account_, slot.hashes);
  if (refused == Taken) refused = roomInIndex(slot.index);
  const std::size_t bytes = anchor->getBudgetBytes();
  // The anchor itself, one count and its budget bytes, is charged last, once all blocks have room.
  if (refused == Taken) refused = account_.take(1, bytes);
  if (refused != Taken) {
    if (why) *why = refused;
    return nullptr;
  }
  bool inserted = false;
  try {
    // roomInIndex reserved a cell for one more entry, so this insert does not grow; a throw still
    // gives the charge back.
    inserted = slot.index.insert(anchor, hash);
  } catch (...) {
    account_.give(1, bytes);
    throw;
  }
  // false means an equal anchor is already stored; the argument is not stored.
  if (!inserted) {
    account_.give(1, bytes);
    return nullptr;
  }
  try {
    carryName(*anchor);
  } catch (...) {
    // Undoes the index entry and the charge, so a failed name carry leaves the table as before.
    slot.index.erase(anchor, hash);
    account_.give(1, bytes);
    throw;
  }
  // Index i of sequence, prints and hashes describes the same anchor; these cannot fail because
  // room was reserved above.
  slot.sequence.push_back(anchor);
  slot.prints.push_back(print);
  slot.hashes.push_back(hash);
  ++count_;
  return anchor;
}

ZORResourceAnchorTable::Refusal ZORResourceAnchorTable::recharge(ZORResourceAnchor& stored, std::size_t bytes) {
  const std::size_t held = stored.getBudgetBytes();
  // If the growth is refused the anchor keeps its old budget bytes. Example: held 100, new 140
  // draws 40; new 70 gives back 30.
  if (bytes > held) {
    if (const Refusal refused = account_.take(0, bytes - held); refused != Taken) return refused;
  } else {
    account_.give(0, held - bytes);
  }
  stored.setBudgetBytes(bytes);
  return Taken;
}

void ZORResourceAnchorTable::removeAndDestroy(const ZORResourceAnchor* anchor) {
  if (!anchor || !isStorableType(anchor->getSampleType())) return;
  Slot& slot = slots_[static_cast<std::size_t>(anchor->getSampleType())];
  const std::size_t hash = BucketHash{}(anchor);
  // The stored anchor may be another object equal to the argument; it, not the argument, is
  // removed and deleted.
  ZORResourceAnchor* stored = slot.index.find(anchor, hash);
  if (!stored) return;
  slot.index.erase(stored, hash);
  // The same position is erased from all three arrays to keep them parallel.
  const auto at = static_cast<std::size_t>(std::find(slot.sequence.begin(), slot.sequence.end(), stored) -
                                           slot.sequence.begin());
  slot.sequence.erase(slot.sequence.begin() + static_cast<std::ptrdiff_t>(at));
  slot.prints.erase(slot.prints.begin() + static_cast<std::ptrdiff_t>(at));
  slot.hashes.erase(slot.hashes.begin() + static_cast<std::ptrdiff_t>(at));
  --count_;
  // Budget bytes are read and the name released while the anchor still exists, before the delete.
  account_.give(1, stored->getBudgetBytes());
  releaseName(*stored);
  delete stored;
}

void ZORResourceAnchorTable::destroyAll() {
  std::size_t bytes = 0;
  for (Slot& slot : slots_) {
    // Block bytes are summed before the blocks are freed, since after the swaps their capacities
    // are zero.
    bytes += blockBytesOf(slot);
    slot.index.clear();
    for (ZORResourceAnchor* anchor : slot.sequence) {
      bytes += anchor->getBudgetBytes();
      releaseName(*anchor);
      delete anchor;
    }
    // The blocks go too: a server's resources are given back to make room,
    // and the budget is given back all of them.
    Sequence().swap(slot.sequence);
    std::vector<Fingerprint>().swap(slot.prints);
    std::vector<std::size_t>().swap(slot.hashes);
  }
  // One give covers every anchor's count and all budget and block bytes, which handBack then
  // reports as freed.
  account_.give(count_, bytes);
  count_ = 0;
  handBack(bytes);
}

void ZORResourceAnchorTable::handBack(std::size_t bytes) noexcept {
  if (bytes != 0) ZORMemoryHandBack::freedForGood(bytes);
}

std::size_t ZORResourceAnchorTable::blockBytesOf(const Slot& slot) {
  return ZORHeapBlocks::ofArray<ZORResourceAnchor*>(slot.sequence.capacity()) +
         ZORHeapBlocks::ofArray<Fingerprint>(slot.prints.capacity()) +
         ZORHeapBlocks::ofArray<std::size_t>(slot.hashes.capacity()) + slot.index.blockBytes();
}

std::size_t ZORResourceAnchorTable::blockBytes() const {
  std::size_t bytes = 0;
  for (const Slot& slot : slots_) bytes += blockBytesOf(slot);
  return bytes;
}

void ZORResourceAnchorTable::shrinkSparse(Slot& slot) noexcept {
  // Each array is cut by a copy of its size, or left as it is without memory
  // for one.
  if (slot.sequence.size() < slot.sequence.capacity() / 4) slot.sequence.shrink_to_fit();
  if (slot.prints.size() < slot.prints.capacity() / 4) slot.prints.shrink_to_fit();
  if (slot.hashes.size() < slot.hashes.capacity() / 4) slot.hashes.shrink_to_fit();
}

ZORResourceAnchorTable::Refusal ZORResourceAnchorTable::roomInIndex(Index& index) {
  const std::size_t old = index.blockBytes();
  const std::size_t grown = index.blockBytesFor(index.size() + 1);
  // No draw when one more entry fits the current cells.
  if (grown == old) return Taken;
  if (const Refusal refused = account_.take(0, grown); refused != Taken) return refused;
  try {
    index.reserve(index.size() + 1);
  } catch (...) {
    account_.give(0, grown);
    throw;
  }
  account_.give(0, old);
  return Taken;
}

// ---- The index -------------------------------------------------------------------------

ZORResourceAnchor* ZORResourceAnchorTable::Index::find(const ZORResourceAnchor* anchor, std::size_t hash) const {
  if (cells_.empty()) return nullptr;
  const std::size_t mask = cells_.size() - 1;
  // The cell count is a power of two, so the mask wraps the probe; insert keeps at most three
  // quarters full, so a walk reaches an empty cell. Stored hashes are compared before isEqual is
  // called.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Cell& cell = cells_[i];
    if (!cell.anchor) return nullptr;
    if (cell.hash == hash && (cell.anchor == anchor || cell.anchor->isEqual(anchor))) return cell.anchor;
  }
}

bool ZORResourceAnchorTable::Index::insert(ZORResourceAnchor* anchor, std::size_t hash) {
  if (find(anchor, hash)) return false;
  // At most three quarters full: runs stay short.
  if (4 * (size_ + 1) > 3 * cells_.size()) grow(size_ + 1);
  place(anchor, hash);
  ++size_;
  return true;
}

void ZORResourceAnchorTable::Index::place(ZORResourceAnchor* anchor, std::size_t hash) {
  const std::size_t mask = cells_.size() - 1;
  std::size_t i = hash & mask;
  while (cells_[i].anchor) i = (i + 1) & mask;
  cells_[i] = Cell{hash, anchor};
}

std::size_t ZORResourceAnchorTable::Index::grownCells(std::size_t atLeast) const {
  std::size_t capacity = 16;
  while (3 * capacity < 4 * atLeast) capacity *= 2;
  if (capacity <= cells_.size()) capacity = 2 * cells_.size();
  return capacity;
}

std::size_t ZORResourceAnchorTable::Index::blockBytes() const { return ZORHeapBlocks::ofArray<Cell>(cells_.size()); }

std::size_t ZORResourceAnchorTable::Index::blockBytesFor(std::size_t count) const {
  if (4 * count <= 3 * cells_.size()) return blockBytes();
  return ZORHeapBlocks::ofArray<Cell>(grownCells(count));
}

void ZORResourceAnchorTable::Index::reserve(std::size_t count) {
  if (4 * count > 3 * cells_.size()) grow(count);
}

void ZORResourceAnchorTable::Index::grow(std::size_t atLeast) {
  // The new cells are allocated before the swap, so a failed allocation leaves the index
  // unchanged; entries are then re-placed from their stored hashes.
  std::vector<Cell> old(grownCells(atLeast));
  old.swap(cells_);
  for (const Cell& cell : old)
    if (cell.anchor) place(cell.anchor, cell.hash);
}

void ZORResourceAnchorTable::Index::erase(const ZORResourceAnchor* stored, std::size_t hash) {
  if (cells_.empty()) return;
  const std::size_t mask = cells_.size() - 1;
  std::size_t hole = hash & mask;
  for (;; hole = (hole + 1) & mask) {
    // Identity, not equality, locates the cell; an empty cell first means the anchor is not
    // indexed, and nothing changes.
    if (!cells_[hole].anchor) return;
    if (cells_[hole].anchor == stored) break;
  }
  // Back-shift: a later cell of the run moves into the hole when its home
  // does not lie strictly between the hole and itself.
  for (std::size_t next = (hole + 1) & mask; cells_[next].anchor; next = (next + 1) & mask) {
    const std::size_t home = cells_[next].hash & mask;
    // Moving entries back keeps each reachable from its home without markers. With 16 cells, hole
    // 14 and next 1 wrap: an entry whose home is 15, 0 or 1 stays; one whose home is 14 moves into
    // the hole.
    const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (homeBetween) continue;
    cells_[hole] = cells_[next];
    hole = next;
  }
  // The last cell vacated by the shifts becomes empty, closing the run.
  cells_[hole] = Cell{};
  --size_;
}

void ZORResourceAnchorTable::Index::clear() {
  std::vector<Cell>().swap(cells_);
  size_ = 0;
}

void ZORResourceAnchorTable::Index::rebuild(const Sequence& anchors, const std::vector<std::size_t>& hashes) {
  if (anchors.empty()) {
    clear();
    return;
  }
  std::size_t capacity = 16;
  while (3 * capacity < 4 * anchors.size()) capacity *= 2;
  bool reused = capacity == cells_.size();
  if (!reused) {
    try {
      std::vector<Cell>(capacity).swap(cells_);
    } catch (const std::bad_alloc&) {
      // When the new cells cannot be allocated, the current ones are cleared and refilled instead.
      reused = true;
    }
  }
  if (reused) std::fill(cells_.begin(), cells_.end(), Cell{});
  for (std::size_t i = 0; i < anchors.size(); ++i) place(anchors[i], hashes[i]);
  size_ = anchors.size();
}

std::size_t ZORResourceAnchorTable::Index::longestProbe() const {
  std::size_t longest = 0;
  const std::size_t mask = cells_.empty() ? 0 : cells_.size() - 1;
  for (std::size_t i = 0; i < cells_.size(); ++i)
    if (cells_[i].anchor) longest = std::max(longest, (i - (cells_[i].hash & mask)) & mask);
  return longest;
}

void ZORResourceAnchorTable::setFingerprintBits(unsigned bits) {
  if (count_ != 0) return;
  // Example: 8 bits give 0xFF, 0 gives one bit, 32 or more keep all. A new mask is taken only
  // while the table is empty, since stored prints were masked with the old one.
  fingerprintMask_ = bits >= 32 ? 0xFFFFFFFFu : bits == 0 ? 1u : (1u << bits) - 1u;
}

ZORResourceAnchorTable::Fingerprint ZORResourceAnchorTable::fingerprintOf(const ZORResourceAnchor& anchor) const {
  Fingerprint print;
  std::string_view texts[kMaxTextKeys];
  const int count = textKeysOf(anchor, texts);
  print.classId = anchor.isA();
  print.count = static_cast<std::uint8_t>(count);
  // Patterns are masked the same way, so their key prints compare with the stored ones.
  for (int k = 0; k < count; ++k) print.key[k] = textPrint(texts[k]) & fingerprintMask_;
  return print;
}

ZORResourceAnchorTable::PatternPrint ZORResourceAnchorTable::patternPrintOf(const ZORResourceAnchor& pattern) const {
  PatternPrint print;
  std::string_view texts[kMaxTextKeys];
  const int count = textKeysOf(pattern, texts);
  print.classId = pattern.isA();
  for (int k = 0; k < count; ++k) {
    if (texts[k].empty()) continue;  // match-any
    // keyIndex keeps each print's key position across skipped keys: texts "a", "", "c" give count
    // 2 with indices 0 and 2.
    print.keyIndex[print.count] = k;
    print.key[print.count] = textPrint(texts[k]) & fingerprintMask_;
    ++print.count;
  }
  return print;
}

const ZORResourceAnchorTable::Sequence& ZORResourceAnchorTable::anchorsOfType(ZORSample::SampleType type) const {
  // An unstorable type gets the shared empty sequence, so callers can walk it without a check.
  return isStorableType(type) ? slots_[static_cast<std::size_t>(type)].sequence : EmptySequence;
}

ZORResourceAnchor* ZORResourceAnchorTableIterator::operator()() {
  if (onlyType_ >= 0) {
    // A negative type_ marks the first call; with a type chosen, only its sequence is walked, and
    // past its end each call returns nullptr.
    if (type_ < 0) {
      type_ = onlyType_;
      position_ = 0;
    }
    const auto& sequence = table_.anchorsOfType(type_);
    current_ = position_ < sequence.size() ? sequence[position_++] : nullptr;
    return current_;
  }
  for (;;) {
    if (type_ >= 0) {
      const auto& sequence = table_.anchorsOfType(type_);
      if (position_ < sequence.size()) return current_ = sequence[position_++];
    }
    // After the last type, type_ is parked at kNumSampleTypes so each later call returns nullptr
    // at once until reset.
    if (type_ + 1 >= ZORResourceAnchorTable::kNumSampleTypes) {
      type_ = ZORResourceAnchorTable::kNumSampleTypes;
      return current_ = nullptr;
    }
    ++type_;
    position_ = 0;
  }
}

ZORResourceAnchor* ZORResourceAnchorTableIterator::findNext(const ZORResourceAnchor* target) {
  // Continues from the iterator's position, so repeated calls find successive matches.
  while (ZORResourceAnchor* anchor = (*this)())
    if (anchor == target || anchor->isEqual(target)) return anchor;
  return nullptr;
}

void ZORResourceAnchorTableIterator::reset() {
  type_ = -1;
  position_ = 0;
  current_ = nullptr;
}
