/*
 * Plays a remote client of the agent over one TestCollector link: it connects, pings, then a
 * background thread reads frames, records them and answers each request from a script, optionally
 * misbehaving per request type. launch connects and pings on the caller's thread, then the thread
 * records the handshake status (field 14 of the answer) before serving; start serves at once.
 * script_, faults_, seen_ and handshake_ are guarded by mutex_, and changed_ wakes the wait
 * methods whenever a frame is recorded, the handshake arrives or serving ends. sendMutex_
 * serialises writes so answers and test-driven sends never interleave. stop sets stop_, shuts the
 * socket so a blocked read returns, joins the thread and only then closes the link.
 */
#include "tests/support/FakeRVDClient.h"

#include <poll.h>
#include <sys/socket.h>

#include "tests/support/ScriptedCollector.h"

namespace zortest {

namespace {

// Reads the first four bytes as a big-endian number, e.g. 00 00 01 02 gives 258; the caller must
// supply at least four bytes.
std::uint32_t big32(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint32_t kPing = 1;
constexpr std::uint32_t kResponse = 5;
constexpr std::uint32_t kCreateClient = 22;
constexpr std::uint32_t kListServers = 23;
constexpr std::uint32_t kAllData = 24;
constexpr std::uint32_t kSamples = 33;

// A measurement sample in the middle of an answer, where only remote
// samples belong.
std::string messageSampleBody(std::uint32_t correlator) {
  return Bytes()
      .header(2, 62)
      .numeric(13, correlator)
      .numeric(4, 4711)
      .numeric(1120, 7)
      .text(1121, "E")
      .text(1122, "a message in the middle of an answer")
      .body();
}

// Prefixes a body with its four-byte length, the form serve reads back with big32.
std::string framed(const std::string& body) {
  return Bytes().u32(static_cast<std::uint32_t>(body.size())).raw(body).body();
}

}  // namespace

// A zero pid or sender kind is left out, so a test can send a ping without them; the token is
// optional, so a token of 0 is still sent when set.
std::string rvdPingBody(const RVDPing& ping) {
  Bytes b;
  b.header(1, kPing).numeric(13, ping.correlator);
  if (ping.pid) b.numeric(4, ping.pid);
  if (ping.senderKind) b.numeric(1340, ping.senderKind);
  if (ping.token) b.numeric(1341, *ping.token);
  return b.body();
}

// A zero client id, an unset sample type and an empty server name are omitted; the sample text is
// always written.
std::string rvdSampleBody(std::uint32_t correlator, std::int64_t clientId, const RVDText& sample) {
  Bytes b;
  b.header(2, 81);
  if (clientId) b.numeric(1370, clientId);
  if (sample.sampleType) b.numeric(1372, *sample.sampleType);
  b.numeric(13, correlator);
  if (!sample.serverName.empty()) b.text(5, sample.serverName);
  b.text(1371, sample.text);
  return b.body();
}

std::string rvdEndBody(std::uint32_t correlator) { return Bytes().header(2, 998).numeric(13, correlator).body(); }

// Field 14 is set to 1; a zero code or message and an empty text are omitted.
std::string rvdFailureBody(std::uint32_t correlator, std::int64_t code, std::int64_t message, const std::string& text) {
  Bytes b;
  b.header(1, kResponse).numeric(13, correlator).numeric(14, 1);
  if (code) b.numeric(15, code);
  if (message) b.numeric(37, message);
  if (!text.empty()) b.text(28, text);
  return b.body();
}

// The script is a shared pointer to const so answer can take a snapshot under the mutex and use it
// after releasing it while setScript swaps in another.
FakeRVDClient::FakeRVDClient(RVDScript script) : script_(std::make_shared<const RVDScript>(std::move(script))) {}

FakeRVDClient::~FakeRVDClient() { stop(); }

bool FakeRVDClient::connect(unsigned short port) {
  link_ = std::make_unique<TestCollector>(port);
  return link_->connected();
}

bool FakeRVDClient::sendPing(const RVDPing& ping) { return sendBody(rvdPingBody(ping)); }

std::optional<RVDFields> FakeRVDClient::readAnswer(int timeoutMs) {
  if (!link_) return std::nullopt;
  const auto body = link_->readFrame(timeoutMs);
  if (!body) return std::nullopt;
  return parseRVDFields(*body);
}

void FakeRVDClient::start() { thread_ = std::thread([this] { serve(); }); }

// A failed connect or ping ends the client without a handshake. A missing answer records status 0
// rather than leaving it empty, so waitForHandshake still returns true. The ping's answer is read
// here, before serve, so it never enters seen_.
void FakeRVDClient::launch(unsigned short port, const RVDPing& ping) {
  const bool linked = connect(port);
  thread_ = std::thread([this, linked, ping] {
    if (!linked || !sendPing(ping)) {
      ended_.store(true);
      changed_.notify_all();
      return;
    }
    const auto answer = readAnswer(30000);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      handshake_ = answer ? answer->number(14).value_or(0) : 0;
    }
    changed_.notify_all();
    serve();
  });
}

// Safe to call twice: the join is skipped once the thread is gone. The close comes after the join
// so the thread never reads a closed descriptor.
void FakeRVDClient::stop() {
  stop_.store(true);
  if (link_ && link_->connected()) ::shutdown(link_->fd(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (link_) link_->close();
}

std::optional<std::int64_t> FakeRVDClient::handshakeStatus() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return handshake_;
}

// Wakes on either a handshake or the end, but reports true only when a handshake status was
// stored.
bool FakeRVDClient::waitForHandshake(int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return handshake_.has_value() || ended_.load(); }) &&
         handshake_.has_value();
}

