/*
 * Builds a collect-GC-data request by storing each constructor argument under its key. Copying and
 * cloning copy the keyed values member by member.
 */
#include "transport/CollectGCData.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCCGCD"};

ZORCollectGCData::ZORCollectGCData() = default;

ZORCollectGCData::ZORCollectGCData(CollectAction action, const char* logFileName, unsigned interval,
                                   DiscardAction discard, unsigned key1053Value) {
  // Each value is stored under the key whose type the key table declares, such as signed for the
  // action and unsigned for the interval.
  setNumber(CollectActionKey, action);
  setText(LogFileNameKey, logFileName);
  setNumber(IntervalKey, interval);
  setNumber(Key1053, key1053Value);
  setNumber(DiscardActionKey, discard);
}

ZORCollectGCData::ZORCollectGCData(const ZORCollectGCData& other) = default;

ZORCollectGCData& ZORCollectGCData::operator=(const ZORCollectGCData& other) = default;

ZORCollectGCData::~ZORCollectGCData() = default;

ZORCollectGCData* ZORCollectGCData::clone() const { return new ZORCollectGCData(*this); }
