/*
 * Encodes a record into a frame and decodes one back. Sending runs stream, then streamID, which
 * writes the send format and data type. Then streamData snapshots keys and values through the
 * virtual key and value hooks, writes each non-null field in place and appends any kept key-value
 * pairs. Receiving runs buildFromBuffer, which picks a request or sample builder by data type,
 * then saveData. saveData hands each field to the virtual save hooks and then calls fieldsSaved.
 * The base hooks keep nothing and return 0 or empty text. The request factory is process-wide
 * state shared by every decode.
 */
#include "transport/TransportableData.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/Trace.h"
#include "runtime/MemoryManager.h"
#include "runtime/Utilities.h"
#include "transport/Buffer.h"
#include "transport/KeyValueSet.h"
#include "transport/Request.h"
#include "transport/Sample.h"

static RAS1_Unit RAS1_unit{"ZORCTRAN"};

namespace {

// Null means ZORRequest::buildFromBuffer builds requests. installRequestFactory swaps it
// atomically, so a decode on another thread sees either the old factory or the new one.
std::atomic<ZORTransportableData::RequestFactory> requestFactory{nullptr};

// One array of the streaming snapshot. Allocation failures are traced with
// the array's own text before they propagate.
template <class T>
T* allocateArray(int count, const char* failureText) {
  try {
    // getDataArrays calls this only with a count above zero. This gives raw storage: string
    // elements are constructed in place by the caller.
    return static_cast<T*>(ZORMemoryManager::operator new(static_cast<std::size_t>(count) * sizeof(T)));
  } catch (const std::bad_alloc&) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR) RAS1_Printf(RAS1_unit, __LINE__, failureText, count);
    throw;
  }
}

template <class T>
void freeArray(T* array, int count) noexcept {
  // The sized delete must get the size the array was allocated with, so callers pass the same
  // count.
  if (array) ZORMemoryManager::operator delete(array, static_cast<std::size_t>(count) * sizeof(T));
}

// The snapshot streamData writes from, freed however it leaves.
struct DataArrays {
  int numNumeric = 0;
  int numString = 0;
  int* numericKeys = nullptr;
  long long* numericValues = nullptr;
  int* stringKeys = nullptr;
  std::string* stringValues = nullptr;
  DataArrays() = default;
  DataArrays(const DataArrays&) = delete;
  DataArrays& operator=(const DataArrays&) = delete;
  // getDataArrays nulls the pointers after freeing them on failure, so this destructor never frees
  // an array twice.
  ~DataArrays() {
    ZORTransportableData::freeDataArrays(numNumeric, numString, numericKeys, numericValues, stringKeys,
                                         stringValues);
  }
};

void traceTruncated(const ZORBuffer& buffer) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Frame body of length %zu ends inside an item at offset %zu; no record built",
                buffer.bytes().size(), buffer.overrunOffset());
}

// Walks the fields from the read position to the end, keeping none of them.
bool fieldsAreWellFramed(ZORBuffer& buffer) {
  for (;;) {
    const ZORBuffer::NextFieldType fieldType = buffer.getNextFieldType();
    // The end marker counts as well framed only if no earlier read ran past the body.
    if (fieldType == ZORBuffer::EndOfRecord) return !buffer.overrun();
    buffer.getNextKey();
    if (fieldType == ZORBuffer::NumericField)
      buffer.getNextLongField();
    else
      buffer.skipNextStringField();
    // Stops at the first field that runs past the end of the body.
    if (buffer.overrun()) return false;
  }
}

}  // namespace

void ZORTransportableData::KeyValueSetDeleter::operator()(ZORKeyValueSet* set) const noexcept {
  delete set;
}

ZORTransportableData::ZORTransportableData() = default;

// The base part is copied here. The formats and the key-value set then go through operator=, which
// gives this copy its own set.
ZORTransportableData::ZORTransportableData(const ZORTransportableData& other) : ZORCollectable(other) {
  *this = other;
}

