/*
 * Implements equality, hashing, pattern matching and specificity for the workload-analysis, HTTP,
 * method-summary and collection-detail anchors. Each isEqual and doesItMatch first narrows the
 * other object to its own class through ofClass with ClassId and yields false or 0 when that gives
 * null. It then compares the key fields exactly for equality, or through textMatches and
 * numberMatches for a pattern. Each getHashKey combines a subset of the fields its class's
 * equality compares: text hashes by XOR, numeric keys by multiply-add. So equal anchors hash
 * alike. isSpecific reports whether the key texts or numbers are filled in, several of them also
 * deferring to ZORProfilerSampleAnchor::isSpecific.
 */
#include "model/WorkloadAnchors.h"

using ZORAnchorKey::numberMatches;
using ZORAnchorKey::ofClass;
using ZORAnchorKey::text;

namespace {

// Builds the string_view from the whole std::string, so embedded zero bytes count toward the key;
// the anonymous namespace keeps the helper local to this file.
unsigned textHash(const std::string& value) { return ZORResourceAnchor::createHashKey(std::string_view(value)); }

// The numeric hash of the GC detail anchors: 19, then times 29 plus each key.
constexpr unsigned NumericHashSeed = 19;
// Unsigned, so the multiply-add chains below wrap modulo 2^32 for large keys instead of
// overflowing.
constexpr unsigned NumericHashFactor = 29;

}  // namespace

// ---- ZORWorkloadAnchor -----------------------------------------------------

ZORWorkloadAnchor::ZORWorkloadAnchor(std::uint32_t id, const char* requestName, const char* requestDetail,
                                     std::uint32_t workloadType)
    : ZORWorkloadAnchor(id, text(requestName), text(requestDetail), workloadType) {}

// Leaves the resource name empty and keeps both request texts in this class. Subclass constructors
// assign sampleType in their bodies after this runs, so their value is the one that stays.
ZORWorkloadAnchor::ZORWorkloadAnchor(std::uint32_t id, std::string_view requestName, std::string_view requestDetail,
                                     std::uint32_t workloadType)
    : ZORWorkloadAnalysisAnchor(38, std::string_view(), id),
      workloadType_(workloadType),
      requestName_(requestName),
      requestDetail_(requestDetail) {}

// The workload type and id stay out, so anchors differing only there share a bucket and isEqual
// separates them. XOR is order-free: swapping name and detail gives the same hash.
unsigned ZORWorkloadAnchor::getHashKey() const { return textHash(requestName_) ^ textHash(requestDetail_); }

// Needs only a non-empty request name plus the profiler-sample base's verdict; an empty request
// detail does not stop specificity.
int ZORWorkloadAnchor::isSpecific() const {
  return !requestName_.empty() && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0;
}

// Exact comparison of both request texts, used by the isEqual of both subclasses.
bool ZORWorkloadAnchor::sameWorkload(const ZORWorkloadAnchor& other) const {
  return requestName_ == other.requestName_ && requestDetail_ == other.requestDetail_;
}

// This object supplies the values and the pattern argument supplies the texts to match against,
// the same order as every other textMatches call here.
bool ZORWorkloadAnchor::workloadMatches(const ZORWorkloadAnchor& pattern) const {
  return textMatches(requestName_, pattern.requestName_) && textMatches(requestDetail_, pattern.requestDetail_);
}

// ---- ZORWorkloadDetailAnchor -----------------------------------------------

ZORWorkloadDetailAnchor::ZORWorkloadDetailAnchor(std::uint32_t id, const char* requestName,
                                                 const char* requestDetail, const char* thirdText,
                                                 const char* fourthText, std::uint32_t workloadType,
                                                 std::uint32_t delayType, int detailClass)
    : ZORWorkloadDetailAnchor(id, text(requestName), text(requestDetail), text(thirdText), text(fourthText),
                              workloadType, delayType, detailClass) {}

// Hands the request texts and workload type to ZORWorkloadAnchor through ZORAnchorIdentity. The
// detail class is a signed int, unlike the unsigned delay type.
ZORWorkloadDetailAnchor::ZORWorkloadDetailAnchor(std::uint32_t id, std::string_view requestName,
                                                 std::string_view requestDetail, std::string_view thirdText,
                                                 std::string_view fourthText, std::uint32_t workloadType,
                                                 std::uint32_t delayType, int detailClass)
    : ZORAnchorIdentity(id, requestName, requestDetail, workloadType),
      delayType_(delayType),
      thirdText_(thirdText),
      fourthText_(fourthText),
      detailClass_(detailClass) {
  // Runs after every base constructor, so 32 is the sampleType the object keeps.
  sampleType = 32;
}

