// Connection pool samples: database connection pools (type 7) and J2C
// connection factories (type 69).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"

// One database connection pool: fifteen numeric keys, the data-source name under key 8 as its
// resource name, and a rate step that can turn an absent average wait into 0.
class ZORDBConnectPoolSample : public SampleFamily<ZORDBConnectPoolSample> {
 public:
  static constexpr SampleType Type = 7;
  static constexpr std::string_view ClassName = "ZORDBConnectPoolSample";
  static constexpr const char* Unit = "ZORCDBSA";

  static constexpr unsigned DBConnectPoolSampleIntKeys[] = {55,  240, 241, 242, 243, 244, 245, 246,
                                                            247, 248, 249, 17,  250, 251, 252};
  static constexpr int NumDBConnectPoolSampleIntKeys = 15;
  static constexpr int DBConnectPoolSampleStringKeys[] = {8};
  static constexpr int NumDBConnectPoolSampleStringKeys = 1;
  // Two keywords may name one key: dbname and cont_name both fill 8, numWaiters and
  // concurrentWaiters fill 245, numTimeoutWaiters and faults fill 243.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"dbname", 8},
      {"cont_name", 8},
      {"dcp_il", 55},
      {"percentUsed", 248},
      {"avgTimeHeld", 247},
      {"avgWaitTime", 246},
      {"numWaiters", 245},
      {"concurrentWaiters", 245},
      {"poolSize", 244},
      {"percentMaxed", 249},
      {"numCreates", 240},
      {"numDestroys", 241},
      {"numAllocates", 242},
      {"numTimeoutWaiters", 243},
      {"faults", 243},
      {"numReturns", 251},
      {"summary", 17},
      {"prepStmtCacheDiscards", 250},
      {"connectionPoolConfiguredMaxSize", 252},
      {nullptr, 0},
  };
  // Fifteen numeric keys, one string key and nineteen keyword rows, the aliases counted and the
  // sentinel not.
  static constexpr ZORSampleColumns Columns{15, 1, 19};
  static constexpr const auto& IntKeys = DBConnectPoolSampleIntKeys;
  static constexpr const auto& StringKeys = DBConnectPoolSampleStringKeys;
  static constexpr int ResourceNameKey = 8;

  // Both keys also appear in the numeric list above; calculateRates looks their entries up by
  // these constants.
  static constexpr int AvgWaitTimeKey = 246;
  static constexpr int AvgTimeHeldKey = 247;

  // The base computation, then: when avgTimeHeld (247) was computed and
  // avgWaitTime (246) was not, the wait time reads 0 instead of absent, for
  // an interval in which connections were held but no new wait was counted.
  void calculateRates(const ZORSample* previous) override;

  // The summary value under key 17 goes to the anchor along with the pool name.
  ZORResourceAnchor* makeAnchor() const { return new ZORDBConnectionAnchor(textView(8), low32(17)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORDBConnectionAnchor>(keys, 8, true); }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};  // the pool's data-source name
};

// One J2C connection factory: seventeen numeric keys, ending with the configured maximum pool size
// under 1246, and the factory name under key 1245.
class ZORJ2CPoolSample : public SampleFamily<ZORJ2CPoolSample> {
 public:
  static constexpr SampleType Type = 69;
  static constexpr std::string_view ClassName = "ZORJ2CPoolSample";
  static constexpr const char* Unit = "ZORCJ2SA";

  // The factory name 1245 is a string key, so the numeric list skips from 1244 to the summary key
  // 17.
  static constexpr unsigned J2CPoolSampleIntKeys[] = {1230, 1231, 1232, 1233, 1234, 1235, 1236, 1237, 1238,
                                                      1239, 1240, 1241, 1242, 1243, 1244, 17,   1246};
  static constexpr int NumJ2CPoolSampleIntKeys = 17;
  static constexpr int J2CPoolSampleStringKeys[] = {1245};
  static constexpr int NumJ2CPoolSampleStringKeys = 1;
  // Keyword ids are per table: faults names 1237 here but 243 in the database pool table.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"fact_name", 1245},
      {"j2c_il", 1230},
      {"numManagedConnections", 1231},
      {"numConnectionHandles", 1232},
      {"numManagedConnectionsCreated", 1233},
      {"numManagedConnectionsDestroyed", 1234},
      {"numManagedConnectionsAllocated", 1235},
      {"numManagedConnectionsReleased", 1236},
      {"faults", 1237},
      {"freePoolSize", 1238},
      {"poolSize", 1239},
      {"concurrentWaiters", 1240},
      {"percentUsed", 1241},
      {"percentMaxed", 1242},
      {"avgWait", 1243},
      {"useTime", 1244},
      {"summary", 17},
      {"connectionPoolConfiguredMaxSize", 1246},
      {nullptr, 0},
  };
  // Seventeen numeric keys, one string key and eighteen keyword rows.
  static constexpr ZORSampleColumns Columns{17, 1, 18};
  static constexpr const auto& IntKeys = J2CPoolSampleIntKeys;
  static constexpr const auto& StringKeys = J2CPoolSampleStringKeys;
  static constexpr int ResourceNameKey = 1245;

  ZORResourceAnchor* makeAnchor() const { return new ZORJ2CPoolAnchor(textView(1245), low32(17)); }
  // Passes true like the database pool, whose numeric list likewise includes key 17.
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORJ2CPoolAnchor>(keys, 1245, true); }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};  // connection factory name
};
