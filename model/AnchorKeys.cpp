#include "model/AnchorKeys.h"

#include "model/AnchorClassIds.h"
#include "model/AnchorTemplates.h"
#include "model/ContainerAnchors.h"
#include "model/ResourceAnchor.h"
#include "model/WorkloadAnchors.h"

namespace {

bool summaryKeyed(unsigned short classId) {
  switch (classId) {
    case ZORAnchorClassId::ContainerAnchor:
    case ZORAnchorClassId::DBConnectionAnchor:
    case ZORAnchorClassId::CacheTemplateAnchor:
    case ZORAnchorClassId::J2CPoolAnchor:
    case ZORAnchorClassId::ORBInterceptorAnchor:
    case ZORAnchorClassId::ServletSessionsAnchor:
    case ZORAnchorClassId::ThreadPoolAnchor:
      return true;
    default:
      return false;
  }
}

bool nameKeyed(unsigned short classId) {
  switch (classId) {
    case ZORAnchorClassId::CacheAnchor:
    case ZORAnchorClassId::ORBAnchor:
    case ZORAnchorClassId::WLMClientAnchor:
    case ZORAnchorClassId::WLMServerAnchor:
      return true;
    default:
      return false;
  }
}

}  // namespace

unsigned zorAnchorKeysHash(const ZORAnchorKeys& keys) {
  if (keys.classId == ZORAnchorClassId::ServletAnchor)
    return ZORResourceAnchor::createHashKey(keys.text[1]) ^ ZORResourceAnchor::createHashKey(keys.text[2]);
  if (keys.classId == ZORAnchorClassId::WorkloadSumAnchor)
    return ZORResourceAnchor::createHashKey(keys.text[0]) ^ ZORResourceAnchor::createHashKey(keys.text[1]);
  return ZORResourceAnchor::createHashKey(keys.text[0]);
}

bool zorAnchorHasKeys(const ZORResourceAnchor& stored, const ZORAnchorKeys& keys) {
  if (keys.classId == 0 || stored.isA() != keys.classId) return false;
  if (keys.classId == ZORAnchorClassId::ServletAnchor) {
    const auto& servlet = static_cast<const ZORServletAnchor&>(stored);
    return servlet.getServletType() == keys.number && servlet.getServletName() == keys.text[2] &&
           servlet.getJspPath() == keys.text[3] && servlet.getVirtualHost() == keys.text[0] &&
           servlet.getResourceName() == keys.text[1] && servlet.getSampleType() == keys.sampleType;
  }
  if (keys.classId == ZORAnchorClassId::WorkloadSumAnchor) {
    const auto& workload = static_cast<const ZORWorkloadSumAnchor&>(stored);
    return workload.getWorkloadType() == keys.number && workload.getRequestName() == keys.text[0] &&
           workload.getRequestDetail() == keys.text[1];
  }
  if (summaryKeyed(keys.classId)) {
    const auto& keyed = static_cast<const ZORSummaryKeyedAnchor&>(stored);
    return keyed.getSummaryKey() == keys.number && keyed.getResourceName() == keys.text[0] &&
           keyed.getSampleType() == keys.sampleType;
  }
  if (nameKeyed(keys.classId))
    return stored.getResourceName() == keys.text[0] && stored.getSampleType() == keys.sampleType;
  return false;
}
