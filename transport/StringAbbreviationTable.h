// One application server's abbreviations: from the "#"-number text a
// collector defined to the full string it stands for. Lookups run on many
// threads at once under the shared lock; definitions and clearing take it
// exclusively.
//
// The peer decides how much is defined, so the table is capped by entries and
// by bytes held; a definition past a cap is refused. Every server has such a
// table, so the tables together draw on one process budget of bytes
// (kMaxAbbreviationBytesTotal) under the share rule of ZORSharedBudget: a
// table may always hold its share, past it only what the others leave. The
// owner installs the account's room maker, which empties the tables of
// servers whose collector has gone. Only definitions draw; lookups never
// touch the budget.
//
// The peer also chooses the abbreviations, so they are hashed with the
// process's secret key: no set of them can be built to share a bucket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/Collectable.h"
#include "runtime/HeapBlocks.h"
#include "runtime/Lock.h"
#include "runtime/SharedBudget.h"

class ZORStringAbbreviationSample;

class ZORStringAbbreviationTable {
 public:
  static constexpr std::size_t kMaxAbbreviationEntries = 1'000'000;
  // What the entries hold, as bytesOf counts them.
  static constexpr std::size_t kMaxAbbreviationBytes = 192u << 20;
  // Abbreviations stand for names, which every table cuts far shorter: a
  // longer full string could only multiply a frame through its references.
  static constexpr std::size_t kMaxFullStringBytes = 64u << 10;
  // What a server's table starts with.
  static constexpr unsigned kServerTableBuckets = 4751;
  // What every table of the process holds together beyond the shares,
  // counted as bytesOf, and the number of shares it is cut into: the
  // listener's bound on listed servers. At most twice this is held.
  static constexpr std::size_t kMaxAbbreviationBytesTotal = 192u << 20;
  static constexpr std::size_t kTablesSharing = 256;

  // Why a definition was not stored.
  enum Refusal { Defined = 0, FullStringTooLong, AtTableCap, AtProcessBudget, LockRefused };

  class Entry : public ZORCollectable {
   public:
    static constexpr unsigned short ClassId = 0x7FA6;

    // Either text may be null (that field stays empty).
    Entry(const char* fullString, const char* abbreviation);
    Entry(const Entry& other) = default;
    Entry(Entry&& other) noexcept = default;
    Entry& operator=(const Entry& other) = default;
    ~Entry() override = default;

    unsigned short isA() const override { return ClassId; }
    unsigned hash() const override { return hashValue_; }
    // Same class and the same abbreviation, byte for byte.
    bool isEqual(const ZORCollectable* other) const override;

    const std::string& getFullString() const { return fullString_; }
    const std::string& getAbbreviation() const { return abbreviation_; }
    std::uint32_t getHashValue() const { return hashValue_; }
    // hashOf(abbreviation), kept: the table's rehashes and bucket walks ask
    // for it again and again.
    std::size_t getKeyedHash() const { return keyedHash_; }

    // The number after the abbreviation's first character as atoi reads it
    // (blanks, a sign, leading digits), wrapping modulo 2^32 instead of
    // overflowing; 0 without digits or without an abbreviation.
    static std::uint32_t hashValueOf(std::string_view abbreviation);

   private:
    std::string fullString_;
    std::string abbreviation_;
    std::uint32_t hashValue_;
    std::size_t keyedHash_;
  };
  // What an entry takes beyond its texts' blocks: the set's node (the link,
  // the entry and a cached hash the set may keep), and up to two places in
  // the bucket array, which doubles, with a third while a rehash holds the
  // old array beside the new.
  static constexpr std::size_t kEntryOverheadBytes =
      ZORHeapBlocks::of(sizeof(void*) + sizeof(Entry) + sizeof(std::size_t)) + 3 * sizeof(void*);

  // The caps may be lowered (tests); they are never raised past the limits.
  explicit ZORStringAbbreviationTable(unsigned buckets, std::size_t maxEntries = kMaxAbbreviationEntries,
                                      std::size_t maxBytes = kMaxAbbreviationBytes);
  ~ZORStringAbbreviationTable();
  ZORStringAbbreviationTable(const ZORStringAbbreviationTable&) = delete;
  ZORStringAbbreviationTable& operator=(const ZORStringAbbreviationTable&) = delete;

  // A copy of the full string defined for the abbreviation; nothing when
  // none is. The text ends at its first NUL.
  std::optional<std::string> getFullStringForAbbreviation(const char* abbreviation) const;

  // Defines (or redefines) the sample's abbreviation as its full string and
  // returns the entry, which the table owns until the abbreviation is
  // redefined or the table cleared. Null when the definition would pass a
  // cap, with an error line for the first refusal since the last
  // clearAndDestroy; null for a full string over kMaxFullStringBytes, with
  // an error line each (each costs the peer that much); null, untraced here,
  // when the process budget refuses the bytes the definition adds (the
  // owner knows whose table it is). why, when given, tells which. A refused
  // definition removes the abbreviation's earlier entry, if any, and gives
  // back its bytes: references to it then keep the abbreviation, as for one
  // never defined. So does one whose lock is refused (LockRefused, or the
  // lock's raise) or whose copy runs out of memory (the bad_alloc goes on
  // to the caller): for a refused lock, lookups miss the abbreviation at
  // once and the next definition or clear removes the entry.
  Entry* createAbbreviation(const ZORStringAbbreviationSample& sample, Refusal* why = nullptr);

