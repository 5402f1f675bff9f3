// What the body of a frame being read draws on. A peer's length word says
// how much a frame will take, and a peer that sends half a body and holds
// keeps the buffer it grew: the connection asks before each block of a
// body is allocated, so memory a peer makes the agent keep is counted
// before it is taken, by whoever owns the read.
//
// Blocks are as the allocator lays them out (ZORHeapBlocks::of). A frame
// that completes keeps what it drew: the owner takes it over with the
// buffer. One that does not is freed, and its blocks are given back.
#pragma once

#include <cstddef>

class ZORFrameBudget {
 public:
  // Before a block of bytes is allocated for a body: 0 to go on, else the
  // return code the frame ends with (the connection is shut down, and no
  // socket-error message is issued: the owner says why).
  virtual unsigned draw(std::size_t bytes) = 0;
  // A block drawn before has been freed.
  virtual void giveBack(std::size_t bytes) = 0;

 protected:
  ~ZORFrameBudget() = default;
};
