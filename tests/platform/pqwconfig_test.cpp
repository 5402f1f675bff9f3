// The configuration parser: a table of texts with the sections, ids and
// entries they give and the lines they skip, the size limits, and reading
// real files from a temporary directory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/PqwConfig.h"
#include "platform/Trace.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// "Name{k=v,...}" per section, "Name:<id>" when it has an id, joined by "|";
// each entry name with the value a lookup gives for it.
std::string render(const PQW::AgentConfig& config) {
  // Only the instance named by the empty string is rendered; with nothing parsed it is null.
  const PQW::ConfigBase* instance = config.getInstance("");
  if (!instance) return "<no instance>";
  std::string out;
  for (unsigned i = 0; i < instance->getNumSections(); ++i) {
    const PQW::ConfigSection* section = instance->getSection(i);
    if (i) out += "|";
    out += section->getName().view();
    const PQW::String id = section->getID();
    // A null id is left out, while an empty one shows as :<>, as the "[AppServer:]" case expects.
    if (!id.isNull()) out.append(":<").append(id.view()).append(">");
    out += "{";
    bool first = true;
    // Names come in file order with duplicates kept, and each shows the lookup's value: k=1, m=0,
    // k=2 renders as k=2,m=0,k=2.
    for (const PQW::String& name : section->getEntryNames()) {
      PQW::String value;
      EXPECT_TRUE(section->getEntryValue(name, value));
      out.append(first ? "" : ",").append(name.view()).append("=").append(value.view());
      first = false;
    }
    out += "}";
  }
  return out;
}

// Collects the 1-based line numbers from ZORCPQWC trace texts that match the skip message.
std::set<int> skippedLines(const RAS1_Capture& capture) {
  std::set<int> lines;
  for (const std::string& text : capture.texts("ZORCPQWC")) {
    int number = 0;
    if (std::sscanf(text.c_str(), "Configuration line %d skipped", &number) == 1) lines.insert(number);
  }
  return lines;
}

TEST(PqwParser, TextsGiveTheirSectionsAndSkipMalformedLines) {
  // One byte over the line limit once the two bytes of "k=" are counted, while fullValue fills the
  // limit exactly and is kept.
  const std::string longValue(PQW::ConfigParser::MaxLineBytes + 1 - 2, 'a');  // "k=" + value
  const std::string fullValue(PQW::ConfigParser::MaxLineBytes - 2, 'b');
  // The s suffix keeps the NUL case's zero bytes in the string; a line holding one is skipped, and
  // after the bad T header its n=2 entry is skipped too. CR before LF and a final lone CR are
  // stripped, while a CR inside a value stays.
  struct Case {
    std::string text;
    std::string sections;
    std::set<int> skipped;
  } cases[] = {
      {"", "", {}},
      {"# comment\n  ; comment\n\n \t \n", "", {}},
      {"[Basic_Config]\n A = 1 \n\tB=x=y\nC=", "Basic_Config{A=1,B=x=y,C=}", {}},
      {"[AppServer:srv1]\n[AppServer: srv 2 ]\n[AppServer:]\n[ AppServer ]\n[a:b:c]\n",
       "AppServer:<srv1>{}|AppServer:<srv 2>{}|AppServer:<>{}|AppServer{}|a:<b:c>{}",
       {}},
      {"[S]\nk=1\nm=0\nk=2\n[S]\nk=3\n", "S{k=2,m=0,k=2}|S{k=3}", {}},
      {"[S]\r\nk=a\rb\r\nm=w\r", "S{k=a\rb,m=w}", {}},
      {"[s]\nK=v\n", "s{K=v}", {}},
      // The entries after a bad section line are not the previous section's.
      {"k=v\n[S\nx=1\n[S]\nnoequals\n=v\n[]\ny=2\n[:id]\nz=3\n[T]\nz=4\n[U] x\nw=5",
       "S{}|T{z=4}",
       {1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 14}},
      {"[S]\nk=v\0w\nm=1\n[T\0]\nn=2"s, "S{m=1}", {2, 4, 5}},
      {"[S]\nk=" + longValue + "\nm=1\n", "S{m=1}", {2}},
      {"[S]\nk=" + fullValue + "\n", "S{k=" + fullValue + "}", {}},
      {std::string("[").append(PQW::ConfigParser::MaxLineBytes, 'N').append("]\nk=1\n[T]\nk=2"), "T{k=2}", {1, 2}},
  };
  for (const Case& c : cases) {
    RAS1_Capture capture;
    PQW::AgentConfig config;
    PQW::ConfigParser parser;
    // A parse of text succeeds even when lines are skipped; the skips show only in the trace.
    ASSERT_TRUE(parser.parseConfigFromText(c.text, &config)) << c.text.substr(0, 80);
    EXPECT_EQ(render(config), c.sections) << c.text.substr(0, 80);
    EXPECT_EQ(skippedLines(capture), c.skipped) << c.text.substr(0, 80);
  }
}

