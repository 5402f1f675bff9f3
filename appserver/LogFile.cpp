/*
 * Reads an application server's log file a scan at a time and turns its records into log event
 * samples. Each read() reopens the file and picks where to start: the last InitialReadBytes on the
 * first scan, 0 after a roll or shrink, else the saved position. Reader fetches 64 KiB chunks with
 * positioned reads, readLine cuts them into lines and read() groups the lines into records.
 * processRecord parses each record with zorParseLogRecord, dates it through lookupTime and
 * parseDate, and hands it to insertSample, which emits it and keeps it under lock_. position_, the
 * device and inode, and deferredAt_ carry over between scans, so a half-written last line or a
 * failed read is retried whole at the next scan.
 */
#include "appserver/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "appserver/ApplicationServer.h"
#include "appserver/LogFileCollector.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/FixedWidthCopy.h"
#include "runtime/Log.h"
#include "runtime/Time.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"
#include "samples/LogEventSample.h"

namespace {

// The trace unit that every RAS1_Printf and RAS1_Dump here writes to; flag() tests its enabled
// bits.
RAS1_Unit RAS1_unit{"ZORCLOGF"};

// What open() and read() return when the file cannot be opened, examined or is not a regular file.
constexpr unsigned kOpenFailed = 42;
// The size of the one buffer that each positioned read fills, so no single read asks for more than
// this.
constexpr std::size_t kChunkBytes = 64 * 1024;

bool flag(unsigned bits) { return (RAS1_Flags(RAS1_unit) & bits) != 0; }

// The six characters the C library's isspace accepts in the C locale, tested without locale
// lookups.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// The source form splits its tokens only on space, tab and newline, so other control characters
// stay inside a token.
bool isSourceSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A cursor over the record that reads the way the C library's scanner does,
// within given widths.
struct Cursor {
  // The whole record; p indexes into it and never moves past text.size().
  std::string_view text;
  std::size_t p = 0;

