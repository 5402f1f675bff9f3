#include "platform/Trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

namespace {

std::string upper(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<unsigned> parseFlags(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 8 + (hex ? 0 : 2)) return std::nullopt;
  for (char c : digits)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return std::nullopt;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The one sink. Never destroyed, so trace calls from static destructors stay
// safe. Its mutex is the innermost lock of the process: nothing is called
// while it is held but the formatting of the line and the write.
class Sink {
 public:
  Sink() { load(); }

  std::atomic<unsigned> stamp{1};

  unsigned flagsFor(const char* unitName) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string key = upper(unitName);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    if (auto it = configured_.find(key); it != configured_.end()) return it->second;
    return defaultFlags_;
  }

  void setOverride(const std::string& unitName, std::optional<unsigned> flags) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (flags)
        overrides_[upper(unitName.c_str())] = *flags;
      else
        overrides_.erase(upper(unitName.c_str()));
    }
    stamp.fetch_add(1, std::memory_order_acq_rel);
  }

  std::optional<unsigned> override(const std::string& unitName) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = overrides_.find(upper(unitName.c_str()));
    if (it == overrides_.end()) return std::nullopt;
    return it->second;
  }

  void reload() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      overrides_.clear();
    }
    load();
    stamp.fetch_add(1, std::memory_order_acq_rel);
  }

  void write(const char* unit, const char* text, const char* where) {
    char prefix[160];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    const long tid = static_cast<long>(syscall(SYS_gettid));
    int n = std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld] %s ",
                          parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                          parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000, tid, unit);
    std::string line(prefix, n > 0 ? static_cast<size_t>(n) : 0);
    if (where && *where) {
      line += where;
      line += ' ';
    }
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';

    std::lock_guard<std::mutex> guard(mutex_);
    if (captureDepth_ > 0) captured_.push_back({unit, text});
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {  // one write per line; a short write only on a full disk
      ssize_t w = ::write(fd_, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
  }

  size_t beginCapture() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++captureDepth_;
    return captured_.size();
  }
  void endCapture(size_t start) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--captureDepth_ == 0) captured_.clear();
    else if (captured_.size() > start) captured_.resize(start);
  }
  std::vector<RAS1_Record> captured(size_t start) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (start >= captured_.size()) return {};
    return {captured_.begin() + static_cast<long>(start), captured_.end()};
  }
  void clearCapture(size_t start) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (captured_.size() > start) captured_.resize(start);
  }

 private:
  void load() {
    std::vector<std::string> complaints;
    std::map<std::string, unsigned> configured;
    unsigned defaultFlags = RAS1_ERROR;
    if (const char* settings = std::getenv("ZOR_TRACE")) {
      std::string all(settings);
      size_t pos = 0;
      while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos) comma = all.size();
        const std::string entry = trim(all.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        std::optional<unsigned> flags;
        std::string name;
        if (eq != std::string::npos) {
          name = trim(entry.substr(0, eq));
          flags = parseFlags(trim(entry.substr(eq + 1)));
        }
        if (name.empty() || !flags) {
          complaints.push_back("ZOR_TRACE entry \"" + entry + "\" skipped: expected UNIT=FLAGS");
          continue;
        }
        if (name == "*")
          defaultFlags = *flags;
        else
          configured[upper(name.c_str())] = *flags;
      }
    }

    int fd = STDERR_FILENO;
    const char* path = std::getenv("ZOR_TRACE_FILE");
    if (path && *path) {
      int opened = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (opened >= 0)
        fd = opened;
      else
        complaints.push_back(std::string("ZOR_TRACE_FILE \"") + path +
                             "\" cannot be opened (" + std::strerror(errno) +
                             "); tracing to stderr");
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      configured_ = std::move(configured);
      defaultFlags_ = defaultFlags;
      if (fd_ != STDERR_FILENO && fd_ >= 0) ::close(fd_);
      fd_ = fd;
    }
    for (const auto& c : complaints) write("RAS1", c.c_str(), nullptr);
  }

  std::mutex mutex_;
  std::map<std::string, unsigned> configured_;
  std::map<std::string, unsigned> overrides_;
  unsigned defaultFlags_ = RAS1_ERROR;
  int fd_ = STDERR_FILENO;
  int captureDepth_ = 0;
  std::vector<RAS1_Record> captured_;
};

