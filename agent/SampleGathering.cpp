#include <strings.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/Agent.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "model/ServerResourceAnchors.h"
#include "platform/Ctira.h"
#include "platform/Framework.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "runtime/ProductEventCollector.h"

namespace {

RAS1_Unit RAS1_unit{"ZORAGETS"};

// Runs visit for every listed server, in list order, under the shared
// registry lock; 6 when the lock is refused (no walk, nothing to release).
// The hold is a guard's: a raise inside visit (a row that cannot be
// allocated) must not leave the registry locked.
template <class Visit>
unsigned forEachServer(ZORApplicationContext* registry, Visit&& visit) {
  if (!registry) return 0;
  const ZORLockGuard hold(registry->getLock(), ZORLock::Shared, ZORLock::Wait);
  if (!hold.held()) return ZORReturnCode::DeadlockAverted;
  const std::unique_ptr<ZORAppServerIterator> servers(registry->getAppServerIterator());
  while (ZORApplicationServerBase* server = (*servers)()) {
    if constexpr (std::is_invocable_v<Visit, ZORApplicationServerBase*, const ZORApplicationContext::ServerPin&>)
      visit(server, servers->pin());
    else
      visit(server);
  }
  return 0;
}

// The server registered under the subnode (compared ignoring case), pinned
// so a removal meanwhile cannot free it; null when there is none.
ZORApplicationContext::ServerPin serverOfSubnode(ZORApplicationContext* registry, const char* subnode) {
  return registry ? registry->pinAppServerMatchingSubnode(subnode) : nullptr;
}

// Waits for the tickets' collections with no place of those that reads
// answerable now need. With no place left to wait in, the request waits on
// its own only as long as peers that answer take, then gives up: false, and
// its caller refuses it.
// A request's tickets come in phases (one per pattern, see collect), all
// waited for within one place aside and one deadline.
class WaitAside {
 public:
  explicit WaitAside(ZOROnDemandWaits& waits) : waits_(waits) {}

  bool wait(std::vector<ZOROnDemandWaits::Ticket>& tickets) {
    if (std::none_of(tickets.begin(), tickets.end(), [](const auto& ticket) { return ticket.pending(); }))
      return true;
    if (!aside_) {
      aside_.emplace();
      // The first wait's deadline holds for the later phases too: a request
      // waits at most that long in all.
      const long limit = aside_->bounded() ? zor::framework::PeerWait::kHeldPlaceWaitMilliseconds.load()
                                           : ZOROnDemandWaits::kWaitMilliseconds.load();
      until_ = ZOROnDemandWaits::Clock::now() + std::chrono::milliseconds(std::max(0L, limit));
    }
    if (waits_.wait(tickets, until_) || !aside_->bounded()) return true;
    aside_->giveUp();
    return false;
  }

 private:
  ZOROnDemandWaits& waits_;
  std::optional<zor::framework::PeerWait> aside_;
  ZOROnDemandWaits::Clock::time_point until_;
};

// The collection round of the table request on this thread, if any.
thread_local const ZORAgent::CollectionRound* currentRound = nullptr;

}  // namespace

ZORAgent::CollectionRound::CollectionRound(ZORAgent& agent, const std::vector<std::string>& subnodes,
                                           const std::vector<const ZORResourceAnchor*>& patterns, _SampleType type,
                                           const ServerFilter& wanted) {
  for (const std::string& subnode : subnodes)
    if (Pin server = serverOfSubnode(agent.getRegistry(), subnode.c_str())) servers_.push_back(std::move(server));
  collect(agent, patterns, type, wanted);
  previous_ = std::exchange(currentRound, this);
}

ZORAgent::CollectionRound::CollectionRound(ZORAgent& agent, std::vector<Pin> servers,
                                           const std::vector<const ZORResourceAnchor*>& patterns, _SampleType type,
                                           const ServerFilter& wanted)
    : servers_(std::move(servers)) {
  collect(agent, patterns, type, wanted);
  previous_ = std::exchange(currentRound, this);
}

ZORAgent::CollectionRound::~CollectionRound() { currentRound = previous_; }

