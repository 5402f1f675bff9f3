/*
 * Appends big-endian items and keyed fields to the frame body, and holds the out-of-line parts of
 * the checked reader. Writers grow bytes_ from its end. Readers go through take, which either
 * advances readPosition_ or calls refuse to enter the sticky overrun state. String reads take
 * their bytes only after the length has been read and found to fit.
 */
#include "transport/Buffer.h"

#include "platform/Trace.h"
#include "transport/SocketConnection.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCBUFF"};

void ZORBuffer::streamInt(std::uint32_t value) {
  char bytes[4];
  storeBig32(bytes, value);
  bytes_.append(bytes, sizeof bytes);
}

void ZORBuffer::streamShortInt(std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
  bytes_.append(bytes, sizeof bytes);
}

void ZORBuffer::streamLong(long long value) {
  char bytes[8];
  // The high word goes first, and it is shifted as uint64_t so a negative value has no sign bits
  // shifted in; 0x0000000100000002 writes 00 00 00 01 00 00 00 02.
  storeBig32(bytes, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
  storeBig32(bytes + 4, static_cast<std::uint32_t>(value));
  bytes_.append(bytes, sizeof bytes);
}

void ZORBuffer::streamIntField(int key, long long value) {
  char bytes[NumericFieldSize];
  putIntField(bytes, key, value);
  bytes_.append(bytes, sizeof bytes);
}

void ZORBuffer::streamStringField(int key, const char* text) {
  const std::uint32_t length = wireLength(text);
  const std::size_t start = bytes_.size();
  // Grows the string once so that putStringField can write the 12-byte header and the text in
  // place; an empty or null text writes only the header.
  bytes_.resize(start + StringFieldHeaderSize + length);
  putStringField(bytes_.data() + start, key, text, length);
}

const unsigned char* ZORBuffer::refuse() {
  // Only the first refusal records its offset, and take does not advance before refusing, so the
  // offset is where the failed read began.
  if (!overrun_) {
    overrun_ = true;
    overrunOffset_ = readPosition_;
  }
  return nullptr;
}

std::string ZORBuffer::getNextStringField() {
  const std::uint32_t length = getNextIntField();
  // Checked before anything is allocated: the length is the peer's word.
  const unsigned char* p = take(length);
  // An overrun here yields an empty string, and every later read also fails.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), length);
}

// A buffer built without a connection sends nothing and reports 0.
unsigned ZORBuffer::send() const { return connection_ ? connection_->Send(*this) : 0; }
