#include "transport/StringAbbreviationTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/Trace.h"
#include "runtime/KeptMemory.h"
#include "runtime/Utilities.h"
#include "transport/KeyedHash.h"
#include "transport/StringAbbreviationSample.h"

static RAS1_Unit RAS1_unit{"ZORCSABT"};

namespace {

int traceLength(std::size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Peer text for a trace line, without the terminator the printable form
// would otherwise show.
ZORDebug_PrintUTF8 printable(const std::string& text) {
  return ZORDebug_PrintUTF8(text.c_str(), text.empty() ? 0 : traceLength(text.size()));
}

}  // namespace

// ---- Entry -------------------------------------------------------------------------------

std::uint32_t ZORStringAbbreviationTable::Entry::hashValueOf(std::string_view abbreviation) {
  if (abbreviation.empty()) return 0;
  std::size_t i = 1;
  const auto at = [&](std::size_t n) { return n < abbreviation.size() ? abbreviation[n] : '\0'; };
  while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  std::uint32_t value = 0;
  for (; at(i) >= '0' && at(i) <= '9'; ++i) value = value * 10u + static_cast<std::uint32_t>(at(i) - '0');
  return negative ? 0u - value : value;
}

ZORStringAbbreviationTable::Entry::Entry(const char* fullString, const char* abbreviation)
    : fullString_(fullString ? fullString : ""),
      abbreviation_(abbreviation ? abbreviation : ""),
      hashValue_(hashValueOf(abbreviation_)),
      keyedHash_(hashOf(abbreviation_)) {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_DUMP)) return;
  RAS1_Printf(RAS1_unit, __LINE__, "FullString has RWCString length: %d", traceLength(fullString_.size()));
  RAS1_Printf(RAS1_unit, __LINE__, "Abbreviation has RWCString length: %d", traceLength(abbreviation_.size()));
  const int hash = static_cast<int>(hashValue_);
  if (fullString && abbreviation)
    RAS1_Printf(RAS1_unit, __LINE__, "FullString: %s  Abbreviation: %s  HashValue: %d",
                printable(fullString_).c_str(), printable(abbreviation_).c_str(), hash);
  else if (fullString)
    RAS1_Printf(RAS1_unit, __LINE__, "FullString: %s  Abbreviation: NULL  HashValue: %d",
                printable(fullString_).c_str(), hash);
  else if (abbreviation)
    RAS1_Printf(RAS1_unit, __LINE__, "FullString: NULL  Abbreviation: %s  HashValue: %d",
                printable(abbreviation_).c_str(), hash);
  else
    RAS1_Printf(RAS1_unit, __LINE__, "FullString: NULL  Abbreviation: NULL  HashValue: %d", hash);
}

bool ZORStringAbbreviationTable::Entry::isEqual(const ZORCollectable* other) const {
  if (!other || other->isA() != ClassId) return false;
  return static_cast<const Entry*>(other)->abbreviation_ == abbreviation_;
}

// ---- Table -------------------------------------------------------------------------------

std::size_t ZORStringAbbreviationTable::hashOf(std::string_view abbreviation) noexcept {
  return static_cast<std::size_t>(ZORKeyedHash::hash(abbreviation));
}

ZORStringAbbreviationTable::ZORStringAbbreviationTable(unsigned buckets, std::size_t maxEntries,
                                                       std::size_t maxBytes)
    : map_(buckets),
      maxEntries_(std::min(maxEntries, kMaxAbbreviationEntries)),
      maxBytes_(std::min(maxBytes, kMaxAbbreviationBytes)),
      buckets_(buckets) {}

// Nobody else can hold the table while it is destroyed: the map goes with
// it, and the account gives back what the entries held.
ZORStringAbbreviationTable::~ZORStringAbbreviationTable() { cache_.store(nullptr, std::memory_order_relaxed); }

ZORSharedBudget& ZORStringAbbreviationTable::budget() {
  // Never destroyed: tables of servers still being torn down at the
  // process's exit give back to it.
  static auto* shared = new ZORSharedBudget(kMaxAbbreviationBytesTotal, kTablesSharing);
  return *shared;
}

std::optional<std::string> ZORStringAbbreviationTable::getFullStringForAbbreviation(
    const char* abbreviation) const {
  const std::string_view wanted = abbreviation ? std::string_view(abbreviation) : std::string_view();
  ZORLockGuard hold(lock_, ZORLock::Shared);
  if (!hold.held()) return std::nullopt;
  if (withdrawn(wanted)) return std::nullopt;
  const Entry* cached = cache_.load(std::memory_order_acquire);
  if (cached && cached->getAbbreviation() == wanted) return cached->getFullString();

  // The copy is made under the lock: a redefinition deletes the entry.
  const auto found = map_.find(wanted);
  if (found == map_.end()) {
    if (cached) cache_.store(nullptr, std::memory_order_release);
    return std::nullopt;
  }
  cache_.store(&*found, std::memory_order_release);
  return found->getFullString();
}

