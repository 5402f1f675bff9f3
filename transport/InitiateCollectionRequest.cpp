/*
 * Builds the initiate-collection request on the keyed-request base. The full constructor stores
 * its three numbers under keys 12, 16 and 23 and its two strings under 18 and 19. The defaulted
 * copy, assignment and clone carry all five values over unchanged.
 */
#include "transport/InitiateCollectionRequest.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCINIT"};

ZORInitiateCollectionRequest::ZORInitiateCollectionRequest() = default;

ZORInitiateCollectionRequest::ZORInitiateCollectionRequest(long long key12Value, unsigned key16Value,
                                                           const char* key18String, const char* key19String,
                                                           unsigned key23Value) {
  // Key 12 is listed as a whole number and keeps the full long long. Keys 16 and 23 are listed as
  // unsigned 32-bit values, and their getters cast them back to unsigned.
  setNumber(12, key12Value);
  setNumber(16, key16Value);
  setNumber(23, key23Value);
  setText(18, key18String);
  setText(19, key19String);
}

ZORInitiateCollectionRequest::ZORInitiateCollectionRequest(const ZORInitiateCollectionRequest& other) = default;

ZORInitiateCollectionRequest& ZORInitiateCollectionRequest::operator=(const ZORInitiateCollectionRequest& other) =
    default;

ZORInitiateCollectionRequest::~ZORInitiateCollectionRequest() = default;

ZORInitiateCollectionRequest* ZORInitiateCollectionRequest::clone() const {
  return new ZORInitiateCollectionRequest(*this);
}
