// The collection road of ZORApplicationServerBase: on-demand decisions,
// polls, the batch of records a collector answers with, filing samples
// under their anchors and handing them out again.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appserver/ApplicationServerBase.h"
#include "appserver/FrameBytesDraw.h"
#include "appserver/RefusedPingLimiter.h"
#include "appserver/ServerMessages.h"
#include "model/AnchorKeys.h"
#include "model/KeyValueBaseSample.h"
#include "platform/Trace.h"
#include "runtime/KeptMemory.h"
#include "runtime/Log.h"
#include "runtime/Time.h"
#include "transport/Buffer.h"
#include "transport/CollectWorkload.h"
#include "transport/KeyValueSet.h"
#include "transport/MessageSample.h"
#include "transport/PollRequest.h"
#include "transport/Response.h"
#include "transport/SampleStringKeys.h"
#include "transport/SocketConnection.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCASCL"};

std::int64_t agentNow() { return static_cast<std::int64_t>(ZORTime::now().value()); }

// A peer can end a batch at the process budget as often as it polls: the
// first refusal of a minute is traced, then one line counts the others.
// Never destroyed, so its timer may still write during the process's exit.
std::atomic<long> budgetLinesSkew{0};  // seconds; tests move it on

ZORMinuteTraceLimiter& budgetLines() {
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit,
      {"batches were ended at the process's budget of batch bytes in the last minute "
       "(their collectors' drops and returns not traced)"},
      [] { return std::chrono::steady_clock::now() + std::chrono::seconds(budgetLinesSkew.load()); });
  return *lines;
}

