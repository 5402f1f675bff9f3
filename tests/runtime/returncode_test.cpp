/*
 * Checks ZORReturnCode's message texts. It covers the built-in descriptions, the ZORR key given
 * for codes whose text is empty or beyond the table, the dump-flag trace of that fallback, and
 * print, which traces both the built-in and the NLS2 tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Trace.h"
#include "runtime/ReturnCode.h"

namespace {

TEST(ReturnCode, BuiltInTextsAndKeys) {
  struct Case {
    unsigned code;
    const char* description;
  } cases[] = {
      {0, "OK"},
      {3, "Out of storage condition encountered"},
      {6, "A deadlock condition was averted"},
      {30, "The socket request has timed out"},
      {179, "Request Data Collection Suspended"},
      {8, "ZORR0008"},     // empty built-in text: the key
      {172, "ZORR0172"},
      {180, "ZORR0180"},   // beyond the table: empty text, so the key
      {4000000000u, "ZORR4000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZORReturnCode::getDescription(c.code), c.description) << c.code;
  EXPECT_EQ(ZORReturnCode(52).getDescription(), "Invalid TakeAction command");
}

TEST(ReturnCode, NinetySixCodesHaveText) {
  int withText = 0;
  for (unsigned code = 0; code < ZORReturnCode::NumberOfCodes; ++code)
    if (*ZORReturnCode::builtInText(code)) ++withText;
  EXPECT_EQ(withText, 96);
}

TEST(ReturnCode, ConversionErrorTracedUnderDumpFlag) {
  RAS1_Capture capture;
  {
    // The conversion error is traced only while the dump flag is set for ZORCRETC, so the flag is
    // scoped around the call alone.
    RAS1_FlagsScope flags("ZORCRETC", RAS1_DUMP);
    ZORReturnCode::getDescription(8);
  }
  EXPECT_TRUE(capture.contains("Conversion error for ZORR0008"));
}

TEST(ReturnCode, PrintTracesBothTables) {
  RAS1_Capture capture;
  ZORReturnCode::print();
  const auto texts = capture.texts("ZORCRETC");
  // 360 records are one line per code for each of the 180 codes, the internal table first and NLS2
  // after, so index 188 is NLS2 code 8.
  ASSERT_EQ(texts.size(), 360u);
  EXPECT_EQ(texts[30], "Internal Messages[0030]: The socket request has timed out");
  EXPECT_EQ(texts[180 + 8], "NLS2 Messages[ZORR0008]: ZORR0008<nul>");
}

}  // namespace
