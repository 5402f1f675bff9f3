// A thread's internal trace: a ring of its most recent function entry and exit
// records and the call stack they imply, printed when the thread fails.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/MemoryManager.h"

enum ZORInternalTraceType : int { ZORInternalTraceEntryType = 0, ZORInternalTraceExitType = 1 };

class ZORInternalTraceEntry : public ZORMemoryManager {
 public:
  static constexpr int UnitSize = 20;       // 19 bytes and the terminator
  static constexpr int FunctionSize = 120;  // 119 bytes and the terminator

  ZORInternalTraceEntry();
  // Names are cut on a UTF-8 character boundary; null names read "(null)".
  ZORInternalTraceEntry(const char* unit, const char* function, ZORInternalTraceType type,
                        std::uint32_t parm);
  ZORInternalTraceEntry(const ZORInternalTraceEntry& other) = default;
  ZORInternalTraceEntry& operator=(const ZORInternalTraceEntry& other) = default;
  ~ZORInternalTraceEntry() override = default;

  void setName(const char* unit, const char* function);
  void print() const;

  const char* getUnit() const { return unit_; }
  const char* getFunction() const { return function_; }
  ZORInternalTraceType getType() const { return type_; }
  std::uint32_t getParm() const { return parm_; }

 protected:
  char unit_[UnitSize];
  char function_[FunctionSize];
  ZORInternalTraceType type_ = ZORInternalTraceEntryType;
  std::uint32_t parm_ = 0;
};

class ZORStackTraceEntry : public ZORInternalTraceEntry {
 public:
  ZORStackTraceEntry() = default;
  ZORStackTraceEntry(const char* unit, const char* function, int depth);
  ZORStackTraceEntry(const ZORInternalTraceEntry& entry, int depth);
  ZORStackTraceEntry(const ZORStackTraceEntry& other) = default;
  ZORStackTraceEntry& operator=(const ZORStackTraceEntry& other) = default;
  ~ZORStackTraceEntry() override = default;

  // Equal names; type, parm and depth are not compared.
  bool operator==(const ZORStackTraceEntry& other) const;
  void print() const;
  int getDepth() const { return depth_; }

 private:
  int depth_ = 0;
};

class ZORInternalTraceTable : public ZORMemoryManager {
 public:
  explicit ZORInternalTraceTable(int entries);
  ~ZORInternalTraceTable() override;
  ZORInternalTraceTable(const ZORInternalTraceTable&) = delete;
  ZORInternalTraceTable& operator=(const ZORInternalTraceTable&) = delete;

  void newTraceEntry(const char* unit, const char* function, ZORInternalTraceType type,
                     std::uint32_t parm);
  // The ring from the oldest record to the newest.
  void print() const;
  // The stack from the innermost open function outwards.
  void printStackDump() const;
  // Level 0 is the innermost open function; 0 (names untouched) beyond the stack.
  int getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const;

  int capacity() const { return size_; }
  int stackDepth() const;

 private:
  int size_;
  ZORInternalTraceEntry* ring_;
  int next_ = 0;
  int wrapped_ = 0;
  ZORStackTraceEntry* stack_;
  int top_ = 0;
  // The owner records under it; other threads' dumps read the stack under it.
  // A leaf: nothing is called while it is held but copies and trace writes.
  mutable std::mutex mutex_;
};
