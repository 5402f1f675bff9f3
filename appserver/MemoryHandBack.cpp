#include "appserver/MemoryHandBack.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "appserver/BatchBytesHold.h"
#include "appserver/RefusedPingLimiter.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "runtime/HeapBlocks.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCMEMH"};

using Clock = std::chrono::steady_clock;

std::atomic<ZORMemoryHandBack::CreateCall> createCall{&pthread_create};

// The size-class allocator's control call, where the process links it.
extern "C" int mallctl(const char* name, void* oldValue, std::size_t* oldLength, void* newValue,
                       std::size_t newLength) __attribute__((weak));

int trimHeap(std::size_t pad) {
  // Every arena's free pages at once: the allocator would hand them back
  // over the next seconds by itself, but a prompt trim is due now. 4096 is
  // its name for all arenas.
  if (ZORHeapBlocks::sizeClasses() && mallctl != nullptr)
    return mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0) == 0;
#ifdef __GLIBC__
  return malloc_trim(pad);
#else
  (void)pad;
  return 0;
#endif
}

std::atomic<ZORMemoryHandBack::TrimCall> trimCall{&trimHeap};

std::size_t statistic(const char* name) {
  std::size_t value = 0;
  std::size_t length = sizeof(value);
  return mallctl(name, &value, &length, nullptr, 0) == 0 ? value : 0;
}

void traceTrim(std::size_t trim, const ZORMemoryHandBack::AllocatorFigures& before) {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_DETAIL)) return;
  if (!before.known) {
    RAS1_Printf(RAS1_unit, __LINE__, "Trim %zu handed freed memory back to the system", trim);
    return;
  }
  const ZORMemoryHandBack::AllocatorFigures after = ZORMemoryHandBack::allocatorFigures();
  constexpr std::size_t kKiB = 1024;
  RAS1_Printf(RAS1_unit, __LINE__,
              "Trim %zu: resident %zu KiB, before it %zu KiB; allocated %zu KiB, on active pages %zu KiB, "
              "in threads' caches %zu KiB",
              trim, after.resident / kKiB, before.resident / kKiB, after.allocated / kKiB, after.active / kKiB,
              after.cached / kKiB);
}

std::atomic<std::uint64_t> lastDrawer{0};

struct Trimmer {
  // What waits in one drawer's arena. Threads that draw batches at once
  // are one per server and remote client, and a trim empties the list: a
  // drawer that finds it full waits unnamed, never taken again.
  struct Waiting {
    std::uint64_t drawer;
    std::size_t bytes;
  };
  static constexpr std::size_t kDrawers = 256;

  std::mutex mutex;
  std::condition_variable wake;     // with mutex
  std::condition_variable trimmed;  // with mutex: a prompt trim ended
  std::size_t pending = 0;          // under mutex: freed since the last trim
  std::size_t waitingBytes = 0;     // under mutex: of pending, not taken again
  Waiting drawers[kDrawers];        // under mutex: waitingBytes by drawer, the first `named`
  std::size_t named = 0;            // under mutex
  bool started = false;             // under mutex: its thread was created
  Clock::time_point lastTrim{};     // under mutex; epoch: never
  Clock::time_point lastFreed{};    // under mutex
  std::atomic<std::size_t> trims{0};
  // A trim past kPromptBytes is due or running; draws wait for it.
  std::atomic<bool> prompt{false};
  // Counts frees named to a drawer, so a thread that found nothing of its
  // own waiting skips the mutex until another free.
  std::atomic<std::uint64_t> namedFrees{0};

  bool overPrompt() const { return waitingBytes > ZORMemoryHandBack::kPromptBytes; }

  Waiting* find(std::uint64_t drawer) {
    for (std::size_t i = 0; i < named; ++i)
      if (drawers[i].drawer == drawer) return &drawers[i];
    return nullptr;
  }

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
      if (now < due && !quiet && !overPrompt()) {
        // A batch held now gives no time at which it ends: look again soon.
        wake.wait_until(hold, std::min({due, std::max(quietFrom, now + std::chrono::milliseconds(100)),
                                        now + std::chrono::milliseconds(500)}));
        continue;
      }
      // Whatever is freed meanwhile goes back with this trim.
      pending = 0;
      waitingBytes = 0;
      named = 0;
      lastTrim = now;
      hold.unlock();
      const ZORMemoryHandBack::AllocatorFigures before = ZORMemoryHandBack::allocatorFigures();
      trimCall.load()(0);
      traceTrim(trims.fetch_add(1, std::memory_order_relaxed) + 1, before);
      ZORThreadCaches::handBack();
      hold.lock();
      // Freed while it ran, so much may wait again: the next turn trims.
      prompt.store(overPrompt(), std::memory_order_release);
      trimmed.notify_all();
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

std::uint64_t ZORMemoryHandBack::drawer() noexcept {
  thread_local const std::uint64_t self = lastDrawer.fetch_add(1, std::memory_order_relaxed) + 1;
  return self;
}

void ZORMemoryHandBack::freed(std::size_t bytes, std::uint64_t drawer) noexcept { note(bytes, drawer); }

void ZORMemoryHandBack::freedForGood(std::size_t bytes) noexcept { note(bytes, 0); }

void ZORMemoryHandBack::note(std::size_t bytes, std::uint64_t drawer) noexcept {
  Trimmer& t = trimmer();
  bool due = false;
  int notStarted = 0;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(t.mutex);
    const bool wasDue = t.pending >= kThresholdBytes;
    t.pending += bytes;
    t.waitingBytes += bytes;
    if (drawer != 0) {
      if (Trimmer::Waiting* own = t.find(drawer))
        own->bytes += bytes;
      else if (t.named < Trimmer::kDrawers)
        t.drawers[t.named++] = {drawer, bytes};
      t.namedFrees.fetch_add(1, std::memory_order_release);
    }
    t.lastFreed = Clock::now();
    due = t.pending >= kThresholdBytes;
    if (due && !t.started) {
      // Pending stays as it is: the thread that starts later trims it.
      notStarted = startTrimmer(t);
      t.started = notStarted == 0;
    }
    // Draws wait only for a thread that is there to trim.
    if (t.started && t.overPrompt()) t.prompt.store(true, std::memory_order_release);
    // A batch puts blocks back frame by frame: once due, the thread looks
    // again on its own within half a second, and is woken only when a
    // trim can no longer wait.
    wake = due && (!wasDue || t.overPrompt());
  }
  if (notStarted != 0) traceNotStarted(notStarted);
  if (wake) t.wake.notify_one();
}

