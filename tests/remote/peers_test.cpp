// The test peers of the remote road, with the test playing the agent's side
// on loopback: what the fake remote client puts on the wire, and the test
// collector starting it on request 42, in-process and as a child program.
// Other tests trust these peers, so their bytes are checked against the
// worked examples rather than against their own builder.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ExampleFrames.h"
#include "tests/support/FakeRVDClient.h"
#include "tests/support/RVDClientLauncher.h"
#include "tests/support/ScriptedCollector.h"

namespace {

using zortest::Bytes;
using zortest::FakeRVDClient;
using zortest::RVDFields;
using zortest::TestCollector;
namespace frames = zortest::frames;

// The agent's listening port, played by the test.
class Listener {
 public:
  // The address is zero-filled, so the port is zero and the kernel picks a free loopback port;
  // getsockname reads that port back into port_, which clients are then told to connect to.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The length is in and out for getsockname: it gives the buffer size and gets back the size of
    // the address written.
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Only the listening descriptor is closed here; each accepted connection goes to the
  // TestCollector that accept builds for it.
  ~Listener() { ::close(fd_); }
  unsigned short port() const { return port_; }
  // Waits up to timeoutMs for a pending connection. A timeout, a poll error or a failed accept4
  // all give nullptr, which the tests check before using the link.
  std::unique_ptr<TestCollector> accept(int timeoutMs = 10000) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) return nullptr;
    return std::make_unique<TestCollector>(TestCollector::Adopt{}, fd);
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Adds the 32-bit length prefix to a body. Frames read back come without it, so this restores the
// wire form for a byte-for-byte hex compare with the worked examples.
std::string framed(const std::string& body) { return Bytes().u32(static_cast<std::uint32_t>(body.size())).raw(body).body(); }

// Records a test failure if the frame is missing or won't parse, but still returns an empty
// RVDFields so the test goes on to its other checks.
RVDFields fieldsOf(const std::optional<std::string>& body) {
  EXPECT_TRUE(body.has_value());
  const auto fields = body ? zortest::parseRVDFields(*body) : std::nullopt;
  EXPECT_TRUE(fields.has_value());
  return fields.value_or(RVDFields{});
}

// Key 13 holds the correlator and key 1370 the client id; the default of 7 matches the client id
// the scripts set.
std::string request(std::uint32_t type, std::uint32_t correlator, std::int64_t clientId = 7) {
  return Bytes().header(1, type).numeric(13, correlator).numeric(1370, clientId).body();
}

// Hex strings are compared rather than raw bytes, so a mismatch shows as readable text.
TEST(FakeRVDClientTest, PingIsTheWorkedExample) {
  zortest::RVDPing ping;
  ping.token = 0x09ABCDEF;
  EXPECT_EQ(zortest::toHex(framed(zortest::rvdPingBody(ping))),
            zortest::toHex(frames::hexBytes(frames::RVDPing4711)));
}

// Each kind of request gets its kind of answer under its own correlator.
TEST(FakeRVDClientTest, AnswersEveryRequestKind) {
  // Descriptions answer request 23, allData answers 24, and byMethod answers 33 by the method name
  // in key 1357, as the cases below check.
  zortest::RVDScript script;
  script.clientId = 7;
  script.descriptions = {{"instanceName=server1", 81, ""}};
  script.allData = {{"a=1", 9, ""}, {"b=2", std::nullopt, ""}};
  script.byMethod["getServletSample"] = {{"servletName=s1", std::nullopt, ""}, {"servletName=s2", std::nullopt, ""}};
  Listener agent;
  FakeRVDClient client(script);
  zortest::RVDPing ping;
  ping.token = 5;
  client.launch(agent.port(), ping);
  const auto link = agent.accept();
  ASSERT_TRUE(link);
  // The client's first frame is its ping (type 1), carrying 2 under key 1340 and the scripted
  // token under key 1341.
  const RVDFields pinged = fieldsOf(link->readFrame());
  EXPECT_EQ(pinged.type, 1u);
  EXPECT_EQ(pinged.number(1340), 2);
  EXPECT_EQ(pinged.number(1341), 5);
  ASSERT_TRUE(link->send(frames::hexBytes(frames::RVDPingAccepted)));
  ASSERT_TRUE(client.waitForHandshake());
  EXPECT_EQ(client.handshakeStatus(), 2);

  // Request 22 gets a type 5 response: key 14 is 2 on success (1 on the failure below) and key 15
  // carries the client id.
  ASSERT_TRUE(link->sendFrame(Bytes().header(1, 22).numeric(13, 11).body()));
  const RVDFields created = fieldsOf(link->readFrame());
  EXPECT_EQ(created.type, 5u);
  EXPECT_EQ(created.number(13), 11);
  EXPECT_EQ(created.number(14), 2);
  EXPECT_EQ(created.number(15), 7);

  struct Case {
    std::string body;
    std::vector<std::string> texts;
  };
  // The last case names a method the script lacks, so its answer is only the end frame.
  const Case cases[] = {
      {request(23, 12), {"instanceName=server1"}},
      {request(24, 13), {"a=1", "b=2"}},
      {request(33, 14) + Bytes().text(1357, "getServletSample").body(), {"servletName=s1", "servletName=s2"}},
      {request(33, 15) + Bytes().text(1357, "getNoSuchSample").body(), {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(link->sendFrame(c.body));
    // The correlator is parsed back from the request body, so each case's expected value comes
    // from what was actually sent.
    const auto correlator = zortest::parseRVDFields(c.body)->number(13);
    for (const std::string& text : c.texts) {
      const RVDFields sample = fieldsOf(link->readFrame());
      EXPECT_EQ(sample.type, 81u);
      EXPECT_EQ(sample.number(13), correlator);
      EXPECT_EQ(sample.number(1370), 7);
      EXPECT_EQ(sample.text(1371), text);
    }
    // Every answer, even an empty one, closes with a type 998 frame under the request's
    // correlator.
    const RVDFields end = fieldsOf(link->readFrame());
    EXPECT_EQ(end.type, 998u);
    EXPECT_EQ(end.number(13), correlator);
  }
  // Key 1372 goes out when scripted, even as 0, and stays off otherwise.
  EXPECT_EQ(zortest::parseRVDFields(zortest::rvdSampleBody(1, 7, {"x=1", 0, ""}))->number(1372), 0);
  // With no value scripted, number gives an empty result for key 1372 rather than a zero.
  EXPECT_FALSE(zortest::parseRVDFields(zortest::rvdSampleBody(1, 7, {"x=1", std::nullopt, ""}))->number(1372));

  // The delimiter frame is sent already framed; the client records it as request 26 and keeps key
  // 1355 as a newline.
  ASSERT_TRUE(link->send(frames::hexBytes(frames::SetDelimiter7, 16)));
  EXPECT_EQ(fieldsOf(link->readFrame()).number(14), 2);
  EXPECT_EQ(client.requestTypes(), (std::vector<std::uint32_t>{22, 23, 24, 33, 33, 26}));
  ASSERT_TRUE(client.waitForRequest(26));
  EXPECT_EQ(client.frames().back().fields->text(1355), "\n");

  // A failure spoils only as many answers as it was told to.
  zortest::RVDFault failure;
  failure.kind = zortest::RVDMisbehaviour::Failure;
  failure.code = 142;
  failure.message = 99;
  failure.text = "first\nsecond";
  failure.times = 1;
  // With times at 1, the first request 35 gets the failure (14=1, code in 15, message in 37, text
  // in 28) and the second gets success again.
  client.setFault(35, failure);
  ASSERT_TRUE(link->sendFrame(request(35, 17)));
  const RVDFields failed = fieldsOf(link->readFrame());
  EXPECT_EQ(failed.number(14), 1);
  EXPECT_EQ(failed.number(15), 142);
  EXPECT_EQ(failed.number(37), 99);
  EXPECT_EQ(failed.text(28), "first\nsecond");
  ASSERT_TRUE(link->sendFrame(request(35, 18)));
  EXPECT_EQ(fieldsOf(link->readFrame()).number(14), 2);

  // Its own pings are answered by the agent and recorded like any frame.
  const std::uint32_t pinged2 = client.ping();
  const RVDFields ping2 = fieldsOf(link->readFrame());
  EXPECT_EQ(ping2.type, 1u);
  ASSERT_TRUE(link->sendFrame(zortest::responseBody(pinged2, true)));
  EXPECT_TRUE(client.waitForFrame([&](const zortest::RVDFrame& f) { return f.type() == 5 && f.correlator() == pinged2; }));

  // Closing the agent's end is what lets waitForEnd return.
  link->close();
  EXPECT_TRUE(client.waitForEnd());
}

// Only the kind is set; code, message, text and times keep their defaults.
zortest::RVDFault only(zortest::RVDMisbehaviour kind) {
  zortest::RVDFault fault;
  fault.kind = kind;
  return fault;
}

// What the other tests lean on when they break an answer on purpose.
TEST(FakeRVDClientTest, MisbehavesOnDemand) {
  using M = zortest::RVDMisbehaviour;
  zortest::RVDScript script;
  script.allData = {{"a=1", 9, ""}, {"b=2", 9, ""}};
  Listener agent;
  FakeRVDClient client(script);
  ASSERT_TRUE(client.connect(agent.port()));
  const auto link = agent.accept();
  ASSERT_TRUE(link);
  client.start();

  // The type 62 frame lands between the two allData samples, before the end frame.
  client.setFault(24, only(M::MessageMidAnswer));
  ASSERT_TRUE(link->sendFrame(request(24, 30)));
  std::vector<std::uint32_t> types;
  for (int i = 0; i < 4; ++i) types.push_back(fieldsOf(link->readFrame()).type);
  EXPECT_EQ(types, (std::vector<std::uint32_t>{81, 62, 81, 998}));

  // Request 31 is answered under correlator 1031, a number the agent never sent.
  client.setFault(35, only(M::WrongCorrelator));
  ASSERT_TRUE(link->sendFrame(request(35, 31)));
  EXPECT_EQ(fieldsOf(link->readFrame()).number(13), 1031);

  // A sample with the request's correlator 32 comes before the type 5 response it should follow.
  client.setFault(30, only(M::SampleBeforeResponse));
  ASSERT_TRUE(link->sendFrame(request(30, 32)));
  const RVDFields stray = fieldsOf(link->readFrame());
  EXPECT_EQ(stray.type, 81u);
  EXPECT_EQ(stray.number(13), 32);
  EXPECT_EQ(fieldsOf(link->readFrame()).type, 5u);

  // The length prefix is four 0xFF bytes, so it is read raw rather than as a frame.
  client.setFault(26, only(M::HugeLength));
  ASSERT_TRUE(link->sendFrame(request(26, 33)));
  EXPECT_EQ(link->read(4), std::string(4, '\xFF'));

  // The client closes the connection instead of answering, and its own end is seen as well.
  client.setFault(23, only(M::Close));
  ASSERT_TRUE(link->sendFrame(request(23, 34)));
  EXPECT_TRUE(link->seesEndOfStream());
  EXPECT_TRUE(client.waitForEnd());
}

// Request 42 as the agent sends it through a server's collector connection.
std::string initiate(std::uint32_t correlator, unsigned short port, std::int64_t token) {
  // Key 13 holds the correlator, key 3 the port the client is to connect to, and key 1400 the
  // token it must ping with.
  return Bytes().header(1, 42).numeric(13, correlator).numeric(3, port).numeric(1400, token).body();
}

// The parameter picks the child program (true) or the in-process client (false).
class CollectorStartsClientTest : public ::testing::TestWithParam<bool> {};

// The child program gets the token through its environment and pings with
// exactly the worked example's bytes.
TEST_P(CollectorStartsClientTest, OnRequest42) {
  const bool asProgram = GetParam();
  Listener agent;
  // Declared first, so it outlives the collector thread that calls it.
  std::unique_ptr<zortest::RVDClientLauncher> launcher =
      asProgram ? std::make_unique<zortest::RVDClientLauncher>(ZOR_TEST_RVD_CLIENT_PROGRAM,
                                                               std::vector<std::string>{"--pid", "4711"})
                : std::make_unique<zortest::RVDClientLauncher>(zortest::RVDScript{});
  zortest::ScriptedCollector collector(agent.port());
  const auto collectorLink = agent.accept();
  ASSERT_TRUE(collectorLink);
  // The launcher is attached before the collector starts, so it is in place when request 42
  // arrives.
  launcher->attach(collector);
  collector.start();

  // This answer makes the collector refuse: key 14 is 1, key 15 is the value 4 and key 28 the
  // text.
  zortest::Answer refused;
  refused.success = false;
  refused.value = 4;
  refused.text = "cannot start";
  collector.setInitiateAnswer(refused);
  ASSERT_TRUE(collectorLink->sendFrame(initiate(0x20, agent.port(), 0x09ABCDEF)));
  const RVDFields no = fieldsOf(collectorLink->readFrame());
  EXPECT_EQ(no.number(13), 0x20);
  EXPECT_EQ(no.number(14), 1);
  EXPECT_EQ(no.number(15), 4);
  EXPECT_EQ(no.text(28), "cannot start");

  // A default Answer accepts the request and starts a client.
  collector.setInitiateAnswer({});
  ASSERT_TRUE(collectorLink->sendFrame(initiate(0x21, agent.port(), 0x09ABCDEF)));
  const RVDFields yes = fieldsOf(collectorLink->readFrame());
  EXPECT_EQ(yes.number(13), 0x21);
  EXPECT_EQ(yes.number(14), 2);
  const auto program = agent.accept();
  ASSERT_TRUE(program);
  // The started program's first frame, with its length prefix restored, must equal the worked ping
  // example.
  EXPECT_EQ(zortest::toHex(framed(program->readFrame().value_or(""))),
            zortest::toHex(frames::hexBytes(frames::RVDPing4711)));
  // Counted once the launch returns, which may be after the program pinged.
  EXPECT_TRUE(launcher->waitForClients(1));
  EXPECT_EQ(launcher->started(), 1u);
  // The refused initiation is recorded too, so the accepted one is at index 1.
  const auto seen = collector.initiations();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].port, agent.port());
  EXPECT_EQ(seen[1].token, 0x09ABCDEF);

  // Accepted, the program serves like the in-process client.
  ASSERT_TRUE(program->send(frames::hexBytes(frames::RVDPingAccepted)));
  // Request 22 is answered with client id 7 under key 15, as the in-process client does.
  ASSERT_TRUE(program->sendFrame(Bytes().header(1, 22).numeric(13, 40).body()));
  EXPECT_EQ(fieldsOf(program->readFrame()).number(15), 7);
  // Stopped here so that the collector's thread is done before the launcher it calls is destroyed.
  collector.stop();
}

// The instances are named after where the client runs, not by index.
INSTANTIATE_TEST_SUITE_P(Peers, CollectorStartsClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ChildProgram" : "InProcess"; });

}  // namespace
