// Anchors of request workload analysis (workload summary and detail, HTTP,
// data source, MQ access, PNX summary, method summary), of the garbage-
// collection detail tables and of the per-server request summary.
//
// Workload and delay types are unsigned 32-bit numbers (0 is match-any in a
// pattern). Text arguments: a null pointer is the empty text; the
// std::string_view forms keep embedded zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AnchorTemplates.h"
#include "model/ProfilerAnchors.h"

// Parent of the workload-analysis anchors; keeps the profiler-sample rules.
// Its descendants store the id but neither hash, compare nor match it, and
// their empty name keeps them from ever being specific.
class ZORWorkloadAnalysisAnchor : public ZORProfilerSampleAnchor {
 public:
  using ZORProfilerSampleAnchor::ZORProfilerSampleAnchor;
};

// The common part of the workload detail and summary anchors (sample type 38
// until a subclass sets its own); each subclass supplies isEqual and
// doesItMatch. The workload type stays out of the hash.
class ZORWorkloadAnchor : public ZORWorkloadAnalysisAnchor {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORWorkloadAnalysisAnchor::keyTextCost(measure) + zorTextCost(measure, requestName_) + zorTextCost(measure, requestDetail_);
  }
  ZORWorkloadAnchor(std::uint32_t id, const char* requestName, const char* requestDetail,
                    std::uint32_t workloadType);
  ZORWorkloadAnchor(std::uint32_t id, std::string_view requestName, std::string_view requestDetail,
                    std::uint32_t workloadType);

  unsigned getHashKey() const override;
  int isSpecific() const override;

  std::uint32_t getWorkloadType() const { return workloadType_; }
  const std::string& getRequestName() const { return requestName_; }
  const std::string& getRequestDetail() const { return requestDetail_; }

 protected:
  bool sameWorkload(const ZORWorkloadAnchor& other) const;
  bool workloadMatches(const ZORWorkloadAnchor& pattern) const;

 private:
  std::uint32_t workloadType_;
  std::string requestName_;
  std::string requestDetail_;
};

// The delay type stays out of the hash; the detail class is in it.
class ZORWorkloadDetailAnchor
    : public ZORAnchorIdentity<ZORWorkloadDetailAnchor, ZORWorkloadAnchor, ZORAnchorClassId::WorkloadDetailAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORWorkloadAnchor::keyTextCost(measure) + zorTextCost(measure, thirdText_) + zorTextCost(measure, fourthText_);
  }
  ZORWorkloadDetailAnchor(std::uint32_t id, const char* requestName, const char* requestDetail,
                          const char* thirdText, const char* fourthText, std::uint32_t workloadType,
                          std::uint32_t delayType, int detailClass);
  ZORWorkloadDetailAnchor(std::uint32_t id, std::string_view requestName, std::string_view requestDetail,
                          std::string_view thirdText, std::string_view fourthText, std::uint32_t workloadType,
                          std::uint32_t delayType, int detailClass);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  std::uint32_t getDelayType() const { return delayType_; }
  const std::string& getThirdText() const { return thirdText_; }
  const std::string& getFourthText() const { return fourthText_; }
  int getDetailClass() const { return detailClass_; }

 private:
  std::uint32_t delayType_;
  std::string thirdText_;
  std::string fourthText_;
  int detailClass_;
};

class ZORWorkloadSumAnchor
    : public ZORAnchorIdentity<ZORWorkloadSumAnchor, ZORWorkloadAnchor, ZORAnchorClassId::WorkloadSumAnchor> {
 public:
  ZORWorkloadSumAnchor(std::uint32_t id, const char* requestName, const char* requestDetail,
                       std::uint32_t workloadType);
  ZORWorkloadSumAnchor(std::uint32_t id, std::string_view requestName, std::string_view requestDetail,
                       std::uint32_t workloadType);

  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
};

// Keyed by name and a second text; can be specific.
class ZORHTTPAnchor : public ZORAnchorIdentity<ZORHTTPAnchor, ZORResourceAnchor, ZORAnchorClassId::HTTPAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORResourceAnchor::keyTextCost(measure) + zorTextCost(measure, secondText_);
  }
  ZORHTTPAnchor(const char* name, const char* secondText);
  ZORHTTPAnchor(std::string_view name, std::string_view secondText);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getSecondText() const { return secondText_; }

 private:
  std::string secondText_;
};

