// Conversion between the local code page and UTF-8, character counts, and
// cutting UTF-8 text to a byte limit without splitting a character. Every
// text handed to the framework passes through here. A handler is a short-lived
// object on the caller's stack; handlers share nothing but the native code
// page, which is looked up once per process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/MemoryManager.h"

class ZORUTF8Handler : public ZORMemoryManager {
 public:
  // 1 keeps the head of the string (cuts at the end); 0 keeps the tail.
  enum truncateDirection { keepTail = 0, keepHead = 1 };

  struct UTF8CharEntry {
    unsigned char threshold;  // lowest lead byte of the row
    unsigned char length;     // bytes of a character with such a lead
  };
  // Searched in order; lead bytes 0x81..0xBF match no row and have length 1.
  static constexpr UTF8CharEntry UTF8CharTable[] = {
      {0xFC, 6}, {0xF8, 5}, {0xF0, 4}, {0xE0, 3}, {0xC0, 2}};
  static constexpr int sizeofUTF8CharTable = 5;
  static constexpr const char* defaultMBSubstituteString = "_";
  static constexpr long UTF8CodePage = 1208;
  // Every byte below the lowest lead threshold is one character on its own.
  static constexpr unsigned char lowestLeadByte = 0xC0;

  explicit ZORUTF8Handler(const std::string& s);
  explicit ZORUTF8Handler(const char* s);  // null is ""
  // Works on the caller's string, which must outlive the handler.
  explicit ZORUTF8Handler(const std::string* s);
  ZORUTF8Handler(const ZORUTF8Handler& other);
  ZORUTF8Handler& operator=(const ZORUTF8Handler& other);
  ~ZORUTF8Handler() override = default;

  // 1 when the string holds a byte of 0x80 or more; scanned once.
  int containsDBCharacters() const;
  // Characters, counted once. A last character that announces more bytes
  // than remain counts once.
  std::size_t getNumChars() const;
  static unsigned char getLengthOfChar(const unsigned char* p);

  // count characters from character position start; clamped to the string.
  std::string substr(std::size_t start, std::size_t count) const;
  std::string operator()(std::size_t i) const { return substr(i, 1); }

  // The string cut to at most maxBytes bytes, never inside a character.
  // keepHead removes whole characters from the end (a run of continuation
  // bytes with the byte before it); keepTail removes characters from the
  // front. A cut that reaches the other end gives "".
  std::string safelyTruncate(std::size_t maxBytes, truncateDirection direction) const;

  static std::string createFromLocalString(const char* s);
  std::string convertToLocalString() const;
  // The same after each multi-byte character became replacement (null: "_").
  std::string convertToSBLocalString(const char* replacement) const;

  // "" on every failure, with a trace line; never throws.
  static std::string translateString(const char* src, std::size_t srcLength, long srcCodePage,
                                     long dstCodePage, const char* srcName, const char* dstName,
                                     std::size_t maxDstBytes);

  // The native code page, looked up on first use, once per process; -1 when
  // the lookup failed (then every conversion gives "").
  static long initNativeNLS2CodePageContext();
  static long getNativeNLS2CodePageConstant();

  // Tests only: forget the lookup so the next use looks up again.
  static void resetNativeCodePageForTesting();

  // The text worked on: the caller's string as it is now, or the own copy.
  std::string_view text() const {
    if (pString) return *pString;
    return std::string_view(ownInline, ownInlineLength);
  }
  // False only for a handler made on a null string pointer.
  bool hasString() const { return pString || ownsInline; }

 private:
  static constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);
  // Own copies up to this size stay inside the handler, so cutting a table
  // column allocates nothing but the result.
  static constexpr std::size_t kInlineBytes = 512;

  void takeCopy(std::string_view s);

  // The caller's string, or ownString when the own copy is too long for the
  // inline area; null while the copy is inline (or for a null pointer).
  const std::string* pString = nullptr;
  std::string ownString;
  bool ownsInline = false;
  std::size_t ownInlineLength = 0;
  char ownInline[kInlineBytes];
  mutable std::size_t numChars = kUncounted;
  mutable int multiByteState = 0;  // 0 not scanned, 1 holds a byte >= 0x80, 2 none
};

namespace ZORUTF8Detail {
// The length of a character by its first byte: 1 up to 0x80, else the first
// row of UTF8CharTable (in table order) whose threshold is at most the byte,
// else 1. Laid out per byte once, at compile time.
struct LengthTable {
  unsigned char of[256];
};
constexpr LengthTable makeLengthTable() {
  LengthTable table{};
  for (int b = 0; b < 256; ++b) {
    table.of[b] = 1;
    if (b <= 0x80) continue;
    for (const auto& row : ZORUTF8Handler::UTF8CharTable)
      if (b >= row.threshold) {
        table.of[b] = row.length;
        break;
      }
  }
  return table;
}
inline constexpr LengthTable lengthOfLead = makeLengthTable();
}  // namespace ZORUTF8Detail

inline unsigned char ZORUTF8Handler::getLengthOfChar(const unsigned char* p) {
  return ZORUTF8Detail::lengthOfLead.of[*p];
}
