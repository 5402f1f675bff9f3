// Base services the agent expects of its host framework.
#pragma once

#include <ctime>

// The value of an environment variable, or dflt (which may be null) when unset.
const char* BSS1_GetEnv(const char* name, const char* dflt);

// Suspends the calling thread for whole seconds.
void BSS1_Sleep(int seconds);

// Local calendar fields of a Unix time; null when the C library cannot split it.
struct tm* BEX_localtime(const time_t* when, struct tm* out);

// ---- Locks ---------------------------------------------------------------
// A framework lock is a plain mutex: no deadlock detection, no ownership
// table. Callers document the order in which they take them.
#include <mutex>

struct BSS1_LOCK {
  std::mutex mutex;
};

void BSS1_GetLock(BSS1_LOCK* lock);
void BSS1_ReleaseLock(BSS1_LOCK* lock);

// Holds a framework lock for a scope, so a failure that escapes the scope
// cannot leave it held.
class BSS1_LockHolder {
 public:
  explicit BSS1_LockHolder(BSS1_LOCK* lock) : lock_(lock) { BSS1_GetLock(lock_); }
  ~BSS1_LockHolder() { BSS1_ReleaseLock(lock_); }
  BSS1_LockHolder(const BSS1_LockHolder&) = delete;
  BSS1_LockHolder& operator=(const BSS1_LockHolder&) = delete;

 private:
  BSS1_LOCK* lock_;
};
