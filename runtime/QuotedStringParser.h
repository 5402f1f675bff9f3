// Reads tokens from a text: runs of separators part them, and a token that
// begins with the quote character runs to the next quote character (there
// is no escape). An unclosed quote reads as an empty token. Every call
// either advances or reports the end, so no text can make a caller loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/MemoryManager.h"

class ZORQuotedStringParser : public ZORMemoryManager {
 public:
  // Keeps a reference: the text must outlive the parser. Callers bound the
  // text (the operator endpoint takes at most 64 KiB), so 32 bits of
  // position are enough.
  ZORQuotedStringParser(const std::string& text, char quote) : quote_(quote), text_(text) {}
  // A temporary would be gone before the first token is read.
  ZORQuotedStringParser(std::string&& text, char quote) = delete;
  ~ZORQuotedStringParser() override = default;
  ZORQuotedStringParser(const ZORQuotedStringParser&) = delete;
  ZORQuotedStringParser& operator=(const ZORQuotedStringParser&) = delete;

  // The next token; end is 1 when none was left, else 0.
  std::string next(int& end, const char* separators) {
    end = 0;
    std::string token;
    const std::size_t size = text_.size();
    const char* seps = separators ? separators : "";
    std::size_t at = position_;
    while (at < size && isSeparator(text_[at], seps)) ++at;
    if (at >= size) {
      position_ = static_cast<std::uint32_t>(size);
      end = 1;
      return token;
    }
    if (text_[at] == quote_) {
      const std::size_t close = text_.find(quote_, at + 1);
      if (close == std::string::npos) {
        position_ = static_cast<std::uint32_t>(size);
        return token;
      }
      token.assign(text_, at + 1, close - at - 1);
      position_ = static_cast<std::uint32_t>(close + 1);
      return token;
    }
    std::size_t stop = at;
    while (stop < size && !isSeparator(text_[stop], seps)) ++stop;
    token.assign(text_, at, stop - at);
    position_ = static_cast<std::uint32_t>(stop);
    return token;
  }

  // Every remaining token, each after one blank. A token that holds a
  // separator came from a quoted token (so it holds no quote character) and
  // is quoted again: reading the result gives back the same tokens.
  std::string joinRemaining(const char* separators) {
    std::string joined;
    const char* seps = separators ? separators : "";
    for (;;) {
      int end = 0;
      const std::string token = next(end, seps);
      if (end) return joined;
      joined += ' ';
      if (token.find_first_of(seps) != std::string::npos) {
        joined += quote_;
        joined += token;
        joined += quote_;
      } else {
        joined += token;
      }
    }
  }

  std::uint32_t getPosition() const { return position_; }

 private:
  // A NUL in the text is an ordinary character, never a separator.
  static bool isSeparator(char c, const char* separators) {
    return c != '\0' && std::strchr(separators, c) != nullptr;
  }

  char quote_;
  const std::string& text_;
  std::uint32_t position_ = 0;
};
