// Stop collection (request type 4): the request base alone. The agent only
// ever receives one.
#pragma once

#include "transport/Request.h"

class ZORStopCollectionRequest : public ZORRequest {
 public:
  ZORStopCollectionRequest();
  ZORStopCollectionRequest(const ZORStopCollectionRequest& other);
  ZORStopCollectionRequest& operator=(const ZORStopCollectionRequest& other);
  ~ZORStopCollectionRequest() override;
  ZORStopCollectionRequest* clone() const override;

  RequestType getRequestType() const override { return StopCollection; }
};
