// One request record in flight to a remote client program: sent by the
// program's thread for the client that queued it, then answered by one
// response or by samples ending with the end-of-batch sample, matched by the
// record's correlator id.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "appserver/BatchBytesHold.h"
#include "remote/RemoteResourceManager.h"

class ZORRequest;
class ZORResponse;

class ZORRemoteResourceManager::RemoteJVMSocketRequest : public ZORResourceManagerProxy::EPMCollectionRequest {
 public:
  static constexpr unsigned short ClassId = 0x7F8A;
  using Clock = std::chrono::steady_clock;

  // samples 0: answered by one response; 1: by samples. A time-out of 0
  // takes the manager's socket receive time-out when sent.
  RemoteJVMSocketRequest(ZORRequest* request, RemoteRVDClient* client, int samples, int timeout);
  // Deletes a response nobody took.
  ~RemoteJVMSocketRequest() override;

  unsigned short isA() const { return ClassId; }

  void requestStarted() { start_ = Clock::now(); }
  // True when the time-out is positive and has passed since the start.
  bool requestTimedOut() const;
  bool hasDeadline() const { return timeout_ > 0; }
  Clock::time_point deadline() const { return start_ + std::chrono::seconds(timeout_); }

  ZORRequest* getRequest() const { return request_; }
  std::uint32_t getCorrelatorId() const;
  RemoteRVDClient* getClient() const { return client_; }
  int expectsSamples() const { return samples_; }
  int getTimeout() const { return timeout_; }
  void setTimeout(int seconds) { timeout_ = seconds; }
  ZORResponse* getResponse() const { return response_; }
  // The response passes to the caller.
  ZORResponse* takeResponse();
  void setResponse(ZORResponse* response);

  // Keeps one sample of the answer for the next hand-over; the count kept.
  // Only the program's thread calls these two, before completing the request.
  std::size_t holdResult(ZORCollectable* result);
  // Hands the kept samples to the waiting client in one go.
  void handOverResults() { insertAll(held_); }

  // What the answer has brought so far, against the caps.
  std::size_t answerSamples = 0;
  std::size_t answerBytes = 0;
  // What the answer's samples hold decoded, drawn on the process's budget
  // of batch bytes by the program's thread as they come, and kept by the
  // client that asked until it has turned them or dropped them.
  ZORBatchBytesHold held;
  // What of held the response draws (its object and its text), given back
  // when it is taken.
  std::size_t responseBytes = 0;

 private:
  ZORRequest* request_;          // not owned
  ZORResponse* response_ = nullptr;  // owned until taken
  RemoteRVDClient* client_;      // not owned
  int samples_;
  int timeout_;
  Clock::time_point start_ = Clock::now();
  // Samples not yet handed over; destroyed with the request when it fails.
  std::vector<std::unique_ptr<ZORCollectable>> held_;
};
