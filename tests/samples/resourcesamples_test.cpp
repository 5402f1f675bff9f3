// The members of the resource, application-server, Quaystead and key/value
// groups: what keyword text and frames store in them, the anchors they make,
// the connection pool's wait rule and the texts they keep byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/RecoverableThread.h"
#include "tests/samples/SampleMembers.h"
#include "tests/support/TestCollector.h"
#include "transport/Buffer.h"
#include "transport/TransportableData.h"

namespace {

using zortest::Bytes;

// Registers the members, then builds T's type from keyword text. The static cast assumes the
// factory builds a T for T::Type. A null result is reported and handed back as null.
template <class T>
std::unique_ptr<T> fromText(const char* text) {
  samplestest::registerMembers();
  std::unique_ptr<ZORSample> sample(ZORSample::buildFromSampleString(T::Type, text));
  EXPECT_NE(sample, nullptr);
  return std::unique_ptr<T>(static_cast<T*>(sample.release()));
}

// Decodes a frame through the generic transport factory and returns it as a sample. The result is
// null if the buffer yields nothing or a record that is not a sample.
std::unique_ptr<ZORSample> fromFrame(const Bytes& body) {
  samplestest::registerMembers();
  ZORBuffer buffer(body.body());
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
  return std::unique_ptr<ZORSample>(dynamic_cast<ZORSample*>(record.release()));
}

// Returns null, besides the reported failure, when the sample makes no anchor or makes one that is
// not an A.
template <class A>
std::unique_ptr<A> anchorOf(const ZORSample& sample) {
  std::unique_ptr<ZORResourceAnchor> anchor(sample.getResourceAnchor());
  EXPECT_NE(anchor, nullptr);
  return std::unique_ptr<A>(dynamic_cast<A*>(anchor.release()));
}

// Two anchors count as equal only if both exist, isEqual holds and the hashes match. An equal pair
// with different hashes fails.
bool equalAnchors(const ZORSample& a, const ZORSample& b) {
  const std::unique_ptr<ZORResourceAnchor> first(a.getResourceAnchor());
  const std::unique_ptr<ZORResourceAnchor> second(b.getResourceAnchor());
  return first && second && first->isEqual(second.get()) && first->hash() == second->hash();
}

TEST(ApplicationSample, KeywordsIgnoreCaseAndTheLaterOfTwoNamesForOneKeyWins) {
  // Keywords match whatever their case. numConcurrentRequests and concurrentRequests both feed key
  // 262, and the later 30/3 replaces 10/2, leaving a total of 30 over 3 samples.
  const auto app = fromText<ZORApplicationSample>(
      "appl_name=shop\nVHOST_NAME=default_host\nSUMMARY=1\nnumConcurrentRequests=10/2\nconcurrentRequests=30/3");
  EXPECT_EQ(app->getResourceName(), "shop");
  EXPECT_EQ(app->getStringData(267), "default_host");
  EXPECT_EQ(app->getNumericData(17), 1);
  EXPECT_EQ(app->getTotalForStatinfo(262), 30.0);
  EXPECT_EQ(app->getTotalNumSamplesForStatinfo(262), 3);

  // Key 999 is not an application key, so the save is dropped and the getter reads empty.
  app->saveStringData(999, "x");
  EXPECT_EQ(app->getStringData(999), "");
  const auto anchor = anchorOf<ZORApplicationAnchor>(*app);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->getResourceName(), "shop");
  EXPECT_EQ(anchor->getVirtualHost(), "default_host");
  // SUMMARY=1, stored at key 17 and checked above, becomes the anchor's summary key.
  EXPECT_EQ(anchor->getSummaryKey(), 1u);

  // Without the summary flag the anchor's summary key matches any.
  ZORApplicationSample bare;
  // Without key 17 the anchor's summary key reads 0xFFFFFFFF.
  EXPECT_EQ(anchorOf<ZORApplicationAnchor>(bare)->getSummaryKey(), 0xFFFFFFFFu);
}

