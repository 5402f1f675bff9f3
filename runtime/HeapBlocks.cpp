#include "runtime/HeapBlocks.h"

// Only the size-class allocator defines it; a process that does not link it
// sees a null address, from its first instruction to its last.
extern "C" std::size_t nallocx(std::size_t size, int flags) __attribute__((weak));

bool ZORHeapBlocks::sizeClasses() noexcept { return nallocx != nullptr; }
