// Root of the agent's objects: a class id, identity operations, and memory
// taken from ZORMemoryManager.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/MemoryManager.h"

class ZORCollectable {
 public:
  ZORCollectable() = default;
  ZORCollectable(const ZORCollectable&) = default;
  ZORCollectable& operator=(const ZORCollectable&) = default;
  virtual ~ZORCollectable() = default;

  // Class id: agent classes count down from 0x7FFF; 0 for this class and for
  // classes that do not override it.
  virtual unsigned short isA() const { return 0; }
  // Identity by default; value classes override.
  virtual unsigned hash() const;
  virtual bool isEqual(const ZORCollectable* other) const { return other == this; }
  virtual int compareTo(const ZORCollectable* other) const;
  virtual ZORCollectable* newSpecies() const { return new ZORCollectable(); }
  virtual ZORCollectable* copy() const { return new ZORCollectable(); }

  static void* operator new(std::size_t size) { return ZORMemoryManager::operator new(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    ZORMemoryManager::operator delete(block, size);
  }
};

// A collectable holding a byte string (NULs kept). ZORBuffer derives from it.
class ZORCollectableString : public ZORCollectable {
 public:
  ZORCollectableString() = default;
  explicit ZORCollectableString(std::string bytes) : bytes_(std::move(bytes)) {}
  ~ZORCollectableString() override = default;

  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }

  unsigned hash() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int compareTo(const ZORCollectable* other) const override;

  static void* operator new(std::size_t size) { return ZORMemoryManager::operator new(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    ZORMemoryManager::operator delete(block, size);
  }

 protected:
  std::string bytes_;
};
