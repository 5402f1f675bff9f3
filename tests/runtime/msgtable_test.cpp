/*
 * Checks the generated message tables: rows looked up by number with their severity and typed
 * parameters, the zorenu text array indexed by message number, the bounded text lookup, and the
 * mapping from severity to letter.
 */
#include "runtime/MsgTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

namespace {

TEST(MsgTable, RowsCarryTheSpecifiedSeverityAndTypes) {
  // Only the first count entries of the expected types are given; the rest are zero-initialised,
  // which the check below relies on.
  const struct {
    int number;
    int severity;
    int count;
    int types[5];
  } cases[] = {
      {1, 0, 0, {}},
      {3, 2, 3, {ZORMsgNumber, ZORMsgString, ZORMsgNumber}},
      {5, 2, 1, {ZORMsgHex}},
      {39, 1, 3, {ZORMsgNumber, ZORMsgString, ZORMsgNumber}},  // id letter E, a warning
      {73, 2, 5, {ZORMsgString, ZORMsgNumber, ZORMsgNumber, ZORMsgString, ZORMsgString}},
      {138, 2, 1, {ZORMsgString}},  // id letter W, an error
      {154, 2, 0, {}},
  };
  for (const auto& c : cases) {
    const ZORMsgTableRow* row = ZORFindMessageRow(c.number);
    ASSERT_NE(row, nullptr) << c.number;
    EXPECT_EQ(row->severity, c.severity) << c.number;
    ASSERT_EQ(row->parameterCount, c.count) << c.number;
    // Ten slots are checked, so every type past the row's parameterCount must be 0.
    for (int k = 0; k < 10; ++k)
      EXPECT_EQ(row->types[k], k < c.count ? c.types[k] : 0) << c.number << " parameter " << k;
  }
}

TEST(MsgTable, NumbersWithoutARowFindNone) {
  // Gaps in the numbering, zero, negative numbers and numbers past the last row all return
  // nullptr.
  for (int number : {0, 4, 13, 155, -1, 100000})
    EXPECT_EQ(ZORFindMessageRow(number), nullptr) << number;
}

TEST(MsgTable, TextsAreIndexedByNumber) {
  EXPECT_STREQ(zorenu[17], "ZORA0017I Application server {0} is now active.");
  EXPECT_STREQ(zorenu[0], "");
  EXPECT_STREQ(zorenu[4], "");
  int withText = 0;
  // Numbers that have no message hold an empty string, so the count of non-empty entries must
  // equal AgentMessageTableSize.
  for (const char* text : zorenu) withText += std::strlen(text) > 0;
  EXPECT_EQ(withText, AgentMessageTableSize);
  // Each row's text is longer than 10 bytes, that is, longer than a nine-character id followed by
  // a blank.
  for (const ZORMsgTableRow& row : ZORMsgTable) EXPECT_GT(std::strlen(zorenu[row.number]), 10u);
}

TEST(MsgTable, BuiltInTextIsBoundedByItsTable) {
  EXPECT_STREQ(ZORBuiltInText(zorenu, 1),
               "ZORA0001I Vantrell for Halcyrion monitoring agent startup complete.");
  // 155 lies past the table and -1 before it, and both give an empty string. An empty span and a
  // null entry give an empty string as well.
  EXPECT_STREQ(ZORBuiltInText(zorenu, 155), "");
  EXPECT_STREQ(ZORBuiltInText(zorenu, -1), "");
  EXPECT_STREQ(ZORBuiltInText({}, 0), "");  // a log without a table of its own
  const char* const withNull[] = {"a", nullptr};
  EXPECT_STREQ(ZORBuiltInText(withNull, 1), "");
}

TEST(MsgTable, SeverityLetters) {
  std::string letters;
  // Severities 0 to 3 map to I, W, E and S; 4 and -1 map to a blank.
  for (int severity : {0, 1, 2, 3, 4, -1}) letters += ZORSeverityLetter(severity);
  EXPECT_EQ(letters, "IWES  ");
}

}  // namespace
