// Placeholder substitution of agent messages and the conversions around it:
// parameters from UTF-8 into UTF-16, the formatted text out of UTF-16. Every
// text is carried with its length, every buffer is bounded, and a chain of
// parameters that bring in each other's placeholders stops at a ceiling
// instead of growing without end.
//
// An ICU converter serves one call at a time: the message catalogue makes
// these calls with its converters under its mutex.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>

inline constexpr int ZORMessageParmUnits = 512;   // a parameter's buffer, terminator included
inline constexpr int ZORMessageTextUnits = 2048;  // a formatted text in UTF-16
// A substitution whose text would grow past this many times the result's
// capacity stops with U_BUFFER_OVERFLOW_ERROR: later steps could shrink the
// text again only for contrived parameters, and the growth of a chain of
// placeholders is exponential.
inline constexpr int ZORFormatCeilingFactor = 4;

// p0 to p9, each terminated; a null parameter leaves its placeholder as it is.
using ZORMessageParms = std::array<const UChar*, 10>;

// Copies the pattern's patternLength units (a negative length counts as 0),
// turns each "''" into "'", then replaces every "{k}" with pk for k = 0 to 9
// in turn, so text brought in by an earlier parameter is searched by the
// later ones. A result of at most resultCapacity units is copied into result
// without a terminating zero unit; a longer one, or a replacement that would
// pass the ceiling, sets *status to U_BUFFER_OVERFLOW_ERROR and copies
// nothing. Returns the length of the result (or of the text at the step that
// passed the ceiling).
int ZOR2_FormatMessage(const char* localeName, const UChar* pattern, int patternLength,
                       UChar* result, int resultCapacity, UErrorCode* status,
                       const ZORMessageParms& parms);
int ZOR2_FormatMessage(const char* localeName, const UChar* pattern, int patternLength,
                       UChar* result, int resultCapacity, UErrorCode* status,
                       const UChar* p0 = nullptr, const UChar* p1 = nullptr,
                       const UChar* p2 = nullptr, const UChar* p3 = nullptr,
                       const UChar* p4 = nullptr, const UChar* p5 = nullptr,
                       const UChar* p6 = nullptr, const UChar* p7 = nullptr,
                       const UChar* p8 = nullptr, const UChar* p9 = nullptr);

// Opens a converter that stops at what it cannot convert (invalid input
// bytes, unpaired surrogates) instead of substituting: the message
// catalogue's UTF-8 converter. Null with *status > 0 on failure.
UConverter* ZOROpenStrictConverter(const char* name, UErrorCode* status);

// One parameter in UTF-16: at most ZORMessageParmUnits - 1 units, terminated.
struct ZORMessageParm {
  UChar text[ZORMessageParmUnits];
  std::int32_t length = 0;
};

// A parameter from UTF-8 through a strict converter: null gives "(null)",
// empty "(none)". A longer text is cut at ZORMessageParmUnits - 1 units
// without splitting a surrogate pair. Text that does not convert gives
// "(bad UTF-8)" and the conversion's error is returned (for the caller's
// trace line); otherwise U_ZERO_ERROR.
UErrorCode ZORConvertMessageParm(UConverter* utf8, const char* parm, ZORMessageParm& out);

// A number parameter as text: "%i" of the value, or for ZORMsgHex "%X" of its
// bits in the argument's own width (widthBytes, 1 to 8), so that an int -1 is
// "FFFFFFFF". ASCII digits are UTF-8 whatever the local code page. Writes at
// most size - 1 bytes and a terminator; returns the length.
int ZORFormatNumberParm(long long value, int type, int widthBytes, char* out, int size);

// Converts length units of UTF-16 text with the converter into out, at most
// size - 1 bytes and terminated. A text too long for that is cut where a
// character starts, and is no failure. A conversion failure in what is kept
// leaves out "" and sets *status. Returns the bytes written.
int ZORConvertMessageText(UConverter* converter, const UChar* text, int length, char* out, int size,
                          UErrorCode* status);
