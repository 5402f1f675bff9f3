// A component trace: a bounded in-memory history of a component's recent
// work, written to the trace on demand as a whole or for one thread. Owners
// refine the title and the entry type; the writes ignore the trace flags,
// since the owner decides when a history is worth printing.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Collectable.h"
#include "runtime/MemoryManager.h"
#include "runtime/Mutex.h"
#include "runtime/Time.h"

// One titled data item of an entry: exactly the bytes it was given, NULs
// included.
class ZORComponentTraceEntryArgument : public ZORCollectable {
 public:
  // A null title is ""; a null value or a negative length gives an empty value.
  ZORComponentTraceEntryArgument(const char* title, const void* value, int length);
  ZORComponentTraceEntryArgument(const ZORComponentTraceEntryArgument&) = default;
  ZORComponentTraceEntryArgument& operator=(const ZORComponentTraceEntryArgument&) = default;
  ~ZORComponentTraceEntryArgument() override = default;

  unsigned short isA() const override { return 0x7FE9; }
  ZORCollectable* copy() const override { return new ZORComponentTraceEntryArgument(*this); }

  // A hex dump of the value under the title, to the trace.
  virtual void print() const;
  virtual const std::string* getTitle() const { return &title_; }
  virtual const std::string* getValue() const { return &value_; }

 private:
  std::string title_;
  std::string value_;
};

// One unit of work: when, on which thread, what kind, and its data items.
class ZORComponentTraceEntry : public ZORCollectable {
 public:
  // The current time and the calling thread.
  ZORComponentTraceEntry();
  // Copies time, thread and a new copy of every argument.
  ZORComponentTraceEntry(const ZORComponentTraceEntry& other);
  ZORComponentTraceEntry& operator=(const ZORComponentTraceEntry& other);
  ~ZORComponentTraceEntry() override;

  unsigned short isA() const override { return 0x7FEA; }
  ZORCollectable* copy() const override { return new ZORComponentTraceEntry(*this); }

  // "MM/DD/YYYY HH:MM:SS".
  virtual std::string getTimeString() const;
  virtual std::string getThreadIdString() const;
  // The kind of work; empty in the base.
  virtual std::string getTraceEntryType() const;
  // One line: time, blank, type, " Thread ", thread id; then every argument.
  virtual void print() const;
  virtual void newArgument(const char* title, const void* value, int length);
  // The entry takes ownership; null is ignored.
  virtual void newArgument(ZORComponentTraceEntryArgument* argument);
  // The creating thread's whole id.
  virtual const pthread_t* getThreadId() const { return &threadId_; }

  std::size_t argumentCount() const { return arguments_.size(); }
  const ZORComponentTraceEntryArgument* argument(std::size_t i) const {
    return i < arguments_.size() ? arguments_[i].get() : nullptr;
  }

 private:
  ZORTime time_;
  std::vector<std::unique_ptr<ZORComponentTraceEntryArgument>> arguments_;
  pthread_t threadId_;
};

// The history itself: entries oldest first, any thread may insert. A failure
// inside insert, print or printForThread is recorded as code 5 and shown
// once, the mutex is released, and the failure is passed on to the caller's
// guarded operation (the operation just returns when there is none).
class ZORComponentTrace : public ZORMemoryManager {
 public:
  // A maximum of 0 or below keeps no entry.
  explicit ZORComponentTrace(int maximumEntries);
  ~ZORComponentTrace() override;
  ZORComponentTrace(const ZORComponentTrace&) = delete;
  ZORComponentTrace& operator=(const ZORComponentTrace&) = delete;

  // Appends the entry, which the trace owns from now on, then deletes the
  // oldest while more than the maximum are kept. Returns the entry, or null
  // when it was null or was itself deleted at once (nothing is kept).
  virtual ZORComponentTraceEntry* insert(ZORComponentTraceEntry* entry);
  // Printed before the entries; empty in the base.
  virtual std::string getTraceTitle() const;
  // The title, then every entry from oldest to newest.
  virtual void print() const;
  // The title " for thread id N ", then the entries of that thread only; a
  // null id writes the title alone.
  virtual void printForThread(const pthread_t* threadId) const;

  std::size_t entries() const;
  int maximumEntries() const { return maximum_; }

 private:
  // Serialises insert, print and printForThread. Printing under it takes
  // only the trace sink's own lock.
  mutable ZORMutex mutex_;
  std::deque<std::unique_ptr<ZORComponentTraceEntry>> entries_;
  const int maximum_;
};
