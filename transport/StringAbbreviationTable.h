// One application server's abbreviations: from the "#"-number text a
// collector defined to the full string it stands for. Lookups run on many
// threads at once under the shared lock; definitions and clearing take it
// exclusively.
//
// The peer decides how much is defined, so the table is capped by entries and
// by bytes of text; a definition past a cap is refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/Collectable.h"
#include "runtime/Lock.h"

class ZORStringAbbreviationSample;

class ZORStringAbbreviationTable {
 public:
  static constexpr std::size_t kMaxAbbreviationEntries = 1'000'000;
  // Full strings and abbreviations together.
  static constexpr std::size_t kMaxAbbreviationBytes = 256u << 20;
  // What a server's table starts with.
  static constexpr unsigned kServerTableBuckets = 4751;

  class Entry : public ZORCollectable {
   public:
    static constexpr unsigned short ClassId = 0x7FA6;

    // Either text may be null (that field stays empty).
    Entry(const char* fullString, const char* abbreviation);
    Entry(const Entry& other) = default;
    Entry& operator=(const Entry& other) = default;
    ~Entry() override = default;

    unsigned short isA() const override { return ClassId; }
    unsigned hash() const override { return hashValue_; }
    // Same class and the same abbreviation, byte for byte.
    bool isEqual(const ZORCollectable* other) const override;

    const std::string& getFullString() const { return fullString_; }
    const std::string& getAbbreviation() const { return abbreviation_; }
    std::uint32_t getHashValue() const { return hashValue_; }

    // The number after the abbreviation's first character as atoi reads it
    // (blanks, a sign, leading digits), wrapping modulo 2^32 instead of
    // overflowing; 0 without digits or without an abbreviation.
    static std::uint32_t hashValueOf(std::string_view abbreviation);

   private:
    std::string fullString_;
    std::string abbreviation_;
    std::uint32_t hashValue_;
  };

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
  // cap: the table is then unchanged, and the first refusal since the last
  // clearAndDestroy writes an error line.
  Entry* createAbbreviation(const ZORStringAbbreviationSample& sample);

  // Forgets the cached entry, then every entry; refusals are traced again.
  void clearAndDestroy();

  std::size_t entries() const;
  std::size_t bytes() const;

  // Longer than one character, "#" first and no "#" second.
  static int isAbbreviatedString(const char* value);
  // A leading "##" becomes "#"; anything else is left as it is.
  static std::string& convertNonAbbreviatedString(std::string& value);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using Map = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

  static std::size_t bytesOf(const Entry& entry) {
    return entry.getFullString().size() + entry.getAbbreviation().size();
  }
  void traceRefusal(const Entry& entry, std::size_t entriesAfter, std::size_t bytesAfter);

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
  bool refusalTraced_ = false;
};
