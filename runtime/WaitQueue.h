// A FIFO of waiting requests. Each request owns its node (a local of the
// waiting call), so queueing never allocates and a post wakes exactly that
// request. Guarded by the owner's mutex.
#pragma once

#include "runtime/Event.h"

struct ZORWaitNode {
  ZOREvent event;
  ZORWaitNode* previous = nullptr;
  ZORWaitNode* next = nullptr;
  bool queued = false;
};

class ZORWaitQueue {
 public:
  bool empty() const { return head_ == nullptr; }
  int size() const { return size_; }

  void append(ZORWaitNode& node) {
    node.previous = tail_;
    node.next = nullptr;
    if (tail_)
      tail_->next = &node;
    else
      head_ = &node;
    tail_ = &node;
    node.queued = true;
    ++size_;
  }

  // Takes the node off; nothing when it is not queued.
  void remove(ZORWaitNode& node) {
    if (!node.queued) return;
    if (node.previous)
      node.previous->next = node.next;
    else
      head_ = node.next;
    if (node.next)
      node.next->previous = node.previous;
    else
      tail_ = node.previous;
    node.previous = node.next = nullptr;
    node.queued = false;
    --size_;
  }

  // Takes the first node off and posts it; false when empty.
  bool postFirst() {
    ZORWaitNode* node = head_;
    if (!node) return false;
    remove(*node);
    node->event.post();
    return true;
  }

  void postAll() {
    while (postFirst()) {
    }
  }

 private:
  ZORWaitNode* head_ = nullptr;
  ZORWaitNode* tail_ = nullptr;
  int size_ = 0;
};