bool FakeRVDClient::waitForEnd(int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return ended_.load(); });
}

void FakeRVDClient::setScript(const RVDScript& script) {
  auto copy = std::make_shared<const RVDScript>(script);
  std::lock_guard<std::mutex> hold(mutex_);
  script_ = std::move(copy);
}

void FakeRVDClient::setFault(std::uint32_t requestType, const RVDFault& fault) {
  std::lock_guard<std::mutex> hold(mutex_);
  faults_[requestType] = fault;
}

// The send result is ignored; the correlator is returned so a test can match the agent's answer.
std::uint32_t FakeRVDClient::ping() {
  RVDPing ping;
  ping.correlator = nextCorrelator_.fetch_add(1);
  sendBody(rvdPingBody(ping));
  return ping.correlator;
}

// sendMutex_ is separate from mutex_, so a long write never blocks readers of the recorded frames.
bool FakeRVDClient::sendRaw(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(sendMutex_);
  return link_ && link_->send(bytes);
}

std::vector<RVDFrame> FakeRVDClient::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return seen_;
}

// The predicate rescans every recorded frame on each notification from serve.
bool FakeRVDClient::waitForFrame(const std::function<bool(const RVDFrame&)>& match, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (const RVDFrame& frame : seen_)
      if (match(frame)) return true;
    return false;
  });
}

bool FakeRVDClient::waitForRequest(std::uint32_t type, int timeoutMs) const {
  return waitForFrame([type](const RVDFrame& f) { return f.dataType() == 1 && f.type() == type; }, timeoutMs);
}

std::size_t FakeRVDClient::count(std::uint32_t type) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t n = 0;
  for (const RVDFrame& frame : seen_)
    if (frame.dataType() == 1 && frame.type() == type) ++n;
  return n;
}

// Request types in arrival order, duplicates kept, responses left out.
std::vector<std::uint32_t> FakeRVDClient::requestTypes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::uint32_t> types;
  for (const RVDFrame& frame : seen_)
    if (frame.dataType() == 1 && frame.type() != kResponse) types.push_back(frame.type());
  return types;
}

bool FakeRVDClient::sendBody(const std::string& body) {
  std::lock_guard<std::mutex> hold(sendMutex_);
  return link_ && link_->sendFrame(body);
}

// Sleeps in 10 ms steps so a stop cuts the wait short; returns false once stopped.
bool FakeRVDClient::pause(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !stop_.load();
}

// Expects a link; unlike stop, it neither joins nor closes.
void FakeRVDClient::closeNow() { ::shutdown(link_->fd(), SHUT_RDWR); }

// Polls in 200 ms slices so stop_ is seen promptly. A peek that returns 0 or fails means the peer
// closed, and a declared length above 64 MiB, or a short read within 5 s, also ends serving. Each
// frame is recorded only when keepFrames_ is set, then handed to onFrame_, then answered if it
// parsed as a data type 1 frame that is not a response.
void FakeRVDClient::serve() {
  while (!stop_.load()) {
    pollfd entry{link_->fd(), POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    char probe;
    if (::recv(link_->fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
    const auto length = link_->read(4, 5000);
    if (!length) break;
    const std::uint32_t n = big32(*length);
    if (n > (64u << 20)) break;
    const auto body = link_->read(n, 5000);
    if (!body) break;
    RVDFrame frame{*body, parseRVDFields(*body)};
    if (keepFrames_.load()) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back(frame);
      }
      changed_.notify_all();
    }
    if (onFrame_) onFrame_(frame);
    if (frame.fields && frame.dataType() == 1 && frame.type() != kResponse) answer(frame);
  }
  ended_.store(true);
  changed_.notify_all();
}

// A fault with times 0 is spent and ignored; a negative count applies forever; a positive count
// drops by one per use.
void FakeRVDClient::answer(const RVDFrame& frame) {
  RVDFault fault;
  std::shared_ptr<const RVDScript> script;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    script = script_;
    const auto it = faults_.find(frame.type());
    if (it != faults_.end() && it->second.times != 0) {
      fault = it->second;
      if (it->second.times > 0) --it->second.times;
    }
  }
  sendAnswer(frame, fault, *script);
}

