// The row-filling rules the sampled tables share: fixed-width text columns
// (blank-filled, cut on a UTF-8 boundary), integers as their low 32 bits,
// framework time texts, and the columns every sampled row begins with.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "appserver/ApplicationServerBase.h"
#include "runtime/FixedWidthCopy.h"
#include "runtime/Time.h"
#include "transport/Sample.h"

namespace zor::agents {

// Blanks the field, then copies the longest head of the text that fits
// without splitting a character.
inline void putText(char* field, std::size_t width, std::string_view text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), zorFittingBytes(text, width));
}

// A sample's text where the sample keeps it, or in copy when the class
// cannot lend it: valid while both are unchanged.
inline std::string_view sampleTextOf(const ZORSample& sample, int key, std::string& copy) {
  if (const std::string* lent = sample.getStringRef(key)) return *lent;
  copy = sample.getStringData(key);
  return copy;
}

// A sample's text into a field, read where the sample keeps it: a stored
// text may be a frame long, and a row shows no more than its width. Copied
// first only from a class that cannot lend its texts.
inline void putSampleText(char* field, std::size_t width, const ZORSample& sample, int key) {
  std::string copy;
  putText(field, width, sampleTextOf(sample, key, copy));
}

// Blanks the field, then copies the bytes as they are (origin nodes).
inline void putBytes(char* field, std::size_t width, std::string_view bytes) {
  std::memset(field, ' ', width);
  std::memcpy(field, bytes.data(), bytes.size() < width ? bytes.size() : width);
}

// Stores the low 32 bits: an absent value (-1) stays -1, larger ones wrap.
inline std::int32_t low32(long long value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// A 16-byte framework time from Java epoch milliseconds: blank for -1, and
// blank too when the time cannot be written (the buffer is zeroed first so
// nothing uninitialised is copied).
inline void putJavaTime(char* field16, long long javaMillis) {
  std::memset(field16, ' ', 16);
  if (javaMillis == -1) return;
  ZORTime time;
  time.convertFromJavaTime(javaMillis);
  char text[20] = {};
  time.getCTTime(text, sizeof text);
  std::memcpy(field16, text, strnlen(text, 16));
}

// Writes the sample's time and duration; the duration is read into a long
// and its low 32 bits are stored, whatever the width of long.
inline void putSampleTime(char* time16, char* interval4, const ZORSample& sample) {
  long duration = 0;
  sample.copySampleTimeAndDuration(time16, &duration);
  const std::int32_t stored = low32(duration);
  std::memcpy(interval4, &stored, sizeof stored);
}

// originnode, server_nam, node_name, sdate_time and int_time.
template <class Row>
void fillCommonColumns(Row& row, const ZORSample& sample, const ZORApplicationServerBase& server,
                       std::string_view systemName) {
  putBytes(row.template text<"originnode">(), Row::template column<"originnode">().length, server.getSubnodeName());
  putText(row.template text<"server_nam">(), Row::template column<"server_nam">().length, server.getServerName());
  putText(row.template text<"node_name">(), Row::template column<"node_name">().length, systemName);
  char* interval = row.bytes + Row::template column<"int_time">().offset;
  putSampleTime(row.template text<"sdate_time">(), interval, sample);
}

}  // namespace zor::agents
