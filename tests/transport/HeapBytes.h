// The bytes the process has allocated and not freed, from the sanitizer's
// allocator where there is one (its header is not always installed), else
// from the C library's arena counters.
#pragma once

#include <malloc.h>

#include <cstddef>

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

// Whether an allocation shows in heapBytesInUse.
inline bool heapCountersWork() {
  const std::size_t before = heapBytesInUse();
  char* volatile block = new char[1 << 20];
  const std::size_t during = heapBytesInUse();
  delete[] block;
  return during >= before + (1 << 20);
}

}  // namespace zortest
