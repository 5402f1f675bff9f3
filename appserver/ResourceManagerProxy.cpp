#include "appserver/ResourceManagerProxy.h"

#include <atomic>

#include "appserver/ApplicationServerBase.h"

namespace {
std::atomic<ZORResourceManagerProxy::Creator> installedCreator{nullptr};

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

ZORResourceManagerProxy::EPMCollectionRequest::EPMCollectionRequest(std::uint64_t mask,
                                                                    ZORApplicationServerBase* server,
                                                                    const char* argument)
    : mask_(mask),
      serverName_(server ? server->getResourceName() : std::string()),
      argument_(textOf(argument)),
      server_(server) {}

ZORResourceManagerProxy::EPMEJBCollectionRequest::EPMEJBCollectionRequest(ZORApplicationServerBase* server,
                                                                          const char* name, const char* argument)
    : EPMCollectionRequest(Mask, server, argument), name_(textOf(name)) {}

ZORResourceManagerProxy::EPMApplicationCollectionRequest::EPMApplicationCollectionRequest(
    ZORApplicationServerBase* server, const char* name, const char* argument)
    : EPMCollectionRequest(Mask, server, argument), name_(textOf(name)) {}

ZORResourceManagerProxy::EPMServletCollectionRequest::EPMServletCollectionRequest(ZORApplicationServerBase* server,
                                                                                  const char* name,
                                                                                  const char* argument,
                                                                                  const char* name2,
                                                                                  const char* name3)
    : EPMCollectionRequest(Mask, server, argument), name_(textOf(name)), name2_(textOf(name2)), name3_(textOf(name3)) {}

ZORResourceManagerProxy* ZORResourceManagerProxy::getProxy() {
  const Creator create = installedCreator.load(std::memory_order_acquire);
  return create ? create() : nullptr;
}

ZORResourceManagerProxy::Creator ZORResourceManagerProxy::installCreator(Creator creator) {
  return installedCreator.exchange(creator, std::memory_order_acq_rel);
}

void ZORResourceManagerProxy::backgroundProcessing() { startupCompleted(0); }

ZORReturnCode ZORResourceManagerProxy::startProcessing(EPMCollectionRequest& request) {
  // No queue yet: nothing serves the request.
  request.setComplete(kNotActive);
  return kNotActive;
}

unsigned ZORResourceManagerProxy::createRVDClient(ZORApplicationServerBase*) { return 0; }
int ZORResourceManagerProxy::isThisPingExpected(ZORPingRequest*) { return 0; }
int ZORResourceManagerProxy::takeRemoteRVDSocket(ZORSocketConnection*, ZORPingRequest*) { return 0; }
unsigned ZORResourceManagerProxy::suspendCollectingResourceData(ZORApplicationServerBase*) { return 0; }
unsigned ZORResourceManagerProxy::resumeCollectingResourceData(ZORApplicationServerBase*) { return 0; }
