#include "runtime/UTF8Handler.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "platform/Nls.h"
#include "platform/Trace.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCUTF8"};

// The native code page, -1 until known; bConvertNativeToUTF drops to 0 once
// the lookup has failed. Both are read without a lock; the lookup itself runs
// under lookupMutex (a leaf: only the code-page service and the trace are
// called under it), so it happens once per process however many threads
// make their first conversion together.
std::atomic<long> lNativeCodePage{-1};
std::atomic<int> bConvertNativeToUTF{1};

std::mutex& lookupMutex() {
  static auto* const m = new std::mutex();  // never destroyed: usable from static destructors
  return *m;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// True when any of n bytes is 0x80 or more; eight bytes at a time.
bool anyHighByte(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & kHighBits) return true;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return true;
  return false;
}

// The first position in [from, end) holding a lead byte (0xC0 or above), or
// end; eight bytes at a time. A byte has bits 7 and 6 set exactly when it is
// a lead byte: shifting the word left by one puts bit 6 of each byte on its
// bit 7 (bit 7 of the byte below lands on bit 0, outside the mask).
std::size_t nextLeadByte(const unsigned char* p, std::size_t from, std::size_t end) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= end; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & (word << 1) & kHighBits) break;
  }
  for (; i < end; ++i)
    if (p[i] >= ZORUTF8Handler::lowestLeadByte) return i;
  return end;
}

// a * b + 1 without wrapping; SIZE_MAX (which no allocation satisfies) when it would.
std::size_t timesPlusOne(std::size_t a, std::size_t b) {
  if (b != 0 && a > (SIZE_MAX - 1) / b) return SIZE_MAX;
  return a * b + 1;
}

int dumpLength(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// A conversion buffer taken from the agent's allocator.
struct BufferRelease {
  std::size_t size;
  void operator()(char* p) const { ZORMemoryManager::operator delete(p, size); }
};

}  // namespace

static_assert(std::size(ZORUTF8Handler::UTF8CharTable) == ZORUTF8Handler::sizeofUTF8CharTable);
static_assert(ZORUTF8Handler::UTF8CharTable[ZORUTF8Handler::sizeofUTF8CharTable - 1].threshold ==
              ZORUTF8Handler::lowestLeadByte);

ZORUTF8Handler::ZORUTF8Handler(const std::string& s) { takeCopy(s); }

ZORUTF8Handler::ZORUTF8Handler(const char* s) { takeCopy(s ? std::string_view(s) : std::string_view()); }

ZORUTF8Handler::ZORUTF8Handler(const std::string* s) : pString(s) {}

ZORUTF8Handler::ZORUTF8Handler(const ZORUTF8Handler& other)
    : ZORMemoryManager(other), numChars(other.numChars), multiByteState(other.multiByteState) {
  takeCopy(other.text());
}

ZORUTF8Handler& ZORUTF8Handler::operator=(const ZORUTF8Handler& other) {
  if (this == &other) return *this;
  takeCopy(other.text());
  numChars = other.numChars;
  multiByteState = other.multiByteState;
  return *this;
}

void ZORUTF8Handler::takeCopy(std::string_view s) {
  if (s.size() <= kInlineBytes) {
    if (!s.empty()) std::memcpy(ownInline, s.data(), s.size());
    ownInlineLength = s.size();
    ownsInline = true;
    pString = nullptr;
    ownString.clear();
  } else {
    ownString.assign(s.data(), s.size());
    pString = &ownString;
    ownsInline = false;
  }
}

int ZORUTF8Handler::containsDBCharacters() const {
  if (multiByteState == 0) {
    const std::string_view s = text();
    multiByteState = anyHighByte(reinterpret_cast<const unsigned char*>(s.data()), s.size()) ? 1 : 2;
  }
  return multiByteState == 1 ? 1 : 0;
}

std::size_t ZORUTF8Handler::getNumChars() const {
  if (numChars != kUncounted) return numChars;
  const std::string_view s = text();
  if (!containsDBCharacters()) return numChars = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += getLengthOfChar(p + pos)) ++count;
  return numChars = count;
}

