/*
 * Exercises ZORBuffer both as a writer and as a reader of a big-endian wire format. The stream
 * calls append fixed-width integers and keyed fields, and a buffer built from bytes hands them
 * back through its getNext calls. A read that does not fit sets a sticky overrun flag and records
 * the offset where that read began. A buffer made with a connection passes send() to that
 * connection's Send and returns its code, while one made without a connection sends nothing and
 * returns 0. RecordingConnection stands in for the socket so the test can see the exact bytes
 * sent.
 */
#include "transport/Buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "transport/SocketConnection.h"
#include "tests/transport/TestRecords.h"

namespace {

using zortest::bytesOf;

// Remembers what it was asked to send and answers a chosen return code.
class RecordingConnection : public ZORSocketConnection {
 public:
  // Stores the outgoing bytes and returns answer, so a test can check both what send() passed on
  // and that send() hands the code back unchanged.
  unsigned Send(const ZORBuffer& buffer) override {
    sent.push_back(buffer.bytes());
    return answer;
  }
  std::vector<std::string> sent;
  unsigned answer = 0;
};

TEST(Buffer, StreamsBigEndianItemsAndFields) {
  ZORBuffer buffer;
  buffer.streamShortInt(0x0102);
  buffer.streamInt(0x03040506);
  // -2 in eight bytes is two's complement: FF seven times, then FE.
  buffer.streamLong(-2);
  EXPECT_EQ(buffer.bytes(), bytesOf({1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));

  ZORBuffer fields;
  // Each field opens with a 4-byte type word (2 for a string, 1 for a number) and a 4-byte key. A
  // string then adds a 4-byte length and its bytes, and a number adds 8 value bytes, so
  // 0x0000000100000002 appears as 0,0,0,1,0,0,0,2.
  fields.streamStringField(28, "abc");
  fields.streamIntField(1, 0x0000000100000002LL);
  fields.streamStringField(7, "a\0b");  // the text ends at its first NUL
  // A null text streams as length 0 with no body.
  fields.streamStringField(8, nullptr);
  EXPECT_EQ(fields.bytes(), bytesOf({0, 0, 0, 2, 0, 0, 0, 0x1C, 0, 0, 0, 3, 0x61, 0x62, 0x63,  //
                                     0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2,         //
                                     0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 1, 0x61,               //
                                     0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0}));
}

TEST(Buffer, ReadsBackWhatWasStreamed) {
  ZORBuffer out;
  out.streamShortInt(0xFEDC);
  out.streamIntField(-3, LLONG_MIN);
  out.streamStringField(28, "abc");
  out.streamStringField(29, "");

  // The reader calls getNextFieldType, then getNextKey, then the value getter that matches the
  // type, in that order; the leading short has no type or key of its own.
  ZORBuffer in(out.bytes());
  EXPECT_EQ(in.getNextShortIntField(), 0xFEDC);
  EXPECT_EQ(in.getNextFieldType(), ZORBuffer::NumericField);
  EXPECT_EQ(in.getNextKey(), -3);
  EXPECT_EQ(in.getNextLongField(), LLONG_MIN);
  EXPECT_EQ(in.getNextFieldType(), ZORBuffer::StringField);
  EXPECT_EQ(in.getNextKey(), 28);
  EXPECT_EQ(in.getNextStringField(), "abc");
  EXPECT_EQ(in.getNextFieldType(), ZORBuffer::StringField);
  EXPECT_EQ(in.getNextKey(), 29);
  EXPECT_EQ(in.getNextStringField(), "");
  // With every byte consumed, the next type read answers EndOfRecord and leaves overrun false.
  EXPECT_EQ(in.getNextFieldType(), ZORBuffer::EndOfRecord);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(in.overrun());
}

TEST(Buffer, StringKeepsEmbeddedNulsOnReading) {
  ZORBuffer in(bytesOf({0, 0, 0, 3, 'a', 0, 'b'}));
  EXPECT_EQ(in.getNextStringField(), std::string("a\0b", 3));
  EXPECT_FALSE(in.overrun());
}

// A read that does not fit gives 0 or empty, records where it started, and
// every later read gives 0 or empty too, even one that would fit.
TEST(Buffer, ShortReadsSetAStickyOverrun) {
  struct Case {
    const char* name;
    std::string bytes;
    bool skipShort;    // a short read first, which fits
    int read;          // 0 short, 1 int, 2 long, 3 string, 4 field type
    // Where the failing read began: for a cut string body it is 4, just past the length word that
    // did fit.
    std::size_t offset;
  } cases[] = {
      {"short of 1 byte", bytesOf({7}), false, 0, 0},
      {"int of 3 bytes", bytesOf({1, 2, 3}), false, 1, 0},
      {"long of 7 bytes", bytesOf({1, 2, 3, 4, 5, 6, 7}), false, 2, 0},
      {"field type in a 2-byte tail", bytesOf({9, 9, 0, 1}), true, 4, 2},
      {"string length in 2 bytes", bytesOf({0, 0}), false, 3, 0},
      {"string body one short", bytesOf({0, 0, 0, 4, 'a', 'b', 'c'}), false, 3, 4},
      {"string length beyond anything", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), false, 3, 4},
      {"empty buffer", std::string(), false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZORBuffer in(c.bytes);
    // In the tail case this short read takes 2 bytes, so the field-type read then fails at offset
    // 2.
    if (c.skipShort) {
      EXPECT_EQ(in.getNextShortIntField(), 0x0909);
    }
    switch (c.read) {
      case 0: EXPECT_EQ(in.getNextShortIntField(), 0); break;
      case 1: EXPECT_EQ(in.getNextIntField(), 0u); break;
      case 2: EXPECT_EQ(in.getNextLongField(), 0); break;
      case 3: EXPECT_EQ(in.getNextStringField(), ""); break;
      case 4: EXPECT_EQ(in.getNextFieldType(), ZORBuffer::EndOfRecord); break;
    }
    EXPECT_TRUE(in.overrun());
    EXPECT_EQ(in.overrunOffset(), c.offset);
    EXPECT_EQ(in.getNextShortIntField(), 0);
    EXPECT_EQ(in.getNextFieldType(), ZORBuffer::EndOfRecord);
    EXPECT_EQ(in.getNextStringField(), "");
    EXPECT_TRUE(in.overrun());
  }
}

TEST(Buffer, EndOfBytesIsEndOfRecordWithoutOverrun) {
  ZORBuffer in(bytesOf({0, 0, 0, 5}));
  EXPECT_EQ(in.getNextFieldType(), 5u);  // any type number is handed on
  // With no bytes left, the type read gives EndOfRecord and no overrun, unlike the 2-byte tail in
  // the sticky overrun cases.
  EXPECT_EQ(in.getNextFieldType(), ZORBuffer::EndOfRecord);
  EXPECT_FALSE(in.overrun());
}

TEST(Buffer, SendGoesToTheBoundConnection) {
  RecordingConnection connection;
  connection.answer = 16;
  ZORBuffer buffer(connection);
  buffer.streamInt(42);
  EXPECT_EQ(buffer.send(), 16u);
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(connection.sent[0], bytesOf({0, 0, 0, 42}));

  // A buffer built from a connection and bytes reads those bytes and reports the connection it was
  // given.
  ZORBuffer received(connection, bytesOf({1, 2}));
  EXPECT_EQ(received.connection(), &connection);
  EXPECT_EQ(received.getNextShortIntField(), 0x0102);

  // Without a connection, send() returns 0 and the recording connection's count stays at 1.
  ZORBuffer scratch;
  scratch.streamInt(1);
  EXPECT_EQ(scratch.send(), 0u);
  EXPECT_EQ(connection.sent.size(), 1u);
}

TEST(Buffer, ConnectionWithoutSocketRefusesToSend) {
  ZORSocketConnection bare;
  // The base connection's class id is pinned here, and sending through it returns a nonzero code.
  EXPECT_EQ(bare.isA(), 0x7FF4);
  ZORBuffer buffer(bare);
  EXPECT_NE(buffer.send(), 0u);
}

}  // namespace
