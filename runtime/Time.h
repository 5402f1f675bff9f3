// The agent's point in time: seconds since 1 January 1901 00:00 UTC, 0 meaning
// no time. The count is 64-bit so that times after February 2037 keep their
// value.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class ZORTime {
 public:
  // Seconds between 1 January 1901 and 1 January 1970, both UTC.
  static constexpr std::uint64_t UnixEpochOffset = 2177452800ULL;

  ZORTime() = default;
  explicit ZORTime(std::uint64_t secondsSince1901) : seconds_(secondsSince1901) {}

  static ZORTime now();

  std::uint64_t value() const { return seconds_; }
  bool operator==(const ZORTime&) const = default;

  // This time minus the other, in seconds.
  long operator-(const ZORTime& other) const;

  // Local calendar fields; all zero (and a trace line) when the C library
  // cannot split the time.
  void extract(tm* out) const;

  // The framework's 16-digit local time text "CYYMMDDHHMMSSmmm", cut to
  // size - 1 characters and terminated. Writes nothing for time 0, for a time
  // the C library cannot split, or when size < 1.
  void getCTTime(char* out, int size) const;

  // Sets the time from a time text taken in the local time zone; 0 when the
  // text is shorter than 16 characters, holds a non-digit where a field is
  // read, has a field out of range, or names a time before 1901.
  void convertFromCTTime(const char* text);

  // Sets the time from Java epoch milliseconds (truncated toward zero to whole
  // seconds); returns itself.
  ZORTime& convertFromJavaTime(std::int64_t milliseconds);

  // "MM/DD/YYYY HH:MM:SS" of the local calendar fields.
  std::string asString() const;

 private:
  // Fills out and returns true when the C library could split the time.
  bool localFields(tm* out) const;

  std::uint64_t seconds_ = 0;
};
