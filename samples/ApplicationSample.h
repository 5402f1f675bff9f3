// The web application sample (type 8) and its servlet sample (type 9), which
// is an application sample with a numeric list of its own and two more texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/ContainerAnchors.h"
#include "samples/SampleFamily.h"

class ZORApplicationSample : public SampleFamily<ZORApplicationSample> {
 public:
  static constexpr SampleType Type = 8;
  static constexpr std::string_view ClassName = "ZORApplicationSample";
  static constexpr const char* Unit = "ZORCAASA";

  static constexpr unsigned ApplicationSampleIntKeys[] = {57, 260, 261, 262, 263, 265, 266, 17, 268, 269};
  static constexpr int NumApplicationSampleIntKeys = 10;
  static constexpr int ApplicationSampleStringKeys[] = {267, 9};
  static constexpr int NumApplicationSampleStringKeys = 2;
  // Object order: the application name (the resource name) first.
  static constexpr int HeldStringKeys[] = {9, 267};
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"appl_name", 9},
      {"vhost_name", 267},
      {"serve_il", 57},
      {"numLoadedServlets", 265},
      {"numReloads", 266},
      {"numConcurrentRequests", 262},
      {"concurrentRequests", 262},
      {"responseTime", 263},
      {"numErrors", 260},
      {"totalRequests", 261},
      {"summary", 17},
      {"web_il", 268},
      {"websub_il", 269},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{10, 2, 13};
  static constexpr const auto& IntKeys = ApplicationSampleIntKeys;
  static constexpr const auto& StringKeys = ApplicationSampleStringKeys;
  static constexpr int ResourceNameKey = 9;

  ZORApplicationSample() = default;

  ZORResourceAnchor* makeAnchor() const { return new ZORApplicationAnchor(textView(267), textView(9), low32(17)); }

 protected:
  // For the servlet, which keeps its own numeric list under the application part.
  ZORApplicationSample(unsigned numKeys, const unsigned* keys) : SampleFamily(numKeys, keys) {}

 private:
  friend SampleFamily;
  std::array<std::string, 2> texts_{};
};

class ZORServletSample : public SampleFamily<ZORServletSample, ZORApplicationSample> {
 public:
  // The servlet type of key 272 ("is_jsp"), as the servlet anchor keeps it.
  using ServletType = std::uint32_t;

  static constexpr SampleType Type = 9;
  static constexpr std::string_view ClassName = "ZORServletSample";
  static constexpr const char* Unit = "ZORCSVSA";

  // Its own list: none of the application sample's numeric keys but these.
  static constexpr unsigned ServletSampleIntKeys[] = {272, 57, 260, 261, 262, 263, 264};
  static constexpr int NumServletSampleIntKeys = 7;
  static constexpr int ServletSampleStringKeys[] = {267, 9, 270, 271};
  static constexpr int NumServletSampleStringKeys = 4;
  // 267 and 9 are the application part's.
  static constexpr int HeldStringKeys[] = {270, 271};
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"appl_name", 9},
      {"vhost_name", 267},
      {"svlt_name", 270},
      {"serv_il", 57},
      {"serve_il", 57},
      {"numConcurrentRequests", 262},
      {"concurrentRequests", 262},
      {"responseTime", 263},
      {"numErrors", 260},
      {"totalRequests", 261},
      {"loadedSince", 264},
      {"jspPath", 271},
      {"is_jsp", 272},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{7, 4, 13};
  static constexpr const auto& IntKeys = ServletSampleIntKeys;
  static constexpr const auto& StringKeys = ServletSampleStringKeys;
  static constexpr int ResourceNameKey = 270;

  ZORServletSample() = default;

  // A servlet carries no summary flag: its application part's summary key is
  // always the match-any value, whatever arrived under key 17.
  ZORResourceAnchor* makeAnchor() const {
    return new ZORServletAnchor(textView(267), textView(9), textView(270), textView(271),
                                static_cast<ServletType>(low32(272)));
  }
  bool anchorKeys(ZORAnchorKeys& keys) const {
    const std::string* texts[] = {textRef(267), textRef(9), textRef(270), textRef(271)};
    for (const std::string* t : texts)
      if (!t) return false;
    keys.classId = ZORServletAnchor::ClassId;
    keys.sampleType = Type;
    keys.number[0] = static_cast<ServletType>(low32(272));
    for (int i = 0; i < 4; ++i) keys.text[i] = *texts[i];
    return true;
  }

 private:
  friend class SampleFamily<ZORServletSample, ZORApplicationSample>;
  std::array<std::string, 2> texts_{};
};
