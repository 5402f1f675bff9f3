/*
 * Records function entries and exits for a trace table. newTraceEntry writes each record into a
 * fixed ring, overwriting the oldest once the ring is full. It also mirrors entries onto a stack
 * of open functions, which each exit unwinds to the nearest entry of the same names. Every read
 * and write takes the table's mutex, so a dump from another thread sees a consistent ring and
 * stack.
 */
#include "runtime/InternalTrace.h"

#include <cstring>

#include "platform/Trace.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::Recoverable};

// Copies text into a field of room bytes: at most room - 1 bytes, never
// ending inside a UTF-8 character, always terminated. Reads no further than
// room bytes of the source.
void copyName(char* field, std::size_t room, const char* text) {
  if (!text) text = "(null)";
  // strnlen reads at most room bytes; a length equal to room means the text does not fit.
  std::size_t length = strnlen(text, room);
  if (length >= room) {
    length = room - 1;
    // Step back over continuation bytes to the start of the cut character.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

ZORInternalTraceEntry::ZORInternalTraceEntry() {
  unit_[0] = '\0';
  function_[0] = '\0';
}

ZORInternalTraceEntry::ZORInternalTraceEntry(const char* unit, const char* function,
                                             ZORInternalTraceType type, std::uint32_t parm)
    : type_(type), parm_(parm) {
  setName(unit, function);
}

void ZORInternalTraceEntry::setName(const char* unit, const char* function) {
  copyName(unit_, sizeof unit_, unit);
  copyName(function_, sizeof function_, function);
}

void ZORInternalTraceEntry::print() const {
  RAS1_Printf(RAS1_unit, __LINE__, "Trace Entry: File: %s  Function: %s   Type: %s  Parm: 0X%8X ",
              unit_, function_, type_ == ZORInternalTraceExitType ? "Exit" : "Entry", parm_);
}

ZORStackTraceEntry::ZORStackTraceEntry(const char* unit, const char* function, int depth)
    : ZORInternalTraceEntry(unit, function, ZORInternalTraceEntryType, 0), depth_(depth) {}

ZORStackTraceEntry::ZORStackTraceEntry(const ZORInternalTraceEntry& entry, int depth)
    : ZORInternalTraceEntry(entry), depth_(depth) {}

bool ZORStackTraceEntry::operator==(const ZORStackTraceEntry& other) const {
  return std::strcmp(unit_, other.unit_) == 0 && std::strcmp(function_, other.function_) == 0;
}

void ZORStackTraceEntry::print() const {
  RAS1_Printf(RAS1_unit, __LINE__, "%3i %s %s", depth_, unit_, function_);
}

// A count of zero or less becomes 1, so ring indexing and the modulo in print always have a valid
// size.
ZORInternalTraceTable::ZORInternalTraceTable(int entries)
    : size_(entries > 0 ? entries : 1),
      ring_(new ZORInternalTraceEntry[size_]),
      stack_(new ZORStackTraceEntry[size_]) {}

ZORInternalTraceTable::~ZORInternalTraceTable() {
  delete[] ring_;
  delete[] stack_;
}

void ZORInternalTraceTable::newTraceEntry(const char* unit, const char* function,
                                          ZORInternalTraceType type, std::uint32_t parm) {
  // The record is built, names cut and copied, before the mutex is taken, so the lock covers only
  // the copies into the tables.
  const ZORInternalTraceEntry entry(unit, function, type, parm);
  std::lock_guard<std::mutex> guard(mutex_);
  ring_[next_] = entry;
  if (++next_ == size_) {
    next_ = 0;
    // Once set, it stays set: from then on the ring is always full.
    wrapped_ = 1;
  }
  if (type == ZORInternalTraceEntryType) {
    // Entries nested deeper than the table's size go into the ring only, so a matching exit may
    // pop an outer frame instead.
    if (top_ < size_) {
      stack_[top_] = ZORStackTraceEntry(entry, top_);
      ++top_;
    }
  } else if (type == ZORInternalTraceExitType) {
    const ZORStackTraceEntry match(entry, 0);
    // Pops down to and including the nearest entry with the same unit and function; an exit with
    // no match empties the stack.
    while (top_ > 0) {
      --top_;
      if (stack_[top_] == match) break;
    }
  }
}

void ZORInternalTraceTable::print() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Nothing has been recorded yet.
  if (!wrapped_ && next_ == 0) return;
  // When the ring has wrapped, the oldest record is the next one to be overwritten.
  const int first = wrapped_ ? next_ : 0;
  const int count = wrapped_ ? size_ : next_;
  for (int i = 0; i < count; ++i) ring_[(first + i) % size_].print();
}

void ZORInternalTraceTable::printStackDump() const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (int i = top_ - 1; i >= 0; --i) stack_[i].print();
}

int ZORInternalTraceTable::getSourceFileAndFunctionName(std::string& unit, std::string& function,
                                                        int level) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A level at or beyond the stack's depth leaves both strings as they were.
  if (level < 0 || top_ < level + 1) return 0;
  const ZORStackTraceEntry& entry = stack_[top_ - 1 - level];
  unit = entry.getUnit();
  function = entry.getFunction();
  return 1;
}

int ZORInternalTraceTable::stackDepth() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return top_;
}
