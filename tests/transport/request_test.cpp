// Requests and responses: the frames the agent sends and receives, the
// request factory, correlator ids and the response status.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "tests/support/ExampleFrames.h"
#include "transport/Buffer.h"
#include "transport/CollectGCData.h"
#include "transport/CollectWorkload.h"
#include "transport/InitiateCollectionRequest.h"
#include "transport/PingRequest.h"
#include "transport/PollRequest.h"
#include "transport/Request.h"
#include "transport/Response.h"
#include "transport/StopCollectionRequest.h"

namespace {

using namespace zortest::frames;
using Reason = ZORTransportableData::NoRecordReason;

// Streams into a fresh buffer, so the string holds exactly one record's body.
std::string streamed(const ZORTransportableData& record) {
  ZORBuffer buffer;
  record.stream(buffer);
  return buffer.bytes();
}

// When given, why receives buildFromBuffer's reason; the tests below check RecordBuilt,
// UnknownRecordType and MalformedBody.
std::unique_ptr<ZORTransportableData> decode(const std::string& body, Reason* why = nullptr) {
  ZORBuffer buffer(body);
  return std::unique_ptr<ZORTransportableData>(ZORTransportableData::buildFromBuffer(buffer, why));
}

// Ownership passes to the typed pointer only when the record is of class T. Otherwise the original
// unique_ptr frees the record and null is returned, so a wrong class fails an ASSERT_TRUE without
// leaking.
template <class T>
std::unique_ptr<T> decodeAs(const std::string& body) {
  auto record = decode(body);
  auto* typed = dynamic_cast<T*>(record.get());
  if (!typed) return nullptr;
  // The release comes before the new wrapper is made, so the object never has two owners.
  record.release();
  return std::unique_ptr<T>(typed);
}

// Numeric and string fields as a collector would write them, after a request header.
struct BodyBuilder {
  std::string bytes;
  // Header: format word 2, data type 1, then the 4-byte request type.
  explicit BodyBuilder(std::uint32_t requestType) {
    bytes = hexBytes("00 02 00 01");
    put32(requestType);
  }
  void put32(std::uint32_t v) {
    // Writes big-endian, high byte first; 0x1C becomes 00 00 00 1C.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
  }
  // Numeric field: type word 1, the key, then the 64-bit value as high word and low word.
  BodyBuilder& number(std::uint32_t key, long long value) {
    put32(1);
    put32(key);
    // Shifting the unsigned form means -2 yields a high word of FFFFFFFF and a low word of
    // FFFFFFFE.
    put32(static_cast<std::uint32_t>(static_cast<unsigned long long>(value) >> 32));
    put32(static_cast<std::uint32_t>(value));
    return *this;
  }
  // String field: type word 2, the key, a 4-byte length, then the characters with no terminator.
  BodyBuilder& text(std::uint32_t key, const std::string& value) {
    put32(2);
    put32(key);
    put32(static_cast<std::uint32_t>(value.size()));
    bytes += value;
    return *this;
  }
};

// ---- Frames the agent sends ----------------------------------------------------------------

struct SentFrame {
  const char* name;
  // Builds a fresh record on each call, and the caller takes ownership.
  std::function<ZORRequest*()> build;
  // An example frame from ExampleFrames.h, turned into bytes by frameBody.
  const char* frame;
};

TEST(RequestFrames, AgentRecordsStreamByteExact) {
  const SentFrame cases[] = {
      {"empty ping", [] { return new ZORPingRequest(); }, AgentEmptyPing},
      {"collect workload", [] { return new ZORCollectWorkload("A", "", 1, 2, ZORCollectWorkload::CollectSomeCalls, 0); },
       CollectWorkloadA12},
      {"success response", [] { return new ZORResponse(1, 0, nullptr); }, SuccessResponse},
      {"poll", [] { return new ZORPollRequest(0x21C0000, "", "", "", "", "", "", 0); }, Poll21C0000},
  };
  for (const SentFrame& c : cases) {
    std::unique_ptr<ZORRequest> record(c.build());
    // The record's own correlator is passed to frameBody, because each new request draws a
    // different id.
    EXPECT_EQ(streamed(*record), frameBody(c.frame, record->getCorrelatorId())) << c.name;
  }
}

TEST(RequestFrames, CollectorPingDecodesAndStreamsTheSameBytes) {
  const std::string body = frameBody(CollectorPing);
  // A collector ping decodes into ZORPingRequest with every field readable, and streams back
  // unchanged.
  auto ping = decodeAs<ZORPingRequest>(body);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->getRequestType(), ZORRequest::Ping);
  EXPECT_EQ(ping->getCorrelatorId(), 1u);
  EXPECT_EQ(ping->getProcessId(), 4242);
  EXPECT_EQ(ping->getProfilerBuildLevel(), 6005164);
  EXPECT_EQ(ping->getWorkloadBuildLevel(), 6005164);
  EXPECT_EQ(ping->getWorkingDirectory(), "/w");
  EXPECT_EQ(ping->getAppServerName(), "srv1");
  EXPECT_EQ(ping->getServerRootDirectory(), "/opt/s");
  EXPECT_EQ(ping->getPlatform(), "hxs6");
  EXPECT_EQ(ping->getLocaleName(), "en_US");
  EXPECT_EQ(ping->getSenderKind(), 0);
  EXPECT_EQ(streamed(*ping), body);
}