std::uint32_t big32(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// ---- Requests for the profiler thread -------------------------------------------

void ZORApplicationServerBase::CollectProfilerSampleRequest::process(ZORApplicationServerBase& server) {
  post(server.takeSampleFromProfiler(pattern_));
}

void ZORApplicationServerBase::TestConnectionRequest::process(ZORApplicationServerBase& server) {
  post(server.testConnectivity());
}

unsigned ZORApplicationServerBase::nextCollectionId() {
  unsigned id = ++collectionSequence_;
  if (id == 0) id = ++collectionSequence_;
  return id;
}

unsigned ZORApplicationServerBase::nextProfilerCollectionId() {
  const unsigned id = nextCollectionId();
  profilerCollectionId_.store(id);
  return id;
}

// ---- On-demand collection -------------------------------------------------------

bool ZORApplicationServerBase::isObtainedFromProfiler(ZORSample::SampleType type) {
  const auto source = ZORSample::getDataSource(type);
  return source == ZORSample::ProfilerData || source == ZORSample::WorkloadData ||
         source == ZORSample::GarbageCollection;
}

bool ZORApplicationServerBase::runningBackgroundProfilerCollection() {
  return hasProfilerMonitorThread() && requestPollInterval_ != 0;
}

bool ZORApplicationServerBase::runningBackgroundCollection(ZORSample::SampleType type) {
  if (collectOnDemandOnly(type)) return false;
  return isObtainedFromProfiler(type) ? runningBackgroundProfilerCollection() : runningBackgroundEPMCollection() != 0;
}

int ZORApplicationServerBase::collectOnDemandOnly(ZORSample::SampleType type) const {
  const auto mask = static_cast<std::uint64_t>(ZORPollRequest::getPollType(type));
  const auto low = static_cast<std::uint32_t>(mask);
  const auto high = static_cast<std::uint32_t>(mask >> 32);
  return (low & ~0x1A01000U) == 0 && (high & 0x7U) == 0 ? 1 : 0;
}

bool ZORApplicationServerBase::findCachedSampleRequest(const ZORResourceAnchor& pattern, int limit) {
  const std::int64_t now = agentNow();
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  for (auto it = cachedRequests_.begin(); it != cachedRequests_.end();) {
    const std::int64_t age = now - it->getTime();
    if (age > limit) {
      it = cachedRequests_.erase(it);
      continue;
    }
    if (pattern.doesItMatch(it->getPattern())) return true;
    ++it;
  }
  return false;
}

void ZORApplicationServerBase::defineCachedSampleRequest(const ZORResourceAnchor& pattern) {
  const std::size_t bytes = pattern.keyTextBytes();
  // Too large to keep within a server's share: its reads collect each time.
  if (bytes > kMaxCachedRequestBytes) return;
  const std::int64_t now = agentNow();
  // Past both age limits no read can use a request any more; the lists are
  // otherwise only swept by reads of the same server.
  const std::int64_t oldest = now - std::max(requestAgeLimit_, resourceAgeLimit_);
  ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
  std::erase_if(cachedRequests_, [&](const CachedSampleRequest& cached) { return cached.getTime() < oldest; });
  std::size_t held = 0;
  for (const CachedSampleRequest& cached : cachedRequests_) held += cached.getPattern().keyTextBytes();
  // Oldest first: the list is in the order the requests were made.
  while (!cachedRequests_.empty() &&
         (cachedRequests_.size() >= kMaxCachedRequests || held + bytes > kMaxCachedRequestBytes)) {
    held -= cachedRequests_.front().getPattern().keyTextBytes();
    cachedRequests_.pop_front();
  }
  cachedRequests_.emplace_back(now, pattern);
}

ZORReturnCode ZORApplicationServerBase::takeSample(const ZORResourceAnchor* pattern) {
  if (excluded_) return RcExcluded;
  if (getStatus() != Active || !pattern) return 0;
  const int limit = getMinSamplingInterval(pattern->getSampleType());
  if (limit != 0 && findCachedSampleRequest(*pattern, limit)) return 0;
  const ZORReturnCode rc = isObtainedFromProfiler(pattern->getSampleType()) ? getOnDemandProfilerSamples(pattern)
                                                                            : takeSampleFromEPM(pattern);
  if (rc == 0 && limit != 0) defineCachedSampleRequest(*pattern);
  return rc;
}

ZORReturnCode ZORApplicationServerBase::getOnDemandProfilerSamples(const ZORResourceAnchor* pattern) {
  // A pattern that adds poll parameters of its own asks for a poll of its own.
  const bool shareable = pattern && !std::unique_ptr<ZORKeyValueSet>(pattern->getAdditionalPollParameters());
  std::shared_ptr<SharedCollection> mine;
  std::shared_ptr<SharedCollection> joined;
  if (shareable) {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    std::erase_if(sharedCollections_, [](const std::shared_ptr<SharedCollection>& collection) {
      std::lock_guard ended(collection->mutex);
      return collection->done;
    });
    for (const auto& collection : sharedCollections_)
      if (collection->type == pattern->getSampleType()) joined = collection;
    if (!joined) {
      mine = std::make_shared<SharedCollection>(pattern->getSampleType());
      sharedCollections_.push_back(mine);
    }
  }
  if (joined) {
    std::unique_lock ended(joined->mutex);
    joined->ended.wait(ended, [&] { return joined->done; });
    return joined->code;
  }

  // Ends the shared collection on every way out, a raise included, so that
  // no waiter is left behind.
  struct Finish {
    std::shared_ptr<SharedCollection> collection;
    unsigned code = RcNotCollecting;
    ~Finish() {
      if (!collection) return;
      {
        std::lock_guard ended(collection->mutex);
        collection->done = true;
        collection->code = code;
      }
      collection->ended.notify_all();
    }
  } finish{mine};
  CollectProfilerSampleRequest request(pattern);
  const ZORReturnCode rc = submitAsynchronousRequest(&request);
  finish.code = rc;
  return rc;
}

namespace {

struct PollMask {
  std::uint32_t typeMask;
  int pollType;
};

PollMask pollMaskFor(ZORSample::SampleType type) {
  switch (type) {
    case 10:
      return {0x200, 0};
    case 11:
    case 37:
      return {0x400, 0};
    case 12:
      return {0x800, 0};
    case 14:
    case 53:
    case 54:
      return {0x2000, 0};
    case 55:
    case 66:
    case 76:
      return {0x100000, 0};
    case 62:
      return {0x2000000, 0};
    case 997:
      return {0xFE5FEFFFU, 7};
    case 999:
      return {0xFFFFFFFFU, 7};
    default:
      if ((type >= 31 && type <= 36) || (type >= 38 && type <= 47)) return {0x100000, 0};
      return {0, 0};
  }
}

}  // namespace

ZORReturnCode ZORApplicationServerBase::takeSampleFromProfiler(const ZORResourceAnchor* pattern) {
  const int requestData = CollectingRequestData();
  const int gcData = collectingGCData();
  if (!requestData && !gcData) return RcNotCollecting;
  const ZORSample::SampleType type = pattern ? pattern->getSampleType() : kAllTypesPoll;
  const PollMask selected = pollMaskFor(type);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    RAS1_Printf(RAS1_unit, __LINE__, "PollType %d\n TypeMask %X", selected.pollType, selected.typeMask);
  const std::uint32_t collection = (requestData ? 0x100000U : 0U) | (gcData ? 0x2000U : 0U);
  const std::uint32_t mask = selected.typeMask & collection;
  if (mask == 0) return RcNotCollecting;
  ZORPollRequest poll(static_cast<long long>(mask | 0x20C0000U), "", "", "", "", "", "", 0);
  if (pattern) {
    if (std::unique_ptr<ZORKeyValueSet> extra{pattern->getAdditionalPollParameters()}) poll.save(*extra);
  }
  return obtainSamplesFromProfiler(poll, pattern);
}

ZORReturnCode ZORApplicationServerBase::obtainSamplesFromProfiler(ZORPollRequest&, const ZORResourceAnchor*) {
  return 0;
}

// ---- The batch --------------------------------------------------------------------

long long ZORApplicationServerBase::steadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void ZORApplicationServerBase::advanceBudgetLinesClock(long seconds) {
  budgetLinesSkew.fetch_add(seconds);
  budgetLines().closeEndedMinutes();
}

ZORReturnCode ZORApplicationServerBase::collectDataFromProfilerSocket(ZORSocketConnection* socket, ZORPollRequest& poll,
                                                                       SampleList& samples, BatchBytesHold* held) {
  if (!socket) return RcSocketClosed;
  unsigned rc = poll.send(*socket);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxBatchSeconds.load());
  BatchState state;
  const ReplySink reply = [socket](const ZORRequest& answer) { return answer.send(*socket); };
  {
    // A request to end this batch, made on another server's thread,
    // interrupts the socket, so a silent collector gives its bytes back at
    // once. Cleared on every way out, while the caller's connection lock
    // still keeps the socket.
    struct Wake {
      BatchBytesHold& held;
      ~Wake() { held.wakeBy(nullptr); }
    } wake{state.held};
    state.held.wakeBy(socket);
    // Each frame's body draws on the batch as its buffer grows, before the
    // memory is taken: a collector that sends half of a large frame and
    // holds keeps only what the batch was granted.
    ZORFrameBytesDraw frames(state.held, [this, &state](std::size_t bytes) { return chargeBatch(state.held, bytes); });
    const ZORFrameBudgetScope drawing(*socket, frames);
    while (rc == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        RAS1_Printf(RAS1_unit, __LINE__, "Batch of application server %s ended: longer than %ld seconds",
                    getServerName().c_str(), kMaxBatchSeconds.load());
        rc = RcSocketTimedOut;
        break;
      }
      long timeout = socketReceiveTimeout_ > 0 ? std::min<long>(socketReceiveTimeout_, left.count()) : left.count();
      ZORReturnCode received;
      std::unique_ptr<ZORBuffer> frame(socket->receive(received, timeout));
      if (!frame) {
        if (received != 0) rc = received;
        continue;
      }
      state.frameDrawn = frames.takeFrame();
      rc = processBatchFrame(*frame, state, reply);
      // The frame goes, and with it what its decode drew beyond the rule
      // the batch keeps (the frame's charge, or what its sample holds).
      frame.reset();
      state.held.putBack(std::exchange(state.decodeDrawn, 0));
      if (state.ended) break;
    }
  }
  // Asked to end while it was read: its socket is shut down, whatever the
  // read made of it, so it ends at the budget (and its collector drops).
  if (rc != RcBatchBudget && state.held.askedToEnd()) {
    rc = batchEndedAtBudget(state.held);
    state.samples.clear();
  }
  samples = std::move(state.samples);
  if (held) *held = std::move(state.held);
  return rc;
}