TEST(ServletSample, HoldsItsOwnKeysOverTheApplicationPart) {
  const auto servlet = fromFrame(Bytes()
                                     .header(2, 9)
                                     .numeric(272, 1)
                                     .numeric(17, 1)  // not a servlet key
                                     .numeric(263, 99)
                                     .text(267, "host")
                                     .text(9, "shop")
                                     .text(270, "Cart")
                                     .text(271, "/cart.jsp"));
  ASSERT_NE(servlet, nullptr);
  // The servlet carries four string keys, in the order 267, 9, 270, 271. Its resource name comes
  // from the servlet name at 270, not the application name at 9.
  EXPECT_EQ(servlet->getNumStringKeys(), 4);
  EXPECT_EQ(samplestest::stringKeysOf(*servlet), (std::vector<int>{267, 9, 270, 271}));
  EXPECT_EQ(servlet->getStringData(9), "shop");
  EXPECT_EQ(servlet->getResourceName(), "Cart");
  // Key 17 was in the frame but is not a servlet key, so decoding dropped it.
  EXPECT_EQ(servlet->getNumericData(17), 0);
  EXPECT_EQ(servlet->getNumericData(272), 1);

  const auto anchor = anchorOf<ZORServletAnchor>(*servlet);
  ASSERT_NE(anchor, nullptr);
  // Because the servlet drops key 17, its anchor's summary key is always match-any.
  EXPECT_EQ(anchor->getSummaryKey(), 0xFFFFFFFFu);
  EXPECT_EQ(anchor->getVirtualHost(), "host");
  EXPECT_EQ(anchor->getResourceName(), "shop");
  EXPECT_EQ(anchor->getServletName(), "Cart");
  EXPECT_EQ(anchor->getJspPath(), "/cart.jsp");
  // The servlet type comes from numeric key 272.
  EXPECT_EQ(anchor->getServletType(), 1u);
}

