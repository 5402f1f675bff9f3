/*
 * Hash, equality, pattern matching and specificity for the profiler-sample anchors, each class
 * adding its own keys to its parent's. Equality compares every key exactly. doesItMatch sends
 * numbers through numberMatches and texts through textMatches, so an empty pattern text selects
 * any stored text. Method anchors of sample type 37 drop the thread number from both rules.
 * isSpecific chains through the parents, so every key level must be filled.
 */
#include "model/ProfilerAnchors.h"

using ZORAnchorKey::numberMatches;
using ZORAnchorKey::ofClass;
using ZORAnchorKey::sampleTypeMatches;
using ZORAnchorKey::text;

namespace {

// Sample type of the method summed over threads: no thread number.
constexpr ZORSample::SampleType MethodSummedOverThreads = 37;

}  // namespace

// ---- ZORProfilerSampleAnchor -----------------------------------------------

unsigned ZORProfilerSampleAnchor::getHashKey() const { return id_; }

// No class id to test here, so the class is checked before the id is read.
bool ZORProfilerSampleAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = dynamic_cast<const ZORProfilerSampleAnchor*>(other);
  // Exact on all three keys. The dynamic_cast admits any subclass, so anchors of different classes
  // are told apart here only by sample type.
  return same && sampleType == same->sampleType && id_ == same->id_ && resourceName == same->resourceName;
}

int ZORProfilerSampleAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = dynamic_cast<const ZORProfilerSampleAnchor*>(&pattern);
  // The sample type is compared exactly here, while the id goes through numberMatches and the name
  // through textMatches.
  return same && sampleType == same->sampleType && numberMatches(id_, same->id_) &&
                 textMatches(resourceName, same->resourceName)
             ? 1
             : 0;
}

int ZORProfilerSampleAnchor::isSpecific() const { return id_ != 0 && !resourceName.empty() ? 1 : 0; }

// ---- ZORThreadAnchor -------------------------------------------------------

ZORThreadAnchor::ZORThreadAnchor(std::uint32_t id, std::uint32_t threadNumber)
    : ZORAnchorIdentity(10, std::string_view(), id), threadNumber_(threadNumber) {}

// The id is left out of the key, so anchors that differ only by id share a hash and isEqual
// separates them.
unsigned ZORThreadAnchor::getHashKey() const { return threadNumber_; }

bool ZORThreadAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORThreadAnchor>(other, ClassId);
  return same && getId() == same->getId() && threadNumber_ == same->threadNumber_ &&
         sampleType == same->sampleType;
}

int ZORThreadAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORThreadAnchor>(&pattern, ClassId);
  return same && numberMatches(getId(), same->getId()) && numberMatches(threadNumber_, same->threadNumber_) &&
                 sampleTypeMatches(sampleType, same->sampleType)
             ? 1
             : 0;
}

int ZORThreadAnchor::isSpecific() const {
  // A non-zero thread number is added to the profiler-sample rule. A plain thread anchor's name is
  // empty, so it is never specific; subclasses such as the method anchor set a name and can pass.
  return threadNumber_ != 0 && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0;
}

// ---- ZORMethodAnchor -------------------------------------------------------

ZORMethodAnchor::ZORMethodAnchor(std::uint32_t id, std::uint32_t threadNumber, const char* name,
                                 const char* firstText, const char* secondText)
    : ZORMethodAnchor(id, threadNumber, text(name), text(firstText), text(secondText)) {}

ZORMethodAnchor::ZORMethodAnchor(std::uint32_t id, std::uint32_t threadNumber, std::string_view name,
                                 std::string_view firstText, std::string_view secondText)
    : ZORAnchorIdentity(id, threadNumber), firstText_(firstText), secondText_(secondText) {
  // Built at its own size: assigned into the empty name it could take a
  // larger block.
  resourceName = std::string(name);
  // Set in the body after the parent constructors have run, so this value stands. The
  // summed-over-threads constructor then overwrites it with 37.
  sampleType = 11;
}

ZORMethodAnchor::ZORMethodAnchor(std::uint32_t id, const char* name, const char* firstText, const char* secondText)
    : ZORMethodAnchor(id, text(name), text(firstText), text(secondText)) {}

