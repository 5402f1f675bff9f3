// Frame bodies arrive from the network: any bytes must decode to a record or
// to nothing, without reading past them. A record that decodes must stream
// to bytes that decode to a record streaming the same bytes again. The
// agent's own request records read the same bytes too, so that their
// save operations (and what they trace) see hostile fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/transport/TestRecords.h"
#include "transport/Buffer.h"
#include "transport/Sample.h"
#include "transport/TransportableData.h"

namespace {

using zortest::RequestShape;
using zortest::SampleShape;
using zortest::ShapedSample;

const RequestShape Requests[] = {
    {4, {13}, {}},
    {5, {13, 14, 15}, {28}},
};

// Numeric keys of kinds 0 (4, 1123), 2 (65), 4 (704) and 5 (34); strings.
// It fills the registration slot of type 1; 59, 62 and 998 are the agent's
// own classes.
constexpr unsigned FuzzNumeric[] = {4, 1123, 65, 704, 34};
constexpr int FuzzStrings[] = {1121, 1122};
constexpr SampleShape FuzzShape{1, FuzzNumeric, 5, FuzzStrings, 2};
using FuzzSample = ShapedSample<FuzzShape>;

void setUp() {
  zortest::requestShapes = Requests;
  ZORTransportableData::installRequestFactory(zortest::testRequestFactory);
  ZORSample::registerSampleClass(1, FuzzSample::create);
}

std::unique_ptr<ZORTransportableData> decode(std::string bytes) {
  ZORBuffer buffer(std::move(bytes));
  return std::unique_ptr<ZORTransportableData>(ZORTransportableData::buildFromBuffer(buffer));
}

std::string streamed(const ZORTransportableData& record) {
  ZORBuffer buffer;
  record.stream(buffer);
  return buffer.bytes();
}

// Through the agent's request factory instead of the shaped test records.
void decodeAsTheAgent(const uint8_t* data, size_t size) {
  const ZORTransportableData::RequestFactory shaped = ZORTransportableData::installRequestFactory(nullptr);
  auto record = decode(std::string(reinterpret_cast<const char*>(data), size));
  if (record) (void)streamed(*record);
  ZORTransportableData::installRequestFactory(shaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;

  decodeAsTheAgent(data, size);

  auto first = decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const std::string once = streamed(*first);
  auto second = decode(once);
  if (!second) std::abort();
  if (streamed(*second) != once) std::abort();
  return 0;
}
