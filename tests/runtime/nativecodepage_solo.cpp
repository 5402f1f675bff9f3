// Runs with LC_ALL naming a Latin-1 locale that is not installed: the native
// code page is decided once per process, here without any test reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Nls.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"

namespace {

std::size_t countContaining(const RAS1_Capture& capture, const std::string& fragment) {
  std::size_t n = 0;
  for (const auto& text : capture.texts("ZORCUTF8"))
    if (text.find(fragment) != std::string::npos) ++n;
  return n;
}

TEST(NativeCodePage, DecidedOnceFromTheEnvironment) {
  ASSERT_STREQ(std::getenv("LC_ALL"), "de_XX.ISO-8859-1");
  RAS1_FlagsScope flags("ZORCUTF8", RAS1_DETAIL | RAS1_ERROR);
  RAS1_Capture capture;

  // Eight threads make the process's first conversions together.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = ZORUTF8Handler::createFromLocalString("caf\xC3\xA9");
    });
  go.store(true);
  for (auto& t : threads) t.join();

  // Not installed counts as C, and C's charset counts as UTF-8.
  for (const auto& r : results) EXPECT_EQ(r, "caf\xC3\xA9");
  EXPECT_EQ(countContaining(capture, "Platfrom NLS1 locale codepage constant is [1208]"), 1u);
  EXPECT_EQ(countContaining(capture, "Successfully set 1NativeCodePage: 1208"), 1u);

  // Later changes do not move the decision.
  NLS2_TestNativeCharset latin1("ISO-8859-1");
  EXPECT_EQ(ZORUTF8Handler::initNativeNLS2CodePageContext(), 1208);
  EXPECT_EQ(ZORUTF8Handler::createFromLocalString("\xE9"), "\xEF\xBF\xBD");  // not Latin-1: invalid UTF-8
  EXPECT_EQ(countContaining(capture, "Platfrom NLS1"), 1u);
}

}  // namespace
