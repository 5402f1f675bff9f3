/*
 * Identity and value versions of hashing, equality and ordering for the collectable root and its
 * byte-string subclass.
 */
#include "runtime/Collectable.h"

#include <cstdint>
#include <functional>

unsigned ZORCollectable::hash() const {
  const auto address = reinterpret_cast<std::uintptr_t>(this);
  // Folds the high 32 bits of the address into the low 32 before truncating to unsigned.
  return static_cast<unsigned>(address ^ (address >> 32));
}

int ZORCollectable::compareTo(const ZORCollectable* other) const {
  const auto a = reinterpret_cast<std::uintptr_t>(this);
  const auto b = reinterpret_cast<std::uintptr_t>(other);
  // Orders by address. Only the sign of the result carries meaning.
  return a == b ? 0 : (a < b ? -1 : 1);
}

unsigned ZORCollectableString::hash() const {
  return static_cast<unsigned>(std::hash<std::string>{}(bytes_));
}

bool ZORCollectableString::isEqual(const ZORCollectable* other) const {
  // A null or non-string argument is unequal. dynamic_cast also accepts subclasses such as
  // ZORBuffer, so one with the same bytes is equal.
  const auto* s = dynamic_cast<const ZORCollectableString*>(other);
  return s && s->bytes_ == bytes_;
}

int ZORCollectableString::compareTo(const ZORCollectable* other) const {
  const auto* s = dynamic_cast<const ZORCollectableString*>(other);
  // Against a non-string the order falls back to addresses.
  if (!s) return ZORCollectable::compareTo(other);
  const int c = bytes_.compare(s->bytes_);
  // Normalised to -1, 0 or 1, as in the base.
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}
