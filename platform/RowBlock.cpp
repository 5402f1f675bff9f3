#include "platform/RowBlock.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr std::size_t kHugePageBytes = 2u * 1024u * 1024u;

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Ranges of freed blocks, kept for the next large blocks: their pages are
// already the process's, and the first touch of new memory is most of what a
// large answer costs (a request's rows, then its text). Two are kept, enough
// for one answer's rows and text; a range that finds no room is unmapped. The
// lock is a leaf: nothing is taken under it.
struct SpareRanges {
  struct Range {
    char* data = nullptr;
    std::size_t bytes = 0;
  };
  std::mutex mutex;
  std::array<Range, 2> ranges;
};

SpareRanges& spares() {
  static SpareRanges* kept = new SpareRanges;  // never destroyed: blocks are freed until exit
  return *kept;
}

void giveBack(char* data, std::size_t bytes) {
  {
    auto& kept = spares();
    std::lock_guard lock(kept.mutex);
    for (auto& range : kept.ranges) {
      if (range.data) continue;
      range = {data, bytes};
      return;
    }
  }
  ::munmap(data, bytes);
}

// The smallest kept range of at least `bytes`, or an empty one.
SpareRanges::Range takeSpare(std::size_t bytes) {
  auto& kept = spares();
  std::lock_guard lock(kept.mutex);
  SpareRanges::Range* best = nullptr;
  for (auto& range : kept.ranges)
    if (range.data && range.bytes >= bytes && (!best || range.bytes < best->bytes)) best = &range;
  if (!best) return {};
  return std::exchange(*best, SpareRanges::Range{});
}

}  // namespace

ctira_RowBlock::~ctira_RowBlock() { clear(); }

ctira_RowBlock::ctira_RowBlock(ctira_RowBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

ctira_RowBlock& ctira_RowBlock::operator=(ctira_RowBlock&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
  }
  return *this;
}

void ctira_RowBlock::clear() {
  if (mappedBytes_)
    giveBack(data_, mappedBytes_);
  else
    std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  mappedBytes_ = 0;
}

bool ctira_RowBlock::reserve(std::size_t bytes, std::size_t kept, std::size_t ceiling) {
  if (bytes <= capacity_) return true;
  if (bytes > ceiling) return false;
  if (kept > capacity_) kept = capacity_;
  if (bytes > kRowBlockHeapBytes && moveToRange(kept, ceiling)) return true;
  if (mappedBytes_) return false;
  // On the heap: small blocks, and the fallback when no range can be reserved.
  void* grown = std::realloc(data_, bytes);
  if (!grown) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
  return true;
}

// Reserves a range up to the ceiling, aligned to a huge page so that the
// kernel can back it with huge pages, and moves the kept bytes into it: once
// from the heap, or again for a block asked to pass its range's ceiling. A
// kept range that is large enough serves first.
bool ctira_RowBlock::moveToRange(std::size_t kept, std::size_t ceiling) {
  if (ceiling > SIZE_MAX / 2) return false;
  const std::size_t length = roundUp(ceiling, kHugePageBytes);
  SpareRanges::Range range = takeSpare(length);
  if (!range.data) {
    const std::size_t span = length + kHugePageBytes;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    auto* start = static_cast<char*>(mapped);
    auto* aligned = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(start), kHugePageBytes));
    if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t tail = span - static_cast<std::size_t>(aligned - start) - length;
    if (tail) ::munmap(aligned + length, tail);
    ::madvise(aligned, length, MADV_HUGEPAGE);  // advice only: without it, small pages
    range = {aligned, length};
  }
  if (kept) std::memcpy(range.data, data_, kept);
  clear();
  data_ = range.data;
  capacity_ = ceiling;
  mappedBytes_ = range.bytes;
  return true;
}
