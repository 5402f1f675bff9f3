// The process's default bound of thread managers is read from
// ZOR_MAX_TM_THREADS (5 for this executable) once, by the first manager
// that needs it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "runtime/ThreadManager.h"

namespace {

TEST(ThreadManagerDefault, ReadOnceFromTheEnvironment) {
  EXPECT_EQ(ZORThreadManager::DefaultMaxExecutingThreads, 0);
  ZORThreadManager first(nullptr, 0);
  EXPECT_EQ(first.getMaxThreads(), 5);
  setenv("ZOR_MAX_TM_THREADS", "9", 1);
  ZORThreadManager second(nullptr, 0);
  EXPECT_EQ(second.getMaxThreads(), 5);
  ZORThreadManager explicitBound(nullptr, 3);
  EXPECT_EQ(explicitBound.getMaxThreads(), 3);
}

}  // namespace
