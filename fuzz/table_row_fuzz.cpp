// The row fills of the sampled tables on samples from an unauthenticated
// collector or remote client. Input: byte 1 picks the table, byte 2 is the
// capture percent (signed), byte 3 picks the platform (bit 0: "hxs61.0.2",
// else "hxs70.0.1"), byte 4 is a name budget (signed); then two sample bodies,
// each behind a 4-byte big-endian length. A body of another type than the
// table's is skipped. The second sample is rated against the first and
// filled into a row; the short workload name runs on its texts with the
// budget. No sanitizer finding; text columns hold valid UTF-8 and then blanks
// when the texts were valid; the name fits its budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "appserver/ApplicationServer.h"
#include "platform/Ctira.h"
#include "platform/Ira.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "samples/RegisterSampleTypes.h"
#include "tables/agents/TableAgents.h"
#include "tables/agents/TableSpecials.h"
#include "tables/generated/Catalogues.h"
#include "transport/Buffer.h"
#include "transport/Sample.h"

namespace {

struct World {
  World() {
    ZORLock::init();
    env = std::make_unique<ZORAgentEnvironment>();
    registerSampleTypes();
  }
  std::unique_ptr<ZORAgentEnvironment> env;
};

// A server whose capture percent is set, as its collector's answer sets it.
class FixedPercentServer : public ZORApplicationServer {
 public:
  FixedPercentServer(const char* platform, int percent)
      : ZORApplicationServer("server1", "/opt/s", "/w", "srv1:host1:ZORS", platform, "en_US", nullptr,
                             ZORApplicationServerBase::SupportedServer, nullptr, 0),
        percent_(percent) {}
  int getRequestCapturePercent() const override { return percent_; }

 private:
  int percent_;
};

std::uint32_t big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Lead and continuation bytes in their places (the cut's concern).
bool validUtf8(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(p[i]);
    std::size_t more = 0;
    if (c < 0x80) more = 0;
    else if ((c >> 5) == 6) more = 1;
    else if ((c >> 4) == 14) more = 2;
    else if ((c >> 3) == 30) more = 3;
    else return false;
    if (more > n - i - 1) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// A field is the text's valid head followed only by blanks.
bool validThenBlanks(const char* field, std::size_t width) {
  std::size_t end = width;
  while (end > 0 && field[end - 1] == ' ') --end;
  return validUtf8(field, end);
}

std::unique_ptr<ZORSample> nextSample(const std::uint8_t*& data, std::size_t& size) {
  if (size < 4) return nullptr;
  std::size_t length = big32(data);
  data += 4;
  size -= 4;
  if (length > size) length = size;
  ZORBuffer body(std::string(reinterpret_cast<const char*>(data), length));
  data += length;
  size -= length;
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(body));
  auto* sample = dynamic_cast<ZORSample*>(record.get());
  if (!sample) return nullptr;
  record.release();
  return std::unique_ptr<ZORSample>(sample);
}

bool textsValid(const ZORSample& sample) {
  for (int key : {6, 7, 8, 701, 702, 751, 752, 781, 782, 800, 801, 1245, 1295}) {
    const std::string text = sample.getStringData(key);
    if (!validUtf8(text.data(), text.size())) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 4) return 0;
  const auto fillers = zorRowFillers();
  const ZORRowFiller& filler = fillers[data[0] % fillers.size()];
  const int percent = static_cast<std::int8_t>(data[1]);
  const char* platform = (data[2] & 1) ? "hxs61.0.2" : "hxs70.0.1";
  const int budget = static_cast<std::int8_t>(data[3]);
  data += 4;
  size -= 4;

  auto server = std::make_unique<FixedPercentServer>(platform, percent);

  std::unique_ptr<ZORSample> first = nextSample(data, size);
  std::unique_ptr<ZORSample> second = nextSample(data, size);
  auto ofTable = [&](const std::unique_ptr<ZORSample>& s) {
    return s && (s->getSampleType() == filler.sampleTypes[0] ||
                 (filler.sampleTypes[1] != 0 && s->getSampleType() == filler.sampleTypes[1]));
  };
  if (!ofTable(second)) return 0;
  if (ofTable(first) && first->getSampleType() == second->getSampleType()) second->calculateRates(first.get());

  std::vector<char> row(filler.rowBytes, 0);
  filler.fill(row.data(), *second, *server, "host1");

  if (textsValid(*second) && server->getServerName() == "server1") {
    for (const auto& table : zor::tables::kTableList) {
      if (std::string(table.name) != filler.table) continue;
      for (std::size_t c = 0; c < table.columnCount; ++c) {
        const auto& column = table.columns[c];
        if (column.type == kColumnInteger || std::string(column.name) == "originnode") continue;
        if (!validThenBlanks(row.data() + column.offset, column.length)) std::abort();
      }
    }
  }

  for (auto [name, detail] : {std::pair{701, 702}, std::pair{751, 752}}) {
    const std::string made = zor::agents::createWorkloadName(second->getStringData(name), second->getStringData(detail),
                                                             second->getNumericData(700), budget);
    if (static_cast<long long>(made.size()) > (budget > 0 ? budget : 0)) std::abort();
  }
  return 0;
}