  bool atEnd() const { return p >= text.size(); }
  void skipSpace() {
    while (p < text.size() && isSpace(text[p])) ++p;
  }
  // Up to limit non-blank characters.
  std::string_view token(std::size_t limit) {
    // Stops at the first blank, the end, or after limit characters, so an over-long token leaves
    // its tail for the next read.
    const std::size_t start = p;
    while (p < text.size() && !isSpace(text[p]) && p - start < limit) ++p;
    return text.substr(start, p - start);
  }
  // Consumes c only when it is the next character; otherwise p stays put.
  bool literal(char c) {
    if (p >= text.size() || text[p] != c) return false;
    ++p;
    return true;
  }
};

// field must hold limit + 1 bytes: the text is cut to limit and always NUL-terminated, and an
// empty text leaves an empty string.
void copyField(char* field, std::size_t limit, std::string_view text) {
  const std::size_t n = std::min(limit, text.size());
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

void setMessage(ZORLogRecordFields& out, std::string_view text) {
  // The cut to MessageLimit comes before trailing CR/LF are stripped, so messageLength never
  // exceeds MessageLimit and the message ends without a line break.
  text = text.substr(0, ZORLogRecordFields::MessageLimit);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::memcpy(out.message, text.data(), text.size());
  out.message[text.size()] = '\0';
  out.messageLength = text.size();
}

// Message ids are runs of uppercase letters, digits and commas; any other character ends the
// candidate id.
bool isIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ','; }

// "<thread> <component> <type> <ID>: <message>" or, without the id,
// "<thread> <component> <type> <message>".
bool parsePlainForm(std::string_view rest, ZORLogRecordFields& out) {
  // Example "0000001a SystemOut O ABCD1234I: hello": thread "0000001a", component "SystemOut",
  // type "O", msgId "ABCD1234I", message "hello".
  Cursor c{rest};
  c.skipSpace();
  const std::string_view thread = c.token(ZORLogRecordFields::ThreadIdLimit);
  c.skipSpace();
  const std::string_view component = c.token(ZORLogRecordFields::ComponentLimit);
  c.skipSpace();
  // The type is a single character; anything after it in the same token is read as the start of
  // the id or message.
  const std::string_view type = c.token(1);
  if (thread.empty() || component.empty() || type.empty()) return false;
  copyField(out.threadId, ZORLogRecordFields::ThreadIdLimit, thread);
  copyField(out.component, ZORLogRecordFields::ComponentLimit, component);
  copyField(out.type, 1, type);
  c.skipSpace();
  const std::size_t afterType = c.p;

  std::size_t end = c.p;
  while (end < rest.size() && isIdCharacter(rest[end])) ++end;
  const std::size_t idLength = end - c.p;
  // An id is taken only if it is 1 to MsgIdLimit (11) characters, is followed directly by ':' and
  // leaves some non-blank text after the colon; otherwise the whole text after the type becomes
  // the message.
  if (idLength > 0 && idLength <= ZORLogRecordFields::MsgIdLimit && end < rest.size() && rest[end] == ':') {
    Cursor m{rest, end + 1};
    m.skipSpace();
    if (!m.atEnd()) {
      copyField(out.msgId, ZORLogRecordFields::MsgIdLimit, rest.substr(c.p, idLength));
      setMessage(out, rest.substr(m.p));
      return true;
    }
  }
  // Nothing after the type means there is no message, and the record has no known form.
  if (afterType >= rest.size()) return false;
  out.msgId[0] = '\0';
  setMessage(out, rest.substr(afterType));
  return true;
}

// The "source=" form: thread id, type and a skipped token, then the
// component after "=...", and on the next line "<ID>: <message>".
void parseSourceForm(std::string_view rest, ZORLogRecordFields& out) {
  // next() skips separators and returns the following token, or an empty view at the end, which
  // copyField stores as an empty field.
  std::size_t p = 0;
  auto next = [&]() {
    while (p < rest.size() && isSourceSeparator(rest[p])) ++p;
    const std::size_t start = p;
    while (p < rest.size() && !isSourceSeparator(rest[p])) ++p;
    return rest.substr(start, p - start);
  };
  copyField(out.threadId, ZORLogRecordFields::ThreadIdLimit, next());
  copyField(out.type, 1, next());
  // The third token is read and dropped; the component search starts after it.
  next();
  // The component token runs from the first '=' after the skipped token to the next separator.
  const std::size_t equals = rest.find('=', p);
  if (equals == std::string_view::npos) return;
  p = equals;
  std::size_t end = p;
  while (end < rest.size() && !isSourceSeparator(rest[end])) ++end;
  std::string_view token = rest.substr(p, end - p);
  // Only the part after the last '.' is kept; with no dot the whole token, '=' included, is kept,
  // up to SourceComponentLimit (99) characters.
  if (const std::size_t dot = token.rfind('.'); dot != std::string_view::npos) token = token.substr(dot + 1);
  copyField(out.component, ZORLogRecordFields::SourceComponentLimit, token);
  const std::size_t lineEnd = rest.find('\n', end);
  // With no line after the component, msgId and message stay as cleared, and the caller still
  // reports Parsed.
  if (lineEnd == std::string_view::npos) return;
  std::size_t start = lineEnd + 1;
  std::size_t stop = rest.find('\n', start);
  if (stop == std::string_view::npos) stop = rest.size();
  while (start < stop && (rest[start] == ' ' || rest[start] == '\t')) ++start;
  const std::string_view line = rest.substr(start, stop - start);

  std::size_t idEnd = 0;
  while (idEnd < line.size() && !(line[idEnd] >= 'a' && line[idEnd] <= 'z') && line[idEnd] != ':') ++idEnd;
  if (idEnd > 0 && idEnd <= ZORLogRecordFields::MsgIdLimit && idEnd < line.size() && line[idEnd] == ':') {
    Cursor m{line, idEnd + 1};
    m.skipSpace();
    if (!m.atEnd()) {
      copyField(out.msgId, ZORLogRecordFields::MsgIdLimit, line.substr(0, idEnd));
      setMessage(out, line.substr(m.p));
      return;
    }
  }
  out.msgId[0] = '\0';
  setMessage(out, line);
}

// "%u:%u:%u:%u" with unread fields 0.
void parseClock(std::string_view text, ZORLogRecordFields& out) {
  // Example "10:15:30:123" fills 10, 15, 30, 123; "10:15" stops at its end and leaves second and
  // milliseconds at the caller's 0.
  unsigned* fields[] = {&out.hour, &out.minute, &out.second, &out.milliseconds};
  std::size_t p = 0;
  for (std::size_t f = 0; f < 4; ++f) {
    if (f > 0) {
      if (p >= text.size() || text[p] != ':') break;
      ++p;
    }
    if (p >= text.size() || text[p] < '0' || text[p] > '9') break;
    unsigned long long value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      // Once the value passes 100000000 further digits are consumed but not added, so a long digit
      // run cannot overflow.
      if (value < 100000000ULL) value = value * 10 + static_cast<unsigned>(text[p] - '0');
      ++p;
    }
    *fields[f] = static_cast<unsigned>(value);
  }
  // Second may be 60 to allow a leap second; milliseconds are not checked here, and processRecord
  // clamps them instead.
  out.clockValid = out.hour <= 23 && out.minute <= 59 && out.second <= 60;
}