unsigned ZORApplicationServerBase::batchEndedAtBudget(const BatchBytesHold& held) {
  // The collector is dropped and comes back at once, as often as it is
  // polled: the first such cycle of a minute is traced whole, the lines
  // of the others are counted.
  const bool first = budgetLines().note(0) == 1;
  quietBudgetCycleUntil_.store(first ? 0 : steadyMilliseconds() + 60'000);
  if (first)
    RAS1_Printf(RAS1_unit, __LINE__,
                "Batch of application server %s ended at the process's budget of %zu batch bytes: %s; "
                "further batches ended at it are counted once a minute",
                getServerName().c_str(), kMaxBatchBytesTotal.load(), ZORBatchBytesHold::reasonOf(held.refusal()));
  return RcBatchBudget;
}

unsigned ZORApplicationServerBase::chargeBatch(BatchBytesHold& held, std::size_t bytes) {
  // The hold counts every byte charged to this batch, and only those.
  if (held.bytes() + bytes > kMaxBatchBytes.load()) {
    RAS1_Printf(RAS1_unit, __LINE__, "Batch of application server %s ended: its records hold more than %zu bytes",
                getServerName().c_str(), kMaxBatchBytes.load());
    return RcInvalidData;
  }
  return held.take(bytes) ? 0 : batchEndedAtBudget(held);
}

unsigned ZORApplicationServerBase::processBatchFrame(ZORBuffer& body, BatchState& state, const ReplySink& reply) {
  ++state.records;
  if (state.records > kMaxBatchSamples.load()) {
    RAS1_Printf(RAS1_unit, __LINE__, "Batch of application server %s ended: more than %zu records",
                getServerName().c_str(), kMaxBatchSamples.load());
    return RcInvalidData;
  }
  // Every frame is charged as it is read, those of skipped types too: the
  // blocks its body drew while it was read, which stay its charge, or its
  // bytes when it drew less (a frame read without a budget). A sample the
  // batch keeps is charged what it holds once decoded, below.
  const std::size_t drawn = std::exchange(state.frameDrawn, 0);
  const std::size_t frameBytes = std::max(body.bytes().size(), drawn);
  if (frameBytes > drawn) {
    if (const unsigned rc = chargeBatch(state.held, frameBytes - drawn); rc != 0) return rc;
  }
  // The decode copies the frame's texts out while the frame is still
  // held, so frame and sample live together: what it can take is drawn
  // before, and given back once the frame is freed (the caller does).
  const std::size_t decoding = ZORTransportableData::decodeBytesBound(body);
  if (decoding != 0) {
    if (const unsigned rc = chargeBatch(state.held, decoding); rc != 0) return rc;
    state.decodeDrawn = decoding;
  }
  ZORTransportableData::NoRecordReason why = ZORTransportableData::RecordBuilt;
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(body, &why));
  if (!record) {
    const std::string& bytes = body.bytes();
    if (why == ZORTransportableData::UnknownRecordType && bytes.size() >= 8 &&
        ((static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3])) ==
            ZORTransportableData::Sample) {
      // A well-framed sample of a type this agent does not keep: skipped,
      // the batch goes on.
      const std::uint32_t type = big32(bytes, 4);
      bool& traced = type == 17 ? state.tracedType17 : state.tracedType18;
      if ((type != 17 && type != 18) || !traced) {
        if (type == 17 || type == 18) traced = true;
        if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
          RAS1_Printf(RAS1_unit, __LINE__, "Sample type %u from application server %s skipped", type,
                      getServerName().c_str());
      }
      return 0;
    }
    RAS1_Printf(RAS1_unit, __LINE__, "Undecodable record from application server %s (reason %d)",
                getServerName().c_str(), static_cast<int>(why));
    return RcInvalidData;
  }
  if (record->getDataType() == ZORTransportableData::Request) {
    const auto* request = static_cast<const ZORRequest*>(record.get());
    if (request->getRequestType() != ZORRequest::Ping) return RcInvalidData;
    ZORResponse answer(1, 0, nullptr);
    answer.setCorrelatorId(request->getCorrelatorId());
    return reply ? reply(answer) : 0;
  }
  if (record->getDataType() != ZORTransportableData::Sample) return RcInvalidData;
  std::unique_ptr<ZORSample> sample(static_cast<ZORSample*>(record.release()));
  switch (sample->getSampleType()) {
    case kEndOfBatch:
      if (state.envVariables) processEnvVariablesFromSample();
      if (state.jvmProperties) processJVMPropertiesFromSample();
      state.ended = true;
      return 0;
    case 17:
    case 18:
      return 0;
    case 59:
      saveStringAbbreviationSample(static_cast<const ZORStringAbbreviationSample&>(*sample));
      return 0;
    case 62:
      processMessageSample(static_cast<const ZORMessageSample&>(*sample));
      return 0;
    case 55:
      state.envVariables = true;
      addEnvVariableFromSample(sample.get());
      break;
    case 41:
      state.jvmProperties = true;
      addJVMPropertyFromSample(sample.get());
      break;
    default:
      break;
  }
  // Kept until the batch is filed: what the sample and its place in the
  // list hold, which for most types is many times its frame.
  const std::size_t held = sample->heldBytes() + kListBytesPerSample;
  if (held > frameBytes) {
    if (const unsigned rc = chargeBatch(state.held, held - frameBytes); rc != 0) return rc;
  }
  state.samples.push_back(std::move(sample));
  return 0;
}

