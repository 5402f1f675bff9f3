// The length of a fixed-width field without its padding, shared by the
// predicate checks and the rows answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor::framework {

// The field's length without its trailing blanks and zero bytes. Most of a
// row is padding, so eight bytes at a time: a byte is padding exactly when it
// has no bit but 0x20 set.
inline std::size_t trimmedFieldLength(const char* field, std::size_t length) {
  constexpr std::uint64_t kNotPadding = 0xDFDFDFDFDFDFDFDFull;
  while (length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, field + length - 8, sizeof word);
    if (word & kNotPadding) break;
    length -= 8;
  }
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
  return length;
}

}  // namespace zor::framework
