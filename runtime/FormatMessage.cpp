#include "runtime/FormatMessage.h"

#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Trace.h"
#include "runtime/MsgTable.h"
#include "runtime/ThreadId.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCALOG"};

void setParm(ZORMessageParm& out, const char16_t* text) {
  const std::int32_t n = u_strlen(text);
  std::copy(text, text + n, out.text);
  out.text[n] = 0;
  out.length = n;
}

std::int32_t countOccurrences(const icu::UnicodeString& text, const icu::UnicodeString& what) {
  std::int32_t count = 0;
  for (std::int32_t at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + what.length()))
    ++count;
  return count;
}

int clampToInt(long long n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

int ZOR2_FormatMessage(const char* localeName, const UChar* pattern, int patternLength,
                       UChar* result, int resultCapacity, UErrorCode* status,
                       const ZORMessageParms& parms) {
  UErrorCode ignored = U_ZERO_ERROR;
  if (!status) status = &ignored;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Format Message locale %s pattern %p of length %i result %p of length %i ",
                ZORTextOrNull(localeName), static_cast<const void*>(pattern), patternLength,
                static_cast<void*>(result), resultCapacity);
  *status = U_ZERO_ERROR;

  icu::UnicodeString text;
  if (pattern && patternLength > 0) text.setTo(pattern, patternLength);
  text.findAndReplace(icu::UnicodeString(u"''"), icu::UnicodeString(u"'"));

  const long long ceiling = std::min<long long>(
      static_cast<long long>(ZORFormatCeilingFactor) * std::max(resultCapacity, 0), INT32_MAX);
  if (!text.isEmpty()) {
    for (int k = 0; k < static_cast<int>(parms.size()); ++k) {
      if (!parms[k]) continue;
      const char16_t placeholderUnits[] = {u'{', static_cast<char16_t>(u'0' + k), u'}'};
      const icu::UnicodeString placeholder(placeholderUnits, 3);
      const std::int32_t occurrences = countOccurrences(text, placeholder);
      if (occurrences == 0) continue;
      const std::int32_t parmLength = u_strlen(parms[k]);
      const long long grown =
          text.length() + static_cast<long long>(occurrences) * (parmLength - 3);
      if (grown > ceiling) {
        *status = U_BUFFER_OVERFLOW_ERROR;
        return clampToInt(grown);
      }
      text.findAndReplace(placeholder, icu::UnicodeString(false, parms[k], parmLength));
    }
  }

  const std::int32_t length = text.length();
  if (length > resultCapacity) {
    *status = U_BUFFER_OVERFLOW_ERROR;
    return length;
  }
  if (result && resultCapacity > 0 && length > 0) text.extract(0, length, result, 0);
  return length;
}

int ZOR2_FormatMessage(const char* localeName, const UChar* pattern, int patternLength,
                       UChar* result, int resultCapacity, UErrorCode* status, const UChar* p0,
                       const UChar* p1, const UChar* p2, const UChar* p3, const UChar* p4,
                       const UChar* p5, const UChar* p6, const UChar* p7, const UChar* p8,
                       const UChar* p9) {
  return ZOR2_FormatMessage(localeName, pattern, patternLength, result, resultCapacity, status,
                            ZORMessageParms{p0, p1, p2, p3, p4, p5, p6, p7, p8, p9});
}

