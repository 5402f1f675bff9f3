// The numbering of long resource names: a name longer than the short-name
// limit gets the next number the first time it is met and keeps it while
// the list is within its bound. The short name is a head of the name
// followed by that number, so it stays unique however long the names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ZORShortNameList {
 public:
  // A collector names its pools, and may name new ones at every poll: a
  // list remembers at most kMaxNames names holding kMaxNameBytes bytes,
  // for the process's life. Tests lower them.
  static inline std::atomic<std::size_t> kMaxNames{4096};
  static inline std::atomic<std::size_t> kMaxNameBytes{1u << 20};
  // Numbers stay below this, so that every short name ends in exactly six
  // digits and two different numbers never give the same short name.
  static constexpr std::uint32_t kNumberLimit = 1'000'000;

  struct Numbered {
    std::uint32_t number;
    bool added;       // first met now, and remembered from now on
    bool remembered;  // false: past the bound, numbered for this row alone
  };

  // The name's number, appending the name when it is new and the list has
  // room. A name past the bound gets a number of its own each time it is
  // met, from the numbers at and above kMaxNames (below kNumberLimit, in
  // turn): remembered names keep the numbers below, so no two rows of
  // different names share a number until a million such names went by.
  // Safe from any thread.
  Numbered numberOf(std::string_view name);
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  // Looked up by the name as it stands, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> numbers_;
  std::vector<const std::string*> names_;  // in order of arrival, keys of numbers_
  std::size_t bytes_ = 0;                  // of the names in names_
  std::uint32_t unremembered_ = 0;         // numbers handed out past the bound
};

// The short name of a numbered long name within limit bytes: the longest head
// of at most limit - 6 bytes that ends on a character boundary, then the
// number in at least six digits. A number of more digits is kept whole and the
// head shrinks to make room. headBytes, when given, receives the head's length.
std::string zorShortName(std::string_view name, std::uint32_t number, std::size_t limit,
                         int* headBytes = nullptr);
