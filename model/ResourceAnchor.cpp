#include "model/ResourceAnchor.h"

#include <cinttypes>
#include <cstdint>
#include <utility>

#include "platform/Trace.h"
#include "runtime/KeptMemory.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCRANC"};

// Addresses go to the trace at full width, never through %X.
std::uintptr_t addressOf(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

unsigned bigEndianAt(std::string_view text, std::size_t pos) {
  return static_cast<unsigned>(static_cast<unsigned char>(text[pos])) << 24 |
         static_cast<unsigned>(static_cast<unsigned char>(text[pos + 1])) << 16 |
         static_cast<unsigned>(static_cast<unsigned char>(text[pos + 2])) << 8 |
         static_cast<unsigned>(static_cast<unsigned char>(text[pos + 3]));
}

std::unique_ptr<ZORSample> cloneOf(const std::unique_ptr<ZORSample>& sample) {
  return std::unique_ptr<ZORSample>(sample ? sample->clone() : nullptr);
}

// The sample an anchor keeps in place of held (its last or historical
// sample, or none). Stored while its server files a batch, it is kept away
// from the records the batch frees around it: its values go into the blocks
// held already has, made in kept memory when it was stored; a new resource's
// sample, or one that outgrows those blocks, is copied into kept memory at
// its own size. Either way the anchor holds no more than the sample it was
// charged for.
std::unique_ptr<ZORSample> kept(std::unique_ptr<ZORSample> sample, std::unique_ptr<ZORSample>& held) {
  if (!ZORKeptMemory::inScope()) return sample;
  std::unique_ptr<ZORSample> keeping;
  if (held) {
    try {
      if (held->refillFrom(*sample) && held->heldBytes() <= sample->heldBytes()) keeping = std::move(held);
    } catch (...) {
      // Part of the values were taken: held is no sample of either.
      held.reset();
    }
  }
  if (!keeping) keeping.reset(sample->relocated());
  ZORKeptMemory::releaseAfterScope([](void* decoded) noexcept { delete static_cast<ZORSample*>(decoded); },
                                   sample.release());
  return keeping;
}

}  // namespace

ZORResourceAnchor::ZORResourceAnchor() : sampleType(0) {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor constructor 1 called for 0X%" PRIXPTR, addressOf(this));
}

ZORResourceAnchor::ZORResourceAnchor(ZORSample::SampleType type, const char* name)
    : sampleType(type), resourceName(textOf(name)) {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor constructor 2 called for 0X%" PRIXPTR, addressOf(this));
}

ZORResourceAnchor::ZORResourceAnchor(ZORSample::SampleType type, std::string_view name)
    : sampleType(type), resourceName(name) {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor constructor 2 called for 0X%" PRIXPTR, addressOf(this));
}

// Members are built in order, so a clone that raises frees what was cloned
// before it.
ZORResourceAnchor::ZORResourceAnchor(const ZORResourceAnchor& other)
    : ZORCollectable(other),
      sampleType(other.sampleType),
      resourceName(other.resourceName),
      lastSample_(cloneOf(other.lastSample_)),
      historicalSample_(cloneOf(other.historicalSample_)),
      keepHistorical_(other.keepHistorical_),
      cachedHash_(other.cachedHash_.load(std::memory_order_relaxed)),
      hashValid_(other.hashValid_.load(std::memory_order_acquire)) {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor copy constructor called for 0X%" PRIXPTR,
                addressOf(this));
}

ZORResourceAnchor& ZORResourceAnchor::operator=(const ZORResourceAnchor& other) {
  if (this == &other) return *this;
  // Clone before releasing anything: a raise leaves this anchor as it was.
  std::unique_ptr<ZORSample> last = cloneOf(other.lastSample_);
  std::unique_ptr<ZORSample> historical = cloneOf(other.historicalSample_);
  std::string name = other.resourceName;

  ZORCollectable::operator=(other);
  sampleType = other.sampleType;
  // A swap, not a move: a short name moved into a long one keeps its block.
  resourceName.swap(name);
  keepHistorical_ = other.keepHistorical_;
  lastSample_ = std::move(last);
  historicalSample_ = std::move(historical);
  obsoletePending_ = 0;
  logicallyDeleted_ = 0;
  // The keys changed (a subclass assigned its own before calling here).
  hashValid_.store(0, std::memory_order_release);
  return *this;
}

ZORResourceAnchor::~ZORResourceAnchor() {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor destructor called for 0X%" PRIXPTR, addressOf(this));
  lastSample_.reset();
  historicalSample_.reset();
}

unsigned ZORResourceAnchor::createHashKey(const char* text) {
  return text ? createHashKey(std::string_view(text)) : 0U;
}

