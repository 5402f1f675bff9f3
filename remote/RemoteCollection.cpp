/*
 * Installs the remote manager's creator in the proxy, then registers the factory for sample type
 * 81; only that registration's outcome is returned.
 */
#include "remote/RemoteCollection.h"

#include "platform/Trace.h"
#include "remote/RVDSample.h"
#include "remote/RemoteResourceManager.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCRMRG"};

bool registerRemoteCollection() {
  ZORResourceManagerProxy::installCreator([]() -> ZORResourceManagerProxy* { return new ZORRemoteResourceManager(); });
  return ZORSample::registerSampleClass(ZORRVDSample::Type, []() -> ZORSample* { return new ZORRVDSample(); });
}
