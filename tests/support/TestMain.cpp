#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// The C library keeps its zone under a lock of its own, which ThreadSanitizer
// cannot see (the library is not instrumented): a test that changes the zone
// while other threads convert times would otherwise be reported from inside
// tzset and localtime_r.
extern "C" const char* __tsan_default_suppressions() {
  return "race:tzset_internal\nrace:__tzfile_read\n";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
