// The bytes the process has allocated and not freed, from the sanitizer's
// allocator where there is one (its header is not always installed), else
// from the C library's arena counters.
//
// Those counters take for in use the few freed blocks of each small size
// that the C library keeps in a thread's cache until the thread ends, and a
// first use may build something once that stays (a static, the arena of a
// new thread): a test that compares a reading after some work with one
// before does the work on a thread of its own (onItsOwnThread), twice, and
// holds the second round to it.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zortest {

inline std::size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Runs work on a new thread and returns once the thread has ended, its
// cache of freed blocks given back.
template <class Work>
void onItsOwnThread(Work&& work) {
  std::thread(std::forward<Work>(work)).join();
}

// Whether an allocation shows in heapBytesInUse.
inline bool heapCountersWork() {
  const std::size_t before = heapBytesInUse();
  char* volatile block = new char[1 << 20];
  const std::size_t during = heapBytesInUse();
  delete[] block;
  return during >= before + (1 << 20);
}

}  // namespace zortest
