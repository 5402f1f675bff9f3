// Collect garbage-collection data (request type 15): asks a collector to
// start or stop reading the server's verbose garbage-collection log.
#pragma once

#include <string>

#include "transport/KeyedRequest.h"

// Describes this request's fields for the keyed base: its type, four numeric keys with their width
// and signedness, and one string key.
struct ZORCollectGCDataKeys {
  static constexpr ZORRequest::RequestType Type = ZORRequest::CollectGCData;
  static constexpr ZORRequestNumericKey Numeric[] = {
      {1050, ZORRequestNumericKey::Signed32},
      {1052, ZORRequestNumericKey::Unsigned32},
      {1053, ZORRequestNumericKey::Unsigned32},
      {1054, ZORRequestNumericKey::Signed32},
  };
  // Key 1051, the log file name, is the only text field.
  static constexpr int Strings[] = {1051};
};

class ZORCollectGCData : public ZORKeyedRequest<ZORCollectGCDataKeys> {
 public:
  // Stored under key 1050 as a signed 32-bit number.
  enum CollectAction : int { CollectStart = 1, CollectStop = 2 };
  // The agent always sends 1.
  enum DiscardAction : int { DiscardDefault = 1 };

  static constexpr int CollectActionKey = 1050;
  static constexpr int LogFileNameKey = 1051;
  static constexpr int IntervalKey = 1052;
  // Known only by its number; its value is passed through unchanged.
  static constexpr int Key1053 = 1053;
  static constexpr int DiscardActionKey = 1054;

  ZORCollectGCData();
  // A null name stays empty.
  ZORCollectGCData(CollectAction action, const char* logFileName, unsigned interval, DiscardAction discard,
                   unsigned key1053Value);
  ZORCollectGCData(const ZORCollectGCData& other);
  ZORCollectGCData& operator=(const ZORCollectGCData& other);
  ~ZORCollectGCData() override;
  ZORCollectGCData* clone() const override;

  // The cast does not check the stored number, so a value other than 1 or 2 comes back as that
  // number.
  CollectAction getCollectAction() const { return static_cast<CollectAction>(number(CollectActionKey)); }
  const std::string& getLogFileName() const { return text(LogFileNameKey); }
  // The interval and key 1053 are declared unsigned 32-bit, so the cast back to unsigned keeps
  // their full range.
  unsigned getInterval() const { return static_cast<unsigned>(number(IntervalKey)); }
  unsigned getKey1053Value() const { return static_cast<unsigned>(number(Key1053)); }
  DiscardAction getDiscardAction() const { return static_cast<DiscardAction>(number(DiscardActionKey)); }
};