TEST(RequestFrames, StopCollectionDecodesWithItsCorrelatorAndStreamsTheSameBytes) {
  const std::string body = frameBody(StopCollection7);
  auto stop = decodeAs<ZORStopCollectionRequest>(body);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->getCorrelatorId(), 7u);
  EXPECT_EQ(streamed(*stop), body);
}

// ---- The request factory ---------------------------------------------------------------------

TEST(RequestFactory, BuildsEveryKnownTypeWithTheSendersCorrelator) {
  // A request type number and a check that the agent's factory built the matching class for it.
  struct Known {
    int type;
    std::function<bool(const ZORTransportableData*)> isRightClass;
  };
  const Known known[] = {
      {1, [](auto* r) { return dynamic_cast<const ZORPingRequest*>(r) != nullptr; }},
      {2, [](auto* r) { return dynamic_cast<const ZORPollRequest*>(r) != nullptr; }},
      {3, [](auto* r) { return dynamic_cast<const ZORInitiateCollectionRequest*>(r) != nullptr; }},
      {4, [](auto* r) { return dynamic_cast<const ZORStopCollectionRequest*>(r) != nullptr; }},
      {5, [](auto* r) { return dynamic_cast<const ZORResponse*>(r) != nullptr; }},
      {8, [](auto* r) { return dynamic_cast<const ZORCollectWorkload*>(r) != nullptr; }},
      {15, [](auto* r) { return dynamic_cast<const ZORCollectGCData*>(r) != nullptr; }},
  };
  for (const Known& k : known) {
    // why starts at something other than RecordBuilt, so the check proves the call wrote it.
    Reason why = Reason::MalformedBody;
    // Each body sets key 13 to 0xABCDEF, and the built request must report that as its correlator
    // id.
    auto record = decode(BodyBuilder(static_cast<std::uint32_t>(k.type)).number(13, 0xABCDEF).bytes, &why);
    ASSERT_TRUE(record) << k.type;
    EXPECT_EQ(why, Reason::RecordBuilt);
    EXPECT_TRUE(k.isRightClass(record.get())) << k.type;
    const auto& request = dynamic_cast<const ZORRequest&>(*record);
    EXPECT_EQ(request.getRequestType(), k.type);
    EXPECT_EQ(request.getCorrelatorId(), 0xABCDEFu) << k.type;
  }
}