ZORTransportableData& ZORTransportableData::operator=(const ZORTransportableData& other) {
  if (this == &other) return *this;
  receivedFormat_ = other.receivedFormat_;
  sendFormat_ = other.sendFormat_;
  // A source without a set leaves this one without a set, and any set it had is dropped.
  keyValueSet_.reset(other.keyValueSet_ ? new ZORKeyValueSet(*other.keyValueSet_) : nullptr);
  return *this;
}

ZORTransportableData::~ZORTransportableData() = default;

void ZORTransportableData::numericKeys(int*) const {}
void ZORTransportableData::stringKeys(int*) const {}

void ZORTransportableData::streamID(ZORBuffer& buffer) const {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Data to be sent in %i format", static_cast<int>(sendFormat_));
  // Send format first, then data type. buildFromBuffer reads them back in the same order.
  buffer.streamShortInt(static_cast<std::uint16_t>(sendFormat_));
  buffer.streamShortInt(getDataType());
}

void ZORTransportableData::streamData(ZORBuffer& buffer) const {
  DataArrays a;
  getDataArrays(a.numNumeric, a.numString, a.numericKeys, a.numericValues, a.stringKeys,
                a.stringValues);

  // The fields are most of every body: size it once and encode in place.
  std::string& out = buffer.bytes();
  const std::size_t start = out.size();
  // The room is sized as if every field were sent, null ones included. The final resize trims it
  // to what was written.
  std::size_t room = ZORBuffer::NumericFieldSize * static_cast<std::size_t>(a.numNumeric);
  for (int i = 0; i < a.numString; ++i) room += ZORBuffer::StringFieldHeaderSize + a.stringValues[i].size();
  out.resize(start + room);
  // The pointer is taken only after the resize, since resizing may move the text's storage.
  char* const first = out.data();
  char* at = first + start;
  for (int i = 0; i < a.numNumeric; ++i)
    if (!valueIsNull(a.numericValues[i])) at = ZORBuffer::putIntField(at, a.numericKeys[i], a.numericValues[i]);
  for (int i = 0; i < a.numString; ++i) {
    if (valueIsNull(a.stringValues[i])) continue;
    const char* text = a.stringValues[i].c_str();
    // wireLength gets only the C text, so the length it gives cannot reach past the first NUL.
    at = ZORBuffer::putStringField(at, a.stringKeys[i], text, ZORBuffer::wireLength(text));
  }
  // Cuts off the room left unused by skipped null fields.
  out.resize(static_cast<std::size_t>(at - first));

  if (!keyValueSet_) return;
  // Pairs go out whatever their value: a 0 or an empty text is sent too.
  auto next = keyValueSet_->createIterator();
  while (const ZORKeyValueSet::ZORKeyValuePair* pair = next()) {
    switch (pair->getKeyType()) {
      case ZORKeyValueSet::ZORKeyValuePair::Text:
        buffer.streamStringField(pair->getKey(), pair->getStringValue());
        break;
      case ZORKeyValueSet::ZORKeyValuePair::Numeric:
        buffer.streamIntField(pair->getKey(), pair->getIntValue());
        break;
      // Pairs of any other key type are not sent.
      default:
        break;
    }
  }
}

void ZORTransportableData::buildFromDataString(const char*) {}

long long ZORTransportableData::getNumericValueForStream(unsigned key) const {
  // A subclass may override this to stream a value other than what getNumericData returns for the
  // key.
  return getNumericData(static_cast<int>(key));
}

void ZORTransportableData::stream(ZORBuffer& buffer) const {
  streamID(buffer);
  streamData(buffer);
}

void ZORTransportableData::saveNumericData(int, long long) {}

long long ZORTransportableData::getNumericData(int) const { return 0; }

