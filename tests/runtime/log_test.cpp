// The agent message log with the message catalogue, through a real
// environment and small bundles compiled for each test.
#include "runtime/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Nls.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/AgentLogMessages.h"
#include "runtime/Lock.h"
#include "runtime/MsgTable.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ReturnCode.h"
#include "runtime/TraceUnits.h"
#include "runtime/UTF8Handler.h"
#include "runtime/services_fixture.h"

namespace {

using servicestest::EnvVar;
using servicestest::Push;
using servicestest::RecordingEmitter;
using servicestest::TempDir;

// root: the English texts of three messages and one return code; de: other
// texts for them, one of them no valid UTF-16. ZORA0018 is in neither.
void compileTestBundle(const TempDir& dir) {
  // Root texts with numbered inserts, used as the fallback for any locale.
  dir.compile("root",
              {{"ZORA0017", "ZORA0017I Application server {0} is now active."},
               {"ZORA0012", "ZORA0012I Collector session started for application server {0}."},
               {"ZORA0007", "ZORA0007I Application server {0} discovered.  Status = {1}."},
               {"ZORR0030", "The socket request has timed out"}});
  // ZORA0012's German text is the invalid one, used by the bad-catalogue test; ZORA0007 has no
  // German text.
  dir.compile("de", {{"ZORA0017", "ZORA0017I Anwendungsserver {0} ist jetzt aktiv."},
                     {"ZORA0012", "ZORA0012I Sitzung \\ud800 f\\u00fcr {0}."},
                     {"ZORR0030", "Zeit\\u00fcberschreitung der Socket-Anforderung"}});
}

class MessageLog : public ::testing::Test {
 protected:
  // The environment goes first, before the bundle directory and variables it read are torn down.
  void TearDown() override { env_.reset(); }

  // The environment opens its catalogue from the variables set now.
  void startEnvironment() {
    // Locks are set up before the environment is built.
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    // Records each push the product event collector makes.
    emitter_.install(*env_->getProductEventCollector());
  }
  // The bundle directory as the second locale ("de_DE", found as "de").
  void startInGerman() {
    compileTestBundle(bundle_);
    startEnvironment();
  }

  const ZOR_Agent_Log& log() const { return *env_->getAgentLog(); }
  // Only the agent log unit's lines, in the order written.
  std::vector<std::string> lines() const { return capture_.texts(ZORTraceUnit::AgentLog); }
  bool saw(const std::string& fragment) const { return capture_.contains(fragment); }
  // The description of the only push of one message.
  template <class... Inserts>
  std::string describe(int number, const Inserts&... inserts) {
    emitter_.clear();
    // LogMessage takes file, function, line and number, then the inserts.
    log().LogMessage(__FILE__, "MessageLog::describe", __LINE__, number, inserts...);
    const auto pushes = emitter_.pushes();
    EXPECT_EQ(pushes.size(), 1u) << number;
    return pushes.empty() ? std::string("(no push)") : pushes.front().description;
  }

