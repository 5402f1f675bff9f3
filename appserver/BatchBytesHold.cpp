#include "appserver/BatchBytesHold.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "appserver/MemoryHandBack.h"
#include "transport/SocketConnection.h"

struct ZORBatchBytesHold::Entry {
  std::size_t bytes = 0;    // written by the hold's own thread, under the registry mutex
  bool askedToEnd = false;  // under the registry mutex
  ZORSocketConnection* wake = nullptr;  // under the registry mutex: where its batch is read from
  // Under the registry mutex: the thread whose arena its memory lies in,
  // the first to draw since the last release (ZORMemoryHandBack::drawer).
  std::uint64_t drawer = 0;
};

namespace {

// The batches holding bytes now. A handful: one per server reading a batch.
struct Registry {
  std::mutex mutex;
  // Notified when bytes are given back or a holder is asked to end: grants
  // waiting at the ceiling look again.
  std::condition_variable changed;
  std::vector<ZORBatchBytesHold::Entry*> holders;  // under mutex
  std::size_t total = 0;                           // under mutex
  std::size_t askedBytes = 0;  // under mutex: held by holders asked to end
};

Registry& registry() {
  // Never destroyed: holds of servers still reading may outlive statics.
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

ZORBatchBytesHold::ZORBatchBytesHold(ZORBatchBytesHold&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)), refusal_(std::exchange(other.refusal_, Refusal::None)) {}

ZORBatchBytesHold& ZORBatchBytesHold::operator=(ZORBatchBytesHold&& other) noexcept {
  if (this != &other) {
    release();
    delete entry_;
    entry_ = std::exchange(other.entry_, nullptr);
    refusal_ = std::exchange(other.refusal_, Refusal::None);
  }
  return *this;
}

ZORBatchBytesHold::~ZORBatchBytesHold() {
  release();
  delete entry_;
}

ZORBatchBytesHold::Entry& ZORBatchBytesHold::entry() {
  if (!entry_) entry_ = new Entry;
  return *entry_;
}

std::size_t ZORBatchBytesHold::bytes() const { return entry_ ? entry_->bytes : 0; }

std::size_t ZORBatchBytesHold::ceiling() {
  const std::size_t limit = budget.load(std::memory_order_relaxed);
  return limit + limit / 2;
}

std::size_t ZORBatchBytesHold::holders() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  return r.holders.size();
}

void ZORBatchBytesHold::wakeBy(ZORSocketConnection* connection) {
  if (!connection && !entry_) return;
  Entry& self = entry();
  std::lock_guard<std::mutex> hold(registry().mutex);
  self.wake = connection;
}

bool ZORBatchBytesHold::askedToEnd() {
  if (refusal_ == Refusal::AskedToEnd) return true;
  if (!entry_) return false;
  std::lock_guard<std::mutex> hold(registry().mutex);
  if (!entry_->askedToEnd) return false;
  refusal_ = Refusal::AskedToEnd;
  return true;
}

