// Memory for what outlives the batch that brought it.
//
// A batch's records are decoded among the blocks of everything else its
// thread allocates, and freed once it is filed. An entry kept between them
// (an abbreviation, a stored resource and its sample, a list entry) keeps
// the page it lies on, and no allocator returns a page that holds one live
// byte: a peer that interleaves kept entries with throwaway records pins
// the whole batch. So what is kept is made inside a Scope, and the agent's
// program, where it links jemalloc, installs an arena of its own for every
// block taken or given back in one, that no batch decodes into. Elsewhere
// (the tests, the sanitizer builds) nothing is installed and a Scope
// changes nothing.
//
// A Scope is the calling thread's own; scopes nest.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

class ZORKeptMemory {
 public:
  class Scope {
   public:
    Scope() noexcept { ++depth_; }
    ~Scope() {
      if (--depth_ == 0 && deferred_ != 0) releaseDeferred();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // Whether the calling thread is making something kept.
  static bool inScope() noexcept { return depth_ != 0; }

  // Where blocks taken and given back inside a scope go. Installed once,
  // before the program's first thread; a block of either kind may be given
  // back either way.
  using TakeCall = void* (*)(std::size_t) noexcept;
  using GiveCall = void (*)(void*) noexcept;
  static void install(TakeCall take, GiveCall give) noexcept {
    give_.store(give, std::memory_order_relaxed);
    take_.store(take, std::memory_order_release);
  }

  // A block of size bytes (at least one), or null: from the kept arena
  // inside a scope where one is installed, else from malloc.
  static void* take(std::size_t size) noexcept {
    if (depth_ != 0)
      if (const TakeCall call = take_.load(std::memory_order_acquire)) return call(size);
    return std::malloc(size == 0 ? 1 : size);
  }
  static void give(void* block) noexcept {
    if (depth_ != 0)
      if (const GiveCall call = give_.load(std::memory_order_relaxed)) return call(block);
    std::free(block);
  }

  // Releases the object once the calling thread's outermost scope has
  // ended: what a batch brought and a kept copy replaced (its decoded
  // sample) goes back the way the batch's blocks do, to the thread's cache
  // the next batch takes from, rather than past it. At once outside a scope,
  // or when a few already wait.
  using Release = void (*)(void*) noexcept;
  static void releaseAfterScope(Release release, void* object) noexcept {
    if (depth_ == 0 || deferred_ == kDeferred) return release(object);
    waiting_[deferred_++] = {release, object};
  }

 private:
  static void releaseDeferred() noexcept {
    while (deferred_ != 0) {
      const Deferred next = waiting_[--deferred_];
      next.release(next.object);
    }
  }

  struct Deferred {
    Release release;
    void* object;
  };
  static constexpr unsigned kDeferred = 8;

  static inline thread_local unsigned depth_ = 0;
  static inline thread_local unsigned deferred_ = 0;
  static inline thread_local Deferred waiting_[kDeferred] = {};
  static inline std::atomic<TakeCall> take_{nullptr};
  static inline std::atomic<GiveCall> give_{nullptr};
};
