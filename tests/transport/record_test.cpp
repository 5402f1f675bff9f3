/*
 * Exercises how ZORTransportableData decodes records from a ZORBuffer and streams them back. The
 * decoding uses a test request factory that builds ShapedRequest records from the Shapes table.
 * Each fixture test installs that factory in SetUp and restores the previous one in TearDown, so
 * buildFromBuffer hands request bodies to the shapes defined here; the one plain test reaches the
 * agent's own factory instead. The cases cover byte-exact round trips, truncated and oversized
 * bodies with their ZORCTRAN error lines, key-value sets streamed after the fields, copies and
 * assignment, data arrays returned to the memory manager, sending through a connection, and hex
 * dumps to the log.
 */
#include "transport/TransportableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "runtime/MemoryManager.h"
#include "transport/Buffer.h"
#include "transport/KeyValueSet.h"
#include "transport/SocketConnection.h"
#include "tests/transport/TestRecords.h"

namespace {

using zortest::bytesOf;
using zortest::RequestShape;
using zortest::ShapedRequest;

// Each shape gives a request type, its numeric keys and its string keys. Type 4 carries only key
// 13. Type 5 carries numeric keys 13, 1, 14 and 15 and string key 28, which is the order
// getDataArrays reports them in below.
const RequestShape Shapes[] = {
    {4, {13}, {}},
    {5, {13, 1, 14, 15}, {28}},
};

// The 24-byte stop-collection body: request type 4, correlator 7.
const std::string StopCollectionBody = bytesOf(
    {0, 2, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 7});

class RecordTest : public ::testing::Test {
 protected:
  // Points the test factory at Shapes before installing it, so the first decode already sees the
  // table. The factory that was installed before is kept for TearDown.
  void SetUp() override {
    zortest::requestShapes = Shapes;
    previous_ = ZORTransportableData::installRequestFactory(zortest::testRequestFactory);
  }
  // Restores the earlier factory and then clears the shapes, so a test without the fixture, like
  // RecordDecoder below, reaches the agent's own factory again.
  void TearDown() override {
    ZORTransportableData::installRequestFactory(previous_);
    zortest::requestShapes = {};
  }

  // Wraps buildFromBuffer's raw pointer so a refused body compares equal to nullptr and a built
  // record is freed when the test ends.
  static std::unique_ptr<ZORTransportableData> decode(const std::string& body) {
    ZORBuffer buffer(body);
    return std::unique_ptr<ZORTransportableData>(ZORTransportableData::buildFromBuffer(buffer));
  }
  // Streams into a fresh buffer, so the returned string holds only this record's bytes.
  static std::string streamed(const ZORTransportableData& record) {
    ZORBuffer buffer;
    record.stream(buffer);
    return buffer.bytes();
  }
  // A reference dynamic_cast throws std::bad_cast if the factory built some other class, and gtest
  // reports that as a failure.
  static const ShapedRequest& asRequest(const std::unique_ptr<ZORTransportableData>& record) {
    return dynamic_cast<const ShapedRequest&>(*record);
  }

 private:
  // Null until SetUp stores whatever factory was installed before it.
  ZORTransportableData::RequestFactory previous_ = nullptr;
};

// Keeps every buffer handed to Send instead of writing it anywhere. It returns 29 so the test can
// check that send passes the connection's result back unchanged.
class RecordingConnection : public ZORSocketConnection {
 public:
  unsigned Send(const ZORBuffer& buffer) override {
    sent.push_back(buffer.bytes());
    return 29;
  }
  std::vector<std::string> sent;
};

// The body is 8 header bytes naming request type 4, then one numeric field with key 13 and value
// 7; streaming the decoded record must give the identical 24 bytes.
TEST_F(RecordTest, StopCollectionBodyRoundTrips) {
  auto record = decode(StopCollectionBody);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->isA(), 0x7FF5);
  EXPECT_EQ(record->getDataType(), ZORTransportableData::Request);
  EXPECT_EQ(asRequest(record).getRequestType(), 4);
  EXPECT_EQ(record->getNumericData(13), 7);
  EXPECT_EQ(streamed(*record), StopCollectionBody);
}

