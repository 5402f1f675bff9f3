// Anchors of the application server itself and of its J2EE resources: EJB
// containers, container transactions, EJB object pools, database connection
// pools, EJBs and EJB methods, web applications and servlets.
//
// Summary keys, servlet types: unsigned 32-bit, 0xFFFFFFFF is match-any in a
// pattern. Text arguments: a null pointer is the empty text; the
// std::string_view forms keep embedded zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AnchorTemplates.h"

// The server's own anchor; every base rule (no class test, sample type 0 in a
// pattern matches nothing). ZORApplicationServerBase derives from it.
class ZORAppServerAnchor : public ZORAnchorIdentity<ZORAppServerAnchor, ZORResourceAnchor, ZORAnchorClassId::AppServerAnchor> {
 public:
  explicit ZORAppServerAnchor(const char* serverName) : ZORAnchorIdentity(1, ZORAnchorKey::text(serverName)) {}
  explicit ZORAppServerAnchor(std::string_view serverName) : ZORAnchorIdentity(1, serverName) {}
};

// Exact class only: a container pattern selects no transaction or pool anchor.
class ZORContainerAnchor : public ZORSummaryAnchor<ZORContainerAnchor, ZORAnchorClassId::ContainerAnchor, 2> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};

// A container anchor of sample type 3, tested against its own class id.
class ZORContainerTransactionAnchor
    : public ZORClassTestedAnchor<ZORContainerTransactionAnchor, ZORContainerAnchor,
                                  ZORAnchorClassId::ContainerTransactionAnchor> {
 public:
  ZORContainerTransactionAnchor(const char* name, ZORSample::SummarySample summary) : ZORClassTestedAnchor(name, summary) {
    sampleType = 3;
  }
  ZORContainerTransactionAnchor(std::string_view name, ZORSample::SummarySample summary) : ZORClassTestedAnchor(name, summary) {
    sampleType = 3;
  }
};

// A container anchor of sample type 4, tested against its own class id.
class ZORObjectPoolAnchor
    : public ZORClassTestedAnchor<ZORObjectPoolAnchor, ZORContainerAnchor, ZORAnchorClassId::ObjectPoolAnchor> {
 public:
  ZORObjectPoolAnchor(const char* name, ZORSample::SummarySample summary) : ZORClassTestedAnchor(name, summary) {
    sampleType = 4;
  }
  ZORObjectPoolAnchor(std::string_view name, ZORSample::SummarySample summary) : ZORClassTestedAnchor(name, summary) {
    sampleType = 4;
  }
};

class ZORDBConnectionAnchor : public ZORSummaryAnchor<ZORDBConnectionAnchor, ZORAnchorClassId::DBConnectionAnchor, 7> {
 public:
  using ZORSummaryAnchor::ZORSummaryAnchor;
};

// Keyed by container and bean name (the resource name). The hash is the
// container name's alone: all beans of one container share it, and isEqual
// tells them apart.
class ZOREJBAnchor : public ZORAnchorIdentity<ZOREJBAnchor, ZORResourceAnchor, ZORAnchorClassId::EJBAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORResourceAnchor::keyTextCost(measure) + zorTextCost(measure, containerName_);
  }
  ZOREJBAnchor(const char* containerName, const char* beanName);
  ZOREJBAnchor(std::string_view containerName, std::string_view beanName);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getContainerName() const { return containerName_; }

 protected:
  // The EJB keys after the class test: container name, bean name, sample type.
  bool sameEJB(const ZOREJBAnchor& other) const;
  bool ejbMatches(const ZOREJBAnchor& pattern) const;

 private:
  std::string containerName_;
};

// Nothing in the system builds one; its rules are complete all the same.
class ZOREJBMethodAnchor : public ZORAnchorIdentity<ZOREJBMethodAnchor, ZOREJBAnchor, ZORAnchorClassId::EJBMethodAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZOREJBAnchor::keyTextCost(measure) + zorTextCost(measure, methodName_);
  }
  ZOREJBMethodAnchor(const char* containerName, const char* beanName, const char* methodName);
  ZOREJBMethodAnchor(std::string_view containerName, std::string_view beanName, std::string_view methodName);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getMethodName() const { return methodName_; }

 private:
  std::string methodName_;
};

// Keyed by virtual host, application name (the resource name) and summary key.
class ZORApplicationAnchor
    : public ZORAnchorIdentity<ZORApplicationAnchor, ZORResourceAnchor, ZORAnchorClassId::ApplicationAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORResourceAnchor::keyTextCost(measure) + zorTextCost(measure, virtualHost_);
  }
  ZORApplicationAnchor(const char* virtualHost, const char* name, ZORSample::SummarySample summary);
  ZORApplicationAnchor(std::string_view virtualHost, std::string_view name, ZORSample::SummarySample summary);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getVirtualHost() const { return virtualHost_; }
  std::uint32_t getSummaryKey() const { return summaryKey_; }

 private:
  std::string virtualHost_;
  ZORSample::SummarySample summaryKey_;
};

// An application anchor with summary key 0xFFFFFFFF, which it neither
// compares nor matches; so a servlet pattern is never specific and is always
// answered by a walk. The hash uses the application name, not the host.
class ZORServletAnchor : public ZORAnchorIdentity<ZORServletAnchor, ZORApplicationAnchor, ZORAnchorClassId::ServletAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORApplicationAnchor::keyTextCost(measure) + zorTextCost(measure, servletName_) + zorTextCost(measure, jspPath_);
  }
  ZORServletAnchor(const char* virtualHost, const char* name, const char* servlet, const char* jspPath,
                   std::uint32_t servletType);
  ZORServletAnchor(std::string_view virtualHost, std::string_view name, std::string_view servlet,
                   std::string_view jspPath, std::uint32_t servletType);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getServletName() const { return servletName_; }
  const std::string& getJspPath() const { return jspPath_; }
  std::uint32_t getServletType() const { return servletType_; }

 private:
  std::string servletName_;
  std::string jspPath_;
  std::uint32_t servletType_;
};
