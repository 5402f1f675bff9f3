#include "samples/AppServerSample.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Log.h"
#include "runtime/Utilities.h"

namespace {

// A stat record is a few hundred bytes (the command name is at most 16); a
// file that does not end within this is no stat record.
constexpr std::size_t StatBufferSize = 4096;

// Clock ticks per second, read once; 100 when the system does not say.
long long clockTicks() {
  static const long long hz = [] {
    const long value = sysconf(_SC_CLK_TCK);
    return value > 0 ? static_cast<long long>(value) : 100LL;
  }();
  return hz;
}

void logFailure(int line, const std::string& function, const std::string& details) {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getAgentLog()) return;
  env->getAgentLog()->LogMessage(__FILE__, "ZORAppServerSample::getProcessCPUUsage", line, 30, function, details);
}

// A decimal field of digits only; false for an empty field, any other byte,
// or a value beyond 64 bits.
bool unsignedField(std::string_view field, std::uint64_t* out) {
  if (field.empty()) return false;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// Whole milliseconds of a tick count, or false when they do not fit in 63 bits.
bool ticksToMilliseconds(std::uint64_t ticks, long long hz, long long* out) {
  const unsigned __int128 ms = static_cast<unsigned __int128>(ticks) * 1000U / static_cast<unsigned>(hz);
  if (ms > static_cast<unsigned __int128>(std::numeric_limits<long long>::max())) return false;
  *out = static_cast<long long>(ms);
  return true;
}

}  // namespace

namespace zorhost {

StatParse parseProcessStat(std::string_view record, unsigned pid, long long hz, long long* milliseconds) {
  if (hz <= 0) hz = 100;
  // Field 1, the pid, ends at the blank before the command name.
  const std::size_t open = record.find('(');
  if (open == std::string_view::npos) {
    // No command name yet: a record cut short, unless what there is cannot
    // start one ("digits, blank").
    for (std::size_t i = 0; i < record.size(); ++i) {
      const char c = record[i];
      if (c >= '0' && c <= '9') continue;
      if (c == ' ' && i > 0 && i + 1 == record.size()) continue;
      return StatParse::Invalid;
    }
    return StatParse::Truncated;
  }
  if (open < 2 || record[open - 1] != ' ') return StatParse::Invalid;
  std::uint64_t recordPid = 0;
  if (!unsignedField(record.substr(0, open - 1), &recordPid)) return StatParse::Invalid;

  // The name may hold blanks and ")" itself: it runs to the last ")". While
  // none follows the "(", the record ended inside the name.
  const std::size_t close = record.rfind(')');
  if (close == std::string_view::npos || close < open) return StatParse::Truncated;

  // Fields 3 to 15 follow, each after one blank; field 15 is complete only
  // when its separator follows it.
  std::size_t pos = close + 1;
  std::string_view fields[16];
  for (int n = 3; n <= 15; ++n) {
    if (pos >= record.size()) return StatParse::Truncated;
    if (record[pos] != ' ') return StatParse::Invalid;
    ++pos;
    const std::size_t end = record.find_first_of(" \n", pos);
    if (end == std::string_view::npos) return StatParse::Truncated;
    fields[n] = record.substr(pos, end - pos);
    if (fields[n].empty()) return StatParse::Invalid;
    pos = end;
  }

  if (recordPid != pid) return StatParse::Invalid;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  if (!unsignedField(fields[14], &utime) || !unsignedField(fields[15], &stime)) return StatParse::Invalid;
  long long user = 0;
  long long system = 0;
  if (!ticksToMilliseconds(utime, hz, &user) || !ticksToMilliseconds(stime, hz, &system)) return StatParse::Invalid;
  if (user > std::numeric_limits<long long>::max() - system) return StatParse::Invalid;
  *milliseconds = user + system;
  return StatParse::Valid;
}

long long processorCount(long sysconfResult) { return sysconfResult < 1 ? 1 : static_cast<long long>(sysconfResult); }

}  // namespace zorhost

void ZORAppServerSample::saveRollUpValues(long long a1, long long a2, long long a3, long long a4, long long a5,
                                          long long a6, long long a7, long long a8, long long a9, long long a10) {
  ZORTraceScope scope(unit(), __LINE__, name<"::saveRollUpValues">(), ZORAgentEnvironment::TraceBookkeeping);
  const long long values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  static_assert(std::size(values) == std::size(RollUpKeys));
  for (std::size_t i = 0; i < std::size(values); ++i) saveNumericData(RollUpKeys[i], values[i]);
}

long long ZORAppServerSample::getProcessCPUUsage(unsigned pid) { return getProcessCPUUsage(pid, "/proc"); }

long long ZORAppServerSample::getProcessCPUUsage(unsigned pid, const char* procRoot) {
  ZORTraceScope scope(unit(), __LINE__, name<"::getProcessCPUUsage">(), ZORAgentEnvironment::TraceBookkeeping);
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%u/stat", procRoot ? procRoot : "/proc", pid);

  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    logFailure(__LINE__, std::string("open ") + path, ZORGetLastError(nullptr, 0));
    return scope.result(-1LL);
  }

  char buffer[StatBufferSize];
  std::size_t length = 0;
  bool oversized = false;
  for (;;) {
    if (length == sizeof buffer) {
      // Full: one byte more means the record does not fit.
      char extra;
      const ssize_t n = ::read(fd, &extra, 1);
      if (n < 0 && errno == EINTR) continue;
      oversized = n != 0;
      break;
    }
    const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string details = ZORGetLastError(nullptr, 0);
      ::close(fd);
      logFailure(__LINE__, std::string("read ") + path, details);
      return scope.result(-1LL);
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);

  const unsigned flags = RAS1_Flags(unit());
  if (flags & RAS1_DETAIL)
    SnapHex(reinterpret_cast<const unsigned char*>(buffer), static_cast<int>(length), "pstatus follows");

  long long milliseconds = -1;
  const zorhost::StatParse parsed =
      oversized ? zorhost::StatParse::Invalid
                : zorhost::parseProcessStat(std::string_view(buffer, length), pid, clockTicks(), &milliseconds);
  if (parsed == zorhost::StatParse::Truncated) {
    logFailure(__LINE__, std::string("read ") + path, "Unexpected end-of-file");
    return scope.result(-1LL);
  }
  if (parsed == zorhost::StatParse::Invalid) {
    if (flags & RAS1_DETAIL) RAS1_Printf(unit(), __LINE__, "Data read from %s is invalid", path);
    return scope.result(-1LL);
  }
  return scope.result(milliseconds);
}

long long ZORAppServerSample::getNumProcessors() {
  ZORTraceScope scope(unit(), __LINE__, name<"::getNumProcessors">(), ZORAgentEnvironment::TraceBookkeeping);
  // Once per process, whichever thread asks first; the others wait for it.
  static const long long count = [] {
    const long long n = zorhost::processorCount(sysconf(_SC_NPROCESSORS_ONLN));
    if (RAS1_Flags(unit()) & RAS1_DETAIL)
      RAS1_Printf(unit(), __LINE__, "The number of detected processors is %i", static_cast<int>(n));
    return n;
  }();
  return scope.result(count);
}
