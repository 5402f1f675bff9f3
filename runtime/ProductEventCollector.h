// The product-event collector: every agent message becomes a product event,
// pushed at once to the product-events table through an emitter, kept among
// the recent events for the table's sampling requests, and, when the push
// fails, kept in a pending list that is retried, in order, before the next
// push.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>

#include "runtime/Lock.h"
#include "runtime/MemoryManager.h"
#include "runtime/ProductEventSample.h"

class ZORProductEventCollector : public ZORMemoryManager {
 public:
  // The push of one record to the table's open requests: 0 pushed (or no
  // table to push to), anything else refused (45 when the framework refuses
  // the event). It runs on the posting thread under the collector's lock and
  // must not keep the record.
  using Emitter = std::function<unsigned(const ZORProductEventSample&)>;

  static constexpr int DefaultMaxSamples = 20;
  // The most recent records kept, whatever maximum the configuration asks
  // for: any peer that causes agent messages fills the list, so its size
  // needs a ceiling of its own (about 13 MiB of records at the longest
  // descriptions).
  static constexpr int MaxSamplesCeiling = 10000;
  // An insertion with this many pending first drops the oldest.
  static constexpr std::size_t MaxPendingSamples = 100;
  // The description buffer's room; a longer text keeps its start.
  static constexpr std::size_t DescriptionBytes = 1023;
  // What a retry answers that cannot run (the framework's refusal code).
  static constexpr unsigned RefusedStatus = 45;
  // Id length when no blank ends it earlier.
  static constexpr std::size_t MaxIdBytes = 15;
  // The most of a message text postProductEvent reads: the id, its blank,
  // the description and the byte after it (which tells whether the last
  // character was cut). A longer text makes the same record.
  static constexpr std::size_t ShownTextBytes = MaxIdBytes + 1 + DescriptionBytes + 1;

  ZORProductEventCollector();
  ~ZORProductEventCollector() override;
  ZORProductEventCollector(const ZORProductEventCollector&) = delete;
  ZORProductEventCollector& operator=(const ZORProductEventCollector&) = delete;

  // Installed once at start-up, before messages are posted. Without one
  // every push answers 0.
  void setEmitter(Emitter emitter);

  // Builds the record of one message text ("ZORA0017I Application server
  // ...": the id, a blank, the description) and inserts it. file is reduced
  // to its base name; null texts count as "". Always returns 0. A thread
  // that is already posting or walking the recent list (an emitter that
  // issues a message, a walker's callback) posts nothing: its message
  // reaches the trace only.
  unsigned postProductEvent(const char* file, const char* function, const int line,
                            const std::tm* time, const int severity, const char* text);
  // Takes ownership of the sample. Pending records are retried first; the
  // sample is pushed only when none is left, else queued behind them.
  // Returns the push status (0 pushed).
  unsigned insertSample(ZORProductEventSample* sample);
  // Pushes the pending records oldest first, stopping at the first refusal.
  // 0 when none is left, else the refusal's status.
  unsigned releasePendingSamples();
  // Keeps fewer than maximum recent records (none for 0 or below); a
  // maximum above MaxSamplesCeiling is held to it, with a trace line.
  void setMaxSamples(int maximum);

  // For the product-events table's sampling: the collector's lock (taken
  // exclusively around a walk) and an oldest-first walk of the recent
  // records, made under that lock. Lock order: this lock, then whatever the
  // emitter takes (the table manager's lock).
  ZORLock& getLock() { return lock_; }
  void forEachRecentSample(const std::function<void(const ZORProductEventSample&)>& visit);

  int getMaxSamples() const;
  std::size_t recentCount() const;
  std::size_t pendingCount() const;

 private:
  unsigned releasePendingLocked();
  unsigned emit(const ZORProductEventSample& sample) const;

  std::deque<std::unique_ptr<ZORProductEventSample>> recent_;
  std::deque<std::unique_ptr<ZORProductEventSample>> pending_;
  // Guards both lists, the maximum and the emitter. Taken before anything
  // the emitter takes; never held while a message is retrieved.
  mutable ZORLock lock_;
  int maxSamples_ = DefaultMaxSamples;
  Emitter emitter_;
};
