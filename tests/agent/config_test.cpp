// The configuration object over real files: defaults, the bundled file,
// every key's words and numbers, server sections and their lookups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/ConfigParms.h"
#include "platform/PqwConfig.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"

namespace {

// Each process gets its own directory named after its pid, so concurrent test runs do not share
// files. The configuration file is always the prefix "host_" followed by "zr.cfg".
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock layer is initialised before any configuration is read, in every test of this
    // fixture.
    ZORLock::init();
    dir_ = std::filesystem::temp_directory_path() / ("zorcfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    prefix_ = (dir_ / "host_").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes text as the whole configuration file, replacing any earlier one, and reads it back
  // through the prefix. A nonzero return fails the test, and the same config_ object is returned
  // for chained checks.
  ZORConfigParms& read(const std::string& text) {
    std::ofstream(prefix_ + "zr.cfg") << text;
    EXPECT_EQ(static_cast<unsigned>(config_.readFromFile(prefix_.c_str())), 0u);
    return config_;
  }

  std::filesystem::path dir_;
  std::string prefix_;
  ZORConfigParms config_;
};

TEST_F(ConfigFile, WithoutAFileEveryDefaultStandsAndReadingSucceeds) {
  // With no file present, reading still returns 0 and every value keeps its default.
  EXPECT_EQ(static_cast<unsigned>(config_.readFromFile(prefix_.c_str())), 0u);
  ZORAgentConfigParms* agent = config_.getAgentConfigParms();
  EXPECT_STREQ(agent->getAgentId(), "");
  EXPECT_EQ(agent->getCollectorSessionPort(), 63335);
  EXPECT_EQ(agent->getSocketReceiveTimeout(), 300);
  EXPECT_EQ(agent->getLogFileMessagesMax(), 100);
  // An unknown name and root resolve to the built-in default set. serverSetCount() of 0 shows that
  // this default set is not counted as a server set.
  ZORAppServerConfigParms* set = config_.getAppServerConfigParms("any", "/x");
  EXPECT_STREQ(set->getName(), "All Application Servers default");
  EXPECT_EQ(set->getRequestCollectAction(), 2);
  EXPECT_EQ(set->getResourceCollectAction(), 1);
  EXPECT_EQ(set->getHistoricalCollection(), 127u);
  EXPECT_EQ(config_.serverSetCount(), 0u);
}

TEST_F(ConfigFile, TheBundledFilePrintsExactlyWhatNoFilePrints) {
  ZORConfigParms none;
  // The file is read through a prefix in a directory that has no file, which gives the pure
  // defaults to compare against.
  none.readFromFile((dir_ / "absent_").c_str());
  std::filesystem::copy_file(ZOR_BUNDLED_CONFIG, prefix_ + "zr.cfg");
  // The capture starts after the defaults-only read, so the lines checked below come from reading
  // the bundled file.
  RAS1_Capture capture;
  config_.readFromFile(prefix_.c_str());
  EXPECT_EQ(config_.printText(), none.printText());
  EXPECT_TRUE(capture.contains("ZORAgent configuration parameters:\n    Global parameters:\n"));
  EXPECT_TRUE(capture.contains("        Workload Capture ..................... 2%\n"));
}

// A line placed under [Basic_Config], and the five values the default server set must then show.
struct WordCase {
  const char* line;
  int requestAction, resourceAction, gcAction, level, resourceEnabled;
};

class ConfigWords : public ConfigFile, public ::testing::WithParamInterface<WordCase> {};

TEST_P(ConfigWords, BasicWordsAreExactAndCaseSensitive) {
  const WordCase& c = GetParam();
  // Passing null for both name and root returns the default set, which is where the [Basic_Config]
  // keys are stored.
  ZORAppServerConfigParms* set = read(std::string("[Basic_Config]\n") + c.line + "\n").getAppServerConfigParms(nullptr, nullptr);
  EXPECT_EQ(set->getRequestCollectAction(), c.requestAction);
  EXPECT_EQ(set->getResourceCollectAction(), c.resourceAction);
  EXPECT_EQ(set->getGCCollectAction(), c.gcAction);
  EXPECT_EQ(set->getWorkloadCollectLevel(), c.level);
  EXPECT_EQ(set->getResourceCollectEnabled(), c.resourceEnabled);
}

// A word takes effect only when it matches exactly in uppercase. Lowercase, empty or unknown
// values such as "LEVEL9" and "OFF" leave the defaults: request action 2, level 1, and GC and
// resource collection on.
INSTANTIATE_TEST_SUITE_P(Words, ConfigWords,
                         ::testing::Values(WordCase{"ZOR_REQ_SAMPLEMETHOD=ONDEMAND", 1, 1, 1, 1, 1},
                                           WordCase{"ZOR_REQ_SAMPLEMETHOD=ondemand", 2, 1, 1, 1, 1},
                                           WordCase{"ZOR_REQ_SAMPLEMETHOD=", 2, 1, 1, 1, 1},
                                           WordCase{"ZOR_RESOURCE_SAMPLEMETHOD=FIXED", 2, 2, 1, 1, 1},
                                           WordCase{"ZOR_GC_MONITORING=DISABLE", 2, 1, 0, 1, 1},
                                           WordCase{"ZOR_GC_MONITORING=disable", 2, 1, 1, 1, 1},
                                           WordCase{"ZOR_REQ_MONITORING_LEVEL=LEVEL2", 2, 1, 1, 2, 1},
                                           WordCase{"ZOR_REQ_MONITORING_LEVEL=DISABLE", 2, 1, 1, 0, 1},
                                           WordCase{"ZOR_REQ_MONITORING_LEVEL=LEVEL9", 2, 1, 1, 1, 1},
                                           WordCase{"ZOR_RESOURCE_MONITORING=DISABLE", 2, 1, 1, 1, 0},
                                           WordCase{"ZOR_RESOURCE_MONITORING=OFF", 2, 1, 1, 1, 1}));

// The text placed after ZOR_PORT=, and the collector session port expected from it.
struct PortCase {
  const char* value;
  int port;
};

class ConfigPorts : public ConfigFile, public ::testing::WithParamInterface<PortCase> {};

// Numbers read like "%d" would, except that one beyond int keeps the
// previous value instead of being undefined.
TEST_P(ConfigPorts, NumbersAreScannedAndRangeChecked) {
  const PortCase& c = GetParam();
  // Only the parsed value is checked here. Rejecting ports outside 1..65535 is left to
  // ZORAgent::effectiveCollectorPort, so "-5" is stored as it is.
  EXPECT_EQ(read(std::string("[Advanced_Agent_Config]\nZOR_PORT=") + c.value + "\n").getAgentConfigParms()->getCollectorSessionPort(), c.port);
}

// Trailing letters are ignored and leading blanks and a plus sign are accepted. Text with no
// digits, and values past either end of int, keep the default 63335, while INT_MAX and INT_MIN
// themselves are kept.
INSTANTIATE_TEST_SUITE_P(Ports, ConfigPorts,
                         ::testing::Values(PortCase{"8080", 8080}, PortCase{"8080abc", 8080}, PortCase{"abc", 63335},
                                           PortCase{"  +70", 70}, PortCase{"-5", -5}, PortCase{"2147483647", 2147483647},
                                           PortCase{"-2147483648", -2147483647 - 1}, PortCase{"2147483648", 63335},
                                           PortCase{"99999999999", 63335}, PortCase{"-99999999999999999999", 63335}));

TEST_F(ConfigFile, AgentKeysAndTheSharedLogScanInterval) {
  // ZOR_ALT_NODEID appears in two sections, and the later one wins ("second").
  // ZOR_APPSRVR_LOGSCANINTERVAL, set under the J2EE section, is seen both by the agent parameters
  // and by the default server set.
  ZORConfigParms& config = read(
      "[Basic_Config]\nZOR_ALT_NODEID=first\n"
      "[Advanced_Agent_Config]\nZOR_ALT_NODEID=second\nZOR_MAX_AGENTLOG_MSGS=7\n"
      "[Advanced_J2EE_Config]\nZOR_APPSRVR_LOGSCANINTERVAL=120\nZOR_GC_LOG_SCANINTERVAL=5\n"
      "ZOR_REQ_FIXEDINTERVAL_TIME=2\nZOR_REQ_ONDEMAND_MAXSAMPLEAGE=3\nZOR_RESOURCE_FIXEDINTERVAL_TIME=4\n"
      "ZOR_RESOURCE_ONDEMAND_MAXSAMPLEAGE=6\nZOR_REQ_SAMPLE_RATE=9\n");
  EXPECT_STREQ(config.getAgentConfigParms()->getAgentId(), "second");
  EXPECT_EQ(config.getAgentConfigParms()->getLogFileMessagesMax(), 7);
  EXPECT_EQ(config.getAgentConfigParms()->getLogScanInterval(), 120);
  ZORAppServerConfigParms* set = config.getAppServerConfigParms(nullptr, nullptr);
  EXPECT_EQ(set->getLogScanInterval(), 120);
  EXPECT_EQ(set->getGCCollectPollFrequency(), 5);
  EXPECT_EQ(set->getRequestCollectPollFrequency(), 2);
  EXPECT_EQ(set->getRequestCollectAgeMax(), 3);
  EXPECT_EQ(set->getResourceCollectPollFrequency(), 4);
  EXPECT_EQ(set->getResourceCollectAgeMax(), 6);
  EXPECT_EQ(set->getWorkloadCapturePercent(), 9);
}

TEST_F(ConfigFile, ServerSectionsCopyTheDefaultsAsTheyStandWhereTheyAppear) {
  // These trace flags make the rejected-section messages and the per-server parameter block appear
  // in the capture.
  RAS1_FlagsScope flags("ZORCCOPA", 0x81);
  RAS1_Capture capture;
  // Only two sets survive. "late" repeats an alias, "other" repeats early's name and root, "dflt"
  // uses the default set's name, "noname" has no name, and "[AppServer]" without an alias is
  // skipped without any message.
  ZORConfigParms& config = read(
      "[AppServer:early]\nZOR_APPSRVR_NAME=one\nZOR_APPSRVR_ROOT=/r1\n"
      "[Advanced_J2EE_Config]\nZOR_REQ_FIXEDINTERVAL_TIME=5\n"
      "[AppServer:late]\nZOR_APPSRVR_NAME=two\n"
      "[AppServer:late]\nZOR_APPSRVR_NAME=three\n"
      "[AppServer:other]\nZOR_APPSRVR_NAME=one\nZOR_APPSRVR_ROOT=/r1\n"
      "[AppServer:dflt]\nZOR_APPSRVR_NAME=All Application Servers default\n"
      "[AppServer]\nZOR_APPSRVR_NAME=noid\n"
      "[AppServer:noname]\nZOR_APPSRVR_ROOT=/x\n");
  ASSERT_EQ(config.serverSetCount(), 2u);
  ZORAppServerConfigParms* early = config.getAppServerConfigParms("one", "/r1");
  EXPECT_STREQ(early->getSubnodeAliasName(), "early");
  // early was copied before [Advanced_J2EE_Config] set the interval to 5, so it still has the
  // default 60. late, copied after that section, has 5.
  EXPECT_EQ(early->getRequestCollectPollFrequency(), 60);
  // "two" has a section only without root: found for any root.
  ZORAppServerConfigParms* late = config.getAppServerConfigParms("two", "/anything");
  EXPECT_STREQ(late->getSubnodeAliasName(), "late");
  EXPECT_EQ(late->getRequestCollectPollFrequency(), 5);
  // early is keyed to root /r1, so asking for "one" under another root falls back to the default
  // set. "three" was in the rejected duplicate section, so it also falls back.
  EXPECT_STREQ(config.getAppServerConfigParms("one", "/other")->getName(), "All Application Servers default");
  EXPECT_STREQ(config.getAppServerConfigParms("three", "")->getName(), "All Application Servers default");
  EXPECT_TRUE(capture.contains("Duplicate section late Subnode alias already exists"));
  EXPECT_TRUE(capture.contains("Duplicate section other AppServer name one, AppServer root /r1 already exists"));
  EXPECT_TRUE(capture.contains("Duplicate section dflt AppServer name All Application Servers default"));
  EXPECT_TRUE(capture.contains("Missing fields for section noname"));
  EXPECT_FALSE(capture.contains("noid"));
  EXPECT_TRUE(capture.contains("Application Server <two> configuration parameters:"));
}

TEST(ConfigNumbers, IsNumericAcceptsOnlyDigits) {
  // Any string of digits counts, including the empty string; a sign or any letter makes it
  // non-numeric.
  EXPECT_EQ(ZORConfigParms::isNumeric("0123"), 1);
  EXPECT_EQ(ZORConfigParms::isNumeric(""), 1);
  EXPECT_EQ(ZORConfigParms::isNumeric("12a"), 0);
  EXPECT_EQ(ZORConfigParms::isNumeric("-1"), 0);
}

}  // namespace
