// A byte budget shared by up to a fixed number of holders, each drawing
// through its own Account.
//
// The share rule: a holder may always hold its share (limit / holders),
// whatever the others hold, so the holders that came first cannot take it
// all. Beyond its share a holder draws only while the process is below the
// limit. A draw refused at the limit asks the account's room maker to free
// what holders that no longer need their room still hold, then tries once
// more. With at most `holders` accounts the shares can take the process past
// the limit by at most the limit again.
//
// The counters are atomics and take no lock, so an account may draw and give
// back under any lock; the room maker runs under whatever lock the drawer
// holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

// Draws n from a budget's counter: always when the drawer is within its
// share, else only while the counter stays at or below limit. All or none.
bool zorDrawOnBudget(std::atomic<std::size_t>& inUse, std::size_t limit, std::size_t n, bool withinShare);

// The bound on room makers' walks. A walk costs a look at every holder, and
// a refused draw asks for one: without a bound, every item of a flood past
// the budget would walk. A walk that found nothing to free says so with the
// round it started in; no further walk is worth making until a holder lets
// go of its room (a new round) or the idle time passes. A walk never frees
// the walker's own room: one that found nothing else says so for its
// walker alone, and any other walker may still take that room. Hints only:
// a stale answer costs one walk, or one refused draw within that time.
class ZORWalkHint {
 public:
  constexpr explicit ZORWalkHint(long long idleMilliseconds) : idleMilliseconds_(idleMilliseconds) {}
  ZORWalkHint(const ZORWalkHint&) = delete;
  ZORWalkHint& operator=(const ZORWalkHint&) = delete;

  std::uint64_t round() const { return round_.load(std::memory_order_acquire); }
  void newRound() { round_.fetch_add(1, std::memory_order_acq_rel); }
  // Starts a new round only when a walk's "nothing left" stands for the
  // current one, so a holder that draws again and again does not write the
  // shared round each time.
  void endNothingLeft() {
    if (nothingLeftRound_.load(std::memory_order_acquire) == round()) newRound();
  }
  // Whether a walk by walker may free anything.
  bool walkMayFindRoom(const void* walker = nullptr) const;
  // A walk that started in round found nothing to free; keptBy, when not
  // null, is its walker, which kept room of its own.
  void nothingLeftToFree(std::uint64_t round, const void* keptBy = nullptr);
  // The walks made, for tests: a walker counts each one it starts.
  void walkStarted() { walks_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t walksStarted() const { return walks_.load(std::memory_order_relaxed); }

 private:
  const long long idleMilliseconds_;
  std::atomic<std::uint64_t> round_{1};
  std::atomic<std::uint64_t> nothingLeftRound_{0};
  std::atomic<long long> nothingLeftUntil_{0};
  std::atomic<const void*> keptBy_{nullptr};
  std::atomic<std::uint64_t> walks_{0};
};

class ZORSharedBudget {
 public:
  // How long a walk that found nothing to free is believed without a new
  // round: a refused draw costs one walk at most, and none while it holds.
  static constexpr long long kIdleWalkMilliseconds = 1000;

  ZORSharedBudget(std::size_t limit, std::size_t holders)
      : limit_(limit), holders_(holders ? holders : 1), walks_(kIdleWalkMilliseconds) {}
  ZORSharedBudget(const ZORSharedBudget&) = delete;
  ZORSharedBudget& operator=(const ZORSharedBudget&) = delete;

  std::size_t limit() const { return limit_.load(std::memory_order_relaxed); }
  // For tests; what is drawn stays drawn.
  void setLimit(std::size_t limit) {
    limit_.store(limit, std::memory_order_relaxed);
    holderLeft();
  }
  std::size_t holders() const { return holders_; }
  std::size_t share() const { return limit() / holders_; }
  std::size_t inUse() const { return inUse_.load(std::memory_order_relaxed); }
  // Whether bytes more would fit below the limit now.
  bool roomFor(std::size_t bytes) const {
    const std::size_t used = inUse();
    const std::size_t max = limit();
    return used <= max && bytes <= max - used;
  }

  // The bound on room makers' walks (ZORWalkHint): a holder letting go of
  // its room starts a new round.
  std::uint64_t round() const { return walks_.round(); }
  void holderLeft() { walks_.newRound(); }
  bool walkMayFindRoom() const { return walks_.walkMayFindRoom(); }
  void nothingLeftToFree(std::uint64_t round) { walks_.nothingLeftToFree(round); }

  class Account {
   public:
    explicit Account(ZORSharedBudget& budget) : budget_(budget) {}
    ~Account() { give(held()); }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Draws the bytes, all or none, under the share rule; a draw refused at
    // the limit asks the room maker, then tries once more.
    bool take(std::size_t bytes);
    void give(std::size_t bytes);
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }
    ZORSharedBudget& budget() const { return budget_; }

    // Called with the refused draw's bytes; frees what other holders can
    // spare. It runs under whatever lock the drawer holds, so it must take
    // every further lock without waiting. Set before the first draw.
    using RoomMaker = std::function<void(std::size_t bytes)>;
    void setRoomMaker(RoomMaker maker) { roomMaker_ = std::move(maker); }

   private:
    bool tryTake(std::size_t bytes);

    ZORSharedBudget& budget_;
    std::atomic<std::size_t> held_{0};
    RoomMaker roomMaker_;
  };

 private:
  std::atomic<std::size_t> inUse_{0};
  std::atomic<std::size_t> limit_;
  const std::size_t holders_;
  ZORWalkHint walks_;
};
