/*
 * Formats agent messages in UTF-16 and converts the text that flows into and out of them.
 * ZOR2_FormatMessage collapses doubled apostrophes, then substitutes parameters 0 to 9 in order,
 * recounting placeholders after each step, and stops with U_BUFFER_OVERFLOW_ERROR once the text
 * would grow past ZORFormatCeilingFactor times the result's capacity. Parameters come in from
 * UTF-8 through ZORConvertMessageParm on a converter from ZOROpenStrictConverter, numbers through
 * ZORFormatNumberParm, and ZORConvertMessageText carries the finished text out, cutting only where
 * a character starts. The conversion functions reset their converter before and after converting,
 * so a stopped conversion leaves no state for the next call.
 */
#include "runtime/FormatMessage.h"

#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Trace.h"
#include "runtime/MsgTable.h"
#include "runtime/ThreadId.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCALOG"};

// Fills a parameter from a terminated literal without a bound; it is fed only the fixed
// replacement texts below, all far shorter than ZORMessageParmUnits.
void setParm(ZORMessageParm& out, const char16_t* text) {
  const std::int32_t n = u_strlen(text);
  std::copy(text, text + n, out.text);
  out.text[n] = 0;
  out.length = n;
}

// Occurrences of each placeholder "{0}" to "{9}" in one pass; a placeholder's
// occurrences never overlap, since "{" appears in none but at its start.
std::array<std::size_t, 10> countPlaceholders(const std::u16string& text) {
  std::array<std::size_t, 10> counts{};
  // A "{" needs two more units after it to form a placeholder, so a "{" in the last two positions
  // ends the scan.
  for (std::size_t at = text.find(u'{'); at != std::u16string::npos && at + 2 < text.size();
       at = text.find(u'{', at + 1)) {
    const char16_t digit = text[at + 1];
    // "{12}" counts nothing: only a single digit closed at once by "}" is a placeholder.
    if (digit >= u'0' && digit <= u'9' && text[at + 2] == u'}') ++counts[digit - u'0'];
  }
  return counts;
}

// Every "{digit}" replaced by the parameter; what it brings in is not searched
// again for the same placeholder.
std::u16string replacePlaceholders(const std::u16string& text, char16_t digit,
                                   std::u16string_view parm, std::size_t grownLength) {
  std::u16string out;
  // grownLength is the exact final size, so the output is allocated once.
  out.reserve(grownLength);
  std::size_t from = 0;
  for (std::size_t at = text.find(u'{'); at != std::u16string::npos && at + 2 < text.size();
       at = text.find(u'{', at + 1)) {
    // Other digits' placeholders are copied through untouched with the text around them.
    if (text[at + 1] != digit || text[at + 2] != u'}') continue;
    out.append(text, from, at - from);
    out.append(parm);
    from = at + 3;
    // With the search resuming at at + 1, this skips past the "}"; the search runs over the old
    // text, so the parameter just appended is never scanned.
    at += 2;
  }
  out.append(text, from, std::u16string::npos);
  return out;
}

// "''" stands for one apostrophe; pairs are taken left to right.
void collapseApostrophes(std::u16string& text) {
  std::size_t to = 0;
  // Compacts in place: to never passes from. For "a'''b" the first two apostrophes become one, the
  // third stays alone, giving "a''b".
  for (std::size_t from = 0; from < text.size(); ++to) {
    text[to] = text[from];
    from += text[from] == u'\'' && from + 1 < text.size() && text[from + 1] == u'\'' ? 2 : 1;
  }
  text.resize(to);
}

