/*
 * Exercises the NLS2 C interface over ICU resource bundles that the tests compile with genrb into
 * fresh temporary directories, along with its language-name and code-page lookups. BundleDir owns
 * one directory and removes it on destruction, and compile writes a genrb source there and runs
 * the tool, so bundles exist before NLS2_ResourceOpen is pointed at the path. open fills an
 * NLS2_Locale by name and wraps the result in a Resource that closes it. lookup converts each
 * found string to UTF-8 so expectations compare plain std::string values.
 */
#include "platform/NlsBundle.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef ZOR_TEST_GENRB
// The default is run through std::system, so the shell finds genrb on PATH unless a build defines
// a full path.
#define ZOR_TEST_GENRB "genrb"
#endif

namespace {

namespace fs = std::filesystem;

// A directory of its own per bundle: ICU caches what it opened by path and
// locale for the life of the process.
class BundleDir {
 public:
  BundleDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why a mutable std::string is passed
    // through data().
    std::string pattern = (fs::temp_directory_path() / "nlsbundle-XXXXXX").string();
    // ASSERT macros cannot return from a constructor, so a failure is only recorded and
    // construction carries on.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~BundleDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Copying is deleted because two copies would both remove the same directory.
  BundleDir(const BundleDir&) = delete;
  BundleDir& operator=(const BundleDir&) = delete;

  // Compiles "<locale> { key { "text" } ... }" with genrb into the directory.
  void compile(const std::string& locale,
               const std::vector<std::pair<std::string, std::string>>& texts) {
    const fs::path source = path_ / (locale + ".txt");
    {
      // The stream closes at the end of this block, so the whole source is on disk before genrb
      // reads it.
      std::ofstream out(source);
      out << locale << " {\n";
      // Each text goes between quotes unchanged, so an escape written in a test's text, like the
      // u00e9 one in SetUp, is decoded by genrb, not here.
      for (const auto& [key, text] : texts) out << "  " << key << " { \"" << text << "\" }\n";
      out << "}\n";
    }
    // -q quiets genrb, -e names the source encoding and -d the output directory, where it writes
    // <locale>.res; both paths are single-quoted for the shell.
    const std::string command = std::string(ZOR_TEST_GENRB) + " -q -e UTF-8 -d '" + path_.string() +
                                "' '" + source.string() + "'";
    // ASSERT_EQ in a void helper returns only from compile, so after a failed compile the test
    // goes on with that bundle missing.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void write(const std::string& file, const std::string& bytes) {
    // Writes raw bytes without compiling, for files genrb never produced.
    std::ofstream(path_ / file, std::ios::binary) << bytes;
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

struct ResourceClose {
  void operator()(NLS2_Resource* r) const { NLS2_ResourceClose(r); }
};
using Resource = std::unique_ptr<NLS2_Resource, ResourceClose>;

Resource open(const std::string& path, const char* localeName, int* status) {
  // Value-initialised so the other members are zero; snprintf truncates an over-long name to fit
  // and terminates it.
  NLS2_Locale locale{};
  std::snprintf(locale.name, sizeof locale.name, "%s", localeName);
  return Resource(NLS2_ResourceOpen(path.c_str(), &locale, status));
}

std::string utf8(const UChar* text, int length) {
  // A null text becomes the marker "(none)", which tests compare against for a key not found.
  if (!text) return "(none)";
  // Each UTF-16 unit needs at most three UTF-8 bytes, plus one for the terminator: 12 units fit in
  // 37 bytes.
  std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, text, length, &error);
  // n is the UTF-8 byte count written, so the resize drops the spare room.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Lookup {
  std::string text;
  int status;
};

Lookup lookup(const NLS2_Resource* bundle, const char* key) {
  Lookup l{};
  // Starting at -1 lets the check below show the call set the length to 0 for a missing key
  // instead of leaving it.
  int length = -1;
  const UChar* text = NLS2_GetStringByKey(bundle, key, &length, &l.status);
  l.text = utf8(text, length);
  if (!text) {
    EXPECT_EQ(length, 0);
  }
  return l;
}

// root: two keys; de: another text for one of them, the other left out.
class NlsBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The doubled backslash leaves a u00e9 escape in the genrb source, which genrb turns into one
    // character.
    dir.compile("root", {{"KEY1", "root one"}, {"KEY2", "root two \\u00e9"}});
    dir.compile("de", {{"KEY1", "de eins"}});
  }
  BundleDir dir;
};

