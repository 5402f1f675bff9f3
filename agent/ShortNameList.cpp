/*
 * Numbers long names under one mutex: a known name gets back its stored number, a new name is
 * stored while the count and byte bounds allow, and any other name gets a rotating number above
 * the stored range. zorShortName joins a head of the name, cut to a byte limit, to that number.
 */
#include "agent/ShortNameList.h"

#include <algorithm>
#include <cstdio>

#include "runtime/FixedWidthCopy.h"

ZORShortNameList::Numbered ZORShortNameList::numberOf(std::string_view name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = numbers_.find(name);
  if (found != numbers_.end()) return {found->second, false, true};
  // Capping below kNumberLimit keeps kNumberLimit - first nonzero in the modulo below.
  const std::size_t maxNames = std::min<std::size_t>(kMaxNames.load(), kNumberLimit - 1);
  // Clamped so that a bound lowered below bytes_ gives no room rather than wrapping.
  if (names_.size() < maxNames && name.size() <= kMaxNameBytes.load() - std::min(bytes_, kMaxNameBytes.load())) {
    const auto number = static_cast<std::uint32_t>(names_.size());
    auto placed = numbers_.emplace(std::string(name), number).first;
    names_.push_back(&placed->first);
    bytes_ += name.size();
    return {number, true, true};
  }
  // Never a remembered name's number: those are below names_.size().
  const auto first = static_cast<std::uint32_t>(std::max(maxNames, names_.size()));
  // With 4096 names stored, the first unremembered name gets 4096 and the next gets 4097.
  const std::uint32_t number = first + unremembered_ % (kNumberLimit - first);
  unremembered_ = (unremembered_ + 1) % (kNumberLimit - first);
  return {number, false, false};
}

std::size_t ZORShortNameList::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return names_.size();
}

std::size_t ZORShortNameList::bytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return bytes_;
}

std::string zorShortName(std::string_view name, std::uint32_t number, std::size_t limit, int* headBytes) {
  char digits[16];
  // 42 prints as 000042, and a number of a million or more prints whole.
  const int written = std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number));
  const std::size_t digitCount = written > 0 ? static_cast<std::size_t>(written) : 0;
  std::size_t room = limit > 6 ? limit - 6 : 0;
  if (digitCount > 6) room = limit > digitCount ? limit - digitCount : 0;
  const std::size_t head = zorFittingBytes(name, room);
  if (headBytes) *headBytes = static_cast<int>(head);
  std::string out(name.substr(0, head));
  out.append(digits, digitCount);
  return out;
}
