#include "runtime/Time.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/BaseServices.h"
#include "platform/Trace.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCTIME"};

// The nine calendar fields every C library has, without the zone extras.
constexpr std::size_t CalendarFieldBytes = offsetof(tm, tm_isdst) + sizeof(int);

constexpr std::size_t TimeTextLength = 16;

bool dumping() { return (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0; }

// The decimal number in text[from, from + count), or -1 when a character is
// not a digit.
int digits(const char* text, int from, int count) {
  int n = 0;
  for (int i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// How the conversion placed a time in its zone, as the conversion itself
// returned it: the zone's globals (timezone, daylight, tzname) are the C
// library's to rewrite under its own lock, so they are never read here. The
// zone's name is left out too: tm_zone points into the library's storage,
// which a change of zone may free, and the offset alone fixes the text.
struct Placement {
  long offset = 0;   // tm_gmtoff
  int daylight = 0;  // tm_isdst
  static Placement of(const tm& fields) { return Placement{fields.tm_gmtoff, fields.tm_isdst}; }
  bool operator==(const Placement&) const = default;
};

// This thread's last time text: the rows of one request mostly carry the
// same few sample times. The calendar fields follow from the time and the
// offset alone, so a text kept for the same time and placement is the text
// the formatting would write again.
struct LastTimeText {
  std::uint64_t seconds = 0;  // 0: nothing kept
  Placement placement;
  char text[TimeTextLength + 1] = {};
};
thread_local LastTimeText lastTimeText;

}  // namespace

ZORTime ZORTime::now() {
  return ZORTime(UnixEpochOffset + static_cast<std::uint64_t>(std::time(nullptr)));
}

long ZORTime::operator-(const ZORTime& other) const {
  return static_cast<long>(seconds_ - other.seconds_);
}

bool ZORTime::localFields(tm* out) const {
  // Modular on purpose: a count before 1970 becomes a negative Unix time.
  const time_t unixTime = static_cast<time_t>(seconds_ - UnixEpochOffset);
  tm fields{};
  const bool split = BEX_localtime(&unixTime, &fields) != nullptr;
  if (!split) {
    fields = tm{};
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Unable to convert time %llu to local calendar fields",
                  static_cast<unsigned long long>(seconds_));
  }
  *out = fields;
  if (dumping()) RAS1_Dump(RAS1_unit, __LINE__, out, CalendarFieldBytes, "struct tm:");
  return split;
}

void ZORTime::extract(tm* out) const {
  if (out == nullptr) return;
  localFields(out);
}

void ZORTime::getCTTime(char* out, int size) const {
  if (seconds_ == 0 || out == nullptr || size < 1) return;
  // With the dump trace on every conversion is traced and formatted anew.
  const bool dump = dumping();
  tm fields;
  if (!localFields(&fields)) return;
  const Placement placement = Placement::of(fields);
  LastTimeText& last = lastTimeText;
  char text[TimeTextLength + 1];
  if (!dump && last.seconds == seconds_ && last.placement == placement) {
    std::memcpy(text, last.text, sizeof text);
  } else {
    if (std::strftime(text, sizeof text, "0%y%m%d%H%M%S000", &fields) != TimeTextLength) return;
    // The text has room for 1900 to 2099 only; the digit says which century.
    text[0] = fields.tm_year >= 0 && fields.tm_year <= 99 ? '0' : '1';
    for (char& c : text)
      if (c == ' ') c = '0';
    last.seconds = seconds_;
    last.placement = placement;
    std::memcpy(last.text, text, sizeof text);
  }

  const std::size_t n = std::min(static_cast<std::size_t>(size) - 1, TimeTextLength);
  std::memcpy(out, text, n);
  out[n] = '\0';

  if (dump) {
    asString();
    RAS1_Printf(RAS1_unit, __LINE__, "CT Time : %s", out);
  }
}

void ZORTime::convertFromCTTime(const char* text) {
  seconds_ = 0;
  if (text == nullptr || strnlen(text, TimeTextLength) < TimeTextLength) return;

  const int year = digits(text, 0, 3);
  const int month = digits(text, 3, 2);
  const int day = digits(text, 5, 2);
  const int hour = digits(text, 7, 2);
  const int minute = digits(text, 9, 2);
  const int second = digits(text, 11, 2);
  // The C library would quietly roll a month 13 or an hour 25 into another
  // date; such a text is refused instead.
  const bool valid = year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                     hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                     second <= 59;

  if (valid) {
    tm fields{};
    fields.tm_year = year;  // the number read counts years from 1900
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // let the zone's rules say whether DST applies
    fields.tm_wday = -1;   // stays -1 only when mktime fails
    const time_t unixTime = std::mktime(&fields);
    const bool converted = unixTime != -1 || fields.tm_wday != -1;
    if (converted && unixTime > -static_cast<time_t>(UnixEpochOffset))
      seconds_ = UnixEpochOffset + static_cast<std::uint64_t>(unixTime);
  }
  if (seconds_ == 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Time text <%s> does not name a time after 1900",
                  ZORDebug_PrintUTF8(text, static_cast<int>(TimeTextLength)).c_str());
    return;
  }

  if (dumping()) {
    RAS1_Printf(RAS1_unit, __LINE__, "CT Time : %s",
                ZORDebug_PrintUTF8(text, static_cast<int>(TimeTextLength)).c_str());
    RAS1_Printf(RAS1_unit, __LINE__, "Converted Time : %s", asString().c_str());
  }
}

ZORTime& ZORTime::convertFromJavaTime(std::int64_t milliseconds) {
  // The Java clock counts UTC, so the count follows from it without asking
  // the local zone; modular, so times before 1901 stay exact differences.
  const std::int64_t seconds = milliseconds / 1000;
  seconds_ = UnixEpochOffset + static_cast<std::uint64_t>(seconds);
  if (dumping()) {
    RAS1_Printf(RAS1_unit, __LINE__, "JAVA Time arg : %ld", static_cast<long>(milliseconds));
    RAS1_Printf(RAS1_unit, __LINE__, "Converted Time : %s", asString().c_str());
  }
  return *this;
}

std::string ZORTime::asString() const {
  tm fields;
  extract(&fields);
  char text[80];
  std::snprintf(text, sizeof text, "%02d/%02d/%04lld %02d:%02d:%02d", fields.tm_mon + 1,
                fields.tm_mday, static_cast<long long>(fields.tm_year) + 1900, fields.tm_hour,
                fields.tm_min, fields.tm_sec);
  if (dumping()) RAS1_Printf(RAS1_unit, __LINE__, "Time : %s", text);
  return text;
}