// ---- Filing and handing out ----------------------------------------------------------

void ZORApplicationServerBase::saveSample(ZORSample* received, int saveType, unsigned collectionId) {
  std::unique_ptr<ZORSample> sample(received);
  if (!sample) return;
  {
    ZORAutoLock hold(serverLock_, ZORLock::Exclusive);
    fileSample(std::move(sample), saveType, collectionId);
  }
  if (ResourceAnchorTable::roomWanted()) giveBackRoomOfDisconnectedServers();
}

namespace {

// Saves the sample in the anchor, which was charged beforehand what the save
// leaves it holding with the sample as it came. A sample the anchor keeps is
// copied at its own size into kept memory (ZORKeptMemory), which holds no
// more: the charge then comes down to what the anchor holds. Checked builds
// hold the forecast to what the save left: a charge below what an anchor
// keeps would let the byte budget be passed unseen.
void saveCharged(ZORResourceAnchorTable& table, ZORResourceAnchor& anchor, std::unique_ptr<ZORSample> sample,
                 int saveType, unsigned collectionId) {
  if (saveType == 0)
    anchor.saveNewSample(sample.release(), collectionId);
  else
    anchor.saveNewHistoricalSample(sample.release());
  const std::size_t held = ZORResourceAnchorTable::bytesHeld(anchor);
  assert(held <= anchor.getBudgetBytes());
  if (held < anchor.getBudgetBytes()) table.recharge(anchor, held);
}

}  // namespace