// Adds the third and fourth texts and the detail class to the request hash; the delay type is left
// out. A negative class is cast to unsigned, so -1 XORs in 0xFFFFFFFF.
unsigned ZORWorkloadDetailAnchor::getHashKey() const {
  return ZORWorkloadAnchor::getHashKey() ^ textHash(thirdText_) ^ textHash(fourthText_) ^
         static_cast<unsigned>(detailClass_);
}

// Numbers are compared before texts, so most mismatches end without a string comparison; the id
// takes no part.
bool ZORWorkloadDetailAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORWorkloadDetailAnchor>(other, ClassId);
  return same && getWorkloadType() == same->getWorkloadType() && detailClass_ == same->detailClass_ &&
         delayType_ == same->delayType_ && sameWorkload(*same) && thirdText_ == same->thirdText_ &&
         fourthText_ == same->fourthText_;
}

// The detail class gets its own wildcard test: a pattern class of 0 accepts any class, a non-zero
// one must be equal. The workload and delay types go through numberMatches, and the four texts
// through textMatches.
int ZORWorkloadDetailAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORWorkloadDetailAnchor>(&pattern, ClassId);
  return same && numberMatches(getWorkloadType(), same->getWorkloadType()) &&
                 (same->detailClass_ == 0 || detailClass_ == same->detailClass_) &&
                 numberMatches(delayType_, same->delayType_) && workloadMatches(*same) &&
                 textMatches(thirdText_, same->thirdText_) && textMatches(fourthText_, same->fourthText_)
             ? 1
             : 0;
}

// On top of the workload rules it needs a non-zero detail class and a third text; the fourth text,
// delay type and workload type play no part.
int ZORWorkloadDetailAnchor::isSpecific() const {
  return detailClass_ != 0 && !thirdText_.empty() && ZORWorkloadAnchor::isSpecific() ? 1 : 0;
}

// ---- ZORWorkloadSumAnchor --------------------------------------------------

ZORWorkloadSumAnchor::ZORWorkloadSumAnchor(std::uint32_t id, const char* requestName, const char* requestDetail,
                                           std::uint32_t workloadType)
    : ZORWorkloadSumAnchor(id, text(requestName), text(requestDetail), workloadType) {}

// Keeps ZORWorkloadAnchor's request hash and isSpecific unchanged.
ZORWorkloadSumAnchor::ZORWorkloadSumAnchor(std::uint32_t id, std::string_view requestName,
                                           std::string_view requestDetail, std::uint32_t workloadType)
    : ZORAnchorIdentity(id, requestName, requestDetail, workloadType) {
  // Replaces the sampleType once the base constructors are done.
  sampleType = 31;
}

bool ZORWorkloadSumAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORWorkloadSumAnchor>(other, ClassId);
  // Equal on workload type plus both request texts; the id is ignored.
  return same && getWorkloadType() == same->getWorkloadType() && sameWorkload(*same);
}

int ZORWorkloadSumAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORWorkloadSumAnchor>(&pattern, ClassId);
  // && binds tighter than ?:, so the whole conjunction selects 1 or 0.
  return same && numberMatches(getWorkloadType(), same->getWorkloadType()) && workloadMatches(*same) ? 1 : 0;
}

// ---- ZORHTTPAnchor ---------------------------------------------------------

ZORHTTPAnchor::ZORHTTPAnchor(const char* name, const char* secondText)
    : ZORHTTPAnchor(text(name), text(secondText)) {}

// No id here: the base gets 33 and the name, and the second text is stored in this class.
ZORHTTPAnchor::ZORHTTPAnchor(std::string_view name, std::string_view secondText)
    : ZORAnchorIdentity(33, name), secondText_(secondText) {}

// Hashes the same two fields isEqual compares, name and second text.
unsigned ZORHTTPAnchor::getHashKey() const { return textHash(resourceName) ^ textHash(secondText_); }

bool ZORHTTPAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORHTTPAnchor>(other, ClassId);
  return same && resourceName == same->resourceName && secondText_ == same->secondText_;
}

