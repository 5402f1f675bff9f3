// Base of every record exchanged with data collectors: numeric and string
// values by key id, written into and read from a frame body.
//
// Body: 16-bit format, 16-bit data type (1 request, 2 sample), for types 1
// and 2 a 32-bit type number, then typed fields up to the end of the body.
// Numeric field: 32-bit 1, 32-bit key, 64-bit value. String field: 32-bit 2,
// 32-bit key, 32-bit length, the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "runtime/Collectable.h"
#include "runtime/HeapBlocks.h"

class ZORBuffer;
class ZORKeyValueSet;
class ZORSocketConnection;

class ZORTransportableData : public ZORCollectable {
 public:
  enum DataType : std::uint16_t { BaseRecord = 0, Request = 1, Sample = 2 };
  static constexpr unsigned short ClassId = 0x7FF5;

  ZORTransportableData();
  ZORTransportableData(const ZORTransportableData& other);
  ZORTransportableData& operator=(const ZORTransportableData& other);
  ~ZORTransportableData() override;

  unsigned short isA() const override { return ClassId; }

  // Overridable operations, in the order subclasses rely on.
  virtual int getNumNumericKeys() const { return 0; }
  virtual int getNumStringKeys() const { return 0; }
  virtual void numericKeys(int* keys) const;
  virtual void stringKeys(int* keys) const;
  virtual void streamID(ZORBuffer& buffer) const;
  virtual void streamData(ZORBuffer& buffer) const;
  virtual void buildFromDataString(const char* text);
  virtual long long getNumericValueForStream(unsigned key) const;
  virtual int valueIsNull(long long value) const { return value == 0; }
  virtual int valueIsNull(const std::string& value) const { return value.empty(); }
  virtual void stream(ZORBuffer& buffer) const;
  virtual DataType getDataType() const { return BaseRecord; }
  virtual void saveNumericData(int key, long long value);
  virtual long long getNumericData(int key) const;
  // What streamData sends: the class's keys with their values. Arrays of a
  // zero count are null; the caller frees the rest with freeDataArrays.
  virtual void getDataArrays(int& numNumeric, int& numString, int*& numericKeyArray,
                             long long*& numericValueArray, int*& stringKeyArray,
                             std::string*& stringValueArray) const;
  virtual unsigned send(ZORSocketConnection& connection) const;
  virtual void saveStringData(int key, const char* text);
  // saveStringData(key, text.c_str()), for a class that can keep the
  // string itself rather than copy it.
  virtual void takeStringData(int key, std::string&& text) { saveStringData(key, text.c_str()); }
  virtual std::string getStringData(int key) const;
  virtual ZORTransportableData* clone() const;
  // Attaches a copy of the set in place of any set attached before.
  virtual void save(const ZORKeyValueSet& set);

  static void freeDataArrays(int numNumeric, int numString, int* numericKeyArray,
                             long long* numericValueArray, int* stringKeyArray,
                             std::string* stringValueArray) noexcept;

  // Why buildFromBuffer gave no record, for a caller that must tell a frame
  // it can skip from one that leaves it out of step with its peer.
  enum NoRecordReason {
    RecordBuilt = 0,
    UnknownDataType = 1,    // neither request nor sample; nothing past the header read
    UnknownRecordType = 2,  // a complete header naming a request or sample type
                            // without a class; the fields after it are well framed
    MalformedBody = 3,      // the body ends inside its header, type number or a field
  };

  // Decodes one frame body from the buffer's read position. Null for an
  // unknown data type or record type, and for a body that ends inside an item
  // (one error trace line then gives its length and the offset). The caller
  // owns the result. When why is given it receives the reason (RecordBuilt
  // with a record); the result is the same either way.
  static ZORTransportableData* buildFromBuffer(ZORBuffer& buffer, NoRecordReason* why = nullptr);

  // The most buildFromBuffer can take from the heap for a body of this
  // length, on top of the body, which stays held while it runs: every text
  // is copied out of the body, and a class that keeps a C text copies the
  // text in hand once more while the decoded one lives, so up to twice the
  // body; besides, the record object, its value entries and the rounding of
  // the blocks of the texts it keeps (kDecodeFixedBytes covers the largest
  // class; the sample tests hold every class to it). Whoever charges a body
  // draws this before decoding it, so body and record are counted together.
  static constexpr std::size_t kDecodeFixedBytes = 4096;
  static constexpr std::size_t decodeBytesBound(std::size_t bodyLength) {
    return 2 * ZORHeapBlocks::of(bodyLength) + kDecodeFixedBytes;
  }
  // The same for this body (from its start, whatever the read position): 0
  // for a sample of a type without a class, whose decode builds nothing and
  // copies no text.
  static std::size_t decodeBytesBound(const ZORBuffer& body);

  // Reads the fields from the read position to the end (or to a field type
  // of 0) into the record's save operations, then calls fieldsSaved.
  void saveData(ZORBuffer& buffer);

  // Streams the record into a scratch buffer and hex-dumps it to the trace.
  void dumpToLog() const;

  unsigned getReceivedFormat() const { return receivedFormat_; }
  unsigned getSendFormat() const { return sendFormat_; }
  const ZORKeyValueSet* getKeyValueSet() const { return keyValueSet_.get(); }

  // Data type 1 goes to ZORRequest::buildFromBuffer. Tests that exercise the
  // record layer with request classes of their own install a factory that
  // replaces it: it reads the request type at the buffer's read position and
  // returns an empty record of that type, or null. Returns the factory
  // installed before; null restores the request factory.
  using RequestFactory = ZORTransportableData* (*)(ZORBuffer& buffer);
  static RequestFactory installRequestFactory(RequestFactory factory);

 protected:
  // Called once saveData has read its last field (or stopped inside one): a
  // record whose save operations note something a peer can repeat in every
  // field reports it here, once per record.
  virtual void fieldsSaved() {}

 private:
  struct KeyValueSetDeleter {
    void operator()(ZORKeyValueSet* set) const noexcept;
  };

  unsigned receivedFormat_ = 2;
  unsigned sendFormat_ = 2;
  std::unique_ptr<ZORKeyValueSet, KeyValueSetDeleter> keyValueSet_;
};