TEST(PqwParser, LookupsAndComparisonsAreExact) {
  PQW::AgentConfig config;
  PQW::ConfigParser parser;
  EXPECT_EQ(config.getInstance(""), nullptr) << "before any parse";
  ASSERT_TRUE(parser.parseConfigFromText("[AppServer]\nZOR_APPSRVR_NAME=srv1\n", &config));
  // Only the empty name finds the instance, so neither another name nor a null String does.
  EXPECT_EQ(config.getInstance("zr"), nullptr);
  EXPECT_EQ(config.getInstance(PQW::String()), nullptr);
  const PQW::ConfigBase* instance = config.getInstance("");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->getSection(1), nullptr);
  const PQW::ConfigSection* section = instance->getSection(0);
  ASSERT_NE(section, nullptr);
  // A section without an id gives a null c_str, not an empty string.
  EXPECT_EQ(static_cast<const char*>(section->getID().c_str()), nullptr);

  PQW::String value("kept");
  // Entry names match case-sensitively, and a failed lookup leaves the out value as it was.
  EXPECT_FALSE(section->getEntryValue("zor_appsrvr_name", value));
  EXPECT_FALSE(section->getEntryValue(PQW::String(), value));
  EXPECT_TRUE(value == "kept");
  EXPECT_TRUE(section->getEntryValue("ZOR_APPSRVR_NAME", value));
  EXPECT_STREQ(value.c_str(), "srv1");

  EXPECT_TRUE(section->getName() == "AppServer");
  EXPECT_FALSE(section->getName() == "appserver");
  EXPECT_FALSE(section->getName() == "AppServer ");
  // A null String equals nullptr but not "", and an empty one the reverse.
  EXPECT_TRUE(PQW::String() == nullptr);
  EXPECT_FALSE(PQW::String() == "");
  EXPECT_TRUE(PQW::String("") == "");
  EXPECT_FALSE(PQW::String("") == nullptr);

  EXPECT_FALSE(parser.parseConfig("zr", "", &config));
  EXPECT_NE(config.getInstance(""), nullptr) << "a failed parse leaves the content";
}

TEST(PqwParser, MoreThanOneMebibyteIsRefusedWhole) {
  const std::string body = "[S]\nk=v\n";
  // Padding with # makes the text exactly MaxTextBytes, the largest accepted; the appended newline
  // puts it one byte over.
  std::string exact = body + std::string(PQW::ConfigParser::MaxTextBytes - body.size(), '#');
  PQW::ConfigParser parser;
  PQW::AgentConfig config;
  ASSERT_TRUE(parser.parseConfigFromText(exact, &config));
  EXPECT_EQ(render(config), "S{k=v}") << "the last line is a comment of 1 MiB - 8 bytes";

  // Kept is parsed first so the refused parse can be seen leaving that content in place.
  ASSERT_TRUE(parser.parseConfigFromText("[Kept]\n", &config));
  RAS1_Capture capture;
  EXPECT_FALSE(parser.parseConfigFromText(exact + "\n", &config));
  EXPECT_EQ(render(config), "Kept{}");
  EXPECT_TRUE(capture.contains("refused"));
}

class PqwFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorpqw-XXXXXX").string();
    // ASSERT in SetUp stops the test before it runs when no directory could be made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }

  fs::path dir_;
};

TEST_F(PqwFiles, AFileIsReadWholeOrNotAtAll) {
  PQW::ConfigParser parser;
  PQW::AgentConfig config;
  EXPECT_FALSE(parser.parseConfigFromFile((dir_ / "missing_zr.cfg").c_str(), &config));
  // A directory fails like a missing file, and neither leaves an instance.
  EXPECT_FALSE(parser.parseConfigFromFile(dir_.c_str(), &config)) << "a directory";
  EXPECT_EQ(config.getInstance(""), nullptr);

  const std::string good = write("host_zr.cfg", "[Advanced_Agent_Config]\r\nZOR_PORT=63335\r\n");
  ASSERT_TRUE(parser.parseConfigFromFile(good.c_str(), &config));
  EXPECT_EQ(render(config), "Advanced_Agent_Config{ZOR_PORT=63335}");

  // The header plus MaxTextBytes of padding is over the limit, so the file is refused and the
  // earlier content stays.
  const std::string big = write("big_zr.cfg", "[Big]\n" + std::string(PQW::ConfigParser::MaxTextBytes, '#'));
  EXPECT_FALSE(parser.parseConfigFromFile(big.c_str(), &config));
  EXPECT_EQ(render(config), "Advanced_Agent_Config{ZOR_PORT=63335}");

  const std::string empty = write("empty_zr.cfg", "");
  // An empty file parses and replaces the content with nothing, unlike a failed parse.
  ASSERT_TRUE(parser.parseConfigFromFile(empty.c_str(), &config));
  EXPECT_EQ(render(config), "");
}

}  // namespace
