// Every resource anchor of one application server, split by sample type
// (0..81). Each type keeps a hash index for lookups and an insertion-ordered
// sequence for every walk; the iterator gives types in ascending order and,
// within a type, insertion order.
//
// Beside the sequence, each type keeps a contiguous array of small key
// fingerprints (a 32-bit hash of each text key the anchor's class matches
// by text) and of the anchors' bucket hashes, written at insert. A pattern
// walk compares the fingerprints of the pattern's non-wildcard text keys
// first and asks doesItMatch only of the candidates: a match needs equal
// texts, so equal fingerprints, and doesItMatch still decides. Removal finds
// an anchor's index cell by its kept bucket hash, never hashing texts again.
//
// The table has no lock: every reader and writer holds the server lock
// (shared for current requests, exclusive for everything that changes the
// table or an anchor). It does not own the anchors: removeAndDestroy and
// destroyAll delete them, the destructor only forgets them.
//
// A stored data-source or connection-factory anchor whose name is longer
// than the short-name limit carries that name in its list
// (ZORShortNameList): it is carried from the insert until the anchor is
// deleted or forgotten, so a name keeps its number while any server stores
// a resource of that name, and is forgotten with the last.
//
// Beside each table's own cap, every table of the process and every
// server's environment-variable and JVM-property lists draw on two budgets:
// a count of entries (kMaxAnchorsTotal) and the memory they hold
// (kMaxAnchorBytesTotal: each anchor's heldBytes, the heap blocks of the
// table's arrays and index by their capacity, each list entry as its list
// lays it out). 256 servers at the per-server cap
// would otherwise hold hundreds of gigabytes, and a few long names a poll
// grow the process without end. Each server draws through its own Account;
// the budgets are atomic counters and take no lock, so they may be drawn on
// and given back under any lock.
//
// The share rule: a server may always hold its share of each budget
// (budget / kServersSharing), whatever the others hold, so the servers that
// came first cannot take it all. Beyond its share a server draws only while
// the process is below the budget. Servers whose collector is gone hold
// room the others may need: a draw refused at a budget first asks them to
// give their anchors back (the account's room maker), then tries once more;
// a draw within the share that leaves the process past a budget asks for
// room too, once the drawing server's lock is free (see
// ZORApplicationServerBase). At most kServersSharing servers are listed, so
// the shares can take the process past a budget by at most the budget
// again.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/AnchorKeys.h"
#include "model/ResourceAnchor.h"
#include "runtime/Collectable.h"
#include "runtime/HeapBlocks.h"
#include "runtime/SharedBudget.h"

class ZORMinuteTraceLimiter;

