// RVD keyword text arrives from remote clients: any bytes must build a
// sample without a crash or undefined arithmetic, rates against a second
// sample of the same text must stay defined, and a string value must be kept
// exactly as it stood in the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "transport/Sample.h"

namespace {

// Keys of kinds 0, 1, 2, 4 and 5 at scales 0 and 3, with the percents' bases.
constexpr unsigned FuzzKeys[] = {4, 59, 5, 372, 65, 704, 703, 311, 310, 34, 68};

class FuzzTextSample : public ZORSample {
 public:
  FuzzTextSample() : ZORSample(static_cast<unsigned>(std::size(FuzzKeys)), FuzzKeys) {}
  static ZORSample* create() { return new FuzzTextSample(); }
  SampleType getSampleType() const override { return 1; }
  const int* getKeyPlacementArray() const override {
    static const KeyPlacementArray placement =
        makeKeyPlacementArray(FuzzKeys, static_cast<int>(std::size(FuzzKeys)));
    return placement.data();
  }
  const EPMKeywordTable* getEPMKeywordTable() const override {
    static constexpr EPMKeywordTable Table[] = {{"Plain", 4},     {"Scaled", 59},        {"Name", 5},
                                                {"Counter", 372}, {"CounterMilli", 65},  {"Percent", 704},
                                                {"Base", 703},    {"PercentMilli", 311}, {"BaseMilli", 310},
                                                {"Stat", 34},     {"StatMilli", 68},     {nullptr, 0}};
    return Table;
  }
  int getNumStringKeys() const override { return 1; }
  void stringKeys(int* keys) const override { keys[0] = 5; }
  void saveStringData(int key, const char* text) override {
    if (key == 5) name_ = text;
  }
  std::string getStringData(int key) const override { return key == 5 ? name_ : std::string(); }
  ZORSample* clone() const override { return new FuzzTextSample(*this); }

 private:
  std::string name_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = ZORSample::registerSampleClass(1, FuzzTextSample::create);
  if (!ready) std::abort();

  // The interface takes a C string: the text ends at its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<ZORSample> previous(ZORSample::buildFromSampleString(1, text.c_str()));
  std::unique_ptr<ZORSample> current(ZORSample::buildFromSampleString(1, text.c_str()));
  if (!previous || !current) std::abort();

  const std::string name = current->getStringData(5);
  if (!name.empty() && text.find(name) == std::string::npos) std::abort();

  previous->setSampleTime(current->getSampleTime() - 60);
  current->calculateRates(previous.get());
  for (unsigned key : FuzzKeys) {
    (void)current->getRate(key);
    (void)current->getPercent(key);
    (void)current->getNumericData(static_cast<int>(key));
  }
  current->resetRates();
  previous->mergeSampleData(current.get());
  previous->mergeIntoHistoricalSample(current.get());
  current->calculateRates(previous.get());

  for (unsigned scale = 0; scale <= 6; ++scale) (void)ZORSample::convertStringValueToInt(text.c_str(), scale);
  double total = 0;
  double count = 0;
  ZORSample::convertPerfLoadValue(text.c_str(), total, count);
  return 0;
}
