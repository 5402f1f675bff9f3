// The trace facility: one sink for the process, a flag word per unit.
//
// Every source file declares one unit:  static RAS1_Unit RAS1_unit{"ZORCMEMM"};
// and tests its flags with RAS1_Flags(RAS1_unit) before it writes. Flags come
// from ZOR_TRACE ("UNIT=FLAGS,...", "*" for every other unit; 0x80 without it)
// and may be changed at run time, which bumps the settings stamp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The flag bits the agent tests.
constexpr unsigned RAS1_DUMP = 0x01;    // records, buffers, heap walk, lock dumps
constexpr unsigned RAS1_DETAIL = 0x10;  // detail lines
constexpr unsigned RAS1_FLOW = 0x40;    // entry and exit events
constexpr unsigned RAS1_ERROR = 0x80;   // error lines and agent messages

// Event kinds for RAS1_Event.
constexpr int RAS1_EV_ENTRY = 0;
constexpr int RAS1_EV_EXIT_RESULT = 1;
constexpr int RAS1_EV_EXIT = 2;

struct RAS1_Unit {
  explicit constexpr RAS1_Unit(const char* unitName) : name(unitName) {}
  const char* const name;
  std::atomic<unsigned> flags{0};
  std::atomic<unsigned> stamp{0};  // 0: never synchronised
};

// The process's current settings stamp (never 0).
unsigned RAS1_Stamp();

// Refreshes the unit from the current settings and returns its flag word.
unsigned RAS1_Sync(RAS1_Unit& unit);

// The cheap test callers make before writing.
inline unsigned RAS1_Flags(RAS1_Unit& unit) {
  return unit.stamp.load(std::memory_order_acquire) == RAS1_Stamp()
             ? unit.flags.load(std::memory_order_relaxed)
             : RAS1_Sync(unit);
}

// Writes one line, whatever the flags: callers test them.
void RAS1_Printf(RAS1_Unit& unit, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same line attributed to another source position (message lines read as
// coming from the caller that issued the message).
void RAS1_PrintfAt(RAS1_Unit& unit, const char* file, const char* function, int line,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

// Entry (0), exit with a result (1, one long long argument) or exit (2).
void RAS1_Event(RAS1_Unit& unit, int line, int kind, ...);

// Hex dump of length bytes under a title.
void RAS1_Dump(RAS1_Unit& unit, int line, const void* address, std::size_t length,
               const char* title);

// The text with control bytes, DEL, backslashes and double quotes written as
// \xHH, so bytes from outside cannot forge or split trace lines.
std::string RAS1_Escape(std::string_view text);

// ---- Settings and capture, for tests and start-up --------------------------

// Sets a unit's flags (name matched without regard to case); bumps the stamp.
void RAS1_SetUnitFlags(const char* unitName, unsigned flags);
// Re-reads ZOR_TRACE, ZOR_TRACE_FILE and ZOR_TRACE_FILE_LIMIT; drops flags set
// by RAS1_SetUnitFlags and a limit set by RAS1_SetFileLimit.
void RAS1_Reload();
// The trace file's limit in bytes until the next reload: tests need files far
// smaller than ZOR_TRACE_FILE_LIMIT's whole MiB.
void RAS1_SetFileLimit(std::uint64_t bytes);
// Until the next reload, every line is formatted (and captured) as ever but
// written nowhere: benchmarks and fuzz targets exercise the formatting
// without naming any file or device.
void RAS1_DiscardLines();

struct RAS1_Record {
  std::string unit;
  std::string text;  // exactly what was formatted, without the line prefix
};

// While one exists, lines are also kept in memory (they still go to the sink).
class RAS1_Capture {
 public:
  RAS1_Capture();
  ~RAS1_Capture();
  RAS1_Capture(const RAS1_Capture&) = delete;
  RAS1_Capture& operator=(const RAS1_Capture&) = delete;

  std::vector<RAS1_Record> records() const;
  // Texts of one unit (all units when null).
  std::vector<std::string> texts(const char* unit = nullptr) const;
  // True when a captured text contains the fragment.
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  std::size_t start_;
};

// RAII: sets a unit's flags for the scope and restores the previous settings.
class RAS1_FlagsScope {
 public:
  RAS1_FlagsScope(const char* unitName, unsigned flags);
  ~RAS1_FlagsScope();
  RAS1_FlagsScope(const RAS1_FlagsScope&) = delete;
  RAS1_FlagsScope& operator=(const RAS1_FlagsScope&) = delete;

 private:
  std::string name_;
  bool hadOverride_;
  unsigned previous_;
};