TEST_F(RecordTest, NegativeNumberAndStringFieldTravelExactly) {
  // Only keys 13, 1 and 28 are set. The value -2 goes out as eight bytes of two's complement, FF
  // FF FF FF FF FF FF FE, and "abc" goes out as length 3 followed by its characters.
  ShapedRequest response(Shapes[1]);
  response.saveNumericData(13, 3);
  response.saveNumericData(1, -2);
  response.saveStringData(28, "abc");
  const std::string body = streamed(response);
  // Keys 14 and 15 hold 0, which a request leaves out.
  EXPECT_EQ(body, bytesOf({0, 2, 0, 1, 0, 0, 0, 5,                                        //
                           0, 0, 0, 1, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 3,             //
                           0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,    //
                           0xFF, 0xFE,                                                   //
                           0, 0, 0, 2, 0, 0, 0, 0x1C, 0, 0, 0, 3, 0x61, 0x62, 0x63}));

  // Decoding the streamed body and streaming it again must reproduce it exactly, negative value
  // and string included.
  auto back = decode(body);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getNumericData(1), -2);
  EXPECT_EQ(back->getNumericData(13), 3);
  EXPECT_EQ(back->getStringData(28), "abc");
  EXPECT_EQ(streamed(*back), body);
}

TEST_F(RecordTest, HeaderOnlyBodyGivesRecordWithConstructedValues) {
  // A header with no fields still builds a record. Unset fields read back as 0 and the empty
  // string, and the first two bytes, 0 2, are reported as the received format.
  auto record = decode(bytesOf({0, 2, 0, 1, 0, 0, 0, 5}));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getNumericData(13), 0);
  EXPECT_EQ(record->getStringData(28), "");
  EXPECT_EQ(record->getReceivedFormat(), 2u);
}

// The bodies name data types 0, 3 and 0xFFFF, or request type 6, which Shapes lacks. Each gives
// null, and even with the ZORCTRAN flags at 0xFF no "no record built" line is traced.
TEST_F(RecordTest, UnknownDataTypeOrRecordTypeGivesNoRecordQuietly) {
  RAS1_FlagsScope flags("ZORCTRAN", 0xFF);
  RAS1_Capture capture;
  EXPECT_EQ(decode(bytesOf({0, 2, 0, 0})), nullptr);
  EXPECT_EQ(decode(bytesOf({0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 7})), nullptr);
  EXPECT_EQ(decode(bytesOf({0, 2, 0, 3, 0, 0, 0, 4})), nullptr);
  EXPECT_EQ(decode(bytesOf({0, 2, 0xFF, 0xFF})), nullptr);
  EXPECT_EQ(decode(bytesOf({0, 2, 0, 1, 0, 0, 0, 6})), nullptr);  // no class for type 6
  EXPECT_FALSE(capture.contains("no record built"));
}

// Without a test factory, data type 1 goes to the agent's own request
// factory, which knows the stop-collection request and refuses type 6.
TEST(RecordDecoder, RequestsGoToTheRequestFactory) {
  // Without the fixture no test factory is installed, so the agent's factory decodes the same
  // 24-byte body and keeps correlator 7.
  ZORBuffer stop(StopCollectionBody);
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(stop));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getDataType(), ZORTransportableData::Request);
  EXPECT_EQ(record->getNumericData(13), 7);

  // The same layout with request type 6 and key 13 set to 1, which that factory refuses.
  ZORBuffer undefined(bytesOf({0, 2, 0, 1, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(ZORTransportableData::buildFromBuffer(undefined), nullptr);
}

// Every cut of a body either ends on an item boundary (a record with the
// fields before it) or inside an item (no record and one error line with the
// body's length). Tails of 1 to 3 bytes after a whole field are cuts too.
TEST_F(RecordTest, TruncatedBodiesGiveNoRecordAndOneErrorLine) {
  // Shape 1 again, so the truncation cases cut a body holding a header, two numeric fields and one
  // string field.
  ShapedRequest response(Shapes[1]);
  response.saveNumericData(13, 3);
  response.saveNumericData(1, -2);
  response.saveStringData(28, "abc");
  const std::string body = streamed(response);
  // 8 header bytes, plus two numeric fields of 16 bytes each, plus a string field of 12 bytes and
  // 3 characters, makes 55.
  ASSERT_EQ(body.size(), 55u);
  // Offsets where an item ends: 8 after the header, 24 after key 13, 40 after key 1, and 55 after
  // the string.
  const std::vector<std::size_t> boundaries = {8, 24, 40, 55};

  std::vector<std::string> inputs;
  // Every prefix of 0 to 54 bytes, so each cut inside the header or inside a field is tried.
  for (std::size_t n = 0; n < body.size(); ++n) inputs.push_back(body.substr(0, n));
  // The whole body plus 1 to 3 zero bytes. These are too short for the next field's 4-byte type
  // word, so each is a cut rather than the zero terminator.
  for (int tail = 1; tail <= 3; ++tail) inputs.push_back(body + std::string(static_cast<std::size_t>(tail), '\0'));

  // Only error tracing is enabled, so any line captured below is an error line.
  RAS1_FlagsScope flags("ZORCTRAN", RAS1_ERROR);
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    // A fresh capture for each input, so lines are counted per input.
    RAS1_Capture capture;
    auto record = decode(input);
    // Lengths 8, 24, 40 and 55 end on an item and must build a record with no trace; any other
    // length must give null and exactly one error line.
    const bool whole = std::find(boundaries.begin(), boundaries.end(), input.size()) != boundaries.end();
    const auto lines = capture.texts("ZORCTRAN");
    if (whole) {
      EXPECT_NE(record, nullptr);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(record, nullptr);
      ASSERT_EQ(lines.size(), 1u);
      // The error line must name the input's full length, for example "length 30" for a cut inside
      // the first numeric field, and the offset where reading stopped.
      EXPECT_NE(lines[0].find("length " + std::to_string(input.size())), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("offset"), std::string::npos) << lines[0];
    }
  }
}

TEST_F(RecordTest, AnnouncedStringLengthBeyondTheBodyIsRefused) {
  // The header, then string type 2 and key 28 (0x1C) with an announced length of 0x7FFFFFFF, but
  // only 3 bytes follow. The characters would start at offset 8 + 4 + 4 + 4 = 20, which the error
  // line reports.
  std::string body = bytesOf({0, 2, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0x1C, 0x7F, 0xFF, 0xFF, 0xFF});
  body += "abc";
  RAS1_FlagsScope flags("ZORCTRAN", RAS1_ERROR);
  RAS1_Capture capture;
  EXPECT_EQ(decode(body), nullptr);
  EXPECT_TRUE(capture.contains("offset 20"));
}

TEST_F(RecordTest, FieldTypeZeroEndsDecodingAndKeepsTheRecord) {
  // After the 0, three stray bytes that would otherwise be a cut field.
  auto record = decode(StopCollectionBody + bytesOf({0, 0, 0, 0, 'x', 'y', 'z'}));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getNumericData(13), 7);
}

