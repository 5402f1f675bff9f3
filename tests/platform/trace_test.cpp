#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/BaseServices.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit unitA{"ZORCTSTA"};
RAS1_Unit unitB{"zorctstb"};

// Sets an environment variable for the scope and reloads the trace settings;
// restores both on the way out.
class TraceEnv {
 public:
  TraceEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    RAS1_Reload();
  }
  ~TraceEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
    RAS1_Reload();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(Trace, ErrorsAreOnByDefault) {
  TraceEnv env("ZOR_TRACE", nullptr);
  EXPECT_EQ(RAS1_Flags(unitA), RAS1_ERROR);
}

TEST(Trace, EnvironmentSetsUnitsCaseInsensitivelyAndDefault) {
  TraceEnv env("ZOR_TRACE", "zorctsta=0x51, *=16");
  EXPECT_EQ(RAS1_Flags(unitA), 0x51u);
  EXPECT_EQ(RAS1_Flags(unitB), 16u);
}

TEST(Trace, MalformedEntriesAreSkippedWithALine) {
  RAS1_Capture capture;
  TraceEnv env("ZOR_TRACE", "ZORCTSTA=0x11,bogus,ZORCTSTB=0xZZ,=5");
  EXPECT_EQ(RAS1_Flags(unitA), 0x11u);
  EXPECT_EQ(RAS1_Flags(unitB), RAS1_ERROR);
  EXPECT_TRUE(capture.contains("\"bogus\" skipped"));
  EXPECT_TRUE(capture.contains("\"ZORCTSTB=0xZZ\" skipped"));
  EXPECT_TRUE(capture.contains("\"=5\" skipped"));
}

TEST(Trace, SettingFlagsBumpsTheStampAndScopesRestore) {
  const unsigned before = RAS1_Flags(unitA);
  {
    RAS1_FlagsScope scope("zorctsta", 0xFF);
    EXPECT_EQ(RAS1_Flags(unitA), 0xFFu);
    {
      RAS1_FlagsScope inner("ZORCTSTA", 0x01);
      EXPECT_EQ(RAS1_Flags(unitA), 0x01u);
    }
    EXPECT_EQ(RAS1_Flags(unitA), 0xFFu);
  }
  EXPECT_EQ(RAS1_Flags(unitA), before);
}

TEST(Trace, CaptureKeepsUnitAndExactText) {
  RAS1_Capture capture;
  RAS1_Printf(unitA, __LINE__, "value %d of %s", 42, "x");
  RAS1_Printf(unitB, __LINE__, "%s", std::string(3000, 'z').c_str());  // longer than the stack buffer
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].unit, "ZORCTSTA");
  EXPECT_EQ(records[0].text, "value 42 of x");
  EXPECT_EQ(records[1].text.size(), 3000u);
  EXPECT_EQ(capture.texts("ZORCTSTB").size(), 1u);
}

TEST(Trace, EventsAndDumps) {
  RAS1_Capture capture;
  RAS1_Event(unitA, 10, RAS1_EV_ENTRY);
  RAS1_Event(unitA, 11, RAS1_EV_EXIT_RESULT, 7LL);
  RAS1_Event(unitA, 12, RAS1_EV_EXIT);
  const unsigned char bytes[18] = {0x41, 0x42, 0xFF};
  RAS1_Dump(unitA, 13, bytes, sizeof bytes, "title");
  const auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_NE(texts[0].find("Entry"), std::string::npos);
  EXPECT_NE(texts[1].find("result=7"), std::string::npos);
  EXPECT_NE(texts[2].find("Exit"), std::string::npos);
  EXPECT_NE(texts[3].find("title (18 bytes"), std::string::npos);
  EXPECT_NE(texts[4].find("41 42 FF"), std::string::npos);
  EXPECT_NE(texts[5].find("00000010"), std::string::npos);
}

TEST(Trace, FileSinkAppendsWholeLinesAndUnopenableFileFallsBack) {
  char dir[] = "/tmp/zortraceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/trace.log";
  {
    TraceEnv env("ZOR_TRACE_FILE", path.c_str());
    RAS1_Printf(unitA, __LINE__, "into the file");
  }
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(content.str().find("ZORCTSTA into the file\n"), std::string::npos);

  RAS1_Capture capture;
  {
    TraceEnv env("ZOR_TRACE_FILE", (std::string(dir) + "/no/such/dir/x.log").c_str());
  }
  EXPECT_TRUE(capture.contains("cannot be opened"));
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(BaseServices, GetEnvAndLocalTime) {
  EXPECT_STREQ(BSS1_GetEnv("ZOR_SURELY_NOT_SET_ANYWHERE", "dflt"), "dflt");
  EXPECT_EQ(BSS1_GetEnv("ZOR_SURELY_NOT_SET_ANYWHERE", nullptr), nullptr);
  setenv("ZOR_TEST_VALUE", "v", 1);
  EXPECT_STREQ(BSS1_GetEnv("ZOR_TEST_VALUE", "dflt"), "v");
  unsetenv("ZOR_TEST_VALUE");
  time_t zero = 0;
  tm parts{};
  EXPECT_NE(BEX_localtime(&zero, &parts), nullptr);
  EXPECT_EQ(BEX_localtime(nullptr, &parts), nullptr);
}

}  // namespace
