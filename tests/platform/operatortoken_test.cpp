// The operator token file over real files in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/OperatorToken.h"

namespace {

namespace fs = std::filesystem;
namespace token = zor::operator_token;

// Each test gets a folder named by the process id under the temp directory, wiped before and
// after, holding the single token path every check uses.
class TokenFile : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zor_token_" + std::to_string(::getpid()));
    // Clears a folder left behind by an earlier run that had the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "operator.token").string(); }
  // The temporary ofstream is closed before chmod runs; 0600 is the default because the loader
  // refuses wider modes.
  void write(const std::string& text, mode_t mode = 0600) const {
    std::ofstream(path()) << text;
    ::chmod(path().c_str(), mode);
  }
  fs::path dir_;
};

TEST_F(TokenFile, AMissingFileIsMadeOnceWithModeSixHundredAndSixtyFourHexCharacters) {
  // pathFor joins the folder and the fixed file name whether or not a slash ends the folder, and
  // an empty folder gives the bare name.
  EXPECT_EQ(token::pathFor(dir_.string()), path());
  EXPECT_EQ(token::pathFor(dir_.string() + "/"), path());
  EXPECT_EQ(token::pathFor(""), "operator.token");
  ::umask(0);  // the mode must not depend on the caller's umask
  const auto made = token::loadOrCreate(path());
  ::umask(022);
  ASSERT_EQ(made.reason, "");
  ASSERT_EQ(made.token.size(), 64u);
  // Only lowercase hex digits may appear.
  EXPECT_EQ(made.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream in(path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds the token and one newline.
  EXPECT_EQ(text, made.token + "\n");
  // A second load reads the same token back, and once the file is removed a different token is
  // made.
  EXPECT_EQ(token::loadOrCreate(path()).token, made.token);
  fs::remove(path());
  EXPECT_NE(token::loadOrCreate(path()).token, made.token);
}

TEST_F(TokenFile, AnOperatorsOwnTokenIsUsedTrimmed) {
  const std::string own(32, 'Q');
  // Leading spaces and tabs and trailing spaces, CR and newlines are trimmed off.
  write("  \t" + own + " \r\n\n");
  const auto loaded = token::loadOrCreate(path());
  EXPECT_EQ(loaded.reason, "");
  EXPECT_EQ(loaded.token, own);
}

TEST_F(TokenFile, UnsafeOrUnusableFilesAreRefusedWithTheReason) {
  const std::string good(64, 'a');
  const struct {
    const char* what;
    // Each case builds its file with make and names the phrase the refusal reason must contain.
    bool (*make)(const TokenFile&, const std::string&);  // false: cannot be made here
    const char* reason;
  } cases[] = {
      {"link", [](const TokenFile& t, const std::string& good) {
         std::ofstream(t.dir_ / "elsewhere") << good;
         ::chmod((t.dir_ / "elsewhere").c_str(), 0600);
         // The target is a good 0600 file, so the refusal comes from the link itself.
         fs::create_symlink(t.dir_ / "elsewhere", t.path());
         return true;
       }, "it is a symbolic link"},
      {"dangling link", [](const TokenFile& t, const std::string&) {
         fs::create_symlink(t.dir_ / "nowhere", t.path());
         return true;
       }, "it is a symbolic link"},
      {"directory", [](const TokenFile& t, const std::string&) { return fs::create_directory(t.path()); },
       "it is not a regular file"},
      {"fifo", [](const TokenFile& t, const std::string&) { return ::mkfifo(t.path().c_str(), 0600) == 0; },
       "it is not a regular file"},
      {"empty", [](const TokenFile& t, const std::string&) { t.write(""); return true; }, "fewer than 32 characters"},
      {"blanks only", [](const TokenFile& t, const std::string&) { t.write(" \n\n"); return true; }, "fewer than 32 characters"},
      {"31 characters", [](const TokenFile& t, const std::string&) { t.write(std::string(31, 'z') + "\n"); return true; },
       "fewer than 32 characters"},
      {"readable by others", [](const TokenFile& t, const std::string& good) { t.write(good, 0604); return true; },
       "its group or others have permissions"},
      {"readable by the group", [](const TokenFile& t, const std::string& good) { t.write(good, 0640); return true; },
       "its group or others have permissions"},
      {"another user's", [](const TokenFile& t, const std::string& good) {
         t.write(good);
         return ::chown(t.path().c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;  // as root only
       }, "not owned by the agent's user"},
      {"too large", [](const TokenFile& t, const std::string&) { t.write(std::string(5000, 'a')); return true; },
       "larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    // remove_all clears whatever the previous case left: a file, link, fifo or directory.
    fs::remove_all(path());
    // A case whose state cannot be built here is skipped.
    if (!c.make(*this, good)) continue;
    const auto loaded = token::loadOrCreate(path());
    EXPECT_EQ(loaded.token, "") << c.what;
    EXPECT_NE(loaded.reason.find(c.reason), std::string::npos) << c.what << ": " << loaded.reason;
    // The reason must never echo the token's text.
    EXPECT_EQ(loaded.reason.find(good), std::string::npos) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path()))) << c.what << ": a refused file is left alone";
  }
  fs::remove_all(dir_);
  // With the folder gone the loader cannot create the file and must say so.
  const auto noFolder = token::loadOrCreate(path());
  EXPECT_EQ(noFolder.token, "");
  EXPECT_NE(noFolder.reason.find("cannot create it"), std::string::npos) << noFolder.reason;
}

TEST(TokenCheck, OnlyOneBearerValueWithExactlyTheTokenAuthorizes) {
  const std::string t(64, 'c');
  const struct {
    std::vector<std::string> values;
    bool ok;
  } cases[] = {
      {{}, false},
      {{"Bearer " + t}, true},
      {{"bearer " + t}, true},
      {{"bEaReR " + t}, true},
      {{"Bearer  " + t + " "}, true},
      {{"Bearer " + t, "Bearer " + t}, false},
      {{"Bearer " + t.substr(1)}, false},
      {{"Bearer " + t + "c"}, false},
      {{"Bearer " + std::string(63, 'c') + "d"}, false},
      {{"Bearer"}, false},
      {{"Bearer "}, false},
      {{t}, false},
      {{"Basic " + t}, false},
      {{"Bearerx " + t}, false},
  };
  // The scheme matches in any case and blanks around the token are allowed, but two values are
  // refused even when both match.
  for (const auto& c : cases)
    EXPECT_EQ(token::authorizes(c.values, t), c.ok) << (c.values.empty() ? "(none)" : c.values.front());
  // An empty expected token authorizes nothing, not even an empty bearer value.
  EXPECT_FALSE(token::authorizes({"Bearer "}, ""));
}

}  // namespace
