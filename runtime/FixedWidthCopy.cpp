/*
 * Finds how many bytes of a text fit a byte budget without splitting a UTF-8 character, and copies
 * that many into a zero-filled fixed-width field.
 */
#include "runtime/FixedWidthCopy.h"

#include <cstring>

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the character a lead byte starts; 1 for bytes that start none.
std::size_t sequenceLength(unsigned char lead) {
  // Bytes F8 to FF start no valid sequence and count as 1.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::size_t zorFittingBytes(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // If the first byte past the cut is not a continuation byte, the cut already falls between
  // characters.
  if (!isContinuation(p[room])) return room;
  std::size_t lead = room;
  while (lead > 0 && room - lead < 3 && isContinuation(p[lead])) --lead;
  // If no lead byte lies within three bytes of the cut, or the text opens with continuation bytes,
  // the bytes are stray and the cut stays at room.
  if (isContinuation(p[lead])) return room;
  // A lead whose sequence ends at or before room leaves the byte at room stray, so nothing is
  // dropped.
  return lead + sequenceLength(p[lead]) > room ? lead : room;
}

void zorCopyFixedWidth(std::string_view text, char* field, int size) {
  if (!field || size <= 0) return;
  const auto room = static_cast<std::size_t>(size);
  // Zeroing first leaves every byte past n at zero.
  std::memset(field, 0, room);
  const std::size_t n = zorFittingBytes(text, room);
  if (n > 0) std::memcpy(field, text.data(), n);
}
