/*
 * Plays the data collector's side of the agent link in tests. It builds frame bodies such as
 * pings, responses and samples, reads the agent's length-prefixed frames on its own thread, and
 * records each one. serve decodes frames with parseFrame and passes requests to answerRequest.
 * That method sends a polled type 2 the next queued Batch (or the default), answers type 42 in
 * answerInitiate, which may fire onInitiate_, and answers the rest per the scripted Answer.
 * Scripts, batches, initiations and seen frames are shared under mutex_, and changed_ wakes
 * waiters.
 */
#include "tests/support/ScriptedCollector.h"

#include <sys/socket.h>

#include "tests/support/RVDFields.h"

namespace zortest {

namespace {

// Reads four bytes at `at` as a big-endian unsigned value: 00 00 01 02 gives 258. The caller must
// make sure at + 4 <= size.
std::uint32_t big32(const std::string& s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

Bytes sampleHeader(std::uint32_t type) {
  Bytes b;
  b.header(2, type);
  // Time (key 20) now in seconds since 1901, duration (key 21) 60.
  const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // 2177452800 is the seconds from 1901-01-01 to 1970-01-01: 69 years of 365 days plus 17 leap
  // days, or 25202 days times 86400.
  b.numeric(20, unixSeconds + 2177452800LL).numeric(21, 60);
  return b;
}

}  // namespace

// Unlike parseRVDFields, a cut-short or odd body still yields a frame; only bodies under 8 bytes
// give nothing. dataType is the low half of the first word, and the high half is ignored. Walking
// the fields stops at the first unknown or zero kind, or at a field that runs past the end, and
// keeps whatever was picked up before it.
std::optional<SeenFrame> parseFrame(const std::string& body) {
  if (body.size() < 8) return std::nullopt;
  SeenFrame frame;
  frame.body = body;
  frame.dataType = static_cast<std::uint16_t>(big32(body, 0) & 0xFFFF);
  frame.type = big32(body, 4);
  std::size_t at = 8;
  while (at + 4 <= body.size()) {
    const std::uint32_t kind = big32(body, at);
    if (kind == 1 && at + 16 <= body.size()) {
      const std::uint32_t key = big32(body, at + 4);
      // The 8-byte value is the two big-endian halves joined, high word first.
      const std::uint64_t value = std::uint64_t{big32(body, at + 8)} << 32 | big32(body, at + 12);
      if (key == 13) frame.correlator = static_cast<std::uint32_t>(value);
      // The poll mask is taken only from key 1 of a type-2 request (data type 1).
      if (key == 1 && frame.dataType == 1 && frame.type == 2) frame.pollMask = value;
      if (key == 14) frame.status = static_cast<std::int64_t>(value);
      if (key == 15) frame.value = static_cast<std::int64_t>(value);
      at += 16;
    } else if (kind == 2 && at + 12 <= body.size()) {
      const std::uint32_t length = big32(body, at + 8);
      // Compares the length with what remains after the 12-byte field head, written so that a huge
      // length cannot overflow at + 12 + length.
      if (length > body.size() - at - 12) break;
      at += 12 + length;
    } else {
      break;
    }
  }
  return frame;
}

std::string pingBody(const PingFields& f) {
  Bytes b;
  // Only the correlator is always sent. Zero numbers and empty strings are left out.
  b.header(1, 1).numeric(13, f.correlator);
  if (f.pid) b.numeric(4, f.pid);
  if (f.profilerLevel) b.numeric(24, f.profilerLevel);
  if (f.workloadLevel) b.numeric(25, f.workloadLevel);
  if (f.senderKind) b.numeric(1340, f.senderKind);
  if (!f.workingDirectory.empty()) b.text(31, f.workingDirectory);
  if (!f.name.empty()) b.text(5, f.name);
  if (!f.root.empty()) b.text(38, f.root);
  if (!f.platform.empty()) b.text(39, f.platform);
  if (!f.locale.empty()) b.text(41, f.locale);
  return b.body();
}

std::string responseBody(std::uint32_t correlator, bool success, std::int64_t value, const std::string& text) {
  Bytes b;
  // Status 2 means success and 1 means failure. A value of 0 and an empty text are left out, so a
  // zero key 15 cannot be sent.
  b.header(1, 5).numeric(13, correlator).numeric(14, success ? 2 : 1);
  if (value) b.numeric(15, value);
  if (!text.empty()) b.text(28, text);
  return b.body();
}

std::string endOfBatchBody() { return Bytes().header(2, 998).body(); }

std::string abbreviationBody(const std::string& full, const std::string& abbreviation, std::int64_t pid) {
  return sampleHeader(59).numeric(4, pid).text(1020, full).text(1021, abbreviation).body();
}

std::string servletBody(const std::string& application, const std::string& virtualHost, const std::string& servlet,
                        const std::string& jspPath, std::int64_t requests) {
  return sampleHeader(9)
      .numeric(272, 1)
      .numeric(260, requests)
      .text(9, application)
      .text(267, virtualHost)
      .text(270, servlet)
      .text(271, jspPath)
      .body();
}

std::string threadPoolBody(const std::string& name, std::int64_t active) {
  return sampleHeader(73).numeric(92, active).numeric(87, 10).text(1295, name).body();
}

std::string messageBody(const std::string& severity, const std::string& text, std::int64_t javaMillis) {
  return sampleHeader(62).numeric(4, 4242).numeric(1120, 7).numeric(1123, javaMillis).text(1121, severity).text(1122, text).body();
}

std::string keyValueBody(std::uint32_t type, const std::string& name, const std::string& value) {
  return sampleHeader(type).numeric(833, 1).text(870, name).text(871, value).body();
}

std::string unknownSampleBody(std::uint32_t type) { return sampleHeader(type).numeric(4, 4242).body(); }

std::string requestBody(std::uint32_t type, std::uint32_t correlator) {
  return Bytes().header(1, type).numeric(13, correlator).body();
}

// The default batch starts with no bodies, so a poll with nothing queued gets only that batch's
// end.
ScriptedCollector::ScriptedCollector(unsigned short port) : link_(port) {
  defaultBatch_.bodies.clear();
}

ScriptedCollector::~ScriptedCollector() { stop(); }

bool ScriptedCollector::sendPing(const PingFields& fields) { return link_.sendFrame(pingBody(fields)); }

std::optional<SeenFrame> ScriptedCollector::readAnswer(int timeoutMs) {
  const auto body = link_.readFrame(timeoutMs);
  if (!body) return std::nullopt;
  return parseFrame(*body);
}

void ScriptedCollector::start() { thread_ = std::thread([this] { serve(); }); }

// shutdown wakes a read blocked in serve. Joining before close keeps the descriptor open while the
// thread may still use it. A second call, such as the destructor's, finds nothing to join.
void ScriptedCollector::stop() {
  stop_.store(true);
  if (link_.connected()) ::shutdown(link_.fd(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  link_.close();
}

void ScriptedCollector::setAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answer_ = answer;
}

void ScriptedCollector::setInitiateAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  initiateAnswer_ = answer;
}

std::vector<InitiateSeen> ScriptedCollector::initiations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return initiations_;
}

void ScriptedCollector::queueBatch(Batch batch) {
  std::lock_guard<std::mutex> hold(mutex_);
  batches_.push_back(std::move(batch));
}

void ScriptedCollector::setDefaultBatch(Batch batch) {
  std::lock_guard<std::mutex> hold(mutex_);
  defaultBatch_ = std::move(batch);
}

std::vector<SeenFrame> ScriptedCollector::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return seen_;
}

