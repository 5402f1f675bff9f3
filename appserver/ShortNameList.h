// The numbering of long resource names: a data-source or connection-factory
// name longer than the short-name limit is shown as its head followed by a
// number, so it stays unique however long the names.
//
// A name keeps its number while a stored resource carries it: the anchor
// table lists the name when it stores the first anchor of that name and
// forgets it when it deletes the last, in any server. The lists therefore
// hold no more names than the stored resources, whatever peers sent before,
// and each carrier pays for the entry on the anchor budget (entryBytes). A
// new name takes the lowest free number, so numbers stay small; a freed
// number goes to a later name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transport/KeyedHash.h"

class ZORShortNameList {
 public:
  // A name of at most this many bytes is its own short name.
  static constexpr std::size_t kNameLimit = 32;
  // The sample types whose resource names are numbered, one list each.
  static constexpr int kDataSourceType = 7;
  static constexpr int kConnFactoryType = 69;

  // The process's two lists, never destroyed: servers may still let their
  // anchors go while the process exits.
  static ZORShortNameList& dataSourceNames();
  static ZORShortNameList& connFactoryNames();
  // The list of a sample type's names; null for a type without one.
  static ZORShortNameList* ofSampleType(int type);
  static bool isLong(std::string_view name) { return name.size() > kNameLimit; }

  // The memory one listed name of this length takes: the name's heap block,
  // the map's node and bucket pointers, and its bit of the number map.
  static std::size_t entryBytes(std::size_t nameLength);

  ZORShortNameList() = default;
  ZORShortNameList(const ZORShortNameList&) = delete;
  ZORShortNameList& operator=(const ZORShortNameList&) = delete;

  // One more stored resource carries the name, which is listed with the
  // lowest free number when new. A refused allocation throws and leaves the
  // list as it was.
  void carry(std::string_view name);
  // A carrier is gone: the name is forgotten with its last one, its number
  // free. A name not listed is ignored.
  void release(std::string_view name) noexcept;

  struct Numbered {
    std::uint32_t number;
    // Listed: the number stays the name's while a resource carries it.
    // Otherwise it is the lowest number no listed name holds, which the
    // next new name may take.
    bool carried;
    // Listed, and asked for the first time since it was.
    bool firstShown;
    // When it was listed, and the time now, counted in listings: a name
    // listed before a moment and carried still has held its number since.
    std::uint64_t listedAt;
    std::uint64_t listings;
  };
  // The number a row shows the name with.
  Numbered numberOf(std::string_view name);
  // The lowest number at or above from that no listed name holds.
  std::uint32_t freeNumberFrom(std::uint32_t from) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t listedAt;
    std::uint32_t number;
    std::uint32_t carriers : 31;
    std::uint32_t shown : 1;
  };
  // Looked up by the name as it stands, without a copy.
  // Keyed per process: the names are a peer's, and must not pile into one
  // bucket.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return ZORKeyedHash::hash(name); }
  };
  using Entries = std::unordered_map<std::string, Entry, NameHash, std::equal_to<>>;

  std::uint32_t lowestFree() const;

  // A leaf: taken under a server lock, nothing is taken or traced under it.
  mutable std::mutex mutex_;
  Entries entries_;
  std::vector<std::uint64_t> held_;  // bit n: a listed name holds number n
  std::uint32_t noneFreeBelow_ = 0;  // every number below it is held
  std::uint64_t listings_ = 0;       // names listed so far
};

// The short name of a numbered long name within limit bytes: the longest head
// of at most limit - 6 bytes that ends on a character boundary, then the
// number in at least six digits. A number of more digits is kept whole and the
// head shrinks to make room. headBytes, when given, receives the head's length.
std::string zorShortName(std::string_view name, std::uint32_t number, std::size_t limit,
                         int* headBytes = nullptr);
