/*
 * Fills and reads back one log-event record. The setters turn C text into member strings, with
 * null handled per setter. setTimeStamp formats a ZORTime into a fixed 16-digit stamp, and
 * setSeverity maps a type character to a number through SeverityTable. The copy methods all go
 * through copyString to fill fixed-width row fields. dumpLogEventSample traces every field through
 * printable, so no trace line is unbounded.
 */
#include "samples/LogEventSample.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/Trace.h"
#include "runtime/FixedWidthCopy.h"
#include "runtime/Time.h"
#include "runtime/Utilities.h"

namespace {

// Trace unit for the lines written by dumpLogEventSample.
RAS1_Unit RAS1_unit{"ZORCLESA"};

struct SeverityRow {
  char type;
  int severity;
};

// Searched from the top; the first equal character (case-sensitive) wins.
constexpr SeverityRow SeverityTable[] = {
    {'A', 20}, {'I', 1},  {'W', 21}, {'E', 22}, {'F', 24}, {'O', 4},  {'R', 5},  {'U', 6},
    {'Z', 99}, {'>', 10}, {'<', 11}, {'e', 12}, {'d', 13}, {'m', 3},  {'u', 2},
};

// Building a std::string from a null pointer is undefined, so null becomes the empty string here.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Peer text for a trace line: the log file's bytes, shown safely.
// An empty text is shown as nothing, not as its terminator.
ZORDebug_PrintUTF8 printable(const std::string& text) {
  if (text.empty()) return ZORDebug_PrintUTF8(nullptr);
  // Longer texts are traced truncated to their first 1023 bytes: a 2000-byte message shows as 1023
  // bytes.
  return ZORDebug_PrintUTF8(text.c_str(), static_cast<int>(std::min<std::size_t>(text.size(), 1023)));
}

}  // namespace

ZORLogEventSample* ZORLogEventSample::clone() const { return new ZORLogEventSample(*this); }

void ZORLogEventSample::setTimeStamp(const ZORTime* time, const int milliseconds) {
  if (!time) {
    timeStamp_.clear();
    return;
  }
  // Value-initialized, so any field that extract does not set reads as 0 and is then clamped like
  // the rest.
  std::tm fields{};
  time->extract(&fields);
  // The row's column is 16 digits: three for the years since 1900, three
  // for the milliseconds. Every field is held to its width, so a calendar
  // the C library could not split still gives 16 digits.
  const int years = std::clamp(fields.tm_year, 0, 999);
  const int month = std::clamp(fields.tm_mon + 1, 1, 12);
  const int day = std::clamp(fields.tm_mday, 0, 31);
  const int hour = std::clamp(fields.tm_hour, 0, 23);
  const int minute = std::clamp(fields.tm_min, 0, 59);
  const int second = std::clamp(fields.tm_sec, 0, 60);
  const int millis = std::clamp(milliseconds, 0, 999);
  // 16 digits plus the terminator; the clamps keep snprintf from ever truncating.
  char text[17];
  std::snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", years, month, day, hour, minute, second,
                millis);
  timeStamp_ = text;
}

void ZORLogEventSample::setThreadId(const char* threadId) { threadId_ = textOrEmpty(threadId); }

void ZORLogEventSample::setComponent(const char* component) { component_ = textOrEmpty(component); }

void ZORLogEventSample::setMsgId(const char* msgId) { msgId_ = textOrEmpty(msgId); }

void ZORLogEventSample::setSeverity(const char* type) {
  // Reset first, so every early return and every unmatched character leaves 0.
  severity_ = 0;
  if (!type || !*type) return;
  // Only the first character counts: "Warning" finds 'W' and gives 21, while "warning" finds no
  // 'w' row and gives 0.
  for (const SeverityRow& row : SeverityTable) {
    if (row.type == *type) {
      severity_ = row.severity;
      return;
    }
  }
}

void ZORLogEventSample::setMessage(const char* message) {
  if (message) message_ = message;
}

void ZORLogEventSample::setProcessId(const char* processId) {
  if (processId) processId_ = processId;
}

void ZORLogEventSample::setServerInstanceName(const char* name) {
  if (name) serverInstanceName_ = name;
}

void ZORLogEventSample::copyTimeStamp(char* buf, const int size) const { copyString(&timeStamp_, buf, size); }
void ZORLogEventSample::copyThreadId(char* buf, const int size) const { copyString(&threadId_, buf, size); }
void ZORLogEventSample::copyComponent(char* buf, const int size) const { copyString(&component_, buf, size); }
void ZORLogEventSample::copyMsgId(char* buf, const int size) const { copyString(&msgId_, buf, size); }
void ZORLogEventSample::copyMessage(char* buf, const int size) const { copyString(&message_, buf, size); }
void ZORLogEventSample::copyJobName(char* buf, const int size) const { copyString(&jobName_, buf, size); }
void ZORLogEventSample::copyOrigin(char* buf, const int size) const { copyString(&origin_, buf, size); }
void ZORLogEventSample::copyServerInstanceName(char* buf, const int size) const {
  copyString(&serverInstanceName_, buf, size);
}
void ZORLogEventSample::copyJobASID(char* buf, const int size) const { copyString(&jobASID_, buf, size); }
void ZORLogEventSample::copyProcessId(char* buf, const int size) const { copyString(&processId_, buf, size); }

// A null field pointer is copied as empty text, which leaves size zero bytes in buf.
void ZORLogEventSample::copyString(const std::string* field, char* buf, const int size) {
  zorCopyFixedWidth(field ? std::string_view(*field) : std::string_view(), buf, size);
}

void ZORLogEventSample::dumpLogEventSample() const {
  RAS1_Printf(RAS1_unit, __LINE__, "Server Name ..... %s", printable(serverInstanceName_).c_str());
  // Printed as is: -1 here means the number was never set.
  RAS1_Printf(RAS1_unit, __LINE__, "Sequence No ..... %d", seqNum_);
  RAS1_Printf(RAS1_unit, __LINE__, "JobName ......... %s", printable(jobName_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "ASID ............ %s", printable(jobASID_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "TimeStamp ....... %s", printable(timeStamp_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "ProcessId ....... %s", printable(processId_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "ThreadId ........ %s", printable(threadId_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "Component ....... %s", printable(component_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "Severity ........ %d", severity_);
  RAS1_Printf(RAS1_unit, __LINE__, "Origin .......... %s", printable(origin_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "MsgId ........... %s", printable(msgId_).c_str());
  RAS1_Printf(RAS1_unit, __LINE__, "Message ......... %s", printable(message_).c_str());
}
