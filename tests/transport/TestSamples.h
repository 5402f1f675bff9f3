// Sample classes for the factory slots, built as the sample classes of the
// folders above are: static key lists, a placement array built once, string
// members. Tests register them and empty the slots again (SlotScope).
#pragma once

#include <iterator>
#include <string>

#include "transport/EJBBaseSample.h"
#include "transport/HXSKeyValueSample.h"
#include "transport/Sample.h"
#include "transport/WorkloadBaseSample.h"

namespace zortest {

// Fills a registration slot for the scope and empties it afterwards.
class SlotScope {
 public:
  SlotScope(ZORSample::SampleType type, ZORSample* (*create)()) : type_(type) {
    ZORSample::registerSampleClass(type, create);
  }
  ~SlotScope() { ZORSample::registerSampleClass(type_, nullptr); }
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  ZORSample::SampleType type_;
};

// Real key ids of every kind (type 1's slot). Key 704, a percent of 703,
// stands before its base; 756 is a percent of the percent 754.
//   kind 0: 4            kind 2: 65 (scale 3), 372 (scale 0)
//   kind 3: 703 (3), 314 (0), 310 (3), 753 (0)
//   kind 4: 704 (0, base 703), 311 (3, base 310), 305 (3, base 314),
//           1175 (0, base 0), 754 (1, base 753), 756 (3, base 754)
//   kind 5: 34 (0), 68 (3)   kind 6: 70 (3)   kind 7: 35   kind 8: 36
//   kind 1: 5 (text held as a string member)
inline constexpr unsigned KindKeys[] = {4,   704, 703, 65, 372, 314, 310, 311, 305, 1175,
                                        756, 754, 753, 34, 68,  70,  35,  36,  5};

class KindsSample : public ZORSample {
 public:
  static constexpr SampleType Type = 1;
  KindsSample() : ZORSample(static_cast<unsigned>(std::size(KindKeys)), KindKeys) {}
  static ZORSample* create() { return new KindsSample(); }

  SampleType getSampleType() const override { return Type; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement =
        makeKeyPlacementArray(KindKeys, static_cast<int>(std::size(KindKeys)));
    return placement.data();
  }
  int getNumStringKeys() const override { return 1; }
  void stringKeys(int* keys) const override { keys[0] = 5; }
  void saveStringData(int key, const char* text) override {
    if (key == 5) name_ = text;
  }
  std::string getStringData(int key) const override { return key == 5 ? name_ : std::string(); }
  int isIntervalSample() const override { return interval_; }
  KindsSample* clone() const override { return new KindsSample(*this); }
  const EPMKeywordTable* getEPMKeywordTable() const override {
    static constexpr EPMKeywordTable Table[] = {
        {"Plain", 4}, {"Counter", 65}, {"FromZero", 314}, {"Percent", 311}, {"Base", 310}, {"Stat", 68},
        {"Max", 35},  {"Min", 36},     {"Name", 5},       {"plain", 372},   {nullptr, 0}};
    return Table;
  }

  void setInterval(bool interval) { interval_ = interval ? 1 : 0; }

 private:
  std::string name_;
  int interval_ = 0;
};

// The container sample's shape on the EJB base (type 2).
inline constexpr unsigned EJBKeys[] = {17, 65};
class TestEJBSample : public ZOREJBBaseSample {
 public:
  TestEJBSample() : ZOREJBBaseSample(2, EJBKeys) {}
  static ZORSample* create() { return new TestEJBSample(); }
  SampleType getSampleType() const override { return 2; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement = makeKeyPlacementArray(EJBKeys, 2);
    return placement.data();
  }
  int getNumStringKeys() const override { return 1; }
  void stringKeys(int* keys) const override { keys[0] = 6; }
  TestEJBSample* clone() const override { return new TestEJBSample(*this); }
};

// A workload summary's shape on the workload base (type 31): id, a counter
// that starts from zero, a maximum.
inline constexpr unsigned WorkloadKeys[] = {4, 706, 705};
class TestWorkloadSample : public ZORWorkloadBaseSample {
 public:
  TestWorkloadSample() : ZORWorkloadBaseSample(3, WorkloadKeys) {}
  static ZORSample* create() { return new TestWorkloadSample(); }
  SampleType getSampleType() const override { return 31; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement = makeKeyPlacementArray(WorkloadKeys, 3);
    return placement.data();
  }
  int getNumStringKeys() const override { return 2; }
  void stringKeys(int* keys) const override {
    keys[0] = 701;
    keys[1] = 702;
  }
  TestWorkloadSample* clone() const override { return new TestWorkloadSample(*this); }
};

// The environment-variable sample (type 55) on the name/value base.
class TestEnvVarsSample : public ZORHXSKeyValueSample {
 public:
  static ZORSample* create() { return new TestEnvVarsSample(); }
  SampleType getSampleType() const override { return 55; }
  TestEnvVarsSample* clone() const override { return new TestEnvVarsSample(*this); }
};

}  // namespace zortest