class ZORResourceAnchorTable : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7FDC;
  static constexpr int kNumSampleTypes = 82;
  // A collector can make a server keep this many anchors, no more.
  static constexpr std::size_t kMaxAnchorsPerServer = 1'000'000;
  // All servers together keep this many anchors and list entries, and this
  // much memory in them (what each holds with its samples, its keys and its
  // place in its table), beyond the shares no more. A real server of
  // 100,000 servlets holds about 120 MiB; with the batches being filed
  // meanwhile (a budget of their own) the process stays within 1.5 GiB.
  static constexpr std::size_t kMaxAnchorsTotal = 2'000'000;
  static constexpr std::size_t kMaxAnchorBytesTotal = std::size_t{768} << 20;
  // The number of shares each budget is cut into: the listener's bound on
  // listed servers.
  static constexpr std::size_t kServersSharing = 256;

  enum Refusal { Taken = 0, PastCountBudget, PastByteBudget };

  // What one server holds of the process budgets: its anchors and its list
  // entries. Atomics only; what it still holds is given back when it goes.
  class Account {
   public:
    Account() = default;
    ~Account() { give(count_.load(std::memory_order_relaxed), bytes_.load(std::memory_order_relaxed)); }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    // Draws count entries and bytes, all or none, under the share rule. A
    // draw refused at a budget asks the room maker for room, then tries once
    // more.
    Refusal take(std::size_t count, std::size_t bytes);
    void give(std::size_t count, std::size_t bytes);
    std::size_t count() const { return count_.load(std::memory_order_relaxed); }
    std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    // Called with the refused draw's count and bytes; gives back what other
    // servers can spare. It runs under whatever lock the drawer holds (its
    // own server lock, a list lock, a registry hold), so it must take every
    // further lock without waiting. Set by the owner before its first draw.
    using RoomMaker = std::function<void(std::size_t count, std::size_t bytes)>;
    void setRoomMaker(RoomMaker maker) { roomMaker_ = std::move(maker); }
    // Whether the account's server has a collector now. What a server
    // without one draws, a give-back walk may take back: such a draw ends
    // a walk's "nothing left" answer as a collector leaving does. Set by
    // the owner before its first draw; none set counts as a collector.
    using CollectorTest = std::function<bool()>;
    void setCollectorTest(CollectorTest test) { hasCollector_ = std::move(test); }

   private:
    Refusal tryTake(std::size_t count, std::size_t bytes);

    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> bytes_{0};
    RoomMaker roomMaker_;
    CollectorTest hasCollector_;
  };

  static std::size_t budgetInUse() { return budgetInUse_.load(std::memory_order_relaxed); }
  static std::size_t bytesInUse() { return bytesInUse_.load(std::memory_order_relaxed); }
  static std::size_t getMaxAnchorsTotal() { return maxAnchorsTotal_.load(std::memory_order_relaxed); }
  static std::size_t getMaxAnchorBytesTotal() { return maxAnchorBytesTotal_.load(std::memory_order_relaxed); }
  static std::size_t countShare() { return getMaxAnchorsTotal() / kServersSharing; }
  static std::size_t byteShare() { return getMaxAnchorBytesTotal() / kServersSharing; }
  // True while the process holds more than either budget.
  static bool pastBudget() {
    return budgetInUse() > getMaxAnchorsTotal() || bytesInUse() > getMaxAnchorBytesTotal();
  }
  // Whether the process could take count more entries and bytes more bytes
  // now; with none, whether it is within both budgets.
  static bool roomFor(std::size_t count, std::size_t bytes) {
    const std::size_t used = budgetInUse();
    const std::size_t usedBytes = bytesInUse();
    const std::size_t limit = getMaxAnchorsTotal();
    const std::size_t byteLimit = getMaxAnchorBytesTotal();
    return used <= limit && count <= limit - used && usedBytes <= byteLimit && bytes <= byteLimit - usedBytes;
  }
  // The bound on give-back walks (ZORWalkHint). Each walk of the registry
  // costs a registry hold and a look at every server. A walk that examined
  // every server without a collector, found none busy and left none
  // holding anchors, says so; no further walk is asked for until a
  // collector leaves or a server without a collector draws (a new round),
  // or kIdleGiveBackMilliseconds pass. A walk that left only its own
  // server's anchors (a walk never takes those) says so for that server
  // alone: another server's walk may take them at once.
  static constexpr long long kIdleGiveBackMilliseconds = 1000;
  static std::uint64_t giveBackRound() { return giveBackWalks_.round(); }
  static bool giveBackMayFindRoom(const void* walker = nullptr) { return giveBackWalks_.walkMayFindRoom(walker); }
  static void nothingLeftToGiveBack(std::uint64_t round, const void* keptBy = nullptr) {
    giveBackWalks_.nothingLeftToFree(round, keptBy);
  }
  static void giveBackWalkStarted() { giveBackWalks_.walkStarted(); }
  // The give-back walks made so far, for tests.
  static std::uint64_t giveBackWalks() { return giveBackWalks_.walksStarted(); }
  // A server's collector has gone: what it holds may be given back.
  static void collectorLeft() { giveBackWalks_.newRound(); }
  // A server without a collector has drawn: what it filed may be given back.
  static void filedWithoutCollector() { giveBackWalks_.endNothingLeft(); }
  // Whether a draw within a share left the process past a budget since the
  // last ask; takeRoomWanted clears the wish.
  static bool roomWanted() { return roomWanted_.load(std::memory_order_relaxed); }
  static bool takeRoomWanted() { return roomWanted_.exchange(false, std::memory_order_relaxed); }
  static void wantRoom() { roomWanted_.store(true, std::memory_order_relaxed); }
  // For tests; what is drawn stays drawn, the drop lines start anew, and so
  // does the bound on give-back walks.
  static void setMaxAnchorsTotal(std::size_t maxAnchors) {
    maxAnchorsTotal_.store(maxAnchors, std::memory_order_relaxed);
    endDropMinutes();
    collectorLeft();
  }
  static void setMaxAnchorBytesTotal(std::size_t maxBytes) {
    maxAnchorBytesTotal_.store(maxBytes, std::memory_order_relaxed);
    endDropMinutes();
    collectorLeft();
  }

  // Resources a peer can have dropped as often as it sends them are traced
  // under the minute rule: the first drop of a kind in a minute by its
  // caller, the others counted in one line when the minute ends.
  enum DropKind : std::size_t { DropPastCountBudget, DropPastByteBudget, DropAtServerCap, DropAtListCap, GaveBack };
  static ZORMinuteTraceLimiter& dropLines();
  // For tests: ends every open minute of dropLines.
  static void endDropMinutes();

  // What an anchor holds once it keeps this sample (saveType 0 a current
  // sample of the collection, else a historical one): its own memory and
  // that of its last and historical samples (ZORResourceAnchor::heldBytes),
  // and the entry of the short-name list its name is carried in
  // (listedNameBytes). The table draws its arrays' blocks on top.
  static std::size_t bytesHeldFor(const ZORResourceAnchor& anchor, const ZORSample& sample, int saveType,
                                  unsigned collectionId);
  // What bytesHeldFor counts for the anchor as it stands.
  static std::size_t bytesHeld(const ZORResourceAnchor& anchor);
  // The short-name list entry of the anchor's name when it is carried in
  // one; 0 otherwise. Every carrier pays the whole entry.
  static std::size_t listedNameBytes(const ZORResourceAnchor& anchor);

  // The bucket function: a keyed digest of every key field the anchor's
  // class compares (zorAnchorKeysDigest), not the anchor's own hash, which
  // keeps four bytes from each end of a text and so is the same for every
  // name a peer pads alike. Equal anchors hash alike; which names share a
  // bucket differs with each process's key.
  struct BucketHash {
    std::size_t operator()(const ZORResourceAnchor* anchor) const;
  };
  using Sequence = std::vector<ZORResourceAnchor*>;

  // One type's hash index: open addressing with linear probing over
  // (bucket hash, anchor) pairs, so a lookup walks one contiguous run and a
  // rebuild allocates nothing per anchor. Equal anchors have equal bucket
  // hashes: unequal hashes settle a comparison without touching either
  // anchor. Erasing shifts the run back, so no tombstones pile up.
  class Index {
   public:
    // The stored anchor equal to the one given, or null.
    ZORResourceAnchor* find(const ZORResourceAnchor* anchor, std::size_t hash) const;
    // The stored anchor with this hash for which equal(anchor) holds, or null.
    template <class Equal>
    ZORResourceAnchor* findIf(std::size_t hash, Equal equal) const {
      if (cells_.empty()) return nullptr;
      const std::size_t mask = cells_.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Cell& cell = cells_[i];
        if (!cell.anchor) return nullptr;
        if (cell.hash == hash && equal(*cell.anchor)) return cell.anchor;
      }
    }
    // False, inserting nothing, when an equal anchor is stored.
    bool insert(ZORResourceAnchor* anchor, std::size_t hash);
    // Removes exactly this stored anchor.
    void erase(const ZORResourceAnchor* stored, std::size_t hash);
    // Drops everything, the cell array too.
    void clear();
    std::size_t size() const { return size_; }
    // The heap the cell array takes now, and would take once it holds count
    // anchors (growing as insert grows it).
    std::size_t blockBytes() const;
    std::size_t blockBytesFor(std::size_t count) const;
    // Grows as insert would to hold count anchors.
    void reserve(std::size_t count);
    // Under an eighth full: a rebuild would take a fraction of the cells.
    bool sparse() const { return cells_.size() > 16 && 8 * size_ < cells_.size(); }
    // Drops everything and indexes the anchors with their hashes. No more
    // anchors than the index holds: it never fails, since without memory
    // for a smaller array it reuses its own (the anchors it held may be
    // deleted already).
    void rebuild(const Sequence& anchors, const std::vector<std::size_t>& hashes);
    // The farthest any anchor lies from its home cell.
    std::size_t longestProbe() const;

   private:
    struct Cell {
      std::size_t hash = 0;
      ZORResourceAnchor* anchor = nullptr;
    };
    void grow(std::size_t atLeast);
    std::size_t grownCells(std::size_t atLeast) const;
    void place(ZORResourceAnchor* anchor, std::size_t hash);

    std::vector<Cell> cells_;  // empty, or a power of two long
    std::size_t size_ = 0;
  };


  // The text keys of the anchor's class (its entry in the anchor key list),
  // as 32-bit keyed hashes.
  static constexpr int kMaxTextKeys = ZORAnchorKeys::kMaxTexts;
  struct Fingerprint {
    std::uint16_t classId = 0;
    std::uint8_t count = 0;
    std::uint32_t key[kMaxTextKeys] = {};
  };

  // Beside the anchors' own memory, the table draws on the byte budget the
  // heap blocks of each type's three arrays and index cells, by their
  // capacity. A growth draws the new block before it is allocated, while
  // the old one is still held, and gives the old block back once it is
  // freed: the charge covers both at the moment they coexist. Removals free
  // the blocks they leave mostly empty.
  std::size_t blockBytes() const;

  explicit ZORResourceAnchorTable(std::size_t maxAnchors = kMaxAnchorsPerServer);
  // Forgets the anchors, which no longer carry their names; the account
  // gives back what it still holds.
  ~ZORResourceAnchorTable() override;
  ZORResourceAnchorTable(const ZORResourceAnchorTable&) = delete;
  ZORResourceAnchorTable& operator=(const ZORResourceAnchorTable&) = delete;

  unsigned short isA() const override { return ClassId; }

  static bool isStorableType(ZORSample::SampleType type) { return type >= 0 && type < kNumSampleTypes; }

  // The stored anchor equal to this one, or null (also for a type outside
  // 0..81).
  ZORResourceAnchor* find(const ZORResourceAnchor* anchor) const;
  // The stored anchor equal to the one these keys would build, or null (also
  // for keys describing nothing): find's answer without building it.
  ZORResourceAnchor* find(const ZORAnchorKeys& keys) const;
  // Inserts and returns the anchor, drawing one entry and the anchor's
  // budget bytes (getBudgetBytes) through the account, and carrying its
  // name in its short-name list; null, inserting nothing, for a type
  // outside 0..81, for a table at its cap, for a draw refused (why tells
  // which budget; atCap() tells the cap), or when an equal anchor is
  // stored. A failed allocation throws and leaves the table and the list
  // as they were.
  ZORResourceAnchor* insert(ZORResourceAnchor* anchor, Refusal* why = nullptr);
  // Sets a stored anchor's budget bytes, drawing what it grows by; a refused
  // growth leaves it as it was.
  Refusal recharge(ZORResourceAnchor& stored, std::size_t bytes);
  Account& account() { return account_; }
  const Account& account() const { return account_; }
  bool atCap() const { return count_ >= maxAnchors_; }
  // Removes the equal stored anchor and deletes it. Linear in the anchors of
  // its type (their order is kept): for one removal; aging and give-back
  // remove many in one pass (removeIf, destroyAll).
  void removeAndDestroy(const ZORResourceAnchor* anchor);
  // Deletes every anchor.
  void destroyAll();

  // One type's anchors in insertion order (empty outside 0..81).
  const Sequence& anchorsOfType(ZORSample::SampleType type) const;
  // Calls visit(anchor) for every anchor of the pattern's type that
  // doesItMatch(pattern), in insertion order: the plain walk's result, with
  // fingerprints sparing the calls that cannot match. visit must not change
  // the table.
  template <class Visit>
  void forEachMatch(const ZORResourceAnchor& pattern, Visit visit) const;
  // Deletes each anchor of the type for which remove(anchor) is true, in one
  // walk, then closes the gaps in one pass. When more than a quarter of the
  // type goes, its index is rebuilt from the survivors rather than erased
  // node by node, as it is when the removals leave it under an eighth full;
  // arrays left under a quarter full are cut to their size.
  // Returns how many went.
  template <class Predicate>
  std::size_t removeIf(ZORSample::SampleType type, Predicate remove);

  // Key fingerprints cut to their low bits (1..32), so tests can make them
  // collide. Only on an empty table: stored fingerprints are not redone.
  void setFingerprintBits(unsigned bits);
  // The anchor's fingerprint as this table writes it.
  Fingerprint fingerprintOf(const ZORResourceAnchor& anchor) const;

  // How far a lookup among the type's anchors may walk past its home cell:
  // small when the bucket hash spreads them. For tests and benchmarks.
  std::size_t longestProbe(ZORSample::SampleType type) const {
    return isStorableType(type) ? slots_[static_cast<std::size_t>(type)].index.longestProbe() : 0;
  }

  std::size_t size() const { return count_; }
  std::size_t getMaxAnchors() const { return maxAnchors_; }
  void setMaxAnchors(std::size_t maxAnchors) { maxAnchors_ = maxAnchors; }

 private:
  struct Slot {
    Index index;
    // Three arrays in step, one entry per anchor in insertion order.
    Sequence sequence;
    std::vector<Fingerprint> prints;
    std::vector<std::size_t> hashes;
  };
  // Which keys of a pattern must agree, and with what.
  struct PatternPrint {
    std::uint16_t classId = 0;
    int count = 0;
    int keyIndex[kMaxTextKeys] = {};
    std::uint32_t key[kMaxTextKeys] = {};
  };
  PatternPrint patternPrintOf(const ZORResourceAnchor& pattern) const;
  static std::size_t blockBytesOf(const Slot& slot);
  // What deleted anchors and emptied blocks freed: the collection thread
  // whose arena holds it may never file as much again, so it counts towards
  // the prompt hand-back as memory freed for good.
  static void handBack(std::size_t bytes) noexcept;
  // Room for one more anchor in the index, its grown cells drawn first.
  Refusal roomInIndex(Index& index);
  // Cuts the arrays of a slot kept under a quarter full to their size.
  static void shrinkSparse(Slot& slot) noexcept;
  // The anchor's name in its short-name list, from the insert until the
  // anchor is deleted or forgotten.
  static void carryName(const ZORResourceAnchor& anchor);
  static void releaseName(const ZORResourceAnchor& anchor) noexcept;
  static bool candidate(const Fingerprint& print, const PatternPrint& pattern) {
    if (print.classId != pattern.classId) return true;
    for (int k = 0; k < pattern.count; ++k)
      if (print.key[pattern.keyIndex[k]] != pattern.key[k]) return false;
    return true;
  }

  std::array<Slot, kNumSampleTypes> slots_;
  std::size_t count_ = 0;  // anchors, each drawn through account_
  std::size_t maxAnchors_;
  Account account_;
  std::uint32_t fingerprintMask_ = 0xFFFFFFFFu;

  static std::atomic<std::size_t> budgetInUse_;
  static std::atomic<std::size_t> bytesInUse_;
  static std::atomic<std::size_t> maxAnchorsTotal_;
  static std::atomic<std::size_t> maxAnchorBytesTotal_;
  static std::atomic<bool> roomWanted_;
  static ZORWalkHint giveBackWalks_;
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

