// The server's name/value entries, and the bucket order of the key/value
// sets that anchors could hand to a poll.
#include "model/KeyValueBaseSample.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "model/ResourceAnchor.h"
#include "transport/KeyValueSet.h"

namespace {

using namespace std::string_view_literals;

TEST(KeyValueEntries, EqualityByNameAndForVariablesByType) {
  const auto Collector = ZOREnvVariableSample::CollectorVariable;
  const auto Other = static_cast<ZOREnvVariableSample::VariableType>(1);
  struct Case {
    const ZORCollectable* left;
    const ZORCollectable* right;
    bool equal;
  };
  const ZOREnvVariableSample path("PATH", "/bin", Collector), path2("PATH", "/usr/bin", Collector),
      pathOther("PATH", "/bin", Other), home("HOME", "/", Collector);
  const ZORHXSJavaProperty platform("appserver.platform", "x"), platformUpper("Appserver.Platform", "x"),
      empty("", "a"), emptyToo(nullptr, nullptr), pathProperty("PATH", "/bin");
  const ZORKeyValueBaseSample base("PATH", "y");
  const ZORResourceAnchor anchor(55, "PATH");
  const ZORCollectable plain;
  const Case cases[] = {
      {&path, &path2, true},            // a later report replaces the earlier
      {&path, &pathOther, false},       // same name, other type: both kept
      {&path, &home, false},
      {&platform, &platformUpper, false},  // names compare case-sensitively
      {&empty, &emptyToo, true},        // an empty name is a valid entry
      {&pathProperty, &path, true},     // the base rule reads only the name
      {&path, &pathProperty, false},    // a variable needs a variable
      {&base, &pathProperty, true},
      {&path, &anchor, false},
      {&platform, &anchor, false},
      {&pathProperty, &plain, false},
      {&path, nullptr, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].left->isEqual(cases[i].right), cases[i].equal);
  }
}

TEST(KeyValueEntries, KeepTextsAndClassIds) {
  const ZOREnvVariableSample variable("a\0b"sv, "v\0w"sv, ZOREnvVariableSample::CollectorVariable);
  EXPECT_EQ(variable.getName(), "a\0b"sv);
  EXPECT_EQ(variable.getValue(), "v\0w"sv);
  EXPECT_FALSE(variable.isEqual(std::make_unique<ZOREnvVariableSample>(
                                    "a\0c"sv, "", ZOREnvVariableSample::CollectorVariable)
                                    .get()));
  ZOREnvVariableSample copy = variable;
  copy = ZOREnvVariableSample("x", nullptr, ZOREnvVariableSample::CollectorVariable);
  EXPECT_EQ(copy.getName(), "x");
  EXPECT_EQ(copy.getValue(), "");
  EXPECT_EQ(variable.isA(), 0x7FD6);
  EXPECT_EQ(ZORHXSJavaProperty("n", "v").isA(), 0x7F87);
  EXPECT_EQ(ZORKeyValueBaseSample("n", "v").isA(), 0x7F88);
}

// A negative key is taken as unsigned modulo 64: -1 lands in bucket 63 (a
// signed index would be out of the set), and the real keys 0..1490 keep their
// order around it.
TEST(KeyValueSetBuckets, NegativeKeyLandsInTheLastBucket) {
  ZORKeyValueSet set;
  for (int key = 0; key <= 1490; ++key) set.defineKeyValuePair(key, static_cast<long long>(key));
  set.defineKeyValuePair(-1, "minus one");

  std::vector<int> expected;
  for (int bucket = 0; bucket < 64; ++bucket)
    for (int key = bucket; key <= 1490; key += 64) expected.push_back(key);
  expected.push_back(-1);  // last in bucket 63, the last bucket
  std::vector<int> seen;
  auto next = set.createIterator();
  while (auto* pair = next()) seen.push_back(pair->getKey());
  EXPECT_EQ(seen, expected);
  ASSERT_NE(set.find(-1), nullptr);
  EXPECT_STREQ(set.find(-1)->getStringValue(), "minus one");
}

}  // namespace