bool ScriptedCollector::waitForFrame(const std::function<bool(const SeenFrame&)>& match, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (const SeenFrame& frame : seen_)
      if (match(frame)) return true;
    return false;
  });
}

bool ScriptedCollector::waitForRequest(std::uint32_t type, int timeoutMs) const {
  return waitForFrame([type](const SeenFrame& f) { return f.dataType == 1 && f.type == type; }, timeoutMs);
}

std::size_t ScriptedCollector::count(std::uint32_t dataType, std::uint32_t type) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t n = 0;
  for (const SeenFrame& frame : seen_)
    if (frame.dataType == dataType && frame.type == type) ++n;
  return n;
}

bool ScriptedCollector::sendBody(const std::string& body) { return link_.sendFrame(body); }

void ScriptedCollector::serve() {
  while (!stop_.load()) {
    // The 200 ms wait on the length bounds how long a stop request goes unnoticed.
    std::optional<std::string> length = link_.read(4, 200);
    if (!length) {
      // A time-out reads on; an end of stream ends the service.
      pollfd entry{link_.fd(), POLLIN, 0};
      if (::poll(&entry, 1, 0) > 0) {
        char probe;
        if (::recv(link_.fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
          closedByAgent_.store(true);
          break;
        }
      }
      continue;
    }
    const std::uint32_t n = big32(*length, 0);
    // A length over 64 MiB ends the service without marking it closed by the agent.
    if (n > (64u << 20)) break;
    const auto body = link_.read(n, 5000);
    // A body that does not arrive within 5 s is taken as a close.
    if (!body) {
      closedByAgent_.store(true);
      break;
    }
    const auto frame = parseFrame(*body);
    // Bodies under 8 bytes are dropped without being recorded or answered.
    if (!frame) continue;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.push_back(*frame);
    }
    changed_.notify_all();
    // Called on the serving thread, outside the lock, after the frame is recorded.
    if (onFrame_) onFrame_(*frame);
    if (frame->dataType == 1) answerRequest(*frame);
  }
  // Wakes any waiters once more so they re-check after the service ends.
  changed_.notify_all();
}

