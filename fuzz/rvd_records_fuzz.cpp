// The remote road's records; the first byte picks the half.
// Send side (below 0x80): one of the request records is built from the
// input's values, streamed, and read back the way the fake remote client
// reads it. Every non-zero number and non-empty text comes back under its
// key, and nothing else does.
// Answer side (0x80 and up): the rest, cut into frame bodies (each behind a
// 2-byte length), goes through a program's frame step with two requests
// pending, one answered by a response (correlator 0x1111) and one by
// samples (0x2222). Every ping is answered with success under its own
// correlator, only remote samples reach the samples request, and nothing
// reaches the other; what was collected then becomes samples of their own
// types, and each text is read as a server description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>
#include <string>

#include "appserver/ResourceManagerProxy.h"
#include "remote/RVDBaseRequest.h"
#include "remote/RVDSample.h"
#include "remote/RemoteCollection.h"
#include "remote/RemoteJVM.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "remote/RemoteRVDClient.h"
#include "remote/RemoteResourceManager.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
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

using Manager = ZORRemoteResourceManager;

constexpr std::uint32_t kResponseCorrelator = 0x1111;
constexpr std::uint32_t kSamplesCorrelator = 0x2222;

void parseDescription(const std::string& text) {
  std::string instanceName, node, cell, out, err, gc, cluster, shortCell, generic, shortName;
  unsigned pid = 0;
  long long start = 0;
  ZORApplicationServerBase::AppServerType type{};
  ZORResourceManagerProxy::parseAppServerSample(text.c_str(), instanceName, node, cell, pid, out, err, gc, start, type,
                                                cluster, shortCell, generic, shortName);
}

void drain(EPMAsynchronousCollectionRequest& request, Manager::SampleSet* into) {
  if (!request.isComplete()) request.setComplete(0);
  while (ZORCollectable* result = request.get()) {
    if (into)
      into->emplace_back(result);
    else
      delete result;
  }
}

int answerSide(const uint8_t* data, size_t size) {
  ZORTestRVDClientStatusRequest status(7);
  status.saveNumericData(13, kResponseCorrelator);
  ZORGetAllRVDDataRequest all(7, "server1");
  all.saveNumericData(13, kSamplesCorrelator);
  Manager::RemoteJVMSocketRequest asksResponse(&status, nullptr, 0, 0);
  Manager::RemoteJVMSocketRequest asksSamples(&all, nullptr, 1, 0);
  Manager::SampleSet collected;
  {
    // No thread, no connection, no manager: only the frame step runs.
    Manager::RemoteJVM program(nullptr, nullptr);
    Manager::RemoteJVM::PendingList& pending = program.pendingRequests();
    pending = {&asksResponse, &asksSamples};
    std::vector<std::string> replies;
    const Manager::RemoteJVM::ReplySink sink = [&](const ZORRequest& reply) {
      ZORBuffer buffer;
      reply.stream(buffer);
      replies.push_back(buffer.bytes());
      return 0u;
    };
    std::size_t pings = 0;
    for (std::size_t at = 0; at < size;) {
      std::size_t length = data[at] << 8;
      if (at + 1 < size) length |= data[at + 1];
      at += 2;
      length = std::min(length, size - std::min(at, size));
      const std::string body(reinterpret_cast<const char*>(data) + std::min(at, size), length);
      at += length;
      const auto fields = zortest::parseRVDFields(body);
      const bool ping = fields && fields->format == 2 && fields->dataType == 1 && fields->type == 1;
      ZORBuffer buffer(body);
      const auto result = program.processFrame(buffer, nullptr, pending, sink);
      std::size_t correlators = 0;
      if (fields)
        for (const auto& field : fields->numbers) correlators += field.first == 13;
      if (ping && correlators == 1 && replies.size() == pings + 1) {
        const auto answer = zortest::parseRVDFields(replies.back());
        check(answer && answer->type == 5 && answer->number(14) == 2);
        // A correlator of 0 stays off the wire, as every zero does.
        check(static_cast<std::uint32_t>(answer->number(13).value_or(0)) ==
              static_cast<std::uint32_t>(fields->number(13).value_or(0)));
      }
      pings = replies.size();
      if (result.rc != 0) break;
    }
    pending.clear();
  }
  check(asksResponse.entries() == 0);
  drain(asksSamples, &collected);
  for (const auto& item : collected) {
    const auto* sample = dynamic_cast<const ZORRVDSample*>(item.get());
    check(sample != nullptr);
  }

  Manager::RemoteJVM program(nullptr, nullptr);
  Manager::RemoteRVDClient client(&program);
  ZORResourceManagerProxy::EPMCollectionRequest target(Manager::CollectAllMask, nullptr);
  client.processRVDSampleSet(&target, collected, 0);
  drain(target, nullptr);
  for (const auto& item : collected) parseDescription(static_cast<const ZORRVDSample*>(item.get())->getText());
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ZORLock::init(), registerSampleTypes(), registerRemoteCollection(), true);
  (void)ready;
  if (size > 0 && data[0] >= 0x80) return answerSide(data + 1, size - 1);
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
