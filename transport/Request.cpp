/*
 * The request base: each new request takes a process-wide correlator id, and the id and time-out
 * are served as numeric keys that derived records extend. buildFromBuffer reads a type number and
 * returns a new, default-built record of that type. It returns null for an unknown type, and the
 * caller owns the result.
 */
#include "transport/Request.h"

#include <cstdint>

#include "platform/Trace.h"
#include "transport/Buffer.h"
#include "transport/CollectGCData.h"
#include "transport/CollectWorkload.h"
#include "transport/InitiateCollectionRequest.h"
#include "transport/PingRequest.h"
#include "transport/PollRequest.h"
#include "transport/Response.h"
#include "transport/StopCollectionRequest.h"

static RAS1_Unit RAS1_unit{"ZORCREQS"};

std::atomic<std::uint32_t> ZORRequest::NextCorrelatorId{1};

// On failure compare_exchange_weak reloads current, so the loop retries until this thread claims
// an id. After UINT32_MAX the counter wraps to 1, so 0 is never issued.
std::uint32_t ZORRequest::takeCorrelatorId() {
  std::uint32_t current = NextCorrelatorId.load(std::memory_order_relaxed);
  for (;;) {
    // The counter never holds 0 by itself; a stored 0 is read as 1 all the same.
    const std::uint32_t id = current ? current : 1;
    const std::uint32_t next = id == UINT32_MAX ? 1 : id + 1;
    if (NextCorrelatorId.compare_exchange_weak(current, next, std::memory_order_relaxed)) return id;
  }
}

// Every construction uses up an id, including the records that buildFromBuffer creates.
ZORRequest::ZORRequest(int timeout) : correlatorId_(takeCorrelatorId()), timeout_(timeout) {}

// A copy or clone keeps the original's id rather than taking a new one.
ZORRequest::ZORRequest(const ZORRequest& other)
    : ZORTransportableData(other), correlatorId_(other.correlatorId_), timeout_(other.timeout_) {}

ZORRequest& ZORRequest::operator=(const ZORRequest& other) {
  if (this == &other) return *this;
  ZORTransportableData::operator=(other);
  correlatorId_ = other.correlatorId_;
  timeout_ = other.timeout_;
  return *this;
}

ZORRequest::~ZORRequest() = default;

ZORRequest* ZORRequest::buildFromBuffer(ZORBuffer& buffer) {
  const auto type = static_cast<std::int32_t>(buffer.getNextIntField());
  // A body that stops inside the type number is the decoder's to report.
  if (buffer.overrun()) return nullptr;
  switch (type) {
    case Ping:
      return new ZORPingRequest();
    case Poll:
      return new ZORPollRequest();
    case InitiateCollection:
      return new ZORInitiateCollectionRequest();
    case StopCollection:
      return new ZORStopCollectionRequest();
    case Response:
      return new ZORResponse(1, 0, nullptr);
    case CollectWorkload:
      return new ZORCollectWorkload();
    case CollectGCData:
      return new ZORCollectGCData();
    default:
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR) RAS1_Printf(RAS1_unit, __LINE__, "Undefined RequestType received");
      if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "RequestType %d", type);
      return nullptr;
  }
}

void ZORRequest::streamID(ZORBuffer& buffer) const {
  ZORTransportableData::streamID(buffer);
  // Streams the base's ID first, then the request type as an unsigned 32-bit number.
  buffer.streamInt(static_cast<std::uint32_t>(getRequestType()));
}

// Writes exactly one key; ZORKeyedRequest writes its own list right after it.
void ZORRequest::numericKeys(int* keys) const { keys[0] = CorrelatorIdKey; }

// Both keep only the low 32 bits: the id zero-extended, the time-out sign-extended, so 0xFFFFFFFF
// stores a time-out of -1. Any other key is ignored.
void ZORRequest::saveNumericData(int key, long long value) {
  if (key == CorrelatorIdKey)
    correlatorId_ = static_cast<std::uint32_t>(value);
  else if (key == TimeoutKey)
    timeout_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

long long ZORRequest::getNumericData(int key) const {
  if (key == CorrelatorIdKey) return correlatorId_;
  if (key == TimeoutKey) return timeout_;
  return 0;
}

ZORRequest* ZORRequest::clone() const { return new ZORRequest(*this); }
