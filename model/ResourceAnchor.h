// One monitored resource instance of one application server: its keys, the
// last sample received for it, the historical sample that accumulates between
// history requests, and its aging state. The same classes also serve as
// pattern anchors built from a table request's filter values.
//
// An anchor has no lock of its own. A stored anchor is used only under its
// application server's lock: exclusive to store samples, mark, remove and
// answer history requests; shared for current requests, which therefore must
// not write to the anchor or its samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/AnchorClassIds.h"
#include "runtime/HeapBlocks.h"
#include "runtime/Collectable.h"
#include "transport/Sample.h"

class ZORApplicationServerBase;
class ZORKeyValueSet;

// The parameter block of one table request. The agent defines it (as
// ZORAgent::sampleCallbackParms); anchors only pass it through.
struct ZORSampleCallbackParms;

// A table's sample callback: the request's parameter block, the sample handed
// over (a const ZORSample*) and the server that holds it. Anchors ignore the
// result.
using ZORSampleCallback = unsigned (*)(ZORSampleCallbackParms* parms, const void* sample,
                                       const ZORApplicationServerBase* server);

class ZORResourceAnchor : public ZORCollectable {
 public:
  // saveSample: 0 leads to saveNewSample, anything else to
  // saveNewHistoricalSample. returnSamples: 1 is a history request, anything
  // else a current request.
  enum SaveSampleType : unsigned { CurrentSample = 0, HistoricalSample = 1 };

  static constexpr unsigned short ClassId = ZORAnchorClassId::ResourceAnchor;

  // Sample type 0, empty name.
  ZORResourceAnchor();
  // A null name is the empty name.
  ZORResourceAnchor(ZORSample::SampleType type, const char* name);
  // The name as a byte string; embedded zero bytes are kept.
  ZORResourceAnchor(ZORSample::SampleType type, std::string_view name);
  // Keys, keep-historical flag and cached hash; clones of both samples;
  // last collection id 0 and both aging flags 0.
  ZORResourceAnchor(const ZORResourceAnchor& other);
  // Keys and keep-historical flag; clones of both samples; aging flags 0; the
  // last collection id stays. Clears the cached hash. Self-assignment does
  // nothing.
  ZORResourceAnchor& operator=(const ZORResourceAnchor& other);
  ~ZORResourceAnchor() override;

  // The text hash: up to the first zero byte, bytes read as unsigned; the
  // first four bytes big-endian, exclusive-or the last four when there are
  // five or more. Null is 0. Weak by design: isEqual tells anchors apart.
  static unsigned createHashKey(const char* text);
  static unsigned createHashKey(std::string_view text);

  unsigned short isA() const override { return ClassId; }
  // getHashKey, computed on the first call and cached: a stored anchor's keys
  // never change, and the server computes it on insert under its exclusive
  // lock, so later calls only read.
  unsigned hash() const override;
  // Base rule: another ZORResourceAnchor (any class) with the same sample
  // type and name. Any other object is unequal.
  bool isEqual(const ZORCollectable* other) const override;

