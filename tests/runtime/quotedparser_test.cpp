/*
 * Tests ZORQuotedStringParser, which splits text on any of the given delimiters and reports
 * through its end flag when no token is left. A token that opens with the quote character runs to
 * the next quote.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/QuotedStringParser.h"

namespace {

// Every token up to the end, with each call's end flag.
std::vector<std::string> tokens(const std::string& text) {
  ZORQuotedStringParser parser(text, '\'');
  std::vector<std::string> read;
  // The call cap turns a parser that never reports its end into a test failure instead of a hang.
  for (int calls = 0; calls < 10000; ++calls) {
    int end = -1;
    const std::string token = parser.next(end, " \t\n");
    // The call that reports the end returns an empty token, which is not collected.
    if (end == 1) {
      EXPECT_TRUE(token.empty());
      return read;
    }
    EXPECT_EQ(end, 0);
    read.push_back(token);
  }
  ADD_FAILURE() << "no end";
  return read;
}

TEST(QuotedStringParser, Tokens) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // An unclosed quote yields an empty token rather than the rest of the text, and an embedded NUL
  // is an ordinary byte.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"StopAppSvr admin secret", {"StopAppSvr", "admin", "secret"}},
      {"  a\tb\nc  ", {"a", "b", "c"}},
      {"a 'b c' d", {"a", "b c", "d"}},
      {"'x'y", {"x", "y"}},  // a closing quote ends the token
      {"ab'c d", {"ab'c", "d"}},  // a quote inside a plain token is ordinary
      {"''", {""}},
      {"a 'unclosed text", {"a", ""}},
      {"'", {""}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(QuotedStringParser, EndStaysAtTheEnd) {
  const std::string text = "one";
  ZORQuotedStringParser parser(text, '\'');
  int end = 0;
  EXPECT_EQ(parser.next(end, " "), "one");
  EXPECT_EQ(end, 0);
  // Once the end is reached, every further call keeps returning empty with end set to 1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parser.next(end, " "), "");
    EXPECT_EQ(end, 1);
  }
}

}  // namespace
