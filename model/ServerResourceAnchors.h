// Anchors of the application server's own resources: the overview, its
// environment variables and JVM properties, its workload-analysis messages,
// caches and cache templates, J2C pools, ORB and ORB interceptors, servlet
// sessions, thread pools, workload-management client and server, and the
// four collaboration services (mail, IMAP, POP, mail queues).
//
// Summary keys: unsigned 32-bit, 0xFFFFFFFF is match-any in a pattern. Text
// arguments: a null pointer is the empty text; the std::string_view forms
// keep embedded zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AnchorTemplates.h"
#include "model/WorkloadAnchors.h"

// Parent of the overview and property anchors. Never obsolete: a collection
// that did not refresh one of them leaves it unmarked, with its last sample.
class ZORHxs35ResourceAnchor : public ZORWorkloadAnalysisAnchor {
 public:
  using ZORWorkloadAnalysisAnchor::ZORWorkloadAnalysisAnchor;

  int isObsolete(unsigned collectionId) const override;
};

// Hashes by id; empty name, so never specific.
class ZORAppSrvOverviewAnchor
    : public ZORAnchorIdentity<ZORAppSrvOverviewAnchor, ZORHxs35ResourceAnchor, ZORAnchorClassId::AppSrvOverviewAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORHxs35ResourceAnchor::keyTextCost(measure) + zorTextCost(measure, firstText_) + zorTextCost(measure, secondText_);
  }
  ZORAppSrvOverviewAnchor(std::uint32_t id, const char* firstText, const char* secondText);
  ZORAppSrvOverviewAnchor(std::uint32_t id, std::string_view firstText, std::string_view secondText);

  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getFirstText() const { return firstText_; }
  const std::string& getSecondText() const { return secondText_; }

 private:
  std::string firstText_;
  std::string secondText_;
};

// Keyed by the property name alone; the id given is dropped (the anchor's id
// is 0), so a pattern is never specific. Equality and matching need the same
// class as this object: a variable never equals a JVM property of its name.
class ZORHXSKeyValuePropertyAnchor : public ZORHxs35ResourceAnchor {
 public:
  ZORHXSKeyValuePropertyAnchor(std::uint32_t id, const char* propertyName);
  ZORHXSKeyValuePropertyAnchor(std::uint32_t id, std::string_view propertyName);

  bool isEqual(const ZORCollectable* other) const override;
  unsigned getHashKey() const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
};

class ZORHXSEnvVarsAnchor
    : public ZORAnchorIdentity<ZORHXSEnvVarsAnchor, ZORHXSKeyValuePropertyAnchor, ZORAnchorClassId::HXSEnvVarsAnchor> {
 public:
  ZORHXSEnvVarsAnchor(std::uint32_t id, const char* name) : ZORAnchorIdentity(id, name) { sampleType = 55; }
  ZORHXSEnvVarsAnchor(std::uint32_t id, std::string_view name) : ZORAnchorIdentity(id, name) { sampleType = 55; }
};

class ZORHXSJavaPropertyAnchor
    : public ZORAnchorIdentity<ZORHXSJavaPropertyAnchor, ZORHXSKeyValuePropertyAnchor,
                               ZORAnchorClassId::HXSJavaPropertyAnchor> {
 public:
  ZORHXSJavaPropertyAnchor(std::uint32_t id, const char* name) : ZORAnchorIdentity(id, name) { sampleType = 41; }
  ZORHXSJavaPropertyAnchor(std::uint32_t id, std::string_view name) : ZORAnchorIdentity(id, name) {
    sampleType = 41;
  }
};

// Key-less, base rules: the pattern of the agent's workload-analysis
// message requests.
class ZORMessagesAnchor : public ZORAnchorIdentity<ZORMessagesAnchor, ZORResourceAnchor, ZORAnchorClassId::MessagesAnchor> {
 public:
  ZORMessagesAnchor() : ZORAnchorIdentity(62, std::string_view()) {}
};

// Name + sample type, class-tested.
class ZORCacheAnchor : public ZORNamedAnchor<ZORCacheAnchor, ZORAnchorClassId::CacheAnchor, 67> {
 public:
  using ZORNamedAnchor::ZORNamedAnchor;
};
class ZORORBAnchor : public ZORNamedAnchor<ZORORBAnchor, ZORAnchorClassId::ORBAnchor, 70> {
 public:
  using ZORNamedAnchor::ZORNamedAnchor;
};
class ZORWLMClientAnchor : public ZORNamedAnchor<ZORWLMClientAnchor, ZORAnchorClassId::WLMClientAnchor, 74> {
 public:
  using ZORNamedAnchor::ZORNamedAnchor;
};
class ZORWLMServerAnchor : public ZORNamedAnchor<ZORWLMServerAnchor, ZORAnchorClassId::WLMServerAnchor, 75> {
 public:
  using ZORNamedAnchor::ZORNamedAnchor;
};

// Summary key + name + sample type, class-tested.
class ZORCacheTemplateAnchor
    : public ZORSummaryAnchor<ZORCacheTemplateAnchor, ZORAnchorClassId::CacheTemplateAnchor, 68> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};
class ZORJ2CPoolAnchor : public ZORSummaryAnchor<ZORJ2CPoolAnchor, ZORAnchorClassId::J2CPoolAnchor, 69> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};
class ZORORBInterceptorAnchor
    : public ZORSummaryAnchor<ZORORBInterceptorAnchor, ZORAnchorClassId::ORBInterceptorAnchor, 71> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};
class ZORServletSessionsAnchor
    : public ZORSummaryAnchor<ZORServletSessionsAnchor, ZORAnchorClassId::ServletSessionsAnchor, 72> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};
class ZORThreadPoolAnchor : public ZORSummaryAnchor<ZORThreadPoolAnchor, ZORAnchorClassId::ThreadPoolAnchor, 73> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};

// The collaboration services: key-less, base rules, one of each per server.
class ZORQZMailAnchor : public ZORAnchorIdentity<ZORQZMailAnchor, ZORResourceAnchor, ZORAnchorClassId::QZMailAnchor> {
 public:
  ZORQZMailAnchor() : ZORAnchorIdentity(77, std::string_view()) {}
};
class ZORQZImapAnchor : public ZORAnchorIdentity<ZORQZImapAnchor, ZORResourceAnchor, ZORAnchorClassId::QZImapAnchor> {
 public:
  ZORQZImapAnchor() : ZORAnchorIdentity(78, std::string_view()) {}
};
class ZORQZPopAnchor : public ZORAnchorIdentity<ZORQZPopAnchor, ZORResourceAnchor, ZORAnchorClassId::QZPopAnchor> {
 public:
  ZORQZPopAnchor() : ZORAnchorIdentity(79, std::string_view()) {}
};
class ZORQZQueueManagerAnchor
    : public ZORAnchorIdentity<ZORQZQueueManagerAnchor, ZORResourceAnchor, ZORAnchorClassId::QZQueueManagerAnchor> {
 public:
  ZORQZQueueManagerAnchor() : ZORAnchorIdentity(80, std::string_view()) {}
};
