// Context files are read back at every start and may hold any bytes (a
// crash, a hand edit, a collector's names). The line reader must give whole
// lines and the record parser nine values; every record written back must
// parse to the same server: values without '=' or control bytes unchanged,
// TAB, CR, LF and NUL blanked, the occurrence as the number it was read as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "appserver/ContextRecord.h"

namespace {

std::string blanked(std::string value) {
  for (char& c : value)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  return value;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void roundTrip(const std::string& line) {
  ZORContextRecord first;
  const ZORContextRecord::ParseResult result = ZORContextRecord::parse(line, first);
  if (result == ZORContextRecord::ParseResult::EmptyLine) return;

  std::string written = first.format();
  check(!written.empty() && written.back() == '\n');
  check(written.find('\n') == written.size() - 1);  // one line, whatever the values
  removeCRandLF(written, 'B');
  ZORContextRecord second;
  check(ZORContextRecord::parse(written, second) == result);
  for (int k = 0; k < ZORContextRecord::KeyCount; ++k) {
    if (k == ZORContextRecord::Occurrence) continue;
    const auto key = static_cast<ZORContextRecord::Key>(k);
    check(second.value(key) == blanked(first.value(key)));
  }
  check(second.occurrence == first.occurrence);
  check(!second.occurrenceOutOfRange);
  // Written again, it is the same line.
  std::string again = second.format();
  removeCRandLF(again, 'B');
  check(again == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  std::size_t given = 0;
  ZORContextLineReader reader([&](char* area, std::size_t count) {
    const std::size_t n = std::min(count, bytes.size() - at);
    bytes.copy(area, n, at);
    at += n;
    return n;
  });
  std::string line;
  bool first = true;
  for (;;) {
    const ZORContextLineReader::Result result = reader.next(line);
    if (result == ZORContextLineReader::Result::End) break;
    check(result == ZORContextLineReader::Result::Line);  // nothing here reaches the limit
    given += line.size();
    // Only the last line may lack its line feed.
    check(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1);
    removeCRandLF(line, 'B');
    if (first) {  // the global context: read and ignored
      first = false;
      continue;
    }
    roundTrip(line);
  }
  check(given == size);  // every byte belongs to exactly one line
  return 0;
}
