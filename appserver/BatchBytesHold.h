// The frame bytes one collector batch holds, drawn on the process's budget
// of batch bytes from the batch's first frame until its samples are filed.
//
// Every holder is granted up to a fair share, the budget divided among the
// batches holding bytes at that moment, whatever the others hold: a peer
// that answers a poll with a budget's worth of frames and then goes silent
// cannot starve the other servers. A grant within its share may carry the
// total past the budget; the holders holding the most are then asked to end
// (their own collection thread sees it at their next frame) until what the
// others hold is back within the budget. A batch past its share when the
// total would pass the budget is refused. Whatever the grants, the total
// never passes ceiling(): the budget and half of it, the largest share one
// holder can have while another holds bytes. A silent holder asked to end
// keeps its bytes until its collector's time-out, so without that ceiling
// each newcomer's share would pile on it.
//
// Lock: the registry mutex is a leaf; nothing is traced and no other lock is
// taken under it.
#pragma once

#include <atomic>
#include <cstddef>

class ZORBatchBytesHold {
 public:
  // The budget of every batch of the process together. Tests lower it.
  static inline std::atomic<std::size_t> budget{std::size_t{1} << 30};

  enum class Refusal {
    None,
    PastShare,  // this batch holds more than its share and the total is at the budget
    AskedToEnd,  // it held the most when the total passed the budget
    AtCeiling,  // the batches held reach ceiling()
  };

  ZORBatchBytesHold() = default;
  ZORBatchBytesHold(ZORBatchBytesHold&& other) noexcept;
  ZORBatchBytesHold& operator=(ZORBatchBytesHold&& other) noexcept;
  ~ZORBatchBytesHold();

  // Draws n more bytes, all or none; on false refusal() says why, and the
  // batch is to end: nothing more is granted until release().
  bool take(std::size_t n);
  // Gives every byte back; the hold may then draw again as a new batch.
  void release();
  std::size_t bytes() const;
  Refusal refusal() const { return refusal_; }

  // Bytes drawn by every batch of the process.
  static std::size_t inUse() { return inUse_.load(std::memory_order_relaxed); }
  // What every batch together never passes.
  static std::size_t ceiling();

  // The holder as the budget's registry knows it.
  struct Entry;

 private:
  // The holder as the registry knows it; it stays put when the hold moves.
  Entry* entry_ = nullptr;
  Refusal refusal_ = Refusal::None;
  static inline std::atomic<std::size_t> inUse_{0};
};