bool ZORBatchBytesHold::take(std::size_t n) {
  if (refusal_ != Refusal::None) return false;
  if (n == 0) return true;
  Entry& self = entry();
  // Past a hand-back's figure, nothing more is drawn until it is handed
  // back: what waits and what is held stay within their sum.
  ZORMemoryHandBack::awaitPromptTrim();
  Registry& r = registry();
  std::unique_lock<std::mutex> hold(r.mutex);
  const std::size_t limit = budget.load(std::memory_order_relaxed);
  const std::size_t top = ceiling();
  std::optional<std::chrono::steady_clock::time_point> waitEnds;
  bool granted = false;
  for (;;) {
    if (self.askedToEnd) {
      refusal_ = Refusal::AskedToEnd;
      return false;
    }
    const std::size_t count = r.holders.size() + (self.bytes == 0 ? 1 : 0);
    const std::size_t share = limit / count;
    const bool withinShare = n <= share && self.bytes <= share - n;
    const bool withinBudget = n <= limit && r.total <= limit - n;
    if (!withinBudget && !withinShare) {
      refusal_ = Refusal::PastShare;
      return false;
    }
    if (n <= top && r.total <= top - n) {
      if (self.bytes == 0) r.holders.push_back(&self);
      if (self.drawer == 0) self.drawer = ZORMemoryHandBack::drawer();
      self.bytes += n;
      r.total += n;
      inUse_.store(r.total, std::memory_order_relaxed);
      granted = true;
      break;
    }
    // At the ceiling within its share: the holders not asked to end hold
    // at most the budget, so the room is held by holders asked to end,
    // which are giving it back now. Wait for them, not for ever.
    const bool roomOnceGivenBack = withinShare && r.askedBytes > 0 && r.total - r.askedBytes <= top - n;
    if (!roomOnceGivenBack) break;
    const auto now = std::chrono::steady_clock::now();
    if (!waitEnds) waitEnds = now + std::chrono::milliseconds(askedToEndWait.load(std::memory_order_relaxed));
    if (now >= *waitEnds) break;
    waiting_.fetch_add(1, std::memory_order_relaxed);
    r.changed.wait_until(hold, *waitEnds);
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (!granted) refusal_ = Refusal::AtCeiling;
  // Past the budget, the holders of the most end, until what the others
  // hold fits it again. A holder within its share is never one of them.
  bool asked = false;
  while (r.total - r.askedBytes > limit) {
    Entry* most = nullptr;
    for (Entry* other : r.holders)
      if (other != &self && !other->askedToEnd && (!most || other->bytes > most->bytes)) most = other;
    if (!most) break;
    most->askedToEnd = true;
    r.askedBytes += most->bytes;
    // Its thread, perhaps waiting for a frame that never comes, wakes now.
    if (most->wake) most->wake->interrupt();
    asked = true;
  }
  if (asked) r.changed.notify_all();
  hold.unlock();
  // After the registry's leaf mutex: the hand-back's is a leaf too.
  if (granted) ZORMemoryHandBack::retaken(n);
  return granted;
}

void ZORBatchBytesHold::putBack(std::size_t n) {
  if (!entry_ || n == 0) return;
  std::uint64_t drawer = 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    Entry& self = *entry_;
    n = std::min(n, self.bytes);
    if (n == 0) return;
    self.bytes -= n;
    r.total -= n;
    if (self.askedToEnd) r.askedBytes -= n;
    // A holder of nothing is no holder: the next take enters it again.
    if (self.bytes == 0) r.holders.erase(std::find(r.holders.begin(), r.holders.end(), &self));
    // The thread whose arena holds the block; it stays the batch's drawer
    // until the release.
    drawer = self.drawer;
    inUse_.store(r.total, std::memory_order_relaxed);
    r.changed.notify_all();
  }
  // Freed in its drawer's arena like a filed batch's memory: every draw
  // was counted as taken again, so a block put back and not counted freed
  // would hide as much of what waits, and a batch that puts back most of
  // what it drew would never bring a trim.
  ZORMemoryHandBack::freed(n, drawer);
}

void ZORBatchBytesHold::release() {
  std::uint64_t drawer = 0;
  if (const std::size_t freed = giveBack(&drawer); freed != 0) ZORMemoryHandBack::freed(freed, drawer);
}

void ZORBatchBytesHold::releaseUnfiled() {
  if (const std::size_t freed = giveBack(); freed != 0) ZORMemoryHandBack::freedForGood(freed);
}

std::size_t ZORBatchBytesHold::giveBack(std::uint64_t* drawer) {
  refusal_ = Refusal::None;
  if (!entry_) return 0;
  if (entry_->bytes == 0) {
    // Only this hold draws or gives back its bytes, so none held means it
    // is no holder another grant could ask to end; the flag is still the
    // registry's to guard.
    std::lock_guard<std::mutex> hold(registry().mutex);
    entry_->askedToEnd = false;
    return 0;
  }
  std::size_t freed = 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    Entry& self = *entry_;
    freed = std::exchange(self.bytes, 0);
    const std::uint64_t drew = std::exchange(self.drawer, 0);
    if (drawer) *drawer = drew;
    r.total -= freed;
    if (self.askedToEnd) r.askedBytes -= freed;
    self.askedToEnd = false;
    r.holders.erase(std::find(r.holders.begin(), r.holders.end(), &self));
    inUse_.store(r.total, std::memory_order_relaxed);
    r.changed.notify_all();
  }
  return freed;
}

const char* ZORBatchBytesHold::reasonOf(Refusal refusal) {
  switch (refusal) {
    case Refusal::PastShare:
      return "it holds more than its share of it";
    case Refusal::AskedToEnd:
      return "it held the most when other holders' shares passed it";
    case Refusal::AtCeiling:
      return "the batches of all servers hold one and a half times it";
    case Refusal::None:
      break;
  }
  return "";
}