TEST(RequestFactory, UnknownTypesGiveNoRecordAndOneTraceLine) {
  // None of these types has a class. Each gives null, reason UnknownRecordType, and exactly one
  // ZORCREQS line.
  for (std::uint32_t type : {0u, 6u, 7u, 22u, 42u, 0xFFFFFFFFu}) {
    RAS1_Capture capture;
    Reason why = Reason::RecordBuilt;
    EXPECT_FALSE(decode(BodyBuilder(type).number(13, 1).bytes, &why)) << type;
    EXPECT_EQ(why, Reason::UnknownRecordType) << type;
    EXPECT_EQ(capture.texts("ZORCREQS"), std::vector<std::string>{"Undefined RequestType received"}) << type;
  }
  // The example frame of request 6.
  EXPECT_FALSE(decode(frameBody(UndefinedRequest6)));
}

TEST(RequestFactory, TruncatedTypeNumberGivesNoRecordWithoutTheUndefinedLine) {
  RAS1_Capture capture;
  Reason why = Reason::RecordBuilt;
  // Only 3 of the 4 request-type bytes are present. The body is therefore malformed, and no type
  // is ever reported as undefined.
  EXPECT_FALSE(decode(hexBytes("00 02 00 01 00 00 00"), &why));
  EXPECT_EQ(why, Reason::MalformedBody);
  EXPECT_FALSE(capture.contains("Undefined RequestType received"));

  // Two bytes are too few for the type word, so ZORRequest::buildFromBuffer returns null and the
  // buffer flags the overrun.
  ZORBuffer buffer(hexBytes("00 00"));
  EXPECT_EQ(ZORRequest::buildFromBuffer(buffer), nullptr);
  EXPECT_TRUE(buffer.overrun());
}

// ---- Correlator ids --------------------------------------------------------------------------

TEST(CorrelatorId, EachRequestTakesTheNextIdAndCopiesKeepTheirs) {
  // Constructing a request draws the next id from the shared counter.
  ZORPingRequest first;
  ZORStopCollectionRequest second;
  EXPECT_EQ(second.getCorrelatorId(), first.getCorrelatorId() + 1);

  ZORPingRequest copy(first);
  std::unique_ptr<ZORRequest> clone(second.clone());
  ZORStopCollectionRequest assigned;
  const std::uint32_t last = assigned.getCorrelatorId();
  assigned = second;
  // Copy construction, clone and assignment keep the source's id and draw none. The next new
  // request therefore gets last + 1.
  EXPECT_EQ(copy.getCorrelatorId(), first.getCorrelatorId());
  EXPECT_EQ(clone->getCorrelatorId(), second.getCorrelatorId());
  EXPECT_EQ(assigned.getCorrelatorId(), second.getCorrelatorId());
  EXPECT_EQ(ZORStopCollectionRequest().getCorrelatorId(), last + 1);
}

// Id 0 is never sent (zero fields are left out), so its response could not
// be matched: the wrap skips it, and no two threads ever share an id.
TEST(CorrelatorId, ThreadsCrossingTheWrapGetDistinctNonZeroIds) {
  constexpr int Threads = 8;
  constexpr int PerThread = 5000;
  // The counter starts 20000 below UINT32_MAX, so the 40000 draws run across the wrap.
  ZORRequest::NextCorrelatorId.store(UINT32_MAX - Threads * PerThread / 2);

  std::vector<std::vector<std::uint32_t>> ids(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&ids, t] {
      // ZORRequest(0) builds a base request only to draw an id.
      for (int i = 0; i < PerThread; ++i) ids[static_cast<std::size_t>(t)].push_back(ZORRequest(0).getCorrelatorId());
    });
  for (auto& thread : threads) thread.join();

  std::set<std::uint32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // All 40000 ids must be distinct, with UINT32_MAX and 1 drawn once each and 0 never drawn.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(Threads * PerThread));
  EXPECT_EQ(all.count(0u), 0u);
  EXPECT_EQ(all.count(UINT32_MAX), 1u);
  EXPECT_EQ(all.count(1u), 1u);
}