TEST(DBConnectPoolSample, WaitTimeReadsZeroWhenOnlyTheHoldTimeWasComputed) {
  struct Case {
    const char* name;
    const char* before;
    const char* now;
    long long avgTimeHeld;
    long long avgWaitTime;
  } cases[] = {
      // Held grew, wait did not: the base leaves 246 absent; the pool says 0.
      {"held only", "avgTimeHeld=100/2\navgWaitTime=50/1", "avgTimeHeld=300/4\navgWaitTime=50/1", 100000, 0},
      // No wait figure this time at all.
      {"no wait", "avgTimeHeld=100/2\navgWaitTime=50/1", "avgTimeHeld=300/4", 100000, 0},
      // Both grew: the base's averages stand.
      {"both", "avgTimeHeld=100/2\navgWaitTime=50/1", "avgTimeHeld=300/4\navgWaitTime=80/3", 100000, 15000},
      // Held could not be computed: the wait keeps the base result.
      {"held unchanged", "avgTimeHeld=100/2\navgWaitTime=50/1", "avgTimeHeld=100/2\navgWaitTime=50/1", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fromText<ZORDBConnectPoolSample>(c.before);
    const auto now = fromText<ZORDBConnectPoolSample>(c.now);
    // The current sample is set 60 seconds after the earlier one, so the rate interval is not
    // zero.
    now->setSampleTime(before->getSampleTime() + 60);
    // The changes behind the expected values: held goes from 100/2 to 300/4, which is 200 over 2,
    // or 100, read as 100000. In "both", wait goes from 50/1 to 80/3, which is 30 over 2, or 15,
    // read as 15000. In "held unchanged" neither value changes, and both read -1.
    now->calculateRates(before.get());
    EXPECT_EQ(now->getNumericData(247), c.avgTimeHeld);
    EXPECT_EQ(now->getNumericData(246), c.avgWaitTime);
  }
}

TEST(ResourceSamples, NamedResourcesMakeAnchorsFromTheirKeys) {
  const auto cacheA = fromText<ZORCacheSample>("cont_name=baseCache\ninMemoryCacheSize=5");
  const auto cacheB = fromText<ZORCacheSample>("cont_name=baseCache\ninMemoryCacheSize=9");
  const auto cacheC = fromText<ZORCacheSample>("cont_name=other");
  // Cache anchors follow cont_name alone: 5 and 9 for inMemoryCacheSize still give equal anchors,
  // while a different name does not.
  EXPECT_TRUE(equalAnchors(*cacheA, *cacheB));
  EXPECT_FALSE(equalAnchors(*cacheA, *cacheC));

  const auto client = fromText<ZORWLMClientSample>("cont_name=cluster1\nnumOfOutgoingRequests=4");
  const auto server = fromText<ZORWLMServerSample>("cont_name=cluster1\nserverWeight=2");
  EXPECT_EQ(anchorOf<ZORWLMClientAnchor>(*client)->getResourceName(), "cluster1");
  EXPECT_EQ(anchorOf<ZORWLMServerAnchor>(*server)->getResourceName(), "cluster1");
  // The serverWeight keyword is stored at key 1292.
  EXPECT_EQ(server->getNumericData(1292), 2);

  const auto pool = fromText<ZORThreadPoolSample>("tpool_name=WebContainer\nsummary=1\nthreadCreates=3");
  const auto poolAnchor = anchorOf<ZORThreadPoolAnchor>(*pool);
  ASSERT_NE(poolAnchor, nullptr);
  EXPECT_EQ(poolAnchor->getSummaryKey(), 1u);
  // The threadCreates keyword counts into key 87, and summary=1 becomes the anchor's summary key.
  EXPECT_EQ(pool->getTotalCount(87), 3);

  const auto j2c = fromText<ZORJ2CPoolSample>("fact_name=jms\nfaults=2");
  // Without a summary keyword the J2C anchor matches any summary. For sessions, an explicit
  // summary=0 gives 0 rather than match-any.
  EXPECT_EQ(anchorOf<ZORJ2CPoolAnchor>(*j2c)->getSummaryKey(), 0xFFFFFFFFu);
  EXPECT_EQ(j2c->getTotalCount(1237), 2);
  const auto sessions = fromText<ZORServletSessionsSample>("appl_name=shop\nsummary=0\nliveSessions=8/2");
  EXPECT_EQ(anchorOf<ZORServletSessionsAnchor>(*sessions)->getSummaryKey(), 0u);
  const auto templ = fromText<ZORCacheTemplateSample>("templ_name=/home\npercentEntry=12.34");
  EXPECT_EQ(anchorOf<ZORCacheTemplateAnchor>(*templ)->getResourceName(), "/home");
  // At scale 0, 12.34 is cut down to 12, not rounded.
  EXPECT_EQ(templ->getNumericData(1222), 12);  // keyword text is read at scale 0
}

TEST(RequestDetailSamples, AreIntervalSamplesKeyedByProcess) {
  ZORDataSourceDetSample noPid;
  noPid.saveStringData(8, "jdbc/orders");
  // A data source detail makes its anchor even without the process key 4.
  const auto anchor = anchorOf<ZORDataSourceAnchor>(noPid);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->getDataSource(), "jdbc/orders");
  EXPECT_EQ(noPid.isIntervalSample(), 1);

  // A frame of type 35 carries the process key 4, counts at 802 and 805, and two texts. Texts 800
  // and 801 become the anchor's first and second text.
  const auto mq = fromFrame(Bytes().header(2, 35).numeric(4, 4242).numeric(802, 6).numeric(805, 120).text(800, "QM1").text(801, "Q.IN"));
  ASSERT_NE(mq, nullptr);
  const auto mqAnchor = anchorOf<ZORMQAccessAnchor>(*mq);
  ASSERT_NE(mqAnchor, nullptr);
  EXPECT_EQ(mqAnchor->getFirstText(), "QM1");
  EXPECT_EQ(mqAnchor->getSecondText(), "Q.IN");
  // An interval sample counts its own interval: 802 is 6 at once, 805 20.000 per get.
  mq->calculateRates(nullptr);
  EXPECT_EQ(mq->getNumericData(802), 6);
  // With no earlier sample given, 120 over 6 gets is 20 per get, and the percent getter reports it
  // as 20000.
  EXPECT_EQ(mq->getPercent(805), 20000);
  // Keyword text gives these samples nothing.
  const auto text = fromText<ZORDataSourceDetSample>("name=jdbc/x\n4=1");
  // The stray "4=1" stores nothing either.
  EXPECT_EQ(text->getStringData(8), "");
}