unsigned ZORResourceAnchor::createHashKey(std::string_view text) {
  const std::size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  const std::size_t n = text.size();
  if (n >= 4) return n == 4 ? bigEndianAt(text, 0) : bigEndianAt(text, 0) ^ bigEndianAt(text, n - 4);
  unsigned key = 0;
  for (std::size_t i = 0; i < n; ++i)
    key |= static_cast<unsigned>(static_cast<unsigned char>(text[i])) << (24 - 8 * i);
  return key;
}

unsigned ZORResourceAnchor::hash() const {
  if (hashValid_.load(std::memory_order_acquire) == 0) {
    cachedHash_.store(getHashKey(), std::memory_order_relaxed);
    hashValid_.store(1, std::memory_order_release);
  }
  return cachedHash_.load(std::memory_order_relaxed);
}

bool ZORResourceAnchor::isEqual(const ZORCollectable* other) const {
  const auto* anchor = dynamic_cast<const ZORResourceAnchor*>(other);
  if (!anchor) return false;
  return sampleType == anchor->sampleType && resourceName == anchor->resourceName;
}

unsigned ZORResourceAnchor::getHashKey() const { return createHashKey(std::string_view(resourceName)); }

const ZORSample* ZORResourceAnchor::getLastSample() const { return lastSample_.get(); }

const ZORSample* ZORResourceAnchor::getLastHistoricalSample() {
  if (historicalSample_ && !historicalSample_->ratesAreCalculated()) historicalSample_->calculateRates(nullptr);
  return historicalSample_.get();
}

void ZORResourceAnchor::saveNewSample(ZORSample* sample, unsigned collectionId) {
  std::unique_ptr<ZORSample> incoming(sample);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor::saveNewSample called with this 0X%" PRIXPTR
                " sample at 0X%" PRIXPTR, addressOf(this), addressOf(sample));
  if (!incoming) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor::saveNewSample given no sample for 0X%" PRIXPTR,
                  addressOf(this));
    return;
  }
  const bool interval = incoming->isIntervalSample() != 0;
  const bool accumulate = interval && keepHistorical_ != 0;

  if (collectionId != 0 && collectionId == lastCollectionId_ && lastSample_) {
    // Everything that may raise comes before the first change.
    std::unique_ptr<ZORSample> firstHistorical;
    if (accumulate && !historicalSample_) firstHistorical.reset(incoming->clone());

    lastSample_->mergeSampleData(incoming.get());
    lastSample_->resetRates();
    // Current requests run under the server's shared lock and must find the
    // rates computed: compute them here, under the exclusive lock the store
    // runs under. Merges read the incoming sample, never these values.
    if (lastSample_->isIntervalSample()) lastSample_->calculateRates(nullptr);

    if (accumulate) {
      if (historicalSample_)
        historicalSample_->mergeSampleData(incoming.get());
      else
        historicalSample_ = std::move(firstHistorical);
    }
    return;
  }

  const bool aging = obsoletePending_ != 0 || logicallyDeleted_ != 0;
  // A stale last sample of an aging anchor is no baseline for a running total.
  if (interval || !aging) incoming->calculateRates(lastSample_.get());
  std::unique_ptr<ZORSample> firstHistorical;
  if (accumulate && !historicalSample_) {
    firstHistorical.reset(incoming->clone());
    firstHistorical->resetRates();
  }

  lastSample_ = kept(std::move(incoming), lastSample_);
  if (collectionId != 0) lastCollectionId_ = collectionId;
  if (accumulate) {
    if (historicalSample_)
      historicalSample_->mergeIntoHistoricalSample(lastSample_.get());
    else
      historicalSample_ = std::move(firstHistorical);
  }
  if (aging) {
    if (!interval) historicalSample_.reset();
    obsoletePending_ = 0;
    logicallyDeleted_ = 0;
  }
}

std::size_t ZORResourceAnchor::heldBytes() const {
  return ZORHeapBlocks::of(objectBytes()) + keyTextCost(ZORTextMeasure::Heap) +
         (lastSample_ ? lastSample_->heldBytes() : 0) + (historicalSample_ ? historicalSample_->heldBytes() : 0);
}

