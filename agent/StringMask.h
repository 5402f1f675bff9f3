// A generic mask: '*' stands for any run of characters (also none), '?' for
// exactly one. Characters are single bytes; there is no escape. Case
// folding, when asked for, is ASCII only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Collectable.h"

class ZORStringMask : public ZORCollectable {
 public:
  // 1 compares letters without regard to case; any other value exactly.
  enum CaseSensitivity : int { CaseSensitive = 0, CaseInsensitive = 1 };

  // A null mask is the empty mask, which matches nothing.
  ZORStringMask(const char* mask, CaseSensitivity cs);
  // The segments are not copied: the next match rebuilds them.
  ZORStringMask(const ZORStringMask& other);
  ZORStringMask& operator=(const ZORStringMask& other);
  ZORStringMask& operator=(const char* mask);
  ~ZORStringMask() override;

  unsigned short isA() const override { return 0x7FDD; }

  // 1 when the text matches; a null text matches nothing.
  virtual int operator==(const char* text);
  // 1 when both mask texts are equal byte for byte.
  int operator==(const ZORStringMask& other) const;

  // 1 when the text holds '*' or '?'; 0 for null.
  static int containsGenericMaskChars(const char* text);

  void buildMaskSegments();
  int matchesSegments(const char* text, int index);

  const std::string& getMask() const { return mask_; }
  CaseSensitivity getCaseSensitivity() const { return caseSensitivity_; }

 private:
  int matchFrom(const char* text, std::size_t length, int index) const;

  CaseSensitivity caseSensitivity_;
  std::string mask_;
  std::vector<std::unique_ptr<std::string>> segments_;
};