ZORStringAbbreviationTable::Entry* ZORStringAbbreviationTable::createAbbreviation(
    const ZORStringAbbreviationSample& sample, Refusal* why) {
  Refusal ignored = Defined;
  Refusal& refusal = why ? *why : ignored;
  refusal = Defined;
  // The entry outlives the batch that defines it.
  const ZORKeptMemory::Scope kept;
  // Measured, never copied: an overlong text is only ever refused.
  const std::size_t fullLength = std::strlen(sample.getFullString().c_str());
  // As an entry keeps it: up to its first NUL.
  const std::string_view abbreviation(sample.getAbbreviation().c_str());
  // A lock refused (raised or returned) leaves the earlier entry to be
  // removed by the next holder; meanwhile lookups miss it.
  std::optional<ZORLockGuard> hold;
  try {
    hold.emplace(lock_, ZORLock::Exclusive);
  } catch (...) {
    withdraw(abbreviation);
    throw;
  }
  if (!hold->held()) {
    withdraw(abbreviation);
    refusal = LockRefused;
    return nullptr;
  }
  applyWithdrawals();
  const auto existing = map_.find(abbreviation);
  if (fullLength > kMaxFullStringBytes) {
    refusal = FullStringTooLong;
    removeRefused(existing);
    traceOversize(sample.getAbbreviation(), fullLength);
    return nullptr;
  }
  std::optional<Entry> made;
  try {
    made.emplace(sample.getFullString().c_str(), sample.getAbbreviation().c_str());
  } catch (...) {
    // Out of memory for the copy: the definition is lost all the same.
    removeRefused(existing);
    throw;
  }
  Entry& entry = *made;

  const std::size_t entriesAfter = map_.size() + (existing == map_.end() ? 1 : 0);
  const std::size_t replaced = existing == map_.end() ? 0 : bytesOf(*existing);
  const std::size_t bytesAfter = bytes_ - replaced + bytesOf(entry);
  if (entriesAfter > maxEntries_ || bytesAfter > maxBytes_) {
    refusal = AtTableCap;
    removeRefused(existing);
    traceRefusal(entry, entriesAfter, bytesAfter);
    return nullptr;
  }
  // Only what the definition adds is drawn; a smaller redefinition gives
  // back once it has replaced the entry.
  if (bytesAfter > bytes_ && !account_.take(bytesAfter - bytes_)) {
    refusal = AtProcessBudget;
    removeRefused(existing);
    return nullptr;
  }

  cache_.store(nullptr, std::memory_order_release);
  // The replaced entry is taken out whole before the insert: a failed
  // insert leaves it out, as any refused definition does.
  Map::node_type replacedNode;
  if (existing != map_.end()) replacedNode = map_.extract(existing);
  // A set's elements are const for the sake of their hash; an entry's
  // abbreviation never changes once it is stored, so the table may hand
  // the entry out for writing.
  Entry* stored = nullptr;
  try {
    stored = &const_cast<Entry&>(*map_.insert(std::move(entry)).first);
  } catch (...) {
    if (bytesAfter > bytes_) account_.give(bytesAfter - bytes_);
    bytes_ -= replaced;
    account_.give(replaced);
    throw;
  }
  if (bytesAfter < bytes_) account_.give(bytes_ - bytesAfter);
  bytes_ = bytesAfter;
  cache_.store(stored, std::memory_order_release);
  return stored;
}

void ZORStringAbbreviationTable::removeRefused(Map::const_iterator refused) {
  // Kept, the entry would expand every later reference to a text its
  // collector no longer means; gone, they read as never defined.
  if (refused == map_.end()) return;
  cache_.store(nullptr, std::memory_order_release);
  const std::size_t given = bytesOf(*refused);
  map_.erase(refused);
  bytes_ -= given;
  account_.give(given);
}

void ZORStringAbbreviationTable::withdraw(std::string_view abbreviation) noexcept {
  std::lock_guard<std::mutex> hold(withdrawnMutex_);
  withdrawing_.store(true, std::memory_order_release);
  if (withdrawAll_) return;
  try {
    // A few short names are remembered; past them every entry reads as
    // withdrawn until the next holder empties the table.
    if (withdrawn_.size() < kMaxWithdrawn && abbreviation.size() <= kMaxWithdrawnBytes) {
      withdrawn_.emplace_back(abbreviation);
      return;
    }
  } catch (const std::bad_alloc&) {
  }
  withdrawAll_ = true;
}

