// Hands the memory that large batches freed back to the system.
//
// The arena of the thread that decoded a batch keeps what the batch freed;
// a trim gives it back, and the next batch faults every page in again. A
// trim after each batch made page faults most of the cost of ingest, so the
// trim runs on a thread of its own, once kThresholdBytes of batch frames
// were freed since the last one: as soon as the batches have been quiet
// (none held, none given back) for kQuietMilliseconds, and while they keep
// coming at most once every kIntervalSeconds, unless more than kPromptBytes
// wait (waiting()). Back-to-back batches of one thread pay the faults once
// a minute; an agent that has filed its batches gives the memory back
// within a few seconds.
//
// What waits is what was freed and no batch is about to take again. A
// batch's memory stays in the arena of the thread that drew its bytes (its
// drawer), and only that thread's later draws take it again: each draw of a
// thread first takes back what waits of its own, what its batch put back
// while it went on (a frame's decode, a buffer's outgrown block) as well as
// what its last batch freed. A batch filed on another thread, memory freed
// for good (a batch that ended unfiled, emptied abbreviations) and what a
// thread that is gone left wait until a trim.
// While a trim past kPromptBytes is due or running, draws wait for it
// (awaitPromptTrim), so the batches held and what waits never pass the
// batches' ceiling and kPromptBytes together.
//
// The thread starts with the first free that is due, inside a batch hold's
// noexcept release: a process out of threads (a container out of pids)
// then hands nothing back, and each later free that is due tries to start
// it again. Why nothing was handed back is traced once a minute.
//
// Each trim is traced (0x10) with what the allocator itself says the
// process holds, where it keeps such figures (jemalloc): what was freed into
// threads' caches and what waits in arenas is counted there, not modelled.
//
// Lock: the trimmer's mutex is a leaf; nothing is traced under it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class ZORMemoryHandBack {
 public:
  static constexpr std::size_t kThresholdBytes = std::size_t{64} << 20;
  // At most so much waits: past it, it is handed back at once, batches
  // coming or not.
  static constexpr std::size_t kPromptBytes = std::size_t{256} << 20;
  // Tests shorten them.
  static inline std::atomic<long> kIntervalSeconds{60};
  static inline std::atomic<long> kQuietMilliseconds{2000};

  // The calling thread's number as a drawer; never 0, never reused.
  static std::uint64_t drawer() noexcept;

  // Counts bytes a filed batch gave back, or a block a batch put back
  // while it went on, freed in its drawer's arena (0: nobody's, as
  // freedForGood); starts or wakes the trimming thread once enough is
  // pending. Takes no agent lock; cheap when nothing is due.
  // Never throws: a thread that cannot start leaves the bytes pending.
  static void freed(std::size_t bytes, std::uint64_t drawer = ZORMemoryHandBack::drawer()) noexcept;
  // The same for memory nothing is about to take again: a batch or answer
  // that ended without being filed, a server's emptied abbreviations.
  static void freedForGood(std::size_t bytes) noexcept;
  // The calling thread draws bytes for a batch: they come first from what
  // waits in its own arena. Counted kRetakeStep at a time.
  static void retaken(std::size_t bytes) noexcept;
  static constexpr std::size_t kRetakeStep = std::size_t{1} << 20;
  // Before a draw: returns once no trim past kPromptBytes is due, or once
  // the trimmer has had kPromptWaitMilliseconds for it. At once when none
  // is due, or when no trimming thread runs.
  static void awaitPromptTrim() noexcept;
  static inline std::atomic<long> kPromptWaitMilliseconds{2000};

  // Freed and not taken again since the last trim.
  static std::size_t waiting();

  // What the allocator says the process holds, in bytes, refreshed by the
  // call: blocks in use, the pages they lie on, the pages resident, and the
  // blocks that threads' caches keep. known is false where the allocator
  // gives no such figures (the C library's); then all are 0.
  struct AllocatorFigures {
    bool known = false;
    std::size_t allocated = 0;
    std::size_t active = 0;
    std::size_t resident = 0;
    std::size_t cached = 0;
  };
  static AllocatorFigures allocatorFigures() noexcept;
  // Trims done since the process began.
  static std::size_t trims();

  // The creation call of the trimming thread (pthread_create); tests
  // replace it to refuse a thread. Returns the call it replaces.
  using CreateCall = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static CreateCall setCreateCall(CreateCall call);
  // The trim itself (malloc_trim); tests replace it to hold a trim open.
  using TrimCall = int (*)(std::size_t);
  static TrimCall setTrimCall(TrimCall call);

 private:
  static void note(std::size_t bytes, std::uint64_t drawer) noexcept;
};
