/*
 * Builds the stop-collection request, which adds nothing to the request base: construction passes
 * 0 to that base, and copying, assignment and destruction are the defaults.
 */
#include "transport/StopCollectionRequest.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCSTOP"};

ZORStopCollectionRequest::ZORStopCollectionRequest() : ZORRequest(0) {}

ZORStopCollectionRequest::ZORStopCollectionRequest(const ZORStopCollectionRequest& other) = default;

ZORStopCollectionRequest& ZORStopCollectionRequest::operator=(const ZORStopCollectionRequest& other) = default;

ZORStopCollectionRequest::~ZORStopCollectionRequest() = default;

// The copy comes from the defaulted copy constructor, so it keeps the base's fields as they stand.
ZORStopCollectionRequest* ZORStopCollectionRequest::clone() const { return new ZORStopCollectionRequest(*this); }
