// For a test process that refuses allocations: linking ReplacedAllocation.cpp
// routes the global operator new family through allocate, which that process
// defines with its own refusal policy. Every form frees with std::free, so
// allocate must take its blocks from malloc.
#pragma once

#include <cstddef>

namespace zor::test {

// A block of at least size bytes, or std::bad_alloc when refused.
void* allocate(std::size_t size);

}  // namespace zor::test
