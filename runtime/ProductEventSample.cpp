#include "runtime/ProductEventSample.h"

#include <cstdio>
#include <cstring>

#include "platform/Trace.h"

namespace {

[[maybe_unused]] RAS1_Unit RAS1_unit{"ZORCPEVC"};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the character a lead byte starts; 1 for bytes that start none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// How many of the text's first bytes fit into room bytes without splitting a
// character. Only a character that starts before the cut and runs past it is
// dropped; stray continuation bytes are no character and are cut anywhere.
std::size_t fittingBytes(const std::string& text, std::size_t room) {
  if (text.size() <= room) return text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (!isContinuation(p[room])) return room;
  std::size_t lead = room;
  while (lead > 0 && room - lead < 3 && isContinuation(p[lead])) --lead;
  if (isContinuation(p[lead])) return room;
  return lead + sequenceLength(p[lead]) > room ? lead : room;
}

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
  std::snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", time->tm_year, time->tm_mon + 1,
                time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec, 0);
  timeStamp_ = text;
}

void ZORProductEventSample::setFile(const char* file) {
  file_ = file ? file : "";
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
  if (!buffer || size <= 0) return;
  const std::size_t room = static_cast<std::size_t>(size);
  std::memset(buffer, 0, room);
  if (!text) return;
  const std::size_t n = fittingBytes(*text, room);
  if (n > 0) std::memcpy(buffer, text->data(), n);
}

const char* ZORProductEventSample::baseName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