TEST_F(RecordTest, OtherFieldTypesAreStringsAndTheLastValueWins) {
  // The header announces format 3. Type word 7 is read as a string field with key 28 and length 2.
  // Key 13 arrives twice, and the later 9 replaces 1. Key 1491 is not in shape 5, yet the decode
  // still succeeds.
  const std::string body = bytesOf({0, 3, 0, 1, 0, 0, 0, 5,                                  //
                                    0, 0, 0, 7, 0, 0, 0, 0x1C, 0, 0, 0, 2, 'h', 'i',         //
                                    0, 0, 0, 1, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 1,       //
                                    0, 0, 0, 1, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 9,       //
                                    0, 0, 0, 1, 0, 0, 0x05, 0xD3, 0, 0, 0, 0, 0, 0, 0, 4});  // 1491: no such key
  auto record = decode(body);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getStringData(28), "hi");
  EXPECT_EQ(record->getNumericData(13), 9);
  EXPECT_EQ(record->getReceivedFormat(), 3u);
  EXPECT_EQ(record->getSendFormat(), 2u);
  // Whatever format was received, streaming writes the send format, 2, in the first two bytes.
  EXPECT_EQ(streamed(*record).substr(0, 2), bytesOf({0, 2}));
}

TEST_F(RecordTest, KeyValuePairsFollowTheFieldsWhateverTheirValue) {
  // Saved pairs are streamed after the record's own fields, even when they hold 0 or empty values.
  // They come out in key order, with both definitions of key 5 kept in the order they were
  // defined.
  ShapedRequest request(Shapes[0]);
  request.saveNumericData(13, 7);
  ZORKeyValueSet set;
  set.defineKeyValuePair(70, 0LL);
  set.defineKeyValuePair(5, "");
  set.defineKeyValuePair(5, -1LL);
  // save copies the set, so the key 6 pair defined afterwards never reaches the stream.
  request.save(set);
  set.defineKeyValuePair(6, "added after the copy");

  const std::string body = streamed(request);
  EXPECT_EQ(body, StopCollectionBody + bytesOf({0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0,                        //
                                                0, 0, 0, 1, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF,            //
                                                0xFF, 0xFF, 0xFF, 0xFF,                                    //
                                                0, 0, 0, 1, 0, 0, 0, 70, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Received pairs are ordinary fields; no set is rebuilt.
  auto back = decode(body);
  // On decode the pairs become ordinary fields, so the record has no key-value set.
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getKeyValueSet(), nullptr);
}

TEST_F(RecordTest, CopiesTakeTheirOwnSet) {
  ShapedRequest request(Shapes[0]);
  ZORKeyValueSet set;
  set.defineKeyValuePair(1, 1LL);
  request.save(set);

  // clone copies the set into a new one: the pointer differs but key 1 still holds 1.
  std::unique_ptr<ZORTransportableData> copy(request.clone());
  ASSERT_NE(copy->getKeyValueSet(), nullptr);
  EXPECT_NE(copy->getKeyValueSet(), request.getKeyValueSet());
  EXPECT_EQ(copy->getKeyValueSet()->find(1)->getIntValue(), 1);

  ZORKeyValueSet other;
  other.defineKeyValuePair(2, 2LL);
  // A second save replaces the whole set rather than merging into it, so key 1 is gone.
  request.save(other);  // replaces the first set
  EXPECT_EQ(request.getKeyValueSet()->find(1), nullptr);
  EXPECT_NE(request.getKeyValueSet()->find(2), nullptr);

  ShapedRequest plain(Shapes[0]);
  // Assigning from a record without a set leaves the target with none, and the clone's own set is
  // unaffected.
  request = plain;
  EXPECT_EQ(request.getKeyValueSet(), nullptr);
  EXPECT_NE(copy->getKeyValueSet()->find(1), nullptr);
}

TEST_F(RecordTest, DataArraysHoldWhatIsSentAndGoBackToTheManager) {
  ShapedRequest response(Shapes[1]);
  // Keys 13 and 1 are never set here, yet the arrays list all four numeric keys of the shape in
  // shape order.
  response.saveNumericData(14, 0);
  response.saveNumericData(15, 8);
  response.saveStringData(28, "t");
  const auto before = ZORMemoryManager::currentAllocation();
  // The -1 and null starting values show that the call overwrites every output.
  int nn = -1, ns = -1;
  int* nk = nullptr;
  long long* nv = nullptr;
  int* sk = nullptr;
  std::string* sv = nullptr;
  response.getDataArrays(nn, ns, nk, nv, sk, sv);
  ASSERT_EQ(nn, 4);
  ASSERT_EQ(ns, 1);
  EXPECT_EQ(std::vector<int>(nk, nk + 4), (std::vector<int>{13, 1, 14, 15}));
  EXPECT_EQ(nv[3], 8);
  EXPECT_EQ(sk[0], 28);
  EXPECT_EQ(sv[0], "t");
  // getDataArrays allocates through ZORMemoryManager. Handing the same counts and pointers to
  // freeDataArrays brings the allocation back exactly to its earlier level.
  EXPECT_GT(ZORMemoryManager::currentAllocation(), before);
  ZORTransportableData::freeDataArrays(nn, ns, nk, nv, sk, sv);
  EXPECT_EQ(ZORMemoryManager::currentAllocation(), before);

  // A base record has no fields, so both counts are 0, all four pointers are null, and nothing
  // needs freeing.
  const ZORTransportableData base;
  base.getDataArrays(nn, ns, nk, nv, sk, sv);
  EXPECT_EQ(nn, 0);
  EXPECT_EQ(ns, 0);
  EXPECT_EQ(nk, nullptr);
  EXPECT_EQ(nv, nullptr);
  EXPECT_EQ(sk, nullptr);
  EXPECT_EQ(sv, nullptr);
}

TEST_F(RecordTest, SendStreamsToTheConnectionAndReturnsItsCode) {
  RecordingConnection connection;
  auto record = decode(StopCollectionBody);
  ASSERT_NE(record, nullptr);
  RAS1_FlagsScope flags("ZORCTRAN", RAS1_DETAIL);
  RAS1_Capture capture;
  // send streams the record into one buffer, passes it to Send once and returns Send's result. At
  // detail level it traces the format the data goes out in.
  EXPECT_EQ(record->send(connection), 29u);
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(connection.sent[0], StopCollectionBody);
  EXPECT_TRUE(capture.contains("Data to be sent in 2 format"));
}

TEST_F(RecordTest, DumpToLogWritesTheStreamedBytes) {
  auto record = decode(StopCollectionBody);
  ASSERT_NE(record, nullptr);
  RAS1_Capture capture;
  record->dumpToLog();
  char title[64];
  std::snprintf(title, sizeof title, "Contents of ZORTransportableData at %llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record.get())));
  EXPECT_TRUE(capture.contains(title));
  EXPECT_TRUE(capture.contains("0000-00020001 00000004 00000001 0000000D"));
  EXPECT_TRUE(capture.contains("0010-00000000 00000007"));
}

}  // namespace
