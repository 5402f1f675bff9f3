// Collect workload (request type 8): switches a collector's request-data
// collection to a level and a capture percent.
#pragma once

#include <string>

#include "transport/KeyedRequest.h"

struct ZORCollectWorkloadKeys {
  static constexpr ZORRequest::RequestType Type = ZORRequest::CollectWorkload;
  static constexpr ZORRequestNumericKey Numeric[] = {
      {652, ZORRequestNumericKey::Signed32},
      {654, ZORRequestNumericKey::Signed32},
      {659, ZORRequestNumericKey::Signed32},
      {679, ZORRequestNumericKey::Signed32},
  };
  static constexpr int Strings[] = {650, 651};
};

class ZORCollectWorkload : public ZORKeyedRequest<ZORCollectWorkloadKeys> {
 public:
  // The agent always sends 0.
  enum CollectAllCalls : int { CollectSomeCalls = 0, CollectEveryCall = 1 };

  static constexpr int ClassTypesKey = 650;
  static constexpr int SecondClassTypesKey = 651;
  static constexpr int CollectAllCallsKey = 652;
  static constexpr int Key654 = 654;
  static constexpr int CollectLevelKey = 659;
  static constexpr int CapturePercentKey = 679;

  ZORCollectWorkload();
  // Null strings stay empty; the level is stored as the wire has it
  // (transformCollectLevel).
  ZORCollectWorkload(const char* classTypes, const char* secondClassTypes, int collectLevel,
                     int capturePercent, CollectAllCalls collectAllCalls, int key654Value);
  ZORCollectWorkload(const ZORCollectWorkload& other);
  ZORCollectWorkload& operator=(const ZORCollectWorkload& other);
  ~ZORCollectWorkload() override;
  ZORCollectWorkload* clone() const override;

  // Configuration level 1 -> 0x300, 2 -> 0x7F00, anything else 0; and back.
  static int transformCollectLevel(int level);
  static int detransformCollectLevel(int wireLevel);

  const std::string& getClassTypes() const { return text(ClassTypesKey); }
  const std::string& getSecondClassTypes() const { return text(SecondClassTypesKey); }
  // The level as on the wire.
  int getCollectLevel() const { return static_cast<int>(number(CollectLevelKey)); }
  int getCapturePercent() const { return static_cast<int>(number(CapturePercentKey)); }
  CollectAllCalls getCollectAllCalls() const {
    return static_cast<CollectAllCalls>(number(CollectAllCallsKey));
  }
  int getKey654Value() const { return static_cast<int>(number(Key654)); }
};