UConverter* ZOROpenStrictConverter(const char* name, UErrorCode* status) {
  UConverter* converter = ucnv_open(name, status);
  if (U_FAILURE(*status)) {
    if (converter) ucnv_close(converter);
    return nullptr;
  }
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, status);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, status);
  if (U_FAILURE(*status)) {
    ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

UErrorCode ZORConvertMessageParm(UConverter* utf8, const char* parm, ZORMessageParm& out) {
  if (!parm) {
    setParm(out, u"(null)");
    return U_ZERO_ERROR;
  }
  if (!*parm) {
    setParm(out, u"(none)");
    return U_ZERO_ERROR;
  }
  if (!utf8) {
    setParm(out, u"(bad UTF-8)");
    return U_ILLEGAL_ARGUMENT_ERROR;
  }
  ucnv_resetToUnicode(utf8);
  UChar* target = out.text;
  const char* source = parm;
  UErrorCode error = U_ZERO_ERROR;
  // Whatever lies behind the cut is never read: a long parameter is judged
  // by the part that is kept.
  ucnv_toUnicode(utf8, &target, out.text + ZORMessageParmUnits - 1, &source,
                 parm + std::strlen(parm), nullptr, true, &error);
  std::int32_t n = static_cast<std::int32_t>(target - out.text);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    if (n > 0 && U16_IS_LEAD(out.text[n - 1])) --n;  // its trail unit did not fit
    error = U_ZERO_ERROR;
  }
  ucnv_resetToUnicode(utf8);
  if (U_FAILURE(error)) {
    setParm(out, u"(bad UTF-8)");
    return error;
  }
  out.text[n] = 0;
  out.length = n;
  return U_ZERO_ERROR;
}

int ZORFormatNumberParm(long long value, int type, int widthBytes, char* out, int size) {
  if (!out || size <= 0) return 0;
  int n;
  if (type == ZORMsgHex) {
    const int bits = 8 * std::clamp(widthBytes, 1, 8);
    unsigned long long pattern = static_cast<unsigned long long>(value);
    if (bits < 64) pattern &= (1ULL << bits) - 1;
    n = std::snprintf(out, static_cast<std::size_t>(size), "%llX", pattern);
  } else {
    n = std::snprintf(out, static_cast<std::size_t>(size), "%lli", value);
  }
  return n < 0 ? 0 : std::min(n, size - 1);
}

int ZORConvertMessageText(UConverter* converter, const UChar* text, int length, char* out, int size,
                          UErrorCode* status) {
  UErrorCode ignored = U_ZERO_ERROR;
  if (!status) status = &ignored;
  *status = U_ZERO_ERROR;
  if (!out || size <= 0 || !converter) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return 0;
  }
  out[0] = '\0';
  if (!text || length <= 0) return 0;
  const std::size_t room = static_cast<std::size_t>(size) - 1;

  ucnv_resetFromUnicode(converter);
  char* target = out;
  const UChar* source = text;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_fromUnicode(converter, &target, out + room, &source, text + length, nullptr, true, &error);
  // A character that does not convert right where the room ends would not
  // have been kept: the text is judged by the part that fits.
  if (U_SUCCESS(error) || (error != U_BUFFER_OVERFLOW_ERROR && target == out + room)) {
    ucnv_resetFromUnicode(converter);
    *target = '\0';
    return static_cast<int>(target - out);
  }
  out[0] = '\0';
  ucnv_resetFromUnicode(converter);
  if (error != U_BUFFER_OVERFLOW_ERROR) {
    *status = error;
    return 0;
  }

  // Too long: convert a little more than fits, with the source unit of every
  // byte, so the byte just past the room tells whether the cut falls inside
  // a character.
  const std::size_t slack = 2 * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 16;
  std::vector<char> bytes(room + slack);
  std::vector<std::int32_t> unitOf(bytes.size());
  target = bytes.data();
  source = text;
  error = U_ZERO_ERROR;
  ucnv_fromUnicode(converter, &target, bytes.data() + bytes.size(), &source, text + length,
                   unitOf.data(), true, &error);
  ucnv_resetFromUnicode(converter);
  const std::size_t written = static_cast<std::size_t>(target - bytes.data());
  if (U_FAILURE(error) && error != U_BUFFER_OVERFLOW_ERROR && written < room) {
    *status = error;  // the failure lies in what would be kept
    return 0;
  }
  std::size_t keep = std::min(written, room);
  if (written > room)
    while (keep > 0 && unitOf[keep] >= 0 && unitOf[keep] == unitOf[keep - 1]) --keep;
  if (keep > 0) std::memcpy(out, bytes.data(), keep);
  out[keep] = '\0';
  return static_cast<int>(keep);
}