TEST(QuaysteadSamples, ServiceKindIsPresetAndKeywordsReachTheQueueKeys) {
  ZORQZImapSample imap;
  ZORQZPopSample pop;
  EXPECT_EQ(imap.getNumericData(1440), 0);
  // The POP sample presets key 1440 to 1 and the IMAP sample leaves it at 0.
  EXPECT_EQ(pop.getNumericData(1440), 1);
  pop.saveNumericData(1440, 5);
  const std::unique_ptr<ZORSample> copy(pop.clone());
  // The clone keeps the 5 that was saved over the preset.
  EXPECT_EQ(copy->getNumericData(1440), 5);

  // qzqm_il feeds key 1490. readyc, deadh and the upper-case READYA count into 1458, 1481 and
  // 1450.
  const auto queues = fromText<ZORQZQueueManagerSample>("qzqm_il=3\nreadyc=5\ndeadh=7\nREADYA=1");
  EXPECT_EQ(queues->getNumericData(1490), 3);
  EXPECT_EQ(queues->getTotalCount(1458), 5);
  EXPECT_EQ(queues->getTotalCount(1481), 7);
  EXPECT_EQ(queues->getTotalCount(1450), 1);

  const auto popText = fromText<ZORQZPopSample>("qzpop_il=2\nqzimap_il=9\nconnectionduration=30/3");
  // qzimap_il is not a POP keyword, so it does not overwrite the 2 that qzpop_il stored at 1490.
  EXPECT_EQ(popText->getNumericData(1490), 2);
  EXPECT_EQ(popText->getTotalForStatinfo(1446), 30.0);

  // Whatever they hold, two mail samples of a server share its one anchor;
  // a string field stores nothing.
  const auto mailA = fromFrame(Bytes().header(2, 77).numeric(1410, 1).text(6, "x"));
  const auto mailB = fromFrame(Bytes().header(2, 77).numeric(1410, 99));
  ASSERT_NE(mailA, nullptr);
  ASSERT_NE(mailB, nullptr);
  EXPECT_TRUE(equalAnchors(*mailA, *mailB));
  EXPECT_EQ(mailA->getStringData(6), "");
  EXPECT_EQ(mailA->getNumStringKeys(), 0);
}

TEST(KeyValueSamples, AnchorsGoByClassAndName) {
  ZORHXSEnvVarsSample path1;
  // Key 870 holds the name and 871 the value. Anchors match on class and name only, so different
  // values still give equal anchors, while the same name in another class does not.
  path1.saveStringData(870, "PATH");
  path1.saveStringData(871, "/bin");
  ZORHXSEnvVarsSample path2;
  path2.saveStringData(870, "PATH");
  path2.saveStringData(871, "/usr/bin");
  ZORHXSJavaPropertySample property;
  property.saveStringData(870, "PATH");
  EXPECT_TRUE(equalAnchors(path1, path2));
  EXPECT_FALSE(equalAnchors(path1, property));

  ZORHXSJavaPropertySample unnamed;
  const auto anchor = anchorOf<ZORHXSJavaPropertyAnchor>(unnamed);
  ASSERT_NE(anchor, nullptr);
  // A property with no name still makes an anchor, with an empty resource name and sample type 41.
  EXPECT_EQ(anchor->getResourceName(), "");
  EXPECT_EQ(anchor->getSampleType(), 41);
}

TEST(KeyValueSamples, EncodingValueKeepsTabsAndNewlinesThroughDecodeCloneAndMerge) {
  // The value holds a tab, a newline and a CR-LF pair, and must come through unchanged.
  const std::string value = "UTF-8\tx\ny\r\n";
  const auto decoded = fromFrame(Bytes().header(2, 41).numeric(833, 1).text(870, "file.encoding").text(871, value));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->getStringData(871), value);

  const std::unique_ptr<ZORSample> copy(decoded->clone());
  EXPECT_EQ(copy->getStringData(871), value);

  ZORHXSJavaPropertySample merged;
  // Merging into an empty sample copies both the name and the value text.
  merged.mergeSampleData(decoded.get());
  EXPECT_EQ(merged.getStringData(871), value);
  EXPECT_EQ(merged.getStringData(870), "file.encoding");
}