void ZORAgent::CollectionRound::collect(ZORAgent& agent, const std::vector<const ZORResourceAnchor*>& patterns,
                                        _SampleType type, const ServerFilter& wanted) {
  // Every server's collection starts before the request waits on any. A
  // table of two sample types asks each server for them in the table's
  // order, as one request after another would: the second pattern's
  // collections start once the first's have been waited for, within the
  // same deadline.
  WaitAside aside(agent.onDemand_);
  tickets_.reserve(servers_.size() * patterns.size());
  for (const ZORResourceAnchor* pattern : patterns) {
    if (!pattern) continue;
    const std::size_t first = tickets_.size();
    for (const Pin& server : servers_) {
      const ZORSample::SampleType sampleType = pattern->getSampleType();
      if ((wanted && !wanted(*server)) || server->runningBackgroundCollection(sampleType) ||
          (type == HistoricalData && !server->collectingHistoricalDataForSampleType(sampleType)))
        continue;
      entries_.push_back({server.get(), pattern, tickets_.size()});
      tickets_.push_back(agent.onDemand_.start(server, *pattern));
    }
    std::vector<ZOROnDemandWaits::Ticket> phase(std::make_move_iterator(tickets_.begin() + first),
                                                std::make_move_iterator(tickets_.end()));
    const bool waited = aside.wait(phase);
    std::move(phase.begin(), phase.end(), tickets_.begin() + first);
    if (!waited) {
      refused_ = true;
      return;
    }
  }
}

unsigned ZORAgent::CollectionRound::codeOf(const ZORApplicationServerBase* server,
                                           const ZORResourceAnchor* pattern) const {
  for (const Entry& entry : entries_)
    if (entry.server == server && entry.pattern && entry.pattern == pattern) return tickets_[entry.ticket].code();
  return 0;
}

unsigned ZORAgent::getSamples(SampleCallback callback, _sampleCallbackParms* parms, const char* subnode,
                              const ZORResourceAnchor* pattern, _SampleType type, _GetNewSample newSample) {
  ZORApplicationContext* registry = getRegistry();
  if (subnode && *subnode) {
    const ZORApplicationContext::ServerPin server = serverOfSubnode(registry, subnode);
    if (!server) return ZORReturnCode::AppServerNotFound;
    return getSamplesFromPinnedServer(server, callback, parms, pattern, type, newSample);
  }
  using Pin = ZORApplicationContext::ServerPin;
  // Every server's collection starts before the walk waits on any; the
  // wait holds no registry lock.
  std::vector<Pin> servers;
  if (const unsigned refused = forEachServer(registry, [&](ZORApplicationServerBase*, const Pin& server) {
        servers.push_back(server);
      }))
    return refused;
  std::optional<CollectionRound> round;
  if (newSample == 0 && pattern) round.emplace(*this, std::move(servers), std::vector{pattern}, type, nullptr);
  bool anyOk = false;
  unsigned lastError = 0;
  const unsigned refused = forEachServer(registry, [&](ZORApplicationServerBase*, const Pin& server) {
    const unsigned code = getSamplesFromPinnedServer(server, callback, parms, pattern, type, newSample);
    if (code == 0)
      anyOk = true;
    else
      lastError = code;
  });
  if (refused) return refused;
  if (anyOk) return 0;
  return lastError ? lastError : static_cast<unsigned>(ZORReturnCode::AppServerNotFound);
}

unsigned ZORAgent::getSamplesFromAppServer(ZORApplicationServerBase* server, SampleCallback callback,
                                           _sampleCallbackParms* parms, const ZORResourceAnchor* pattern,
                                           _SampleType type, _GetNewSample newSample) {
  return gatherFromServer(server, nullptr, callback, parms, pattern, type, newSample);
}

unsigned ZORAgent::getSamplesFromPinnedServer(const std::shared_ptr<ZORApplicationServerBase>& server,
                                              SampleCallback callback, _sampleCallbackParms* parms,
                                              const ZORResourceAnchor* pattern, _SampleType type,
                                              _GetNewSample newSample) {
  return gatherFromServer(server.get(), &server, callback, parms, pattern, type, newSample);
}

unsigned ZORAgent::gatherFromServer(ZORApplicationServerBase* server,
                                    const std::shared_ptr<ZORApplicationServerBase>* pin, SampleCallback callback,
                                    _sampleCallbackParms* parms, const ZORResourceAnchor* pattern, _SampleType type,
                                    _GetNewSample newSample) {
  if (!server || !pattern) return ZORReturnCode::AppServerNotFound;
  const bool history = type == HistoricalData;
  const ZORSample::SampleType sampleType = pattern->getSampleType();
  unsigned code = 0;
  const bool skipCollection = (history && !server->collectingHistoricalDataForSampleType(sampleType)) ||
                              server->runningBackgroundCollection(sampleType) || newSample != 0;
  if (!skipCollection) code = collectOnDemand(server, pin, *pattern);
  if (code == 0 || history) code = server->returnSamples(callback, parms, pattern, history ? 1 : 0);
  return code;
}