void ZORApplicationServerBase::fileSample(std::unique_ptr<ZORSample> sample, int saveType, unsigned collectionId) {
  // What this leaves (a new anchor, its place in the table, the sample it
  // keeps) outlives the batch the sample came in.
  const ZORKeptMemory::Scope kept;
  // Most samples find their anchor stored: look it up by the sample's own
  // texts, and build an anchor only for a new resource.
  ZORAnchorKeys keys;
  if (sample->getAnchorKeys(keys)) {
    if (ZORResourceAnchor* stored = anchors_.find(keys)) {
      storeIn(*stored, std::move(sample), saveType, collectionId);
      return;
    }
  }
  // The anchor copies the key texts it keeps out of the sample before the
  // table charges it: that moment is drawn on, for the sample's texts,
  // which hold at least those copies and at most what the insert draws.
  // The insert draws only the rest, so nothing is counted twice; a refused
  // one gives the draw back.
  struct KeyCopies {
    KeyCopies(ResourceAnchorTable::Account& drawnOn, std::size_t drawn) : account(drawnOn), bytes(drawn) {}
    KeyCopies(const KeyCopies&) = delete;
    KeyCopies& operator=(const KeyCopies&) = delete;
    ~KeyCopies() { account.give(0, bytes); }
    ResourceAnchorTable::Account& account;
    std::size_t bytes;
  };
  const std::size_t keyTexts = sample->textBytes(ZORTextMeasure::Heap);
  if (const auto why = anchors_.account().take(0, keyTexts); why != ResourceAnchorTable::Taken) {
    traceDropped(why, "new resources");
    return;
  }
  std::optional<KeyCopies> keyCopies(std::in_place, anchors_.account(), keyTexts);
  std::unique_ptr<ZORResourceAnchor> candidate(sample->getResourceAnchor());
  if (!candidate) {
    RAS1_Printf(RAS1_unit, __LINE__, "Sample type %d of application server %s has no anchor: dropped",
                sample->getSampleType(), getServerName().c_str());
    return;
  }
  if (!ResourceAnchorTable::isStorableType(candidate->getSampleType())) {
    RAS1_Printf(RAS1_unit, __LINE__, "Anchor of sample type %d of application server %s cannot be stored: dropped",
                candidate->getSampleType(), getServerName().c_str());
    return;
  }
  if (ZORResourceAnchor* stored = anchors_.find(candidate.get())) {
    candidate.reset();
    keyCopies.reset();
    storeIn(*stored, std::move(sample), saveType, collectionId);
    return;
  }
  candidate->setKeepHistorical(collectingHistoricalDataForSampleType(sample->getSampleType()));
  const std::size_t bytes = ResourceAnchorTable::bytesHeldFor(*candidate, *sample, saveType, collectionId);
  const std::size_t carried = std::min(bytes, keyTexts);
  candidate->setBudgetBytes(bytes - carried);
  ResourceAnchorTable::Refusal why = ResourceAnchorTable::Taken;
  ZORResourceAnchor* stored = anchors_.insert(candidate.get(), &why);
  if (!stored) {
    if (why != ResourceAnchorTable::Taken || anchors_.atCap()) traceDropped(why, "new resources");
    return;
  }
  candidate.release();
  stored->setBudgetBytes(bytes);
  keyCopies->bytes -= carried;
  saveCharged(anchors_, *stored, std::move(sample), saveType, collectionId);
}

