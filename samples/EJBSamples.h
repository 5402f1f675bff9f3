// The EJB side of an application server: the container (type 2), its
// transactions (type 3), its bean object pools (type 4) and each enterprise
// bean (type 5). All four keep the container name under key 6 in the EJB
// base.
//
// The container folds the per-kind counters the collector reports for
// stateless, entity and stateful beans into container totals; the EJB sample
// files the per-kind "live" and "active" figures under two generic keys.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ContainerAnchors.h"
#include "samples/SampleFamily.h"
#include "transport/EJBBaseSample.h"

class ZORContainerSample : public SampleFamily<ZORContainerSample, ZOREJBBaseSample> {
 public:
  static constexpr SampleType Type = 2;
  static constexpr std::string_view ClassName = "ZORContainerSample";
  static constexpr const char* Unit = "ZORCEBSA";

  static constexpr unsigned ContainerSampleIntKeys[] = {
      59,  120, 121, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166,
      167, 168, 169, 170, 171, 172, 173, 17,  212, 213, 174, 175, 176, 177, 178, 179, 180, 181, 182};
  static constexpr int NumContainerSampleIntKeys = 39;
  static constexpr int ContainerSampleStringKeys[] = {6};
  static constexpr int NumContainerSampleStringKeys = 1;
  static constexpr zorsamples::NoHeldKeys HeldStringKeys{};
  // The second rows of "instantiates" ... "passivates" (174-179) are never
  // reached: the first equal row wins. Those totals come from the sums below.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"cont_name", 6},
      {"cont_il", 59},
      {"beanMethodRT", 120},
      {"avgMethodRt", 120},
      {"beanMethodCalls", 121},
      {"totalMethodCalls", 121},
      {"statelessBeansLive", 150},
      {"statelessBeanMethodLoad", 151},
      {"statelessBeanInstantiates", 152},
      {"statelessBeanDestroys", 153},
      {"entityBeansLive", 154},
      {"entityBeanMethodLoad", 156},
      {"entityBeansActive", 155},
      {"entityBeanInstantiates", 157},
      {"instantiates", 157},
      {"entityBeanDestroys", 158},
      {"destroys", 158},
      {"entityBeanCreates", 159},
      {"creates", 159},
      {"entityBeanRemoves", 160},
      {"removes", 160},
      {"entityBeanActivations", 161},
      {"activates", 161},
      {"entityBeanPassivations", 162},
      {"passivates", 162},
      {"entityBeanLoads", 163},
      {"loads", 163},
      {"entityBeanStores", 164},
      {"stores", 164},
      {"statefulBeansLive", 165},
      {"statefulBeanMethodLoad", 167},
      {"statefulBeansActive", 166},
      {"statefulBeanInstantiates", 168},
      {"statefulBeanDestroys", 169},
      {"statefulBeanCreates", 170},
      {"statefulBeanRemoves", 171},
      {"statefulBeanActivations", 172},
      {"statefulBeanPassivations", 173},
      {"summary", 17},
      {"avgCreateTime", 212},
      {"avgRemoveTime", 213},
      {"creates", 174},
      {"removes", 175},
      {"activates", 176},
      {"passivates", 177},
      {"instantiates", 178},
      {"destroys", 179},
      {"concurrentActives", 180},
      {"concurrentLives", 181},
      {"activeMethods", 182},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{39, 1, 50};
  static constexpr const auto& IntKeys = ContainerSampleIntKeys;
  static constexpr const auto& StringKeys = ContainerSampleStringKeys;

  // A per-kind key and the container total it is added into.
  struct TotalRow {
    int perKind;
    int total;
  };
  // Per-kind counters: only the totals are held.
  static constexpr TotalRow CounterTotals[] = {
      {159, 174}, {160, 175}, {161, 176}, {162, 177}, {157, 178}, {158, 179}, {170, 174},
      {171, 175}, {172, 176}, {173, 177}, {168, 178}, {169, 179}, {152, 178}, {153, 179},
  };
  // Per-kind statistics: added into the total and also kept as received.
  static constexpr TotalRow StatInfoTotals[] = {
      {154, 181}, {155, 180}, {156, 182}, {165, 181}, {166, 180}, {167, 182}, {150, 181}, {151, 182},
  };

