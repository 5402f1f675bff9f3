// Hands the memory that large batches freed back to the system.
//
// The arena of the thread that decoded a batch keeps what the batch freed;
// a trim gives it back, and the next batch faults every page in again. A
// trim after each batch made page faults most of the cost of ingest, so the
// trim runs on a thread of its own, once kThresholdBytes of batch frames
// were freed since the last one, and at most once every kIntervalSeconds: a
// server that files a batch a second pays the faults once a minute, and
// memory freed after a burst still goes back within the minute.
//
// Lock: mutex_ is a leaf; nothing is traced under it.
#pragma once

#include <atomic>
#include <cstddef>

class ZORMemoryHandBack {
 public:
  static constexpr std::size_t kThresholdBytes = std::size_t{64} << 20;
  // Tests shorten it.
  static inline std::atomic<long> kIntervalSeconds{60};

  // Counts bytes a batch gave back; starts or wakes the trimming thread
  // once enough is pending. Takes no agent lock; cheap when nothing is due.
  static void freed(std::size_t bytes);
  // Trims done since the process began.
  static std::size_t trims();
};
