// Product events from hostile texts: the input splits at NUL bytes into a
// message text, a source file name and a function name (those not given are
// null). The text is posted to a collector whose emitter records the record
// it is handed; every field of that record is then copied into its row width
// as the product-events table agent copies it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/Lock.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ProductEventSample.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length || s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (!isContinuation(s[i + k])) return false;
    i += length;
  }
  return true;
}

// One fixed-width copy: exactly width bytes written (the guard bytes around
// them untouched), the kept bytes a prefix of the field, zeros behind them,
// and a valid UTF-8 field never cut inside a character.
void checkCopy(void (ZORProductEventSample::*copy)(char*, const int) const,
               const ZORProductEventSample& sample, const std::string& field, int width) {
  std::vector<char> buffer(static_cast<std::size_t>(width) + 2, '#');
  (sample.*copy)(buffer.data() + 1, width);
  check(buffer.front() == '#' && buffer.back() == '#');
  const char* row = buffer.data() + 1;
  const std::size_t kept = strnlen(row, static_cast<std::size_t>(width));
  check(kept <= field.size());
  check(std::memcmp(row, field.data(), kept) == 0);
  for (std::size_t i = kept; i < static_cast<std::size_t>(width); ++i) check(row[i] == '\0');
  // Only a text with a NUL can keep fewer bytes than fit; texts have none.
  if (field.size() >= static_cast<std::size_t>(width))
    check(kept + 3 >= static_cast<std::size_t>(width));
  else
    check(kept == field.size());
  if (isValidUTF8(field)) check(isValidUTF8(std::string(row, kept)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ZORLock::init(), true);
  (void)ready;

  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (pieces.size() == 3) break;
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  const char* file = pieces.size() > 1 ? pieces[1].c_str() : nullptr;
  const char* function = pieces.size() > 2 ? pieces[2].c_str() : nullptr;

  ZORProductEventCollector collector;
  std::vector<ZORProductEventSample> pushed;
  collector.setEmitter([&](const ZORProductEventSample& sample) {
    pushed.push_back(sample);
    return 0u;
  });
  const std::tm time{7, 5, 9, 8, 11, 126, 0, 0, 0, 0, nullptr};
  check(collector.postProductEvent(file, function, 42, &time, 2, pieces[0].c_str()) == 0);
  check(pushed.size() == 1);
  const ZORProductEventSample& record = pushed.front();

  const std::string& text = pieces[0];
  check(record.msgId().size() <= ZORProductEventCollector::MaxIdBytes);
  check(record.msgDesc().size() <= ZORProductEventCollector::DescriptionBytes);
  // Nothing invented: the id starts the text and the description comes from it.
  check(text.compare(0, record.msgId().size(), record.msgId()) == 0);
  check(record.msgDesc().empty() || text.find(record.msgDesc()) != std::string::npos);
  if (isValidUTF8(text)) {
    check(isValidUTF8(record.msgId()));
    check(isValidUTF8(record.msgDesc()));
  }
  check(record.file().find('/') == std::string::npos &&
        record.file().find('.') == std::string::npos);

  checkCopy(&ZORProductEventSample::copyTimeStamp, record, record.timeStamp(), 16);
  checkCopy(&ZORProductEventSample::copyFile, record, record.file(), 8);
  checkCopy(&ZORProductEventSample::copyFunction, record, record.function(), 32);
  checkCopy(&ZORProductEventSample::copyMsgId, record, record.msgId(), 8);
  checkCopy(&ZORProductEventSample::copyMsgDesc, record, record.msgDesc(), 256);
  return 0;
}