void ZORTransportableData::getDataArrays(int& numNumeric, int& numString, int*& numericKeyArray,
                                         long long*& numericValueArray, int*& stringKeyArray,
                                         std::string*& stringValueArray) const {
  numNumeric = getNumNumericKeys();
  numString = getNumStringKeys();
  // A negative count from a subclass is treated as no keys, so nothing is allocated for it.
  if (numNumeric < 0) numNumeric = 0;
  if (numString < 0) numString = 0;
  numericKeyArray = nullptr;
  numericValueArray = nullptr;
  stringKeyArray = nullptr;
  stringValueArray = nullptr;
  try {
    if (numNumeric > 0) {
      numericKeyArray = allocateArray<int>(numNumeric, "Unable to allocate storage for an array of %d int keys");
      numericValueArray =
          allocateArray<long long>(numNumeric, "Unable to allocate storage for an array of %d int values");
      // Values are fetched in key order, so numericValueArray[i] belongs to numericKeyArray[i].
      numericKeys(numericKeyArray);
      for (int i = 0; i < numNumeric; ++i)
        numericValueArray[i] = getNumericValueForStream(static_cast<unsigned>(numericKeyArray[i]));
    }
    if (numString > 0) {
      stringKeyArray =
          allocateArray<int>(numString, "Unable to allocate storage for an array of %d string keys");
      auto* raw = allocateArray<std::string>(
          numString, "Unable to allocate storage for an array of %d string values");
      stringKeys(stringKeyArray);
      int built = 0;
      try {
        // built counts the strings constructed so far, so a throw destroys only those.
        for (; built < numString; ++built) new (raw + built) std::string(getStringData(stringKeyArray[built]));
      } catch (...) {
        while (built > 0) raw[--built].~basic_string();
        // raw is not yet stored in stringValueArray, so the outer handler could not free it.
        freeArray(raw, numString);
        throw;
      }
      stringValueArray = raw;
    }
  } catch (...) {
    freeDataArrays(numNumeric, numString, numericKeyArray, numericValueArray, stringKeyArray,
                   stringValueArray);
    // Nulled so a DataArrays destructor over these same pointers frees nothing again. The counts
    // may stay set, since freeArray skips null arrays.
    numericKeyArray = stringKeyArray = nullptr;
    numericValueArray = nullptr;
    stringValueArray = nullptr;
    throw;
  }
}

void ZORTransportableData::freeDataArrays(int numNumeric, int numString, int* numericKeyArray,
                                          long long* numericValueArray, int* stringKeyArray,
                                          std::string* stringValueArray) noexcept {
  freeArray(numericKeyArray, numNumeric);
  freeArray(numericValueArray, numNumeric);
  freeArray(stringKeyArray, numString);
  if (stringValueArray) {
    for (int i = 0; i < numString; ++i) stringValueArray[i].~basic_string();
    freeArray(stringValueArray, numString);
  }
}

unsigned ZORTransportableData::send(ZORSocketConnection& connection) const {
  // The buffer is bound to the connection. The result is whatever buffer.send reports.
  ZORBuffer buffer(connection);
  stream(buffer);
  return buffer.send();
}

void ZORTransportableData::saveStringData(int, const char*) {}

std::string ZORTransportableData::getStringData(int) const { return {}; }

ZORTransportableData* ZORTransportableData::clone() const { return new ZORTransportableData(*this); }

void ZORTransportableData::save(const ZORKeyValueSet& set) {
  keyValueSet_.reset(new ZORKeyValueSet(set));
}