  // A per-kind counter is added into its total and not stored itself; any
  // other key is stored as the base stores it.
  void saveNumericData(int key, long long value) override;
  // A per-kind statistic is added into its total, then stored under its own
  // key as the base stores it.
  void saveStatInfoData(unsigned key, double total, double count) override;

  ZORResourceAnchor* makeAnchor() const { return new ZORContainerAnchor(textView(6), low32(17)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORContainerAnchor>(keys, 6, true); }
};

class ZORTransactionSample : public SampleFamily<ZORTransactionSample, ZOREJBBaseSample> {
 public:
  static constexpr SampleType Type = 3;
  static constexpr std::string_view ClassName = "ZORTransactionSample";
  static constexpr const char* Unit = "ZORCEBSA";

  static constexpr unsigned TransactionSampleIntKeys[] = {54,  129, 130, 131, 132, 133, 134, 135, 17,  370,
                                                          371, 372, 373, 374, 375, 376, 377, 378, 379, 380,
                                                          381, 382, 383, 384, 385, 386, 387, 388};
  static constexpr int NumTransactionSampleIntKeys = 28;
  static constexpr int TransactionSampleStringKeys[] = {6};
  static constexpr int NumTransactionSampleStringKeys = 1;
  static constexpr zorsamples::NoHeldKeys HeldStringKeys{};
  // Keys 373 and 374 are counters in the key table, so "activeGlobalTrans"
  // and "activeLocalTrans" take an integer, not a total/count pair.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"cont_name", 6},
      {"trans_il", 54},
      {"activeTrans", 132},
      {"avgTranDuration", 133},
      {"numBeansPerTran", 134},
      {"numMethodsPerTran", 135},
      {"numTransactions", 129},
      {"numTransCommitted", 130},
      {"numTransRolledBack", 131},
      {"summary", 17},
      {"globalTransBegun", 370},
      {"globalTransInvolved", 371},
      {"localTransBegun", 372},
      {"activeGlobalTrans", 373},
      {"activeLocalTrans", 374},
      {"globalTranDuration", 375},
      {"localTranDuration", 376},
      {"globalBeforeCompletionDuration", 377},
      {"globalPrepareDuration", 378},
      {"globalCommitDuration", 379},
      {"localBeforeCompletionDuration", 380},
      {"localCommitDuration", 381},
      {"numOptimization", 382},
      {"globalTransCommitted", 383},
      {"localTransCommitted", 384},
      {"globalTransRolledBack", 385},
      {"localTransRolledBack", 386},
      {"globalTransTimeout", 387},
      {"localTransTimeout", 388},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{28, 1, 29};
  static constexpr const auto& IntKeys = TransactionSampleIntKeys;
  static constexpr const auto& StringKeys = TransactionSampleStringKeys;

  ZORResourceAnchor* makeAnchor() const { return new ZORContainerTransactionAnchor(textView(6), low32(17)); }
};

class ZORObjectPoolSample : public SampleFamily<ZORObjectPoolSample, ZOREJBBaseSample> {
 public:
  static constexpr SampleType Type = 4;
  static constexpr std::string_view ClassName = "ZORObjectPoolSample";
  static constexpr const char* Unit = "ZORCEBSA";