TEST_F(NlsBundleTest, StatusSaysHowTheLocaleWasFound) {
  const struct {
    const char* locale;
    int status;
    const char* key1;
  } cases[] = {
      {"de", U_ZERO_ERROR, "de eins"},                 // its own file
      {"de_DE", U_USING_FALLBACK_WARNING, "de eins"},  // the parent's
      {"root", U_ZERO_ERROR, "root one"},
  };
  for (const auto& c : cases) {
    // 99 is no status the call should give, so any match below proves it was written.
    int status = 99;
    Resource bundle = open(dir.path(), c.locale, &status);
    ASSERT_TRUE(bundle) << c.locale;
    // The expected values are ICU codes, so status follows ICU's scale: zero for success, warnings
    // below zero, errors above.
    EXPECT_EQ(status, c.status) << c.locale;
    EXPECT_EQ(lookup(bundle.get(), "KEY1").text, c.key1) << c.locale;
  }
  // No file of its own nor of a parent: a warning below 0, root's texts.
  int status = 99;
  // Neither fr_FR.res nor fr.res exists, so only root remains; any warning is accepted, not one
  // particular code.
  Resource other = open(dir.path(), "fr_FR", &status);
  ASSERT_TRUE(other);
  EXPECT_LT(status, 0);
  EXPECT_EQ(lookup(other.get(), "KEY1").text, "root one");
}

TEST_F(NlsBundleTest, KeyLeftOutOfALocaleFallsBackToRoot) {
  int status = 99;
  Resource bundle = open(dir.path(), "de", &status);
  ASSERT_TRUE(bundle);
  const Lookup two = lookup(bundle.get(), "KEY2");
  // The u00e9 escape comes back as its two-byte UTF-8 form.
  EXPECT_EQ(two.text, "root two \xC3\xA9");
  // At most zero lets a key found through root report success or a warning.
  EXPECT_LE(two.status, 0);
  const Lookup missing = lookup(bundle.get(), "ZORA0999");
  EXPECT_EQ(missing.text, "(none)");
  // A key in neither bundle gives a positive error along with the null-text marker.
  EXPECT_GT(missing.status, 0);
}

TEST_F(NlsBundleTest, TrailingSlashIsOptional) {
  int status = 99;
  // A slash joined to the end of the path must still find the bundles.
  Resource bundle = open(dir.path() + "/", "de", &status);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(status, 0);
}

TEST(NlsBundle, NothingToOpenIsAFailure) {
  BundleDir corrupt;
  // 64 repeats of one byte make a root.res that is not a compiled bundle.
  corrupt.write("root.res", std::string(64, '\x5A'));
  BundleDir empty;
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing directory", "/nonexistent/zormsg"},
      {"directory without bundles", empty.path()},
      {"corrupt file", corrupt.path()},
      {"empty path", ""},
  };
  for (const auto& c : cases) {
    int status = 0;
    Resource bundle = open(c.path, "de_DE", &status);
    EXPECT_FALSE(bundle) << c.name;
    EXPECT_GT(status, 0) << c.name;
  }
  int status = 0;
  // A null path and null locale are refused the same way, with a null result and a positive
  // status.
  EXPECT_EQ(NLS2_ResourceOpen(nullptr, nullptr, &status), nullptr);
  EXPECT_GT(status, 0);
}

TEST(NlsBundle, LookupsOnNothingAreRefused) {
  int status = 0;
  // Starting at 5 lets the expected 0 show the call cleared the length.
  int length = 5;
  EXPECT_EQ(NLS2_GetStringByKey(nullptr, "KEY1", &length, &status), nullptr);
  EXPECT_GT(status, 0);
  EXPECT_EQ(length, 0);
  // Closing null must simply return.
  NLS2_ResourceClose(nullptr);
}

