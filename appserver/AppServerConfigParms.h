// The collection settings of one application server, and the default set
// every server's set starts from. The set checks nothing: the server model
// range-checks what it takes out of it. Written only while the configuration
// is read; read without a lock afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Collectable.h"

class ZORAppServerConfigParms : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7FDE;
  // The flag word of an unusable historical-collection text.
  static constexpr unsigned InvalidHistoricalCollection = 0x80000000U;

  // Search patterns: only the name (and the root) from non-null pointers;
  // every other field is 0 or empty.
  explicit ZORAppServerConfigParms(const char* name);
  ZORAppServerConfigParms(const char* name, const char* serverRoot);
  ZORAppServerConfigParms(const ZORAppServerConfigParms& other);
  ZORAppServerConfigParms& operator=(const ZORAppServerConfigParms& other);
  ~ZORAppServerConfigParms() override = default;

  // The built-in values of the default set, every field but the name (the
  // configuration object's start and the tests' world share them).
  void setBuiltInDefaults();

  unsigned short isA() const override { return ClassId; }
  // Same class, name and server root, both exact.
  bool isEqual(const ZORCollectable* other) const override;

  // The historical-collection words: "NONE", "ALL" or a comma list of RVD,
  // WA, LOG, RKT, VERBOSEGC, HEAP, LOCK; InvalidHistoricalCollection for an
  // empty text, an unlisted word or a word given twice.
  static unsigned historicalCollectionFlag(const char* text);

  const char* getName() const { return name_.c_str(); }
  const char* getExclude() const { return exclude_.c_str(); }
  const char* getJVMProfilerCollect() const { return jvmProfilerCollect_.c_str(); }
  const char* getCollectRequestClassType() const { return collectRequestClassType_.c_str(); }
  const char* getSubnodeAliasName() const { return subnodeAliasName_.c_str(); }
  const char* getServerRoot() const { return serverRoot_.c_str(); }
  const char* getHistoricalCollectionString() const { return historicalCollectionText_.c_str(); }
  unsigned getHistoricalCollection() const { return historicalCollection_; }
  int getCollectorSessionSampleInterval() const { return collectorSessionSampleInterval_; }
  int getJVMProfilerCollectStopAfter() const { return jvmProfilerCollectStopAfter_; }
  int getMinimumSamplingInterval() const { return minimumSamplingInterval_; }
  int getRetainHistory() const { return retainHistory_; }
  int getStatisticInterval() const { return statisticInterval_; }
  int getRequestCollectAction() const { return requestCollectAction_; }
  int getResourceCollectAction() const { return resourceCollectAction_; }
  int getGCCollectAction() const { return gcCollectAction_; }
  int getResourceCollectEnabled() const { return resourceCollectEnabled_; }
  int getGCCollectPollFrequency() const { return gcCollectPollFrequency_; }
  int getRequestCollectPollFrequency() const { return requestCollectPollFrequency_; }
  int getResourceCollectPollFrequency() const { return resourceCollectPollFrequency_; }
  int getRequestCollectAgeMax() const { return requestCollectAgeMax_; }
  int getResourceCollectAgeMax() const { return resourceCollectAgeMax_; }
  int getLogScanInterval() const { return logScanInterval_; }
  int getRetainLogFileEvents() const { return retainLogFileEvents_; }
  int getWorkloadCollectLevel() const { return workloadCollectLevel_; }
  int getWorkloadCapturePercent() const { return workloadCapturePercent_; }

  // Null leaves the text unchanged.
  void setName(const char* text) { setText(name_, text); }
  void setExclude(const char* text) { setText(exclude_, text); }
  void setJVMProfilerCollect(const char* text) { setText(jvmProfilerCollect_, text); }
  void setCollectRequestClassType(const char* text) { setText(collectRequestClassType_, text); }
  void setSubnodeAliasName(const char* text) { setText(subnodeAliasName_, text); }
  void setServerRoot(const char* text) { setText(serverRoot_, text); }
  // Stores text and flag word only when the text parses.
  void setHistoricalCollection(const char* text);

  void setJVMProfilerCollectStopAfter(const int value) { jvmProfilerCollectStopAfter_ = value; }
  void setCollectorSessionSampleInterval(const int value) { collectorSessionSampleInterval_ = value; }
  void setLogScanInterval(const int value) { logScanInterval_ = value; }
  void setRetainLogFileEvents(const int value) { retainLogFileEvents_ = value; }
  void setStatisticInterval(const int value) { statisticInterval_ = value; }
  void setMinimumSamplingInterval(const int value) { minimumSamplingInterval_ = value; }
  void setRetainHistory(const int value) { retainHistory_ = value; }
  void setRequestCollectPollFrequency(const int value) { requestCollectPollFrequency_ = value; }
  void setRequestCollectAgeMax(const int value) { requestCollectAgeMax_ = value; }
  void setResourceCollectPollFrequency(const int value) { resourceCollectPollFrequency_ = value; }
  void setResourceCollectAgeMax(const int value) { resourceCollectAgeMax_ = value; }
  void setGCCollectPollFrequency(const int value) { gcCollectPollFrequency_ = value; }
  void setWorkloadCollectLevel(const int value) { workloadCollectLevel_ = value; }
  void setWorkloadCapturePercent(const int value) { workloadCapturePercent_ = value; }
  void setRequestCollectAction(int value) { requestCollectAction_ = value; }
  void setResourceCollectAction(int value) { resourceCollectAction_ = value; }
  void setGCCollectAction(int value) { gcCollectAction_ = value; }
  void setResourceCollectEnabled(int value) { resourceCollectEnabled_ = value; }

 private:
  // Built, then moved in: assigning a literal in place inlines to a copy
  // g++ 12 at -O3 wrongly sees overlapping itself (-Wrestrict).
  static void setText(std::string& field, const char* text) {
    if (text) field = std::string(text);
  }

  std::string name_;
  std::string exclude_;
  std::string jvmProfilerCollect_;
  std::string collectRequestClassType_;
  std::string subnodeAliasName_;
  std::string serverRoot_;
  std::string historicalCollectionText_;
  int collectorSessionSampleInterval_ = 0;
  int jvmProfilerCollectStopAfter_ = 0;
  int minimumSamplingInterval_ = 0;
  int retainHistory_ = 0;
  int statisticInterval_ = 0;
  int requestCollectAction_ = 0;
  int resourceCollectAction_ = 0;
  unsigned historicalCollection_ = 0;
  int gcCollectAction_ = 0;
  int resourceCollectEnabled_ = 0;
  int gcCollectPollFrequency_ = 0;
  int requestCollectPollFrequency_ = 0;
  int resourceCollectPollFrequency_ = 0;
  int requestCollectAgeMax_ = 0;
  int resourceCollectAgeMax_ = 0;
  int logScanInterval_ = 0;
  int retainLogFileEvents_ = 0;
  int workloadCollectLevel_ = 0;
  int workloadCapturePercent_ = 0;
};
