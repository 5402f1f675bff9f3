/*
 * Ping request lifecycle: key routing and storage come from ZORKeyedRequest, so copies are
 * member-wise.
 */
#include "transport/PingRequest.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCPING"};

// Key 4 is Whole, so all 64 bits are kept.
ZORPingRequest::ZORPingRequest(int processId) { setNumber(ProcessIdKey, processId); }

ZORPingRequest::ZORPingRequest(const ZORPingRequest& other) = default;

ZORPingRequest& ZORPingRequest::operator=(const ZORPingRequest& other) = default;

ZORPingRequest::~ZORPingRequest() = default;

ZORPingRequest* ZORPingRequest::clone() const { return new ZORPingRequest(*this); }