void ZORMemoryHandBack::retaken(std::size_t bytes) noexcept {
  // The number of named frees at which this thread last found nothing of
  // its own waiting: none was named to it since.
  thread_local std::uint64_t foundNone = ~std::uint64_t{0};
  // Draws not yet counted, and the number of named frees when the first
  // of them came. Counted a mebibyte at a time, not a lock a draw: what
  // waits reads up to that much high meanwhile. At once when a free was
  // named since, so a draw made before a free is rarely set against it
  // (and then by less than a mebibyte).
  thread_local std::size_t uncounted = 0;
  thread_local std::uint64_t uncountedFrom = 0;
  if (bytes == 0) return;
  Trimmer& t = trimmer();
  const std::uint64_t frees = t.namedFrees.load(std::memory_order_acquire);
  if (frees == foundNone) return;
  if (uncounted == 0) uncountedFrom = frees;
  // Granted draws: within the batches' ceiling, so the sum cannot wrap.
  uncounted += bytes;
  if (uncounted < kRetakeStep && frees == uncountedFrom) return;
  const std::size_t draws = std::exchange(uncounted, 0);
  const std::uint64_t self = drawer();
  std::lock_guard<std::mutex> hold(t.mutex);
  Trimmer::Waiting* own = t.find(self);
  if (own) {
    const std::size_t taken = std::min(draws, own->bytes);
    own->bytes -= taken;
    t.waitingBytes -= taken;
    if (t.prompt.load(std::memory_order_relaxed) && !t.overPrompt()) {
      // Taken again before the trim came: no draw need wait for it.
      t.prompt.store(false, std::memory_order_release);
      t.trimmed.notify_all();
    }
    if (own->bytes != 0) return;
    *own = t.drawers[--t.named];
  }
  foundNone = t.namedFrees.load(std::memory_order_relaxed);
}

void ZORMemoryHandBack::awaitPromptTrim() noexcept {
  Trimmer& t = trimmer();
  if (!t.prompt.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> hold(t.mutex);
  t.trimmed.wait_for(hold, std::chrono::milliseconds(kPromptWaitMilliseconds.load()),
                     [&t] { return !t.prompt.load(std::memory_order_relaxed); });
}

std::size_t ZORMemoryHandBack::waiting() {
  Trimmer& t = trimmer();
  std::lock_guard<std::mutex> hold(t.mutex);
  return t.waitingBytes;
}

ZORMemoryHandBack::AllocatorFigures ZORMemoryHandBack::allocatorFigures() noexcept {
  AllocatorFigures figures;
  if (!ZORHeapBlocks::sizeClasses() || mallctl == nullptr) return figures;
  // The statistics are a snapshot taken at each new epoch.
  std::uint64_t epoch = 1;
  std::size_t length = sizeof(epoch);
  if (mallctl("epoch", &epoch, &length, &epoch, length) != 0) return figures;
  figures.known = true;
  figures.allocated = statistic("stats.allocated");
  figures.active = statistic("stats.active");
  figures.resident = statistic("stats.resident");
  // 4096: every arena's, as for the purge.
  figures.cached = statistic("stats.arenas.4096.tcache_bytes");
  return figures;
}

std::size_t ZORMemoryHandBack::trims() { return trimmer().trims.load(std::memory_order_relaxed); }

ZORMemoryHandBack::CreateCall ZORMemoryHandBack::setCreateCall(CreateCall call) {
  return createCall.exchange(call ? call : &pthread_create);
}

ZORMemoryHandBack::TrimCall ZORMemoryHandBack::setTrimCall(TrimCall call) {
  return trimCall.exchange(call ? call : &trimHeap);
}
