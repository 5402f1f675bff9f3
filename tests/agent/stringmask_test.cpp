/*
 * Tests ZORStringMask's wildcard matching, where '*' matches any run of characters and '?' exactly
 * one. It runs a table of fixed cases including null and empty masks and texts, then reassignment
 * and copying, then 20,000 random mask and text pairs checked against fnmatch. The == operator
 * yields 1 or 0, so each expectation compares with an int.
 */
#include <fnmatch.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "agent/StringMask.h"

namespace {

// One table row: sensitivity is cast to ZORStringMask::CaseSensitivity, where 0 keeps case and 1
// folds ASCII letters, and expected is what mask == text must give.
struct Case {
  const char* mask;
  int sensitivity;
  const char* text;
  int expected;
};

TEST(StringMask, Cases) {
  const Case cases[] = {
      {"*", 0, "", 1},           {"*", 0, "anything", 1},   {"a?c", 0, "abc", 1},     {"a?c", 0, "ac", 0},
      {"a?c", 0, "abcd", 0},     {"srv*", 1, "SRV01", 1},   {"srv*", 0, "SRV01", 0},  {"*01", 0, "server01", 1},
      {"*01", 0, "01", 1},       {"*01", 0, "server012", 0}, {"?", 0, "x", 1},        {"?", 0, "", 0},
      {"", 0, "", 0},            {"", 0, "x", 0},           {"**", 0, "", 1},         {"a*b?c", 0, "aXXbYc", 1},
      {"*srv*01", 0, "my-srv-01", 1}, {"x", 0, nullptr, 0}, {"*", 0, nullptr, 0},
      {"\xC3\xA9*", 1, "\xC3\x89x", 0},  // folding is ASCII only
  };
  // Each row builds its own mask, so no state carries between rows; a null text prints as "(null)"
  // because streaming a null char pointer is undefined.
  for (const Case& c : cases) {
    ZORStringMask mask(c.mask, static_cast<ZORStringMask::CaseSensitivity>(c.sensitivity));
    EXPECT_EQ(mask == c.text, c.expected) << c.mask << " / " << (c.text ? c.text : "(null)");
  }
}

TEST(StringMask, MaskChangesAndCopies) {
  ZORStringMask mask("srv*", ZORStringMask::CaseSensitive);
  EXPECT_EQ(mask == "srv1", 1);
  mask = "app?";
  EXPECT_EQ(mask == "srv1", 0);
  EXPECT_EQ(mask == "app1", 1);
  ZORStringMask copy(mask);
  EXPECT_EQ(copy == "app2", 1);
  EXPECT_EQ(copy == mask, 1);
  ZORStringMask other("APP?", ZORStringMask::CaseInsensitive);
  EXPECT_EQ(other == mask, 0);
  other = mask;
  EXPECT_EQ(other == "APP1", 0);  // the case sensitivity is copied too
  ZORStringMask null(nullptr, ZORStringMask::CaseSensitive);
  // A null mask matches nothing, not even an empty text, as the empty mask does in the table.
  EXPECT_EQ(null == "", 0);
  EXPECT_EQ(null.isA(), 0x7FDD);
  EXPECT_EQ(ZORStringMask::containsGenericMaskChars("server?"), 1);
  EXPECT_EQ(ZORStringMask::containsGenericMaskChars("server"), 0);
  EXPECT_EQ(ZORStringMask::containsGenericMaskChars(nullptr), 0);
}

// Against fnmatch in the C locale over generated ASCII masks and texts
// without '[' (and without '\\', which FNM_NOESCAPE keeps literal anyway).
TEST(StringMask, AgreesWithFnmatch) {
  // The fixed seed gives the same pairs on every run, so a failure reproduces.
  std::mt19937 random(16);
  const std::string alphabet = "abAB*?x.-";
  auto generate = [&](int maxLength) {
    // The length is random() % (maxLength + 1), so masks run from 0 to 7 characters and texts from
    // 0 to 9.
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string maskText = generate(7);
    if (maskText.empty()) continue;  // the empty mask matches nothing here
    const std::string text = generate(9);
    for (int sensitivity : {0, 1}) {
      ZORStringMask mask(maskText.c_str(), static_cast<ZORStringMask::CaseSensitivity>(sensitivity));
      const int flags = FNM_NOESCAPE | (sensitivity == 1 ? FNM_CASEFOLD : 0);
      // fnmatch returns 0 on a match, which is turned into the 1 that == gives.
      const int expected = fnmatch(maskText.c_str(), text.c_str(), flags) == 0 ? 1 : 0;
      ASSERT_EQ(mask == text.c_str(), expected) << maskText << " / " << text << " / " << sensitivity;
    }
  }
}

}  // namespace
