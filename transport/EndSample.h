// The end of the batch of samples that answers one poll (sample type 998).
// Its one key, 13, is the correlator key of requests; the batch reader does
// not look at it.
#pragma once

#include "transport/Sample.h"

class ZOREndSample : public ZORSample {
 public:
  static constexpr SampleType Type = 998;
  static constexpr unsigned EndSampleIntKeys[] = {13};

  ZOREndSample();
  ZOREndSample(const ZOREndSample& other);
  ZOREndSample& operator=(const ZOREndSample& other);
  ~ZOREndSample() override;

  ZOREndSample* clone() const override;
  std::size_t objectBytes() const override { return sizeof(*this); }
  const int* getKeyPlacementArray() const override;
  SampleType getSampleType() const override { return Type; }
};
