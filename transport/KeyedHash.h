// A keyed hash for text a peer chooses (SipHash-1-3). The key is drawn once
// per process from the kernel's random source, so a collector cannot build
// texts that all land in one bucket of a table: without the key it cannot
// predict where any text goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class ZORKeyedHash {
 public:
  struct Key {
    std::uint64_t k0;
    std::uint64_t k1;
  };

  // The process's key, drawn on first use.
  static const Key& processKey();

  static std::uint64_t hash(const Key& key, std::string_view text) noexcept;
  static std::uint64_t hash(std::string_view text) noexcept { return hash(processKey(), text); }
};
