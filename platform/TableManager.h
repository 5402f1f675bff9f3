// The framework's table manager: one per table, registered with the
// framework, which asks it for request objects (CreateCtira) and keeps on it
// the list of the table's open event requests, guarded by the manager's lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/BaseServices.h"
#include "platform/Ctira.h"

// The framework's list of request objects. Not synchronised: its owner's
// lock guards it.
class LinkedList {
 public:
  void append(void* element) { elements_.push_back(element); }
  bool remove(void* element);
  std::size_t size() const { return elements_.size(); }

 private:
  friend class LinkedListIter;
  std::vector<void*> elements_;
};

class LinkedListIter {
 public:
  explicit LinkedListIter(LinkedList* list) : list_(list) {}
  virtual ~LinkedListIter() = default;
  // The next element, null at the end.
  void* Next();

 private:
  LinkedList* list_;
  std::size_t next_ = 0;
};

// The walk over a manager's open requests.
class CtiraListIter : public LinkedListIter {
 public:
  using LinkedListIter::LinkedListIter;
  ~CtiraListIter() override = default;
};

class TableManager {
 public:
  TableManager(const char* application, const char* table);
  virtual ~TableManager();
  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;

  virtual void Shutdown(unsigned long reason);
  virtual ctira* CreateCtira(RequestDetail* detail, ContextInfo* context) = 0;

  // Makes the table known to the framework: 0, or the framework's status.
  static unsigned long RegisterWithManager(TableManager* manager);

  const std::string& application() const { return application_; }
  const std::string& table() const { return table_; }

  // The manager's lock over its list of open requests. Lock order: the
  // product-event collector's or a log file's lock, then this, then the
  // handle table, then an event ring, then the trace sink.
  BSS1_LOCK* lock() { return &lock_; }
  LinkedList* openRequests() { return &openRequests_; }

 private:
  std::string application_;
  std::string table_;
  BSS1_LOCK lock_;
  LinkedList openRequests_;  // guarded by lock_
};