  TempDir bundle_;
  // Declared after bundle_, so the directory exists when its path is read.
  EnvVar path_{"ZOR_RB_PATH", bundle_.string().c_str()};
  EnvVar label_{"ZOR_LOCALE", "de_DE"};
  EnvVar language_{"ZOR_LOCALE_LANGID", "1031"};
  // The catalogue open reads the locale, language id and code page from these.
  EnvVar codepage_{"ZOR_LOCALE_CODEPAGEID", "1208"};
  RAS1_Capture capture_;
  RecordingEmitter emitter_;
  std::unique_ptr<ZORAgentEnvironment> env_;
};

TEST_F(MessageLog, Message17WritesTheEnglishLineAsTheCallersAndPostsTheCatalogueText) {
  // The trace file shows the position a line is attributed to.
  TempDir traceDir;
  const std::string traceFile = (traceDir.path() / "trace.log").string();
  EnvVar file("ZOR_TRACE_FILE", traceFile.c_str());
  // Reload so the trace file variable takes effect; the end of the test unsets it and reloads
  // again.
  RAS1_Reload();
  startInGerman();
  // de_DE has no bundle of its own and is opened through the fallback to "de".
  EXPECT_TRUE(saw("Opened de_DE or "));
  EXPECT_TRUE(saw(" resource bundle (U_USING_FALLBACK_WARNING)"));

  // The number of the next line, where the call sits.
  const int line = __LINE__ + 1;
  log().LogMessage("appserver/Status.cpp", "ZORApplicationServer::setActive", line, 17, "server1");

  const auto pushes = emitter_.pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].id, "ZORA0017I");
  // The push has the catalogue's German text without the id, and the id on its own.
  EXPECT_EQ(pushes[0].description, "Anwendungsserver server1 ist jetzt aktiv.");
  EXPECT_EQ(pushes[0].severity, 0);
  // The file is reduced to its base name, without directory or extension.
  EXPECT_EQ(pushes[0].file, "Status");
  EXPECT_EQ(pushes[0].function, "ZORApplicationServer::setActive");
  EXPECT_EQ(pushes[0].line, line);

  const auto texts = lines();
  ASSERT_FALSE(texts.empty());
  const std::string& english = texts.back();
  // The English line starts with a newline and ends with "\r\n".
  EXPECT_EQ(english.front(), '\n');
  EXPECT_NE(english.find(" ZORA0017I Application server server1 is now active.\r\n"),
            std::string::npos)
      << english;

  // Destroying the environment flushes the trace file before it is read.
  env_.reset();
  std::ifstream in(traceFile);
  std::stringstream written;
  written << in.rdbuf();
  // The trace entry carries the caller's file, line and function, not the log's own.
  EXPECT_NE(written.str().find("Status.cpp:" + std::to_string(line) +
                               " ZORApplicationServer::setActive \n"),
            std::string::npos);
  unsetenv("ZOR_TRACE_FILE");
  RAS1_Reload();
}

TEST_F(MessageLog, KeyLeftOutOfTheBundleUsesTheBuiltInTextForBoth) {
  startInGerman();
  // A key missing from the bundle falls back to the built-in English text for both the push and
  // the line.
  EXPECT_EQ(describe(18, "server1"), "Application server server1 is no longer active.");
  EXPECT_TRUE(saw("Message key ZORA0018: GetStringByKey Error=U_MISSING_RESOURCE_ERROR"));
  EXPECT_TRUE(saw(" ZORA0018I Application server server1 is no longer active.\r\n"));
}

TEST_F(MessageLog, WithoutABundleBothUseTheBuiltInTextWithTheTwoTraces) {
  startEnvironment();  // the directory holds no bundle
  // An empty directory leaves the catalogue closed.
  EXPECT_EQ(env_->getMessages()->isOpen(), 0);
  EXPECT_TRUE(saw("Open resource bundle " + bundle_.string() + " Error="));
  EXPECT_EQ(describe(17, "server1"), "Application server server1 is now active.");
  EXPECT_TRUE(saw("Resource bundle failed to open"));
  EXPECT_TRUE(saw("String key ZORA0017: Bundle not available"));
  EXPECT_TRUE(saw(" ZORA0017I Application server server1 is now active.\r\n"));
}

TEST_F(MessageLog, CorruptBundleFileCountsAsMissing) {
  // The explicit length keeps the embedded zero byte in the written file.
  bundle_.write("root.res", std::string("\x27\x00\xda\x27 not a resource bundle", 26));
  bundle_.write("de.res", "garbage");
  startEnvironment();
  EXPECT_EQ(env_->getMessages()->isOpen(), 0);
  EXPECT_TRUE(saw("Open resource bundle "));
  EXPECT_EQ(describe(17, "server1"), "Application server server1 is now active.");
}

TEST_F(MessageLog, ReturnCodeDescriptionsComeFromTheSameCatalogue) {
  startInGerman();
  // Return code descriptions come from the "ZORR" keys of the same bundle.
  EXPECT_EQ(ZORReturnCode::getDescription(30), "Zeit\u00fcberschreitung der Socket-Anforderung");
  EXPECT_EQ(ZORReturnCode::getDescription(3), "Out of storage condition encountered");  // not in it
  EXPECT_EQ(ZORReturnCode::getDescription(8), "ZORR0008");    // empty built-in text
  EXPECT_EQ(ZORReturnCode::getDescription(400), "ZORR0400");  // beyond the built-in table
}

