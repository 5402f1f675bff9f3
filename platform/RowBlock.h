// The storage of a request's rows.
//
// Small blocks live on the heap and grow by copying, which costs nothing
// there. Past kRowBlockHeapBytes the block moves once into an address range
// reserved up to the request's ceiling: mapped without a reservation of swap,
// advised for huge pages, committed by the kernel only as rows are written.
// From then on it grows without moving or copying what it holds, so a
// request of 100,000 rows does not copy them at every doubling. A freed range
// is kept for the next large block (two at most, the others go back to the
// system), so answers that follow one another write into memory the process
// already has instead of faulting in new pages.
#pragma once

#include <cstddef>

constexpr std::size_t kRowBlockHeapBytes = 4u * 1024u * 1024u;

class ctira_RowBlock {
 public:
  ctira_RowBlock() = default;
  ~ctira_RowBlock();
  ctira_RowBlock(ctira_RowBlock&& other) noexcept;
  ctira_RowBlock& operator=(ctira_RowBlock&& other) noexcept;
  ctira_RowBlock(const ctira_RowBlock&) = delete;
  ctira_RowBlock& operator=(const ctira_RowBlock&) = delete;

  // Room for `bytes` in all, of which the first `kept` are kept; never more
  // than `ceiling`. False, with the block as it was, when the room cannot be
  // had.
  bool reserve(std::size_t bytes, std::size_t kept, std::size_t ceiling);

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  bool mapped() const { return mappedBytes_ != 0; }
  void clear();

 private:
  bool moveToRange(std::size_t kept, std::size_t ceiling);

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t mappedBytes_ = 0;  // of the reserved range, 0 on the heap
};