TEST(CorrelatorId, TheLastIdBeforeTheWrapIsFollowedByOne) {
  // UINT32_MAX is handed out, then 0 is skipped and 1 follows. A stored 0 is skipped the same way.
  ZORRequest::NextCorrelatorId.store(UINT32_MAX);
  EXPECT_EQ(ZORPingRequest().getCorrelatorId(), UINT32_MAX);
  EXPECT_EQ(ZORPingRequest().getCorrelatorId(), 1u);
  ZORRequest::NextCorrelatorId.store(0);
  EXPECT_EQ(ZORPingRequest().getCorrelatorId(), 1u);
  EXPECT_EQ(ZORPingRequest().getCorrelatorId(), 2u);
}

TEST(CorrelatorId, TimeoutIsReceivedButNeverSent) {
  ZORStopCollectionRequest stop;
  stop.setTimeout(30);
  EXPECT_EQ(stop.getNumericData(ZORRequest::TimeoutKey), 30);
  // The timeout is readable under TimeoutKey, yet the streamed body holds only the correlator.
  EXPECT_EQ(streamed(stop), BodyBuilder(4).number(13, stop.getCorrelatorId()).bytes);

  // Key 1365, read back through TimeoutKey, arrives as 0x1FFFFFFFF. Only the low word 0xFFFFFFFF
  // is kept.
  auto received = decode(BodyBuilder(4).number(13, 9).number(1365, 0x1FFFFFFFFLL).bytes);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->getNumericData(ZORRequest::TimeoutKey), -1);  // low 32 bits, sign-extended
}

// ---- Response status -------------------------------------------------------------------------

TEST(ResponseStatus, OnlyTwoIsSuccessAndStrangeValuesAreTracedAsFailure) {
  struct Case {
    const char* name;
    // Whether key 14 is sent at all; traced means one ZORCRESP line is expected.
    bool sendStatus;
    long long status;
    bool success;
    bool traced;
  };
  // An absent status and 2 are success, and 1 is a quiet failure. 0, 3, -1 and 2^32+2 fail with a
  // trace line, so the whole 64-bit value is compared; 2^32+2 fails although its low word is 2.
  const Case cases[] = {
      {"absent", false, 0, true, false},  {"2", true, 2, true, false},   {"1", true, 1, false, false},
      {"0", true, 0, false, true},        {"3", true, 3, false, true},   {"-1", true, -1, false, true},
      {"2^32+2", true, 0x100000002LL, false, true},
  };
  for (const Case& c : cases) {
    RAS1_Capture capture;
    BodyBuilder body(5);
    body.number(13, 77);
    if (c.sendStatus) body.number(14, c.status);
    auto response = decodeAs<ZORResponse>(body.bytes);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->isSuccess(), c.success) << c.name;
    // Whatever status arrived, the stored value afterwards is 2 on success and 1 otherwise.
    EXPECT_EQ(response->getNumericData(ZORResponse::StatusKey), c.success ? 2 : 1) << c.name;
    EXPECT_EQ(capture.texts("ZORCRESP").size(), c.traced ? 1u : 0u) << c.name;
  }
}

TEST(ResponseStatus, StatusGoesOutAsOneOrTwoAndSetFieldsInKeyOrder) {
  ZORResponse refused(0, 0, nullptr);
  // A response whose first argument is 0 streams status 1; one built with 7 streams status 2.
  EXPECT_EQ(streamed(refused), BodyBuilder(5).number(13, refused.getCorrelatorId()).number(14, 1).bytes);

  ZORResponse full(7, 104, "build level");
  full.setCorrelatorId(55);
  full.setSecondValue(-3);
  // Numeric fields go out in key order 13, 14, 15, 37, and string key 28 follows after all of
  // them.
  const std::string expected =
      BodyBuilder(5).number(13, 55).number(14, 2).number(15, 104).number(37, -3).text(28, "build level").bytes;
  EXPECT_EQ(streamed(full), expected);

  auto back = decodeAs<ZORResponse>(expected);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isSuccess());
  EXPECT_EQ(back->getValue(), 104);
  EXPECT_EQ(back->getSecondValue(), -3);
  EXPECT_EQ(back->getText(), "build level");
  EXPECT_EQ(back->getCorrelatorId(), 55u);
}

