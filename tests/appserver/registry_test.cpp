// The registry over real files in a temporary folder: the context file is
// loaded into inactive servers, written back whole and crash-safe, and
// servers are unlinked under the lock but destroyed by their last pin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ContextRecord.h"
#include "tests/appserver/ServerFixture.h"

namespace {

using apptest::ServerWorld;

// Reads the whole file in binary mode, so CR bytes and a last line without LF are seen as written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates, so each call replaces the file's content.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Bytes outside 0x20 to 0x7e become \xNN, so failure messages show TABs, CRs, LFs and NULs.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Splits on LF and keeps a last line without LF; a trailing LF adds no empty line, so "\n" gives
// one empty line and "a\nb" gives two.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

// Builds one record in the writer's key order, nine TAB-separated pairs without a line end, so
// tests compare lines whole.
std::string record(const std::string& name, const std::string& root, int occurrence, const std::string& subnode,
                   const std::string& platform = "", const std::string& locale = "", const std::string& encoding = "",
                   const std::string& workingDirectory = "", const std::string& alias = "") {
  return "appServerName=" + name + "\tworkingDirectory=" + workingDirectory + "\tserverRootDirectory=" + root +
         "\toccurrence=" + std::to_string(occurrence) + "\tplatform=" + platform + "\tsubnodeName=" + subnode +
         "\taliasName=" + alias + "\tlocaleName=" + locale + "\tencoding=" + encoding;
}

// ---- The pure parts: line stripping, the record parser, the line reader ----------------

TEST(ContextRecord, LineStrippingTreatsTheFirstCarriageReturnAndLineFeed) {
  // Mode B treats both a CR and an LF, F only an LF, R only a CR.
  struct Case {
    std::string in;
    char mode;
    std::string out;
  } cases[] = {
      {"abc\r\n", 'B', "abc"},        // a line end goes
      {"abc\n", 'B', "abc"},
      {"abc", 'B', "abc"},
      {"a\rbc\n", 'B', "a bc"},       // inside: a blank
      {"x\r\ry\n", 'B', "x \ry"},     // only the first
      {"a\nbc\r\n", 'F', "a bc\r\n"}, // the mode covers line feeds only
      {"ab\r", 'R', "ab"},
      {"ab\rc", 'B', "ab"},           // within the last two characters: cut
      {"", 'B', ""},
  };
  // Each case runs through the std::string overload and the NUL-ended buffer overload, which must
  // agree.
  for (const Case& c : cases) {
    std::string text = c.in;
    removeCRandLF(text, c.mode);
    EXPECT_EQ(text, c.out) << ::testing::PrintToString(c.in) << " mode " << c.mode;
    std::vector<char> buffer(c.in.begin(), c.in.end());
    buffer.push_back('\0');
    removeCRandLF(buffer.data(), c.mode);
    EXPECT_EQ(std::string(buffer.data()), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(ContextRecord, ParserKeepsTheFileRules) {
  ZORContextRecord r;
  using P = ZORContextRecord::ParseResult;
  ASSERT_EQ(ZORContextRecord::parse("appServerName=s1\tserverRootDirectory=/r\toccurrence=", r), P::Record);
  EXPECT_EQ(r.value(ZORContextRecord::AppServerName), "s1");
  EXPECT_EQ(r.value(ZORContextRecord::ServerRootDirectory), "/r");
  EXPECT_EQ(r.occurrence, 0);
  // format writes all nine keys in a fixed order, empty ones too, and ends with LF.
  EXPECT_EQ(r.format(), record("s1", "/r", 0, "") + "\n");

  // Case-sensitive keys, the last duplicate wins, a value runs to the next
  // '=', runs of TABs count as one, a pair without '=' is nothing.
  ASSERT_EQ(ZORContextRecord::parse("AppServerName=x\t\t\tappServerName=a\taliasName=a=b\tjunk\tappServerName=b", r),
            P::Record);
  EXPECT_EQ(r.value(ZORContextRecord::AppServerName), "b");
  EXPECT_EQ(r.value(ZORContextRecord::AliasName), "a");

  EXPECT_EQ(ZORContextRecord::parse("AppServerName=x", r), P::NoServerName);
  // A present but empty name counts as no name, the same as a name under the wrong case.
  EXPECT_EQ(ZORContextRecord::parse("appServerName=\tplatform=p", r), P::NoServerName);
  EXPECT_EQ(ZORContextRecord::parse("", r), P::EmptyLine);
  EXPECT_EQ(ZORContextRecord::parse("\t\t", r), P::EmptyLine);

  struct Occurrence {
    const char* text;
    int value;
    bool outOfRange;
  } occurrences[] = {{"12abc", 12, false},          {" -3", -3, false},           {"x1", 0, false},
                     {"2147483647", INT_MAX, false}, {"-2147483648", INT_MIN, false}, {"2147483648", 0, true},
                     {"99999999999", 0, true},       {"-99999999999999999999999", 0, true}};
  for (const Occurrence& o : occurrences) {
    ASSERT_EQ(ZORContextRecord::parse(std::string("appServerName=s\toccurrence=") + o.text, r), P::Record);
    EXPECT_EQ(r.occurrence, o.value) << o.text;
    EXPECT_EQ(r.occurrenceOutOfRange, o.outOfRange) << o.text;
  }
}

TEST(ContextRecord, WriterBlanksEveryByteThatWouldSplitOrEndARecord) {
  ZORContextRecord r;
  // The length 9 keeps the embedded NUL, which a plain literal would end at.
  r.values[ZORContextRecord::AppServerName] = std::string("a\tb\rc\nd\0e", 9);
  r.values[ZORContextRecord::Encoding] = "UTF-8";
  const std::string line = r.format();
  // TAB, CR, LF and NUL each become one blank, so the value cannot split a pair or end the line.
  EXPECT_EQ(line, record("a b c d e", "", 0, "", "", "", "UTF-8") + "\n");
  ZORContextRecord back;
  std::string stripped = line;
  // The line is stripped as the file reader strips it before parsing, so the round trip matches
  // what a load does.
  removeCRandLF(stripped, 'B');
  ASSERT_EQ(ZORContextRecord::parse(stripped, back), ZORContextRecord::ParseResult::Record);
  EXPECT_EQ(back.value(ZORContextRecord::AppServerName), "a b c d e");
  EXPECT_EQ(back.value(ZORContextRecord::Encoding), "UTF-8");
}

TEST(ContextRecord, LineReaderGivesWholeLinesAndSkipsOverlongOnes) {
  const std::string text = "short\n" + std::string(40, 'x') + "\nafter\nlast";
  std::size_t at = 0;
  // A source that hands out three bytes at a time, so lines span reads.
  ZORContextLineReader reader(
      [&](char* area, std::size_t count) {
        // Hands out at most three bytes and 0 at the end of the text, so "short" spans two reads.
        const std::size_t n = std::min<std::size_t>({count, 3, text.size() - at});
        text.copy(area, n, at);
        at += n;
        return n;
      },
      10);
  std::string line;
  using R = ZORContextLineReader::Result;
  EXPECT_EQ(reader.next(line), R::Line);
  EXPECT_EQ(line, "short\n");
  EXPECT_EQ(reader.next(line), R::TooLong);
  EXPECT_EQ(reader.lineNumber(), 2u);
  EXPECT_EQ(reader.next(line), R::Line);
  EXPECT_EQ(line, "after\n");
  EXPECT_EQ(reader.next(line), R::Line);
  // A last line without LF is still returned, then End.
  EXPECT_EQ(line, "last");
  EXPECT_EQ(reader.next(line), R::End);
}

// ---- The registry and its file ----------------------------------------------------------

class Registry : public ServerWorld {
 protected:
  std::string path() const { return registry_->getContextFilePath(); }

  // Runs the registry's thread through its load.
  void load(ZORApplicationContext& registry) {
    // start begins the load; the thread clears getBackgroundThread when it ends, polled here for
    // up to about ten seconds.
    ASSERT_EQ(registry.startBackgroundThread(), 1);
    registry.start();
    for (int i = 0; i < 1000 && registry.getBackgroundThread(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(registry.getBackgroundThread(), nullptr);
  }

  std::vector<std::string> names() {
    std::vector<std::string> listed;
    ZORAutoLock hold(registry_->getLock(), ZORLock::Shared);
    std::unique_ptr<ZORAppServerIterator> servers(registry_->getAppServerIterator());
    while (ZORApplicationServerBase* server = (*servers)()) listed.push_back(server->getServerName());
    return listed;
  }

  // Looks the server up by name under the shared lock; null when no server has that name.
  ZORApplicationServerBase* server(const std::string& name) {
    ZORAutoLock hold(registry_->getLock(), ZORLock::Shared);
    for (ZORApplicationServerBase* s : registry_->servers())
      if (s->getServerName() == name) return s;
    return nullptr;
  }
};

TEST_F(Registry, AMissingFileIsCreatedHoldingOneEmptyLine) {
  load(*registry_);
  // The created file holds one empty line and no temporary file is left.
  EXPECT_EQ(readFile(path()), "\n");
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
}

TEST_F(Registry, RecordsBecomeInactiveServersAndAreWrittenBackWhole) {
  const std::string longPlatform(5000, 'p');  // far past any old read limit
  // The first line is never read as a record; s2 comes with CRLF and a wrong-case key; one record
  // has no name; s3 has a CR inside; s4's occurrence is out of range; the last line has no LF.
  writeFile(path(), "global context is ignored\n"
                    "appServerName=s1\tserverRootDirectory=/r\toccurrence=\n"
                    "AppServerName=x\tappServerName=s2\t\tserverRootDirectory=/r2\taliasName=a=b\tbogus=1\r\n"
                    "\n"
                    "serverRootDirectory=/nameless\n"
                    "appServerName=s3\rx\tserverRootDirectory=/r3\n"
                    "appServerName=s4\toccurrence=99999999999\n"
                    "appServerName=s5\toccurrence=7\tlocaleName=de_DE\tencoding=Cp1252\tplatform=hxs6\tworkingDirectory=/w\n"
                    "appServerName=long\tplatform=" + longPlatform + "\tserverRootDirectory=/tail");
  load(*registry_);

  // The CR inside s3's name became a blank when the line was stripped; the nameless record adds no
  // server.
  EXPECT_EQ(names(), (std::vector<std::string>{"s1", "s2", "s3 x", "s4", "s5", "long"}));
  ZORApplicationServerBase* s1 = server("s1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->getStatus(), ZORApplicationServerBase::NotActive);
  EXPECT_EQ(s1->getServerRootDirectory(), "/r");
  EXPECT_EQ(s1->getOccurrence(), 0);
  // The out-of-range occurrence is loaded as 0 and traced.
  EXPECT_EQ(server("s4")->getOccurrence(), 0);
  // The root after the 5000-byte platform is still read, so such a line is read whole.
  EXPECT_EQ(server("long")->getServerRootDirectory(), "/tail");
  EXPECT_TRUE(capture_.contains("Occurrence 99999999999 of application server s4 is out of range: 0 used"));
  EXPECT_TRUE(capture_.contains("Context record without appServerName skipped"));
  EXPECT_TRUE(capture_.contains("ZORA0007I Application server s1 discovered.  Status = Disconnected."));

  const std::vector<std::string> lines = linesOf(readFile(path()));
  // Seven lines: the empty first line and the six servers, now with their subnode names filled in.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], record("s1", "/r", 0, s1->getSubnodeNameUTF8()));
  EXPECT_EQ(lines[5], record("s5", "", 7, server("s5")->getSubnodeNameUTF8(), "hxs6", "de_DE", "Cp1252", "/w"));
  EXPECT_EQ(lines[6], record("long", "/tail", 0, server("long")->getSubnodeNameUTF8(), longPlatform));
}

// A name, working directory or root holding '=', TAB, CR, LF or NUL would come back changed, so
// keepsIdentity is false for that record.
TEST(ContextRecord, OnlyANameAndDirectoriesThatReadBackKeepTheirIdentity) {
  using K = ZORContextRecord::Key;
  for (K key : {ZORContextRecord::AppServerName, ZORContextRecord::WorkingDirectory,
                ZORContextRecord::ServerRootDirectory}) {
    for (const std::string& odd : {std::string("a=b"), std::string("a\tb"), std::string("a\rb"), std::string("a\nb"),
                                  std::string("a\0b", 3)}) {
      ZORContextRecord r;
      r.values[ZORContextRecord::AppServerName] = "s";
      r.values[key] = odd;
      EXPECT_FALSE(r.keepsIdentity()) << key << " " << printable(odd);
    }
  }
  // Other values are cut or blanked as the file always did: the server still
  // comes back as itself.
  ZORContextRecord r;
  r.values[ZORContextRecord::AppServerName] = "s 1";
  r.values[ZORContextRecord::ServerRootDirectory] = "/opt/s";
  r.values[ZORContextRecord::AliasName] = "a=b";
  r.values[ZORContextRecord::Platform] = "hx\ts6";
  EXPECT_TRUE(r.keepsIdentity());
}

TEST_F(Registry, NetworkNamesWithControlBytesAreLeftOutAndOtherValuesBlanked) {
  ZORReturnCode rc;
  // Name, root and working directory all hold control bytes, so this server cannot be written back
  // as itself.
  ZORApplicationServer* odd = ZORApplicationServer::buildNew("a\tb\rc\nd", "/r\t1", "/w\n", nullptr, "hxs6", "en",
                                                             nullptr, ZORApplicationServerBase::SupportedServer, 0,
                                                             ZORApplicationServerBase::NotActive, rc, nullptr);
  ASSERT_NE(odd, nullptr);
  registry_->defineNewAppServer(odd, true);
  ZORApplicationServer* clean = ZORApplicationServer::buildNew("clean", "/r", "/w", nullptr, "hx\ts6", "en\r", nullptr,
                                                               ZORApplicationServerBase::SupportedServer, 0,
                                                               ZORApplicationServerBase::NotActive, rc, nullptr);
  ASSERT_NE(clean, nullptr);
  registry_->defineNewAppServer(clean, true);
  const std::vector<std::string> lines = linesOf(readFile(path()));
  ASSERT_EQ(lines.size(), 2u);
  // Only the clean server is written; its platform TAB became a blank, and the locale given as
  // "en\r" comes out empty.
  EXPECT_EQ(lines[1], record("clean", "/r", 0, clean->getSubnodeNameUTF8(), "hx s6", "", "", "/w"));

  // A new registry reading the file finds only the clean server, not a cut or blanked copy of the
  // odd one.
  registry_.reset();
  registry_ = std::make_unique<ZORApplicationContext>((folder_ + "/host_").c_str(), 0);
  agent_->setRegistry(registry_.get());
  load(*registry_);
  EXPECT_EQ(names(), std::vector<std::string>{"clean"});
}

// Collectors of servers whose identity the file cannot keep reconnect after
// each restart of the agent: every restart finds exactly the three servers,
// no ghost of an odd name read back cut or blanked, and the file only ever
// holds the plain one.
TEST_F(Registry, OddNamesGiveNoGhostServersAcrossRestarts) {
  // monitor_ is reset so the real listener started below accepts the collectors.
  monitor_.reset();  // the real listener takes its place
  zortest::PingFields plain, equals, tab;
  plain.name = "plain";
  plain.root = "/opt/p";
  equals.name = "a=b";
  equals.root = "/opt/r=1";
  equals.pid = 4243;
  tab.name = "t\tx";
  tab.root = "/opt/t";
  tab.pid = 4244;
  const std::vector<std::string> expected{"a=b", "plain", "t\tx"};

  // Three runs: each after the first builds a new registry that reads the file the previous run
  // left.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    if (run > 0) {  // a restart: a new registry reads the file the last one left
      registry_.reset();
      registry_ = std::make_unique<ZORApplicationContext>((folder_ + "/host_").c_str(), 0);
      agent_->setRegistry(registry_.get());
    }
    capture_.clear();
    load(*registry_);
    auto listener = std::make_unique<ZORProfilerSocketMonitor>(0);
    ASSERT_EQ(listener->startBackgroundThread(), 1);
    // The listener picks its port at start; poll up to about ten seconds for it.
    for (int i = 0; i < 1000 && listener->getListeningPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(listener->getListeningPort(), 0);

    std::vector<std::unique_ptr<zortest::ScriptedCollector>> collectors;
    for (const zortest::PingFields* fields : {&plain, &equals, &tab}) {
      auto collector = std::make_unique<zortest::ScriptedCollector>(listener->getListeningPort());
      ASSERT_TRUE(collector->sendPing(*fields));
      const auto answer = collector->readAnswer(30000);
      ASSERT_TRUE(answer) << printable(fields->name);
      // Status 2 is the accepted answer; on any other status the failure message shows the refusal
      // value.
      EXPECT_EQ(answer->status, 2) << printable(fields->name) << " refused with " << answer->value;
      collector->start();
      collectors.push_back(std::move(collector));
    }
    std::vector<std::string> listed = names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    const std::vector<std::string> lines = linesOf(readFile(path()));
    // Two lines, the empty first one and plain, however many servers are listed.
    EXPECT_EQ(lines.size(), 2u);
    if (lines.size() >= 2) {
      EXPECT_EQ(lines[1].rfind("appServerName=plain\tworkingDirectory=/w\tserverRootDirectory=/opt/p\t", 0), 0u)
          << lines[1];
    }
    // One trace line for each odd server, however often the file is rewritten.
    const std::vector<std::string> texts = capture_.texts("ZORCAPCX");
    // capture_ is cleared each run, so exactly two lines, one per odd server, show that repeated
    // rewrites add no more.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("left out of the context file") != std::string::npos; }),
              2);

    // The listener goes before the collectors stop.
    listener.reset();
    for (auto& collector : collectors) collector->stop();
  }
}

TEST_F(Registry, TheRewriteReplacesTheFileWholeOrNotAtAll) {
  // The file is made 0600 before the load to check the rewrite keeps its mode.
  writeFile(path(), "\nappServerName=s1\tserverRootDirectory=/r\n");
  ::chmod(path().c_str(), 0600);
  // A temporary file a crash left behind is never read.
  writeFile(path() + ".tmp", "\nappServerName=ghost\n");
  load(*registry_);
  EXPECT_EQ(names(), std::vector<std::string>{"s1"});
  // The leftover temporary file is gone after the load and its ghost server was never listed.
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
  struct stat status {};
  ASSERT_EQ(::stat(path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string before = readFile(path());

  // The temporary name cannot be written: the old file stays, the failure
  // is a message, and the call still answers 0.
  ASSERT_TRUE(std::filesystem::create_directory(path() + ".tmp"));
  capture_.clear();
  EXPECT_EQ(registry_->writeContextFile(), 0u);
  EXPECT_TRUE(capture_.contains("ZORA0030E Function open(" + path() + ".tmp) failed. Details="));
  EXPECT_EQ(readFile(path()), before);

  // A link planted at the temporary name is not followed.
  std::filesystem::remove(path() + ".tmp");
  const std::string target = folder_ + "/elsewhere";
  writeFile(target, "untouched");
  // A symlink at the temporary name makes open fail, so the rewrite does not write through it and
  // the target keeps its text.
  std::filesystem::create_symlink(target, path() + ".tmp");
  capture_.clear();
  EXPECT_EQ(registry_->writeContextFile(), 0u);
  EXPECT_TRUE(capture_.contains("ZORA0030E Function open(" + path() + ".tmp) failed."));
  EXPECT_EQ(readFile(target), "untouched");
  EXPECT_EQ(readFile(path()), before);
}

TEST_F(Registry, SubnodeSearchIgnoresCaseWhileUniquenessDoesNot) {
  ZORReturnCode rc;
  for (const char* name : {"ABC", "abc"}) {
    ZORApplicationServer* s = ZORApplicationServer::buildNew(name, "/r", "", nullptr, "", "", nullptr,
                                                             ZORApplicationServerBase::SupportedServer, 0,
                                                             ZORApplicationServerBase::NotActive, rc, nullptr);
    ASSERT_NE(s, nullptr);
    // ABC and abc both enter the registry, each with a subnode that keeps its case.
    registry_->defineNewAppServer(s, false);
  }
  EXPECT_EQ(server("ABC")->getSubnodeName(), "host1:ABC:ZORS");
  EXPECT_EQ(server("abc")->getSubnodeName(), "host1:abc:ZORS");
  // isSubNodeNameUnique compares case exactly: the lower case name exists, so 0; the upper case
  // one does not, so 1.
  EXPECT_EQ(registry_->isSubNodeNameUnique("host1:abc:ZORS"), 0);
  EXPECT_EQ(registry_->isSubNodeNameUnique("HOST1:ABC:ZORS"), 1);
  // The search ignores case and returns ABC, the first registered, for both spellings; pin finds
  // it the same way.
  EXPECT_EQ(registry_->findAppServerMatchingSubnode("host1:abc:zors"), server("ABC"));
  EXPECT_EQ(registry_->findAppServerMatchingSubnode("host1:nothing:ZORS"), nullptr);
  EXPECT_EQ(registry_->pinAppServerMatchingSubnode("HOST1:ABC:ZORS").get(), server("ABC"));
}

// Records whether its destruction ran under the registry lock.
class ProbeServer : public ZORApplicationServer {
 public:
  ProbeServer(const char* name, ZORLock& registryLock, std::atomic<int>& destroyed, std::atomic<int>& underLock)
      : ZORApplicationServer(name, "/r", "", nullptr, "", "", "", SupportedServer, nullptr, 0),
        registryLock_(registryLock),
        destroyed_(destroyed),
        underLock_(underLock) {}
  // Stores whether the registry lock had an exclusive holder or any holder as the object is
  // destroyed.
  ~ProbeServer() override {
    underLock_.store(registryLock_.exclusiveCount() > 0 || registryLock_.holderCount() > 0);
    destroyed_.store(1);
  }

 private:
  ZORLock& registryLock_;
  std::atomic<int>& destroyed_;
  std::atomic<int>& underLock_;
};

TEST_F(Registry, RemovalUnlinksUnderTheLockAndTheLastPinDestroys) {
  // A null server is refused with 7.
  EXPECT_EQ(registry_->deleteAppServerContext(nullptr), 7u);

  std::atomic<int> destroyed{0}, underLock{0};
  auto* s = new ProbeServer("s1", registry_->getLock(), destroyed, underLock);
  ASSERT_EQ(s->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1), 0u);
  registry_->defineNewAppServer(s, true);
  const std::string listed = readFile(path());

  // A refused deregistration changes nothing.
  IRA_TestFailNextSubnodeCall(5);
  EXPECT_EQ(registry_->deleteAppServerContext(s), 36u);
  EXPECT_EQ(names(), std::vector<std::string>{"s1"});
  EXPECT_EQ(readFile(path()), listed);

  // A thread still using the server keeps it alive past its removal.
  ZORApplicationContext::ServerPin pin = registry_->pin(s);
  ASSERT_EQ(pin.get(), s);
  // The server is unlinked under the lock and the file rewritten, but the pin still holds it
  // alive.
  EXPECT_EQ(registry_->deleteAppServerContext(s), 0u);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(readFile(path()), "\n");
  // After the removal the server cannot be pinned again.
  EXPECT_EQ(registry_->pin(s), nullptr);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(pin->getServerName(), "s1");
  pin.reset();
  // Dropping the last pin destroys the server, outside the registry lock.
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(underLock.load(), 0);

  // Unpinned, it goes at once, still outside the lock.
  std::atomic<int> destroyed2{0}, underLock2{0};
  auto* s2 = new ProbeServer("s2", registry_->getLock(), destroyed2, underLock2);
  ASSERT_EQ(s2->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1), 0u);
  registry_->defineNewAppServer(s2, false);
  // With no pin, removal destroys s2 at once, still outside the lock.
  EXPECT_EQ(registry_->deleteAppServerContext(s2), 0u);
  EXPECT_EQ(destroyed2.load(), 1);
  EXPECT_EQ(underLock2.load(), 0);
}

TEST_F(Registry, AShutdownBeforeTheLoadEndsTheThreadAndKeepsTheFile) {
  const std::string remembered = "\n" + record("s1", "/r", 0, "") + "\n";
  writeFile(path(), remembered);
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "inside the load delay" : "before start");
    // The second argument 3600 holds the load off; the trace names it the load delay.
    auto registry = std::make_unique<ZORApplicationContext>((folder_ + "/host_").c_str(), 3600);
    agent_->setRegistry(registry.get());
    ASSERT_EQ(registry->startBackgroundThread(), 1);
    if (started) registry->start();
    // shutdown ends the thread both before start and while it waits, without loading a server.
    registry->shutdown();
    EXPECT_EQ(registry->getBackgroundThread(), nullptr);
    {
      ZORAutoLock hold(registry->getLock(), ZORLock::Exclusive);
      // The exclusive lock can be taken, so shutdown did not leave it held.
      EXPECT_TRUE(hold.held());
      EXPECT_TRUE(registry->servers().empty());
    }
    EXPECT_EQ(readFile(path()), remembered);
    // The fixture's registry is put back before this loop's registry is destroyed.
    agent_->setRegistry(registry_.get());
  }
}

TEST_F(Registry, ASharedHolderWaitsForABatchThatRewritesTheFile) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  // A poll period of 3600 and age limit 0 make the on-demand call below the one that takes the
  // batch.
  agent_->set_.setRequestCollectAgeMax(0);
  auto collector = connect();
  ZORApplicationServer* s = adopt();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getEncoding(), "");
  zortest::Batch batch;
  batch.bodies = {zortest::keyValueBody(41, "file.encoding", "UTF-8")};
  collector->queueBatch(batch);
  {
    // As a table request walks the servers: the batch's new encoding makes
    // the profiler thread rewrite the file while this thread waits for it.
    ZORAutoLock hold(registry_->getLock(), ZORLock::Shared);
    const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
    EXPECT_EQ(s->getOnDemandProfilerSamples(&everything), 0u);
  }
  EXPECT_EQ(s->getEncoding(), "UTF-8");
  const std::vector<std::string> lines = linesOf(readFile(path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("\tencoding=UTF-8")) << lines[1];
}

// A file written before encodings and locales were bounded may hold longer
// ones: they are dropped, the server comes back with the rest of its line,
// and the rewrite after the load no longer carries them.
TEST_F(Registry, AnOverlongEncodingOrLocaleInTheFileIsDroppedAndTheServerKept) {
  constexpr std::size_t kEncoding = ZORApplicationServerBase::kMaxEncodingBytes;
  constexpr std::size_t kLocale = ZORApplicationServerBase::kMaxLocaleBytes;
  // 15 << 20 is 15728640 bytes, far past the 64-byte limit.
  const std::string hugeEncoding(std::size_t{15} << 20, 'e');
  const std::string longLocale(kLocale + 1, 'l');
  const std::string fullEncoding(kEncoding, 'x');
  const std::string fullLocale(kLocale, 'y');
  // s1 has a locale of 65 bytes and the huge encoding, s2 both at the limit, s3 an encoding of 65.
  writeFile(path(), "\n" + record("s1", "/r1", 3, "", "hxs6", longLocale, hugeEncoding, "/w1") + "\n" +
                        record("s2", "/r2", 0, "", "hxs6", fullLocale, fullEncoding, "/w2") + "\n" +
                        record("s3", "/r3", 0, "", "hxs6", "de_DE", std::string(kEncoding + 1, 'z')) + "\n");
  load(*registry_);

  EXPECT_EQ(names(), (std::vector<std::string>{"s1", "s2", "s3"}));
  ZORApplicationServerBase* s1 = server("s1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->getServerRootDirectory(), "/r1");
  EXPECT_EQ(s1->getWorkingDirectory(), "/w1");
  EXPECT_EQ(s1->getOccurrence(), 3);
  EXPECT_EQ(s1->getPlatform(), "hxs6");
  // s1 keeps root, working directory, occurrence and platform; only its locale and encoding are
  // dropped.
  EXPECT_EQ(s1->getEncoding().size(), 0u);
  EXPECT_EQ(s1->getLocaleName().size(), 0u);
  EXPECT_EQ(server("s2")->getEncoding(), fullEncoding);
  EXPECT_EQ(server("s2")->getLocaleName(), fullLocale);
  EXPECT_EQ(server("s3")->getEncoding().size(), 0u);
  EXPECT_EQ(server("s3")->getLocaleName(), "de_DE");
  EXPECT_TRUE(capture_.contains("Encoding of application server s1 in the context file is 15728640 bytes long, past "
                                "the limit of 64: dropped"));
  EXPECT_TRUE(capture_.contains("Locale of application server s1 in the context file is 65 bytes long"));
  EXPECT_TRUE(capture_.contains("Encoding of application server s3 in the context file is 65 bytes long"));

  const std::string text = readFile(path());
  // The huge encoding is gone from the rewrite, so the file is under 4 KiB.
  EXPECT_LT(text.size(), 4096u);
  const std::vector<std::string> lines = linesOf(text);
  ASSERT_EQ(lines.size(), 4u);
  // s1's rewritten line carries an empty locale and encoding.
  EXPECT_TRUE(lines[1] == record("s1", "/r1", 3, s1->getSubnodeNameUTF8(), "hxs6", "", "", "/w1", s1->getAliasName()))
      << lines[1].size() << " bytes";
  EXPECT_TRUE(lines[2].ends_with("\tlocaleName=" + fullLocale + "\tencoding=" + fullEncoding)) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("\tlocaleName=de_DE\tencoding=")) << lines[3];
}

// A file the agent did not write may name more servers than the listener
// ever lists: loading stops at the cap, one line counts the rest and names
// the first few, and the rewrite after the load keeps the listed ones.
TEST_F(Registry, AFileOfMoreServersThanTheCapLoadsTheCap) {
  const std::size_t cap = ZORProfilerSocketMonitor::kMaxServers.load();
  ASSERT_EQ(cap, 256u);
  std::string text = "\n";
  for (int n = 1; n <= 300; ++n) {
    text += record(std::string("s").append(std::to_string(n)), "/r", 0, "") + "\n";
    // The nameless record adds no server and is not counted in the left out lines.
    if (n == 280) text += "\nserverRootDirectory=/nameless\n";  // no server named: not counted
  }
  writeFile(path(), text);
  load(*registry_);

  const std::vector<std::string> listed = names();
  ASSERT_EQ(listed.size(), cap);
  EXPECT_EQ(listed.front(), "s1");
  EXPECT_EQ(listed.back(), "s256");
  EXPECT_EQ(server("s257"), nullptr);
  // 300 named records less the cap of 256 leaves 44: the first four are named and the other 40
  // counted.
  EXPECT_EQ(capture_.texts("ZORCAPCX"),
            (std::vector<std::string>{"Application server limit of 256 reached loading the context file " + path() +
                                      ": 44 servers of its later lines left out (s257, s258, s259, s260 and 40 "
                                      "more)"}));
  const std::vector<std::string> lines = linesOf(readFile(path()));
  // The rewrite holds the empty first line and the 256 loaded servers, ending at s256.
  ASSERT_EQ(lines.size(), cap + 1);
  EXPECT_TRUE(lines[cap].starts_with("appServerName=s256\t")) << lines[cap];
}

// A collector's "file.encoding" longer than a real one stays in its JVM
// properties but never becomes the server's encoding: the server keeps the
// one it had and the context file is not written.
TEST_F(Registry, AnOverlongFileEncodingKeepsThePreviousOneAndTheFileUnchanged) {
  agent_->set_.setRequestCollectPollFrequency(3600);
  agent_->set_.setRequestCollectAgeMax(0);
  // The refusal below is the first of its minute, whatever ran before.
  ZORApplicationServerBase::endIdentityLineMinutes();
  auto collector = connect();
  ZORApplicationServer* s = adopt();
  ASSERT_NE(s, nullptr);
  // Queues one batch with the given file.encoding and takes it in by an on-demand collection.
  const auto collect = [&](const std::string& value) {
    zortest::Batch batch;
    batch.bodies = {zortest::keyValueBody(41, "file.encoding", value)};
    collector->queueBatch(batch);
    const ZORResourceAnchor everything(ZORApplicationServerBase::kAllTypesPoll, "");
    EXPECT_EQ(s->getOnDemandProfilerSamples(&everything), 0u);
  };
  // Refused before the server has any: the minute's first refusal says so.
  collect(std::string(ZORApplicationServerBase::kMaxEncodingBytes + 1, 'e'));
  EXPECT_EQ(s->getEncoding(), "");
  EXPECT_TRUE(capture_.contains("Encoding of application server " + s->getServerName() +
                                " is 65 bytes long, past the limit of 64: none kept;"));
  collect("UTF-8");
  ASSERT_EQ(s->getEncoding(), "UTF-8");
  const std::string before = readFile(path());
  // The write count lets the loop show that a refused encoding writes nothing.
  const std::size_t writes = registry_->contextWrites();

  constexpr std::size_t kLimit = ZORApplicationServerBase::kMaxEncodingBytes;
  for (std::size_t length : {kLimit + 1, std::size_t{15} << 20}) {
    SCOPED_TRACE(length);
    collect(std::string(length, 'e'));
    EXPECT_TRUE(s->getEncoding() == "UTF-8") << s->getEncoding().size() << " bytes";
    EXPECT_EQ(registry_->contextWrites(), writes);
    EXPECT_EQ(readFile(path()).size(), before.size());
    EXPECT_TRUE(readFile(path()) == before);
    const ZORHXSJavaProperty* property = s->findJavaProperty("file.encoding");
    ASSERT_NE(property, nullptr);
    // The JVM property still holds the full refused value; only the server encoding refuses it.
    EXPECT_EQ(property->getValue().size(), length);
  }

  // One at the limit is an encoding like any other.
  const std::string full(kLimit, 'x');
  collect(full);
  EXPECT_EQ(s->getEncoding(), full);
  // 64 bytes is accepted and causes exactly one write.
  EXPECT_EQ(registry_->contextWrites(), writes + 1);
  EXPECT_TRUE(linesOf(readFile(path()))[1].ends_with("\tencoding=" + full));
}

// A locale longer than a real one is not taken, on either road a ping
// gives it: a new server starts without one, a known one keeps its own.
class LocaleServer : public ZORApplicationServer {
 public:
  using ZORApplicationServer::ZORApplicationServer;
  using ZORApplicationServerBase::setLocaleChecked;
};

TEST_F(Registry, AnOverlongLocaleIsNotTaken) {
  constexpr std::size_t kLimit = ZORApplicationServerBase::kMaxLocaleBytes;
  // 60 KiB, as long as a ping can carry.
  const std::string pingSized(60 * 1024, 'l');  // as long as a ping can carry
  for (const std::string& locale : {std::string(kLimit + 1, 'l'), pingSized}) {
    ZORReturnCode rc;
    std::unique_ptr<ZORApplicationServer> fresh(ZORApplicationServer::buildNew(
        "fresh", "/r", "/w", nullptr, "hxs6", locale.c_str(), nullptr, ZORApplicationServerBase::SupportedServer, 0,
        ZORApplicationServerBase::NotActive, rc, nullptr));
    ASSERT_NE(fresh, nullptr);
    // A new server built with a too-long locale starts with none.
    EXPECT_EQ(fresh->getLocaleName(), "");

    LocaleServer known("known", "/r", "/w", nullptr, "hxs6", "en_US", nullptr,
                       ZORApplicationServerBase::SupportedServer, nullptr, 0);
    // setLocaleChecked answers 0 for a too-long locale and keeps en_US; at the limit it answers 1
    // and takes the new one.
    EXPECT_EQ(known.setLocaleChecked(locale), 0);
    EXPECT_EQ(known.getLocaleName(), "en_US");
    EXPECT_EQ(known.setLocaleChecked(std::string(kLimit, 'y')), 1);
    EXPECT_EQ(known.getLocaleName(), std::string(kLimit, 'y'));
  }
}

#ifdef ZOR_REGISTRY_CRASHER
TEST_F(Registry, AKilledWriterLeavesTheOldFileOrTheNewOneNeverAPart) {
  const std::string prefix = folder_ + "/crash_";
  const std::string file = prefix + "zorapctx";
  // A fixed seed repeats the same kill delays on every run.
  std::mt19937 random(20261212);
  // Kills come at random moments after the helper's first whole write, so how
  // loaded the machine is changes where they land, not whether they count.
  std::uniform_int_distribution<int> moment(0, 60);
  int rounds = 0, withServers = 0, leftovers = 0;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // The helper's stdout is the pipe's write end and its stderr /dev/null; the byte it writes
    // says its first whole write is done.
    posix_spawn_file_actions_adddup2(&quiet, ready[1], 1);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::string program = ZOR_REGISTRY_CRASHER, count = "6";
    char* args[] = {program.data(), const_cast<char*>(prefix.c_str()), count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &quiet, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    ::close(ready[1]);
    char byte = 0;
    pollfd wait{ready[0], POLLIN, 0};
    // Up to two minutes for the first write; without it the helper is killed at once and the round
    // may find no file.
    const bool wrote = ::poll(&wait, 1, 120000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (wrote) std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The helper must still be running at the kill; ending by itself would mean the kill tested
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself: " << status;
    if (!std::filesystem::exists(file)) continue;  // killed before its first write
    ++rounds;
    // A temporary file left by the kill is counted, not a failure.
    if (std::filesystem::exists(file + ".tmp")) ++leftovers;

    const std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    // A file begins and ends with LF, so it is the old file or the new one whole, not a part.
    ASSERT_EQ(text.front(), '\n');
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = linesOf(text.substr(1));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string name = std::string("s").append(std::to_string(i + 1));
      expected.push_back(name);
      EXPECT_TRUE(lines[i].starts_with("appServerName=" + name + "\tworkingDirectory=/w\tserverRootDirectory=/r\t"))
          << lines[i];
      EXPECT_TRUE(lines[i].ends_with("\tlocaleName=en_US\tencoding=UTF-8")) << lines[i];
      // Eight TABs: all nine pairs of each line are there, and the servers are s1, s2 and on in
      // order.
      EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 8) << lines[i];
    }
    if (!lines.empty()) ++withServers;

    // The next start reads exactly these records, whatever temporary file
    // the kill left behind.
    IRA_TestReset();
    IRA_SetSubsystemId("host1");
    auto reader = std::make_unique<ZORApplicationContext>(prefix.c_str(), 0);
    agent_->setRegistry(reader.get());
    load(*reader);
    std::vector<std::string> loaded;
    {
      ZORAutoLock hold(reader->getLock(), ZORLock::Shared);
      for (ZORApplicationServerBase* server : reader->servers()) loaded.push_back(server->getServerName());
    }
    // The next load lists exactly the records in the file, whatever temporary file the kill left.
    EXPECT_EQ(loaded, expected);
    reader.reset();
    agent_->setRegistry(registry_.get());
  }
  // Every one of the 100 rounds must have found a file.
  EXPECT_EQ(rounds, 100);
  EXPECT_GT(withServers, 0);
  std::printf("%d kills after a write, %d with servers listed, %d left a temporary file\n", rounds, withServers,
              leftovers);
}
#endif

}  // namespace