ZORTransportableData* ZORTransportableData::buildFromBuffer(ZORBuffer& buffer, NoRecordReason* why) {
  NoRecordReason ignored;
  NoRecordReason& reason = why ? *why : ignored;
  // MalformedBody stays the reason for every early return except an unknown data type, and is
  // replaced only by a built record.
  reason = MalformedBody;

  const unsigned format = buffer.getNextShortIntField();
  const unsigned dataType = buffer.getNextShortIntField();
  // A body too short for the two short ints is refused before any builder runs.
  if (buffer.overrun()) {
    traceTruncated(buffer);
    return nullptr;
  }

  std::unique_ptr<ZORTransportableData> record;
  switch (dataType) {
    case Request: {
      const RequestFactory factory = requestFactory.load(std::memory_order_acquire);
      // Either builder may return null for a type it cannot build; the code below handles that.
      record.reset(factory ? factory(buffer) : ZORRequest::buildFromBuffer(buffer));
      break;
    }
    case Sample:
      record.reset(ZORSample::buildFromBuffer(buffer));
      break;
    default:
      reason = UnknownDataType;
      return nullptr;
  }
  // A body that stops inside its type number is refused even if a type 0
  // record could be made of the 0 that the short read gave.
  if (buffer.overrun()) {
    traceTruncated(buffer);
    return nullptr;
  }
  if (!record) {
    // Only a caller that asks learns whether the rest is well framed: it
    // costs a walk over fields nobody keeps.
    if (why) reason = fieldsAreWellFramed(buffer) ? UnknownRecordType : MalformedBody;
    return nullptr;
  }

  // Only the received format is kept; sendFormat_ is left as the record's builder set it.
  record->receivedFormat_ = format;
  record->saveData(buffer);
  // On a truncated field the half-filled record is freed by the unique_ptr.
  if (buffer.overrun()) {
    traceTruncated(buffer);
    return nullptr;
  }
  reason = RecordBuilt;
  // Ownership passes to the caller.
  return record.release();
}

std::size_t ZORTransportableData::decodeBytesBound(const ZORBuffer& body) {
  const std::string& bytes = body.bytes();
  // Peeks without moving the read position. Bytes 2–3 are the data type and bytes 4–7 the sample
  // type, each read most significant byte first. Bodies shorter than eight bytes skip this check.
  if (bytes.size() >= 8) {
    const auto byte = [&bytes](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    const std::uint32_t dataType = byte(2) << 8 | byte(3);
    const std::uint32_t type = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    // 0 for a sample type with no class, since decoding it builds no record.
    if (dataType == Sample && !ZORSample::hasClass(static_cast<ZORSample::SampleType>(type))) return 0;
  }
  // Otherwise the bound depends on the body's size alone.
  return decodeBytesBound(bytes.size());
}

void ZORTransportableData::saveData(ZORBuffer& buffer) {
  for (;;) {
    const ZORBuffer::NextFieldType fieldType = buffer.getNextFieldType();
    if (fieldType == ZORBuffer::EndOfRecord) break;
    const int key = buffer.getNextKey();
    if (fieldType == ZORBuffer::NumericField) {
      const long long value = buffer.getNextLongField();
      // A field cut short by the end of the body is not saved and ends the loop. fieldsSaved still
      // runs.
      if (buffer.overrun()) break;
      saveNumericData(key, value);
    } else {
      std::string text = buffer.getNextStringField();
      if (buffer.overrun()) break;
      // The text is moved into the record, not copied.
      takeStringData(key, std::move(text));
    }
  }
  fieldsSaved();
}

void ZORTransportableData::dumpToLog() const {
  ZORBuffer scratch;
  // The scratch buffer has no connection. It gets the same bytes stream would write for a send.
  stream(scratch);
  char title[64];
  std::snprintf(title, sizeof title, "Contents of ZORTransportableData at %" PRIXPTR,
                reinterpret_cast<std::uintptr_t>(this));
  const std::size_t size = scratch.bytes().size();
  SnapHex(reinterpret_cast<const unsigned char*>(scratch.bytes().data()),
          size > INT_MAX ? INT_MAX : static_cast<int>(size), title);
}

ZORTransportableData::RequestFactory ZORTransportableData::installRequestFactory(RequestFactory factory) {
  // Returns the factory it replaced, so a caller can put it back later.
  return requestFactory.exchange(factory, std::memory_order_acq_rel);
}