TEST(AppServerSample, RollUpValuesGoToTheirKeysAndNoAnchorIsMade) {
  ZORAppServerSample server;
  server.saveRollUpValues(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  const int keys[] = {78, 207, 129, 130, 131, 240, 241, 242, 260, 261};
  // The ten arguments land, in order, in the keys listed, so key keys[i] counts i + 1.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(server.getTotalCount(static_cast<unsigned>(keys[i])), i + 1) << keys[i];

  // Key 6 is not an app server key, so the save is dropped.
  server.saveStringData(6, "dropped");
  EXPECT_EQ(server.getStringData(6), "");
  EXPECT_EQ(std::unique_ptr<ZORResourceAnchor>(server.getResourceAnchor()), nullptr);

  const auto text = fromText<ZORAppServerSample>("instanceName=inst1\nthread_il=2.5\nfreeMemory=1024\nactiveThreads=12/4");
  EXPECT_EQ(text->getStringData(436), "inst1");
  // thread_il=2.5 is stored as 2. activeThreads=12/4 leaves a total of 12.
  EXPECT_EQ(text->getNumericData(92), 2);
  EXPECT_EQ(text->getNumericData(62), 1024);
  EXPECT_EQ(text->getTotalForStatinfo(89), 12.0);

  ZORAppServerSample named;
  // The app server's resource name comes from key 5.
  named.saveStringData(5, "server1");
  EXPECT_EQ(named.getResourceName(), "server1");
}

TEST(AppServerCpuSample, IsNeitherBuiltByTheFactoryNorFiledUnderAnAnchor) {
  samplestest::registerMembers();
  EXPECT_EQ(std::unique_ptr<ZORSample>(ZORSample::buildFromType(60)), nullptr);
  AppServerCpuSample cpu;
  cpu.saveStringData(6, "server1");
  // Before anything is set, the CPU value reads -1. The resource name comes from key 6.
  EXPECT_EQ(cpu.getAsCpu(), -1);
  EXPECT_EQ(cpu.getResourceName(), "server1");
  EXPECT_EQ(std::unique_ptr<ZORResourceAnchor>(cpu.getResourceAnchor()), nullptr);
}

TEST(SampleFamily, OperationsRecordEntryAndExitUnderTheClassNames) {
  ZORLock::init();
  ZORAgentEnvironment env;
  env.setInternalTrace(ZORAgentEnvironment::TraceBookkeeping, 200);
  static RAS1_Unit unit{"ZORCTEST"};
  std::vector<std::string> functions;
  // The body runs on its own thread under a guarded operation, so that thread has an active
  // record. If it has no record or no trace table, the body returns without collecting anything.
  std::thread([&] {
    ZORGuardedOperation::run(unit, "Test::body", [&] {
      ZORThreadPoolSample pool;
      pool.saveStringData(1295, "Default");
      ZORThreadPoolSample copy(pool);
      copy = pool;
      std::unique_ptr<ZORResourceAnchor> anchor(pool.getResourceAnchor());
      ZORRecoverableThread* record = ZORAgentEnvironment::getActiveThread();
      if (!record || !record->traceTable()) return;
      RAS1_Capture capture;
      record->traceTable()->print();
      for (const auto& t : capture.texts("ZORCRECT")) {
        const auto at = t.find("Function: ");
        // Takes the text between "Function: " (10 characters long) and the following "   Type"
        // column.
        if (at != std::string::npos) functions.push_back(t.substr(at + 10, t.find("   Type") - at - 10));
      }
    });
  }).join();
  for (const char* f : {"ZORThreadPoolSample::saveStringData", "ZORThreadPoolSample copy constructor",
                        "ZORThreadPoolSample assignment operator", "ZORThreadPoolSample::getResourceAnchor"})
    EXPECT_NE(std::find(functions.begin(), functions.end(), f), functions.end()) << f;

  // Flow events go under the member's unit, and only with its flag 0x40.
  RAS1_Capture capture;
  ZORThreadPoolSample quiet;
  quiet.getSampleType();
  // With default flags, no flow lines are written under ZORCTPSA.
  EXPECT_TRUE(capture.texts("ZORCTPSA").empty());
  RAS1_FlagsScope flow("ZORCTPSA", RAS1_FLOW | RAS1_ERROR);
  quiet.getSampleType();
  // With flow tracing on, the one call writes two lines under the unit.
  EXPECT_EQ(capture.texts("ZORCTPSA").size(), 2u);
}

TEST(SampleFamily, TraceNamesAreTheClassAndTheOperation) {
  // name joins the class name with the given suffix.
  EXPECT_STREQ(ZORApplicationSample::name<"::getResourceAnchor">(), "ZORApplicationSample::getResourceAnchor");
  EXPECT_STREQ(ZORServletSample::name<" copy constructor">(), "ZORServletSample copy constructor");
  EXPECT_STREQ(ZORQZPopSample::name<" assignment operator">(), "ZORQZPopSample assignment operator");
  EXPECT_STREQ(ZORThreadPoolSample::unit().name, "ZORCTPSA");
  // The unit name is kept exactly as written, in lower case.
  EXPECT_STREQ(ZORQZMailSample::unit().name, "zorcwmsa");
  // Keys out of range, -1 and 1491, place nowhere. Key 272 is the servlet's first numeric key and
  // places at 1. Key 17 is not carried.
  EXPECT_EQ(ZORServletSample::placementOf(-1), 0);
  EXPECT_EQ(ZORServletSample::placementOf(1491), 0);
  EXPECT_EQ(ZORServletSample::placementOf(272), 1);
  EXPECT_FALSE(ZORServletSample::carries(17));
}

}  // namespace
