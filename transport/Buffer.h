// The bytes of one frame body, built or parsed in place. Numbers are
// big-endian with no padding between items.
//
// Reading is checked: the bytes come from a peer. A read that does not fit in
// what remains sets a sticky overrun state, returns 0 or an empty string, and
// every later read does the same; the decoder then refuses the body.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/Collectable.h"

class ZORSocketConnection;

class ZORBuffer : public ZORCollectableString {
 public:
  // What getNextFieldType read. Any 32-bit value can arrive: types other
  // than 0 and 1 are read as string fields.
  enum NextFieldType : std::uint32_t { EndOfRecord = 0, NumericField = 1, StringField = 2 };

  ZORBuffer() = default;
  explicit ZORBuffer(ZORSocketConnection& connection) : connection_(&connection) {}
  ZORBuffer(ZORSocketConnection& connection, const std::string& bytes)
      : ZORCollectableString(bytes), connection_(&connection) {}
  // Received bytes without a connection (scratch decoding).
  explicit ZORBuffer(std::string bytes) : ZORCollectableString(std::move(bytes)) {}
  ~ZORBuffer() override = default;

  void streamInt(std::uint32_t value);
  void streamShortInt(std::uint16_t value);
  void streamLong(long long value);
  void streamIntField(int key, long long value);
  // The text's bytes up to its first NUL; a null text is empty.
  void streamStringField(int key, const char* text);

  // In-place encoders for a writer that sizes the body first; each returns
  // the position after what it wrote.
  static constexpr std::size_t NumericFieldSize = 16;
  static constexpr std::size_t StringFieldHeaderSize = 12;
  static char* putIntField(char* at, int key, long long value) {
    storeBig32(at, NumericField);
    storeBig32(at + 4, static_cast<std::uint32_t>(key));
    storeBig32(at + 8, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
    storeBig32(at + 12, static_cast<std::uint32_t>(value));
    return at + NumericFieldSize;
  }
  static char* putStringField(char* at, int key, const char* text, std::uint32_t length) {
    storeBig32(at, StringField);
    storeBig32(at + 4, static_cast<std::uint32_t>(key));
    storeBig32(at + 8, length);
    if (length) std::memcpy(at + StringFieldHeaderSize, text, length);
    return at + StringFieldHeaderSize + length;
  }
  // What a text sends: its bytes up to the first NUL, as many as a 32-bit
  // length can say.
  static std::uint32_t wireLength(const char* text) {
    const std::size_t length = text ? std::strlen(text) : 0;
    return length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
  }

  // The readers are defined here so the decoder can inline them: they run
  // for every item of every frame.

  // EndOfRecord at the end of the bytes (or after an overrun); otherwise the
  // next 32-bit item.
  NextFieldType getNextFieldType() {
    if (overrun_ || readPosition_ >= bytes_.size()) return EndOfRecord;
    return static_cast<NextFieldType>(getNextIntField());
  }
  int getNextKey() { return static_cast<int>(getNextIntField()); }
  std::uint32_t getNextIntField() {
    const unsigned char* p = take(4);
    return p ? loadBig32(p) : 0;
  }
  std::uint16_t getNextShortIntField() {
    const unsigned char* p = take(2);
    return p ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : 0;
  }
  long long getNextLongField() {
    const unsigned char* p = take(8);
    return p ? static_cast<long long>(static_cast<std::uint64_t>(loadBig32(p)) << 32 | loadBig32(p + 4)) : 0;
  }
  // A 32-bit length, then that many bytes.
  std::string getNextStringField();
  // The same, passed over without a copy.
  void skipNextStringField() { take(getNextIntField()); }

  // Hands the whole buffer to its connection; 0 without one.
  unsigned send() const;

  ZORSocketConnection* connection() const { return connection_; }
  std::size_t readPosition() const { return readPosition_; }
  std::size_t remaining() const { return bytes_.size() - readPosition_; }
  bool overrun() const { return overrun_; }
  // Offset of the read that did not fit (meaningful once overrun() is true).
  std::size_t overrunOffset() const { return overrunOffset_; }

  static void* operator new(std::size_t size) { return ZORMemoryManager::operator new(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    ZORMemoryManager::operator delete(block, size);
  }

 private:
  // Big-endian items as single loads and stores: the byte order is swapped
  // on a little-endian host.
  static std::uint32_t toBig32(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
  }
  static void storeBig32(char* p, std::uint32_t v) {
    v = toBig32(v);
    std::memcpy(p, &v, sizeof v);
  }
  static std::uint32_t loadBig32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return toBig32(v);
  }
  // The next n bytes, or null (and the overrun state) when they do not fit.
  const unsigned char* take(std::size_t n) {
    if (overrun_ || n > bytes_.size() - readPosition_) return refuse();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + readPosition_;
    readPosition_ += n;
    return p;
  }
  const unsigned char* refuse();

  std::size_t readPosition_ = 0;
  ZORSocketConnection* connection_ = nullptr;  // not owned
  bool overrun_ = false;
  std::size_t overrunOffset_ = 0;
};
