#include "runtime/ProductEventCollector.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Trace.h"
#include "runtime/TraceUnits.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::ProductEvents};

// Set while this thread posts or walks the recent list. A message issued
// meanwhile (by the emitter, by a walker's callback, by a failure under the
// lock) would re-enter the collector: unbounded recursion, or a list changed
// under its walker. Such a message reaches the trace and is not posted.
thread_local int busyDepth = 0;

class Busy {
 public:
  Busy() { ++busyDepth; }
  ~Busy() { --busyDepth; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
};

// The printable form of a whole C string: without the "<nul>" that marks
// where a text of unknown length ended.
ZORDebug_PrintUTF8 printable(const char* text) {
  if (!text || !*text) return ZORDebug_PrintUTF8(text, -1);
  const std::size_t length = std::strlen(text);
  return ZORDebug_PrintUTF8(text, length > 4096 ? 4096 : static_cast<int>(length));
}

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUTF8(const char* text, std::size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t bytes;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
      bytes = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      bytes = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      bytes = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (length - i < bytes || s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < bytes; ++k)
      if (!isContinuation(static_cast<char>(s[i + k]))) return false;
    i += bytes;
  }
  return true;
}

// How many of the first length bytes of text fit into room bytes without
// splitting a character. A character that runs across the cut goes whole
// to what follows; stray continuation bytes (no character) are cut anywhere.
std::size_t fitting(const char* text, std::size_t length, std::size_t room) {
  if (length <= room) return length;
  std::size_t n = room;
  for (int step = 0; step < 3 && n > 0 && isContinuation(text[n]); ++step) --n;
  return isContinuation(text[n]) ? room : n;
}

// The id of a message text: up to a blank at position 9, else up to the
// first blank at positions 1 to 14, else its first 15 bytes; only positions
// inside the text are read.
std::size_t idLength(const char* text, std::size_t length) {
  if (length > 9 && text[9] == ' ') return 9;
  for (std::size_t i = 1; i < length && i <= 14; ++i)
    if (text[i] == ' ') return i;
  return fitting(text, length, ZORProductEventCollector::MaxIdBytes);
}

// A local-code-page text in UTF-8. Where the local code page is UTF-8 a valid
// text is its own conversion: no code-page lookups (and their locks) for
// the two names of every message.
std::string utf8FromLocal(const char* text) {
  if (!text || !*text) return {};
  if (ZORUTF8Handler::initNativeNLS2CodePageContext() == ZORUTF8Handler::UTF8CodePage) {
    const std::size_t length = std::strlen(text);
    if (isValidUTF8(text, length)) return std::string(text, length);
  }
  return ZORUTF8Handler::createFromLocalString(text);
}

}  // namespace

ZORProductEventCollector::ZORProductEventCollector() : lock_(nullptr) {}

ZORProductEventCollector::~ZORProductEventCollector() = default;

void ZORProductEventCollector::setEmitter(Emitter emitter) {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  emitter_ = std::move(emitter);
}

unsigned ZORProductEventCollector::emit(const ZORProductEventSample& sample) const {
  return emitter_ ? emitter_(sample) : 0;
}

unsigned ZORProductEventCollector::postProductEvent(const char* file, const char* function,
                                                    const int line, const std::tm* time,
                                                    const int severity, const char* text) {
  if (busyDepth > 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Product event not posted: this thread is already inside the collector");
    return 0;
  }
  // The id and the description, read only within the text.
  if (!text) text = "";
  const std::size_t length = std::strlen(text);
  const std::size_t idBytes = idLength(text, length);
  std::size_t start = idBytes;
  if (start < length && text[start] == ' ') ++start;
  const std::size_t descriptionBytes = fitting(text + start, length - start, DescriptionBytes);
  const std::string id(text, idBytes);
  const std::string description(text + start, descriptionBytes);

  auto sample = std::make_unique<ZORProductEventSample>();
  sample->setTimeStamp(time);
  sample->setFile(utf8FromLocal(ZORProductEventSample::baseName(file)).c_str());
  sample->setFunction(utf8FromLocal(function).c_str());
  sample->setSeverity(severity);
  sample->setMsgId(id.c_str());
  sample->setLine(line);
  sample->setMsgDesc(description.c_str());

  insertSample(sample.release());
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Product Event: %s %s", printable(id.c_str()).c_str(),
                printable(description.c_str()).c_str());
  return 0;
}

unsigned ZORProductEventCollector::insertSample(ZORProductEventSample* sample) {
  std::unique_ptr<ZORProductEventSample> owned(sample);
  if (!owned) return 0;
  if (busyDepth > 0) return 0;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  Busy busy;
  // Older records go first, so a new one never overtakes them.
  unsigned status = pending_.empty() ? 0 : releasePendingLocked();
  if (status == 0) status = emit(*owned);
  // A refused record waits as a copy; the bound drops the oldest.
  if (status != 0) {
    while (pending_.size() >= MaxPendingSamples) pending_.pop_front();
    pending_.emplace_back(owned->clone());
  }
  // The original stays among the recent records, refused or not.
  if (maxSamples_ > 0) {
    while (recent_.size() >= static_cast<std::size_t>(maxSamples_)) recent_.pop_front();
    recent_.push_back(std::move(owned));
  }
  return status;
}

unsigned ZORProductEventCollector::releasePendingSamples() {
  // This thread holds the lock already (an emitter or a walker's callback):
  // a retry now would push in the middle of another push. Answer as a
  // refused retry would.
  if (busyDepth > 0) return pending_.empty() ? 0 : RefusedStatus;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  Busy busy;
  return releasePendingLocked();
}

unsigned ZORProductEventCollector::releasePendingLocked() {
  while (!pending_.empty()) {
    const unsigned status = emit(*pending_.front());
    if (status != 0) return status;
    pending_.pop_front();
  }
  return 0;
}

void ZORProductEventCollector::setMaxSamples(int maximum) {
  if (maximum > MaxSamplesCeiling) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Maximum of %d recent product events is held to %d", maximum,
                  MaxSamplesCeiling);
    maximum = MaxSamplesCeiling;
  }
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  maxSamples_ = maximum;
  const std::size_t keepBelow = maximum > 0 ? static_cast<std::size_t>(maximum) : 0;
  while (!recent_.empty() && recent_.size() >= keepBelow) recent_.pop_front();
}

void ZORProductEventCollector::forEachRecentSample(
    const std::function<void(const ZORProductEventSample&)>& visit) {
  if (!visit) return;
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  if (!hold.held()) return;  // refused: no walk without the lock
  Busy busy;
  for (const auto& sample : recent_) visit(*sample);
}

int ZORProductEventCollector::getMaxSamples() const {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return maxSamples_;
}

std::size_t ZORProductEventCollector::recentCount() const {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return recent_.size();
}

std::size_t ZORProductEventCollector::pendingCount() const {
  ZORLockGuard hold(lock_, ZORLock::Exclusive);
  return pending_.size();
}