void ZORApplicationServerBase::storeIn(ZORResourceAnchor& stored, std::unique_ptr<ZORSample> sample, int saveType,
                                       unsigned collectionId) {
  const ZORKeptMemory::Scope kept;
  // A known resource keeps being updated. It is charged what it will hold,
  // not what the sample brings: a merge keeps the texts of both samples, and
  // the historical sample keeps texts the last one no longer has. Only what
  // that adds is drawn, and a sample that would take the process past its
  // byte budget leaves the stored one in place.
  const std::size_t bytes = ResourceAnchorTable::bytesHeldFor(stored, *sample, saveType, collectionId);
  if (bytes != stored.getBudgetBytes()) {
    const ResourceAnchorTable::Refusal why = anchors_.recharge(stored, bytes);
    if (why != ResourceAnchorTable::Taken) {
      traceDropped(why, "larger samples");
      return;
    }
  }
  saveCharged(anchors_, stored, std::move(sample), saveType, collectionId);
}

int ZORApplicationServerBase::handSamples(ZORResourceAnchor& anchor, ZORSampleCallback callback,
                                          ZORSampleCallbackParms* parms, ZORResourceAnchor::SaveSampleType kind) {
  const int served = anchor.returnSamples(callback, parms, kind, this);
  if (kind != ZORResourceAnchor::HistoricalSample) return served;
  const std::size_t held = ResourceAnchorTable::bytesHeld(anchor);
  if (held == anchor.getBudgetBytes()) return served;
  const ResourceAnchorTable::Refusal why = anchors_.recharge(anchor, held);
  if (why == ResourceAnchorTable::Taken) return served;
  // Without the copy the anchor holds no more than it was charged before.
  traceDropped(why, "history copies");
  anchor.dropHistoricalSample();
  anchors_.recharge(anchor, ResourceAnchorTable::bytesHeld(anchor));
  return served;
}

void ZORApplicationServerBase::traceDropped(ResourceAnchorTable::Refusal why, const char* what) const {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_ERROR)) return;
  switch (why) {
    case ResourceAnchorTable::PastCountBudget:
      if (ResourceAnchorTable::dropLines().note(ResourceAnchorTable::DropPastCountBudget) == 1)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "The process holds its budget of %zu anchors: %s of application server %s dropped; further "
                    "drops are counted once a minute",
                    ResourceAnchorTable::getMaxAnchorsTotal(), what, getServerName().c_str());
      return;
    case ResourceAnchorTable::PastByteBudget:
      if (ResourceAnchorTable::dropLines().note(ResourceAnchorTable::DropPastByteBudget) == 1)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "The process holds its budget of %zu bytes of resources: %s of application server %s dropped; "
                    "further drops are counted once a minute",
                    ResourceAnchorTable::getMaxAnchorBytesTotal(), what, getServerName().c_str());
      return;
    case ResourceAnchorTable::Taken:
      if (ResourceAnchorTable::dropLines().note(ResourceAnchorTable::DropAtServerCap) == 1)
        RAS1_Printf(RAS1_unit, __LINE__,
                    "Application server %s holds %zu anchors: %s dropped; further drops are counted once a minute",
                    getServerName().c_str(), anchors_.size(), what);
      return;
  }
}