Sink& sink() {
  static Sink* const instance = new Sink();  // never destroyed: see Sink
  return *instance;
}

std::string vformat(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format ? format : "", copy);
  va_end(copy);
  if (n < 0) return "<trace format error>";
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

const char* baseName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

unsigned RAS1_Stamp() { return sink().stamp.load(std::memory_order_acquire); }

unsigned RAS1_Sync(RAS1_Unit& unit) {
  // One sync at a time: two that overlap could otherwise store one's flags
  // and the other's stamp, and a unit left with old flags under the new
  // stamp keeps them until the next change. Each stored pair has flags at
  // least as new as its stamp, and the last pair stored is the newest. Syncs
  // run only when the settings changed, so the wait costs nothing steady.
  static std::mutex syncs;
  std::lock_guard<std::mutex> guard(syncs);
  const unsigned stamp = RAS1_Stamp();
  const unsigned flags = sink().flagsFor(unit.name);
  unit.flags.store(flags, std::memory_order_relaxed);
  unit.stamp.store(stamp, std::memory_order_release);
  return flags;
}

void RAS1_Printf(RAS1_Unit& unit, int /*line*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  sink().write(unit.name, text.c_str(), nullptr);
}

void RAS1_PrintfAt(RAS1_Unit& unit, const char* file, const char* function, int line,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  char where[256];
  std::snprintf(where, sizeof where, "%s:%d %s", baseName(file), line, function ? function : "");
  sink().write(unit.name, text.c_str(), where);
}

void RAS1_Event(RAS1_Unit& unit, int line, int kind, ...) {
  char text[96];
  if (kind == RAS1_EV_ENTRY) {
    std::snprintf(text, sizeof text, "Entry (line %d)", line);
  } else if (kind == RAS1_EV_EXIT_RESULT) {
    va_list args;
    va_start(args, kind);
    const long long result = va_arg(args, long long);
    va_end(args);
    std::snprintf(text, sizeof text, "Exit (line %d), result=%lld", line, result);
  } else {
    std::snprintf(text, sizeof text, "Exit (line %d)", line);
  }
  sink().write(unit.name, text, nullptr);
}

void RAS1_Dump(RAS1_Unit& unit, int /*line*/, const void* address, std::size_t length,
               const char* title) {
  char head[160];
  std::snprintf(head, sizeof head, "%s (%zu bytes at %p)", title ? title : "Dump", length, address);
  sink().write(unit.name, head, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(address);
  if (!bytes) return;
  for (std::size_t off = 0; off < length; off += 16) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%08zX ", off);
    for (std::size_t i = off; i < off + 16 && i < length; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", bytes[i]);
    sink().write(unit.name, line, nullptr);
  }
}

void RAS1_SetUnitFlags(const char* unitName, unsigned flags) {
  sink().setOverride(unitName ? unitName : "", flags);
}

void RAS1_Reload() { sink().reload(); }

// ---- capture ---------------------------------------------------------------

RAS1_Capture::RAS1_Capture() : start_(sink().beginCapture()) {}

RAS1_Capture::~RAS1_Capture() { sink().endCapture(start_); }

std::vector<RAS1_Record> RAS1_Capture::records() const { return sink().captured(start_); }

std::vector<std::string> RAS1_Capture::texts(const char* unit) const {
  std::vector<std::string> out;
  const std::string wanted = unit ? upper(unit) : std::string();
  for (const auto& r : records())
    if (!unit || upper(r.unit.c_str()) == wanted) out.push_back(r.text);
  return out;
}

bool RAS1_Capture::contains(const std::string& fragment) const {
  for (const auto& r : records())
    if (r.text.find(fragment) != std::string::npos) return true;
  return false;
}

void RAS1_Capture::clear() { sink().clearCapture(start_); }

RAS1_FlagsScope::RAS1_FlagsScope(const char* unitName, unsigned flags)
    : name_(unitName ? unitName : "") {
  const auto previous = sink().override(name_);
  hadOverride_ = previous.has_value();
  previous_ = previous.value_or(0);
  sink().setOverride(name_, flags);
}

RAS1_FlagsScope::~RAS1_FlagsScope() {
  sink().setOverride(name_, hadOverride_ ? std::optional<unsigned>(previous_) : std::nullopt);
}

std::string RAS1_Escape(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '"') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}