TEST_F(MessageLog, ParametersAreWrittenFromTheirOwnTypes) {
  startInGerman();
  const std::string base = "Started collecting request data for srv ";
  // Integer inserts are written in decimal, signs kept.
  EXPECT_EQ(describe(65, "srv", -5, 255), base + "Level=-5 Capture Percent=255");
  EXPECT_EQ(describe(65, "srv", "high", 3),
            base + "Level=high Capture Percent=3");                    // a text stays one
  EXPECT_EQ(describe(65, "srv"), base + "Level=? Capture Percent=?");  // missing: "?"
  // Message 5 writes its insert in uppercase hex.
  EXPECT_EQ(describe(5, 255), "Exception address FF.");
  EXPECT_EQ(describe(5, -1), "Exception address FFFFFFFF.");  // an int's own width
  EXPECT_EQ(describe(5, static_cast<short>(-1)), "Exception address FFFF.");
  EXPECT_EQ(describe(5, static_cast<long long>(-1)), "Exception address FFFFFFFFFFFFFFFF.");
  EXPECT_EQ(describe(18, 42), "Application server 42 is no longer active.");
  EXPECT_EQ(describe(18, "a", "b"), "Application server a is no longer active.");  // extra: ignored
  // A null text insert is written as "(null)", an empty one as "(none)".
  EXPECT_EQ(describe(18, static_cast<const char*>(nullptr)),
            "Application server (null) is no longer active.");
  EXPECT_EQ(describe(18, ""), "Application server (none) is no longer active.");
  // A string that is not valid UTF-8 is written as "(bad UTF-8)".
  EXPECT_EQ(describe(18, std::string("\xC3\x28")),
            "Application server (bad UTF-8) is no longer active.");
  EXPECT_TRUE(saw("Message key ZORA0018: Parameter <errC3>( could not be converted, Error="))
      << "the bad text goes to the trace only in its printable form";
  // Sequential replacement: "{1}" brought in by p0 is replaced by p1.
  EXPECT_EQ(describe(7, "{1}", "up"), "Application server up discovered.  Status = up.");
  // Doubled quotes are kept as they are.
  EXPECT_EQ(describe(18, "it''s"), "Application server it''s is no longer active.");
}

TEST_F(MessageLog, NumbersAreDigitsEvenWithoutALocalCodePage) {
  // With no native code page a conversion from it gives "": a number taken
  // through it became "" and so "(none)".
  ZORUTF8Handler::resetNativeCodePageForTesting();
  {
    NLS2_TestLocaleFailure noLocale;
    // With the locale failing, initialization returns -1 and no native code page is set.
    ASSERT_EQ(ZORUTF8Handler::initNativeNLS2CodePageContext(), -1);
  }
  // Confirms the condition being tested: a native conversion now gives "".
  ASSERT_EQ(ZORUTF8Handler::createFromLocalString("-5"), "");
  startInGerman();
  // Number inserts still come out as digits, so they do not pass through the native conversion.
  EXPECT_EQ(describe(34, -5, "srv", 60),
            "Invalid StatisticInterval configuration value -5 for application server srv.  "
            "Default value 60 used.");
  env_.reset();
  // Reset so later tests set up the native code page again.
  ZORUTF8Handler::resetNativeCodePageForTesting();
}

TEST_F(MessageLog, SeverityComesFromTheRowAndErrorsAreIssuedLikeMessages) {
  startInGerman();
  // The severity comes from the table row, not from the id's last letter: ZORA0055W has 1 while
  // ZORA0138W has 2, and ZORA0002E has 2 while ZORA0039E has 1.
  const struct {
    int number;
    const char* id;
    int severity;
  } cases[] = {{17, "ZORA0017I", 0},
               {39, "ZORA0039E", 1},
               {138, "ZORA0138W", 2},
               {55, "ZORA0055W", 1},
               {2, "ZORA0002E", 2}};
  for (const auto& c : cases) {
    emitter_.clear();
    log().LogMessage("f.cpp", "f", 1, c.number, "a", "b", "c");
    // LogError pushes the same id, severity and description as LogMessage.
    log().LogError("f.cpp", "f", 1, c.number, "a", "b", "c");
    const auto pushes = emitter_.pushes();
    ASSERT_EQ(pushes.size(), 2u) << c.number;
    for (const Push& push : pushes) {
      EXPECT_EQ(push.id, c.id);
      EXPECT_EQ(push.severity, c.severity) << c.id;
    }
    EXPECT_EQ(pushes[0].description, pushes[1].description);
  }
}

