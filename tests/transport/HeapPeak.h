// The most the process held on the heap since a watch began, as the
// allocator lays blocks out (ZORHeapBlocks), through the sanitizer's
// allocation hooks: what a charge taken before some work must cover, seen
// at its worst moment rather than after. A thread that plays a peer (and
// allocates its frames) leaves itself out. Only in a build with the address
// sanitizer; available() says so.
#pragma once

#include <atomic>
#include <cstddef>

#include "runtime/HeapBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                        void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_get_ownership(const volatile void* p);
#endif

namespace zortest {

class HeapPeak {
 public:
  static bool available() { return installed; }
  // Blocks count from now, taken less freed; atPeak, when given, is called
  // on the allocating thread each time they reach a new most, with that
  // figure (what it allocates is not counted).
  static void watch(void (*atPeak)(long long held) = nullptr) {
    held_.store(0);
    peak_.store(0);
    atPeak_.store(atPeak);
    watching_.store(true);
  }
  static void stopWatching() { watching_.store(false); }
  // The most held past the start while watched.
  static long long peak() { return peak_.load(); }
  // What is held past the start now (while watched, or when the watch ended).
  static long long held() { return held_.load(); }
  // This thread's blocks are not counted.
  static void ignoreThisThread() { ignored_ = true; }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static bool counts() { return watching_.load(std::memory_order_relaxed) && !ignored_ && !inCallback_; }
  static void onAllocation(const volatile void*, std::size_t size) {
    if (!counts()) return;
    const auto block = static_cast<long long>(ZORHeapBlocks::of(size));
    const long long now = held_.fetch_add(block) + block;
    long long top = peak_.load();
    while (now > top) {
      if (!peak_.compare_exchange_weak(top, now)) continue;
      if (auto* call = atPeak_.load()) {
        inCallback_ = true;
        call(now);
        inCallback_ = false;
      }
      break;
    }
  }
  // Called before the block goes, while its size can still be asked.
  static void onFree(const volatile void* p) {
    if (!counts() || !p || !__sanitizer_get_ownership(p)) return;
    held_.fetch_sub(static_cast<long long>(ZORHeapBlocks::of(__sanitizer_get_allocated_size(p))));
  }
  inline static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
#else
  inline static const bool installed = false;
#endif
  inline static std::atomic<bool> watching_{false};
  inline static std::atomic<long long> held_{0};
  inline static std::atomic<long long> peak_{0};
  inline static std::atomic<void (*)(long long)> atPeak_{nullptr};
  inline static thread_local bool ignored_ = false;
  inline static thread_local bool inCallback_ = false;
};

// Watches the heap as HeapPeak does, and at each new most past a mebibyte
// (the frame's first blocks come before it) notes how far a charge read
// then covered what was held: the least cover seen, and the charge at the
// worst moment.
class ChargeCover {
 public:
  static void watch(std::size_t (*charged)()) {
    charged_.store(charged);
    chargedAtWorst_.store(0);
    shortest_.store(1LL << 62);
    HeapPeak::watch(note);
  }
  // The least of charge less held at any new most; negative when short.
  static long long shortest() { return shortest_.load(); }
  static long long chargedAtWorst() { return chargedAtWorst_.load(); }

 private:
  static void note(long long held) {
    if (held < (1LL << 20)) return;
    const auto charged = static_cast<long long>(charged_.load()());
    chargedAtWorst_.store(charged);
    if (charged - held < shortest_.load()) shortest_.store(charged - held);
  }
  inline static std::atomic<std::size_t (*)()> charged_{nullptr};
  inline static std::atomic<long long> chargedAtWorst_{0};
  inline static std::atomic<long long> shortest_{1LL << 62};
};

}  // namespace zortest
