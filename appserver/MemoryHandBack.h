// Hands the memory that large batches freed back to the system.
//
// The arena of the thread that decoded a batch keeps what the batch freed;
// a trim gives it back, and the next batch faults every page in again. A
// trim after each batch made page faults most of the cost of ingest, so the
// trim runs on a thread of its own, once kThresholdBytes of batch frames
// were freed since the last one: as soon as the batches have been quiet
// (none held, none given back) for kQuietMilliseconds, and while they keep
// coming at most once every kIntervalSeconds, unless kPromptBytes freed for
// good are pending. Back-to-back batches pay the faults once a minute or once per
// kPromptBytes; an agent that has filed its batches gives the memory back
// within a few seconds.
//
// The thread starts with the first free that is due, inside a batch hold's
// noexcept release: a process out of threads (a container out of pids)
// then hands nothing back, and each later free that is due tries to start
// it again. Why nothing was handed back is traced once a minute.
//
// Lock: the trimmer's mutex is a leaf; nothing is traced under it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

class ZORMemoryHandBack {
 public:
  static constexpr std::size_t kThresholdBytes = std::size_t{64} << 20;
  // So much freed for good (freedForGood) is handed back at once, batches
  // coming or not: a peer whose batches end at their cap one after the
  // other would otherwise leave up to a minute's worth of them in the
  // arenas, on top of what the batches held meanwhile may take. Memory a
  // filed batch frees is not counted here: the next batch of its thread
  // takes it again, and a trim would only make that batch fault it in.
  static constexpr std::size_t kPromptBytes = std::size_t{256} << 20;
  // Tests shorten them.
  static inline std::atomic<long> kIntervalSeconds{60};
  static inline std::atomic<long> kQuietMilliseconds{2000};

  // Counts bytes a batch gave back; starts or wakes the trimming thread
  // once enough is pending. Takes no agent lock; cheap when nothing is due.
  // Never throws: a thread that cannot start leaves the bytes pending.
  static void freed(std::size_t bytes) noexcept;
  // The same for memory nothing is about to take again: a batch or answer
  // that ended without being filed, a server's emptied abbreviations.
  static void freedForGood(std::size_t bytes) noexcept;
  // Trims done since the process began.
  static std::size_t trims();

  // The creation call of the trimming thread (pthread_create); tests
  // replace it to refuse a thread. Returns the call it replaces.
  using CreateCall = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static CreateCall setCreateCall(CreateCall call);

 private:
  static void note(std::size_t bytes, bool forGood) noexcept;
};
