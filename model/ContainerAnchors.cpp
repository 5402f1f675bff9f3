/*
 * Implements the hand-written key rules of the EJB, EJB method, application and servlet anchors:
 * hash key, equality, pattern matching and specificity. Each isEqual and doesItMatch first passes
 * the other object through ofClass, so only an object of exactly the same class id is compared,
 * and then compares the keys. The EJB method anchor reuses the EJB anchor's key checks, and the
 * servlet anchor reuses the application anchor's getters, each adding its own fields. Their
 * constructors delegate to the parent's and then overwrite sampleType. Hash keys XOR the
 * createHashKey of one or two texts, so anchors that share those texts share a hash value and
 * isEqual tells them apart.
 */
#include "model/ContainerAnchors.h"

using ZORAnchorKey::ofClass;
using ZORAnchorKey::sampleTypeMatches;
using ZORAnchorKey::summaryMatches;
using ZORAnchorKey::text;

// ---- ZOREJBAnchor ----------------------------------------------------------

ZOREJBAnchor::ZOREJBAnchor(const char* containerName, const char* beanName)
    : ZOREJBAnchor(text(containerName), text(beanName)) {}

// Sample type 5; the bean name is stored as the base's resourceName.
ZOREJBAnchor::ZOREJBAnchor(std::string_view containerName, std::string_view beanName)
    : ZORAnchorIdentity(5, beanName), containerName_(containerName) {}

unsigned ZOREJBAnchor::getHashKey() const { return createHashKey(std::string_view(containerName_)); }

// Does no class test of its own, so callers run ofClass first; both EJB isEqual methods share it.
bool ZOREJBAnchor::sameEJB(const ZOREJBAnchor& other) const {
  return containerName_ == other.containerName_ && resourceName == other.resourceName &&
         sampleType == other.sampleType;
}

// A pattern field is tested against the stored field of the same role; the container is tested
// first.
bool ZOREJBAnchor::ejbMatches(const ZOREJBAnchor& pattern) const {
  return textMatches(containerName_, pattern.containerName_) && textMatches(resourceName, pattern.resourceName) &&
         sampleTypeMatches(sampleType, pattern.sampleType);
}

bool ZOREJBAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZOREJBAnchor>(other, ClassId);
  return same && sameEJB(*same);
}

int ZOREJBAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZOREJBAnchor>(&pattern, ClassId);
  return same && ejbMatches(*same) ? 1 : 0;
}

// Both texts must be non-empty; the sample type plays no part.
int ZOREJBAnchor::isSpecific() const { return !containerName_.empty() && !resourceName.empty() ? 1 : 0; }

// ---- ZOREJBMethodAnchor ----------------------------------------------------

ZOREJBMethodAnchor::ZOREJBMethodAnchor(const char* containerName, const char* beanName, const char* methodName)
    : ZOREJBMethodAnchor(text(containerName), text(beanName), text(methodName)) {}

ZOREJBMethodAnchor::ZOREJBMethodAnchor(std::string_view containerName, std::string_view beanName,
                                       std::string_view methodName)
    : ZORAnchorIdentity(containerName, beanName), methodName_(methodName) {
  // The delegated constructor wrote 5, so this overwrite is what gives method anchors type 6.
  sampleType = 6;
}

unsigned ZOREJBMethodAnchor::getHashKey() const {
  // The container name is left out. By XOR, a method and bean of equal text give 0, and swapping
  // the two texts gives the same value.
  return createHashKey(std::string_view(methodName_)) ^ createHashKey(std::string_view(resourceName));
}

bool ZOREJBMethodAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZOREJBMethodAnchor>(other, ClassId);
  // The method name is compared first, then sameEJB compares container, bean and sample type.
  return same && methodName_ == same->methodName_ && sameEJB(*same);
}

int ZOREJBMethodAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZOREJBMethodAnchor>(&pattern, ClassId);
  return same && textMatches(methodName_, same->methodName_) && ejbMatches(*same) ? 1 : 0;
}

int ZOREJBMethodAnchor::isSpecific() const { return !methodName_.empty() && ZOREJBAnchor::isSpecific() ? 1 : 0; }

// ---- ZORApplicationAnchor --------------------------------------------------

ZORApplicationAnchor::ZORApplicationAnchor(const char* virtualHost, const char* name, ZORSample::SummarySample summary)
    : ZORApplicationAnchor(text(virtualHost), text(name), summary) {}

