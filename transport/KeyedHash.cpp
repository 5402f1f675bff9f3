/*
 * Provides a per-process keyed 64-bit hash. The key comes from getrandom, then /dev/urandom, and
 * finally the clocks, and is drawn once and held in a function-local static. hash seeds four state
 * words from the key and absorbs the text eight bytes at a time. It then absorbs a final word
 * holding the leftover bytes and the length, and folds the state after three more rounds.
 */
#include "transport/KeyedHash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Trace.h"

static RAS1_Unit RAS1_unit{"ZORCKHSH"};

namespace {

// Fills the area from getrandom, or from /dev/urandom where the call does
// not exist. False when neither gives every byte.
bool randomBytes(unsigned char* area, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    // A short read keeps looping and EINTR retries; any other failure, or a zero return, leaves
    // got short so the file below is tried.
    const ssize_t n = ::getrandom(area + got, length - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == length) return true;
  // The file read continues where getrandom stopped, filling only the bytes still missing.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < length) {
    const ssize_t n = ::read(fd, area + got, length - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return got == length;
}

ZORKeyedHash::Key drawKey() {
  unsigned char bytes[16];
  ZORKeyedHash::Key key{};
  if (randomBytes(bytes, sizeof bytes)) {
    // The sixteen bytes are split into the two key words in host byte order.
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
  }
  // Still different per process and per run, if far easier to guess.
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "No random source for the hash key (errno %d); using the clock", errno);
  // Mixing two clocks, the process id and a stack address keeps the fallback key distinct across
  // processes and runs.
  key.k0 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  key.k1 = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&key);
  return key;
}

inline std::uint64_t rotl(std::uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v = 0;
  // Bytes are assembled little-endian whatever the host order: bytes 01 02 03 04 05 06 07 08 give
  // 0x0807060504030201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

const ZORKeyedHash::Key& ZORKeyedHash::processKey() {
  // The static is initialised exactly once, even if the first calls race, so every caller shares
  // one key.
  static const Key key = drawKey();
  return key;
}

// One compression round per 8-byte word and three finalisation rounds.
std::uint64_t ZORKeyedHash::hash(const Key& key, std::string_view text) noexcept {
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
          key.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  // Rounds the length down to a multiple of 8: for 13 bytes, whole is 8, one word is absorbed, and
  // 5 bytes go to the last word.
  const std::size_t whole = length & ~static_cast<std::size_t>(7);
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load64(p + i));

  // The length's low byte occupies the top byte and the leftover bytes fill from the bottom, so
  // texts that differ only by trailing zero bytes still hash differently; for 13 bytes the top
  // byte is 0x0D.
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xff) << 56;
  for (std::size_t i = whole; i < length; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
  s.absorb(last);

  // Flipping v2 separates finalisation from absorption before the three closing rounds.
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
