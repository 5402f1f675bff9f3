// Anchors whose identity includes a numeric id taken from the sample
// (ZORProfilerSampleAnchor and the profiler data kept under it: threads,
// methods, contention, garbage collection, profiler resources). The id is 0,
// the match-any value, in a pattern that does not filter on it.
//
// Text arguments: a null pointer is the empty text; the std::string_view
// forms keep embedded zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AnchorTemplates.h"

// Used only as a parent (no class id or clone of its own). Its rules test no
// class id: anchors of the classes that keep them are told apart by sample
// type, and a pattern of sample type 0 matches nothing. An object that is not
// a profiler-sample anchor is unequal and unmatched.
class ZORProfilerSampleAnchor : public ZORResourceAnchor {
 public:
  ZORProfilerSampleAnchor(ZORSample::SampleType type, const char* name, std::uint32_t id)
      : ZORProfilerSampleAnchor(type, ZORAnchorKey::text(name), id) {}
  ZORProfilerSampleAnchor(ZORSample::SampleType type, std::string_view name, std::uint32_t id)
      : ZORResourceAnchor(type, name), id_(id) {}

  // The id itself.
  unsigned getHashKey() const override;
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  // The profiler-sample rule: id not 0 and name not empty.
  int isSpecific() const override;

  std::uint32_t getId() const { return id_; }

 private:
  std::uint32_t id_;
};

// Always an empty name, so never specific by itself. Hashes by thread number.
class ZORThreadAnchor : public ZORAnchorIdentity<ZORThreadAnchor, ZORProfilerSampleAnchor, ZORAnchorClassId::ThreadAnchor> {
 public:
  ZORThreadAnchor(std::uint32_t id, std::uint32_t threadNumber);

  unsigned getHashKey() const override;
  // The name is neither compared nor matched.
  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;
  int isSpecific() const override;

  std::uint32_t getThreadNumber() const { return threadNumber_; }

 private:
  std::uint32_t threadNumber_;
};

// Per thread (sample type 11) or summed over threads (sample type 37, thread
// number 0, so never specific).
class ZORMethodAnchor : public ZORAnchorIdentity<ZORMethodAnchor, ZORThreadAnchor, ZORAnchorClassId::MethodAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORThreadAnchor::keyTextCost(measure) + zorTextCost(measure, firstText_) + zorTextCost(measure, secondText_);
  }
  // Sample type 11. A null second text leaves it empty.
  ZORMethodAnchor(std::uint32_t id, std::uint32_t threadNumber, const char* name, const char* firstText,
                  const char* secondText);
  ZORMethodAnchor(std::uint32_t id, std::uint32_t threadNumber, std::string_view name, std::string_view firstText,
                  std::string_view secondText);
  // Sample type 37, thread number 0.
  ZORMethodAnchor(std::uint32_t id, const char* name, const char* firstText, const char* secondText);
  ZORMethodAnchor(std::uint32_t id, std::string_view name, std::string_view firstText, std::string_view secondText);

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

// A method anchor of sample type 12 with a third text; hash and isSpecific
// are the method anchor's.
class ZORContentionAnchor
    : public ZORAnchorIdentity<ZORContentionAnchor, ZORMethodAnchor, ZORAnchorClassId::ContentionAnchor> {
 public:
  std::size_t keyTextCost(ZORTextMeasure measure) const override {
    return ZORMethodAnchor::keyTextCost(measure) + zorTextCost(measure, thirdText_);
  }
  // A null second or third text leaves it empty.
  ZORContentionAnchor(std::uint32_t id, std::uint32_t threadNumber, const char* name, const char* firstText,
                      const char* secondText, const char* thirdText);
  ZORContentionAnchor(std::uint32_t id, std::uint32_t threadNumber, std::string_view name,
                      std::string_view firstText, std::string_view secondText, std::string_view thirdText);

  bool isEqual(const ZORCollectable* other) const override;
  int doesItMatch(const ZORResourceAnchor& pattern) const override;

  const std::string& getThirdText() const { return thirdText_; }

 private:
  std::string thirdText_;
};

// Keyed by the collector's GC id alone (empty name: never specific, always
// walked). Profiler-sample rules.
class ZORGCAnchor : public ZORAnchorIdentity<ZORGCAnchor, ZORProfilerSampleAnchor, ZORAnchorClassId::GCAnchor> {
 public:
  explicit ZORGCAnchor(std::uint32_t id) : ZORAnchorIdentity(14, std::string_view(), id) {}
};

// Nothing in the system builds one; profiler-sample rules.
class ZORProfilerResourceAnchor
    : public ZORAnchorIdentity<ZORProfilerResourceAnchor, ZORProfilerSampleAnchor,
                               ZORAnchorClassId::ProfilerResourceAnchor> {
 public:
  explicit ZORProfilerResourceAnchor(std::uint32_t id) : ZORAnchorIdentity(18, std::string_view(), id) {}
};
