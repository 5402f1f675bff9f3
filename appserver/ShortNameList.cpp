#include "appserver/ShortNameList.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "runtime/FixedWidthCopy.h"
#include "runtime/HeapBlocks.h"

namespace {

constexpr std::uint64_t kAllHeld = ~std::uint64_t{0};

// The bucket array is shrunk once it holds this many pointers a name: after
// many names went it would otherwise keep the room of the most ever listed.
constexpr std::size_t kMaxBucketsPerName = 4;

}  // namespace

ZORShortNameList& ZORShortNameList::dataSourceNames() {
  static auto* list = new ZORShortNameList;
  return *list;
}

ZORShortNameList& ZORShortNameList::connFactoryNames() {
  static auto* list = new ZORShortNameList;
  return *list;
}

ZORShortNameList* ZORShortNameList::ofSampleType(int type) {
  if (type == kDataSourceType) return &dataSourceNames();
  if (type == kConnFactoryType) return &connFactoryNames();
  return nullptr;
}

std::size_t ZORShortNameList::entryBytes(std::size_t nameLength) {
  const std::size_t name = ZORHeapBlocks::ofText(nameLength);
  // The map's node: its link, the name and its entry, and the name's hash,
  // which the map keeps beside them.
  const std::size_t node = ZORHeapBlocks::of(sizeof(void*) + sizeof(Entries::value_type) + sizeof(std::size_t));
  // The bucket array grows by doubling at one name a bucket and is shrunk
  // past kMaxBucketsPerName; the number map takes a bit a number, at most
  // twice the numbers held.
  const std::size_t buckets = kMaxBucketsPerName * sizeof(void*);
  return name + node + buckets + 1;
}

void ZORShortNameList::carry(std::string_view name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (const auto found = entries_.find(name); found != entries_.end()) {
    ++found->second.carriers;
    return;
  }
  const std::uint32_t number = lowestFree();
  // Room for the number's bit first: a refused entry then leaves no more
  // than an empty word behind.
  if (number / 64 >= held_.size()) held_.push_back(0);
  entries_.emplace(std::string(name), Entry{listings_, number, 1, 0});
  ++listings_;
  held_[number / 64] |= std::uint64_t{1} << (number % 64);
  noneFreeBelow_ = number + 1;
}

void ZORShortNameList::release(std::string_view name) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end() || --found->second.carriers != 0) return;
  const std::uint32_t number = found->second.number;
  entries_.erase(found);
  held_[number / 64] &= ~(std::uint64_t{1} << (number % 64));
  noneFreeBelow_ = std::min(noneFreeBelow_, number);
  while (!held_.empty() && held_.back() == 0) held_.pop_back();
  if (entries_.bucket_count() > 64 && entries_.size() * kMaxBucketsPerName < entries_.bucket_count()) {
    try {
      entries_.rehash(0);
    } catch (...) {
      // Without memory for the smaller array the larger one stays.
    }
  }
}

ZORShortNameList::Numbered ZORShortNameList::numberOf(std::string_view name) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return {lowestFree(), false, false, listings_, listings_};
  const bool first = !found->second.shown;
  found->second.shown = 1;
  return {found->second.number, true, first, found->second.listedAt, listings_};
}

std::uint32_t ZORShortNameList::lowestFree() const {
  std::size_t word = noneFreeBelow_ / 64;
  while (word < held_.size() && held_[word] == kAllHeld) ++word;
  if (word == held_.size()) return static_cast<std::uint32_t>(word * 64);
  return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_one(held_[word])));
}

std::uint32_t ZORShortNameList::freeNumberFrom(std::uint32_t from) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::uint32_t start = std::max(from, noneFreeBelow_);
  std::size_t word = start / 64;
  if (word >= held_.size()) return start;
  std::uint64_t bits = held_[word] | ((std::uint64_t{1} << (start % 64)) - 1);
  while (bits == kAllHeld) {
    if (++word == held_.size()) return static_cast<std::uint32_t>(word * 64);
    bits = held_[word];
  }
  return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_one(bits)));
}

std::size_t ZORShortNameList::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

std::string zorShortName(std::string_view name, std::uint32_t number, std::size_t limit, int* headBytes) {
  char digits[16];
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