unsigned ZORAgent::collectOnDemand(ZORApplicationServerBase* server,
                                   const std::shared_ptr<ZORApplicationServerBase>* pin,
                                   const ZORResourceAnchor& pattern) {
  // The round of this request made or skipped this collection already; a
  // server it does not know (listed since) is answered from what is stored,
  // since the request may hold rows by now and must not wait with them.
  if (const CollectionRound* round = currentRound) return round->codeOf(server, &pattern);
  // Without a pin the server could go while a collection left behind runs.
  if (!pin || !*pin) return server->takeSample(&pattern);
  // An operator call waiting here leaves its place on the rows route to
  // others while it has built nothing; reads of other servers go on.
  std::vector<ZOROnDemandWaits::Ticket> tickets;
  tickets.push_back(onDemand_.start(*pin, pattern));
  if (!tickets.front().pending()) return tickets.front().code();
  WaitAside(onDemand_).wait(tickets);
  return tickets.front().code();
}

unsigned ZORAgent::getLogFileSamples(SampleCallback callback, _sampleCallbackParms* parms, const char* subnode) {
  const ZORApplicationContext::ServerPin server = serverOfSubnode(getRegistry(), subnode);
  if (!server) return ZORReturnCode::AppServerNotFound;
  if (auto* concrete = dynamic_cast<ZORApplicationServer*>(server.get())) concrete->returnLogFileSamples(callback, parms);
  return 0;
}

unsigned ZORAgent::getProductEventSamples(SampleCallback callback, _sampleCallbackParms* parms, const char*) {
  ZORProductEventCollector* events = getProductEventCollector();
  if (!events) return 0;
  events->forEachRecentSample([&](const ZORProductEventSample& event) { callback(parms, &event, nullptr); });
  return 0;
}

void ZORAgent::getWorkloadAnalysisMessages() {
  const ZORMessagesAnchor messages;
  using Pin = ZORApplicationContext::ServerPin;
  std::vector<Pin> servers;
  forEachServer(getRegistry(), [&](ZORApplicationServerBase*, const Pin& pin) { servers.push_back(pin); });
  // Started together and waited for together; servers that keep messages
  // fresh themselves are left out by the round.
  const CollectionRound round(*this, std::move(servers), {&messages}, CurrentData, nullptr);
}

void ZORAgent::removeObsoleteResourceAnchorsByTime(ZORSample::DataSource source) {
  forEachServer(getRegistry(),
                [&](ZORApplicationServerBase* server) { server->removeObsoleteResourceAnchorsByTime(source); });
}

void ZORAgent::errorGettingSamples(ctira& request, const ZORReturnCode& rc, const char* originNode,
                                   ZORSample::SampleType type) {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_DETAIL) || static_cast<unsigned>(rc) != ZORReturnCode::ResourceNotFound) return;
  const char* typeText = ZORSample::getSampleTypeInEnglish(type);
  std::string situation = request.situationName().substr(0, 32);
  while (!situation.empty() && situation.back() == ' ') situation.pop_back();
  std::string filters[4];
  request.ResetFilterIndex();
  FLT1_FILTERINFO* info = nullptr;
  for (int n = 0; n < 4 && request.GetFilterInfo(&info) == 0; ++n) {
    if (!info || !info->column || strcasecmp(info->column, "PARMA") == 0) continue;
    std::string& text = filters[n];
    text = std::string(info->column) + "=";
    // The value is exactly length bytes, never terminated; a negative
    // length or a short integer gives no value.
    if (info->length < 0 || !info->value) continue;
    if (info->type == kValueText) {
      text.append(info->value, static_cast<std::size_t>(info->length));
    } else if (info->type == kValueInteger && info->length >= 4) {
      std::int32_t value;
      std::memcpy(&value, info->value, sizeof value);
      char number[16];
      std::snprintf(number, sizeof number, "%li", static_cast<long>(value));
      text += number;
    }
  }
  RAS1_Printf(RAS1_unit, __LINE__,
              "Error getting samples.  RC=%i SampleType=%s SituationName=%s OriginNode=%s FilterInfo= %s %s %s %s",
              static_cast<int>(static_cast<unsigned>(rc)), typeText ? typeText : "", situation.c_str(),
              originNode ? originNode : "", filters[0].c_str(), filters[1].c_str(), filters[2].c_str(),
              filters[3].c_str());
}
