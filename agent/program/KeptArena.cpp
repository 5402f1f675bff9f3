// The program's kept arena and its operator new and delete, where it links
// jemalloc: what a ZORKeptMemory::Scope makes comes from an arena of its
// own, so no block a batch frees shares a page with a kept one, and the
// pages a filed batch leaves go back to the system whole. Both ways go past
// the thread's cache inside a scope: a kept block freed into the cache
// would be handed to the next batch's records, which would then leave their
// holes among the kept ones. Every other allocation and release is the
// allocator's own.
#include <jemalloc/jemalloc.h>

#include <cstddef>
#include <new>

#include "runtime/KeptMemory.h"

namespace {

void* keptTake(std::size_t size) noexcept {
  // The thread's own arena when none can be made: the entries are then
  // kept as before, nothing worse.
  static const int flags = [] {
    unsigned arena = 0;
    std::size_t length = sizeof(arena);
    if (mallctl("arenas.create", &arena, &length, nullptr, 0) != 0) return 0;
    return MALLOCX_ARENA(arena) | MALLOCX_TCACHE_NONE;
  }();
  return mallocx(size == 0 ? 1 : size, flags);
}

void keptGive(void* block) noexcept {
  if (block) dallocx(block, MALLOCX_TCACHE_NONE);
}

[[maybe_unused]] const bool installed = (ZORKeptMemory::install(&keptTake, &keptGive), true);

void* takeOrThrow(std::size_t size) {
  for (;;) {
    if (void* block = ZORKeptMemory::take(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* takeOrNull(std::size_t size) noexcept {
  try {
    return takeOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return takeOrThrow(size); }
void* operator new[](std::size_t size) { return takeOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return takeOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return takeOrNull(size); }
void operator delete(void* block) noexcept { ZORKeptMemory::give(block); }
void operator delete[](void* block) noexcept { ZORKeptMemory::give(block); }
void operator delete(void* block, std::size_t) noexcept { ZORKeptMemory::give(block); }
void operator delete[](void* block, std::size_t) noexcept { ZORKeptMemory::give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ZORKeptMemory::give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ZORKeptMemory::give(block); }
