// What an object really costs the process: the heap blocks it and what it
// owns take, as the process's allocator lays them out, not the bytes a peer
// sent for it. Budgets that stand for memory count through here.
//
// Two allocators are laid out. The agent's program links a size-class
// allocator (jemalloc): blocks of one size class share pages of their own,
// so a block kept between a batch's freed ones pins no more than its class's
// page, and free pages go back to the system while the process runs. It has
// no header; a request takes its size class: 8, 16, then steps of 16 up to
// 128, then four classes between each power of two and the next. Processes
// without it (the tests, the sanitizer builds) run on the C library's
// allocator (glibc's, 64-bit), which gives each request a chunk of the
// request plus an 8-byte header, rounded up to 16 bytes, and never less than
// 32; requests it serves by mmap (128 KiB and up) cost whole pages, and the
// rounding here is then at most a page short, against a block that large.
// Which one a process runs is fixed before its first allocation, so what a
// charge counted is what its release gives back.
//
// A string keeps up to 15 bytes inside itself; a longer one holds a block
// of its length and the terminator.
#pragma once

#include <bit>
#include <cstddef>
#include <type_traits>
#include <string>

struct ZORHeapBlocks {
  static constexpr std::size_t kMinimumBlock = 32;
  static constexpr std::size_t kHeader = 8;
  static constexpr std::size_t kAlignment = 16;
  // What a string keeps without a block of its own.
  static constexpr std::size_t kInlineText = 15;

  // Whether the process runs the size-class allocator.
  static bool sizeClasses() noexcept;

  // The heap taken by one request of n bytes; none for none. Constants
  // worked out at compile time take the C library's layout: a charge and its
  // release read the same constant, whichever allocator runs.
  static constexpr std::size_t of(std::size_t n) {
    if (std::is_constant_evaluated()) return ofChunk(n);
    return sizeClasses() ? ofSizeClass(n) : ofChunk(n);
  }
  // One request in the C library's allocator.
  static constexpr std::size_t ofChunk(std::size_t n) {
    if (n == 0) return 0;
    const std::size_t chunk = (n + kHeader + kAlignment - 1) & ~(kAlignment - 1);
    return chunk < kMinimumBlock ? kMinimumBlock : chunk;
  }
  // One request in the size-class allocator.
  static constexpr std::size_t ofSizeClass(std::size_t n) {
    if (n == 0) return 0;
    if (n <= 8) return 8;
    if (n <= 128) return (n + kAlignment - 1) & ~(kAlignment - 1);
    const std::size_t step = std::bit_floor(n - 1) >> 2;
    return (n + step - 1) & ~(step - 1);
  }

  // The heap a string of this length holds beyond itself when it is built at
  // its own size (from a pointer and a length, or copied): a bound on text
  // length, or a text about to be built so.
  static constexpr std::size_t ofText(std::size_t length) { return length > kInlineText ? of(length + 1) : 0; }
  // The heap a string holds: its block, not its length. A string cut or
  // assigned a shorter text keeps the block it had, so what a peer sent
  // first is what this counts.
  static std::size_t ofText(const std::string& text) {
    return text.capacity() > kInlineText ? of(text.capacity() + 1) : 0;
  }

  // The heap taken by an object of T, and by an array of n of them.
  template <class T>
  static constexpr std::size_t ofObject() {
    return of(sizeof(T));
  }
  template <class T>
  static constexpr std::size_t ofArray(std::size_t n) {
    return of(n * sizeof(T));
  }
};

// What a text costs, counted either way: its bytes (what a peer sent, what a
// bound on text speaks of) or the heap it holds (what a memory budget counts).
enum class ZORTextMeasure { Length, Heap };

constexpr std::size_t zorTextCost(ZORTextMeasure measure, std::size_t length) {
  return measure == ZORTextMeasure::Length ? length : ZORHeapBlocks::ofText(length);
}
// The same for a string as it lies: its length, or its block.
inline std::size_t zorTextCost(ZORTextMeasure measure, const std::string& text) {
  return measure == ZORTextMeasure::Length ? text.size() : ZORHeapBlocks::ofText(text);
}
