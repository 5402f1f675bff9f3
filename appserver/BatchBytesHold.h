// The memory one collector batch (or remote answer) holds, drawn on the
// process's budget of batch bytes from the batch's first frame until its
// samples are filed: each frame as it is read, each sample it keeps as it
// lies decoded (the drawer counts it).
//
// Every holder is granted up to a fair share, the budget divided among the
// batches holding bytes at that moment, whatever the others hold: a peer
// that answers a poll with a budget's worth of frames and then goes silent
// cannot starve the other servers. A grant within its share may carry the
// total past the budget; the holders holding the most are then asked to end
// until what the others hold is back within the budget. A batch past its
// share when the total would pass the budget is refused.
//
// A holder asked to end gives its bytes back at once, silent or not: while
// its batch is read, the hold knows the batch's connection (wakeBy), and
// the request to end interrupts it, which wakes the hold's own thread from
// its read; that thread ends the batch and releases. So the holders not
// asked to end never hold more than the budget together.
//
// Whatever the grants, the total never passes ceiling(): the budget and
// half of it, the largest share one holder can have while another holds
// bytes. A grant within its share that would pass it waits, for at most
// askedToEndWait, for the holders asked to end to give their bytes back
// (they were just woken); it is refused only when they do not in time,
// such as a holder still filing a finished batch.
//
// Lock: the registry mutex is a leaf; nothing is traced and no other lock is
// taken under it. An asked holder's connection is interrupted under it:
// that is what keeps the connection alive across the call (the hold's
// thread clears it under the mutex before the connection may go), and
// interrupting takes no lock and traces nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class ZORSocketConnection;

class ZORBatchBytesHold {
 public:
  // The budget of every batch of the process together. Tests lower it.
  static inline std::atomic<std::size_t> budget{std::size_t{1} << 30};
  // How long a grant within its share waits at the ceiling for holders
  // asked to end. A woken reader gives its bytes back within milliseconds;
  // the bound is for a holder that is filing its batch. Tests change it.
  static inline std::atomic<std::chrono::milliseconds::rep> askedToEndWait{2000};

  enum class Refusal {
    None,
    PastShare,  // this batch holds more than its share and the total is at the budget
    AskedToEnd,  // it held the most when the total passed the budget
    AtCeiling,  // the batches held reach ceiling() and those asked to end did not give theirs back in time
  };

  ZORBatchBytesHold() = default;
  ZORBatchBytesHold(ZORBatchBytesHold&& other) noexcept;
  ZORBatchBytesHold& operator=(ZORBatchBytesHold&& other) noexcept;
  ~ZORBatchBytesHold();

  // Draws n more bytes, all or none; on false refusal() says why, and the
  // batch is to end: nothing more is granted until release().
  bool take(std::size_t n);
  // Gives n of the bytes held back (a block freed while the batch goes
  // on, such as a frame buffer that grew), freed in the drawer's arena as
  // release() frees the rest (ZORMemoryHandBack); the batch is otherwise
  // as it was: one refused or asked to end stays so.
  void putBack(std::size_t n);
  // Gives every byte back; the hold may then draw again as a new batch.
  void release();
  // The same for a batch that ended without being filed: its memory, freed
  // for good, is handed back to the system sooner (ZORMemoryHandBack).
  void releaseUnfiled();
  std::size_t bytes() const;
  Refusal refusal() const { return refusal_; }
  // Why a refused holder ends, as its trace line says it; empty for None.
  static const char* reasonOf(Refusal refusal);

  // While the batch is read from connection, a request to end it
  // interrupts the connection. The caller keeps the connection alive until
  // it calls wakeBy(nullptr), which it does before the batch's read ends.
  void wakeBy(ZORSocketConnection* connection);
  // Whether this batch was asked to end; if so refusal() says it, as a
  // refused take would. For a read the request to end has woken.
  bool askedToEnd();

  // Bytes drawn by every batch of the process.
  static std::size_t inUse() { return inUse_.load(std::memory_order_relaxed); }
  // What every batch together never passes.
  static std::size_t ceiling();
  // Batches holding bytes now, each counted in every share. For tests.
  static std::size_t holders();
  // Grants waiting at the ceiling now. For tests.
  static std::size_t waitingAtCeiling() { return waiting_.load(std::memory_order_relaxed); }

  // The holder as the budget's registry knows it.
  struct Entry;

 private:
  Entry& entry();
  // Gives every byte back to the budget; the bytes given, and in drawer
  // the thread whose arena holds them.
  std::size_t giveBack(std::uint64_t* drawer = nullptr);

  // The holder as the registry knows it; it stays put when the hold moves.
  Entry* entry_ = nullptr;
  Refusal refusal_ = Refusal::None;
  static inline std::atomic<std::size_t> inUse_{0};
  static inline std::atomic<std::size_t> waiting_{0};
};
