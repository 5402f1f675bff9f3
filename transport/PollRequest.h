// The poll (request type 2): what the agent sends a data collector to ask for
// samples. A 64-bit mask of wanted sample kinds, six qualifier strings and a
// qualifier number (empty and 0 in every poll the agent sends).
#pragma once

#include <cstdint>
#include <string>

#include "transport/KeyedRequest.h"
#include "transport/Sample.h"

struct ZORPollRequestKeys {
  static constexpr ZORRequest::RequestType Type = ZORRequest::Poll;
  static constexpr ZORRequestNumericKey Numeric[] = {
      {1, ZORRequestNumericKey::Whole},
      {2, ZORRequestNumericKey::Signed32},
  };
  static constexpr int Strings[] = {6, 7, 8, 9, 10, 11};
};

class ZORPollRequest : public ZORKeyedRequest<ZORPollRequestKeys> {
 public:
  static constexpr int PollMaskKey = 1;
  static constexpr int QualifierNumberKey = 2;
  static constexpr int FirstQualifierKey = 6;

  ZORPollRequest();
  // Callers pass empty strings, never null (a null is taken as empty).
  ZORPollRequest(long long pollMask, const char* q1, const char* q2, const char* q3, const char* q4,
                 const char* q5, const char* q6, int qualifierNumber);
  ZORPollRequest(const ZORPollRequest& other);
  ZORPollRequest& operator=(const ZORPollRequest& other);
  ~ZORPollRequest() override;
  ZORPollRequest* clone() const override;

  std::uint64_t getPollMask() const { return static_cast<std::uint64_t>(number(PollMaskKey)); }
  int getQualifierNumber() const { return static_cast<int>(number(QualifierNumberKey)); }
  // Qualifier 1 to 6; any other number gives the empty string.
  const std::string& getQualifier(int n) const { return text(FirstQualifierKey + n - 1); }

  // The poll-mask bit of a sample type; 0 for a type no poll asks for.
  static long long getPollType(ZORSample::SampleType sampleType);
};
