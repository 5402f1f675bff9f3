/*
 * Implements the identity rules of the server-resource anchors. The overview anchor first narrows
 * the other object to its own class with ofClass. It then compares its id and two texts exactly in
 * isEqual, and through numberMatches and textMatches in doesItMatch. The key-value property anchor
 * drops the id it is given and keys on the resource name alone, tested against the runtime class
 * from isA(). ZORHxs35ResourceAnchor::isObsolete returns 0 for every collection id.
 */
#include "model/ServerResourceAnchors.h"

using ZORAnchorKey::numberMatches;
using ZORAnchorKey::ofClass;
using ZORAnchorKey::text;

// ---- ZORHxs35ResourceAnchor ------------------------------------------------

int ZORHxs35ResourceAnchor::isObsolete(unsigned /*collectionId*/) const { return 0; }

// ---- ZORAppSrvOverviewAnchor -----------------------------------------------

ZORAppSrvOverviewAnchor::ZORAppSrvOverviewAnchor(std::uint32_t id, const char* firstText, const char* secondText)
    : ZORAppSrvOverviewAnchor(id, text(firstText), text(secondText)) {}

ZORAppSrvOverviewAnchor::ZORAppSrvOverviewAnchor(std::uint32_t id, std::string_view firstText,
                                                 std::string_view secondText)
    : ZORAnchorIdentity(39, std::string_view(), id), firstText_(firstText), secondText_(secondText) {}

bool ZORAppSrvOverviewAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORAppSrvOverviewAnchor>(other, ClassId);
  return same && getId() == same->getId() && secondText_ == same->secondText_ && firstText_ == same->firstText_;
}

int ZORAppSrvOverviewAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORAppSrvOverviewAnchor>(&pattern, ClassId);
  // && binds tighter than ?:, so the whole conjunction selects 1 or 0.
  return same && numberMatches(getId(), same->getId()) && textMatches(secondText_, same->secondText_) &&
                 textMatches(firstText_, same->firstText_)
             ? 1
             : 0;
}

int ZORAppSrvOverviewAnchor::isSpecific() const {
  // Both texts must be non-empty and the profiler-sample base must agree as well.
  return !firstText_.empty() && !secondText_.empty() && ZORProfilerSampleAnchor::isSpecific() ? 1 : 0;
}

// ---- ZORHXSKeyValuePropertyAnchor ------------------------------------------

ZORHXSKeyValuePropertyAnchor::ZORHXSKeyValuePropertyAnchor(std::uint32_t id, const char* propertyName)
    : ZORHXSKeyValuePropertyAnchor(id, text(propertyName)) {}

// The base gets 0 for both numbers; the subclass constructors then assign their own sampleType in
// their bodies.
ZORHXSKeyValuePropertyAnchor::ZORHXSKeyValuePropertyAnchor(std::uint32_t /*id*/, std::string_view propertyName)
    : ZORHxs35ResourceAnchor(0, propertyName, 0) {}

// The other object's class id against this object's own: every object that
// answers an anchor class id is an anchor, and only the name is read.
bool ZORHXSKeyValuePropertyAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORResourceAnchor>(other, isA());
  return same && resourceName == same->getResourceName();
}

// Hashes the name only, the same field isEqual compares, so equal anchors always hash alike.
unsigned ZORHXSKeyValuePropertyAnchor::getHashKey() const { return createHashKey(std::string_view(resourceName)); }

int ZORHXSKeyValuePropertyAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  // Compares isA() directly instead of going through ofClass; pattern is a reference, so there is
  // no null test.
  return pattern.isA() == isA() && textMatches(resourceName, pattern.getResourceName()) ? 1 : 0;
}
