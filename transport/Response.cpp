/*
 * Implements the response record. The constructor and copies fill status, value, second value and
 * text. The key lists append keys 14, 15 and 37 after the base request's keys. saveNumericData
 * turns wire status 2 into success and anything else into failure, counting values that are
 * neither 1 nor 2. fieldsSaved reports that count and clears it for the next record.
 */
#include "transport/Response.h"

#include "platform/Trace.h"
#include "runtime/OwnSizeText.h"

static RAS1_Unit RAS1_unit{"ZORCRESP"};

namespace {
// Sent in this order after the request's own keys; NumResponseIntKeys must equal the array's
// length.
constexpr int ResponseIntKeys[] = {ZORResponse::StatusKey, ZORResponse::ValueKey, ZORResponse::SecondValueKey};
constexpr int NumResponseIntKeys = 3;
}  // namespace

ZORResponse::ZORResponse(int status, long long value, const char* text)
    : ZORRequest(0), status_(status), value_(value), text_(text ? text : "") {}

ZORResponse::ZORResponse(const ZORResponse& other) = default;

ZORResponse& ZORResponse::operator=(const ZORResponse& other) {
  if (this == &other) return *this;
  // The base is assigned first, so the copy takes the source's correlator id.
  ZORRequest::operator=(other);
  status_ = other.status_;
  value_ = other.value_;
  secondValue_ = other.secondValue_;
  text_ = other.text_;
  return *this;
}

ZORResponse::~ZORResponse() = default;

int ZORResponse::getNumNumericKeys() const { return ZORRequest::getNumNumericKeys() + NumResponseIntKeys; }

// keys must hold getNumNumericKeys() ints. With the base's one key this gives 13, 14, 15, 37.
void ZORResponse::numericKeys(int* keys) const {
  ZORRequest::numericKeys(keys);
  keys += ZORRequest::getNumNumericKeys();
  for (int key : ResponseIntKeys) *keys++ = key;
}

void ZORResponse::stringKeys(int* keys) const { keys[0] = TextKey; }

void ZORResponse::saveNumericData(int key, long long value) {
  switch (key) {
    case StatusKey:
      if (value == WireSuccess) {
        status_ = 1;
        return;
      }
      status_ = 0;
      // The post-increment keeps only the first stray value: statuses 7 then 9 leave
      // firstBadStatus_ at 7 and the count at 2. Status 1 is a plain failure and is not counted.
      if (value != WireFailure && badStatuses_++ == 0) firstBadStatus_ = value;
      return;
    case ValueKey:
      value_ = value;
      return;
    case SecondValueKey:
      secondValue_ = value;
      return;
    default:
      ZORRequest::saveNumericData(key, value);
  }
}

void ZORResponse::fieldsSaved() {
  const std::size_t bad = badStatuses_;
  // Cleared before the flag test, so each record starts its count at zero even with tracing off.
  badStatuses_ = 0;
  if (bad == 0 || !(RAS1_Flags(RAS1_unit) & RAS1_ERROR)) return;
  if (bad == 1)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Response status %lld for correlator id %u is neither 1 (failure) nor 2 (success); "
                "taken as failure",
                firstBadStatus_, getCorrelatorId());
  else
    RAS1_Printf(RAS1_unit, __LINE__,
                "Response status %lld for correlator id %u is neither 1 (failure) nor 2 (success); "
                "taken as failure, as are %zu more such status fields of the record",
                firstBadStatus_, getCorrelatorId(), bad - 1);
}

long long ZORResponse::getNumericData(int key) const {
  switch (key) {
    case StatusKey:
      // Any non-zero status, including one given to the constructor, goes out as 2.
      return status_ ? WireSuccess : WireFailure;
    case ValueKey:
      return value_;
    case SecondValueKey:
      return secondValue_;
    default:
      return ZORRequest::getNumericData(key);
  }
}

void ZORResponse::saveStringData(int key, const char* text) {
  // Any other string key is ignored.
  if (key == TextKey) ZOROwnSizeText::assign(text_, text);
}

std::string ZORResponse::getStringData(int key) const { return key == TextKey ? text_ : std::string(); }

ZORResponse* ZORResponse::clone() const { return new ZORResponse(*this); }