void ScriptedCollector::answerRequest(const SeenFrame& frame) {
  if (frame.type == 5) return;  // the agent's answer to a ping of ours
  if (frame.type == 42) {
    answerInitiate(frame);
    return;
  }
  if (frame.type == 2) {
    Batch batch;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!batches_.empty()) {
        batch = std::move(batches_.front());
        batches_.pop_front();
      } else {
        // The default batch is copied, so every poll with nothing queued gets it again.
        batch = defaultBatch_;
      }
    }
    sendBatch(batch);
    return;
  }
  Answer answer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    answer = answer_;
  }
  // A silent answer still leaves the request recorded.
  if (answer.silent) return;
  // Sleeps in 10 ms steps so that stop cuts the delay short. delayMs 25 sleeps 30 ms.
  for (int waited = 0; waited < answer.delayMs && !stop_.load(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (answer.halfFrameLength != 0) {
    // Announces halfFrameLength bytes, then sends half that many 'h' bytes and stops. With 100,
    // the length says 100 and only 50 bytes follow, so the agent's reader waits mid-frame.
    link_.send(Bytes().u32(answer.halfFrameLength).raw(std::string(answer.halfFrameLength / 2, 'h')).body());
    return;
  }
  const std::uint32_t correlator = answer.wrongCorrelator ? frame.correlator + 1000 : frame.correlator;
  // Sends a request frame of type 1 under the correlator instead of a response.
  if (answer.notAResponse) {
    sendBody(requestBody(1, correlator));
    return;
  }
  sendBody(responseBody(correlator, answer.success, answer.value, answer.text));
}

void ScriptedCollector::answerInitiate(const SeenFrame& frame) {
  // The initiate's port (key 3) and token (key 1400) need the full field reader. An undecodable
  // body leaves both at 0, and port 0 later starts nothing.
  const auto fields = parseRVDFields(frame.body);
  InitiateSeen seen;
  seen.correlator = frame.correlator;
  if (fields) {
    seen.port = fields->number(3).value_or(0);
    seen.token = fields->number(1400).value_or(0);
  }
  Answer answer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    initiations_.push_back(seen);
    answer = initiateAnswer_;
  }
  changed_.notify_all();
  if (answer.silent) return;
  for (int waited = 0; waited < answer.delayMs && !stop_.load(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (answer.halfFrameLength != 0) {
    link_.send(Bytes().u32(answer.halfFrameLength).raw(std::string(answer.halfFrameLength / 2, 'h')).body());
    return;
  }
  const std::uint32_t correlator = answer.wrongCorrelator ? frame.correlator + 1000 : frame.correlator;
  // When the response cannot be sent, no client is started.
  if (!sendBody(responseBody(correlator, answer.success, answer.value, answer.text))) return;
  // A data collector starts the program only when it could; a port that is
  // no port starts nothing.
  if (answer.success && onInitiate_ && seen.port > 0 && seen.port <= 65535)
    onInitiate_(static_cast<unsigned short>(seen.port), seen.token);
}

// Sets released_ for one OnRelease batch, which clears it again once it has used it.
void ScriptedCollector::releaseBatch() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void ScriptedCollector::sendBatch(const Batch& batch) {
  // The delay counts from when the poll was read. It is checked every 20 ms so that stop can cut
  // it short.
  const auto answerAt = std::chrono::steady_clock::now() + batch.delay;
  while (std::chrono::steady_clock::now() < answerAt && !stop_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const std::string& body : batch.bodies)
    if (!sendBody(body)) return;
  switch (batch.end) {
    case BatchEnd::EndSample:
      sendBody(endOfBatchBody());
      break;
    case BatchEnd::None:
      break;
    case BatchEnd::Close:
      ::shutdown(link_.fd(), SHUT_RDWR);
      break;
    case BatchEnd::StallMidFrame: {
      const std::string body = endOfBatchBody();
      // Announces the end sample's real length but sends only its first half.
      link_.send(Bytes().u32(static_cast<std::uint32_t>(body.size())).raw(body.substr(0, body.size() / 2)).body());
      break;
    }
    case BatchEnd::HalfFrame:
      link_.send(Bytes().u32(batch.halfFrameLength).raw(std::string(batch.halfFrameLength / 2, 'h')).body());
      break;
    case BatchEnd::HugeLength:
      // Four bytes of length and nothing more.
      link_.send(Bytes().u32(0xFFFFFFFFU).body());
      break;
    case BatchEnd::Garbage:
      // The size 12 is given explicitly because the literal holds NUL bytes that would otherwise
      // end the string at the first one.
      sendBody(std::string("\x00\x07\x00\x09garbage!", 12));
      break;
    case BatchEnd::Endless: {
      // Repeats the first body, or an unknown type-17 sample, as whole frames packed into blocks
      // of at least 64 KiB. Blocks are sent until stop or a failed send, with no end sample.
      const std::string body = batch.bodies.empty() ? unknownSampleBody(17) : batch.bodies.front();
      const std::string frame = Bytes().u32(static_cast<std::uint32_t>(body.size())).raw(body).body();
      std::string block;
      while (block.size() < (64u << 10)) block += frame;
      while (!stop_.load() && link_.send(block)) {
      }
      break;
    }
    case BatchEnd::SlowDrip: {
      const std::string frame = Bytes().u32(8).raw(endOfBatchBody()).body();
      // Sends one byte every 100 ms and gives up early on stop or a failed send.
      for (char c : frame) {
        if (stop_.load() || !link_.send(std::string(1, c))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      break;
    }
    case BatchEnd::OnRelease: {
      std::unique_lock<std::mutex> hold(mutex_);
      while (!released_ && !stop_.load()) changed_.wait_for(hold, std::chrono::milliseconds(20));
      released_ = false;
      hold.unlock();
      sendBody(endOfBatchBody());
      break;
    }
  }
}

}  // namespace zortest