// Tests only the two texts, name first; this anchor has no number key.
int ZORHTTPAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORHTTPAnchor>(&pattern, ClassId);
  return same && textMatches(resourceName, same->resourceName) && textMatches(secondText_, same->secondText_) ? 1
                                                                                                              : 0;
}

// Needs both texts and, unlike most text anchors here, never consults the profiler-sample base.
int ZORHTTPAnchor::isSpecific() const { return !secondText_.empty() && !resourceName.empty() ? 1 : 0; }

// ---- ZORDataSourceAnchor ---------------------------------------------------

ZORDataSourceAnchor::ZORDataSourceAnchor(std::uint32_t id, const char* dataSource)
    : ZORDataSourceAnchor(id, text(dataSource)) {}

// The resource name stays empty; the data-source text is the only key this class compares.
ZORDataSourceAnchor::ZORDataSourceAnchor(std::uint32_t id, std::string_view dataSource)
    : ZORAnchorIdentity(34, std::string_view(), id), dataSource_(dataSource) {}

// Hashes the data-source text alone, matching isEqual, which ignores the id.
unsigned ZORDataSourceAnchor::getHashKey() const { return textHash(dataSource_); }

bool ZORDataSourceAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORDataSourceAnchor>(other, ClassId);
  return same && dataSource_ == same->dataSource_;
}

int ZORDataSourceAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORDataSourceAnchor>(&pattern, ClassId);
  return same && textMatches(dataSource_, same->dataSource_) ? 1 : 0;
}

// Specific when the data-source text is set and the profiler base agrees.
int ZORDataSourceAnchor::isSpecific() const {
  return !dataSource_.empty() && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0;
}

// ---- ZORMQAccessAnchor -----------------------------------------------------

ZORMQAccessAnchor::ZORMQAccessAnchor(std::uint32_t id, const char* firstText, const char* secondText)
    : ZORMQAccessAnchor(id, text(firstText), text(secondText)) {}

ZORMQAccessAnchor::ZORMQAccessAnchor(std::uint32_t id, std::string_view firstText, std::string_view secondText)
    : ZORAnchorIdentity(35, std::string_view(), id), firstText_(firstText), secondText_(secondText) {}

// Swapped first and second texts hash alike, and equal texts cancel to 0; isEqual still tells such
// anchors apart.
unsigned ZORMQAccessAnchor::getHashKey() const { return textHash(firstText_) ^ textHash(secondText_); }

bool ZORMQAccessAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORMQAccessAnchor>(other, ClassId);
  return same && firstText_ == same->firstText_ && secondText_ == same->secondText_;
}

int ZORMQAccessAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORMQAccessAnchor>(&pattern, ClassId);
  return same && textMatches(firstText_, same->firstText_) && textMatches(secondText_, same->secondText_) ? 1 : 0;
}

// Only the second text is required; an empty first text still allows specificity.
int ZORMQAccessAnchor::isSpecific() const {
  return !secondText_.empty() && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0;
}

// ---- ZORPNXSummaryAnchor ---------------------------------------------------

ZORPNXSummaryAnchor::ZORPNXSummaryAnchor(std::uint32_t id, const char* firstText, const char* secondText,
                                         const char* thirdText)
    : ZORPNXSummaryAnchor(id, text(firstText), text(secondText), text(thirdText)) {}

ZORPNXSummaryAnchor::ZORPNXSummaryAnchor(std::uint32_t id, std::string_view firstText, std::string_view secondText,
                                         std::string_view thirdText)
    : ZORAnchorIdentity(66, std::string_view(), id),
      firstText_(firstText),
      secondText_(secondText),
      thirdText_(thirdText) {}

// The third text stays out of the hash, so anchors differing only there share a bucket and isEqual
// decides.
unsigned ZORPNXSummaryAnchor::getHashKey() const { return textHash(firstText_) ^ textHash(secondText_); }

bool ZORPNXSummaryAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORPNXSummaryAnchor>(other, ClassId);
  return same && firstText_ == same->firstText_ && secondText_ == same->secondText_ &&
         thirdText_ == same->thirdText_;
}

int ZORPNXSummaryAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORPNXSummaryAnchor>(&pattern, ClassId);
  return same && textMatches(firstText_, same->firstText_) && textMatches(secondText_, same->secondText_) &&
                 textMatches(thirdText_, same->thirdText_)
             ? 1
             : 0;
}

// As with MQ access, only the second text counts toward specificity.
int ZORPNXSummaryAnchor::isSpecific() const {
  return !secondText_.empty() && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0;
}

// ---- ZORMethodSummaryAnchor ------------------------------------------------

ZORMethodSummaryAnchor::ZORMethodSummaryAnchor(const char* name, const char* firstText, const char* secondText)
    : ZORMethodSummaryAnchor(text(name), text(firstText), text(secondText)) {}

// The name goes to the base's resourceName; this anchor carries no id.
ZORMethodSummaryAnchor::ZORMethodSummaryAnchor(std::string_view name, std::string_view firstText,
                                               std::string_view secondText)
    : ZORAnchorIdentity(37, name), firstText_(firstText), secondText_(secondText) {}

// Name and first text only; the second text is compared by isEqual but never hashed.
unsigned ZORMethodSummaryAnchor::getHashKey() const { return textHash(resourceName) ^ textHash(firstText_); }

bool ZORMethodSummaryAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORMethodSummaryAnchor>(other, ClassId);
  return same && resourceName == same->resourceName && firstText_ == same->firstText_ &&
         secondText_ == same->secondText_;
}

int ZORMethodSummaryAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORMethodSummaryAnchor>(&pattern, ClassId);
  return same && textMatches(resourceName, same->resourceName) && textMatches(firstText_, same->firstText_) &&
                 textMatches(secondText_, same->secondText_)
             ? 1
             : 0;
}

// All three texts must be non-empty; no base isSpecific is called.
int ZORMethodSummaryAnchor::isSpecific() const {
  return !firstText_.empty() && !secondText_.empty() && !resourceName.empty() ? 1 : 0;
}

// ---- ZORAFDetailAnchor -----------------------------------------------------

ZORAFDetailAnchor::ZORAFDetailAnchor(std::uint32_t id, std::uint32_t second)
    : ZORAnchorIdentity(53, std::string_view(), id), second_(second) {}

unsigned ZORAFDetailAnchor::getHashKey() const {
  // For example, id 2 and second 3 give (19*29+2)*29+3 = 553*29+3 = 16040.
  return (NumericHashSeed * NumericHashFactor + getId()) * NumericHashFactor + second_;
}

bool ZORAFDetailAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORAFDetailAnchor>(other, ClassId);
  // Unlike the text anchors, the id is part of equality here, as it is of matching and hashing.
  return same && getId() == same->getId() && second_ == same->second_;
}

int ZORAFDetailAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORAFDetailAnchor>(&pattern, ClassId);
  // Each number is tested separately through numberMatches, id first.
  return same && numberMatches(getId(), same->getId()) && numberMatches(second_, same->second_) ? 1 : 0;
}

// Needs a non-zero second number plus the profiler base's verdict.
int ZORAFDetailAnchor::isSpecific() const { return second_ != 0 && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0; }

// ---- ZORGCDetailAnchor -----------------------------------------------------

ZORGCDetailAnchor::ZORGCDetailAnchor(std::uint32_t id, std::uint32_t second, std::uint32_t third)
    : ZORAnchorIdentity(54, std::string_view(), id), second_(second), third_(third) {}

unsigned ZORGCDetailAnchor::getHashKey() const {
  // For example, id 1, second 2 and third 3 give ((551+1)*29+2)*29+3 = 16010*29+3 = 464293.
  return ((NumericHashSeed * NumericHashFactor + getId()) * NumericHashFactor + second_) * NumericHashFactor + third_;
}

bool ZORGCDetailAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORGCDetailAnchor>(other, ClassId);
  return same && getId() == same->getId() && second_ == same->second_ && third_ == same->third_;
}

int ZORGCDetailAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORGCDetailAnchor>(&pattern, ClassId);
  // All three numbers go through numberMatches one by one; any failure yields 0.
  return same && numberMatches(getId(), same->getId()) && numberMatches(second_, same->second_) &&
                 numberMatches(third_, same->third_)
             ? 1
             : 0;
}

// Only the third number is checked for zero; a zero second number does not stop specificity.
int ZORGCDetailAnchor::isSpecific() const { return third_ != 0 && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0; }
