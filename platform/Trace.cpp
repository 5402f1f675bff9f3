#include "platform/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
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

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kDefaultFileLimit = 64 * kMiB;

// ZOR_TRACE_FILE_LIMIT: a whole positive number of MiB; nothing otherwise.
std::optional<std::uint64_t> parseFileLimit(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const std::uint64_t mib = std::strtoull(text.c_str(), nullptr, 10);
  if (mib == 0) return std::nullopt;
  return mib * kMiB;
}

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Null for what the trace writes to (a regular file, a character device);
// else what the path is, for the line saying why nothing is written there.
const char* refusedKind(mode_t mode) {
  if (S_ISREG(mode) || S_ISCHR(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  return "neither a file nor a device";
}

// What a trace path resolves to, opened for appending.
struct Target {
  int fd = -1;
  bool regular = false;  // cut at the limit; otherwise a character device, never cut
  std::uint64_t size = 0;
  dev_t device = 0;  // with inode: which file the cut may rename
  ino_t inode = 0;
  int error = 0;                  // of a failed open
  const char* refused = nullptr;  // what the path is, when it is not written
};

// The open never waits: with O_NONBLOCK a FIFO without a reader fails at once
// instead of waiting for one, and a terminal line does not wait for its
// carrier. A path that a stat already shows is not written is not opened at
// all, so a FIFO's reader never sees a writer come and go.
Target openTarget(const char* path) {
  Target out;
  struct stat st {};
  if (::stat(path, &st) == 0) {
    out.refused = refusedKind(st.st_mode);
    if (out.refused) return out;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  if (::fstat(fd, &st) != 0) {
    out.error = errno;
    ::close(fd);
    return out;
  }
  out.refused = refusedKind(st.st_mode);  // put there since the stat
  if (out.refused) {
    ::close(fd);
    return out;
  }
  // Writes wait as they would on stderr: a terminal slow to take a line must
  // not lose it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  out.fd = fd;
  out.regular = S_ISREG(st.st_mode);
  out.size = out.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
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
    std::string line(prefix, linePrefix(prefix, sizeof prefix, unit));
    if (where && *where) {
      line += where;
      line += ' ';
    }
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';

    std::lock_guard<std::mutex> guard(mutex_);
    if (captureDepth_ > 0) captured_.push_back({unit, text});
    writeLocked(line.data(), line.size());
  }

  // Until the next reload.
  void discardLines() {
    std::lock_guard<std::mutex> guard(mutex_);
    discard_ = true;
  }

  // Until the next reload.
  void setFileLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    limit_ = bytes > 0 ? bytes : 1;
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

    std::uint64_t limit = kDefaultFileLimit;
    if (const char* text = std::getenv("ZOR_TRACE_FILE_LIMIT")) {
      if (const auto parsed = parseFileLimit(trim(text)))
        limit = *parsed;
      else
        complaints.push_back(std::string("ZOR_TRACE_FILE_LIMIT \"") + text +
                             "\" is not a positive number of MiB; 64 used");
    }

    Target target;
    std::string path;
    if (const char* named = std::getenv("ZOR_TRACE_FILE"); named && *named) {
      path = named;
      target = openTarget(path.c_str());
      if (target.refused)
        complaints.push_back("ZOR_TRACE_FILE \"" + path + "\" is " + target.refused +
                             ", not a regular file or a character device; tracing to stderr");
      else if (target.fd < 0)
        complaints.push_back("ZOR_TRACE_FILE \"" + path + "\" cannot be opened (" +
                             std::strerror(target.error) + "); tracing to stderr");
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      configured_ = std::move(configured);
      defaultFlags_ = defaultFlags;
      if (file_ >= 0) ::close(file_);
      adopt(target);
      limit_ = limit;
      // A path that could not be opened is not retried: that needs a reload.
      path_ = target.fd < 0 ? std::string() : path;
      predecessor_ = path_.empty() ? std::string() : path_ + ".1";
      retryAt_ = {};
      complained_ = false;
      refusalShown_ = false;
      discard_ = false;
    }
    for (const auto& c : complaints) write("RAS1", c.c_str(), nullptr);
  }

  // Time, thread and unit; its length (0 when it does not fit).
  static size_t linePrefix(char* out, size_t room, const char* unit) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    const long tid = static_cast<long>(syscall(SYS_gettid));
    const int n = std::snprintf(out, room, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld] %s ",
                                parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000, tid, unit);
    return n > 0 && static_cast<size_t>(n) < room ? static_cast<size_t>(n) : 0;
  }

  void adopt(const Target& target) {
    file_ = target.fd;
    cut_ = target.regular;
    size_ = target.size;
    device_ = target.device;
    inode_ = target.inode;
  }

  // One line of the sink's own to stderr, without allocating.
  __attribute__((format(printf, 1, 2))) static void complain(const char* format, ...) {
    char complaint[320];
    size_t n = linePrefix(complaint, sizeof complaint, "RAS1");
    va_list args;
    va_start(args, format);
    const int more = std::vsnprintf(complaint + n, sizeof complaint - n - 1, format, args);
    va_end(args);
    n = more > 0 ? std::min(n + static_cast<size_t>(more), sizeof complaint - 2) : n;
    complaint[n++] = '\n';
    writeAll(STDERR_FILENO, complaint, n);
  }

  // Every byte is written, or the descriptor refuses (a full disk).
  static std::uint64_t writeAll(int fd, const char* p, size_t left) {
    std::uint64_t written = 0;
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
      written += static_cast<std::uint64_t>(w);
    }
    return written;
  }

  // One whole line, with the mutex held. The file is cut between lines only:
  // a line that would pass the limit begins the next file, so no line is
  // split between the two and none is lost in the cutover.
  void writeLocked(const char* line, size_t length) {
    if (discard_) return;
    if (path_.empty()) {  // stderr by choice: never cut
      writeAll(STDERR_FILENO, line, length);
      return;
    }
    if (file_ < 0) reopenAfterFailure();
    // Twice at most: a file found in the path's place at a cut may be full too.
    for (int cuts = 0; cuts < 2 && file_ >= 0 && cut_ && size_ > 0 && size_ + length > limit_; ++cuts)
      beginNewFile();
    if (file_ < 0) {
      writeAll(STDERR_FILENO, line, length);
      return;
    }
    if (!cut_) {  // a character device: nothing to count or cut
      writeAll(file_, line, length);
      return;
    }
    if (length <= limit_) {
      size_ += writeAll(file_, line, length);
      return;
    }
    // Longer than a whole file: the head is kept, so the file keeps to its
    // limit however long a line a peer can cause.
    static const char kCut[] = " [line cut at the trace file's limit]\n";
    const size_t tail = sizeof kCut - 1;
    const size_t head = limit_ > tail ? static_cast<size_t>(limit_) - tail : 0;
    size_ += writeAll(file_, line, head);
    size_ += writeAll(file_, kCut, std::min<std::uint64_t>(tail, limit_ - head));
  }

  // Renames the full file to its one predecessor (replacing an older one)
  // and opens the name afresh. Only the file being written is renamed: the
  // path's own entry must still be that regular file. A symbolic link to it
  // is not renamed (that would move the link, which is not the agent's own,
  // and leave a file in its place), and whatever was put under the path since
  // the file was opened is not touched but opened as at start-up, its type
  // deciding. A small window between the check and the rename remains; only
  // someone who can already write the trace folder can use it.
  // When a step fails the line goes to stderr, not to a file that can no
  // longer be held to its limit (one whose folder is gone would fill the disk
  // unseen), and the path is tried again a second later.
  void beginNewFile() {
    struct stat entry {};
    if (::lstat(path_.c_str(), &entry) != 0) {
      giveUpFile("renamed", std::strerror(errno));
      return;
    }
    if (S_ISREG(entry.st_mode) && entry.st_dev == device_ && entry.st_ino == inode_) {
      if (::rename(path_.c_str(), predecessor_.c_str()) != 0) {
        giveUpFile("renamed", std::strerror(errno));
        return;
      }
    } else {
      struct stat resolved {};
      if (::stat(path_.c_str(), &resolved) == 0 && resolved.st_dev == device_ && resolved.st_ino == inode_) {
        giveUpFile("renamed", "a symbolic link is not renamed");
        return;
      }
    }
    ::close(file_);
    file_ = -1;
    const Target target = reopen(monotonicNow());
    if (target.fd >= 0)
      complained_ = false;
    else if (!target.refused)
      giveUpFile("reopened", std::strerror(target.error));
  }

  void giveUpFile(const char* step, const char* reason) {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    retryAt_ = monotonicNow();
    retryAt_.tv_sec += 1;
    if (complained_) return;  // once until a cutover succeeds
    complained_ = true;
    complain("ZOR_TRACE_FILE cannot be %s at its limit (%s); tracing to stderr", step, reason);
  }

  void reopenAfterFailure() {
    const timespec now = monotonicNow();
    if (earlier(now, retryAt_)) return;
    reopen(now);
  }

  // Whatever the path names now, by its type. When that is nothing to write
  // to, lines go to stderr until a second later, and a path that is not
  // written at all says so once.
  Target reopen(const timespec& now) {
    const Target target = openTarget(path_.c_str());
    if (target.fd >= 0) {
      adopt(target);
      refusalShown_ = false;
      return target;
    }
    retryAt_ = now;
    retryAt_.tv_sec += 1;
    if (target.refused && !refusalShown_) {
      refusalShown_ = true;
      complain("ZOR_TRACE_FILE is %s, not a regular file or a character device; tracing to stderr",
               target.refused);
    }
    return target;
  }

  std::mutex mutex_;
  std::map<std::string, unsigned> configured_;
  std::map<std::string, unsigned> overrides_;
  unsigned defaultFlags_ = RAS1_ERROR;
  int file_ = -1;            // the trace file; -1 while lines go to stderr
  bool cut_ = true;          // a regular file; false for a character device
  dev_t device_ = 0;         // with inode_: the file file_ has open
  ino_t inode_ = 0;
  std::string path_;         // empty: stderr by choice
  std::string predecessor_;  // path_ + ".1", made once so a cutover allocates nothing
  std::uint64_t size_ = 0;   // bytes in the current file
  std::uint64_t limit_ = kDefaultFileLimit;
  timespec retryAt_{};       // while on stderr after a failed cutover
  bool complained_ = false;  // of a failed cutover, since the last good one
  bool refusalShown_ = false;  // of a path not written to, since the last open
  bool discard_ = false;     // lines formatted, written nowhere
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

void RAS1_SetFileLimit(std::uint64_t bytes) { sink().setFileLimit(bytes); }

void RAS1_DiscardLines() { sink().discardLines(); }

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
