/*
 * Carries one request to a remote client program and back. It records the request, the client that
 * queued it, whether one response or samples answer it, and a start time that the time-out is
 * measured from. A response it still holds is deleted with it unless takeResponse hands it on.
 */
#include "remote/RemoteJVMSocketRequest.h"

#include <utility>

#include "platform/Trace.h"
#include "transport/Request.h"
#include "transport/Response.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCRJSR"};

ZORRemoteResourceManager::RemoteJVMSocketRequest::RemoteJVMSocketRequest(ZORRequest* request,
                                                                         RemoteRVDClient* client, int samples,
                                                                         int timeout)
    : EPMCollectionRequest(SocketRequestMask, nullptr),
      request_(request),
      client_(client),
      samples_(samples),
      timeout_(timeout) {}

ZORRemoteResourceManager::RemoteJVMSocketRequest::~RemoteJVMSocketRequest() { delete response_; }

bool ZORRemoteResourceManager::RemoteJVMSocketRequest::requestTimedOut() const {
  // A time-out of 0 or less never expires. With timeout 30, the request counts as timed out from
  // 30 s after the start on, that instant included.
  return timeout_ > 0 && Clock::now() >= start_ + std::chrono::seconds(timeout_);
}

std::uint32_t ZORRemoteResourceManager::RemoteJVMSocketRequest::getCorrelatorId() const {
  // A record with no request has correlator 0.
  return request_ ? request_->getCorrelatorId() : 0;
}

ZORResponse* ZORRemoteResourceManager::RemoteJVMSocketRequest::takeResponse() {
  ZORResponse* response = response_;
  response_ = nullptr;
  // The taker holds it from now on.
  held.putBack(std::exchange(responseBytes, 0));
  return response;
}

void ZORRemoteResourceManager::RemoteJVMSocketRequest::setResponse(ZORResponse* response) {
  // Setting the response already held must not delete it while keeping the pointer.
  if (response_ == response) return;
  delete response_;
  response_ = response;
}

std::size_t ZORRemoteResourceManager::RemoteJVMSocketRequest::holdResult(ZORCollectable* result) {
  held_.emplace_back(result);
  return held_.size();
}
