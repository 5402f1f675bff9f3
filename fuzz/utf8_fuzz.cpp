// The trace helpers and the UTF-8 handler on arbitrary bytes and limits.
//
// Input: byte 0 holds switches (bit 0 the cut direction, bit 1 traces on),
// bytes 1-2 a limit (little-endian), byte 3 two code-page selectors; the rest
// is the text. Shorter inputs are all text.
//
// Checks, aborting on a mismatch: the cut is at most the limit, a prefix
// (keepHead) or suffix (keepTail) of the text, valid UTF-8 when the text is,
// and equal to the slow literal cut; character counts and substrings equal
// their literal walks; the printable form stays inside its buffer; the
// code-page service never writes past its buffer and keeps UTF-8 valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Nls.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"
#include "runtime/Utilities.h"

namespace {

using H = ZORUTF8Handler;

void check(bool condition) {
  if (!condition) std::abort();
}

// Code pages the service has handed out: UTF-8 and a few of ICU's others.
std::vector<long> codePages;

void setUp() {
  // The trace is exercised, not read: formatted, and written nowhere unless
  // ZOR_TRACE_FILE names a file.
  if (!std::getenv("ZOR_TRACE_FILE")) RAS1_DiscardLines();
  codePages.push_back(NLS2_UTF8_CODEPAGE);
  for (const char* charset : {"ISO-8859-1", "EUC-JP", "GB18030"}) {
    NLS2_TestSetNativeCharset(charset);
    int status = 0;
    NLS2_Locale* locale = NLS2_GetLocale(0, 0, 0, &status);
    const long number = NLS2_GetLocaleNumInfo(locale, NLS2_INFO_CODEPAGE, &status);
    NLS2_ReleaseLocale(locale);
    if (number > 0) codePages.push_back(number);
  }
  NLS2_TestSetNativeCharset(nullptr);
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Well-formed UTF-8, checked the slow way: decode and range-check each code point.
bool validUTF8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n;
    std::uint32_t cp;
    if (b < 0x80) {
      n = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < static_cast<std::size_t>(n)) return false;
    for (int k = 1; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (!isContinuation(c)) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- literal references ----------------------------------------------------

unsigned literalLength(unsigned char b) {
  static constexpr struct {
    unsigned char threshold, length;
  } table[] = {{0xFC, 6}, {0xF8, 5}, {0xF0, 4}, {0xE0, 3}, {0xC0, 2}};
  if (b <= 0x80) return 1;
  for (const auto& row : table)
    if (b >= row.threshold) return row.length;
  return 1;
}

bool hasHighByte(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Characters one step at a time; a last character that claims more bytes
// than remain is clamped to the end.
std::size_t literalStep(const std::string& s, std::size_t pos) {
  const std::size_t next = pos + literalLength(static_cast<unsigned char>(s[pos]));
  return next > s.size() ? s.size() : next;
}

std::size_t literalNumChars(const std::string& s) {
  if (!hasHighByte(s)) return s.size();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); pos = literalStep(s, pos)) ++count;
  return count;
}

std::string literalSubstr(const std::string& s, std::size_t start, std::size_t count) {
  if (!hasHighByte(s)) return start >= s.size() ? std::string() : s.substr(start, count);
  std::size_t from = 0;
  for (std::size_t i = 0; i < start && from < s.size(); ++i) from = literalStep(s, from);
  std::size_t to = from;
  for (std::size_t i = 0; i < count && to < s.size(); ++i) to = literalStep(s, to);
  return s.substr(from, to - from);
}

std::string literalTruncate(std::string s, std::size_t max, bool keepHead) {
  if (s.size() <= max) return s;
  if (!hasHighByte(s)) return keepHead ? s.substr(0, max) : s.substr(s.size() - max);
  if (keepHead) {
    // Remove the last character, continuation bytes first, then its lead
    // byte, until the text fits; stop at the start.
    while (s.size() > max) {
      while (!s.empty() && isContinuation(static_cast<unsigned char>(s.back()))) s.pop_back();
      if (s.empty()) break;
      s.pop_back();
    }
    return s;
  }
  // Remove the first character until the text fits; a lead byte that claims
  // more than remains takes the rest.
  while (s.size() > max) s.erase(0, literalStep(s, 0));
  return s;
}

// ---- the checks ------------------------------------------------------------

void checkSnapHex(const unsigned char* text, std::size_t n, bool traced) {
  std::string out;
  SnapHex(text, static_cast<int>(n), nullptr, &out);
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t nl = out.find('\n', pos);
    check(nl != std::string::npos && nl >= 2 && out[nl - 1] == '*');
    ++lines;
    pos = nl + 1;
  }
  check(lines == (n + 15) / 16);
  if (traced) SnapHex(text, static_cast<int>(n), "fuzz %s %n label");
}

void checkPrintable(const unsigned char* text, std::size_t n, const std::string& terminated) {
  // The bytes themselves (exactly n, so a read past them is caught), then the
  // NUL-terminated copy.
  if (n > 0) check(std::strlen(ZORDebug_PrintUTF8(reinterpret_cast<const char*>(text), static_cast<int>(n))) < 1024);
  check(std::strlen(ZORDebug_PrintUTF8(terminated.c_str(), 0)) < 1024);
}

void checkHandler(const std::string& text, std::size_t limit, bool keepHead) {
  const H handler(text);
  check(handler.containsDBCharacters() == (hasHighByte(text) ? 1 : 0));
  check(handler.getNumChars() == literalNumChars(text));

  const std::size_t start = limit % (text.size() + 2);
  const std::size_t count = (limit / 7) % (text.size() + 2);
  check(handler.substr(start, count) == literalSubstr(text, start, count));

  const std::string cut = handler.safelyTruncate(limit, keepHead ? H::keepHead : H::keepTail);
  check(cut.size() <= limit);
  if (keepHead)
    check(text.compare(0, cut.size(), cut) == 0);
  else
    check(text.size() >= cut.size() && text.compare(text.size() - cut.size(), cut.size(), cut) == 0);
  if (validUTF8(text)) check(validUTF8(cut));
  check(cut == literalTruncate(text, limit, keepHead));

  // Conversions with the process's native code page (UTF-8 unless the
  // environment says otherwise): they must not crash and stay UTF-8.
  const std::string terminated(text.c_str());
  const std::string utf8 = H::createFromLocalString(terminated.c_str());
  if (H::initNativeNLS2CodePageContext() == NLS2_UTF8_CODEPAGE) {
    check(validUTF8(utf8));
    if (validUTF8(terminated)) check(utf8 == terminated);
  }
  handler.convertToLocalString();
  handler.convertToSBLocalString(limit % 2 ? "_" : nullptr);
}

void checkTranslate(const unsigned char* text, std::size_t n, std::size_t limit, unsigned selectors) {
  const long src = codePages[(selectors & 0x0F) % codePages.size()];
  const long dst = codePages[(selectors >> 4) % codePages.size()];
  const std::size_t max = limit % 64 + 1;
  std::vector<char> buffer(max);  // exactly max bytes: a write past them is caught
  std::size_t consumed = 0;
  int status = 0;
  const std::size_t written = NLS2_TranslateString(dst, buffer.data(), max, src,
                                                   reinterpret_cast<const char*>(text), n, &consumed, 8, &status);
  check(written <= max);
  check(consumed <= n);
  if (written == 0) return;
  check(buffer[written - 1] == '\0');
  const std::string out(buffer.data(), written - 1);
  if (dst == NLS2_UTF8_CODEPAGE) check(validUTF8(out));
  const std::string in(reinterpret_cast<const char*>(text), n);
  if (src == NLS2_UTF8_CODEPAGE && dst == NLS2_UTF8_CODEPAGE && validUTF8(in)) {
    check(in.compare(0, out.size(), out) == 0);
    check(consumed == out.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;

  unsigned switches = 0, selectors = 0;
  std::size_t limit = 256;
  const uint8_t* text = data;
  std::size_t n = size;
  if (size >= 4) {
    switches = data[0];
    limit = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8;
    selectors = data[3];
    text = data + 4;
    n = size - 4;
  }
  if (n > 1 << 20) return 0;
  limit %= n + 4;
  const bool keepHead = switches & 1;
  const bool traced = switches & 2;

  static bool tracing = false;
  if (traced != tracing) {
    const unsigned flags = traced ? (RAS1_DUMP | RAS1_DETAIL | RAS1_ERROR) : RAS1_ERROR;
    RAS1_SetUnitFlags("ZORCUTF8", flags);
    RAS1_SetUnitFlags("ZORCUTIL", flags);
    tracing = traced;
  }

  const std::string bytes(reinterpret_cast<const char*>(text), n);
  checkSnapHex(text, n, traced);
  checkPrintable(text, n, std::string(bytes.c_str()));
  checkHandler(bytes, limit, keepHead);
  checkTranslate(text, n, limit, selectors);
  return 0;
}