template <class Visit>
void ZORResourceAnchorTable::forEachMatch(const ZORResourceAnchor& pattern, Visit visit) const {
  const ZORSample::SampleType type = pattern.getSampleType();
  if (!isStorableType(type)) return;
  const Slot& slot = slots_[static_cast<std::size_t>(type)];
  const PatternPrint wanted = patternPrintOf(pattern);
  const std::size_t n = slot.sequence.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (wanted.count > 0 && !candidate(slot.prints[i], wanted)) continue;
    ZORResourceAnchor* anchor = slot.sequence[i];
    if (anchor->doesItMatch(pattern)) visit(anchor);
  }
}

template <class Predicate>
std::size_t ZORResourceAnchorTable::removeIf(ZORSample::SampleType type, Predicate remove) {
  if (!isStorableType(type)) return 0;
  Slot& slot = slots_[static_cast<std::size_t>(type)];
  const std::size_t total = slot.sequence.size();
  // Decided as the walk goes: once more than a quarter has gone, the rest
  // are only deleted and the index is rebuilt at the end.
  const std::size_t rebuildAbove = total / 4;
  std::size_t kept = 0;
  std::size_t removed = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < total; ++i) {
    ZORResourceAnchor* anchor = slot.sequence[i];
    if (remove(static_cast<const ZORResourceAnchor*>(anchor))) {
      if (removed < rebuildAbove) slot.index.erase(anchor, slot.hashes[i]);
      bytes += anchor->getBudgetBytes();
      releaseName(*anchor);
      delete anchor;
      ++removed;
    } else {
      slot.sequence[kept] = anchor;
      slot.prints[kept] = slot.prints[i];
      slot.hashes[kept] = slot.hashes[i];
      ++kept;
    }
  }
  const std::size_t blocksBefore = blockBytesOf(slot);
  slot.sequence.resize(kept);
  slot.prints.resize(kept);
  slot.hashes.resize(kept);
  count_ -= removed;
  // The smaller blocks are made before the removed anchors are given back:
  // while old and new coexist, what the anchors were charged covers them.
  if (removed > rebuildAbove || slot.index.sparse()) slot.index.rebuild(slot.sequence, slot.hashes);
  shrinkSparse(slot);
  const std::size_t given = bytes + blocksBefore - blockBytesOf(slot);
  account_.give(removed, given);
  handBack(given);
  return removed;
}