// Answers types 23, 24 and 33 with sample frames followed by an end frame; any other request gets
// one success response carrying the script's client id only for type 22.
void FakeRVDClient::sendAnswer(const RVDFrame& frame, const RVDFault& fault, const RVDScript& script) {
  using M = RVDMisbehaviour;
  const std::uint32_t type = frame.type();
  // WrongCorrelator shifts the correlator by 1000 on every frame of the answer.
  const std::uint32_t correlator = frame.correlator() + (fault.kind == M::WrongCorrelator ? 1000 : 0);
  const std::int64_t clientId = frame.fields->number(1370).value_or(0);

  const std::vector<RVDText>* samples = nullptr;
  static const std::vector<RVDText> none;
  if (type == kListServers) samples = &script.descriptions;
  if (type == kAllData) samples = &script.allData;
  if (type == kSamples) {
    // An unknown method name yields an empty list, so the answer is just the end frame.
    const auto it = script.byMethod.find(frame.fields->text(1357).value_or(""));
    samples = it == script.byMethod.end() ? &none : &it->second;
  }
  std::vector<std::string> bodies;
  if (samples) {
    for (const RVDText& sample : *samples) bodies.push_back(rvdSampleBody(correlator, clientId, sample));
  } else {
    bodies.push_back(responseBody(correlator, true, type == kCreateClient ? script.clientId : 0));
  }
  // For 5 sample bodies half is 2: MessageMidAnswer and Close split the answer after the first
  // two.
  const std::size_t half = samples ? bodies.size() / 2 : 0;
  // In blocks of about 64 KiB, so a long answer never paces the agent's reader.
  auto sendAll = [&](std::size_t from, std::size_t to) {
    std::string block;
    for (std::size_t i = from; i < to; ++i) {
      block += framed(bodies[i]);
      if (block.size() >= (64u << 10)) {
        if (!sendRaw(block)) return false;
        block.clear();
      }
    }
    return block.empty() || sendRaw(block);
  };
  auto sendWhole = [&] {
    if (sendAll(0, bodies.size()) && samples) sendBody(rvdEndBody(correlator));
  };
  auto sendHalfFrame = [&] {
    // Sends the length and half the body, e.g. 4 + 20 bytes of a 40-byte body; with no samples the
    // end frame is cut instead.
    const std::string body = bodies.empty() ? rvdEndBody(correlator) : bodies.front();
    std::lock_guard<std::mutex> hold(sendMutex_);
    link_->send(framed(body).substr(0, 4 + body.size() / 2));
  };

  switch (fault.kind) {
    case M::None:
    case M::WrongCorrelator:
      sendWhole();
      return;
    case M::Silent:
      return;
    // Everything, end frame included, goes out in a single write whatever its size.
    case M::OneWrite: {
      std::string block;
      for (const std::string& body : bodies) block += framed(body);
      if (samples) block += framed(rvdEndBody(correlator));
      sendRaw(block);
      return;
    }
    case M::Late:
      if (pause(fault.delayMs)) sendWhole();
      return;
    case M::SampleBeforeResponse:
      if (sendBody(rvdSampleBody(correlator, clientId, {"instanceName=stray", 81, ""}))) sendWhole();
      return;
    case M::Failure:
      sendBody(rvdFailureBody(correlator, fault.code, fault.message, fault.text));
      return;
    case M::MessageMidAnswer:
      if (sendAll(0, half) && sendBody(messageSampleBody(correlator)) && sendAll(half, bodies.size()) && samples)
        sendBody(rvdEndBody(correlator));
      return;
    case M::Endless: {
      // Repeats one sample frame into a block of at least 64 KiB and resends it until stopped or a
      // write fails; no end frame follows.
      const RVDText filler = samples && !samples->empty() ? samples->front() : RVDText{"instanceName=again", 81, ""};
      const std::string one = framed(rvdSampleBody(correlator, clientId, filler));
      std::string block;
      while (block.size() < (64u << 10)) block += one;
      while (!stop_.load() && sendRaw(block)) {
      }
      return;
    }
    case M::Garbage:
      // Twelve bytes framed with their length precede the normal answer.
      if (sendBody(std::string("\x00\x07\x00\x09garbage!", 12))) sendWhole();
      return;
    case M::HugeLength:
      // Only a length of 0xFFFFFFFF is sent, with no body.
      sendRaw(Bytes().u32(0xFFFFFFFFU).body());
      return;
    case M::StallMidFrame:
      sendHalfFrame();
      return;
    case M::CloseMidFrame:
      sendHalfFrame();
      closeNow();
      return;
    case M::Dribble:
      // Progress in time, always: only a deadline for the whole frame ends it.
      if (!sendRaw(Bytes().u32(fault.dribbleLength).raw(std::string(16, '\0')).body())) return;
      while (pause(fault.delayMs) && sendRaw(std::string(1, '\0'))) {
      }
      return;
    case M::Close:
      // With no samples half is 0, so the link closes without sending anything.
      sendAll(0, half);
      closeNow();
      return;
  }
}

}  // namespace zortest