// Sample type 8, which the servlet constructor later overwrites.
ZORApplicationAnchor::ZORApplicationAnchor(std::string_view virtualHost, std::string_view name,
                                           ZORSample::SummarySample summary)
    : ZORAnchorIdentity(8, name), virtualHost_(virtualHost), summaryKey_(summary) {}

unsigned ZORApplicationAnchor::getHashKey() const {
  // The summary key is left out, so applications that differ only in it share a hash value.
  return createHashKey(std::string_view(virtualHost_)) ^ createHashKey(std::string_view(resourceName));
}

bool ZORApplicationAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORApplicationAnchor>(other, ClassId);
  return same && virtualHost_ == same->virtualHost_ && resourceName == same->resourceName &&
         summaryKey_ == same->summaryKey_ && sampleType == same->sampleType;
}

int ZORApplicationAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORApplicationAnchor>(&pattern, ClassId);
  return same && textMatches(virtualHost_, same->virtualHost_) && textMatches(resourceName, same->resourceName) &&
                 summaryMatches(summaryKey_, same->summaryKey_) && sampleTypeMatches(sampleType, same->sampleType)
             ? 1
             : 0;
}

int ZORApplicationAnchor::isSpecific() const {
  // A summary key of 0xFFFFFFFF is the pattern's match-any value, so such an anchor is not
  // specific.
  return !virtualHost_.empty() && summaryKey_ != ZORAnySummaryKey && !resourceName.empty() ? 1 : 0;
}

// ---- ZORServletAnchor ------------------------------------------------------

ZORServletAnchor::ZORServletAnchor(const char* virtualHost, const char* name, const char* servlet,
                                   const char* jspPath, std::uint32_t servletType)
    : ZORServletAnchor(text(virtualHost), text(name), text(servlet), text(jspPath), servletType) {}

// Passes the match-any summary key, so every servlet anchor holds 0xFFFFFFFF there.
ZORServletAnchor::ZORServletAnchor(std::string_view virtualHost, std::string_view name, std::string_view servlet,
                                   std::string_view jspPath, std::uint32_t servletType)
    : ZORAnchorIdentity(virtualHost, name, ZORAnySummaryKey),
      servletName_(servlet),
      jspPath_(jspPath),
      servletType_(servletType) {
  // Overwrites the 8 written by the application constructor.
  sampleType = 9;
}

unsigned ZORServletAnchor::getHashKey() const {
  // The JSP path and servlet type are left out, so servlets that differ only in those share a hash
  // value.
  return createHashKey(std::string_view(resourceName)) ^ createHashKey(std::string_view(servletName_));
}

bool ZORServletAnchor::isEqual(const ZORCollectable* other) const {
  const auto* same = ofClass<ZORServletAnchor>(other, ClassId);
  // summaryKey_ is not compared, since every servlet holds the same value; servletType_ is
  // compared exactly, 0xFFFFFFFF included.
  return same && servletType_ == same->servletType_ && servletName_ == same->servletName_ &&
         jspPath_ == same->jspPath_ && getVirtualHost() == same->getVirtualHost() &&
         resourceName == same->resourceName && sampleType == same->sampleType;
}

// Walked for every servlet request (servlet patterns are never specific):
// the cheap class test first, then the keys in rule order.
int ZORServletAnchor::doesItMatch(const ZORResourceAnchor& pattern) const {
  const auto* same = ofClass<ZORServletAnchor>(&pattern, ClassId);
  // The servlet type goes through summaryMatches, so 0xFFFFFFFF in a pattern, not 0, selects any
  // type.
  return same && textMatches(servletName_, same->servletName_) &&
                 summaryMatches(servletType_, same->servletType_) && textMatches(jspPath_, same->jspPath_) &&
                 textMatches(getVirtualHost(), same->getVirtualHost()) &&
                 textMatches(resourceName, same->resourceName) && sampleTypeMatches(sampleType, same->sampleType)
             ? 1
             : 0;
}

int ZORServletAnchor::isSpecific() const {
  // The parent test fails for every servlet, because its summary key is always 0xFFFFFFFF, so this
  // returns 0 even with all texts set.
  return !servletName_.empty() && !jspPath_.empty() && ZORApplicationAnchor::isSpecific() ? 1 : 0;
}
