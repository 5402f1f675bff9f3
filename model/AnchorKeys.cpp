#include "model/AnchorKeys.h"

#include <array>
#include <cstring>

#include "model/AnchorClassIds.h"
#include "model/ContainerAnchors.h"
#include "model/ProfilerAnchors.h"
#include "model/ResourceAnchor.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "transport/KeyedHash.h"

namespace {

namespace Id = ZORAnchorClassId;

template <class T>
const T& as(const ZORResourceAnchor& anchor) {
  return static_cast<const T&>(anchor);
}

void nameOnly(const ZORResourceAnchor& a, ZORAnchorKeys& k) { k.text[0] = a.getResourceName(); }

void nameAndSummary(const ZORResourceAnchor& a, ZORAnchorKeys& k) {
  k.text[0] = a.getResourceName();
  k.number[0] = as<ZORSummaryKeyedAnchor>(a).getSummaryKey();
}

// The base rule tests no class: a plain anchor equals the server's own of
// its type and name, both ways. So every class that keeps the rule is listed
// as a plain one is, with the id place a parent-only class may fill left 0,
// and equal anchors of two such classes digest alike.
void baseRule(const ZORResourceAnchor& a, ZORAnchorKeys& k) {
  k.text[0] = a.getResourceName();
  k.number[0] = 0;
}

void profilerSample(const ZORResourceAnchor& a, ZORAnchorKeys& k) {
  k.text[0] = a.getResourceName();
  k.number[0] = as<ZORProfilerSampleAnchor>(a).getId();
}

// Classes used only as parents answer the base's id, and their rules differ:
// the base's and a property's compare the name, the profiler-sample rule
// (kept by the workload-analysis parents) the id as well. No sample builds
// one; this keeps a table of them exact all the same.
void parentOnly(const ZORResourceAnchor& a, ZORAnchorKeys& k) {
  k.text[0] = a.getResourceName();
  const auto* profiler = dynamic_cast<const ZORProfilerSampleAnchor*>(&a);
  k.number[0] = profiler && !dynamic_cast<const ZORHXSKeyValuePropertyAnchor*>(&a) ? profiler->getId() : 0;
}

// The method anchor summed over threads (sample type 37) compares no thread
// number: equal anchors of that type may hold any.
constexpr ZORSample::SampleType MethodSummedOverThreads = 37;

// Each class with what its isEqual compares, in the order of its
// constructor's arguments where they are keys.
constexpr ZORAnchorClassKeys Classes[] = {
    {Id::ResourceAnchor, 1, 1, true, parentOnly},
    {Id::AppServerAnchor, 1, 1, true, baseRule},
    {Id::ContainerAnchor, 1, 1, true, nameAndSummary},
    {Id::ContainerTransactionAnchor, 1, 1, true, nameAndSummary},
    {Id::ObjectPoolAnchor, 1, 1, true, nameAndSummary},
    {Id::DBConnectionAnchor, 1, 1, true, nameAndSummary},
    {Id::EJBAnchor, 2, 0, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       k.text[0] = as<ZOREJBAnchor>(a).getContainerName();
       k.text[1] = a.getResourceName();
     }},
    {Id::EJBMethodAnchor, 3, 0, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& m = as<ZOREJBMethodAnchor>(a);
       k.text[0] = m.getContainerName();
       k.text[1] = m.getResourceName();
       k.text[2] = m.getMethodName();
     }},
    {Id::ApplicationAnchor, 2, 1, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& app = as<ZORApplicationAnchor>(a);
       k.text[0] = app.getVirtualHost();
       k.text[1] = app.getResourceName();
       k.number[0] = app.getSummaryKey();
     }},
    // The summary key of its application part is not compared.
    {Id::ServletAnchor, 4, 1, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& s = as<ZORServletAnchor>(a);
       k.text[0] = s.getVirtualHost();
       k.text[1] = s.getResourceName();
       k.text[2] = s.getServletName();
       k.text[3] = s.getJspPath();
       k.number[0] = s.getServletType();
     }},
    // The name is not compared.
    {Id::ThreadAnchor, 0, 2, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& t = as<ZORThreadAnchor>(a);
       k.number[0] = t.getId();
       k.number[1] = t.getThreadNumber();
     }},
    {Id::MethodAnchor, 3, 2, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& m = as<ZORMethodAnchor>(a);
       k.text[0] = m.getResourceName();
       k.text[1] = m.getFirstText();
       k.text[2] = m.getSecondText();
       k.number[0] = m.getId();
       k.number[1] = m.getSampleType() == MethodSummedOverThreads ? 0 : m.getThreadNumber();
     }},
    {Id::ContentionAnchor, 4, 2, true,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& c = as<ZORContentionAnchor>(a);
       k.text[0] = c.getResourceName();
       k.text[1] = c.getFirstText();
       k.text[2] = c.getSecondText();
       k.text[3] = c.getThirdText();
       k.number[0] = c.getId();
       k.number[1] = c.getThreadNumber();
     }},
    {Id::GCAnchor, 1, 1, true, profilerSample},
    {Id::ProfilerResourceAnchor, 1, 1, true, profilerSample},
    // The workload-analysis classes store their id but do not compare it.
    {Id::WorkloadDetailAnchor, 4, 3, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& w = as<ZORWorkloadDetailAnchor>(a);
       k.text[0] = w.getRequestName();
       k.text[1] = w.getRequestDetail();
       k.text[2] = w.getThirdText();
       k.text[3] = w.getFourthText();
       k.number[0] = w.getWorkloadType();
       k.number[1] = w.getDelayType();
       k.number[2] = static_cast<std::uint32_t>(w.getDetailClass());
     }},
    {Id::WorkloadSumAnchor, 2, 1, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& w = as<ZORWorkloadSumAnchor>(a);
       k.text[0] = w.getRequestName();
       k.text[1] = w.getRequestDetail();
       k.number[0] = w.getWorkloadType();
     }},
    {Id::HTTPAnchor, 2, 0, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       k.text[0] = a.getResourceName();
       k.text[1] = as<ZORHTTPAnchor>(a).getSecondText();
     }},
    {Id::DataSourceAnchor, 1, 0, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) { k.text[0] = as<ZORDataSourceAnchor>(a).getDataSource(); }},
    {Id::MQAccessAnchor, 2, 0, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& mq = as<ZORMQAccessAnchor>(a);
       k.text[0] = mq.getFirstText();
       k.text[1] = mq.getSecondText();
     }},
    {Id::PNXSummaryAnchor, 3, 0, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& p = as<ZORPNXSummaryAnchor>(a);
       k.text[0] = p.getFirstText();
       k.text[1] = p.getSecondText();
       k.text[2] = p.getThirdText();
     }},
    {Id::MethodSummaryAnchor, 3, 0, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& m = as<ZORMethodSummaryAnchor>(a);
       k.text[0] = m.getResourceName();
       k.text[1] = m.getFirstText();
       k.text[2] = m.getSecondText();
     }},
    {Id::AFDetailAnchor, 0, 2, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& d = as<ZORAFDetailAnchor>(a);
       k.number[0] = d.getId();
       k.number[1] = d.getSecond();
     }},
    {Id::GCDetailAnchor, 0, 3, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& d = as<ZORGCDetailAnchor>(a);
       k.number[0] = d.getId();
       k.number[1] = d.getSecond();
       k.number[2] = d.getThird();
     }},
    {Id::ServerRequestSummaryAnchor, 1, 0, true, nameOnly},
    {Id::AppSrvOverviewAnchor, 2, 1, false,
     [](const ZORResourceAnchor& a, ZORAnchorKeys& k) {
       const auto& o = as<ZORAppSrvOverviewAnchor>(a);
       k.text[0] = o.getFirstText();
       k.text[1] = o.getSecondText();
       k.number[0] = o.getId();
     }},
    {Id::HXSEnvVarsAnchor, 1, 0, false, nameOnly},
    {Id::HXSJavaPropertyAnchor, 1, 0, false, nameOnly},
    {Id::MessagesAnchor, 1, 1, true, baseRule},
    {Id::CacheAnchor, 1, 0, true, nameOnly},
    {Id::CacheTemplateAnchor, 1, 1, true, nameAndSummary},
    {Id::J2CPoolAnchor, 1, 1, true, nameAndSummary},
    {Id::ORBAnchor, 1, 0, true, nameOnly},
    {Id::ORBInterceptorAnchor, 1, 1, true, nameAndSummary},
    {Id::ServletSessionsAnchor, 1, 1, true, nameAndSummary},
    {Id::ThreadPoolAnchor, 1, 1, true, nameAndSummary},
    {Id::WLMClientAnchor, 1, 0, true, nameOnly},
    {Id::WLMServerAnchor, 1, 0, true, nameOnly},
    {Id::QZMailAnchor, 1, 1, true, baseRule},
    {Id::QZImapAnchor, 1, 1, true, baseRule},
    {Id::QZPopAnchor, 1, 1, true, baseRule},
    {Id::QZQueueManagerAnchor, 1, 1, true, baseRule},
};

