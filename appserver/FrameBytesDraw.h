// A frame budget (transport/FrameBudget.h) over a batch hold: the body of
// a frame being read on a collector or remote-program connection draws on
// the process's budget of batch bytes block by block, before each block is
// allocated, so half-sent frames held open count like the batches they
// begin, and end by the same rule (the holders of the most end first, their
// reads woken through the hold's wakeBy).
//
// What a completed frame drew stays drawn: its owner takes it over
// (takeFrame) as the frame's own charge, so a frame is charged once,
// while it is read and after.
#pragma once

#include <cstddef>
#include <functional>

#include "appserver/BatchBytesHold.h"
#include "transport/FrameBudget.h"
#include "transport/SocketConnection.h"

class ZORFrameBytesDraw final : public ZORFrameBudget {
 public:
  // What a draw costs the batch: 0 or the code that ends it, as the batch
  // charges its own bytes (its cap and the hold).
  using Charge = std::function<unsigned(std::size_t bytes)>;

  // Draws on held with charge, or with held.take, ending with refusedCode.
  ZORFrameBytesDraw(ZORBatchBytesHold& held, Charge charge) : held_(held), charge_(std::move(charge)) {}
  ZORFrameBytesDraw(ZORBatchBytesHold& held, unsigned refusedCode) : held_(held), refusedCode_(refusedCode) {}

  unsigned draw(std::size_t bytes) override {
    const unsigned code = charge_ ? charge_(bytes) : held_.take(bytes) ? 0u : refusedCode_;
    if (code == 0) frame_ += bytes;
    return code;
  }
  void giveBack(std::size_t bytes) override {
    held_.putBack(bytes);
    frame_ -= bytes < frame_ ? bytes : frame_;
  }
  // What the frame just read still holds drawn, which its owner charges it
  // from now on; 0 for the next frame.
  std::size_t takeFrame() {
    const std::size_t bytes = frame_;
    frame_ = 0;
    return bytes;
  }

 private:
  ZORBatchBytesHold& held_;
  Charge charge_;
  unsigned refusedCode_ = 0;
  std::size_t frame_ = 0;
};

// Sets a connection's frame budget for a scope, and clears it on every way out.
class ZORFrameBudgetScope {
 public:
  ZORFrameBudgetScope(ZORSocketConnection& connection, ZORFrameBudget& budget) : connection_(connection) {
    connection_.setFrameBudget(&budget);
  }
  ~ZORFrameBudgetScope() { connection_.setFrameBudget(nullptr); }
  ZORFrameBudgetScope(const ZORFrameBudgetScope&) = delete;
  ZORFrameBudgetScope& operator=(const ZORFrameBudgetScope&) = delete;

 private:
  ZORSocketConnection& connection_;
};
