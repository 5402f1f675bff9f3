// The servlet sessions of one web application (type 72).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"

// Describes the servlet-session sample of one web application to the SampleFamily base: its type
// number, the 21 numeric keys and the one string key (9, the application name), and the keyword
// name for each key. Through the friend declaration the base can reach the private text storage.
// makeAnchor and anchorKeys file each sample under an anchor named by key 9, and the new anchor
// also gets the low 32 bits of key 17.
class ZORServletSessionsSample : public SampleFamily<ZORServletSessionsSample> {
 public:
  static constexpr SampleType Type = 72;
  static constexpr std::string_view ClassName = "ZORServletSessionsSample";
  static constexpr const char* Unit = "ZORCSSSA";

  static constexpr unsigned ServletSessionsSampleIntKeys[] = {58,   1258, 1259, 1260, 1261, 1262, 1263,
                                                              1264, 1265, 1266, 1267, 1268, 1269, 1271,
                                                              1272, 1273, 1274, 1275, 1276, 1277, 17};
  static constexpr int NumServletSessionsSampleIntKeys = 21;
  static constexpr int ServletSessionsSampleStringKeys[] = {9};
  static constexpr int NumServletSessionsSampleStringKeys = 1;
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"appl_name", 9},
      {"session_il", 58},
      {"createdSessions", 1258},
      {"invalidatedSessions", 1259},
      {"sessionLifeTime", 1260},
      {"activeSessions", 1261},
      {"liveSessions", 1262},
      {"noRoomForNewSession", 1263},
      {"cacheDiscards", 1264},
      {"externalReadTime", 1265},
      {"externalReadSize", 1266},
      {"externalWriteTime", 1267},
      {"externalWriteSize", 1268},
      {"affinityBreaks", 1269},
      {"totalserializableSessObjSize", 1271},
      {"meanserializableSessObjSize", 1272},
      {"minserializableSessObjSize", 1273},
      {"maxserializableSessObjSize", 1274},
      {"timeSinceLastActivated", 1275},
      {"invalidatedViaTimeout", 1276},
      {"activateNonExistSessions", 1277},
      {"summary", 17},
      {nullptr, 0},
  };
  // Matches the tables: 21 numeric keys, 1 string key, and 22 keyword entries before the null
  // terminator.
  static constexpr ZORSampleColumns Columns{21, 1, 22};
  static constexpr const auto& IntKeys = ServletSessionsSampleIntKeys;
  static constexpr const auto& StringKeys = ServletSessionsSampleStringKeys;
  static constexpr int ResourceNameKey = 9;

  // The anchor is allocated with new and returned raw, so the caller owns it.
  ZORResourceAnchor* makeAnchor() const { return new ZORServletSessionsAnchor(textView(9), low32(17)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORServletSessionsAnchor>(keys, 9, true); }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};  // application name
};