// Whether the text holds "source=": a '=' is rare in a record, so the search
// looks for it first.
bool hasSourceMarker(std::string_view text) {
  static constexpr std::string_view marker = "source";
  const char* data = text.data();
  // Starting at the marker's length keeps at - marker.size() from underflowing, since any '='
  // found is at least six bytes in.
  std::size_t from = marker.size();
  while (from < text.size()) {
    const auto* equals = static_cast<const char*>(std::memchr(data + from, '=', text.size() - from));
    if (!equals) return false;
    const std::size_t at = static_cast<std::size_t>(equals - data);
    // Each '=' is checked against the six bytes before it; a mismatch resumes the scan just past
    // that '='.
    if (text.compare(at - marker.size(), marker.size(), marker) == 0) return true;
    from = at + 1;
  }
  return false;
}

}  // namespace

ZORLogRecordVerdict zorParseLogRecord(std::string_view record, ZORLogRecordFields& out) {
  // Only what a parse may leave unwritten is cleared: the texts' first bytes.
  out.date = {};
  out.hour = out.minute = out.second = out.milliseconds = 0;
  out.clockValid = true;
  out.threadId[0] = out.component[0] = out.type[0] = out.msgId[0] = out.message[0] = '\0';
  out.messageLength = 0;
  // An embedded NUL ends the record, as it would for a C string.
  if (const std::size_t nul = record.find('\0'); nul != std::string_view::npos) record = record.substr(0, nul);
  const std::size_t open = record.find('[');
  const std::size_t close = record.find(']');
  // find('[') and find(']') take the first of each anywhere in the record, so the width is
  // measured between those two.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return ZORLogRecordVerdict::HeaderWidth;
  const std::size_t width = close - open;
  // Only a header whose ']' sits 21 to 39 bytes after its '[' is accepted; for example '[' at 0
  // and ']' at 25 gives width 25.
  if (width <= 20 || width >= 40) return ZORLogRecordVerdict::HeaderWidth;

  Cursor c{record};
  // The '[' found above must also be the record's first character, or the record has no header.
  if (!c.literal('[')) return ZORLogRecordVerdict::NoHeader;
  c.skipSpace();
  const std::string_view date = c.token(std::string_view::npos);
  c.skipSpace();
  const std::string_view time = c.token(std::string_view::npos);
  if (date.empty() || time.empty()) return ZORLogRecordVerdict::NoHeader;
  c.skipSpace();
  // The zone is everything up to ']' and must not be empty.
  const std::size_t zoneStart = c.p;
  while (c.p < record.size() && record[c.p] != ']') ++c.p;
  if (c.p == zoneStart || !c.literal(']')) return ZORLogRecordVerdict::NoHeader;
  c.skipSpace();
  if (c.atEnd()) return ZORLogRecordVerdict::NoHeader;
  // At most RestLimit (1024) bytes after the header are parsed.
  const std::string_view rest = record.substr(c.p, ZORLogRecordFields::RestLimit);

  // date views the caller's record, so it is valid only while that record's storage lives.
  out.date = date;
  parseClock(time, out);
  if (hasSourceMarker(rest)) {
    parseSourceForm(rest, out);
    return ZORLogRecordVerdict::Parsed;
  }
  return parsePlainForm(rest, out) ? ZORLogRecordVerdict::Parsed : ZORLogRecordVerdict::NoForm;
}

// ---- The monitor ---------------------------------------------------------------------

struct ZORLogFileDateFormat {
  // Held behind the forward-declared struct so the header needs no ICU include.
  std::unique_ptr<icu::DateFormat> format;
};

struct ZORLogFile::Reader {
  int fd;
  off_t next;   // file offset of the next byte to fetch
  off_t limit;  // the size seen at open
  char* chunk;
  std::size_t pos = 0;
  std::size_t len = 0;
  int error = 0;  // errno of a failed read; reading stops there

  // The offset of the next unconsumed byte: for example next 600, len 100 and pos 40 give 540.
  off_t offset() const { return next - static_cast<off_t>(len - pos); }
  bool fill() {
    pos = len = 0;
    // limit is the size that open() saw, so bytes appended during the scan wait for the next scan.
    if (next >= limit) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(limit - next, kChunkBytes));
    for (;;) {
      // The read goes through readCall_, which is pread unless setReadCall replaced it.
      const ssize_t n = ZORLogFile::readCall_.load(std::memory_order_acquire)(fd, chunk, want, next);
      if (n < 0 && errno == EINTR) continue;
      // errno is kept only for a real failure; an end-of-file read of 0 leaves error at 0, so
      // read() treats it as the end.
      if (n < 0) error = errno != 0 ? errno : EIO;
      if (n <= 0) {
        limit = next;  // shrank while read, or failed: stop here
        return false;
      }
      len = static_cast<std::size_t>(n);
      next += n;
      return true;
    }
  }
};