bool ZORStringAbbreviationTable::withdrawn(std::string_view abbreviation) const {
  if (!withdrawing_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(withdrawnMutex_);
  return withdrawAll_ || std::find(withdrawn_.begin(), withdrawn_.end(), abbreviation) != withdrawn_.end();
}

void ZORStringAbbreviationTable::applyWithdrawals() {
  if (!withdrawing_.load(std::memory_order_acquire)) return;
  std::vector<std::string> names;
  bool all = false;
  {
    std::lock_guard<std::mutex> hold(withdrawnMutex_);
    names.swap(withdrawn_);
    all = std::exchange(withdrawAll_, false);
    withdrawing_.store(false, std::memory_order_release);
  }
  if (all) {
    cache_.store(nullptr, std::memory_order_release);
    Map gone;
    gone.swap(map_);
    account_.give(bytes_);
    bytes_ = 0;
    return;
  }
  for (const std::string& name : names) removeRefused(map_.find(std::string_view(name)));
}

std::size_t ZORStringAbbreviationTable::clearAndDestroy() { return clearHeld(ZORLock::Wait); }

std::size_t ZORStringAbbreviationTable::tryClearAndDestroy() { return clearHeld(ZORLock::NoWait); }

std::size_t ZORStringAbbreviationTable::clearHeld(ZORLock::WaitRequestType wait) {
  // A fresh map, so the bucket array a large table grew goes too; made
  // before the lock, as is any allocation.
  std::optional<Map> fresh;
  try {
    fresh.emplace(buckets_);
  } catch (const std::bad_alloc&) {
  }
  Map old;
  std::size_t given = 0;
  {
    ZORLockGuard hold(lock_, ZORLock::Exclusive, wait);
    if (!hold.held()) return 0;
    cache_.store(nullptr, std::memory_order_release);
    {
      // Emptied: what a refused definition left to remove goes with it.
      std::lock_guard<std::mutex> withdrawals(withdrawnMutex_);
      withdrawn_.clear();
      withdrawAll_ = false;
      withdrawing_.store(false, std::memory_order_release);
    }
    if (fresh)
      map_.swap(*fresh);
    else
      map_.swap(old);
    given = bytes_;
    account_.give(bytes_);
    bytes_ = 0;
    refusalTraced_ = false;
  }
  // The entries are freed after the lock: nothing reaches them any more.
  return given;
}

std::size_t ZORStringAbbreviationTable::entries() const {
  ZORLockGuard hold(lock_, ZORLock::Shared);
  return map_.size();
}

std::size_t ZORStringAbbreviationTable::bytes() const {
  ZORLockGuard hold(lock_, ZORLock::Shared);
  return bytes_;
}

void ZORStringAbbreviationTable::traceRefusal(const Entry& entry, std::size_t entriesAfter,
                                              std::size_t bytesAfter) {
  if (refusalTraced_) return;
  refusalTraced_ = true;
  if (!(RAS1_Flags(RAS1_unit) & RAS1_ERROR)) return;
  RAS1_Printf(RAS1_unit, __LINE__,
              "Abbreviation %s refused: the table would hold %zu entries (limit %zu) and %zu bytes "
              "(limit %zu); any earlier definition of it is removed, so references to it keep the abbreviation "
              "as their text; later refusals are not traced until the table is cleared",
              printable(entry.getAbbreviation()).c_str(), entriesAfter, maxEntries_,
              bytesAfter, maxBytes_);
}

void ZORStringAbbreviationTable::traceOversize(const std::string& abbreviation, std::size_t fullLength) {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_ERROR)) return;
  RAS1_Printf(RAS1_unit, __LINE__,
              "Abbreviation %s refused: its full string of %zu bytes is over the limit of %zu bytes; any earlier "
              "definition of it is removed, so references to it keep the abbreviation as their text",
              printable(abbreviation).c_str(), fullLength, kMaxFullStringBytes);
}

int ZORStringAbbreviationTable::isAbbreviatedString(const char* value) {
  return value && value[0] == '#' && value[1] != '\0' && value[1] != '#';
}

std::string& ZORStringAbbreviationTable::convertNonAbbreviatedString(std::string& value) {
  if (value.size() > 1 && value[0] == '#' && value[1] == '#') value.erase(0, 1);
  return value;
}
