/*
 * Wraps the C library and std::mutex: an environment lookup with a default, a whole-second sleep,
 * reentrant local time, and the framework lock operations.
 */
#include "platform/BaseServices.h"

#include <cerrno>
#include <cstdlib>
#include <time.h>

const char* BSS1_GetEnv(const char* name, const char* dflt) {
  if (!name) return dflt;
  const char* value = std::getenv(name);
  return value ? value : dflt;
}

void BSS1_Sleep(int seconds) {
  if (seconds <= 0) return;
  timespec left{seconds, 0};
  // After a signal, nanosleep has written the time still left back into left, so the loop sleeps
  // only that remainder; any other error ends the sleep.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

struct tm* BEX_localtime(const time_t* when, struct tm* out) {
  if (!when || !out) return nullptr;
  return localtime_r(when, out);
}

void BSS1_GetLock(BSS1_LOCK* lock) { lock->mutex.lock(); }

void BSS1_ReleaseLock(BSS1_LOCK* lock) { lock->mutex.unlock(); }