ZORLogFile::ZORLogFile(const char* name, int scanInterval, int retainCount, ZORApplicationServer* server)
    : name_(name ? name : ""), scanInterval_(scanInterval), retainCount_(retainCount), server_(server) {
  if (server_) {
    // The instance name is converted to a local string once, then cut to what zorFittingBytes
    // allows within InstanceNameBytes, so each event copies at most that much.
    serverInstanceName_ = ZORUTF8Handler(server_->getServerName()).convertToSBLocalString(nullptr);
    if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "ApplicationServer InstanceName: %s", serverInstanceName_.c_str());
    serverInstanceName_.resize(zorFittingBytes(serverInstanceName_, InstanceNameBytes));
    serverInstanceName_.shrink_to_fit();
    const int pid = static_cast<int>(server_->getDCResourceManagerProcessId());
    // If the id is not yet available, processRecord asks the server again for later records.
    if (pid > 0) {
      processId_ = pid;
      processIdText_ = std::to_string(pid);
      if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "DCResourceManagerProcessId: %s", processIdText_.c_str());
    } else if (flag(RAS1_DUMP)) {
      RAS1_Printf(RAS1_unit, __LINE__, "DCResourceManagerProcessId not available");
    }
  }
  // nativeName_ is what open() passes to the OS and what isNamed compares against.
  nativeName_ = ZORUTF8Handler(name_).convertToLocalString();
  getOSFileName(&nativeName_);

  dateFormat_ = std::make_unique<ZORLogFileDateFormat>();
  // A short-style date format in the default locale; parseDate uses it to read every record's date
  // text.
  dateFormat_->format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!dateFormat_->format) {
    if (flag(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "No date format: every record's date is invalid");
  } else if (flag(RAS1_DETAIL)) {
    RAS1_Printf(RAS1_unit, __LINE__, "default locale is <%s>", icu::Locale::getDefault().getName());
    icu::UnicodeString today;
    dateFormat_->format->format(static_cast<UDate>(std::time(nullptr)) * 1000.0, today);
    std::string text;
    today.toUTF8String(text);
    RAS1_Printf(RAS1_unit, __LINE__, "current date is <%s>", text.c_str());
  }

  // elapsed_ starts at a full interval, and read() sets it back to 0 after every scan.
  elapsed_ = scanInterval_;
  ZORLogFileCollector::registerWithAgentCollector(this);
}

ZORLogFile::~ZORLogFile() {
  // Taken off the collector's list before the descriptor is closed, as the header requires.
  ZORLogFileCollector::unlist(this);
  close();
}

const char* ZORLogFile::getOSFileName(std::string* name) {
  if (!name) return "";
  std::replace(name->begin(), name->end(), '\\', '/');
  // Only the first '!' is removed; any later ones stay.
  if (const std::size_t bang = name->find('!'); bang != std::string::npos) name->erase(bang, 1);
  return name->c_str();
}

int ZORLogFile::isNamed(const char* name) const {
  if (!name) return 0;
  // The candidate goes through the same conversion and rewrite as nativeName_, so differing
  // slashes do not cause a mismatch.
  std::string native = ZORUTF8Handler(name).convertToLocalString();
  getOSFileName(&native);
  return native == nativeName_ ? 1 : 0;
}

void ZORLogFile::reportFailure(const char* call, const std::string& details) {
  // Reported once; open() clears the flag only after a successful open of a regular file.
  if (openFailureReported_) return;
  openFailureReported_ = 1;
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  // Without an agent environment or agent log the failure is only marked as reported.
  if (!env || !env->getAgentLog()) return;
  const std::string what = std::string(call) + " " + ZORUTF8Handler::createFromLocalString(nativeName_.c_str());
  env->getAgentLog()->LogMessage(__FILE__, "ZORLogFile::open", __LINE__, 30, what, details);
}

