// A small sample class for driving anchors, and a callback stub that records
// what each request hands over. The stub reads values from the sample it is
// given, so the sanitizers see any sample that was freed before the call.
#pragma once

#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "model/ResourceAnchor.h"
#include "transport/Sample.h"

namespace zortest {

// Real key ids: 4 plain (kind 0), 65 counter (kind 2, scale 3), 314 counter
// counted from zero (kind 3, scale 0), 34 statistic (kind 5, scale 0); 5 is a
// text key held as a member.
inline constexpr unsigned AnchorSampleKeys[] = {4, 65, 314, 34};

class AnchorSample : public ZORSample {
 public:
  static constexpr SampleType Type = 8;
  static constexpr unsigned Plain = 4;
  static constexpr unsigned Counter = 65;
  static constexpr unsigned FromZero = 314;
  static constexpr unsigned Stat = 34;
  static constexpr int NameKey = 5;

  explicit AnchorSample(bool interval = false)
      : ZORSample(static_cast<unsigned>(std::size(AnchorSampleKeys)), AnchorSampleKeys),
        interval_(interval ? 1 : 0) {}

  // A sample at time t (seconds since 1901) with every key present.
  static AnchorSample* make(bool interval, std::uint64_t t, long long plain, long long counter, long long fromZero,
                            double total = 0, double count = 0, int duration = 60) {
    auto* sample = new AnchorSample(interval);
    sample->setSampleTime(t);
    if (interval) sample->setDuration(duration);
    sample->saveNumericData(Plain, plain);
    sample->saveNumericData(Counter, counter);
    sample->saveNumericData(FromZero, fromZero);
    if (count > 0) sample->saveStatInfoData(Stat, total, count);
    return sample;
  }

  SampleType getSampleType() const override { return Type; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement =
        makeKeyPlacementArray(AnchorSampleKeys, static_cast<int>(std::size(AnchorSampleKeys)));
    return placement.data();
  }
  int getNumStringKeys() const override { return 1; }
  void stringKeys(int* keys) const override { keys[0] = NameKey; }
  void saveStringData(int key, const char* text) override {
    if (key == NameKey) name_ = text ? text : "";
  }
  std::string getStringData(int key) const override { return key == NameKey ? name_ : std::string(); }
  int isIntervalSample() const override { return interval_; }
  // Clones raise while failClones is set, as the allocator does when it
  // runs out of storage.
  AnchorSample* clone() const override {
    if (failClones) throw std::bad_alloc();
    return new AnchorSample(*this);
  }
  static inline bool failClones = false;

 private:
  std::string name_;
  int interval_;
};

// What one callback call saw.
struct Handed {
  ZORSampleCallbackParms* parms;
  const void* sample;
  const ZORApplicationServerBase* server;
  long long plain;
  long long counterDelta;  // getNumericData: -1 when not computed
  long long counterRate;
  long long fromZeroDelta;
  long long statAverage;
  std::int32_t duration;
  bool ratesCalculated;
};

// The stub's record of calls. Pass parms() as the parameter block: the
// callback finds the recorder through it.
class CallbackRecorder {
 public:
  ZORSampleCallbackParms* parms() { return reinterpret_cast<ZORSampleCallbackParms*>(this); }
  static unsigned callback(ZORSampleCallbackParms* parms, const void* sample, const ZORApplicationServerBase* server) {
    auto* self = reinterpret_cast<CallbackRecorder*>(parms);
    const auto* s = static_cast<const ZORSample*>(sample);
    self->calls.push_back(Handed{parms, sample, server, s->getNumericData(AnchorSample::Plain),
                                 s->getNumericData(AnchorSample::Counter), s->getRate(AnchorSample::Counter),
                                 s->getNumericData(AnchorSample::FromZero), s->getNumericData(AnchorSample::Stat),
                                 s->getDuration(), s->ratesAreCalculated()});
    return 7;  // anchors ignore it
  }
  std::vector<Handed> calls;
};

// A server address that is only passed through, never read.
inline const ZORApplicationServerBase* fakeServer() {
  static const int token = 0;
  return reinterpret_cast<const ZORApplicationServerBase*>(&token);
}

}  // namespace zortest
