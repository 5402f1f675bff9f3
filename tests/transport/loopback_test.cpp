// The protocol's example frames between the test collector and a real
// server socket on 127.0.0.1: the agent's records must arrive byte-exact, and
// the collector's frames, sent back to back in one stream, must decode as
// listed.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "tests/support/ExampleFrames.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/CollectWorkload.h"
#include "transport/EndSample.h"
#include "transport/HXSKeyValueSample.h"
#include "transport/MessageSample.h"
#include "transport/PingRequest.h"
#include "transport/PollRequest.h"
#include "transport/Response.h"
#include "transport/ServerSocket.h"
#include "transport/StringAbbreviationSample.h"

namespace {

namespace frames = zortest::frames;
using zortest::TestCollector;
using zortest::toHex;

// Time 0xE75B4B80, duration 0, pid 4242, 1123 = 1704067200000, 1121 "ERROR", 1122 "Disk full".
constexpr const char* Message62 =
    "00 00 00 6E 00 02 00 02 00 00 00 3E 00 00 00 01 00 00 00 14 00 00 00 00 E7 5B 4B 80 00 00 00 01 00 00 00 15 "
    "00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 04 00 00 00 00 00 00 10 92 00 00 00 01 00 00 04 63 00 00 01 8C "
    "C2 51 F4 00 00 00 00 02 00 00 04 61 00 00 00 05 45 52 52 4F 52 00 00 00 02 00 00 04 62 00 00 00 09 44 69 73 "
    "6B 20 66 75 6C 6C";
// A length of 8 is followed by the header shorts 2 and 2 and the type 998 (0x3E6). The frame
// carries no fields.
constexpr const char* EndOfBatch998 = "00 00 00 08 00 02 00 02 00 00 03 E6";

// The environment-variable class of the sample types, as a test stands it in.
class LoopbackEnvVarsSample : public ZORHXSKeyValueSample {
 public:
  static ZORSample* create() { return new LoopbackEnvVarsSample(); }
  SampleType getSampleType() const override { return 55; }
  LoopbackEnvVarsSample* clone() const override { return new LoopbackEnvVarsSample(*this); }
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    ASSERT_TRUE(ZORSample::registerSampleClass(55, LoopbackEnvVarsSample::create));
    // Port 0 lets the system pick a free port. localPort() then tells the collector where to
    // connect.
    server_ = std::make_unique<ZORServerSocket>("127.0.0.1", 0, "Server Socket", 100);
    ASSERT_EQ(server_->isOpen(), 1);
    collector_ = std::make_unique<TestCollector>(server_->localPort());
    ASSERT_TRUE(collector_->connected());
    ZORReturnCode rc;
    // The accept comes after the collector has connected, so a pending connection is there to
    // take.
    connection_ = server_->clientAccept(rc, 5);
    ASSERT_NE(connection_, nullptr);
    connection_->setConnectionName("srv1");
  }
  // The collector closes its end before the server socket goes. Then slot 55 is cleared, and the
  // environment is released last.
  void TearDown() override {
    collector_.reset();
    server_.reset();
    ZORSample::registerSampleClass(55, nullptr);
    env_.reset();
  }

  // The next frame the agent receives, decoded; its body in *body.
  std::unique_ptr<ZORTransportableData> receiveRecord(std::string* body) {
    // rc must be 0. When no buffer arrives, null is returned and *body is left as it was. The
    // decoded record may itself be null, as the undefined-request case shows.
    ZORReturnCode rc;
    std::unique_ptr<ZORBuffer> buffer(connection_->receive(rc, 5));
    EXPECT_EQ(rc, 0u);
    if (!buffer) return nullptr;
    EXPECT_EQ(buffer->connection(), connection_);
    *body = buffer->bytes();
    return std::unique_ptr<ZORTransportableData>(ZORTransportableData::buildFromBuffer(*buffer));
  }

  // Re-serializes a decoded record so that it can be compared with the bytes actually received.
  static std::string streamed(const ZORTransportableData& record) {
    ZORBuffer buffer;
    record.stream(buffer);
    return buffer.bytes();
  }

  // Collects trace output, so the undefined-request case can look for its message.
  RAS1_Capture capture_;
  std::unique_ptr<ZORAgentEnvironment> env_;
  std::unique_ptr<ZORServerSocket> server_;
  std::unique_ptr<TestCollector> collector_;
  ZORSocketConnection* connection_ = nullptr;
};

// Each case builds a request and sends it on the agent connection. The collector then reads one
// frame: a 4-byte big-endian length followed by that many body bytes.
TEST_F(Loopback, AgentRecordsArriveByteExact) {
  struct Case {
    const char* name;
    std::function<ZORRequest*()> make;
    const char* frame;
  } cases[] = {
      {"empty ping", [] { return new ZORPingRequest(); }, frames::AgentEmptyPing},
      {"collect workload", [] { return new ZORCollectWorkload("A", "", 1, 2, ZORCollectWorkload::CollectSomeCalls, 0); },
       frames::CollectWorkloadA12},
      {"poll", [] { return new ZORPollRequest(0x21C0000, "", "", "", "", "", "", 0); }, frames::Poll21C0000},
      {"success response", [] { return new ZORResponse(1, 0, nullptr); }, frames::SuccessResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ZORRequest> record(c.make());
    // The expected frame is filled in with this record's correlator by hexBytes, so the id must be
    // nonzero.
    ASSERT_NE(record->getCorrelatorId(), 0u);
    ASSERT_EQ(record->send(*connection_), 0u);

    const auto length = collector_->read(4);
    ASSERT_TRUE(length);
    const auto* p = reinterpret_cast<const unsigned char*>(length->data());
    // Assembles the big-endian length; for example, the bytes 00 00 00 08 give n = 8.
    const std::size_t n = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    // This bound stops a corrupt length from turning into a huge read.
    ASSERT_LT(n, 4096u);
    const auto body = collector_->read(n);
    ASSERT_TRUE(body);
    // The correlator as the collector reads it: the field after the header.
    ASSERT_GE(body->size(), 24u);
    // The correlator is the 32-bit big-endian field at body offset 20. The check for at least 24
    // bytes keeps this read inside the body.
    const auto* id = reinterpret_cast<const unsigned char*>(body->data()) + 20;
    EXPECT_EQ(std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3],
              record->getCorrelatorId());
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(toHex(*length + *body), toHex(frames::hexBytes(c.frame, record->getCorrelatorId())));
  }
}