unsigned ZORLogFile::open() {
  // Closing first keeps a second open() from leaking the previous descriptor.
  close();
  // Non-blocking, so that a FIFO without a writer opens at once; only
  // regular files are read.
  fd_ = ::open(nativeName_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    const std::string details = ZORGetLastError(nullptr, 0);
    if (flag(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "Opened failed for AppServer log file: %s", nativeName_.c_str());
    reportFailure("fopen", details);
    return kOpenFailed;
  }
  if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "Opened succeeded for AppServer log file: %s", nativeName_.c_str());
  unsigned rc = 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    reportFailure("stat", ZORGetLastError(nullptr, 0));
    rc = kOpenFailed;
  } else if (!S_ISREG(st.st_mode)) {
    if (flag(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "Opened failed for AppServer log file: %s", nativeName_.c_str());
    reportFailure("fopen", "Not a regular file");
    rc = kOpenFailed;
  } else {
    openFailureReported_ = 0;
    // The size, device and inode from this fstat bound the scan and let read() tell a rolled file
    // from one that has grown.
    fileSize_ = st.st_size;
    openDevice_ = st.st_dev;
    openInode_ = st.st_ino;
    if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "Current file size: %lld", static_cast<long long>(fileSize_));
  }
  // Every failure path ends with the descriptor closed, so fd_ is -1 whenever rc is nonzero.
  if (rc != 0) close();
  if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "Open returning RC: %d", static_cast<int>(rc));
  return rc;
}

ZORLogFile::ReadCall ZORLogFile::setReadCall(ReadCall call) {
  // Passing null restores pread; the previous call is returned so a test can put it back.
  return readCall_.exchange(call ? call : &::pread, std::memory_order_acq_rel);
}