std::string ZORUTF8Handler::substr(std::size_t start, std::size_t count) const {
  const std::string_view s = text();
  const std::size_t length = s.size();
  if (!containsDBCharacters()) return start >= length ? std::string() : std::string(s.substr(start, count));

  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t from = 0;
  for (std::size_t i = 0; i < start && from < length; ++i) from += getLengthOfChar(p + from);
  if (from >= length) return {};
  std::size_t to = from;
  for (std::size_t i = 0; i < count && to < length; ++i) to += getLengthOfChar(p + to);
  return std::string(s.substr(from, std::min(to, length) - from));
}

std::string ZORUTF8Handler::safelyTruncate(std::size_t maxBytes, truncateDirection direction) const {
  const std::string_view s = text();
  const std::size_t length = s.size();
  if (length <= maxBytes) return std::string(s);

  // Text without multi-byte characters is cut exactly at the limit. The walks
  // below come to that same cut on such text, so they serve for both and the
  // text need not be scanned for multi-byte characters first.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (direction == keepHead) {
    // Removing the last character again and again (its continuation bytes,
    // then the byte before them) stops at each byte that is not a
    // continuation byte, in turn. So the first stop within the limit is the
    // last such byte at or before maxBytes: back off from the limit to it. A
    // text of continuation bytes up to the limit leaves nothing.
    std::size_t end = maxBytes;
    while (end > 0 && isContinuation(p[end])) --end;
    return std::string(s.substr(0, end));
  }

  // Remove the first character until the rest fits. Bytes below the lowest
  // lead byte are one character each, so runs of them go in one step.
  const std::size_t excess = length - maxBytes;
  std::size_t start = 0;
  while (start < excess) {
    if (p[start] < lowestLeadByte) start = nextLeadByte(p, start + 1, excess);
    if (start < excess) start += getLengthOfChar(p + start);
  }
  if (start >= length) return {};  // a lead byte that announced more than remained
  return std::string(s.substr(start));
}