// Only the upper end is clamped; the callers pass sizes, which are never negative.
int clampToInt(long long n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

int ZOR2_FormatMessage(const char* localeName, const UChar* pattern, int patternLength,
                       UChar* result, int resultCapacity, UErrorCode* status,
                       const ZORMessageParms& parms) {
  UErrorCode ignored = U_ZERO_ERROR;
  // A null status still lets every step below write its result code.
  if (!status) status = &ignored;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Format Message locale %s pattern %p of length %i result %p of length %i ",
                ZORTextOrNull(localeName), static_cast<const void*>(pattern), patternLength,
                static_cast<void*>(result), resultCapacity);
  *status = U_ZERO_ERROR;

  std::u16string text;
  // A null pattern or a length of 0 or less leaves the text empty, giving a result of length 0.
  if (pattern && patternLength > 0) text.assign(pattern, static_cast<std::size_t>(patternLength));
  collapseApostrophes(text);

  // For a capacity of 100 the ceiling is 400 units; a negative capacity gives a ceiling of 0.
  const long long ceiling = std::min<long long>(
      static_cast<long long>(ZORFormatCeilingFactor) * std::max(resultCapacity, 0), INT32_MAX);
  if (!text.empty()) {
    // Recounted after each replacement: a parameter may bring in placeholders
    // of later ones, or join the text around it into one.
    std::array<std::size_t, 10> counts = countPlaceholders(text);
    for (int k = 0; k < static_cast<int>(parms.size()); ++k) {
      const std::size_t occurrences = counts[static_cast<std::size_t>(k)];
      // A null parameter leaves its "{k}" in the text, where a later parameter cannot match it
      // since each k is handled once.
      if (!parms[k] || occurrences == 0) continue;
      const std::u16string_view parm(parms[k], static_cast<std::size_t>(u_strlen(parms[k])));
      // Each occurrence swaps 3 units for the parameter: a 20-unit text with two "{0}" and a
      // 10-unit parameter grows to 20 + 2 × 7 = 34; an empty parameter shrinks it by 3 per
      // occurrence.
      const long long grown =
          static_cast<long long>(text.size()) +
          static_cast<long long>(occurrences) * (static_cast<long long>(parm.size()) - 3);
      if (grown > ceiling) {
        *status = U_BUFFER_OVERFLOW_ERROR;
        // The caller gets the size the text would have reached at this step; nothing is copied.
        return clampToInt(grown);
      }
      text = replacePlaceholders(text, static_cast<char16_t>(u'0' + k), parm,
                                 static_cast<std::size_t>(grown));
      counts = countPlaceholders(text);
    }
  }

  const int length = clampToInt(static_cast<long long>(text.size()));
  // A negative capacity fails even for an empty result.
  if (length > resultCapacity) {
    *status = U_BUFFER_OVERFLOW_ERROR;
    return length;
  }
  // No terminating zero unit is written.
  if (result && resultCapacity > 0 && length > 0) std::copy(text.begin(), text.end(), result);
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
    // ucnv_open can report a failure and still hand back a converter, which is closed here.
    if (converter) ucnv_close(converter);
    return nullptr;
  }
  // ICU calls do nothing when status already holds a failure, so a failure in either call is
  // caught by the single check below.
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
  // Clears whatever a previous conversion on this shared converter left pending.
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
    // Running out of room is a cut, not a failure.
    error = U_ZERO_ERROR;
  }
  // Drops any units the converter still holds from the cut, so they cannot leak into the next
  // parameter.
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
    // A width outside 1 to 8 is clamped: with widthBytes 4 and value -1 only the low 32 bits stay,
    // printed as "FFFFFFFF".
    const int bits = 8 * std::clamp(widthBytes, 1, 8);
    unsigned long long pattern = static_cast<unsigned long long>(value);
    // Shifting by 64 is undefined, so the full width is taken as it is.
    if (bits < 64) pattern &= (1ULL << bits) - 1;
    n = std::snprintf(out, static_cast<std::size_t>(size), "%llX", pattern);
  } else {
    n = std::snprintf(out, static_cast<std::size_t>(size), "%lli", value);
  }
  // snprintf returns the length it would have written: for size 4 and value 12345 it returns 5,
  // but only "123" was stored, so 3 is returned.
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
  // The output is terminated even when there is nothing to convert.
  out[0] = '\0';
  if (!text || length <= 0) return 0;
  // One byte is kept back for the terminator.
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
  // Any failure other than running out of room lies inside what would be kept.
  if (error != U_BUFFER_OVERFLOW_ERROR) {
    *status = error;
    return 0;
  }

  // Too long: convert a little more than fits, with the source unit of every
  // byte, so the byte just past the room tells whether the cut falls inside
  // a character.
  const std::size_t slack = 2 * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 16;
  std::vector<char> bytes(room + slack);
  // The offsets array gives each output byte the index of its source unit, or a negative value for
  // a byte not tied to one.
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
  // keep is below written here, so unitOf[keep] is always a written byte.
  std::size_t keep = std::min(written, room);
  if (written > room)
    while (keep > 0 && unitOf[keep] >= 0 && unitOf[keep] == unitOf[keep - 1]) --keep;
  if (keep > 0) std::memcpy(out, bytes.data(), keep);
  out[keep] = '\0';
  return static_cast<int>(keep);
}
