// A collector's batch comes from an unauthenticated peer. The input is cut
// into frames (a 4-byte big-endian length, then the body; a length past the
// end takes what is left), each run through the server's per-frame step as
// the record loop runs it. A batch that ends cleanly is then filed as a
// collection files it (abbreviations, summaries, every sample), each type
// present is asked for its current and historical samples, and anchors are
// aged by time. None of it may read past the input, leak or crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "appserver/ApplicationServer.h"
#include "platform/Ira.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "transport/Buffer.h"
#include "transport/Request.h"

namespace {

struct World {
  World() {
    ZORLock::init();
    env = std::make_unique<ZORAgentEnvironment>();
    registerSampleTypes();
  }
  std::unique_ptr<ZORAgentEnvironment> env;
};

unsigned countRow(ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase*) {
  if (sample) ++*reinterpret_cast<std::size_t*>(parms);
  return 0;
}

std::uint32_t big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  // The framework stand-in remembers every registration: forget them.
  IRA_TestReset();
  ZORReturnCode rc;
  std::unique_ptr<ZORApplicationServer> server(ZORApplicationServer::buildNew(
      "server1", "/opt/s", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::Active, rc, nullptr));
  if (!server) return 0;

  ZORApplicationServerBase::BatchState state;
  std::size_t replies = 0;
  const ZORApplicationServerBase::ReplySink reply = [&replies](const ZORRequest&) {
    ++replies;
    return 0u;
  };
  unsigned result = 0;
  std::size_t at = 0;
  while (at + 4 <= size && result == 0 && !state.ended) {
    std::size_t length = big32(data + at);
    at += 4;
    if (length > size - at) length = size - at;
    ZORBuffer body(std::string(reinterpret_cast<const char*>(data + at), length));
    at += length;
    result = server->processBatchFrame(body, state, reply);
  }
  if (result != 0) return 0;  // a failed batch files nothing

  std::set<int> types;
  for (const auto& sample : state.samples)
    if (sample) types.insert(sample->getSampleType());
  const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
  server->saveReceivedSamples(state.samples, &everything, 1);
  std::size_t rows = 0;
  for (int type : types) {
    const ZORResourceAnchor pattern(type, "");
    server->returnSamples(countRow, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 0);
    server->returnSamples(countRow, reinterpret_cast<ZORSampleCallbackParms*>(&rows), &pattern, 1);
  }
  for (auto source : {ZORSample::ResourceData, ZORSample::ProfilerData, ZORSample::WorkloadData,
                      ZORSample::GarbageCollection, ZORSample::OtherData})
    server->removeObsoleteResourceAnchorsByTime(source);
  return 0;
}