// ---- Field widths, unknown keys and copies ---------------------------------------------------

TEST(RequestFields, ThirtyTwoBitFieldsKeepTheLowWordAndUnknownKeysAreDropped) {
  struct Case {
    int type;
    int key;
    long long sent;
    long long readBack;
  };
  // Each sent 64-bit value and what the key reads back. Some keys keep only the low word, sign- or
  // zero-extended; listed keys without a field, and unlisted keys, read back 0.
  const Case cases[] = {
      {1, 1341, 0x100000005LL, 5},              // client token: tokens differing above bit 31 are equal
      {1, 1341, 0xFFFFFFFFLL, -1},              // sign-extended
      {1, 4, 0x100001092LL, 0x100001092LL},     // process id keeps 64 bits
      {1, 1340, 0x200000002LL, 2},              // sender kind
      {1, 3, 99, 0},                            // listed, no field
      {1, 22, 99, 0},
      {1, 999, 99, 0},                          // not listed
      {2, 1, -1, -1},                           // poll mask: all 64 bits
      {2, 2, 0xFFFFFFFFLL, -1},
      {3, 16, -1, 0xFFFFFFFFLL},                // unsigned fields read back zero-extended
      {3, 12, 0x123456789LL, 0x123456789LL},
      {8, 659, 768, 768},                       // the wire level stays as received
      {8, 679, 0x1FFFFFFFFLL, -1},
      {15, 1052, 0x1FFFFFFFFLL, 0xFFFFFFFFLL},
  };
  for (const Case& c : cases) {
    auto record = decode(BodyBuilder(static_cast<std::uint32_t>(c.type)).number(13, 1).number(c.key, c.sent).bytes);
    ASSERT_TRUE(record) << c.type << "/" << c.key;
    EXPECT_EQ(record->getNumericData(c.key), c.readBack) << c.type << "/" << c.key;
  }

  // Keys 3 and 22 and string key 1020 are dropped on decode, so the ping streams back only keys 13
  // and 24.
  auto ping = decode(BodyBuilder(1).number(13, 1).number(3, 5).number(22, 6).number(24, 6005159).text(1020, "x").bytes);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->getStringData(1020), "");
  EXPECT_EQ(streamed(*ping), BodyBuilder(1).number(13, 1).number(24, 6005159).bytes);
}

// Every record of the family with every field set: copies stream exactly what
// the source streams.
TEST(RequestFields, CopiesOfEveryRecordStreamTheSameBytes) {
  const std::function<ZORRequest*()> makers[] = {
      [] {
        auto* p = new ZORPingRequest(4242);
        // Every value is nonzero and non-empty, so no field is left out of the stream for being
        // zero.
        for (int key : {24, 25, 27, 1340, 1341}) p->saveNumericData(key, key * 3);
        for (int key : {655, 657, 26, 29, 850, 31, 5, 38, 39, 41}) p->saveStringData(key, std::to_string(key).c_str());
        return p;
      },
      [] { return new ZORPollRequest(0x100002000LL, "a", "b", "c", "d", "e", "f", -9); },
      [] { return new ZORInitiateCollectionRequest(-5, 16, "eighteen", "nineteen", 23); },
      [] { return new ZORStopCollectionRequest(); },
      [] {
        auto* r = new ZORResponse(0, 174, "conflict");
        r->setSecondValue(9);
        return r;
      },
      [] { return new ZORCollectWorkload("A", "B", 2, 50, ZORCollectWorkload::CollectEveryCall, 3); },
      [] { return new ZORCollectGCData(ZORCollectGCData::CollectStart, "gc.log", 30, ZORCollectGCData::DiscardDefault, 200); },
  };
  // A clone and a decode of the streamed bytes must both stream those bytes again.
  for (const auto& make : makers) {
    std::unique_ptr<ZORRequest> source(make());
    const std::string bytes = streamed(*source);
    std::unique_ptr<ZORRequest> clone(source->clone());
    EXPECT_EQ(streamed(*clone), bytes) << source->getRequestType();
    std::unique_ptr<ZORTransportableData> decoded = decode(bytes);
    ASSERT_TRUE(decoded) << source->getRequestType();
    EXPECT_EQ(streamed(*decoded), bytes) << source->getRequestType();
  }

  // Assignment and copy construction of classes with string fields must carry every field as well.
  ZORPingRequest ping(1);
  ping.saveStringData(5, "srv1");
  ZORPingRequest assignedPing;
  assignedPing = ping;
  ZORPollRequest poll(4, "q", "", "", "", "", "", 0);
  ZORPollRequest assignedPoll;
  assignedPoll = poll;
  ZORCollectGCData gc(ZORCollectGCData::CollectStop, "gc.log", 30, ZORCollectGCData::DiscardDefault, 200);
  ZORCollectGCData assignedGc(gc);
  EXPECT_EQ(streamed(assignedPing), streamed(ping));
  EXPECT_EQ(streamed(assignedPoll), streamed(poll));
  EXPECT_EQ(streamed(assignedGc), streamed(gc));
}

