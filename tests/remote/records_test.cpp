// The remote client requests as they go on the wire: header, key 13, the
// client id, then each record's own fields; zero and empty fields left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "remote/RVDBaseRequest.h"
#include "transport/Buffer.h"

namespace {

// Streams the record into a fresh buffer and returns its raw bytes for comparison.
std::string streamed(const ZORTransportableData& record) {
  ZORBuffer buffer;
  record.stream(buffer);
  return buffer.bytes();
}

// Four bytes, most significant first; for example, 0x35 becomes three zero bytes followed by 0x35.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Eight bytes: four fixed bytes, then the request type as a 32-bit value.
std::string header(int type) { return std::string("\x00\x02\x00\x01", 4) + be32(static_cast<std::uint32_t>(type)); }
// Sixteen bytes: tag 1, the key, then the high and low 32 bits of the value. For -1, both halves
// are all ones.
std::string number(int key, long long value) {
  return be32(1) + be32(static_cast<std::uint32_t>(key)) + be32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32)) +
         be32(static_cast<std::uint32_t>(value));
}
// Twelve bytes plus the text: tag 2, the key, the length, then the bytes themselves.
std::string text(int key, const std::string& value) {
  return be32(2) + be32(static_cast<std::uint32_t>(key)) + be32(static_cast<std::uint32_t>(value.size())) + value;
}

TEST(RVDRecords, Request26OnTheWire) {
  const ZORSetRVDDelimeter record(7, '\n');
  const std::string expected = header(26) + number(13, record.getCorrelatorId()) + number(1370, 7) + text(1355, "\n");
  EXPECT_EQ(streamed(record), expected);
  // 8 + 16 + 16 + (12 + 1) = 53 = 0x35.
  EXPECT_EQ(expected.size(), 0x35u);
}

TEST(RVDRecords, Request33ForAnEJB) {
  const ZORGetRVDSamples record(7, "getEJBSample", 3, "server1\nmodA\nbeanB");
  const std::string expected = header(33) + number(13, record.getCorrelatorId()) + number(1370, 7) + number(1358, 3) +
                               text(1357, "getEJBSample") + text(1359, "server1\nmodA\nbeanB");
  EXPECT_EQ(streamed(record), expected);
  // 8 + 3×16 + (12 + 12) + (12 + 18) = 110 = 0x6E.
  EXPECT_EQ(expected.size(), 0x6Eu);
  // A one-parameter method still sends its count.
  const ZORGetRVDSamples one(7, "getAppServerSample", 1, "server1\n");
  EXPECT_NE(streamed(one).find(number(1358, 1)), std::string::npos);
}

TEST(RVDRecords, Request22CarriesOnlyVersionAndExceptionClass) {
  // The empty strings, the zero and the null arguments add no field, and no client-id field
  // appears either.
  const ZORCreateRVDClientRequest record(nullptr, "5.0.2", "", 0, nullptr, "zr.rvd.ZORException", "");
  EXPECT_EQ(streamed(record), header(22) + number(13, record.getCorrelatorId()) + text(830, "5.0.2") +
                                  text(1360, "zr.rvd.ZORException"));
}

TEST(RVDRecords, Request42CarriesPortAndToken) {
  const ZORInitiateRemoteRVDClientRequest record(0x1234, 0x09ABCDEF);
  const std::string expected =
      header(42) + number(13, record.getCorrelatorId()) + number(3, 0x1234) + number(1400, 0x09ABCDEF);
  EXPECT_EQ(streamed(record), expected);
  // 8 + 3×16 = 56 = 0x38.
  EXPECT_EQ(expected.size(), 0x38u);
  // A token with the top bit set goes out sign-extended; the peer compares the low 32 bits.
  const ZORInitiateRemoteRVDClientRequest negative(1, static_cast<int>(0xF0000001u));
  // Read back, the token is the negative 32-bit value, not 0xF0000001 as an unsigned number.
  EXPECT_EQ(negative.getNumericData(1400), static_cast<std::int32_t>(0xF0000001u));
}

TEST(RVDRecords, ClientIdZeroIsLeftOutAndMinusOneIsAllOnes) {
  const ZORTestRVDClientStatusRequest none(0);
  // Client id 0 leaves out the 1370 field entirely.
  EXPECT_EQ(streamed(none), header(35) + number(13, none.getCorrelatorId()));
  const ZORGetHXSInstances minusOne(-1);
  // Client id -1 is written as 1370 with all ones in both halves.
  EXPECT_EQ(streamed(minusOne), header(23) + number(13, minusOne.getCorrelatorId()) + number(1370, -1));
}

TEST(RVDRecords, TypesServerNamesAndKeyRouting) {
  struct Case {
    std::unique_ptr<ZORRequest> record;
    int type;
  };
  // Each record is paired with its expected request type; the plain base request has type 0.
  Case cases[] = {
      {std::make_unique<ZORRVDBaseRequest>(1), 0},
      {std::make_unique<ZORGetAllRVDDataRequest>(1, "s1"), 24},
      {std::make_unique<ZORGetRemoteReferences>(1), 25},
      {std::make_unique<ZORGetLocalHostNameRequest>(1), 27},
      {std::make_unique<ZORRVDCleanupRequest>(1), 28},
      {std::make_unique<ZORPingHXSInstancesRequest>(1, "s1"), 29},
      {std::make_unique<ZORGetRVDNameSpacesRequest>(1, "s1"), 30},
      {std::make_unique<ZORGetAdminServerRequest>(1), 32},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.record->getRequestType(), c.type);
    // The client id of 1 given to each constructor reads back through key 1370.
    EXPECT_EQ(c.record->getNumericData(1370), 1);
    // A key the record does not have: empty, and saving it changes nothing.
    c.record->saveStringData(6, "x");
    EXPECT_EQ(c.record->getStringData(6), "");
    // A copy keeps its correlator id.
    std::unique_ptr<ZORRequest> copy(c.record->clone());
    EXPECT_EQ(copy->getCorrelatorId(), c.record->getCorrelatorId());
    EXPECT_EQ(streamed(*copy), streamed(*c.record));
    // Only types 24, 29 and 30 take a server name, which they hold at key 5.
    const bool named = c.type == 24 || c.type == 29 || c.type == 30;
    EXPECT_EQ(c.record->getStringData(5), named ? "s1" : "");
  }
}

TEST(RVDRecords, NumbersKeepTheirLow32BitsSignExtended) {
  ZORGetRVDSamples record(1, "m", 2, "r");
  // 0x1'0000'0005 keeps only its low 32 bits, so the client id reads back as 5.
  record.saveNumericData(1370, 0x1'0000'0005LL);
  EXPECT_EQ(record.getClientId(), 5);
  // 0xFFFFFFFF keeps all 32 bits but reads back sign-extended as -1.
  record.saveNumericData(1358, 0xFFFF'FFFFLL);
  EXPECT_EQ(record.getNumericData(1358), -1);
  // Keys outside the lists go to the request base.
  EXPECT_EQ(record.getNumericData(9999), 0);
}

}  // namespace
