/*
 * Builds and reads the collect-workload request on the keyed-request base. The full constructor
 * stores each argument under its key, translating the configured level to its wire form first. The
 * two static functions map levels between configuration and wire values in both directions.
 * Copying, assignment and destruction are the base's defaults, so a clone carries every stored
 * key.
 */
#include "transport/CollectWorkload.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCCWKL"};

namespace {
constexpr int Level1OnWire = 0x300;
constexpr int Level2OnWire = 0x7F00;
}  // namespace

ZORCollectWorkload::ZORCollectWorkload() = default;

ZORCollectWorkload::ZORCollectWorkload(const char* classTypes, const char* secondClassTypes, int collectLevel,
                                       int capturePercent, CollectAllCalls collectAllCalls, int key654Value) {
  setText(ClassTypesKey, classTypes);
  setText(SecondClassTypesKey, secondClassTypes);
  // The level is stored translated, so getCollectLevel returns the wire value: 2 is stored as
  // 0x7F00, and detransformCollectLevel turns 0x7F00 back into 2.
  setNumber(CollectLevelKey, transformCollectLevel(collectLevel));
  setNumber(CapturePercentKey, capturePercent);
  setNumber(CollectAllCallsKey, collectAllCalls);
  setNumber(Key654, key654Value);
}

ZORCollectWorkload::ZORCollectWorkload(const ZORCollectWorkload& other) = default;

ZORCollectWorkload& ZORCollectWorkload::operator=(const ZORCollectWorkload& other) = default;

ZORCollectWorkload::~ZORCollectWorkload() = default;

ZORCollectWorkload* ZORCollectWorkload::clone() const { return new ZORCollectWorkload(*this); }

int ZORCollectWorkload::transformCollectLevel(int level) {
  switch (level) {
    case 1:
      return Level1OnWire;
    case 2:
      return Level2OnWire;
    default:
      return 0;
  }
}

int ZORCollectWorkload::detransformCollectLevel(int wireLevel) {
  switch (wireLevel) {
    case Level1OnWire:
      return 1;
    case Level2OnWire:
      return 2;
    // An unrecognised value maps to 0 in both directions, so an unknown wire level reads as level
    // 0 rather than failing.
    default:
      return 0;
  }
}