ZORReturnCode ZORApplicationServerBase::returnSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms,
                                                      const ZORResourceAnchor* pattern, int saveType) {
  if (excluded_) return RcExcluded;
  if (!pattern) return RcResourceNotFound;
  const ZORSample::SampleType type = pattern->getSampleType();
  const bool history = saveType == 1;
  if (history && !collectingHistoricalDataForSampleType(type)) {
    issueNoHistoricalDataCollectedMessage(type);
    return RcNoHistory;
  }
  ZORAutoLock hold(serverLock_, history ? ZORLock::Exclusive : ZORLock::Shared);
  if (!history && getStatus() != Active) return RcNotActive;
  const auto kind = history ? ZORResourceAnchor::HistoricalSample : ZORResourceAnchor::CurrentSample;
  if (pattern->isSpecific()) {
    ZORResourceAnchor* stored = anchors_.find(pattern);
    if (stored && !stored->isLogicallyDeleted()) handSamples(*stored, callback, parms, kind);
  } else {
    anchors_.forEachMatch(*pattern, [&](ZORResourceAnchor* anchor) {
      if (!anchor->isLogicallyDeleted()) handSamples(*anchor, callback, parms, kind);
    });
  }
  return RcResourceNotFound;
}

std::string ZORApplicationServerBase::lookupAbbreviatedString(const char* abbreviation, int pid) const {
  if (std::optional<std::string> full = expandAbbreviation(abbreviation, pid)) return std::move(*full);
  return abbreviation ? std::string(abbreviation) : std::string();
}

std::optional<std::string> ZORApplicationServerBase::expandAbbreviation(const char*, int) const { return {}; }

std::size_t ZORApplicationServerBase::convertAbbreviatedStringsInSample(ZORSample& sample) {
  // The sample's string keys, in the order its data arrays would list them,
  // without building the numeric arrays (every sample of a batch comes here).
  const ZORSampleStringKeys keys(sample);
  std::size_t grown = 0;
  if (keys.empty()) return grown;
  const int pid = static_cast<int>(static_cast<std::uint32_t>(sample.getNumericData(4)));
  for (const int key : keys) {
    // A text is read where the sample keeps it: it may be a frame long, and
    // the batch is charged the sample, not copies of it. Copied only from a
    // class that cannot lend its texts.
    const std::string* lent = sample.getStringRef(key);
    std::string copied;
    if (!lent) {
      copied = sample.getStringData(key);
      lent = &copied;
    }
    const std::string& text = *lent;
    // Only a leading '#' marks an abbreviation or its escape.
    if (text.empty() || text[0] != '#') continue;
    std::string value;
    if (ZORStringAbbreviationTable::isAbbreviatedString(text.c_str())) {
      // An abbreviation that stands for nothing is left as it is, uncopied.
      std::optional<std::string> full = expandAbbreviation(text.c_str(), pid);
      if (!full || *full == text) continue;
      value = std::move(*full);
    } else {
      // "##..." stands for the text without its first '#'.
      if (text.size() < 2 || text[1] != '#') continue;
      value.assign(text, 1);
    }
    // What the sample's text holds before and after: the block it kept, and
    // the one the expansion is stored in.
    const std::size_t before = ZORSample::textCostOf(sample, key, ZORTextMeasure::Heap);
    sample.takeStringData(key, std::move(value));
    const std::size_t after = ZORSample::textCostOf(sample, key, ZORTextMeasure::Heap);
    if (after > before) grown += after - before;
  }
  return grown;
}

// ---- Collection control ----------------------------------------------------------