TEST_F(MessageLog, NumberWithoutARowIssuesNothingAtAll) {
  startInGerman();
  capture_.clear();
  // None of these numbers has a row: no push, no emitter call and no trace line at all.
  for (int number : {4, 0, -1, 155, 1000}) log().LogMessage("f.cpp", "f", 1, number, "x");
  EXPECT_TRUE(emitter_.pushes().empty());
  EXPECT_EQ(emitter_.attempts(), 0);
  EXPECT_TRUE(capture_.texts().empty());
}

TEST_F(MessageLog, BadCatalogueTextEmptiesBothOutputsAndStillPosts) {
  startInGerman();
  capture_.clear();
  log().LogMessage("f.cpp", "f", 1, 12, "server1");
  EXPECT_TRUE(saw("Message key ZORA0012: UTF-16 to UTF-8 conversion Error U_ILLEGAL_CHAR_FOUND"));
  const auto pushes = emitter_.pushes();
  ASSERT_EQ(pushes.size(), 1u);
  // A failed conversion still posts, with empty id and description.
  EXPECT_EQ(pushes[0].id, "");
  EXPECT_EQ(pushes[0].description, "");
  // The line keeps only the time.
  const auto texts = lines();
  ASSERT_FALSE(texts.empty());
  // The first 20 characters hold the time; only " \r\n" follows.
  EXPECT_EQ(texts.back().substr(20), " \r\n");
}

TEST_F(MessageLog, PrintShowsTheBuiltInAndTheCatalogueTexts) {
  startInGerman();
  capture_.clear();
  env_->getMessages()->print();
  // The built-in texts are listed by four-digit number, the catalogue texts by key.
  EXPECT_TRUE(saw("Internal Messages[0017]: ZORA0017I Application server {0} is now active."));
  EXPECT_TRUE(saw("NLS2 Messages[ZORA0017]: ZORA0017I Anwendungsserver {0} ist jetzt aktiv."));
  // ZORA0018 is missing from the bundle, so its catalogue entry shows the built-in text.
  EXPECT_TRUE(
      saw("NLS2 Messages[ZORA0018]: ZORA0018I Application server {0} is no longer active."));
  // Number 4 has no row, so nothing is printed for it.
  EXPECT_FALSE(saw("NLS2 Messages[ZORA0004]"));
}

TEST_F(MessageLog, MessagesFromManyThreadsEachPostTheirOwnEvent) {
  startInGerman();
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        log().LogMessage("f.cpp", "f", i, 17, std::string("s").append(std::to_string(t)).append("-").append(std::to_string(i)));
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      expected.push_back("Anwendungsserver s" + std::to_string(t) + "-" + std::to_string(i) +
                         " ist jetzt aktiv.");
  std::vector<std::string> posted;
  for (const Push& push : emitter_.pushes()) posted.push_back(push.description);
  // Threads interleave, so both lists are sorted before the compare.
  std::sort(expected.begin(), expected.end());
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, expected);
}

// An emitter that issues a message of its own (as the table's push will
// when it fails) re-enters the log on the posting thread: that message
// reaches the trace and is not posted, and nothing recurses.
TEST_F(MessageLog, MessageIssuedWhilePostingReachesTheTraceOnly) {
  startInGerman();
  int calls = 0;
  // The emitter itself logs, re-entering the log on the posting thread.
  env_->getProductEventCollector()->setEmitter([&](const ZORProductEventSample&) {
    ++calls;
    log().LogMessage("f.cpp", "emit", 1, 18, "inner");
    return 0u;
  });
  log().LogMessage("f.cpp", "f", 1, 17, "outer");
  // Called once: the inner message is written to the trace but not posted.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(saw(" ZORA0018I Application server inner is no longer active.\r\n"));
  EXPECT_TRUE(saw(" ZORA0017I Application server outer is now active.\r\n"));
  // Only the outer message is among the recent events.
  EXPECT_EQ(env_->getProductEventCollector()->recentCount(), 1u);
}