class ZORDataSourceAnchor
    : public ZORAnchorIdentity<ZORDataSourceAnchor, ZORWorkloadAnalysisAnchor, ZORAnchorClassId::DataSourceAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORWorkloadAnalysisAnchor::keyTextCost(measure) + zorTextCost(measure, dataSource_);
  }
  ZORDataSourceAnchor(std::uint32_t id, const char* dataSource);
  ZORDataSourceAnchor(std::uint32_t id, std::string_view dataSource);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getDataSource() const { return dataSource_; }

 private:
  std::string dataSource_;
};

class ZORMQAccessAnchor
    : public ZORAnchorIdentity<ZORMQAccessAnchor, ZORWorkloadAnalysisAnchor, ZORAnchorClassId::MQAccessAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORWorkloadAnalysisAnchor::keyTextCost(measure) + zorTextCost(measure, firstText_) + zorTextCost(measure, secondText_);
  }
  ZORMQAccessAnchor(std::uint32_t id, const char* firstText, const char* secondText);
  ZORMQAccessAnchor(std::uint32_t id, std::string_view firstText, std::string_view secondText);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getFirstText() const { return firstText_; }
  const std::string& getSecondText() const { return secondText_; }

 private:
  std::string firstText_;
  std::string secondText_;
};

// Nothing in the system builds one. The third text stays out of the hash.
class ZORPNXSummaryAnchor
    : public ZORAnchorIdentity<ZORPNXSummaryAnchor, ZORWorkloadAnalysisAnchor, ZORAnchorClassId::PNXSummaryAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORWorkloadAnalysisAnchor::keyTextCost(measure) + zorTextCost(measure, firstText_) + zorTextCost(measure, secondText_) + zorTextCost(measure, thirdText_);
  }
  ZORPNXSummaryAnchor(std::uint32_t id, const char* firstText, const char* secondText, const char* thirdText);
  ZORPNXSummaryAnchor(std::uint32_t id, std::string_view firstText, std::string_view secondText,
                      std::string_view thirdText);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getFirstText() const { return firstText_; }
  const std::string& getSecondText() const { return secondText_; }
  const std::string& getThirdText() const { return thirdText_; }

 private:
  std::string firstText_;
  std::string secondText_;
  std::string thirdText_;
};

// Nothing in the system builds one. The second text stays out of the hash.
class ZORMethodSummaryAnchor
    : public ZORAnchorIdentity<ZORMethodSummaryAnchor, ZORResourceAnchor, ZORAnchorClassId::MethodSummaryAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORResourceAnchor::keyTextCost(measure) + zorTextCost(measure, firstText_) + zorTextCost(measure, secondText_);
  }
  ZORMethodSummaryAnchor(const char* name, const char* firstText, const char* secondText);
  ZORMethodSummaryAnchor(std::string_view name, std::string_view firstText, std::string_view secondText);

  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  const std::string& getFirstText() const { return firstText_; }
  const std::string& getSecondText() const { return secondText_; }

 private:
  std::string firstText_;
  std::string secondText_;
};

// Allocation-failure detail: the id is a full key here.
class ZORAFDetailAnchor
    : public ZORAnchorIdentity<ZORAFDetailAnchor, ZORProfilerSampleAnchor, ZORAnchorClassId::AFDetailAnchor> {
 public:
  ZORAFDetailAnchor(std::uint32_t id, std::uint32_t second);

  // 19, then for each number: times 29 plus the number (unsigned 32-bit).
  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  std::uint32_t getSecond() const { return second_; }

 private:
  std::uint32_t second_;
};

// Collection-cycle detail: the id is a full key here.
class ZORGCDetailAnchor
    : public ZORAnchorIdentity<ZORGCDetailAnchor, ZORProfilerSampleAnchor, ZORAnchorClassId::GCDetailAnchor> {
 public:
  ZORGCDetailAnchor(std::uint32_t id, std::uint32_t second, std::uint32_t third);

  // 19, then for each number: times 29 plus the number (unsigned 32-bit).
  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  std::uint32_t getSecond() const { return second_; }
  std::uint32_t getThird() const { return third_; }

 private:
  std::uint32_t second_;
  std::uint32_t third_;
};

// Key-less: every one equals every other, so a server holds at most one.
class ZORServerRequestSummaryAnchor
    : public ZORNamedAnchor<ZORServerRequestSummaryAnchor, ZORAnchorClassId::ServerRequestSummaryAnchor, 76> {
 public:
  ZORServerRequestSummaryAnchor() : ZORNamedAnchor(std::string_view()) {}
};
