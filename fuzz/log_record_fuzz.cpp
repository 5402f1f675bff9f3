// Log-file records from hostile bytes. The first byte picks the mode: even,
// the rest is parsed as one record and, when it parses, made into an event;
// odd, the rest is written to a temporary regular file that is scanned,
// grown by the same bytes and scanned again, then truncated and scanned.
// Every event must copy into its row widths, the kept and pending lists must
// stay bounded and the position must never pass the file's size.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "appserver/LogFile.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "samples/LogEventSample.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Copies every column as the log-analysis table does; refuses every third
// push so the pending queue fills too.
unsigned push(const ZORLogEventSample* event, const ZORApplicationServer*) {
  static unsigned calls = 0;
  char row[1036];
  event->copyTimeStamp(row, 16);
  event->copyThreadId(row, 16);
  event->copyComponent(row, 32);
  event->copyMessage(row, 256);
  event->copyMsgId(row, 12);
  event->copyJobName(row, 8);
  event->copyJobASID(row, 4);
  event->copyProcessId(row, 8);
  event->copyOrigin(row, 32);
  event->copyServerInstanceName(row, 8);
  return (++calls % 3 == 0) ? 45u : 0u;
}

bool setUp() {
  // ICU fixes its zone and locale at first use.
  ::setenv("TZ", "EST5EDT", 1);
  ::setenv("LC_ALL", "C", 1);
  ::tzset();
  ZORLock::init();
  // Files here are never listed with a collector; that line would repeat.
  RAS1_SetUnitFlags("ZORCLFCL", 0);
  RAS1_SetUnitFlags("ZORCLOGF", 0);
  ZORLogFile::setEmitter(&push);
  return true;
}

void checkBounds(ZORLogFile& file) {
  check(file.keptCount() <= 10);
  check(file.pendingCount() <= static_cast<std::size_t>(ZORLogFile::MaxPendingSamples));
  check(file.getPosition() >= 0 && file.getPosition() <= file.getFileSize());
}

void writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size == 0) return 0;
  const bool scan = (data[0] & 1) != 0;
  ++data;
  --size;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!scan) {
    ZORLogRecordFields fields;
    if (zorParseLogRecord(bytes, fields) == ZORLogRecordVerdict::Parsed) {
      check(std::char_traits<char>::length(fields.threadId) <= ZORLogRecordFields::ThreadIdLimit);
      check(std::char_traits<char>::length(fields.msgId) <= ZORLogRecordFields::MsgIdLimit);
      check(fields.messageLength <= ZORLogRecordFields::MessageLimit);
    }
    ZORLogFile file("/nonexistent/zor-fuzz.log", 1, 10, nullptr);
    file.processRecord(bytes);
    checkBounds(file);
    return 0;
  }
  char path[] = "/tmp/zorlogfuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  writeAll(fd, data, size);
  {
    ZORLogFile file(path, 1, 10, nullptr);
    check(file.read() == 0);
    checkBounds(file);
    writeAll(fd, data, size);
    check(file.read() == 0);
    checkBounds(file);
    check(::ftruncate(fd, static_cast<off_t>(size / 2)) == 0);
    check(file.read() == 0);
    checkBounds(file);
  }
  ::close(fd);
  ::unlink(path);
  return 0;
}
