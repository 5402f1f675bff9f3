/*
 * Turns raw bytes and system errors into text for the trace. SnapHex lays out memory as hex dump
 * lines, ZORDebug_PrintUTF8 renders UTF-8 of unknown content by showing each valid character as
 * its code point and each other byte by a name from a table built at compile time, and
 * ZORGetLastError builds "errno=N, text" in UTF-8. The anonymous-namespace helpers serve these
 * three, and the remaining functions are thin wrappers.
 */
#include "runtime/Utilities.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCUTIL"};

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kBytesPerLine = 16;

// One dump line. percentTwice: "%" as "%%" (the form kept in a string);
// otherwise once (the form written to the trace).
void layDumpLine(std::string& line, const unsigned char* run, int count, unsigned long offset,
                 bool percentTwice) {
  // 24 bytes hold any unsigned long in hex. Offsets above 0xFFFF simply widen the field; offset 32
  // gives "0020-".
  char head[24];
  const int n = std::snprintf(head, sizeof head, "%04lX-", offset);
  line.assign(head, static_cast<std::size_t>(n));
  for (int i = 0; i < kBytesPerLine; ++i) {
    // A blank goes before pairs 4, 8 and 12, giving four groups of four.
    if (i > 0 && i % 4 == 0) line += ' ';
    if (i < count) {
      line += kHexDigits[run[i] >> 4];
      line += kHexDigits[run[i] & 0x0F];
    } else {
      // The missing bytes of a short last line become two blanks each, so its "*" lines up with
      // full lines.
      line += "  ";
    }
  }
  line += " *";
  // Padding is measured from here, so a line widened by "%%" past 16 columns gets none; 3 plain
  // bytes get 13 blanks.
  const std::size_t area = line.size();
  for (int i = 0; i < count; ++i) {
    const unsigned char c = run[i];
    if (c == '%')
      line += percentTwice ? "%%" : "%";
    else
      line += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
  }
  if (line.size() < area + kBytesPerLine) line.append(area + kBytesPerLine - line.size(), ' ');
  line += "*\n";
}

// Printable names of single bytes: "<nul>", "<soh=01>".."<us=1F>", the
// character itself for 32..126, "<7F>", and "<err80>".."<errFF>".
struct ByteName {
  char text[9];
  unsigned char length;
};

// The longest name, such as "<soh=01>", has 8 characters, so text[9] always suffices.
constexpr std::array<ByteName, 256> makeByteNames() {
  constexpr const char* control[32] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel",
                                       "bs",  "tab", "lf",  "vt",  "ff",  "cr",  "so",  "si",
                                       "dle", "dc1", "dc2", "dc3", "dc4", "nak", "syn", "etb",
                                       "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};
  std::array<ByteName, 256> names{};
  for (int b = 0; b < 256; ++b) {
    ByteName& name = names[b];
    int n = 0;
    auto put = [&](char c) { name.text[n++] = c; };
    auto putHex = [&](int value) {
      put(kHexDigits[value >> 4]);
      put(kHexDigits[value & 0x0F]);
    };
    if (b == 0) {
      for (const char* p = "<nul>"; *p; ++p) put(*p);
    } else if (b < 32) {
      put('<');
      for (const char* p = control[b]; *p; ++p) put(*p);
      put('=');
      putHex(b);
      put('>');
    } else if (b < 127) {
      put(static_cast<char>(b));
    } else if (b == 127) {
      put('<');
      putHex(b);
      put('>');
    } else {
      put('<');
      put('e');
      put('r');
      put('r');
      putHex(b);
      put('>');
    }
    name.length = static_cast<unsigned char>(n);
  }
  return names;
}

constexpr std::array<ByteName, 256> kByteNames = makeByteNames();
// Checks at compile time that tab (9) became "<tab=09>", which is 8 long.
static_assert(kByteNames[9].length == 8 && kByteNames[9].text[1] == 't');

// The length a UTF-8 lead byte announces (1 for anything that is not a lead).
int announcedLength(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xFC) == 0xF8) return 5;
  if ((b & 0xFE) == 0xFC) return 6;
  return 1;
}

// The least code point of each sequence length; anything below is overlong.
constexpr std::uint32_t kLeastValue[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The system's text for an error number, or null when it has none.
// strerror_r comes in two forms; only one of these is used.
[[maybe_unused]] const char* pickStrerror(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* pickStrerror(const char* text, const char*) { return text; }

const char* systemErrorText(int number, char* buffer, std::size_t size) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // glibc makes up "Unknown error N" for a number it has no text for.
  if (!strerrordesc_np(number)) return nullptr;
#endif
  buffer[0] = '\0';
  const char* text = pickStrerror(strerror_r(number, buffer, size), buffer);
  // An empty text counts as no text.
  return text && *text ? text : nullptr;
}

}  // namespace

