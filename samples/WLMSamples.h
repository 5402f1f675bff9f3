// Workload-management samples: the client side (type 74) and the server
// side (type 75) of one cluster member.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"

// Describes the two workload-management samples of one cluster member, the client side and the
// server side, to the SampleFamily base. Both keep the container name under string key 6 and share
// numeric key 1280; the client adds three more counters and the server nine. Each builds its
// anchor from key 6 alone and matches anchors by that name with false as the flag, while the
// servlet and thread-pool samples pass true and also give their anchors key 17.
class ZORWLMClientSample : public SampleFamily<ZORWLMClientSample> {
 public:
  static constexpr SampleType Type = 74;
  static constexpr std::string_view ClassName = "ZORWLMClientSample";
  static constexpr const char* Unit = "ZORCWCSA";

  static constexpr unsigned WLMClientSampleIntKeys[] = {1280, 1289, 1290, 1291};
  static constexpr int NumWLMClientSampleIntKeys = 4;
  static constexpr int WLMClientSampleStringKeys[] = {6};
  static constexpr int NumWLMClientSampleStringKeys = 1;
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"cont_name", 6},
      {"wlm_il", 1280},
      {"numOfOutgoingRequests", 1289},
      {"numClientClusterUpdates", 1290},
      {"clientResponseTime", 1291},
      {nullptr, 0},
  };
  // Four numeric keys, one string key, and five keyword entries before the terminator.
  static constexpr ZORSampleColumns Columns{4, 1, 5};
  static constexpr const auto& IntKeys = WLMClientSampleIntKeys;
  static constexpr const auto& StringKeys = WLMClientSampleStringKeys;
  static constexpr int ResourceNameKey = 6;

  ZORResourceAnchor* makeAnchor() const { return new ZORWLMClientAnchor(textView(6)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORWLMClientAnchor>(keys, 6, false); }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};
};

// Same layout as the client sample but with the server-side counters; key 6 names it and key 1280
// is shared with the client.
class ZORWLMServerSample : public SampleFamily<ZORWLMServerSample> {
 public:
  static constexpr SampleType Type = 75;
  static constexpr std::string_view ClassName = "ZORWLMServerSample";
  static constexpr const char* Unit = "ZORCWLSA";

  static constexpr unsigned WLMServerSampleIntKeys[] = {1280, 1281, 1282, 1283, 1284, 1285, 1286, 1287, 1292, 1288};
  static constexpr int NumWLMServerSampleIntKeys = 10;
  static constexpr int WLMServerSampleStringKeys[] = {6};
  static constexpr int NumWLMServerSampleStringKeys = 1;
  // Not in int-key order: serverWeight (1292) comes after serverResponseTime (1288) here but
  // before it in the int keys.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"cont_name", 6},
      {"wlm_il", 1280},
      {"numIncomingRequests", 1281},
      {"numIncomingStrongAffinityRequests", 1282},
      {"numIncomingNonAffinityRequests", 1283},
      {"numIncomingNonWLMObjectRequests", 1284},
      {"numServerClusterUpdates", 1285},
      {"numOfWLMClientsServiced", 1286},
      {"numOfConcurrentRequests", 1287},
      {"serverResponseTime", 1288},
      {"serverWeight", 1292},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{10, 1, 11};
  static constexpr const auto& IntKeys = WLMServerSampleIntKeys;
  static constexpr const auto& StringKeys = WLMServerSampleStringKeys;
  static constexpr int ResourceNameKey = 6;

  ZORResourceAnchor* makeAnchor() const { return new ZORWLMServerAnchor(textView(6)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORWLMServerAnchor>(keys, 6, false); }

 private:
  friend SampleFamily;
  // Holds the one string value, key 6.
  std::array<std::string, 1> texts_{};
};
