/*
 * Implements the bounded history. Arguments keep copies of their bytes, and entries stamp time and
 * thread when built and own their arguments. The trace keeps entries in a deque under a mutex and
 * drops the oldest beyond the maximum. insert, print and printForThread run their locked body
 * through recordShowAndPassOn, so a failure inside is recorded by the guarded operation and raised
 * on once the lock guard in the body has been released.
 */
#include "runtime/ComponentTrace.h"

#include "platform/Trace.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/ThreadId.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceUnits.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::ComponentTrace};

// Runs body under the operation's own frame: a failure is recorded as code 5
// and shown there (the mutex, held inside body, is already released), then
// passed on to the caller's guarded operation when there is one.
template <class Body>
void recordShowAndPassOn(const char* function, Body&& body) {
  // Filled by the guarded operation when body fails. A true result from run leads to caught being
  // raised to the caller's operation.
  ZORException caught;
  if (ZORGuardedOperation::run(RAS1_unit, function, body, &caught,
                               ZORGuardedOperation::RecordEveryFailureAsCode5))
    ZORRaise(caught);
}

}  // namespace

// ---- ZORComponentTraceEntryArgument ------------------------------------------------

ZORComponentTraceEntryArgument::ZORComponentTraceEntryArgument(const char* title, const void* value,
                                                               int length)
    : title_(title ? title : "") {
  // A null value or a length of 0 or less leaves value_ empty. assign takes an explicit length, so
  // NUL bytes are copied too.
  if (value && length > 0)
    value_.assign(static_cast<const char*>(value), static_cast<std::size_t>(length));
}

void ZORComponentTraceEntryArgument::print() const {
  // The dump uses the stored size rather than a terminator, so embedded zero bytes are shown.
  SnapHex(reinterpret_cast<const unsigned char*>(value_.data()), static_cast<int>(value_.size()),
          title_.c_str());
}

// ---- ZORComponentTraceEntry -----------------------------------------------------------

ZORComponentTraceEntry::ZORComponentTraceEntry()
    : time_(ZORTime::now()), threadId_(pthread_self()) {}

// Each argument is copied into a new unique_ptr, so the copy and the original never share an
// argument.
ZORComponentTraceEntry::ZORComponentTraceEntry(const ZORComponentTraceEntry& other)
    : ZORCollectable(other), time_(other.time_), threadId_(other.threadId_) {
  arguments_.reserve(other.arguments_.size());
  for (const auto& argument : other.arguments_)
    arguments_.push_back(std::make_unique<ZORComponentTraceEntryArgument>(*argument));
}

ZORComponentTraceEntry& ZORComponentTraceEntry::operator=(const ZORComponentTraceEntry& other) {
  if (this == &other) return *this;
  // Copy-and-swap: all allocation happens in copy, and the old arguments are destroyed along with
  // copy on return.
  ZORComponentTraceEntry copy(other);  // a failure part way leaves this entry as it was
  ZORCollectable::operator=(other);
  time_ = copy.time_;
  threadId_ = copy.threadId_;
  arguments_.swap(copy.arguments_);
  return *this;
}

ZORComponentTraceEntry::~ZORComponentTraceEntry() = default;

std::string ZORComponentTraceEntry::getTimeString() const { return time_.asString(); }

std::string ZORComponentTraceEntry::getThreadIdString() const { return ZORThreadIdText(threadId_); }

std::string ZORComponentTraceEntry::getTraceEntryType() const { return {}; }

// The base type is empty, so the line reads time, two blanks, then "Thread" and the id.
void ZORComponentTraceEntry::print() const {
  const std::string line =
      getTimeString() + " " + getTraceEntryType() + " Thread " + getThreadIdString();
  RAS1_Printf(RAS1_unit, __LINE__, "%s", line.c_str());
  for (const auto& argument : arguments_) argument->print();
}

void ZORComponentTraceEntry::newArgument(const char* title, const void* value, int length) {
  arguments_.push_back(std::make_unique<ZORComponentTraceEntryArgument>(title, value, length));
}

void ZORComponentTraceEntry::newArgument(ZORComponentTraceEntryArgument* argument) {
  // Null is dropped, so the vector never holds an empty pointer.
  if (argument) arguments_.emplace_back(argument);
}

// ---- ZORComponentTrace ------------------------------------------------------------------

ZORComponentTrace::ZORComponentTrace(int maximumEntries) : maximum_(maximumEntries) {}

ZORComponentTrace::~ZORComponentTrace() = default;

ZORComponentTraceEntry* ZORComponentTrace::insert(ZORComponentTraceEntry* entry) {
  if (!entry) return nullptr;
  // Owned here first so that the entry is deleted if the body fails before the push.
  std::unique_ptr<ZORComponentTraceEntry> owned(entry);
  ZORComponentTraceEntry* kept = nullptr;
  recordShowAndPassOn("ZORComponentTrace::insert", [&] {
    ZORAutoMutex hold(mutex_);
    entries_.push_back(std::move(owned));
    // With a maximum of 3 and three entries kept, a fourth insert grows the deque to 4 and pops
    // the oldest. A maximum of 0 or below pops the new entry at once, leaving kept null.
    const std::size_t keep = maximum_ > 0 ? static_cast<std::size_t>(maximum_) : 0;
    while (entries_.size() > keep) entries_.pop_front();
    // The pointer is taken under the mutex, but a later insert may evict and delete it. It stays
    // valid only while it remains in the deque.
    kept = entries_.empty() ? nullptr : entries_.back().get();
  });
  return kept;
}

std::string ZORComponentTrace::getTraceTitle() const { return {}; }

void ZORComponentTrace::print() const {
  recordShowAndPassOn("ZORComponentTrace::print", [&] {
    ZORAutoMutex hold(mutex_);
    // The title and every entry are written under one hold of the mutex, so no insert lands in the
    // middle of a listing.
    RAS1_Printf(RAS1_unit, __LINE__, "%s", getTraceTitle().c_str());
    for (const auto& entry : entries_) entry->print();
  });
}

void ZORComponentTrace::printForThread(const pthread_t* threadId) const {
  recordShowAndPassOn("ZORComponentTrace::printForThread", [&] {
    ZORAutoMutex hold(mutex_);
    // A null id prints the title and no entries.
    if (!threadId) {
      RAS1_Printf(RAS1_unit, __LINE__, "%s", getTraceTitle().c_str());
      return;
    }
    RAS1_Printf(RAS1_unit, __LINE__, "%s for thread id %s ", getTraceTitle().c_str(),
                ZORThreadIdText(*threadId).c_str());
    // pthread_equal is used because pthread_t need not be a comparable integer.
    for (const auto& entry : entries_)
      if (pthread_equal(*entry->getThreadId(), *threadId)) entry->print();
  });
}

// Takes the mutex directly, without the guarded operation used by the other members.
std::size_t ZORComponentTrace::entries() const {
  ZORAutoMutex hold(mutex_);
  return entries_.size();
}
