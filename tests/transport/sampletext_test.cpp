// Samples built from keyword=value text, and the value converters.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/Trace.h"
#include "runtime/Time.h"
#include "tests/transport/TestSamples.h"
#include "transport/Sample.h"

namespace {

using zortest::KindsSample;
using zortest::SlotScope;

// The saturated result. On the negative side, the text parser stops at -kMax rather than
// LLONG_MIN.
constexpr long long kMax = LLONG_MAX;

// Builds a sample of the test type from keyword=value text. The result is null when no class is
// registered for the type, so most tests hold a SlotScope first.
std::unique_ptr<ZORSample> fromText(const char* text) {
  return std::unique_ptr<ZORSample>(ZORSample::buildFromSampleString(KindsSample::Type, text));
}

// While the slot is held, the factory builds the sample, stamps it with the current time and
// stores Plain as key 4.
TEST(SampleText, FactoryBuildsAndStampsTheSample) {
  SlotScope slot(KindsSample::Type, KindsSample::create);
  const auto before = ZORTime::now().value();
  auto sample = fromText("Plain=5");
  ASSERT_NE(sample, nullptr);
  EXPECT_GE(sample->getSampleTime(), before);
  EXPECT_EQ(sample->getNumericData(4), 5);

  // No class is registered for types 18 or 997, so the factory returns null.
  EXPECT_EQ(ZORSample::buildFromSampleString(18, "Plain=5"), nullptr);
  EXPECT_EQ(ZORSample::buildFromSampleString(997, "Plain=5"), nullptr);

  KindsSample direct;
  direct.setSampleTime(1);
  // Called on an instance with null text, buildFromSampleString still re-stamps the time,
  // replacing the 1 set just before.
  direct.buildFromSampleString(nullptr);
  EXPECT_GE(direct.getSampleTime(), before);
}

// One pair per case, read back through the key it names.
TEST(SampleText, PairsAreStoredByTheKindOfTheirKey) {
  struct Case {
    const char* text;
    unsigned key;
    long long number;  // getTotalCount (the raw value) of a numeric key
  } cases[] = {
      {"Plain=12.7", 4, 12},
      {"Plain=-12.9", 4, -12},
      {"Plain=abc", 4, 0},
      {"Plain=7\r", 4, 7},                      // a CR before the newline is ignored by a number
      {"PLAIN=3", 4, 3},                        // keywords match in any letter case...
      {"plain=8", 4, 8},                        // ...and the first matching row wins
      {"Plain=.5", 4, 0},                       // ".5" has no integer part
      {"Plain=99999999999999999999", 4, kMax},  // saturates
      {"Plain=-9223372036854775809", 4, -kMax},
      {"Plain=5\xEF\xBC\x91"
       "2",
       4, 5},  // a multi-byte digit becomes "_" and ends the number
      {"Plain=\xEF\xBC\x91", 4, 0},
      {"Plain==5", 4, 0},  // the value is "=5"
      {"Counter=1600", 65, 1600},
      {"FromZero=1E400", 314, 1},
      {"Max=-3", 35, -3},
      {"Min=nan", 36, 0},
  };
  // Each case uses a fresh sample. Integers are truncated toward zero, stop at the first character
  // that is not a digit, and saturate at ±kMax. Keys of other kinds convert differently, as the
  // FromZero and Min rows show.
  SlotScope slot(KindsSample::Type, KindsSample::create);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto sample = fromText(c.text);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->getTotalCount(c.key), c.number);
  }
}

// Each text leaves nothing stored: a blank before "=", an empty keyword or value, no "=" at all,
// or an unknown keyword. Every kind key keeps its raw -1 and the string key stays empty.
TEST(SampleText, PairsThatAreSkipped) {
  SlotScope slot(KindsSample::Type, KindsSample::create);
  for (const char* text : {"Plain =5", "=5", "Plain=", "Plain", "", "\n\n", "Unknown=5", "Percent5"}) {
    SCOPED_TRACE(text);
    auto sample = fromText(text);
    ASSERT_NE(sample, nullptr);
    for (unsigned key : zortest::KindKeys) EXPECT_EQ(sample->getTotalCount(key), -1) << key;
    EXPECT_EQ(sample->getStringData(5), "");
  }
}

// A string value keeps everything after the first "=", including later "=" signs, a CR before the
// newline and invalid bytes. A repeated keyword overwrites, so the last line wins.
TEST(SampleText, StringsAreKeptAsSentAfterTheFirstEquals) {
  SlotScope slot(KindsSample::Type, KindsSample::create);
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"Name=srv1", "srv1"},
      {"Name=srv1\r\nPlain=1", "srv1\r"},
      {"Name=jdbc:db2://host:50000/DB:user=a;pw=b", "jdbc:db2://host:50000/DB:user=a;pw=b"},
      {"Name==v", "=v"},
      {"Name=\xC3(\xFF", "\xC3(\xFF"},  // invalid UTF-8 is stored as it came
      {"Name=a\nName=b", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto sample = fromText(c.text);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->getStringData(5), c.stored);
  }
}

// Runs of empty lines before, between and after pairs are skipped, and both pairs are stored.
TEST(SampleText, EmptyLinesSeparateNothing) {
  SlotScope slot(KindsSample::Type, KindsSample::create);
  auto sample = fromText("\n\nPlain=1\n\n\nMax=9\n");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->getNumericData(4), 1);
  EXPECT_EQ(sample->getNumericData(35), 9);
}