ZORMethodAnchor::ZORMethodAnchor(std::uint32_t id, std::string_view name, std::string_view firstText,
                                 std::string_view secondText)
    : ZORMethodAnchor(id, 0, name, firstText, secondText) {
  // Runs after the delegated constructor has set 11, leaving sample type 37 with thread number 0.
  sampleType = MethodSummedOverThreads;
}

unsigned ZORMethodAnchor::getHashKey() const {
  // Only the name and first text feed the key, so every thread's anchor for one method shares a
  // hash. For example, name "ab" with an empty first text gives 0x61620000 ^ 0 = 0x61620000.
  return createHashKey(std::string_view(resourceName)) ^ createHashKey(std::string_view(firstText_));
}

bool ZORMethodAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORMethodAnchor>(other, ClassId);
  if (!same) return false;
  // The thread number is skipped only when the other anchor is summed over threads. The sample
  // types must still be equal, so an anchor of type 11 never equals one of type 37.
  const bool threadCounts = same->sampleType != MethodSummedOverThreads;
  return getId() == same->getId() && (!threadCounts || getThreadNumber() == same->getThreadNumber()) &&
         resourceName == same->resourceName && secondText_ == same->secondText_ &&
         firstText_ == same->firstText_ && sampleType == same->sampleType;
}

int ZORMethodAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORMethodAnchor>(&pattern, ClassId);
  if (!same) return 0;
  // A pattern of type 37 drops the thread filter, and its sample type is still checked by
  // sampleTypeMatches below.
  const bool threadCounts = same->sampleType != MethodSummedOverThreads;
  return numberMatches(getId(), same->getId()) &&
                 (!threadCounts || numberMatches(getThreadNumber(), same->getThreadNumber())) &&
                 textMatches(firstText_, same->firstText_) && textMatches(resourceName, same->resourceName) &&
                 textMatches(secondText_, same->secondText_) && sampleTypeMatches(sampleType, same->sampleType)
             ? 1
             : 0;
}

// A non-empty first text is added to the thread rule. A type-37 anchor has thread number 0, so it
// is never specific.
int ZORMethodAnchor::isSpecific() const { return !firstText_.empty() && ZORThreadAnchor::isSpecific() ? 1 : 0; }

// ---- ZORContentionAnchor ---------------------------------------------------

ZORContentionAnchor::ZORContentionAnchor(std::uint32_t id, std::uint32_t threadNumber, const char* name,
                                         const char* firstText, const char* secondText, const char* thirdText)
    : ZORContentionAnchor(id, threadNumber, text(name), text(firstText), text(secondText), text(thirdText)) {}

ZORContentionAnchor::ZORContentionAnchor(std::uint32_t id, std::uint32_t threadNumber, std::string_view name,
                                         std::string_view firstText, std::string_view secondText,
                                         std::string_view thirdText)
    : ZORAnchorIdentity(id, threadNumber, name, firstText, secondText), thirdText_(thirdText) {
  // Replaces the 11 that the method-anchor constructor set.
  sampleType = 12;
}

bool ZORContentionAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORContentionAnchor>(other, ClassId);
  // Thread numbers are always compared here, because contention anchors are built only with sample
  // type 12 and have no summed form.
  return same && getId() == same->getId() && getThreadNumber() == same->getThreadNumber() &&
         resourceName == same->resourceName && getSecondText() == same->getSecondText() &&
         thirdText_ == same->thirdText_ && getFirstText() == same->getFirstText() && sampleType == same->sampleType;
}

int ZORContentionAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORContentionAnchor>(&pattern, ClassId);
  return same && numberMatches(getId(), same->getId()) &&
                 numberMatches(getThreadNumber(), same->getThreadNumber()) &&
                 textMatches(getFirstText(), same->getFirstText()) && textMatches(resourceName, same->resourceName) &&
                 textMatches(getSecondText(), same->getSecondText()) && textMatches(thirdText_, same->thirdText_) &&
                 sampleTypeMatches(sampleType, same->sampleType)
             ? 1
             : 0;
}
