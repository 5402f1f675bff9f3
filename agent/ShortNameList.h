// The numbering of long resource names: a name longer than the short-name
// limit gets the next number the first time it is met and keeps it for the
// process's life. The short name is a head of the name followed by that
// number, so it stays unique however long the names.
#pragma once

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
  struct Numbered {
    std::uint32_t number;
    bool added;  // first met now
  };

  // The name's number, appending the name when it is new. Safe from any thread.
  Numbered numberOf(std::string_view name);
  std::size_t size() const;

 private:
  // Looked up by the name as it stands, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> numbers_;
  std::vector<const std::string*> names_;  // in order of arrival, keys of numbers_
};

// The short name of a numbered long name within limit bytes: the longest head
// of at most limit - 6 bytes that ends on a character boundary, then the
// number in at least six digits. A number of more digits is kept whole and the
// head shrinks to make room. headBytes, when given, receives the head's length.
std::string zorShortName(std::string_view name, std::uint32_t number, std::size_t limit,
                         int* headBytes = nullptr);