TEST(NlsBundle, LanguageNames) {
  char name[80];
  EXPECT_EQ(NLS2_GetLanguageName(1031, name, sizeof name), 0);
  EXPECT_STREQ(name, "de_DE");
  EXPECT_EQ(NLS2_GetLanguageName(1033, name, sizeof name), 0);
  EXPECT_STREQ(name, "en_US");
  char small[3];
  // A three-byte buffer holds two characters and the terminator, so en_US is cut to "en" and still
  // counts as success.
  EXPECT_EQ(NLS2_GetLanguageName(1033, small, sizeof small), 0);
  EXPECT_STREQ(small, "en");
  // Ids with no name, down to 0, negative ones and the largest 32-bit value, give a positive
  // result and an empty string.
  for (long id : {0L, -1L, 0x7FFFFFFFL}) {
    EXPECT_GT(NLS2_GetLanguageName(id, name, sizeof name), 0) << id;
    EXPECT_STREQ(name, "") << id;
  }
}

TEST(NlsBundle, CodepageIdsAndNames) {
  // Held for the whole test, since the codepage 819 and the ISO-8859-1 name expected below follow
  // from the charset named here.
  NLS2_TestNativeCharset native("ISO-8859-1");
  int status = -1;
  NLS2_Locale* locale = NLS2_GetLocale(0, 0, 0, &status);
  ASSERT_NE(locale, nullptr);
  const long id = NLS2_GetLocaleCodepageId(locale, &status);
  NLS2_ReleaseLocale(locale);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(id, 819);
  char name[80];
  EXPECT_EQ(NLS2_GetCodepageName(id, name, sizeof name), 0);
  EXPECT_STREQ(name, "ISO-8859-1");
  EXPECT_EQ(NLS2_GetCodepageName(NLS2_UTF8_CODEPAGE, name, sizeof name), 0);
  EXPECT_STREQ(name, "UTF-8");
  EXPECT_GT(NLS2_GetCodepageName(4711, name, sizeof name), 0);  // never handed out
  EXPECT_STREQ(name, "");
  // A null locale yields -1 and sets a positive status.
  EXPECT_EQ(NLS2_GetLocaleCodepageId(nullptr, &status), -1);
  EXPECT_GT(status, 0);
}

// ZOR_LOCALE_CODEPAGEID names IBM code-page numbers: one that ICU converts
// resolves though nothing handed it out before; others stay refused.
TEST(NlsBundle, IbmCodepageNumbersResolveWhenIcuConvertsThem) {
  const struct {
    long id;
    const char* charsetStart;  // null: refused
  } cases[] = {{37, "ibm-37"}, {1047, "ibm-1047"}, {5348, "ibm-5348"}, {4711, nullptr},
               {0x10000 + 4711, nullptr}, {-819, nullptr}};
  for (const auto& c : cases) {
    int status = -1;
    // Each id goes in as the codepage argument; refused ids must give a null locale, a positive
    // status and a positive result from the name lookup.
    NLS2_Locale* locale = NLS2_GetLocale(1031, c.id, 0, &status);
    char name[80] = "x";
    const int named = NLS2_GetCodepageName(c.id, name, sizeof name);
    if (!c.charsetStart) {
      EXPECT_EQ(locale, nullptr) << c.id;
      EXPECT_GT(status, 0) << c.id;
      EXPECT_GT(named, 0) << c.id;
      continue;
    }
    ASSERT_NE(locale, nullptr) << c.id;
    EXPECT_EQ(locale->codepage, c.id);
    // rfind at position 0 tests a prefix, so the resolved charset name may carry more after
    // "ibm-37" and its like.
    EXPECT_EQ(std::string(locale->charset).rfind(c.charsetStart, 0), 0u) << locale->charset;
    EXPECT_EQ(named, 0);
    EXPECT_STREQ(name, locale->charset);
    NLS2_ReleaseLocale(locale);
  }
}

}  // namespace
