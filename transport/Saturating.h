// Saturating 64-bit arithmetic for values that come from peers: counters,
// durations and totals are whatever a collector sent, so every sum, product
// and conversion here ends at the nearest representable value instead of
// overflowing. For values that fit, the results are the plain ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zorsat {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The 128-bit value clamped into 64 bits.
constexpr std::int64_t clamp(__int128 v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<std::int64_t>(v);
}

constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? kMin : kMax;
}

constexpr std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMax : kMin;
}

constexpr std::int64_t negate(std::int64_t a) { return clamp(-static_cast<__int128>(a)); }

// a * m / d, truncating toward zero, with the product kept in 128 bits.
// A divisor of 0 gives 0: callers test it first, this only keeps the
// division defined.
constexpr std::int64_t mulDiv(std::int64_t a, std::int64_t m, std::int64_t d) {
  if (d == 0) return 0;
  // The common case stays in 64 bits: a 128-bit division is a library call.
  std::int64_t product64;
  if (!__builtin_mul_overflow(a, m, &product64) && !(product64 == kMin && d == -1)) return product64 / d;
  const __int128 product = static_cast<__int128>(a) * m;  // |a*m| < 2^126: never overflows
  return clamp(product / d);
}

// A 32-bit sum clamped into 32 bits (sample durations).
constexpr std::int32_t add32(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

// A double truncated toward zero into 64 bits: values beyond the range give
// the nearest end, NaN gives 0.
inline std::int64_t truncate(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; anything at or above it does not fit.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return kMax;
  if (v < -kTwo63) return kMin;
  return static_cast<std::int64_t>(v);
}

}  // namespace zorsat