ZORReturnCode ZORApplicationServerBase::processCollectRequest(int level, int capturePercent) {
  if (excluded_) return RcExcluded;
  if (level < 0) level = getRequestCollectLevel();
  if (capturePercent < 0) capturePercent = getRequestCapturePercent();
  const ZORCollectWorkload request(level != 0 ? "A" : "", "", level, capturePercent,
                                   ZORCollectWorkload::CollectSomeCalls, 0);
  long long value = 0;
  std::string text;
  ZORReturnCode rc = sendProfilerCollectionRequest(request, &value, &text);
  if (rc == 0) {
    if (level > 0) {
      zorServerMessage("ZORApplicationServerBase::processCollectRequest", __LINE__, 65, getServerName(), level,
                       capturePercent);
      startedCollectingRequestData(1);
    } else {
      zorServerMessage("ZORApplicationServerBase::processCollectRequest", __LINE__, 66, getServerName());
      startedCollectingRequestData(0);
      markResourceAnchorsLogicallyDeleted(ZORSample::WorkloadData);
    }
    setRequestCollectLevel(level);
    setRequestCapturePercent(capturePercent);
    wakeupBackgroundProfilerMonitor();
    return 0;
  }
  // Only a code the collector really gave replaces "invalid response": a
  // failure without one must not read as success.
  const bool collectorCode = rc == RcInvalidResponse && value >= 1 && value <= 0xFFFFFFFFLL;
  const unsigned reason = collectorCode ? static_cast<unsigned>(value) : static_cast<unsigned>(rc);
  zorServerMessage("ZORApplicationServerBase::processCollectRequest", __LINE__, 73, getServerName(), level,
                   capturePercent, ZORReturnCode::getDescription(reason), text);
  return collectorCode ? ZORReturnCode(reason) : rc;
}

ZORReturnCode ZORApplicationServerBase::startDefaultRequestCollection() {
  if (excluded_) return RcExcluded;
  if (requestCollectAction_ == 1 || requestCollectAction_ == 2)
    return processCollectRequest(getRequestCollectLevel(), getRequestCapturePercent());
  return 0;
}

ZORReturnCode ZORApplicationServerBase::startDefaultGCCollection() {
  if (excluded_) return RcExcluded;
  const int action = getGCCollectAction();
  if ((collectingGCData() != 0) != (action != 0))
    return processGCCollectData(action, static_cast<unsigned>(getGCPollFrequency()), 1, 200);
  return 0;
}

ZORReturnCode ZORApplicationServerBase::sendInitProfilerCollectionRequest(const ZORRequest&, long long* value) {
  if (value) *value = 0;
  return 0;
}

ZORReturnCode ZORApplicationServerBase::sendProfilerCollectionRequest(const ZORRequest&, long long* value,
                                                                      std::string* text) {
  if (value) *value = 0;
  if (text) text->clear();
  return 0;
}

ZORReturnCode ZORApplicationServerBase::sendRequestToProfiler(ZORSocketConnection* socket, const ZORRequest& request,
                                                              int timeout, ResponseExpectation expectation,
                                                              long long* value, std::string* text) {
  if (value) *value = 0;
  if (text) text->clear();
  if (!socket) return RcSocketClosed;
  if (const unsigned rc = request.send(*socket); rc != 0) return rc;
  if (expectation != ResponseExpected) return 0;
  // The answer's frame draws on the budget of batch bytes while it is read
  // and until it is decoded, as a batch's would: a collector that answers
  // with half of a large frame and holds is one more holder, ended by the
  // same rule. Declared before the frame, so given back after it is freed.
  BatchBytesHold held;
  struct Wake {
    BatchBytesHold& held;
    ~Wake() { held.wakeBy(nullptr); }
  } wake{held};
  held.wakeBy(socket);
  ZORFrameBytesDraw frames(held, RcBatchBudget);
  ZORReturnCode received;
  std::unique_ptr<ZORBuffer> frame;
  {
    const ZORFrameBudgetScope drawing(*socket, frames);
    while (!frame) {
      frame.reset(socket->receive(received, timeout));
      if (!frame && received != 0) return held.askedToEnd() ? ZORReturnCode(RcBatchBudget) : received;
    }
  }
  // Decoded while the frame is held: drawn too, given back with the frame.
  if (const std::size_t decoding = ZORTransportableData::decodeBytesBound(*frame);
      decoding != 0 && !held.take(decoding))
    return RcBatchBudget;
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(*frame));
  if (!record || record->getDataType() != ZORTransportableData::Request ||
      static_cast<const ZORRequest*>(record.get())->getRequestType() != ZORRequest::Response)
    return RcInvalidData;
  const auto* response = static_cast<const ZORResponse*>(record.get());
  if (value) *value = response->getValue();
  // The text only ever goes into a message: the caller keeps what one
  // shows, not a peer's answer of up to a frame, which outlives the hold.
  if (text) *text = std::string_view(response->getText()).substr(0, ZORLogInsert::kShownBytes);
  if (!response->isSuccess() || response->getCorrelatorId() != request.getCorrelatorId()) return RcInvalidResponse;
  return 0;
}
