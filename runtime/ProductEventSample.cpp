/*
 * Fills and reads back one product-event record: the setters turn a broken-down time into a fixed
 * digit text, keep a file name up to its first '.', and store null texts as empty. Each copy
 * method hands one stored text to copyString, which writes it into a fixed-width row field through
 * zorCopyFixedWidth. baseName strips the directory before setFile sees a path.
 */
#include "runtime/ProductEventSample.h"

#include <cstdio>
#include <cstring>

#include "platform/Trace.h"
#include "runtime/FixedWidthCopy.h"

namespace {

[[maybe_unused]] RAS1_Unit RAS1_unit{"ZORCPEVC"};

}  // namespace

ZORProductEventSample* ZORProductEventSample::clone() const {
  return new ZORProductEventSample(*this);
}

void ZORProductEventSample::setTimeStamp(const std::tm* time) {
  if (!time) {
    timeStamp_.clear();
    return;
  }
  char text[96];
  // tm_year is used as is (years since 1900) and tm_mon is zero-based, so 5 March 2024 14:07:09
  // gives "1240305140709000", the last three digits always 000.
  std::snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", time->tm_year, time->tm_mon + 1,
                time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec, 0);
  timeStamp_ = text;
}

void ZORProductEventSample::setFile(const char* file) {
  file_ = file ? file : "";
  // "Collector.cpp" becomes "Collector", and "a.b.c" becomes "a".
  const std::size_t point = file_.find('.');
  if (point != std::string::npos) file_.erase(point);
}

void ZORProductEventSample::setFunction(const char* function) {
  function_ = function ? function : "";
}

void ZORProductEventSample::setMsgId(const char* id) { msgId_ = id ? id : ""; }

void ZORProductEventSample::setMsgDesc(const char* description) {
  msgDesc_ = description ? description : "";
}

void ZORProductEventSample::copyTimeStamp(char* buffer, const int size) const {
  copyString(&timeStamp_, buffer, size);
}

void ZORProductEventSample::copyMsgId(char* buffer, const int size) const {
  copyString(&msgId_, buffer, size);
}

void ZORProductEventSample::copyMsgDesc(char* buffer, const int size) const {
  copyString(&msgDesc_, buffer, size);
}

void ZORProductEventSample::copyFile(char* buffer, const int size) const {
  copyString(&file_, buffer, size);
}

void ZORProductEventSample::copyFunction(char* buffer, const int size) const {
  copyString(&function_, buffer, size);
}

void ZORProductEventSample::copyString(const std::string* text, char* buffer, const int size) {
  zorCopyFixedWidth(text ? std::string_view(*text) : std::string_view(), buffer, size);
}

const char* ZORProductEventSample::baseName(const char* path) {
  if (!path) return "";
  // Only '/' separates; the result points into the caller's text, which must outlive its use.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
