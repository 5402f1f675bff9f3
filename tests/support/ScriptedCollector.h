// A data collector for tests and for the zor_test_collector program: plain
// POSIX on 127.0.0.1 and its own byte builder (TestCollector.h), no agent
// code. It pings with any fields, then serves the agent's requests from a
// thread of its own: collection requests and test pings get a scripted
// answer (success by default), each poll a scripted batch (by default only
// the end of the batch). Every frame it receives is recorded. It misbehaves
// on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestCollector.h"

namespace zortest {

// What a collector's ping carries. Empty texts and zero numbers stay off
// the wire, as a collector leaves them out.
struct PingFields {
  std::uint32_t correlator = 1;
  std::int64_t pid = 4242;
  std::int64_t profilerLevel = 6005164;
  std::int64_t workloadLevel = 6005164;
  std::int64_t senderKind = 0;
  std::string name = "server1";
  std::string root = "/opt/s";
  std::string workingDirectory = "/w";
  std::string platform = "hxs6";
  std::string locale = "en_US";
};

// One frame as the collector saw it.
struct SeenFrame {
  std::uint16_t dataType = 0;  // 1 request, 2 sample
  std::uint32_t type = 0;      // request or sample type
  std::uint32_t correlator = 0;
  std::uint64_t pollMask = 0;  // key 1 of a poll
  std::int64_t status = 0;     // key 14 of a response
  std::int64_t value = 0;      // key 15 of a response
  std::string body;
};

// Decodes the header and the keys the collector looks at; nothing on failure.
std::optional<SeenFrame> parseFrame(const std::string& body);

// Bodies (without the length) of the records a collector sends.
std::string pingBody(const PingFields& fields);
std::string responseBody(std::uint32_t correlator, bool success, std::int64_t value = 0, const std::string& text = "");
std::string endOfBatchBody();
// "#n" = full string.
std::string abbreviationBody(const std::string& full, const std::string& abbreviation, std::int64_t pid = 4242);
std::string servletBody(const std::string& application, const std::string& virtualHost, const std::string& servlet,
                        const std::string& jspPath, std::int64_t requests = 1);
std::string threadPoolBody(const std::string& name, std::int64_t active = 1);
std::string messageBody(const std::string& severity, const std::string& text, std::int64_t javaMillis);
// Type 55 (environment variable) or 41 (JVM property).
std::string keyValueBody(std::uint32_t type, const std::string& name, const std::string& value);
// A sample of a type the agent builds no class for (17, 18, ...).
std::string unknownSampleBody(std::uint32_t type);
// A request of the type with a correlator (6 is no request the agent takes).
std::string requestBody(std::uint32_t type, std::uint32_t correlator);

// How the collector answers a collection request or a test ping.
struct Answer {
  bool success = true;
  std::int64_t value = 0;
  std::string text;
  bool wrongCorrelator = false;
  bool notAResponse = false;  // a ping instead of a response
  bool silent = false;        // no answer at all
  int delayMs = 0;            // the answer comes this late
  std::uint32_t halfFrameLength = 0;  // instead: the length of such a frame and half its body, then nothing
};

// How a poll's batch goes wrong after its frames.
enum class BatchEnd {
  EndSample,     // the end of the batch (998)
  None,          // nothing more: the agent waits
  Close,         // the connection closes mid-batch
  StallMidFrame, // a length and half a body, then nothing
  HugeLength,    // a length of 0xFFFFFFFF
  Garbage,       // a frame of bytes that decode to nothing
  Endless,       // the batch's first frame, for ever
  SlowDrip,      // the end sample one byte per 100 ms
  OnRelease,     // the end sample once releaseBatch() is called
  HalfFrame,     // the length of a frame of Batch::halfFrameLength bytes and half its body, then nothing
};

struct Batch {
  std::vector<std::string> bodies;
  BatchEnd end = BatchEnd::EndSample;
  // How long the collector lets the poll wait before its first frame.
  std::chrono::milliseconds delay{0};
  std::uint32_t halfFrameLength = 0;  // for BatchEnd::HalfFrame
};

// Request 42 as the collector saw it: the port the remote client program is
// to connect to (key 3) and its token (key 1400), 0 when absent.
struct InitiateSeen {
  std::uint32_t correlator = 0;
  std::int64_t port = 0;
  std::int64_t token = 0;
};

class ScriptedCollector {
 public:
  explicit ScriptedCollector(unsigned short port);
  ~ScriptedCollector();
  ScriptedCollector(const ScriptedCollector&) = delete;
  ScriptedCollector& operator=(const ScriptedCollector&) = delete;

  bool connected() const { return link_.connected(); }
  // Sends the ping; with a reader, waits for the agent's answer.
  bool sendPing(const PingFields& fields);
  std::optional<SeenFrame> readAnswer(int timeoutMs = 5000);
  // Serves requests on a thread of its own from now on.
  void start();
  // Stops serving and closes the connection.
  void stop();

  void setAnswer(const Answer& answer);
  // How request 42 is answered; success by default.
  void setInitiateAnswer(const Answer& answer);
  // Called on the serving thread once request 42 was answered with success:
  // it starts the remote client program (see RVDClientLauncher). Set it
  // before start().
  void onInitiate(std::function<void(unsigned short port, std::int64_t token)> callback) {
    onInitiate_ = std::move(callback);
  }
  std::vector<InitiateSeen> initiations() const;
  // Batches for the next polls, in order; later polls get the default.
  void queueBatch(Batch batch);
  void setDefaultBatch(Batch batch);
  // Ends the batch that waits with BatchEnd::OnRelease (or the next one).
  void releaseBatch();

  std::vector<SeenFrame> frames() const;
  // Waits until a frame matches; true when one did within the time.
  bool waitForFrame(const std::function<bool(const SeenFrame&)>& match, int timeoutMs = 10000) const;
  bool waitForRequest(std::uint32_t type, int timeoutMs = 10000) const;
  std::size_t count(std::uint32_t dataType, std::uint32_t type) const;
  // True once the agent closed the connection.
  bool closedByAgent() const { return closedByAgent_.load(); }
  // Called for each frame as it arrives (the program prints them).
  void onFrame(std::function<void(const SeenFrame&)> callback) { onFrame_ = std::move(callback); }

 private:
  void serve();
  void answerRequest(const SeenFrame& frame);
  void answerInitiate(const SeenFrame& frame);
  void sendBatch(const Batch& batch);
  bool sendBody(const std::string& body);

  TestCollector link_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closedByAgent_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenFrame> seen_;
  Answer answer_;
  Answer initiateAnswer_;
  std::vector<InitiateSeen> initiations_;
  std::function<void(unsigned short, std::int64_t)> onInitiate_;
  std::deque<Batch> batches_;
  Batch defaultBatch_;
  std::function<void(const SeenFrame&)> onFrame_;
  bool released_ = false;  // under mutex_
};

}  // namespace zortest
