// Configuration values: the historical-collection words, copies, identity,
// and what a search pattern and the agent values hold before anything sets
// them.
#include <gtest/gtest.h>

#include "appserver/AgentConfigParms.h"
#include "appserver/AppServerConfigParms.h"
#include "appserver/ApplicationServerBase.h"
#include "tests/appserver/ServerFixture.h"

namespace {

// A historical-collection text and the flag word getHistoricalCollectionFlag must give for it.
struct Words {
  const char* text;
  unsigned flags;
};

class HistoricalWords : public ::testing::TestWithParam<Words> {};

TEST_P(HistoricalWords, GiveTheirFlags) {
  EXPECT_EQ(ZORApplicationServerBase::getHistoricalCollectionFlag(GetParam().text), GetParam().flags)
      << GetParam().text;
}

// The high bit alone marks a text that is not a valid word list.
constexpr unsigned Invalid = 0x80000000U;

// From the table: case and surrounding blanks are ignored ("lock,heap" and "  ALL  "); an empty
// item between commas is skipped ("RVD,,LOG" gives 5). A repeated word, a semicolon, a blank after
// a comma, an unknown word, or text that is empty or all blanks gives Invalid.
INSTANTIATE_TEST_SUITE_P(Table, HistoricalWords,
                         ::testing::Values(Words{"lock,heap", 96}, Words{"  ALL  ", 127}, Words{"NONE", 0},
                                           Words{"RVD,RVD", Invalid}, Words{"RVD,,LOG", 5}, Words{"RVD;LOG", Invalid},
                                           Words{"", Invalid}, Words{"   ", Invalid}, Words{"RVD, LOG", Invalid},
                                           Words{"WA,RKT,VERBOSEGC", 26}, Words{"BOGUS", Invalid}));

// Neither an invalid text nor nullptr replaces a word already set: the string stays "ALL" and the
// flags stay 127.
TEST(AppServerConfigParms, InvalidTextKeepsThePreviousWord) {
  ZORAppServerConfigParms set("server1");
  set.setHistoricalCollection("ALL");
  set.setHistoricalCollection("RVD,RVD");
  set.setHistoricalCollection(nullptr);
  EXPECT_STREQ(set.getHistoricalCollectionString(), "ALL");
  EXPECT_EQ(set.getHistoricalCollection(), 127u);
}

// A pattern built from only a name and a root holds empty strings and zeros in every other value,
// and so does a default agent configuration.
TEST(AppServerConfigParms, PatternsHoldZeroAndEmptyBeyondTheirKeys) {
  const ZORAppServerConfigParms pattern("server1", "/opt/s");
  EXPECT_STREQ(pattern.getExclude(), "");
  EXPECT_STREQ(pattern.getHistoricalCollectionString(), "");
  EXPECT_EQ(pattern.getHistoricalCollection(), 0u);
  EXPECT_EQ(pattern.getRetainHistory(), 0);
  EXPECT_EQ(pattern.getRequestCollectPollFrequency(), 0);
  EXPECT_EQ(pattern.getWorkloadCapturePercent(), 0);
  const ZORAgentConfigParms agent;
  EXPECT_STREQ(agent.getAgentId(), "");
  EXPECT_EQ(agent.getCollectorSessionPort(), 0);
}

// The copy carries every value set on the original, including the flags from "LOCK,HEAP" (96, the
// same as lowercase "lock,heap"). isEqual ignores the subnode alias name but compares the root,
// and compares the server name with case.
TEST(AppServerConfigParms, CopyKeepsEveryValueAndIdentityIsNameAndRoot) {
  ZORAppServerConfigParms defaults("x");
  apptest::fillDefaults(defaults);
  defaults.setHistoricalCollection("LOCK,HEAP");
  ZORAppServerConfigParms copy(defaults);
  EXPECT_STREQ(copy.getName(), "All Application Servers default");
  EXPECT_EQ(copy.getHistoricalCollection(), 96u);
  EXPECT_EQ(copy.getRetainHistory(), 3600);
  EXPECT_EQ(copy.getWorkloadCapturePercent(), 2);
  EXPECT_STREQ(copy.getCollectRequestClassType(), "A");

  ZORAppServerConfigParms a("server1", "/opt/s");
  ZORAppServerConfigParms b("server1", "/opt/s");
  a.setSubnodeAliasName("one");
  b.setSubnodeAliasName("two");
  EXPECT_TRUE(a.isEqual(&b));
  const ZORAppServerConfigParms otherRoot("server1", "/opt/t");
  EXPECT_FALSE(a.isEqual(&otherRoot));
  const ZORAppServerConfigParms otherCase("Server1", "/opt/s");
  EXPECT_FALSE(a.isEqual(&otherCase));
}

}  // namespace