// Follows saveNewSample and saveNewHistoricalSample step by step: a merge
// keeps texts of both samples, and the historical sample keeps texts of
// samples the last one no longer has.
std::size_t ZORResourceAnchor::heldBytesAfterSaving(const ZORSample& sample, SaveSampleType how,
                                                   unsigned collectionId) const {
  const std::size_t keys = ZORHeapBlocks::of(objectBytes()) + keyTextCost(ZORTextMeasure::Heap);
  const std::size_t historical = historicalSample_ ? historicalSample_->heldBytes() : 0;
  if (how != CurrentSample) {
    const bool kept = logicallyDeleted_ == 0 && keepHistorical_ != 0;
    const std::size_t last = obsoletePending_ != 0 || !lastSample_ ? 0 : lastSample_->heldBytes();
    return keys + last + (kept ? sample.heldBytes() : historical);
  }
  const bool interval = sample.isIntervalSample() != 0;
  const bool accumulate = interval && keepHistorical_ != 0;
  // The historical sample after an interval sample is added: merged into it,
  // or a copy of it.
  const auto accumulated = [&] {
    return historicalSample_ ? historicalSample_->heldBytesAfterMerging(&sample) : sample.heldBytes();
  };
  if (collectionId != 0 && collectionId == lastCollectionId_ && lastSample_)
    return keys + lastSample_->heldBytesAfterMerging(&sample) + (accumulate ? accumulated() : historical);
  const bool aging = obsoletePending_ != 0 || logicallyDeleted_ != 0;
  std::size_t after = accumulate ? accumulated() : historical;
  if (aging && !interval) after = 0;
  return keys + sample.heldBytes() + after;
}

void ZORResourceAnchor::saveNewHistoricalSample(ZORSample* sample) {
  std::unique_ptr<ZORSample> incoming(sample);
  if (!incoming) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "ZORResourceAnchor::saveNewHistoricalSample given no sample for 0X%" PRIXPTR, addressOf(this));
    return;
  }
  if (logicallyDeleted_ == 0 && keepHistorical_ != 0) {
    incoming->calculateRates(historicalSample_.get());
    historicalSample_ = kept(std::move(incoming), historicalSample_);
  }
  incoming.reset();
  settleAgingAfterHistoricalSave();
}

void ZORResourceAnchor::settleAgingAfterHistoricalSave() {
  if (obsoletePending_ != 0) {
    lastSample_.reset();
    obsoletePending_ = 0;
    logicallyDeleted_ = 1;
    return;
  }
  obsoletePending_ = 0;
  logicallyDeleted_ = 0;
}

int ZORResourceAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  return sampleType == pattern.sampleType && textMatches(resourceName, pattern.resourceName) ? 1 : 0;
}

int ZORResourceAnchor::isSpecific() const { return resourceName.empty() ? 0 : 1; }

ZORResourceAnchor* ZORResourceAnchor::clone() const { return new ZORResourceAnchor(*this); }

void ZORResourceAnchor::resetHistoricalSample() {
  historicalSample_.reset();
  if (obsoletePending_ != 0) {
    obsoletePending_ = 0;
    logicallyDeleted_ = 1;
  }
}

int ZORResourceAnchor::returnSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms, SaveSampleType type,
                                     const ZORApplicationServerBase* server) {
  if (!lastSample_) return 0;

  if (type == HistoricalSample) {
    if (lastSample_->isIntervalSample()) {
      // Each history request consumes what accumulated since the previous one.
      const ZORSample* historical = getLastHistoricalSample();
      if (historical) {
        if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
          RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor::returnSamples returning historical sample of type %i",
                      historical->getSampleType());
        if (callback) callback(parms, historical, server);
        resetHistoricalSample();
      }
      return 1;
    }

    std::unique_ptr<ZORSample> copy(lastSample_->clone());
    copy->resetRates();
    const ZORSample* handed = copy.get();
    if (logicallyDeleted_ == 0 && keepHistorical_ != 0) {
      saveNewHistoricalSample(copy.release());
    } else {
      // The anchor would discard the copy: it keeps the aging step of the
      // save, and the callback still gets the copy, freed only after the call.
      settleAgingAfterHistoricalSave();
    }
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor::returnSamples returning historical sample of type %i",
                  handed->getSampleType());
    if (callback) callback(parms, handed, server);
    return 1;
  }

  if (obsoletePending_ != 0) return 0;
  // Stores compute an interval sample's rates; this finds them computed and
  // writes nothing under the shared lock.
  if (!lastSample_->ratesAreCalculated() && lastSample_->isIntervalSample()) lastSample_->calculateRates(nullptr);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORResourceAnchor::returnSamples returning normal sample of type %i",
                lastSample_->getSampleType());
  if (callback) callback(parms, lastSample_.get(), server);
  return 1;
}

int ZORResourceAnchor::isObsolete(unsigned collectionId) const { return lastCollectionId_ != collectionId ? 1 : 0; }

ZORKeyValueSet* ZORResourceAnchor::getAdditionalPollParameters() const { return nullptr; }
