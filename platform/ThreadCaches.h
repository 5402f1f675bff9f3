// What a thread's allocator caches hold, handed back before it waits.
//
// jemalloc keeps each block a thread frees in that thread's own cache (up to
// about 4 MiB of blocks up to 32 KiB), and only that thread's later
// allocations take them again: no purge and none of the allocator's own
// threads reach it. A thread that decoded or filed a peer's batch and then
// waits on a peer or a queue would keep what the batch freed for as long as
// it waits, a listed server's session for as long as the server is listed.
// So such a thread calls handBack() before it waits: where the program links
// jemalloc, it installs the call that empties the thread's caches. Elsewhere
// (the tests, the sanitizer builds) nothing is installed and the call does
// nothing.
//
// A thread's caches only: another thread's cannot be reached from outside.
#pragma once

#include <atomic>

class ZORThreadCaches {
 public:
  using HandBackCall = void (*)() noexcept;

  // Installed once, before the program's first thread; null uninstalls.
  // Returns the call it replaces.
  static HandBackCall install(HandBackCall call) noexcept { return call_.exchange(call, std::memory_order_acq_rel); }

  // Empties the calling thread's caches into their arenas, once a batch or
  // a call has been done with and before the thread waits: as cheap as a
  // few dozen empty lists when nothing was freed since the last time.
  static void handBack() noexcept {
    if (const HandBackCall call = call_.load(std::memory_order_acquire)) call();
  }

 private:
  static inline std::atomic<HandBackCall> call_{nullptr};
};
