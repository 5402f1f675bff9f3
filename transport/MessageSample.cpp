/*
 * A message sample whose three numeric keys are handed to the ZORSample base as a key list, while
 * its two text keys live in the class's own members. Key 1121 routes to the severity word and key
 * 1122 to the message text. saveStringData drops any other key, while getStringData passes it to
 * the base.
 */
#include "transport/MessageSample.h"

#include <iterator>

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCMSGS"};

namespace {
// This is three, counted from the list itself, so the count given to the base always matches the
// list.
constexpr int NumMessageKeys = static_cast<int>(std::size(ZORMessageSample::MessageSampleIntKeys));
}

ZORMessageSample::ZORMessageSample() : ZORSample(NumMessageKeys, MessageSampleIntKeys) {}

ZORMessageSample::ZORMessageSample(const ZORMessageSample& other)
    : ZORSample(other), text_(other.text_), severity_(other.severity_) {}

ZORMessageSample& ZORMessageSample::operator=(const ZORMessageSample& other) {
  if (this == &other) return *this;
  ZORSample::operator=(other);
  ZOROwnSizeText::assign(text_, other.text_);
  ZOROwnSizeText::assign(severity_, other.severity_);
  return *this;
}

ZORMessageSample::~ZORMessageSample() = default;

// The caller's array needs getNumStringKeys() slots, which is two, filled as 1121 and then 1122.
void ZORMessageSample::stringKeys(int* keys) const {
  for (int key : MessageSampleStringKeys) *keys++ = key;
}

void ZORMessageSample::saveStringData(int key, const char* text) {
  if (key == TextKey)
    ZOROwnSizeText::assign(text_, text);
  else if (key == SeverityKey)
    ZOROwnSizeText::assign(severity_, text);
}

std::string ZORMessageSample::getStringData(int key) const {
  if (key == TextKey) return text_;
  if (key == SeverityKey) return severity_;
  return ZORSample::getStringData(key);
}

ZORMessageSample* ZORMessageSample::clone() const { return new ZORMessageSample(*this); }

const int* ZORMessageSample::getKeyPlacementArray() const {
  // Built once on the first call and then shared by every instance.
  static const KeyPlacementArray placement = makeKeyPlacementArray(MessageSampleIntKeys, NumMessageKeys);
  return placement.data();
}

int ZORMessageSample::getSeverity() const {
  if (severity_.empty()) return 0;
  // Only the first character counts, and case matters: "warning" gives 0, just as "I" does.
  switch (severity_[0]) {
    case 'W':
      return 1;
    case 'E':
      return 2;
    case 'S':
      return 3;
    default:
      return 0;
  }
}