// The base issuer indexes its own table with the table's size: a number
// outside it, or no table at all, issues nothing.
TEST(BaseLog, NumberFormUsesItsOwnTableWithinItsBounds) {
  // Records each sent text with its insert count and error flag.
  class Recording : public ZOR_Log {
   public:
    using ZOR_Log::SendMessage;
    using ZOR_Log::ZOR_Log;
    void SendMessage(const char*, const char*, int, const char* text,
                     std::span<const ZORLogInsert> inserts, int isError) const override {
      sent.push_back(std::string(text) + "/" + std::to_string(inserts.size()) + "/" +
                     std::to_string(isError));
    }
    mutable std::vector<std::string> sent;
  };
  static constexpr const char* texts[] = {"first", "second"};
  Recording log(texts);
  // Numbers are 1-based: 1 gives "first" and 2 gives "second", while 0, 3 and -7 fall outside the
  // table of 2.
  for (int number : {0, 1, 2, 3, -7}) log.LogMessage("f", "f", 1, number, "a", 2);
  log.LogError("f", "f", 1, 2);
  EXPECT_EQ(log.sent, (std::vector<std::string>{"first/2/0", "second/2/0", "second/0/1"}));
  // An empty table issues nothing.
  Recording empty(std::span<const char* const>{});
  empty.LogMessage("f", "f", 1, 1);
  EXPECT_TRUE(empty.sent.empty());
}

// ---- Opening the catalogue ---------------------------------------------------

class CatalogueOpen : public ::testing::Test {
 protected:
  void SetUp() override { ZORLock::init(); }
  RAS1_Capture capture_;
  // Detail tracing so the catalogue open's lines are captured.
  RAS1_FlagsScope detail_{ZORTraceUnit::LogMessages, RAS1_DETAIL | RAS1_ERROR};
};

TEST_F(CatalogueOpen, BundlePathComesFromTheEnvironmentInItsOrder) {
  TempDir localeDir;
  std::filesystem::create_directory(localeDir.path() / "zormsg");
  {
    EnvVar rb("ZOR_RB_PATH", localeDir.string().c_str());
    EnvVar nls("NLS1_LOCALEDIR", "/elsewhere");
    ZOR_Agent_Log_Messages messages;
    messages.open();
    // ZOR_RB_PATH is used as it stands, with nothing appended.
    EXPECT_STREQ(messages.getBundlePath(), localeDir.string().c_str());  // whole, no "/zormsg"
    EXPECT_TRUE(capture_.contains(
        "Using ZOR_RB_PATH for resource bundle directory. rb_directory: " + localeDir.string()));
  }
  {
    EnvVar rb("ZOR_RB_PATH", nullptr);
    EnvVar nls("NLS1_LOCALEDIR", localeDir.string().c_str());
    ZOR_Agent_Log_Messages messages;
    messages.open();
    // NLS1_LOCALEDIR is used with "/zormsg" appended.
    EXPECT_EQ(messages.getBundlePath(), localeDir.string() + "/zormsg");
  }
  {
    EnvVar rb("ZOR_RB_PATH", nullptr);
    EnvVar nls("NLS1_LOCALEDIR", nullptr);
    ZOR_Agent_Log_Messages messages;
    messages.open();
    // With neither variable set, the default "./rb/zormsg" is used.
    EXPECT_STREQ(messages.getBundlePath(), "./rb/zormsg");
    EXPECT_TRUE(capture_.contains(
        "Using ZOR_RB_DIRECTORY for resource bundle directory. Resource bundle directory: ./rb"));
  }
}

TEST_F(CatalogueOpen, PathTooLongForItsBufferIsRefusedNotCut) {
  TempDir dir;
  compileTestBundle(dir);
  // A longer value whose first 1023 bytes name the real bundle directory.
  std::string path = dir.string() + "/";
  while (path.size() < 1023) path += "/";
  // Slashes pad the path to 1023 bytes and "x" makes 1024; repeated slashes still name the same
  // directory, so cutting to 1023 would open the bundle.
  path += "x";
  EnvVar rb("ZOR_RB_PATH", path.c_str());
  ZOR_Agent_Log_Messages messages;
  messages.open();
  EXPECT_EQ(messages.isOpen(), 0);
  EXPECT_STREQ(messages.getBundlePath(), "");
  EXPECT_TRUE(capture_.contains("Resource bundle path of 1024 bytes is longer than 1023 bytes"));
  char text[128];
  char english[128];
  // With no catalogue, retrieval gives the built-in English text.
  messages.RetrieveString2(text, english, sizeof text, zorenu, "ZORA", 1);
  EXPECT_STREQ(text, "ZORA0001I Vantrell for Halcyrion monitoring agent startup complete.");
}