  static constexpr unsigned ObjectPoolSampleIntKeys[] = {56, 122, 123, 124, 125, 126, 127, 128, 136, 17};
  static constexpr int NumObjectPoolSampleIntKeys = 10;
  static constexpr int ObjectPoolSampleStringKeys[] = {6};
  static constexpr int NumObjectPoolSampleStringKeys = 1;
  static constexpr zorsamples::NoHeldKeys HeldStringKeys{};
  // Key 127 has no keyword: only keyed records fill it.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"cont_name", 6},
      {"bop_il", 56},
      {"numGets", 122},
      {"getsFromPool", 122},
      {"numGetFound", 123},
      {"getsFound", 123},
      {"numPuts", 124},
      {"returnsToPool", 124},
      {"numPutDiscarded", 125},
      {"returnsDiscarded", 125},
      {"numDrains", 126},
      {"drainsFromPool", 126},
      {"avgDrainSize", 136},
      {"poolSize", 128},
      {"summary", 17},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{10, 1, 15};
  static constexpr const auto& IntKeys = ObjectPoolSampleIntKeys;
  static constexpr const auto& StringKeys = ObjectPoolSampleStringKeys;

  ZORResourceAnchor* makeAnchor() const { return new ZORObjectPoolAnchor(textView(6), low32(17)); }
};

class ZOREJBSample : public SampleFamily<ZOREJBSample, ZOREJBBaseSample> {
 public:
  static constexpr SampleType Type = 5;
  static constexpr std::string_view ClassName = "ZOREJBSample";
  static constexpr const char* Unit = "ZORCEBSA";

  static constexpr unsigned EJBSampleIntKeys[] = {52,  56,  200, 201, 202, 203, 204, 205, 206,
                                                  207, 208, 209, 210, 120, 121, 122, 123, 124,
                                                  125, 126, 127, 128, 211, 136, 212, 213};
  static constexpr int NumEJBSampleIntKeys = 26;
  static constexpr int EJBSampleStringKeys[] = {6, 7};
  static constexpr int NumEJBSampleStringKeys = 2;
  // Key 6 is the base's; the bean name is this class's own.
  static constexpr int HeldStringKeys[] = {7};
  // 150, 154, 155, 165 and 166 have no value slot here: their pairs reach
  // the sample only through the remap of saveStatInfoData.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"bean_il", 52},
      {"cont_name", 6},
      {"bean_name", 7},
      {"bean_type", 200},
      {"bop_il", 56},
      {"poolSize", 128},
      {"avgDrainSize", 136},
      {"numGets", 122},
      {"getsFromPool", 122},
      {"numGetFound", 123},
      {"getsFound", 123},
      {"numPuts", 124},
      {"returnsToPool", 124},
      {"numPutDiscarded", 125},
      {"returnsDiscarded", 125},
      {"numDrains", 126},
      {"drainsFromPool", 126},
      {"statelessBeansLive", 150},
      {"methodLoad", 211},
      {"activeMethods", 211},
      {"methodRt", 120},
      {"avgMethodRt", 120},
      {"instantiates", 207},
      {"destroys", 208},
      {"methodCalls", 121},
      {"totalMethodCalls", 121},
      {"entityBeansLive", 154},
      {"concurrentLives", 154},
      {"entityBeansActive", 155},
      {"concurrentActives", 155},
      {"loads", 205},
      {"stores", 206},
      {"creates", 201},
      {"removes", 202},
      {"activations", 204},
      {"activates", 204},
      {"passivations", 203},
      {"passivates", 203},
      {"statefulBeansLive", 165},
      {"statefulBeansActive", 166},
      {"avgCreateTime", 212},
      {"avgRemoveTime", 213},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{26, 2, 42};
  static constexpr const auto& IntKeys = EJBSampleIntKeys;
  static constexpr const auto& StringKeys = EJBSampleStringKeys;
  static constexpr int ResourceNameKey = 7;

  // The generic keys of the per-kind figures.
  static constexpr int BeansActiveKey = 209;
  static constexpr int BeansLiveKey = 210;

  // The keyword parse of the base, nothing added.
  void buildFromDataString(const char* text) override;
  // Per-kind "live" (150, 154, 165) and "active" (155, 166) pairs are stored
  // under 210 and 209; the key received is not stored.
  void saveStatInfoData(unsigned key, double total, double count) override;

  ZORResourceAnchor* makeAnchor() const { return new ZOREJBAnchor(textView(6), textView(7)); }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};  // bean name
};