int SnapHex(const unsigned char* data, int length, const char* label, std::string* out) {
  // *out is emptied even when nothing is dumped.
  if (out) out->clear();
  if (length <= 0 || !data) return 0;

  std::string line;
  line.reserve(96);
  if (label) {
    char address[32];
    std::snprintf(address, sizeof address, "   @%" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(data));
    line = label;
    line += address;
    if (out)
      *out += line;
    else
      RAS1_Printf(RAS1_unit, __LINE__, "%s", line.c_str());
  }
  for (long offset = 0; offset < length; offset += kBytesPerLine) {
    // For length 20 this gives counts of 16 and then 4.
    const int count = static_cast<int>(length - offset < kBytesPerLine ? length - offset : kBytesPerLine);
    // "%" is doubled only in the *out form; the trace form passes the line through "%s".
    layDumpLine(line, data + offset, count, static_cast<unsigned long>(offset), out != nullptr);
    if (out)
      *out += line;
    else
      RAS1_Printf(RAS1_unit, __LINE__, "%s", line.c_str());
  }
  return 0;
}

ZORDebug_PrintUTF8::ZORDebug_PrintUTF8(const char* text, int length) {
  buffer_[0] = '\0';
  if (!text || length < 0) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Length 0 leaves scanning to stop at the NUL.
  const bool bounded = length > 0;
  const std::size_t limit = static_cast<std::size_t>(length);
  // Inside the given length; without one, the NUL ends every scan first.
  auto inside = [&](std::size_t at) { return !bounded || at < limit; };

  std::size_t used = 0;
  std::size_t pos = 0;
  // Room for an invalid item of up to six byte names, or a "<%08X>" code point.
  char item[6 * sizeof(ByteName::text)];
  while (inside(pos)) {
    std::size_t itemLength = 0;
    std::size_t consumed = 1;
    const unsigned char lead = p[pos];
    const int announced = announcedLength(lead);
    auto putName = [&](unsigned char b) {
      std::memcpy(item + itemLength, kByteNames[b].text, kByteNames[b].length);
      itemLength += kByteNames[b].length;
    };

    if (announced > 1) {
      // Keeps the lead's payload bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC, which is at
      // least 0x800, so it prints "<20AC>".
      std::uint32_t value = lead & (0x7Fu >> announced);
      int k = 1;
      // Stops at a non-continuation byte or the bound, leaving k below announced for a cut
      // sequence.
      for (; k < announced && inside(pos + k) && isContinuation(p[pos + k]); ++k)
        value = (value << 6) | (p[pos + k] & 0x3Fu);
      if (k == announced && value >= kLeastValue[announced]) {
        const int n = std::snprintf(item, sizeof item, announced <= 3 ? "<%04X>" : "<%08X>",
                                    static_cast<unsigned>(value));
        itemLength = static_cast<std::size_t>(n);
        consumed = static_cast<std::size_t>(announced);
      } else {
        // Not valid: the lead byte and the bytes it announced, but only those
        // inside the length and before a NUL.
        putName(lead);
        // These bytes are named even when they are not continuation bytes, so the next scan starts
        // after them.
        while (consumed < static_cast<std::size_t>(announced) && inside(pos + consumed) &&
               p[pos + consumed] != 0)
          putName(p[pos + consumed++]);
      }
    } else {
      putName(lead);
    }

    // A whole item plus the terminator must fit; otherwise the text ends here.
    if (used + itemLength + 1 > sizeof buffer_) break;  // only whole items, terminator included
    std::memcpy(buffer_ + used, item, itemLength);
    used += itemLength;
    pos += consumed;
    // The NUL is shown as "<nul>" before the scan stops.
    if (announced == 1 && lead == 0) break;  // the NUL ends the text
  }
  buffer_[used] = '\0';
}

std::string ZORGetLastError(std::string* out, int errorNumber) {
  // errno is read before any call below could change it.
  const int number = errorNumber != 0 ? errorNumber : errno;
  char text[320];
  int n = std::snprintf(text, sizeof text, "errno=%i", number);
  char system[256];
  if (const char* description = systemErrorText(number, system, sizeof system))
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %s", description);

  // The system text comes in the local code page and is converted here.
  std::string utf8 = ZORUTF8Handler::createFromLocalString(text);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    RAS1_Printf(RAS1_unit, __LINE__, "\nUTF-8 Buffer = |%s|", ZORDebug_PrintUTF8(utf8.c_str()).c_str());
  if (out) *out = utf8;
  return utf8;
}

void ZORSleep(int seconds) { BSS1_Sleep(seconds); }

void NT_GetName(char* buffer, const int size) {
  if (!buffer || size < 1) return;
  buffer[0] = '\0';
}

int ZORstricmp(const char* a, const char* b) {
  // Both null gives 0, a null a gives -1 and a null b gives 1.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  // Only A..Z are folded; bytes of 0x80 and above compare as unsigned values.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (;; ++a, ++b) {
    const int ca = lower(static_cast<unsigned char>(*a));
    const int cb = lower(static_cast<unsigned char>(*b));
    // Equal bytes with ca of 0 mean both strings ended together.
    if (ca != cb || ca == 0) return ca - cb;
  }
}