// Class ids run from 0x7F82 to 0x7FF9: a direct index, built at compile time.
constexpr unsigned short LowestId = 0x7F82;
constexpr unsigned short HighestId = 0x7FF9;
constexpr std::size_t NoEntry = 0xFF;

constexpr auto buildIndex() {
  std::array<std::uint8_t, HighestId - LowestId + 1> index{};
  for (auto& place : index) place = NoEntry;
  for (std::size_t i = 0; i < std::size(Classes); ++i) {
    // A second entry for one id, or one outside the range, fails the build.
    if (Classes[i].classId < LowestId || Classes[i].classId > HighestId ||
        index[Classes[i].classId - LowestId] != NoEntry)
      throw "class id listed twice or out of range";
    index[Classes[i].classId - LowestId] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr auto Index = buildIndex();
static_assert(std::size(Classes) == 42, "every anchor class id has its entry");

void put(unsigned char*& at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

const ZORAnchorClassKeys* zorAnchorClassKeys(unsigned short classId) {
  if (classId < LowestId || classId > HighestId) return nullptr;
  const std::uint8_t at = Index[classId - LowestId];
  return at == NoEntry ? nullptr : &Classes[at];
}

const ZORAnchorClassKeys* zorAnchorClassList(int& count) {
  count = static_cast<int>(std::size(Classes));
  return Classes;
}

bool zorAnchorKeysOf(const ZORResourceAnchor& anchor, ZORAnchorKeys& keys) {
  const ZORAnchorClassKeys* entry = zorAnchorClassKeys(anchor.isA());
  if (!entry) return false;
  keys = ZORAnchorKeys{};
  keys.classId = entry->classId;
  keys.sampleType = anchor.getSampleType();
  entry->read(anchor, keys);
  return true;
}

// Each text's own keyed hash, then the numbers, hashed again: the texts'
// boundaries need no escaping and long texts are read once. The class id
// stays out, so rules without a class test (a plain anchor and the server's
// own of one type and name) hash alike.
std::uint64_t zorAnchorKeysDigest(const ZORAnchorKeys& keys) {
  const ZORAnchorClassKeys* entry = zorAnchorClassKeys(keys.classId);
  if (!entry) return 0;
  unsigned char area[8 * ZORAnchorKeys::kMaxTexts + 4 * ZORAnchorKeys::kMaxNumbers + 2];
  unsigned char* at = area;
  for (int i = 0; i < entry->texts; ++i) put(at, ZORKeyedHash::hash(keys.text[i]), 8);
  for (int i = 0; i < entry->numbers; ++i) put(at, keys.number[i], 4);
  put(at, static_cast<std::uint64_t>(entry->texts) << 4 | entry->numbers, 1);
  return ZORKeyedHash::hash(std::string_view(reinterpret_cast<const char*>(area), static_cast<std::size_t>(at - area)));
}

bool zorAnchorHasKeys(const ZORResourceAnchor& stored, const ZORAnchorKeys& keys) {
  if (keys.classId == 0 || stored.isA() != keys.classId) return false;
  const ZORAnchorClassKeys* entry = zorAnchorClassKeys(keys.classId);
  if (!entry) return false;
  if (entry->typeCompared && stored.getSampleType() != keys.sampleType) return false;
  ZORAnchorKeys own;
  entry->read(stored, own);
  for (int i = 0; i < entry->numbers; ++i)
    if (own.number[i] != keys.number[i]) return false;
  for (int i = 0; i < entry->texts; ++i)
    if (own.text[i] != keys.text[i]) return false;
  return true;
}
