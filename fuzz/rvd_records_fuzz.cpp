// The remote road's records, send side: one of the request records is built
// from the input's values, streamed, and read back the way the fake remote
// client reads it. Every non-zero number and non-empty text comes back under
// its key, and nothing else does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "remote/RVDBaseRequest.h"
#include "runtime/Lock.h"
#include "tests/support/RVDFields.h"
#include "transport/Buffer.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int number() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int>(v);
  }
  std::string text() {
    const std::size_t length = byte() % 40;
    std::string out;
    for (std::size_t i = 0; i < length && at_ < size_; ++i) out += static_cast<char>(byte());
    return out.substr(0, out.find('\0'));
  }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ZORLock::init(), true);
  (void)ready;
  Input in(data, size);
  const int pick = in.byte() % 13;
  const int id = in.number();
  const int n = in.number();
  const std::string a = in.text();
  const std::string b = in.text();
  // key -> value expected on the wire (besides 13)
  std::vector<std::pair<std::uint32_t, std::int64_t>> numbers;
  std::vector<std::pair<std::uint32_t, std::string>> texts;
  std::unique_ptr<ZORRequest> record;
  const bool withId = pick != 0 && pick != 12;
  switch (pick) {
    case 0:
      record = std::make_unique<ZORCreateRVDClientRequest>(a.c_str(), "5.0.2", b.c_str(), n, nullptr,
                                                           "zr.rvd.ZORException", nullptr);
      numbers = {{1352, n}};
      texts = {{1350, a}, {830, "5.0.2"}, {1360, "zr.rvd.ZORException"}, {1354, b}};
      break;
    case 1: record = std::make_unique<ZORGetHXSInstances>(id); break;
    case 2:
      record = std::make_unique<ZORGetAllRVDDataRequest>(id, a.c_str());
      texts = {{5, a}};
      break;
    case 3: record = std::make_unique<ZORGetRemoteReferences>(id); break;
    case 4:
      record = std::make_unique<ZORSetRVDDelimeter>(id, a.empty() ? '\n' : a[0]);
      texts = {{1355, std::string(1, a.empty() ? '\n' : a[0])}};
      break;
    case 5: record = std::make_unique<ZORGetLocalHostNameRequest>(id); break;
    case 6: record = std::make_unique<ZORRVDCleanupRequest>(id); break;
    case 7:
      record = std::make_unique<ZORPingHXSInstancesRequest>(id, a.c_str());
      texts = {{5, a}};
      break;
    case 8:
      record = std::make_unique<ZORGetRVDNameSpacesRequest>(id, a.c_str());
      texts = {{5, a}};
      break;
    case 9: record = std::make_unique<ZORGetAdminServerRequest>(id); break;
    case 10:
      record = std::make_unique<ZORGetRVDSamples>(id, a.c_str(), n, b.c_str());
      numbers = {{1358, n}};
      texts = {{1357, a}, {1359, b}};
      break;
    case 11: record = std::make_unique<ZORTestRVDClientStatusRequest>(id); break;
    default:
      record = std::make_unique<ZORInitiateRemoteRVDClientRequest>(n, id);
      numbers = {{3, n}, {1400, id}};
      break;
  }
  if (withId) numbers.insert(numbers.begin(), {1370, id});

  ZORBuffer buffer;
  record->stream(buffer);
  const auto fields = zortest::parseRVDFields(buffer.bytes());
  check(fields.has_value());
  check(fields->format == 2 && fields->dataType == 1 && fields->type == static_cast<std::uint32_t>(record->getRequestType()));
  std::size_t expectedNumbers = 1;  // the correlator
  check(fields->number(13) == static_cast<std::int64_t>(record->getCorrelatorId()));
  for (const auto& [key, value] : numbers) {
    if (value == 0) {
      check(!fields->number(key));
      continue;
    }
    ++expectedNumbers;
    check(fields->number(key) == value);
  }
  check(fields->numbers.size() == expectedNumbers);
  std::size_t expectedTexts = 0;
  for (const auto& [key, value] : texts) {
    if (value.empty()) {
      check(!fields->text(key));
      continue;
    }
    ++expectedTexts;
    check(fields->text(key) == value);
  }
  check(fields->texts.size() == expectedTexts);
  return 0;
}
