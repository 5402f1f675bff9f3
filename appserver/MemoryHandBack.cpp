#include "appserver/MemoryHandBack.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "appserver/BatchBytesHold.h"
#include "appserver/RefusedPingLimiter.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCMEMH"};

using Clock = std::chrono::steady_clock;

std::atomic<ZORMemoryHandBack::CreateCall> createCall{&pthread_create};

struct Trimmer {
  std::mutex mutex;
  std::condition_variable wake;  // with mutex
  std::size_t pending = 0;       // under mutex: freed since the last trim
  std::size_t forGood = 0;       // under mutex: of pending, freed for good
  bool started = false;          // under mutex: its thread was created
  Clock::time_point lastTrim{};   // under mutex; epoch: never
  Clock::time_point lastFreed{};  // under mutex
  std::atomic<std::size_t> trims{0};

  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [this] { return pending >= ZORMemoryHandBack::kThresholdBytes; });
      const auto now = Clock::now();
      const auto due = lastTrim == Clock::time_point{}
                           ? lastTrim
                           : lastTrim + std::chrono::seconds(ZORMemoryHandBack::kIntervalSeconds.load());
      const auto quietFrom = lastFreed + std::chrono::milliseconds(ZORMemoryHandBack::kQuietMilliseconds.load());
      const bool quiet = ZORBatchBytesHold::inUse() == 0 && now >= quietFrom;
      if (now < due && !quiet && forGood < ZORMemoryHandBack::kPromptBytes) {
        // A batch held now gives no time at which it ends: look again soon.
        wake.wait_until(hold, std::min({due, std::max(quietFrom, now + std::chrono::milliseconds(100)),
                                        now + std::chrono::milliseconds(500)}));
        continue;
      }
      // Whatever is freed meanwhile goes back with this trim.
      pending = 0;
      forGood = 0;
      lastTrim = now;
      hold.unlock();
#ifdef __GLIBC__
      malloc_trim(0);
#endif
      trims.fetch_add(1, std::memory_order_relaxed);
      hold.lock();
    }
  }
};

Trimmer& trimmer() {
  // Never destroyed: its thread waits for the process's end. Built in place,
  // not on the heap: the first call comes from a noexcept release, where a
  // refused allocation would end the process.
  alignas(Trimmer) static unsigned char storage[sizeof(Trimmer)];
  static Trimmer* const instance = ::new (storage) Trimmer;
  return *instance;
}

void* runTrimmer(void* trimmer) {
  static_cast<Trimmer*>(trimmer)->run();
  return nullptr;
}

// Under the trimmer's mutex: 0 once its thread exists, else the error.
// Created through pthread directly, so a refusal is a result, never an
// exception to carry out of a noexcept release.
int startTrimmer(Trimmer& t) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) return rc;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  const int rc = createCall.load()(&id, &attributes, &runTrimmer, &t);
  pthread_attr_destroy(&attributes);
  return rc;
}

// Every free that is due tries again, as often as batches end: its line is
// traced once a minute and the others counted.
void traceNotStarted(int error) {
  try {
    static auto* lines = new ZORMinuteTraceLimiter(
        RAS1_unit, {"freed batches found no thread to hand their memory back to the system in the last minute"});
    if (lines->note(0) != 1 || !(RAS1_Flags(RAS1_unit) & RAS1_ERROR)) return;
    char reason[128];
    RAS1_Printf(RAS1_unit, __LINE__,
                "No memory freed by batches was handed back to the system: its thread could not start (%s); "
                "the next freed batch tries again",
                strerror_r(error, reason, sizeof reason));
  } catch (const std::exception&) {
    // Out of memory for the line: the line goes, the release goes on.
  }
}

}  // namespace

void ZORMemoryHandBack::freed(std::size_t bytes) noexcept { note(bytes, false); }

void ZORMemoryHandBack::freedForGood(std::size_t bytes) noexcept { note(bytes, true); }

void ZORMemoryHandBack::note(std::size_t bytes, bool forGood) noexcept {
  Trimmer& t = trimmer();
  bool due = false;
  int notStarted = 0;
  {
    std::lock_guard<std::mutex> hold(t.mutex);
    t.pending += bytes;
    if (forGood) t.forGood += bytes;
    t.lastFreed = Clock::now();
    due = t.pending >= kThresholdBytes;
    if (due && !t.started) {
      // Pending stays as it is: the thread that starts later trims it.
      notStarted = startTrimmer(t);
      t.started = notStarted == 0;
    }
  }
  if (notStarted != 0) traceNotStarted(notStarted);
  if (due) t.wake.notify_one();
}

std::size_t ZORMemoryHandBack::trims() { return trimmer().trims.load(std::memory_order_relaxed); }

ZORMemoryHandBack::CreateCall ZORMemoryHandBack::setCreateCall(CreateCall call) {
  return createCall.exchange(call ? call : &pthread_create);
}