// A failed read is traced with its errno once, until a scan reads cleanly
// or the failure changes: a disk error must not flood the trace at every scan.
void ZORLogFile::reportReadFailure(int error, off_t at) {
  if (error == readFailureTraced_) return;
  readFailureTraced_ = error;
  if (flag(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Read of AppServer log file %s failed at offset %lld: %s", nativeName_.c_str(),
                static_cast<long long>(at), ZORGetLastError(nullptr, error).c_str());
}

unsigned ZORLogFile::close() {
  // Safe to call repeatedly; fd_ is -1 afterwards and the result is always 0.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return 0;
}

bool ZORLogFile::readLine(Reader& reader, bool& complete) {
  if (!lineAllocated_) {
    // The buffer's capacity follows lineBufferSize_, which only grows and survives between scans.
    lineBuffer_.reserve(lineBufferSize_);
    lineAllocated_ = true;
    if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "LineBuffer allocated. Size: %d", static_cast<int>(lineBufferSize_));
  }
  lineBuffer_.clear();
  complete = false;
  bool any = false;
  for (;;) {
    // At the end of the data, any tells whether a final line without a newline was read; complete
    // stays false for it.
    if (reader.pos == reader.len && !reader.fill()) return any;
    const char* start = reader.chunk + reader.pos;
    const std::size_t available = reader.len - reader.pos;
    const auto* end = static_cast<const char*>(std::memchr(start, '\n', available));
    // take includes the newline when one is found in this chunk; otherwise it is the whole
    // remainder and the loop fetches more.
    const std::size_t take = end ? static_cast<std::size_t>(end - start) + 1 : available;
    any = true;
    // The size doubles until the line fits, but not beyond LineBufferCeiling; for example a
    // 1500-byte line grows it from 1024 to 2048.
    while (lineBuffer_.size() + take > lineBufferSize_ - 1 && lineBufferSize_ < LineBufferCeiling) {
      lineBufferSize_ *= 2;
      lineBuffer_.reserve(lineBufferSize_);
      if (flag(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "Reallocating lineBuffer to %d", static_cast<int>(lineBufferSize_));
    }
    // Past the ceiling the rest of the line is read and dropped.
    const std::size_t room = lineBufferSize_ - 1 - std::min(lineBuffer_.size(), lineBufferSize_ - 1);
    lineBuffer_.append(start, std::min(take, room));
    // pos advances by the whole take even when less was stored, so a truncated line is still
    // consumed up to its newline.
    reader.pos += take;
    if (end) {
      complete = true;
      return true;
    }
  }
}

unsigned ZORLogFile::read() {
  // Events still waiting from earlier scans get another push before any new ones are made.
  if (pendingCount() != 0) releasePendingSamples();
  if (const unsigned rc = open(); rc != 0) {
    // On a failed open the saved position and file identity stay, so the next successful scan
    // resumes where it left off.
    elapsed_ = 0;
    return rc;
  }
  const bool dump = flag(RAS1_DUMP);
  if (dump)
    RAS1_Printf(RAS1_unit, __LINE__, "CurrPosition: %lld CurrentFileSize: %lld", static_cast<long long>(position_),
                static_cast<long long>(fileSize_));
  off_t start = position_;
  if (!everRead_) {
    // On the first scan only the last 4000 bytes are read: size 10000 starts at 6000, size 3000 at
    // 0.
    start = std::max<off_t>(0, fileSize_ - InitialReadBytes);
    if (dump) RAS1_Printf(RAS1_unit, __LINE__, "CurrPosition set for initial read: %lld", static_cast<long long>(start));
  } else if (openDevice_ != device_ || openInode_ != inode_ || fileSize_ < position_) {
    start = 0;
    deferredAt_ = -1;
    if (dump || flag(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "File has rolled. Setting position at beginning of file: 0");
  } else if (dump) {
    RAS1_Printf(RAS1_unit, __LINE__, "Setting position at last read position: %lld", static_cast<long long>(start));
  }
  if (!recordAllocated_) {
    recordBuffer_.reserve(2048);
    recordAllocated_ = true;
    if (dump) RAS1_Printf(RAS1_unit, __LINE__, "FullBuffer allocated. Size: %d", 2048);
  }
  recordBuffer_.clear();
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkBytes);

  Reader reader{fd_, start, fileSize_, chunk_.get()};
  bool inRecord = false;
  off_t recordStart = start;
  bool deferred = false;
  auto append = [&] {
    // Record text past RecordLimit (8 KiB) is dropped, though its lines are still consumed.
    const std::size_t room = RecordLimit - std::min(RecordLimit, recordBuffer_.size());
    recordBuffer_.append(lineBuffer_.data(), std::min(room, lineBuffer_.size()));
  };
  off_t lineStart = start;
  for (;;) {
    lineStart = reader.offset();
    if (dump) RAS1_Printf(RAS1_unit, __LINE__, "CurrPosition updated to: %lld", static_cast<long long>(lineStart));
    bool complete = false;
    const bool read = readLine(reader, complete);
    if (dump) RAS1_Printf(RAS1_unit, __LINE__, "fgets read count: %d", static_cast<int>(lineBuffer_.size() + 1));
    if (reader.error != 0) {
      if (dump) RAS1_Printf(RAS1_unit, __LINE__, "FError encountered: %d", reader.error);
      break;
    }
    if (!read) {
      if (dump) RAS1_Printf(RAS1_unit, __LINE__, "EOF encountered");
      break;
    }
    // A second scan that finds the file still at the size recorded in deferredAt_ takes the
    // unfinished line as it is.
    if (!complete && deferredAt_ != fileSize_) {
      // The writer may be in the middle of this line: its record waits for
      // the next scan, unless the file has not grown by then.
      deferredAt_ = fileSize_;
      // Restarting at the record's first line means the whole record is parsed again, not just its
      // last line.
      position_ = inRecord ? recordStart : lineStart;
      deferred = true;
      break;
    }
    if (dump)
      RAS1_Dump(RAS1_unit, __LINE__, lineBuffer_.data(), lineBuffer_.size(), ("\n<" + nativeName_ + "> Line read").c_str());
    const char first = lineBuffer_.empty() ? '\0' : lineBuffer_[0];
    // A line starting with '[' closes the previous record and opens a new one; '*' closes it
    // without opening one; lines outside any record are dropped.
    if (first == '[') {
      if (inRecord) processRecord(recordBuffer_);
      inRecord = true;
      recordStart = lineStart;
      recordBuffer_.clear();
      append();
    } else if (first == '*') {
      if (inRecord) processRecord(recordBuffer_);
      inRecord = false;
    } else if (inRecord) {
      append();
    }
  }
  if (reader.error != 0) {
    // Not the end of the file: the record the failure cut short is read
    // again, whole, at the next scan.
    reportReadFailure(reader.error, reader.next);
    // position_ goes back to the start of the record or line that was being read, so the next scan
    // reads it again whole.
    position_ = inRecord ? recordStart : lineStart;
  } else {
    // After a clean scan, the next read failure is traced even if it has the same errno as an
    // earlier one.
    readFailureTraced_ = 0;
    if (!deferred) {
      // The last record has no following '[' or '*' to close it, so it is flushed here at the end
      // of the data.
      if (inRecord) processRecord(recordBuffer_);
      position_ = reader.offset();
      deferredAt_ = -1;
    }
  }
  if (dump) RAS1_Printf(RAS1_unit, __LINE__, "Saving last CurrPosition before close: %lld", static_cast<long long>(position_));
  everRead_ = true;
  // The identity saved here is what the next scan compares against to detect a roll.
  device_ = openDevice_;
  inode_ = openInode_;
  close();
  elapsed_ = 0;
  return 0;
}

// A null record is parsed as empty, which fails the header check and is ignored.
void ZORLogFile::processLine(const char* record) { processRecord(record ? std::string_view(record) : std::string_view()); }

void ZORLogFile::processRecord(std::string_view record) {
  if (flag(RAS1_DUMP)) RAS1_Dump(RAS1_unit, __LINE__, record.data(), record.size(), "String to process:");
  ZORLogRecordFields fields;
  const ZORLogRecordVerdict verdict = zorParseLogRecord(record, fields);
  if (verdict != ZORLogRecordVerdict::Parsed) {
    if (flag(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Record ignored: %s",
                  verdict == ZORLogRecordVerdict::HeaderWidth ? "bracketed header of the wrong width"
                                                              : "no known form");
    return;
  }
  const unsigned long long seconds =
      fields.clockValid ? lookupTime(fields.date, fields.hour, fields.minute, fields.second) : 0;
  if (seconds == 0) {
    if (flag(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "Invalid Date/Time.  Message ignored");
    return;
  }
  // Plain ASCII reads the same in the local code page and in UTF-8, and
  // already fits: only other texts go through the conversion.
  bool ascii = true;
  // Only the first messageLength bytes are checked, which are the bytes setMessage stored.
  for (std::size_t i = 0; i < fields.messageLength && ascii; ++i)
    ascii = static_cast<unsigned char>(fields.message[i]) < 0x80;
  std::string converted;
  if (!ascii)
    converted = ZORUTF8Handler(ZORUTF8Handler::createFromLocalString(fields.message))
                    .safelyTruncate(ZORLogRecordFields::MessageLimit, ZORUTF8Handler::keepHead);
  const char* message = ascii ? fields.message : converted.c_str();
  if (flag(RAS1_DUMP))
    RAS1_Printf(RAS1_unit, __LINE__, "Message (native): %s", ZORUTF8Handler(message).convertToLocalString().c_str());
  if (processId_ <= 0 && server_) {
    const int pid = static_cast<int>(server_->getDCResourceManagerProcessId());
    if (pid > 0) {
      processId_ = pid;
      processIdText_ = std::to_string(pid);
      if (flag(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "DCResourceManagerProcessId now available: %s", processIdText_.c_str());
    } else if (flag(RAS1_DUMP)) {
      RAS1_Printf(RAS1_unit, __LINE__, "DCResourceManagerProcessId not available");
    }
  }
  // Ownership passes to insertSample, which frees or keeps the event.
  auto* event = new ZORLogEventSample();
  event->setLogEventSampleSeqNum(getNewLogEventSampleSeqNum());
  const ZORTime time(seconds);
  // Milliseconds above 999999 are clamped to 999999 before the timestamp is set.
  event->setTimeStamp(&time, static_cast<int>(std::min(fields.milliseconds, 999999u)));
  event->setServerInstanceName(serverInstanceName_.c_str());
  event->setProcessId(processIdText_.c_str());
  event->setThreadId(fields.threadId);
  event->setComponent(fields.component);
  event->setSeverity(fields.type);
  event->setMsgId(fields.msgId);
  event->setMessage(message);
  insertSample(event);
}

void ZORLogFile::parseDate(const char* text, Date& date) {
  // Without a format, date is left untouched; lookupTime has zeroed it, so its year stays 0 and
  // the record is dropped.
  if (!text || !dateFormat_ || !dateFormat_->format) return;
  UErrorCode status = U_ZERO_ERROR;
  const UDate parsed = dateFormat_->format->parse(icu::UnicodeString::fromUTF8(text), status);
  // The default-value warning is accepted as a successful parse.
  if (status != U_ZERO_ERROR && status != U_USING_DEFAULT_WARNING) {
    if (flag(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "DateFormat::parse error: Date=<%s>, stat=<%i>", text, static_cast<int>(status));
    return;
  }
  // ICU gives milliseconds since 1970; localtime_r turns the seconds into the local calendar day.
  const time_t seconds = static_cast<time_t>(parsed / 1000);
  tm fields{};
  if (!localtime_r(&seconds, &fields)) {
    if (flag(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "BEX_localtime error: Date = <%s>, secs = <%ul>", text,
                  static_cast<unsigned>(seconds));
    return;
  }
  date.day = fields.tm_mday;
  date.month = fields.tm_mon + 1;
  date.year = fields.tm_year + 1900;
  if (flag(RAS1_DUMP))
    RAS1_Printf(RAS1_unit, __LINE__, "Date=%s, Month=%i, Day=%i, Year=%i", text, date.month, date.day, date.year);
}

unsigned long long ZORLogFile::lookupTime(std::string_view dateText, unsigned hour, unsigned minute, unsigned second) {
  // A new date text is parsed once and then reused for every record with the same text; the hour
  // cache is reset with it.
  if (!cachedDateValid_ || dateText != cachedDateText_) {
    cachedDateText_.assign(dateText);
    cachedDate_ = Date{};
    parseDate(cachedDateText_.c_str(), cachedDate_);
    cachedDateValid_ = true;
    cachedHour_ = -1;
  }
  // Year 0 marks a date that could not be parsed.
  if (cachedDate_.year == 0) return 0;
  if (cachedHour_ != static_cast<int>(hour)) {
    tm fields{};
    fields.tm_year = cachedDate_.year - 1900;
    fields.tm_mon = cachedDate_.month - 1;
    fields.tm_mday = cachedDate_.day;
    fields.tm_hour = static_cast<int>(hour);
    // -1 lets mktime decide whether daylight saving applies at that hour.
    fields.tm_isdst = -1;
    const time_t base = std::mktime(&fields);
    if (base == static_cast<time_t>(-1)) return 0;
    cachedHourBase_ = static_cast<long long>(base);
    cachedHour_ = static_cast<int>(hour);
  }
  // Minutes and seconds are added to the hour's base: with base B, 10:15:30 gives B + 930.
  const long long unixSeconds = cachedHourBase_ + static_cast<long long>(minute) * 60 + second;
  const long long agentSeconds = unixSeconds + static_cast<long long>(ZORTime::UnixEpochOffset);
  // The Unix time is moved onto the agent's epoch with ZORTime::UnixEpochOffset; a result of 0 or
  // less is returned as 0, the invalid value.
  return agentSeconds > 0 ? static_cast<unsigned long long>(agentSeconds) : 0;
}

int ZORLogFile::getNewLogEventSampleSeqNum() {
  // Numbers run from 0 through MaxSequenceNumber, then restart at 0.
  if (sequence_ >= MaxSequenceNumber) sequence_ = -1;
  return ++sequence_;
}

namespace {
unsigned emitOne(const ZORLogEventSample* event, const ZORApplicationServer* server) {
  const ZORLogFile::Emitter emitter = ZORLogFile::getEmitter();
  // With no emitter registered, the event counts as pushed.
  return emitter ? emitter(event, server) : 0;
}
}  // namespace

unsigned ZORLogFile::insertSample(ZORLogEventSample* event) {
  // The event is owned at once, so every early return frees it.
  std::unique_ptr<ZORLogEventSample> owned(event);
  if (!owned) return 0;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  // If the lock is refused the event is dropped, and the lock's result is returned.
  if (!hold.held()) {
    if (flag(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "Log file lock refused: event %d dropped", owned->getLogEventSampleSeqNum());
    return static_cast<unsigned>(hold.result());
  }
  if (flag(RAS1_DUMP)) {
    RAS1_Printf(RAS1_unit, __LINE__, "Inserting LogEventSample");
    RAS1_Printf(RAS1_unit, __LINE__, "PendingSamples count .... %d", static_cast<int>(pending_.size()));
    RAS1_Printf(RAS1_unit, __LINE__, "Samples count ........... %d", static_cast<int>(kept_.size()));
    RAS1_Printf(RAS1_unit, __LINE__, "MaxSamples .............. %d", retainCount_);
    RAS1_Printf(RAS1_unit, __LINE__, "MaxPendingSamples ....... %d", MaxPendingSamples);
    RAS1_Printf(RAS1_unit, __LINE__, "ZORLogEventSample contents:");
    owned->dumpLogEventSample();
  }
  unsigned code = 0;
  // Older pending events go first; if any of them is still refused, the new event is queued behind
  // them rather than pushed out of order.
  if (!pending_.empty()) code = releasePendingSamples();
  if (code == 0) code = emitOne(owned.get(), server_);
  if (code != 0) {
    if (flag(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "zor_zorloganal_agent emitEvent failed. Queuing as pending event");
    while (pending_.size() >= static_cast<std::size_t>(MaxPendingSamples)) pending_.pop_front();
    // A clone is queued, so the same event can also go into kept_.
    pending_.emplace_back(owned->clone());
  }
  // With retainCount_ of 0 or less nothing is kept, and the event is freed on return.
  if (retainCount_ > 0) {
    while (kept_.size() >= static_cast<std::size_t>(retainCount_)) kept_.pop_front();
    kept_.push_back(std::move(owned));
  }
  return code;
}

unsigned ZORLogFile::releasePendingSamples() {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  if (!hold.held()) return static_cast<unsigned>(hold.result());
  unsigned code = 0;
  while (!pending_.empty()) {
    code = emitOne(pending_.front().get(), server_);
    // A refused event stays at the front, and later events wait behind it.
    if (code != 0) break;
    pending_.pop_front();
  }
  return code;
}

std::size_t ZORLogFile::pendingCount() {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  // A refused lock reads as 0.
  return hold.held() ? pending_.size() : 0;
}

std::size_t ZORLogFile::keptCount() {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return hold.held() ? kept_.size() : 0;
}
