// Abbreviations that all share one value of the standard library's string
// hash. That hash mixes each 8-byte word w of the text into its state as
// h = (h ^ f(w)) * m with the invertible f(w) = shiftmix(w * m) * m; a word
// w' with f(w') = f(w) ^ 2^63 flips the state's top bit, and a second such
// pair flips it back. So each 16-byte chunk has a twin that leaves the hash
// as it was, and j chunks in a row give 2^j texts of one hash value. Bytes
// are kept away from NUL, newline and "=" (the texts travel as C strings and
// as lines of the abbreviation corpus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zortest {

constexpr std::uint64_t kMurmurMultiplier = 0xc6a4a7935bd1e995ULL;

constexpr std::uint64_t inverseOf(std::uint64_t odd) {
  std::uint64_t inverse = odd;  // right in the low 3 bits; each step doubles that
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

inline std::uint64_t wordMix(std::uint64_t word) {
  word *= kMurmurMultiplier;
  word ^= word >> 47;
  return word * kMurmurMultiplier;
}

inline std::uint64_t wordUnmix(std::uint64_t mixed) {
  constexpr std::uint64_t inverse = inverseOf(kMurmurMultiplier);
  mixed *= inverse;
  mixed ^= mixed >> 47;  // its own inverse: the shift is over half the word
  return mixed * inverse;
}

inline bool wordIsPlain(std::uint64_t word) {
  for (int i = 0; i < 8; ++i) {
    const unsigned char byte = static_cast<unsigned char>(word >> (8 * i));
    if (byte == 0 || byte == '\n' || byte == '\r' || byte == '=') return false;
  }
  return true;
}

inline void appendWord(std::string& text, std::uint64_t word) {
  for (int i = 0; i < 8; ++i) text.push_back(static_cast<char>(word >> (8 * i)));
}

// A word and its twin, both plain.
struct WordPair {
  std::uint64_t word;
  std::uint64_t twin;
};

inline WordPair nextPair(std::uint64_t& seed) {
  for (;;) {
    seed += 0x9e3779b97f4a7c15ULL;  // splitmix64
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    const std::uint64_t twin = wordUnmix(wordMix(z) ^ (1ULL << 63));
    if (wordIsPlain(z) && wordIsPlain(twin)) return {z, twin};
  }
}

// 2^chunks abbreviations of 8 + 16 * chunks bytes, one hash value for all.
inline std::vector<std::string> collidingAbbreviations(int chunks, std::uint64_t seed = 1) {
  std::vector<WordPair> pairs;
  for (int i = 0; i < 2 * chunks; ++i) pairs.push_back(nextPair(seed));
  std::vector<std::string> family;
  for (std::size_t n = 0; n < (std::size_t{1} << chunks); ++n) {
    std::string text = "#1234567";
    for (int c = 0; c < chunks; ++c) {
      const bool twin = (n >> c) & 1;
      appendWord(text, twin ? pairs[2 * c].twin : pairs[2 * c].word);
      appendWord(text, twin ? pairs[2 * c + 1].twin : pairs[2 * c + 1].word);
    }
    family.push_back(std::move(text));
  }
  return family;
}

// As many abbreviations of the same length, from plain random words.
inline std::vector<std::string> randomAbbreviations(int chunks, std::uint64_t seed = 2) {
  std::vector<std::string> keys;
  for (std::size_t n = 0; n < (std::size_t{1} << chunks); ++n) {
    std::string text = "#1234567";
    for (int w = 0; w < 2 * chunks; ++w) appendWord(text, nextPair(seed).word);
    keys.push_back(std::move(text));
  }
  return keys;
}

}  // namespace zortest
