// A request record (data type 1): something one side asks of, or announces
// to, the other. Carries a request type after the record header, and the
// correlator id (key 13) by which a response is matched to its request.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/TransportableData.h"

class ZORBuffer;

class ZORRequest : public ZORTransportableData {
 public:
  // Request type numbers on the wire. The remote client's requests (22 and
  // above) are built on this base elsewhere; the factory knows only these.
  enum RequestType : int {
    PlainRequest = 0,
    Ping = 1,
    Poll = 2,
    InitiateCollection = 3,
    StopCollection = 4,
    Response = 5,
    CollectWorkload = 8,
    CollectGCData = 15,
  };

  static constexpr int CorrelatorIdKey = 13;
  // Accepted on receipt and readable, but not in the key list: never sent.
  static constexpr int TimeoutKey = 1365;

  // The correlator id the next request takes. Starts at 1 and never hands
  // out 0: a request's zero fields are left out on the wire, so an id of 0
  // would never reach the peer and its response could not be matched.
  static std::atomic<std::uint32_t> NextCorrelatorId;

  explicit ZORRequest(int timeout);
  // Copies keep their source's id and take none from the counter.
  ZORRequest(const ZORRequest& other);
  ZORRequest& operator=(const ZORRequest& other);
  ~ZORRequest() override;

  // The factory for data type 1: reads the request type at the buffer's read
  // position and returns an empty record of that type, owned by the caller.
  // Null when fewer than 4 bytes remain (the buffer is then overrun) and for
  // a type the agent does not build ("Undefined RequestType received").
  static ZORRequest* buildFromBuffer(ZORBuffer& buffer);

  // The record operations.
  void streamID(ZORBuffer& buffer) const override;
  DataType getDataType() const override { return ZORTransportableData::Request; }
  int getNumNumericKeys() const override { return NumRequestIntKeys; }
  void numericKeys(int* keys) const override;
  void saveNumericData(int key, long long value) override;
  long long getNumericData(int key) const override;
  ZORRequest* clone() const override;

  // The request's own operations.
  virtual RequestType getRequestType() const { return PlainRequest; }
  virtual void setTimeout(int seconds) { timeout_ = seconds; }

  std::uint32_t getCorrelatorId() const { return correlatorId_; }
  // A response takes the id of the request it answers.
  void setCorrelatorId(std::uint32_t id) { correlatorId_ = id; }
  int getTimeout() const { return timeout_; }

  // Takes the next correlator id in one atomic step, skipping 0.
  static std::uint32_t takeCorrelatorId();

 protected:
  static constexpr int NumRequestIntKeys = 1;

 private:
  std::uint32_t correlatorId_;
  std::int32_t timeout_;
};