TEST(RequestFields, StopGarbageCollectionStillCarriesItsFields) {
  ZORCollectGCData stop(ZORCollectGCData::CollectStop, "gc.log", 30, ZORCollectGCData::DiscardDefault, 200);
  // A stop request still sends its file name and numbers, numeric keys ascending and the string
  // last.
  EXPECT_EQ(streamed(stop), BodyBuilder(15)
                                .number(13, stop.getCorrelatorId())
                                .number(1050, 2)
                                .number(1052, 30)
                                .number(1053, 200)
                                .number(1054, 1)
                                .text(1051, "gc.log")
                                .bytes);
  // Level 0 with empty names and zero numbers streams only the correlator, since zero and empty
  // fields are left out.
  ZORCollectWorkload level0("", "", 0, 0, ZORCollectWorkload::CollectSomeCalls, 0);
  EXPECT_EQ(streamed(level0), BodyBuilder(8).number(13, level0.getCorrelatorId()).bytes);
}

// ---- Static mappings -------------------------------------------------------------------------

TEST(PollType, SampleTypesMapToTheirBits) {
  // Each sample type paired with the poll mask bit it maps to. Unmapped types give 0, including 37
  // between mapped neighbours, and several types share a bit, like 14, 53 and 54 on 0x2000.
  const std::pair<int, long long> cases[] = {
      {0, 0},           {81, 0},           {997, 0},          {11, 0},           {-1, 0},
      {48, 0},          {1, 0x1},          {10, 0x200},       {14, 0x2000},      {53, 0x2000},
      {54, 0x2000},     {17, 0x40000},     {18, 0x80000},     {31, 0x100000},    {36, 0x100000},
      {37, 0},          {39, 0x100000},    {47, 0x100000},    {55, 0x100000},    {66, 0x100000},
      {76, 0x100000},   {62, 0x2000000},   {72, 0x80000000},  {73, 0x100000000}, {75, 0x200000000},
      {74, 0x400000000}, {77, 0x40000000000}, {80, 0x200000000000},
  };
  for (const auto& [type, bit] : cases) EXPECT_EQ(ZORPollRequest::getPollType(type), bit) << type;
}

TEST(CollectLevel, TransformsAndTheirInverse) {
  // Levels 1 and 2 become wire values 0x300 and 0x7F00; any other level becomes 0.
  const std::pair<int, int> forward[] = {{0, 0}, {1, 0x300}, {2, 0x7F00}, {3, 0}, {-1, 0}};
  for (const auto& [level, wire] : forward) EXPECT_EQ(ZORCollectWorkload::transformCollectLevel(level), wire) << level;
  // Only those two wire values map back to a level; every other value gives 0.
  const std::pair<int, int> back[] = {{0x300, 1}, {0x7F00, 2}, {1, 0}, {0, 0}, {2, 0}};
  for (const auto& [wire, level] : back) EXPECT_EQ(ZORCollectWorkload::detransformCollectLevel(wire), level) << wire;
}

}  // namespace
