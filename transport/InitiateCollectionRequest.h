// Initiate collection (request type 3). Its fields are carried and copied;
// the agent does not interpret them and builds none with values of its own.
#pragma once

#include <cstdint>
#include <string>

#include "transport/KeyedRequest.h"

struct ZORInitiateCollectionRequestKeys {
  static constexpr ZORRequest::RequestType Type = ZORRequest::InitiateCollection;
  static constexpr ZORRequestNumericKey Numeric[] = {
      {12, ZORRequestNumericKey::Whole},
      {16, ZORRequestNumericKey::Unsigned32},
      {23, ZORRequestNumericKey::Unsigned32},
  };
  static constexpr int Strings[] = {18, 19};
};

class ZORInitiateCollectionRequest : public ZORKeyedRequest<ZORInitiateCollectionRequestKeys> {
 public:
  ZORInitiateCollectionRequest();
  // A null string leaves that string empty.
  ZORInitiateCollectionRequest(long long key12Value, unsigned key16Value, const char* key18String,
                               const char* key19String, unsigned key23Value);
  ZORInitiateCollectionRequest(const ZORInitiateCollectionRequest& other);
  ZORInitiateCollectionRequest& operator=(const ZORInitiateCollectionRequest& other);
  ~ZORInitiateCollectionRequest() override;
  ZORInitiateCollectionRequest* clone() const override;

  long long getKey12Value() const { return number(12); }
  unsigned getKey16Value() const { return static_cast<unsigned>(number(16)); }
  unsigned getKey23Value() const { return static_cast<unsigned>(number(23)); }
  const std::string& getKey18String() const { return text(18); }
  const std::string& getKey19String() const { return text(19); }
};