std::string ZORUTF8Handler::createFromLocalString(const char* s) {
  const long nativeCodePage = initNativeNLS2CodePageContext();
  const unsigned flags = RAS1_Flags(RAS1_unit);
  if (!s) {
    if (flags & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Input native string is NULL. Empty UTF8 string created");
    return {};
  }
  if (!*s) {
    if (flags & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Input native string is empty. Empty UTF8 string created");
    return {};
  }
  const std::size_t length = std::strlen(s);
  const std::size_t maxBytes = timesPlusOne(length, 6);
  if (flags & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Converting native string to UTF8 string. Max size UTF8 string (bytes): %zu", maxBytes);
  return translateString(s, length, nativeCodePage, UTF8CodePage, "Native", "UTF8", maxBytes);
}

std::string ZORUTF8Handler::convertToLocalString() const {
  const long nativeCodePage = initNativeNLS2CodePageContext();
  const unsigned flags = RAS1_Flags(RAS1_unit);
  if (!hasString()) {
    if (flags & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Invalid ZORUTF8Handler state: pString is NULL. Conversion not performed");
    return {};
  }
  const std::string_view s = text();
  if (s.empty()) {
    if (flags & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "UTF8 string is empty. Conversion not performed");
    return {};
  }
  const std::size_t chars = getNumChars();
  if (flags & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Converting UTF8 string to native string. Num UTF8 Chars: %zu",
                chars);
  return translateString(s.data(), s.size(), UTF8CodePage, nativeCodePage, "UTF8",
                         "Native", timesPlusOne(chars, 4));
}

std::string ZORUTF8Handler::convertToSBLocalString(const char* replacement) const {
  if (!hasString() || !containsDBCharacters()) return convertToLocalString();
  if (!replacement) replacement = defaultMBSubstituteString;
  const std::string_view s = text();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string single;
  single.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t n = getLengthOfChar(p + pos);
    if (n > 1)
      single += replacement;
    else
      single += s[pos];
    pos += std::min(n, s.size() - pos);
  }
  return ZORUTF8Handler(&single).convertToLocalString();
}

std::string ZORUTF8Handler::translateString(const char* src, std::size_t srcLength, long srcCodePage,
                                            long dstCodePage, const char* srcName, const char* dstName,
                                            std::size_t maxDstBytes) {
  if (!srcName) srcName = "From";
  if (!dstName) dstName = "To";
  const unsigned flags = RAS1_Flags(RAS1_unit);
  if (flags & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Input %s CodePage: %ld   Output %s CodePage: %ld   MaxSize %s String (bytes): %zu",
                srcName, srcCodePage, dstName, dstCodePage, dstName, maxDstBytes);
  if (srcCodePage < 1 || dstCodePage < 1) {
    if (flags & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Not translatable. Code page not defined");
    return {};
  }
  if (!src) {
    if (flags & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Not translatable. %s String is NULL", srcName);
    return {};
  }
  if (maxDstBytes < 1) {
    if (flags & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Not translatable. Invalid %s string buffer size: %zu", dstName,
                  maxDstBytes);
    return {};
  }
  if (srcLength == 0) {
    if (flags & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Not translatable. %s String is empty", srcName);
    return {};
  }
  if (flags & RAS1_DETAIL) {
    RAS1_Printf(RAS1_unit, __LINE__, "Translating %s to %s. %s string length: %zu bytes", srcName,
                dstName, srcName, srcLength);
    SnapHex(reinterpret_cast<const unsigned char*>(src), dumpLength(srcLength), "String to be translated");
  }

  try {
    std::unique_ptr<char, BufferRelease> buffer(
        static_cast<char*>(ZORMemoryManager::operator new(maxDstBytes)), BufferRelease{maxDstBytes});
    std::size_t fromSource = 0;
    int error = 0;
    const std::size_t written = NLS2_TranslateString(dstCodePage, buffer.get(), maxDstBytes, srcCodePage,
                                                     src, srcLength, &fromSource, 8, &error);
    if (flags & RAS1_DETAIL) {
      RAS1_Printf(RAS1_unit, __LINE__,
                  "NLS2_TranslateString results. NumBytesConverted: %zu  NumBytesConvertedFromSrc: %zu  "
                  "err: %d",
                  written, fromSource, error);
      SnapHex(reinterpret_cast<const unsigned char*>(buffer.get()), dumpLength(written), "Translated string");
    }
    return written > 0 ? std::string(buffer.get(), written - 1) : std::string();
  } catch (const std::bad_alloc&) {
    if (flags & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "%s string buffer allocation failed. Translation not performed",
                  dstName);
    return {};
  }
}

long ZORUTF8Handler::initNativeNLS2CodePageContext() {
  if (bConvertNativeToUTF.load(std::memory_order_acquire) == 1 &&
      lNativeCodePage.load(std::memory_order_acquire) == -1) {
    std::lock_guard<std::mutex> guard(lookupMutex());
    // Whoever waited here finds the answer the first thread stored.
    while (bConvertNativeToUTF.load(std::memory_order_acquire) == 1 &&
           lNativeCodePage.load(std::memory_order_acquire) == -1) {
      const long codePage = getNativeNLS2CodePageConstant();
      if (codePage != -1) {
        lNativeCodePage.store(codePage, std::memory_order_release);
        if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
          RAS1_Printf(RAS1_unit, __LINE__, "Successfully set 1NativeCodePage: %ld", codePage);
      } else {
        bConvertNativeToUTF.store(0, std::memory_order_release);
        if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
          RAS1_Printf(RAS1_unit, __LINE__,
                      "Failed to set lNativeCodePage using getNativeNLS2CodePageConstant");
      }
    }
  }
  const long codePage = lNativeCodePage.load(std::memory_order_acquire);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "bConvertNativeToUTF: %d  lNativeCodePage: %ld",
                bConvertNativeToUTF.load(std::memory_order_acquire), codePage);
  return codePage;
}

long ZORUTF8Handler::getNativeNLS2CodePageConstant() {
  int error = 0;
  NLS2_Locale* locale = NLS2_GetLocale(0, 0, 6, &error);
  long codePage = -1;
  if (error == 0 && locale) {
    codePage = NLS2_GetLocaleNumInfo(locale, NLS2_INFO_CODEPAGE, &error);
    if (error != 0) codePage = -1;
    if (codePage != -1 && (RAS1_Flags(RAS1_unit) & RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Platfrom NLS1 locale codepage constant is [%ld]", codePage);
  }
  if (locale) NLS2_ReleaseLocale(locale);
  return codePage;
}

void ZORUTF8Handler::resetNativeCodePageForTesting() {
  std::lock_guard<std::mutex> guard(lookupMutex());
  lNativeCodePage.store(-1, std::memory_order_release);
  bConvertNativeToUTF.store(1, std::memory_order_release);
}
