/*
 * Matches text against a mask by splitting the mask into segments: each '*', each '?' and each run
 * of other characters. It then walks those segments recursively over a pointer and a length into
 * the text. The segments are built on the first match after a mask is set, and every assignment
 * clears them so the next match rebuilds them. Case folding applies to literal runs and to the
 * check of a literal's first character after a star.
 */
#include "agent/StringMask.h"

#include <cstring>

namespace {

unsigned char foldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

unsigned char foldIf(unsigned char c, bool fold) { return fold ? foldAscii(c) : c; }

bool equalBytes(const char* a, const char* b, std::size_t length, bool fold) {
  if (!fold) return std::memcmp(a, b, length) == 0;
  for (std::size_t i = 0; i < length; ++i)
    if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

ZORStringMask::ZORStringMask(const char* mask, CaseSensitivity cs) : caseSensitivity_(cs) { *this = mask; }

ZORStringMask::ZORStringMask(const ZORStringMask& other)
    : ZORCollectable(other), caseSensitivity_(other.caseSensitivity_), mask_(other.mask_) {}

ZORStringMask& ZORStringMask::operator=(const ZORStringMask& other) {
  if (this == &other) return *this;
  caseSensitivity_ = other.caseSensitivity_;
  mask_ = other.mask_;
  segments_.clear();
  return *this;
}

ZORStringMask& ZORStringMask::operator=(const char* mask) {
  mask_ = mask ? mask : "";
  segments_.clear();
  return *this;
}

ZORStringMask::~ZORStringMask() = default;

int ZORStringMask::operator==(const char* text) {
  // The empty mask matches nothing, not even empty text.
  if (mask_.empty() || !text) return 0;
  if (segments_.empty()) buildMaskSegments();
  return matchFrom(text, std::strlen(text), 0);
}

// Case sensitivity is not compared.
int ZORStringMask::operator==(const ZORStringMask& other) const { return mask_ == other.mask_ ? 1 : 0; }

int ZORStringMask::containsGenericMaskChars(const char* text) {
  return text && std::strpbrk(text, "*?") ? 1 : 0;
}

// For example, "a*b?" gives "a", "*", "b", "?". A literal run never holds a star or a question
// mark, so a one-character "*" segment is always a star.
void ZORStringMask::buildMaskSegments() {
  segments_.clear();
  std::size_t at = 0;
  while (at < mask_.size()) {
    if (mask_[at] == '*' || mask_[at] == '?') {
      segments_.push_back(std::make_unique<std::string>(1, mask_[at]));
      ++at;
      continue;
    }
    const std::size_t stop = mask_.find_first_of("*?", at);
    const std::size_t length = (stop == std::string::npos ? mask_.size() : stop) - at;
    segments_.push_back(std::make_unique<std::string>(mask_, at, length));
    at += length;
  }
}

int ZORStringMask::matchesSegments(const char* text, int index) {
  return text ? matchFrom(text, std::strlen(text), index) : 0;
}

int ZORStringMask::matchFrom(const char* text, std::size_t length, int index) const {
  const int count = static_cast<int>(segments_.size());
  // All segments are used up, so this is a match only if the text is used up too.
  if (index >= count) return length == 0 ? 1 : 0;
  const std::string& segment = *segments_[index];
  const bool lastSegment = index == count - 1;
  if (segment.size() == 1 && segment[0] == '?') {
    if (length == 0) return 0;
    if (lastSegment) return length == 1 ? 1 : 0;
    return matchFrom(text + 1, length - 1, index + 1);
  }
  if (segment.size() == 1 && segment[0] == '*') {
    // A closing star takes any rest of the text, including none.
    if (lastSegment) return 1;
    const std::string& following = *segments_[index + 1];
    const bool literal = following != "*" && following != "?";
    const bool fold = caseSensitivity_ == CaseInsensitive;
    // A literal that ends the mask can only match the text's tail.
    if (literal && index + 1 == count - 1) {
      if (following.size() > length) return 0;
      // For "*.log" against "x.log", only k = 1 is tried, so ".log" is compared with the last four
      // bytes.
      const std::size_t k = length - following.size();
      if (length > 0 && k == length) return 0;  // the star tries no k beyond length - 1
      return matchFrom(text + k, length - k, index + 1);
    }
    // k stays below length because each segment after the star, except a closing star, needs at
    // least one character; an empty text gets one try at k 0.
    const std::size_t tries = length == 0 ? 1 : length;
    const unsigned char first = literal ? foldIf(static_cast<unsigned char>(following[0]), fold) : 0;
    for (std::size_t k = 0; k < tries; ++k) {
      // Positions where the literal cannot begin are passed over.
      if (literal && (k >= length || foldIf(static_cast<unsigned char>(text[k]), fold) != first)) continue;
      if (matchFrom(text + k, length - k, index + 1)) return 1;
    }
    return 0;
  }
  const std::size_t literal = segment.size();
  if (length < literal) return 0;
  // A closing literal must take the whole rest of the text.
  if (lastSegment && length != literal) return 0;
  if (!equalBytes(text, segment.data(), literal, caseSensitivity_ == CaseInsensitive)) return 0;
  if (lastSegment) return 1;
  return matchFrom(text + literal, length - literal, index + 1);
}
