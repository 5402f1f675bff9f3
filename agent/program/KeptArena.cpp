// The program's kept arena and its operator new and delete, where it links
// jemalloc: what a ZORKeptMemory::Scope makes comes from an arena of its
// own, so no block a batch frees shares a page with a kept one, and the
// pages a filed batch leaves go back to the system whole. Blocks given back
// in a scope go past the thread's cache: a kept block freed into it would be
// handed to the next batch's records, which would then leave their holes
// among the kept ones. Every other allocation and release is the
// allocator's own.
#include <jemalloc/jemalloc.h>

#include <cstddef>
#include <new>

#include "platform/ThreadCaches.h"
#include "runtime/KeptMemory.h"

// Read by jemalloc before its first allocation (an operator's MALLOC_CONF is
// applied after it). Its own threads hand free pages back as they age, also
// while no collector sends anything. Four arenas, as the program keeps the C
// library's to four: the operator endpoint answers on many threads, and
// what one large answer freed is then the next one's. Blocks of a mebibyte
// and more come from jemalloc's arena for oversize blocks, which hands a
// freed one's pages back at once rather than as they age: a frame's buffer
// doubles as its bytes arrive, and the blocks it outgrew would otherwise
// stay resident beside it, half a frame more at its peak. A new slab may
// be cut from a free extent up to 4,096 times its size (jemalloc's default
// is 64): a filed batch leaves its pages free as extents of many
// mebibytes, and the next batch, refused them, would take pages the
// allocator had already handed back and fault each one in again, a third
// of a poll's time.
const char* malloc_conf =
    "background_thread:true,narenas:4,oversize_threshold:1048576,lg_extent_max_active_fit:12";

namespace {

unsigned keptArena() noexcept {
  // None (0) when it cannot be made: the entries are then kept as before,
  // nothing worse.
  static const unsigned arena = [] {
    unsigned made = 0;
    std::size_t length = sizeof(made);
    return mallctl("arenas.create", &made, &length, nullptr, 0) == 0 ? made : 0u;
  }();
  return arena;
}

// Each thread caches kept blocks in a cache of their own, only ever filled
// from the kept arena: nothing is freed into it, since blocks given back in
// a scope go past every cache.
class KeptCache {
 public:
  KeptCache() = default;
  KeptCache(const KeptCache&) = delete;
  KeptCache& operator=(const KeptCache&) = delete;
  ~KeptCache() {
    if (made_) mallctl("tcache.destroy", nullptr, nullptr, &index_, sizeof(index_));
  }
  int flags() noexcept {
    if (!tried_) {
      tried_ = true;
      std::size_t length = sizeof(index_);
      made_ = mallctl("tcache.create", &index_, &length, nullptr, 0) == 0;
    }
    return made_ ? MALLOCX_TCACHE(index_) : MALLOCX_TCACHE_NONE;
  }
  // What it took ahead from the kept arena goes back to it.
  void flush() noexcept {
    if (made_) mallctl("tcache.flush", nullptr, nullptr, &index_, sizeof(index_));
  }

 private:
  unsigned index_ = 0;
  bool tried_ = false;
  bool made_ = false;
};

thread_local KeptCache keptCache;

void* keptTake(std::size_t size) noexcept {
  if (size == 0) size = 1;
  const unsigned arena = keptArena();
  if (arena == 0) return mallocx(size, MALLOCX_TCACHE_NONE);
  return mallocx(size, MALLOCX_ARENA(arena) | keptCache.flags());
}

void keptGive(void* block) noexcept {
  if (block) dallocx(block, MALLOCX_TCACHE_NONE);
}

// Both of a thread's caches: what its batches freed, in its own, and what
// its kept cache took ahead. A flush, not thread.idle: where the process
// may run on fewer than two CPUs per arena (one pinned CPU, a small
// container), thread.idle also purges the thread's arena, and every batch
// would then fault its pages in again; the background threads hand them
// back as they age.
void handBackCaches() noexcept {
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  keptCache.flush();
}

[[maybe_unused]] const bool installed = (ZORKeptMemory::install(&keptTake, &keptGive),
                                         ZORThreadCaches::install(&handBackCaches), true);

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
