// A remote client program for tests and for the zor_test_rvd_client program:
// plain POSIX on 127.0.0.1, the test collector's byte builder, no agent code.
// It connects to the agent's collector port, pings with a token, then answers
// the agent's requests from a thread of its own: 22 with a client id, 35, 26
// and 30 with success, 23, 24 and 33 with scripted type-81 samples, each
// answer ended by 998. Every frame it receives is recorded. It misbehaves on
// demand, per request type.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/RVDFields.h"
#include "tests/support/TestCollector.h"

namespace zortest {

// What the client program's ping carries. Zero numbers stay off the wire;
// the token goes as given (the agent's key 1400 value echoed back).
struct RVDPing {
  std::uint32_t correlator = 9;
  std::int64_t pid = 4711;
  std::int64_t senderKind = 2;
  std::optional<std::int64_t> token;
};

// One type-81 sample of an answer: its text (key 1371), and its sample type
// (key 1372) only when given, so "absent" and 0 can both be sent.
struct RVDText {
  std::string text;
  std::optional<std::int64_t> sampleType;
  std::string serverName;  // key 5, left out when empty
};

// What the client answers when nothing goes wrong.
struct RVDScript {
  std::int64_t clientId = 7;                             // request 22's key 15
  std::vector<RVDText> descriptions;                     // request 23
  std::vector<RVDText> allData;                          // request 24
  std::map<std::string, std::vector<RVDText>> byMethod;  // request 33, by key 1357
};

// How an answer goes wrong.
enum class RVDMisbehaviour {
  None,
  Silent,                 // no answer at all
  Late,                   // the answer after delayMs
  WrongCorrelator,        // the answer under the correlator + 1000
  SampleBeforeResponse,   // a type-81 sample with the right correlator, then the response
  Failure,                // a failure response: keys 15 code, 37 message, 28 text
  MessageMidAnswer,       // a type-62 sample after the first half of the samples
  Endless,                // type-81 samples for ever, no 998
  Garbage,                // an undecodable frame, then the answer
  HugeLength,             // a length of 0xFFFFFFFF, then nothing
  StallMidFrame,          // a length and half a body, then nothing
  CloseMidFrame,          // a length and half a body, then a close
  Dribble,                // a length (dribbleLength) and 16 bytes of body, then a byte every delayMs
  Close,                  // the first half of the samples (none for a response), then a close
  OneWrite,               // the whole answer, its end included, in one write
};

struct RVDFault {
  RVDMisbehaviour kind = RVDMisbehaviour::None;
  int delayMs = 0;
  std::int64_t code = 0;     // key 15 of a failure
  std::int64_t message = 0;  // key 37 of a failure
  std::string text;          // key 28 of a failure
  int times = -1;            // how many requests it spoils; -1 for all
  // The body length a Dribble announces: 1 MiB ends at the least-rate rule
  // in 76 s; 16 MiB outlasts the default five-minute receive time-out.
  std::uint32_t dribbleLength = 1u << 20;
};

// One frame as the client saw it; fields is empty when it did not decode.
struct RVDFrame {
  std::string body;
  std::optional<RVDFields> fields;

  std::uint32_t type() const { return fields ? fields->type : 0; }
  std::uint16_t dataType() const { return fields ? fields->dataType : 0; }
  std::uint32_t correlator() const { return fields ? static_cast<std::uint32_t>(fields->number(13).value_or(0)) : 0; }
};

// Bodies (without the length) of what the client sends.
std::string rvdPingBody(const RVDPing& ping);
std::string rvdSampleBody(std::uint32_t correlator, std::int64_t clientId, const RVDText& sample);
std::string rvdEndBody(std::uint32_t correlator);
std::string rvdFailureBody(std::uint32_t correlator, std::int64_t code, std::int64_t message, const std::string& text);

class FakeRVDClient {
 public:
  explicit FakeRVDClient(RVDScript script = {});
  ~FakeRVDClient();
  FakeRVDClient(const FakeRVDClient&) = delete;
  FakeRVDClient& operator=(const FakeRVDClient&) = delete;

  // Step by step: connect, ping, read the agent's answer, then serve.
  bool connect(unsigned short port);
  bool sendPing(const RVDPing& ping);
  // The agent's answer to the ping, decoded; nothing on a close or time-out.
  std::optional<RVDFields> readAnswer(int timeoutMs = 5000);
  void start();
  // All of it on the client's own thread, as a started program does.
  void launch(unsigned short port, const RVDPing& ping);
  // Stops serving and closes the connection.
  void stop();

  // Key 14 of the answer to the launch's ping, once it came (2 accepted, 1 refused).
  std::optional<std::int64_t> handshakeStatus() const;
  bool waitForHandshake(int timeoutMs = 10000) const;
  // True once the connection ended (the agent closed it, or a fault did).
  bool connectionEnded() const { return ended_.load(); }
  bool waitForEnd(int timeoutMs = 10000) const;

  void setScript(const RVDScript& script);
  void setFault(std::uint32_t requestType, const RVDFault& fault);
  // A ping on the live connection, as the program pings now and then; its
  // correlator. The agent's answer is recorded like any frame.
  std::uint32_t ping();
  // Raw bytes on the connection, between the client's own frames.
  bool sendRaw(std::string_view bytes);

  std::vector<RVDFrame> frames() const;
  bool waitForFrame(const std::function<bool(const RVDFrame&)>& match, int timeoutMs = 10000) const;
  bool waitForRequest(std::uint32_t type, int timeoutMs = 10000) const;
  // Requests of the type received so far.
  std::size_t count(std::uint32_t type) const;
  // The request types in arrival order (answers to the client's pings left out).
  std::vector<std::uint32_t> requestTypes() const;
  // Off, frames are no longer kept (a benchmark's millions of exchanges).
  void keepFrames(bool keep) { keepFrames_.store(keep); }
  // Called for each frame as it arrives (the program prints them).
  void onFrame(std::function<void(const RVDFrame&)> callback) { onFrame_ = std::move(callback); }

 private:
  void serve();
  void answer(const RVDFrame& frame);
  void sendAnswer(const RVDFrame& frame, const RVDFault& fault, const RVDScript& script);
  bool sendBody(const std::string& body);
  bool pause(int ms);
  void closeNow();

  std::unique_ptr<TestCollector> link_;  // set before the thread starts
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> keepFrames_{true};
  std::atomic<std::uint32_t> nextCorrelator_{100};
  std::mutex sendMutex_;  // one frame at a time from the serving and the pinging thread
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::shared_ptr<const RVDScript> script_;  // replaced whole, so an answer in progress keeps its own
  std::map<std::uint32_t, RVDFault> faults_;
  std::vector<RVDFrame> seen_;
  std::optional<std::int64_t> handshake_;
  std::function<void(const RVDFrame&)> onFrame_;
};

}  // namespace zortest