  // The anchor's own operations, in their slot order.
  virtual unsigned getHashKey() const;
  virtual const ZORSample* getLastSample() const;
  // Computes the historical sample's rates first when they are not yet.
  virtual const ZORSample* getLastHistoricalSample();
  // Takes ownership of the sample; a null sample changes nothing.
  virtual void saveNewSample(ZORSample* sample, unsigned collectionId);
  // Takes ownership of the sample; a null sample changes nothing.
  virtual void saveNewHistoricalSample(ZORSample* sample);
  // 1 when this stored anchor is selected by the pattern.
  virtual int doesItMatch(const ZORResourceAnchor& pattern) const;
  // 1 when the anchor, used as a pattern, selects at most one anchor.
  virtual int isSpecific() const;
  // A copy of the same class; the caller owns it.
  virtual ZORResourceAnchor* clone() const;
  virtual void resetHistoricalSample();
  // Hands the last (current request) or historical (history request) sample
  // to the callback. 1 when the request was served, 0 when nothing is handed.
  virtual int returnSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms, SaveSampleType type,
                            const ZORApplicationServerBase* server);
  // 1 when the last collection id differs from collectionId.
  virtual int isObsolete(unsigned collectionId) const;
  // Extra pairs for an on-demand poll for this pattern; always null.
  virtual ZORKeyValueSet* getAdditionalPollParameters() const;

  ZORSample::SampleType getSampleType() const { return sampleType; }
  const std::string& getResourceName() const { return resourceName; }
  unsigned getLastCollectionId() const { return lastCollectionId_; }

  // Aging, set by the application server. Never both flags at once: marking a
  // logically deleted anchor obsolete pending does nothing.
  bool isObsoletePending() const { return obsoletePending_ != 0; }
  bool isLogicallyDeleted() const { return logicallyDeleted_ != 0; }
  void markObsoletePending() {
    if (logicallyDeleted_ == 0) obsoletePending_ = 1;
  }
  // Whether interval samples accumulate into a historical sample (1 after
  // construction; the server sets it on insert).
  int getKeepHistorical() const { return keepHistorical_; }
  void setKeepHistorical(int keep) { keepHistorical_ = keep; }
  // The bytes of the key texts that identify the anchor.
  std::size_t keyTextBytes() const { return keyTextCost(ZORTextMeasure::Length); }
  // The key texts by either measure; each class with text keys of its own
  // adds them.
  virtual std::size_t keyTextCost(ZORTextMeasure measure) const { return zorTextCost(measure, resourceName); }
  // sizeof the concrete class: every class that can be stored answers for
  // itself.
  virtual std::size_t objectBytes() const { return sizeof(ZORResourceAnchor); }
  // The memory the anchor holds: its own heap block, the heap of its key
  // texts, and its last and historical samples (ZORSample::heldBytes).
  std::size_t heldBytes() const;
  // heldBytes() as saving the sample would leave it (saveNewSample with the
  // collection id for CurrentSample, else saveNewHistoricalSample), without
  // saving it: what a store charges before it saves.
  std::size_t heldBytesAfterSaving(const ZORSample& sample, SaveSampleType how, unsigned collectionId) const;
  // Deletes the historical sample alone, the aging state untouched: a store
  // that cannot pay for a history copy lets it go.
  void dropHistoricalSample() { historicalSample_.reset(); }
  // The bytes its server's table has drawn on the process budget for it
  // (0 for an anchor that is not stored); copies start at 0.
  std::size_t getBudgetBytes() const { return budgetBytes_; }
  void setBudgetBytes(std::size_t bytes) { budgetBytes_ = bytes; }

 protected:
  // Text keys from the constructors' C texts: null is the empty text.
  static std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }
  // A pattern's text key selects the stored one when empty or byte-equal.
  static bool textMatches(const std::string& stored, const std::string& pattern) {
    return pattern.empty() || stored == pattern;
  }

  ZORSample::SampleType sampleType;
  std::string resourceName;  // byte string, may be empty

 private:
  // What saving a historical sample does to the aging state, whether the
  // sample was kept or discarded.
  void settleAgingAfterHistoricalSave();

  std::unique_ptr<ZORSample> lastSample_;
  std::unique_ptr<ZORSample> historicalSample_;
  unsigned lastCollectionId_ = 0;
  int obsoletePending_ = 0;
  int logicallyDeleted_ = 0;
  int keepHistorical_ = 1;
  std::size_t budgetBytes_ = 0;
  mutable std::atomic<unsigned> cachedHash_{0};
  mutable std::atomic<int> hashValid_{0};
};

// Hash and equality over anchor pointers for std::unordered_set, by hash()
// and isEqual. Transparent, so a const pattern finds a stored anchor.
struct ZORResourceAnchorHash {
  using is_transparent = void;
  std::size_t operator()(const ZORResourceAnchor* anchor) const noexcept {
    // The anchor hash keeps whole bytes of text in its high bits: spread them
    // before the container picks a bucket.
    std::uint32_t h = anchor->hash();
    h ^= h >> 16;
    h *= 0x7FEB352DU;
    h ^= h >> 15;
    h *= 0x846CA68BU;
    h ^= h >> 16;
    return h;
  }
};

struct ZORResourceAnchorEqual {
  using is_transparent = void;
  bool operator()(const ZORResourceAnchor* stored, const ZORResourceAnchor* other) const {
    return stored == other || stored->isEqual(other);
  }
};
