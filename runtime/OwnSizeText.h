// Texts kept in a block of their own size. A std::string assigned a shorter
// text, cut with resize, or moved a short text keeps the block it had: a
// peer that sends a field padded, or twice (long, then short), would leave
// the long block behind a short text. Every store of a text a peer sized goes
// through here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/HeapBlocks.h"

struct ZOROwnSizeText {
  // The capacity a string built from a text of this length gets.
  static constexpr std::size_t capacityFor(std::size_t length) {
    return std::max(length, ZORHeapBlocks::kInlineText);
  }

  // Whether the string holds no more block than its text needs.
  static bool fits(const std::string& text) { return text.capacity() == capacityFor(text.size()); }

  // held = text, in a block of text's size. The held block is reused only
  // when it is already that size; otherwise it goes and a fresh one comes.
  static void assign(std::string& held, std::string_view text) {
    if (held.capacity() == capacityFor(text.size())) {
      held.assign(text);
      return;
    }
    std::string(text).swap(held);
  }
  static void assign(std::string& held, const char* text) { assign(held, std::string_view(text ? text : "")); }

  // held = text up to its first zero byte (a C text, as the wire's fields
  // are stored), keeping text's own block when it already fits.
  static void take(std::string& held, std::string&& text) {
    const std::size_t length = std::char_traits<char>::length(text.c_str());
    if (length == text.size() && fits(text)) {
      held.swap(text);
      return;
    }
    assign(held, std::string_view(text.data(), length));
  }

  // The string itself cut to length (a C text's end, a column's width), in a
  // block of the cut size.
  static void cut(std::string& text, std::size_t length) {
    if (length >= text.size()) return;
    std::string(text.data(), length).swap(text);
  }
};
