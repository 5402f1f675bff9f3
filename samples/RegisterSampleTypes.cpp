#include "samples/RegisterSampleTypes.h"

#include <memory>

#include "platform/Trace.h"
#include "samples/AppServerSample.h"
#include "samples/ApplicationSample.h"
#include "samples/CacheSamples.h"
#include "samples/ConnectionPoolSamples.h"
#include "samples/KeyValueSamples.h"
#include "samples/QuaysteadSamples.h"
#include "samples/RequestDetailSamples.h"
#include "samples/ServletSessionsSample.h"
#include "samples/ThreadPoolSample.h"
#include "samples/WLMSamples.h"
// ---- members of the EJB, workload and garbage-collection groups ----------
#include "samples/EJBSamples.h"
#include "samples/GCSamples.h"
#include "samples/HTTPSample.h"
#include "samples/WorkloadSamples.h"
// ---- end of those members ------------------------------------------------

static RAS1_Unit RAS1_unit{"ZORCRGST"};

namespace {

template <class T>
ZORSample* make() {
  return new T();
}

// A row names its class once: the type is the class's own constant, and
// registration checks that the built object answers it too.
template <class T>
constexpr ZORSampleTypeRow row() {
  return {T::Type, &make<T>};
}

// Type 60 (AppServerCpuSample) is deliberately absent: no path builds it.
constexpr ZORSampleTypeRow Rows[] = {
    row<ZORAppServerSample>(),
    // ---- EJB-based samples: types 2, 3, 4, 5 --------------------------
    row<ZORContainerSample>(),
    row<ZORTransactionSample>(),
    row<ZORObjectPoolSample>(),
    row<ZOREJBSample>(),
    // ---- end of the EJB-based samples ------------------------------------
    row<ZORDBConnectPoolSample>(),
    row<ZORApplicationSample>(),
    row<ZORServletSample>(),
    // ---- garbage-collection, workload and overview samples: types 14,
    // ---- 31, 32, 33, 39, 53, 54, 76 ----------------------------------------
    row<ZORGarbageCollectionSample>(),
    row<ZORWorkloadSumSample>(),
    row<ZORWorkloadDetailSample>(),
    row<ZORHTTPSample>(),
    row<ZORAppServerOverviewSample>(),
    row<ZORAFDetailSample>(),
    row<ZORGCDetailSample>(),
    row<ZORServerRequestSummary>(),
    // ---- end of the garbage-collection, workload and overview samples ------
    row<ZORDataSourceDetSample>(),
    row<ZORMQAccessSample>(),
    row<ZORHXSJavaPropertySample>(),
    row<ZORHXSEnvVarsSample>(),
    row<ZORCacheSample>(),
    row<ZORCacheTemplateSample>(),
    row<ZORJ2CPoolSample>(),
    row<ZORServletSessionsSample>(),
    row<ZORThreadPoolSample>(),
    row<ZORWLMClientSample>(),
    row<ZORWLMServerSample>(),
    row<ZORQZMailSample>(),
    row<ZORQZImapSample>(),
    row<ZORQZPopSample>(),
    row<ZORQZQueueManagerSample>(),
};

constexpr bool distinctTypes() {
  for (std::size_t i = 0; i < std::size(Rows); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (Rows[i].type == Rows[j].type) return false;
  return true;
}
static_assert(distinctTypes(), "a sample type is registered twice");

}  // namespace

std::span<const ZORSampleTypeRow> zorSampleTypeRows() { return Rows; }

bool registerSampleTypes() {
  bool all = true;
  for (const ZORSampleTypeRow& r : Rows) {
    const std::unique_ptr<ZORSample> probe(r.create());
    const ZORSample::SampleType answered = probe ? probe->getSampleType() : -1;
    if (answered != r.type) {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "The class for sample type %d answers sample type %d; sample type %d is not registered", r.type,
                    answered, r.type);
      all = false;
      continue;
    }
    if (!ZORSample::registerSampleClass(r.type, r.create)) all = false;
  }
  return all;
}
