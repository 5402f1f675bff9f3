// The member table of the sample family as the tests expect it: one row per
// class with its type, key counts, string keys in order, keyword rows,
// interval flag and anchor class, and a maker that builds the class without
// the factory (type 60 has no factory case). Written from the table, not from
// the classes, so a class that drifts from it fails.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/AnchorClassIds.h"
#include "samples/AppServerSample.h"
#include "samples/ApplicationSample.h"
#include "samples/CacheSamples.h"
#include "samples/ConnectionPoolSamples.h"
#include "samples/EJBSamples.h"
#include "samples/GCSamples.h"
#include "samples/HTTPSample.h"
#include "samples/KeyValueSamples.h"
#include "samples/QuaysteadSamples.h"
#include "samples/RequestDetailSamples.h"
#include "samples/ServletSessionsSample.h"
#include "samples/ThreadPoolSample.h"
#include "samples/WLMSamples.h"
#include "samples/WorkloadSamples.h"
#include "transport/Buffer.h"
#include "transport/KeyTable.h"

namespace samplestest {

namespace ids = ZORAnchorClassId;

struct Member {
  const char* name;
  int type;
  int numIntKeys;
  std::vector<int> stringKeys;
  int words;  // keyword rows without the closing row; 0: no table
  bool interval;
  unsigned short anchorId;  // 0: no anchor
  ZORSample* (*make)();
  const std::type_info& cls;
};

template <class T>
ZORSample* make() {
  return new T();
}

inline const std::vector<Member>& members() {
  static const std::vector<Member> table = {
      {"ZORAppServerSample", 1, 45, {5, 436}, 33, false, 0, make<ZORAppServerSample>, typeid(ZORAppServerSample)},
      {"ZORContainerSample", 2, 39, {6}, 50, false, ids::ContainerAnchor, make<ZORContainerSample>,
       typeid(ZORContainerSample)},
      {"ZORTransactionSample", 3, 28, {6}, 29, false, ids::ContainerTransactionAnchor, make<ZORTransactionSample>,
       typeid(ZORTransactionSample)},
      {"ZORObjectPoolSample", 4, 10, {6}, 15, false, ids::ObjectPoolAnchor, make<ZORObjectPoolSample>,
       typeid(ZORObjectPoolSample)},
      {"ZOREJBSample", 5, 26, {6, 7}, 42, false, ids::EJBAnchor, make<ZOREJBSample>, typeid(ZOREJBSample)},
      {"ZORDBConnectPoolSample", 7, 15, {8}, 19, false, ids::DBConnectionAnchor, make<ZORDBConnectPoolSample>,
       typeid(ZORDBConnectPoolSample)},
      {"ZORApplicationSample", 8, 10, {267, 9}, 13, false, ids::ApplicationAnchor, make<ZORApplicationSample>,
       typeid(ZORApplicationSample)},
      {"ZORServletSample", 9, 7, {267, 9, 270, 271}, 13, false, ids::ServletAnchor, make<ZORServletSample>,
       typeid(ZORServletSample)},
      {"ZORGarbageCollectionSample", 14, 12, {}, 0, true, ids::GCAnchor, make<ZORGarbageCollectionSample>,
       typeid(ZORGarbageCollectionSample)},
      {"ZORWorkloadSumSample", 31, 44, {701, 702}, 0, true, ids::WorkloadSumAnchor, make<ZORWorkloadSumSample>,
       typeid(ZORWorkloadSumSample)},
      {"ZORWorkloadDetailSample", 32, 11, {701, 702, 751, 752}, 0, true, ids::WorkloadDetailAnchor,
       make<ZORWorkloadDetailSample>, typeid(ZORWorkloadDetailSample)},
      {"ZORHTTPSample", 33, 9, {701, 702, 777, 771, 772, 774}, 0, true, ids::HTTPAnchor, make<ZORHTTPSample>,
       typeid(ZORHTTPSample)},
      {"ZORDataSourceDetSample", 34, 9, {8, 781, 782}, 0, true, ids::DataSourceAnchor,
       make<ZORDataSourceDetSample>, typeid(ZORDataSourceDetSample)},
      {"ZORMQAccessSample", 35, 11, {800, 801}, 0, true, ids::MQAccessAnchor, make<ZORMQAccessSample>,
       typeid(ZORMQAccessSample)},
      {"ZORAppServerOverviewSample", 39, 7, {830, 831, 832, 837, 838}, 0, true, ids::AppSrvOverviewAnchor,
       make<ZORAppServerOverviewSample>, typeid(ZORAppServerOverviewSample)},
      {"ZORHXSJavaPropertySample", 41, 1, {870, 871}, 0, false, ids::HXSJavaPropertyAnchor,
       make<ZORHXSJavaPropertySample>, typeid(ZORHXSJavaPropertySample)},
      {"ZORAFDetailSample", 53, 15, {1064}, 0, true, ids::AFDetailAnchor, make<ZORAFDetailSample>,
       typeid(ZORAFDetailSample)},
      {"ZORGCDetailSample", 54, 19, {}, 0, true, ids::GCDetailAnchor, make<ZORGCDetailSample>,
       typeid(ZORGCDetailSample)},
      {"ZORHXSEnvVarsSample", 55, 1, {870, 871}, 0, false, ids::HXSEnvVarsAnchor, make<ZORHXSEnvVarsSample>,
       typeid(ZORHXSEnvVarsSample)},
      {"AppServerCpuSample", 60, 1, {6}, 0, false, 0, make<AppServerCpuSample>, typeid(AppServerCpuSample)},
      {"ZORCacheSample", 67, 4, {6}, 5, false, ids::CacheAnchor, make<ZORCacheSample>, typeid(ZORCacheSample)},
      {"ZORCacheTemplateSample", 68, 18, {1205}, 19, false, ids::CacheTemplateAnchor,
       make<ZORCacheTemplateSample>, typeid(ZORCacheTemplateSample)},
      {"ZORJ2CPoolSample", 69, 17, {1245}, 18, false, ids::J2CPoolAnchor, make<ZORJ2CPoolSample>,
       typeid(ZORJ2CPoolSample)},
      {"ZORServletSessionsSample", 72, 21, {9}, 22, false, ids::ServletSessionsAnchor,
       make<ZORServletSessionsSample>, typeid(ZORServletSessionsSample)},
      {"ZORThreadPoolSample", 73, 9, {1295}, 10, false, ids::ThreadPoolAnchor, make<ZORThreadPoolSample>,
       typeid(ZORThreadPoolSample)},
      {"ZORWLMClientSample", 74, 4, {6}, 5, false, ids::WLMClientAnchor, make<ZORWLMClientSample>,
       typeid(ZORWLMClientSample)},
      {"ZORWLMServerSample", 75, 10, {6}, 11, false, ids::WLMServerAnchor, make<ZORWLMServerSample>,
       typeid(ZORWLMServerSample)},
      {"ZORServerRequestSummary", 76, 3, {}, 0, true, ids::ServerRequestSummaryAnchor,
       make<ZORServerRequestSummary>, typeid(ZORServerRequestSummary)},
      {"ZORQZMailSample", 77, 22, {}, 22, false, ids::QZMailAnchor, make<ZORQZMailSample>, typeid(ZORQZMailSample)},
      {"ZORQZImapSample", 78, 8, {}, 7, false, ids::QZImapAnchor, make<ZORQZImapSample>, typeid(ZORQZImapSample)},
      {"ZORQZPopSample", 79, 8, {}, 7, false, ids::QZPopAnchor, make<ZORQZPopSample>, typeid(ZORQZPopSample)},
      {"ZORQZQueueManagerSample", 80, 33, {}, 33, false, ids::QZQueueManagerAnchor, make<ZORQZQueueManagerSample>,
       typeid(ZORQZQueueManagerSample)},
  };
  return table;
}

// Registers every member the factory builds with the test's own makers, so
// frame tests do not depend on the start-up wiring (tested on its own).
inline void registerMembers() {
  for (const Member& m : members())
    if (m.type != 60) ZORSample::registerSampleClass(m.type, m.make);
}

// The class's numeric keys without time and duration.
inline std::vector<int> numericKeysOf(const ZORSample& sample) {
  std::vector<int> keys(static_cast<std::size_t>(sample.getNumNumericKeys()));
  sample.numericKeys(keys.data());
  return {keys.begin() + 2, keys.end()};
}

inline std::vector<int> stringKeysOf(const ZORSample& sample) {
  std::vector<int> keys(static_cast<std::size_t>(sample.getNumStringKeys()));
  sample.stringKeys(keys.data());
  return keys;
}

// Gives every key of the sample a value of its kind, derived from seed.
inline void fillEveryKey(ZORSample& sample, long long seed) {
  for (int key : numericKeysOf(sample)) {
    const int kind = zorKeyTableEntry(key).kind;
    if (kind == 5 || kind == 6)
      sample.saveStatInfoData(static_cast<unsigned>(key), static_cast<double>(seed * key), 3.0);
    else
      sample.saveNumericData(key, seed * 1000 + key);
  }
  for (int key : stringKeysOf(sample))
    sample.saveStringData(key, ("text " + std::to_string(key) + " " + std::to_string(seed)).c_str());
}

// What the sample holds, as comparable text: every numeric key's stored
// value or statistic pair, every string, time and duration.
inline std::string contents(const ZORSample& sample) {
  std::string out = std::to_string(sample.getSampleType()) + "|" + std::to_string(sample.getSampleTime()) + "|" +
                    std::to_string(sample.getDuration());
  for (int key : numericKeysOf(sample)) {
    const auto k = static_cast<unsigned>(key);
    out += "|" + std::to_string(key) + "=" + std::to_string(sample.getTotalCount(k)) + "," +
           std::to_string(sample.getTotalForStatinfo(k)) + "/" +
           std::to_string(sample.getTotalNumSamplesForStatinfo(k)) + "," + std::to_string(sample.getNumericData(key));
  }
  for (int key : stringKeysOf(sample)) out += "|" + std::to_string(key) + "'" + sample.getStringData(key) + "'";
  return out;
}

// The record as the agent would stream it.
inline std::string streamed(const ZORSample& sample) {
  ZORBuffer buffer;
  sample.stream(buffer);
  return buffer.bytes();
}

}  // namespace samplestest