  // Forgets the cached entry, then every entry, and gives their bytes back
  // to the budget; refusals are traced again. Returns the bytes given back.
  std::size_t clearAndDestroy();
  // The same, for a room maker: without waiting for the lock (0 when it is
  // held elsewhere).
  std::size_t tryClearAndDestroy();

  // What this table holds of the process budget. The room maker is the
  // owner's to install.
  ZORSharedBudget::Account& account() { return account_; }
  // The process budget every table draws on.
  static ZORSharedBudget& budget();
  // For tests: the budget's limit (and so its shares); what is held stays.
  static void setMaxAbbreviationBytesTotal(std::size_t bytes) { budget().setLimit(bytes); }

  std::size_t entries() const;
  // What the entries are counted to hold (texts and overheads).
  std::size_t bytes() const;
  // The heap one entry takes, as the allocator lays it out: the set's node
  // with the entry in it, each text's block by its capacity (texts longer
  // than a string keeps inline), and its places in the bucket array.
  static std::size_t bytesOf(const Entry& entry) {
    return kEntryOverheadBytes + ZORHeapBlocks::ofText(entry.getFullString().capacity()) +
           ZORHeapBlocks::ofText(entry.getAbbreviation().capacity());
  }
  // The same for texts of these lengths, each built at its own size.
  static constexpr std::size_t bytesOf(std::size_t abbreviationLength, std::size_t fullLength) {
    return kEntryOverheadBytes + ZORHeapBlocks::ofText(fullLength) + ZORHeapBlocks::ofText(abbreviationLength);
  }

  // Where an abbreviation goes among the buckets: keyed per process.
  static std::size_t hashOf(std::string_view abbreviation) noexcept;

  // Longer than one character, "#" first and no "#" second.
  static int isAbbreviatedString(const char* value);
  // A leading "##" becomes "#"; anything else is left as it is.
  static std::string& convertNonAbbreviatedString(std::string& value);

 private:
  // Entries are found by their abbreviation, which each holds once: the set
  // keeps no second copy of it as a key.
  struct AbbreviationHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return hashOf(text); }
    std::size_t operator()(const Entry& entry) const noexcept { return entry.getKeyedHash(); }
  };
  struct SameAbbreviation {
    using is_transparent = void;
    static std::string_view of(std::string_view text) { return text; }
    static std::string_view of(const Entry& entry) { return entry.getAbbreviation(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return of(a) == of(b);
    }
  };
  using Map = std::unordered_set<Entry, AbbreviationHash, SameAbbreviation>;

  std::size_t clearHeld(ZORLock::WaitRequestType wait);
  // Without the lock: the abbreviation's entry is to go. Lookups miss it
  // from now on; the next exclusive holder removes it.
  void withdraw(std::string_view abbreviation) noexcept;
  // Under the lock: whether a lookup is to miss the abbreviation.
  bool withdrawn(std::string_view abbreviation) const;
  // Under the exclusive lock: removes what withdraw left.
  void applyWithdrawals();
  // Under the exclusive lock: removes the entry a refused definition would
  // have replaced (none at end()) and gives back its bytes.
  void removeRefused(Map::const_iterator refused);
  void traceRefusal(const Entry& entry, std::size_t entriesAfter, std::size_t bytesAfter);
  static void traceOversize(const std::string& abbreviation, std::size_t fullLength);

  // Unnamed, as every server's table has one; taken after the server's own
  // locks and before nothing else.
  mutable ZORLock lock_{nullptr};
  Map map_;
  // The entry found or defined last. Lookups replace it under the shared
  // lock; it is cleared under the exclusive lock before any entry goes, so
  // it never points at a freed entry.
  mutable std::atomic<const Entry*> cache_{nullptr};
  std::size_t bytes_ = 0;
  const std::size_t maxEntries_;
  const std::size_t maxBytes_;
  const unsigned buckets_;
  bool refusalTraced_ = false;
  // Holds bytes_ of the process budget, drawn and given under the lock.
  ZORSharedBudget::Account account_{budget()};

  // Definitions refused at the lock: their abbreviations, or, past a few
  // or when one cannot be copied, every entry. A lock is refused only on a
  // thread that holds too many or would close a wait cycle, so a few are
  // plenty. Under withdrawnMutex_, a leaf taken under the table's lock or
  // without it; withdrawing_ says whether there is anything.
  static constexpr std::size_t kMaxWithdrawn = 16;
  static constexpr std::size_t kMaxWithdrawnBytes = 256;
  mutable std::mutex withdrawnMutex_;
  std::vector<std::string> withdrawn_;
  bool withdrawAll_ = false;
  std::atomic<bool> withdrawing_{false};
};