// A statistic value is "total/count". The total is a double and the count an integer, unless it
// holds an upper-case E: "10/2E1" counts 20, while "10/2e1" stops at "e" and counts 2. A missing
// count gives 0 and a third part is ignored. Overflow gives HUGE_VAL or kMax, and any NaN leaves
// both unset (-1).
TEST(SampleText, StatisticsTakeTotalAndCount) {
  struct Case {
    const char* text;
    double total;  // NaN: nothing stored
    long long count;
  } cases[] = {
      {"Stat=10.5/3", 10.5, 3},    {"Stat=10", 10.0, 0},
      {"Stat=10/2E1", 10.0, 20},  // a count with an exponent is a double
      {"Stat=10/2e1", 10.0, 2},   // only an upper-case "E" says so
      {"Stat=/3", 0.0, 3},        // "/3" is a count of 3, not a total
      {"Stat=10/3/4", 10.0, 3},    {"Stat=1E400/2", HUGE_VAL, 2},
      {"Stat=5/1E400", 5.0, kMax}, {"Stat=nan/3", NAN, 0},
      {"Stat=5/nanE", NAN, 0},
  };
  SlotScope slot(KindsSample::Type, KindsSample::create);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto sample = fromText(c.text);
    ASSERT_NE(sample, nullptr);
    if (std::isnan(c.total)) {
      EXPECT_EQ(sample->getTotalForStatinfo(68), -1.0);
      EXPECT_EQ(sample->getTotalNumSamplesForStatinfo(68), -1);
    } else {
      EXPECT_EQ(sample->getTotalForStatinfo(68), c.total);
      EXPECT_EQ(sample->getTotalNumSamplesForStatinfo(68), c.count);
    }
  }
}

// Detail tracing logs the unknown keyword, each keyword and value, the matched row, its type and
// table entry, and then a dump of the sample's keys.
TEST(SampleText, TraceLines) {
  SlotScope slot(KindsSample::Type, KindsSample::create);
  {
    RAS1_FlagsScope flags("ZORCSAMP", RAS1_DETAIL | RAS1_DUMP);
    RAS1_Capture capture;
    fromText("Nope=1\nPlain=%s%n");
    EXPECT_TRUE(capture.contains("Unable to find entry in EPM Keyword table for Nope"));
    EXPECT_TRUE(capture.contains("Keyword = \"Plain\"  Value = \""));
    EXPECT_TRUE(capture.contains("Matching keyword = Plain"));
    EXPECT_TRUE(capture.contains("Keyword type = 0 numeric"));
    EXPECT_TRUE(capture.contains("pKeyTableEntry = "));
    EXPECT_TRUE(capture.contains("Dump of keys and values for sample type 1 follows"));
  }
  {
    // A class without a keyword table takes nothing from text, and says so once.
    SlotScope ejb(2, zortest::TestEJBSample::create);
    // Type 2's class has no keyword table. The sample is still built with an empty resource name,
    // and error tracing holds exactly one line about it.
    RAS1_FlagsScope flags("ZORCSAMP", RAS1_ERROR);
    RAS1_Capture capture;
    std::unique_ptr<ZORSample> sample(ZORSample::buildFromSampleString(2, "Name=x\nContainer=y"));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->getResourceName(), "");
    const auto lines = capture.texts("ZORCSAMP");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Missing keyword table entry for sample type 2");
  }
}

// Converts to a fixed-point integer scaled by 10^scale, truncating extra fraction digits toward
// zero: "3.14159" at scale 3 gives 3141 and "-0.5" at scale 1 gives -5. Parsing stops at a second
// "." or any other non-digit, a scale above 6 acts as 6, and large values saturate.
TEST(SampleText, ConvertStringValueToInt) {
  struct Case {
    const char* text;
    unsigned scale;
    long long value;
  } cases[] = {
      {"3.14159", 3, 3141},
      {"2.5", 3, 2500},
      {"-0.5", 1, -5},
      {"12.7", 0, 12},
      {"-12.9", 0, -12},
      {"12.5 ", 3, 12500},  // a blank after the digits pads like the end
      {"1.2.3", 3, 1200},
      {".5", 0, 0},
      {".5", 1, 5},
      {"-.25", 2, -25},
      {"", 0, 0},
      {"abc", 2, 0},
      {"-1", 0, -1},
      {"+5", 0, 5},
      {"7", 6, 7000000},
      {"7", 9, 7000000},  // a scale beyond 6 is read as 6
      {"99999999999999999999", 0, kMax},
      {"-99999999999999999999", 0, -kMax},
      {"9223372036854775807", 3, kMax},
      {"-9223372036854775807.9", 3, LLONG_MIN},
      {"9223372036854775.8079", 3, kMax},
      {"9223372036854775.807", 3, kMax},
      {"9223372036854775.806", 3, kMax - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " scale " << c.scale);
    EXPECT_EQ(ZORSample::convertStringValueToInt(c.text, c.scale), c.value);
  }
  // Null text converts to 0.
  EXPECT_EQ(ZORSample::convertStringValueToInt(nullptr, 3), 0);
}

// convertStringValueToDouble gives 0 for text that is not a number and for null.
// convertPerfLoadValue splits "total/count" into two doubles and sets both to 0 when given null.
TEST(SampleText, DoubleAndPerfLoadConverters) {
  EXPECT_EQ(ZORSample::convertStringValueToDouble("2.5"), 2.5);
  EXPECT_EQ(ZORSample::convertStringValueToDouble("x"), 0.0);
  EXPECT_EQ(ZORSample::convertStringValueToDouble(nullptr), 0.0);
  double total = -1, count = -1;
  ZORSample::convertPerfLoadValue("7.5/4", total, count);
  EXPECT_EQ(total, 7.5);
  EXPECT_EQ(count, 4.0);
  ZORSample::convertPerfLoadValue(nullptr, total, count);
  EXPECT_EQ(total, 0.0);
  EXPECT_EQ(count, 0.0);
}

}  // namespace
