// The fake remote client's reading of a record body: its header and every
// numeric and string field in order. Header-only and agent-free, so the fuzz
// tree can read back what the agent streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zortest {

struct RVDFields {
  std::uint16_t format = 0;
  std::uint16_t dataType = 0;
  std::uint32_t type = 0;
  std::vector<std::pair<std::uint32_t, std::int64_t>> numbers;
  std::vector<std::pair<std::uint32_t, std::string>> texts;

  std::optional<std::int64_t> number(std::uint32_t key) const {
    for (const auto& [k, v] : numbers)
      if (k == key) return v;
    return std::nullopt;
  }
  std::optional<std::string> text(std::uint32_t key) const {
    for (const auto& [k, v] : texts)
      if (k == key) return v;
    return std::nullopt;
  }
};

// Nothing when the body is cut short anywhere. A field type of 0 ends the
// fields, as it ends the agent's decoding: whatever follows it is not read.
inline std::optional<RVDFields> parseRVDFields(const std::string& body) {
  std::size_t at = 0;
  auto take = [&](std::size_t n, std::uint64_t& out) {
    if (body.size() - at < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) out = (out << 8) | static_cast<unsigned char>(body[at + i]);
    at += n;
    return true;
  };
  RVDFields fields;
  std::uint64_t v = 0;
  if (!take(2, v)) return std::nullopt;
  fields.format = static_cast<std::uint16_t>(v);
  if (!take(2, v)) return std::nullopt;
  fields.dataType = static_cast<std::uint16_t>(v);
  if (!take(4, v)) return std::nullopt;
  fields.type = static_cast<std::uint32_t>(v);
  while (at < body.size()) {
    std::uint64_t kind = 0, key = 0;
    if (!take(4, kind)) return std::nullopt;
    if (kind == 0) break;
    if (!take(4, key)) return std::nullopt;
    if (kind == 1) {
      if (!take(8, v)) return std::nullopt;
      fields.numbers.emplace_back(static_cast<std::uint32_t>(key), static_cast<std::int64_t>(v));
    } else {
      std::uint64_t length = 0;
      if (!take(4, length) || body.size() - at < length) return std::nullopt;
      fields.texts.emplace_back(static_cast<std::uint32_t>(key), body.substr(at, length));
      at += length;
    }
  }
  return fields;
}

}  // namespace zortest