// Seven frames go out in a single send. Each receive must split off exactly one frame by its
// length prefix.
TEST_F(Loopback, CollectorFramesDecodeAsListed) {
  // One write carries every frame: each receive must take exactly its own.
  std::string stream;
  // The order here must match the order of the blocks below, since each receiveRecord takes the
  // next frame in the stream.
  for (const char* frame : {frames::StopCollection7, frames::CollectorPing, Message62, frames::Abbreviation59,
                            EndOfBatch998, frames::KeyValue55, frames::UndefinedRequest6})
    stream += frames::hexBytes(frame);
  ASSERT_TRUE(collector_->send(stream));

  std::string body;
  {
    SCOPED_TRACE("stop collection");
    auto record = receiveRecord(&body);
    auto* request = dynamic_cast<ZORRequest*>(record.get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->getRequestType(), ZORRequest::StopCollection);
    EXPECT_EQ(request->getCorrelatorId(), 7u);
    // Re-streaming the decoded request must reproduce the body that was received.
    EXPECT_EQ(toHex(streamed(*record)), toHex(body));
  }
  {
    SCOPED_TRACE("ping");
    auto record = receiveRecord(&body);
    auto* ping = dynamic_cast<ZORPingRequest*>(record.get());
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->getCorrelatorId(), 1u);
    EXPECT_EQ(ping->getProcessId(), 4242);
    EXPECT_EQ(ping->getProfilerBuildLevel(), 6005164);
    EXPECT_EQ(ping->getWorkloadBuildLevel(), 6005164);
    EXPECT_EQ(ping->getWorkingDirectory(), "/w");
    EXPECT_EQ(ping->getAppServerName(), "srv1");
    EXPECT_EQ(ping->getServerRootDirectory(), "/opt/s");
    EXPECT_EQ(ping->getPlatform(), "hxs6");
    EXPECT_EQ(ping->getLocaleName(), "en_US");
    EXPECT_EQ(toHex(streamed(*record)), toHex(body));
  }
  {
    SCOPED_TRACE("message 62");
    auto record = receiveRecord(&body);
    auto* message = dynamic_cast<ZORMessageSample*>(record.get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->getSampleTime(), 0xE75B4B80u);
    EXPECT_EQ(message->getDuration(), 0);
    EXPECT_EQ(message->getNumericData(4), 4242);
    EXPECT_EQ(message->getNumericData(1123), 1704067200000LL);
    EXPECT_EQ(message->getStringData(1121), "ERROR");
    EXPECT_EQ(message->getStringData(1122), "Disk full");
    EXPECT_EQ(toHex(streamed(*record)), toHex(body));
  }
  {
    SCOPED_TRACE("abbreviation 59");
    auto record = receiveRecord(&body);
    auto* abbreviation = dynamic_cast<ZORStringAbbreviationSample*>(record.get());
    ASSERT_NE(abbreviation, nullptr);
    EXPECT_EQ(abbreviation->getAbbreviation(), "#1");
    EXPECT_EQ(abbreviation->getFullString(), "/opt/s/logs");
    EXPECT_EQ(abbreviation->getNumericData(4), 4242);
    EXPECT_EQ(abbreviation->getSampleTime(), 0xE75B4B80u);
  }
  {
    SCOPED_TRACE("end of batch 998");
    auto record = receiveRecord(&body);
    auto* end = dynamic_cast<ZOREndSample*>(record.get());
    ASSERT_NE(end, nullptr);
    // This frame carries no key 13, so reading it gives -1 (absent).
    EXPECT_EQ(end->getNumericData(13), -1);
  }
  {
    SCOPED_TRACE("type 55");
    auto record = receiveRecord(&body);
    auto* property = dynamic_cast<LoopbackEnvVarsSample*>(record.get());
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->getDuration(), 60);
    EXPECT_EQ(property->getNumericData(833), 1);
    EXPECT_EQ(property->getName(), "PATH");
    EXPECT_EQ(property->getValue(), "/usr/bin");
    EXPECT_EQ(toHex(streamed(*record)), toHex(body));
  }
  {
    SCOPED_TRACE("undefined request 6");
    // Clearing first means only trace output from this receive is examined.
    capture_.clear();
    auto record = receiveRecord(&body);
    // An undefined request type decodes to null, yet its whole 24-byte body is still consumed from
    // the stream.
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(body.size(), 24u);
    EXPECT_TRUE(capture_.contains("Undefined RequestType received"));
  }
  // Every byte sent was taken, and no more.
  pollfd entry{connection_->getDescriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 0), 0);
}

}  // namespace