TEST_F(CatalogueOpen, LocaleIdsAreReadStrictly) {
  TempDir dir;
  compileTestBundle(dir);
  EnvVar rb("ZOR_RB_PATH", dir.string().c_str());
  EnvVar label("ZOR_LOCALE", "chosen");
  const struct {
    const char* languageId;
    long parsed;  // as the trace shows it
    const char* locale;
  } cases[] = {
      {"1031", 1031, "de_DE"},    {" 1031 ", 1031, "de_DE"}, {"1031x", 0, nullptr},
      {"abc", 0, nullptr},        {"-1031", 0, nullptr},     {"99999999999999999999", 0, nullptr},
      {"4294968327", 0, nullptr},  // 1031 + 2^32: no truncation to 1031
  };
  int status = 0;
  // The default locale's name, to compare with when an id is refused.
  NLS2_Locale* fallback = NLS2_GetLocale(0, 0, 0, &status);
  ASSERT_NE(fallback, nullptr);
  const std::string defaultName = fallback->name;
  NLS2_ReleaseLocale(fallback);
  for (const auto& c : cases) {
    capture_.clear();
    EnvVar language("ZOR_LOCALE_LANGID", c.languageId);
    ZOR_Agent_Log_Messages messages;
    messages.open();
    EXPECT_TRUE(capture_.contains("Getting NLS2 Locale (chosen) Language (id=" +
                                  std::to_string(c.parsed) + ") Codepage (id=0)"))
        << c.languageId;
    EXPECT_EQ(messages.getLocaleName(), std::string(c.locale ? c.locale : defaultName.c_str()))
        << c.languageId;
  }
  // An id without a locale: the default locale, said so.
  capture_.clear();
  // An id the NLS2 library has no locale for.
  EnvVar language("ZOR_LOCALE_LANGID", "32767");
  ZOR_Agent_Log_Messages messages;
  messages.open();
  EXPECT_TRUE(capture_.contains("NLS2 Locale (chosen) not available, using default locale"));
  EXPECT_EQ(messages.getLocaleName(), defaultName);
  EXPECT_EQ(messages.isOpen(), 1);
}

TEST_F(CatalogueOpen, CodePageIdIsAnIbmNumber) {
  TempDir dir;
  compileTestBundle(dir);
  EnvVar rb("ZOR_RB_PATH", dir.string().c_str());
  EnvVar label("ZOR_LOCALE", "de_DE.ISO8859-1");
  EnvVar language("ZOR_LOCALE_LANGID", "1031");
  // 819 is a code page number, which the trace shows mapped to ISO-8859-1.
  EnvVar codepage("ZOR_LOCALE_CODEPAGEID", "819");
  ZOR_Agent_Log_Messages messages;
  messages.open();
  EXPECT_FALSE(capture_.contains("not available"));
  EXPECT_TRUE(capture_.contains("Codepage (id=819, name=ISO-8859-1)"));
  EXPECT_EQ(messages.isOpen(), 1);
}

TEST_F(CatalogueOpen, RetrievalsOutsideTheTablesAreEmptyNotWild) {
  ZOR_Agent_Log_Messages messages;
  messages.open();
  char text[32] = "x";
  char english[32] = "x";
  // Numbers outside both tables leave both outputs empty.
  for (int number : {-1, 155, 100000}) {
    messages.RetrieveMessage2(text, english, sizeof text, zorenu, "ZORA", number);
    EXPECT_STREQ(text, "") << number;
    EXPECT_STREQ(english, "") << number;
  }
  // Outputs are cut on a character boundary at size - 1 bytes.
  messages.RetrieveMessage2(text, english, 12, zorenu, "ZORA", 17, "x");
  EXPECT_STREQ(text, "ZORA0017I A");
  EXPECT_STREQ(english, "ZORA0017I A");
}

}  // namespace
