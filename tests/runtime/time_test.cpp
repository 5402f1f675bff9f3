#include "runtime/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"

namespace {

constexpr std::uint64_t Offset = ZORTime::UnixEpochOffset;

// Sets TZ for the scope and puts the previous zone back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      had_ = true;
      previous_ = old;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_) ::setenv("TZ", previous_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool had_ = false;
  std::string previous_;
};

std::string ctText(const ZORTime& t, int size = 17) {
  char area[32];
  std::memset(area, '#', sizeof area);
  area[sizeof area - 1] = '\0';
  t.getCTTime(area, size);
  return area;
}

const std::string Untouched(31, '#');

struct JavaRow {
  std::int64_t ms;
  std::uint64_t unixSeconds;
  const char* display;
  const char* text;
};

// Java milliseconds, the Unix seconds they stand for, and the UTC forms.
const JavaRow UtcRows[] = {
    {0, 0, "01/01/1970 00:00:00", "0700101000000000"},
    {-1, 0, "01/01/1970 00:00:00", "0700101000000000"},  // truncated toward zero
    {-1999, static_cast<std::uint64_t>(-1), "12/31/1969 23:59:59", "0691231235959000"},
    {921542399000, 921542399, "03/15/1999 23:59:59", "0990315235959000"},
    {1151740800000, 1151740800, "07/01/2006 08:00:00", "1060701080000000"},
    {1151740800999, 1151740800, "07/01/2006 08:00:00", "1060701080000000"},
    // The second a 32-bit count since 1901 would wrap to 0.
    {2117514496000, 2117514496, "02/06/2037 06:28:16", "1370206062816000"},
    {3155760000000, 3155760000, "01/01/2070 00:00:00", "1700101000000000"},
};

TEST(Time, JavaTimeInUtc) {
  ZoneScope zone("UTC0");
  for (const auto& row : UtcRows) {
    ZORTime t;
    EXPECT_EQ(&t.convertFromJavaTime(row.ms), &t);
    EXPECT_EQ(t.value(), Offset + row.unixSeconds) << row.ms;
    EXPECT_EQ(t.asString(), row.display) << row.ms;
    EXPECT_EQ(ctText(t), row.text) << row.ms;
  }
  EXPECT_EQ(ZORTime().convertFromJavaTime(2117514496000).value(), std::uint64_t{1} << 32);
}

// Reading the text back gives the same time, 1970 and 2070 alike.
TEST(Time, TimeTextRoundTripsInUtc) {
  ZoneScope zone("UTC0");
  for (const auto& row : UtcRows) {
    ZORTime t(12345);
    t.convertFromCTTime(row.text);
    EXPECT_EQ(t.value(), Offset + row.unixSeconds) << row.text;
    EXPECT_EQ(ctText(t), row.text);
  }
}

// Java time is UTC: the local zone changes the display, never the count.
TEST(Time, JavaTimeUnderDaylightSaving) {
  ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
  ZORTime summer;
  summer.convertFromJavaTime(1151755200000);  // 1 July 2006 12:00:00 UTC
  EXPECT_EQ(summer.value(), Offset + 1151755200);
  EXPECT_EQ(summer.asString(), "07/01/2006 08:00:00");
  EXPECT_EQ(ctText(summer), "1060701080000000");
  tm fields;
  summer.extract(&fields);
  EXPECT_GT(fields.tm_isdst, 0);

  ZORTime winter;
  winter.convertFromJavaTime(1137326400000);  // 15 January 2006 12:00:00 UTC
  EXPECT_EQ(winter.value(), Offset + 1137326400);
  EXPECT_EQ(winter.asString(), "01/15/2006 07:00:00");
}

// The zone's own rules decide whether a local text is daylight time.
TEST(Time, TimeTextTakenInTheLocalZone) {
  ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
  ZORTime t;
  t.convertFromCTTime("1060701080000000");
  EXPECT_EQ(t.value(), Offset + 1151755200);
  t.convertFromCTTime("1060115070000000");
  EXPECT_EQ(t.value(), Offset + 1137326400);
  EXPECT_EQ(ctText(t), "1060115070000000");
}

// The same times asked again, in another zone and back, while other threads
// convert times of their own: each answer is the zone's own, however the
// conversions are kept. The two eastern zones share their names and offsets
// and differ only in when daylight-saving time starts.
TEST(Time, TimeTextFollowsTheZoneForTheSameTime) {
  const ZORTime july(Offset + 1151755200);   // 1 July 2006 12:00:00 UTC
  const ZORTime march(Offset + 1142856000);  // 20 March 2006 12:00:00 UTC
  const struct {
    const char* zone;
    const char* july;
    const char* march;
  } rounds[] = {{"UTC0", "1060701120000000", "1060320120000000"},
                {"EST5EDT,M3.2.0,M11.1.0", "1060701080000000", "1060320080000000"},
                {"EST5EDT,M4.1.0,M10.5.0", "1060701080000000", "1060320070000000"},
                {"UTC0", "1060701120000000", "1060320120000000"},
                {"JST-9", "1060701210000000", "1060320210000000"}};
  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int i = 0; i < 3; ++i)
    others.emplace_back([&stop, i] {
      std::uint64_t s = Offset + 1000000000 + static_cast<std::uint64_t>(i);
      while (!stop.load()) {
        char area[17];
        ZORTime(s).getCTTime(area, sizeof area);
        ZORTime(s + 86400 * 180).getCTTime(area, sizeof area);
        ++s;
      }
    });
  for (const auto& round : rounds) {
    ZoneScope zone(round.zone);
    // Each round starts with the time the round before ended with.
    for (const ZORTime* t : {&march, &july, &march}) {
      const char* expected = t == &july ? round.july : round.march;
      EXPECT_EQ(ctText(*t), expected) << round.zone;
      EXPECT_EQ(ctText(*t, 10), std::string(expected, 9)) << round.zone;
    }
  }
  stop.store(true);
  for (std::thread& thread : others) thread.join();
}

TEST(Time, MalformedTimeTextGivesNoTime) {
  ZoneScope zone("UTC0");
  const char* texts[] = {
      "106070108000000",   // 15 characters
      "",
      "1a60701080000000",  // non-digits where fields are read
      "1060701 80000000",
      "-060701080000000",
      "10607010800x0000",
      "1061301080000000",  // month 13
      "1060001080000000",  // month 0
      "1060700080000000",  // day 0
      "1060732080000000",  // day 32
      "1060701240000000",  // hour 24
      "1060701086000000",  // minute 60
      "1060701080060000",  // second 60
      "0000101000000000",  // 1900: before the count begins
      "0010101000000000",  // 1 January 1901 00:00:00 UTC is the count 0
  };
  for (const char* text : texts) {
    RAS1_Capture cap;
    ZORTime t(777);
    t.convertFromCTTime(text);
    EXPECT_EQ(t.value(), 0u) << '"' << text << '"';
    if (std::strlen(text) >= 16) {
      EXPECT_TRUE(cap.contains("does not name a time")) << text;
    }
  }
  ZORTime t(777);
  t.convertFromCTTime(nullptr);
  EXPECT_EQ(t.value(), 0u);
  // The milliseconds are not read, so anything may stand there.
  t.convertFromCTTime("1060701080000abc");
  EXPECT_EQ(t.value(), Offset + 1151740800);
  t.convertFromCTTime("00101010000010000000");  // longer texts read their first 16
  EXPECT_EQ(t.value(), 1u);
}

TEST(Time, TimeTextOutputArea) {
  ZoneScope zone("UTC0");
  const ZORTime t = ZORTime().convertFromJavaTime(1151740800000);
  EXPECT_EQ(ctText(t, 10), "106070108");
  EXPECT_EQ(ctText(t, 1), "");
  EXPECT_EQ(ctText(t, 16), "106070108000000");
  EXPECT_EQ(ctText(t, 30), "1060701080000000");
  EXPECT_EQ(ctText(t, 0), Untouched);
  EXPECT_EQ(ctText(t, -5), Untouched);
  EXPECT_EQ(ctText(ZORTime(), 17), Untouched);
  t.getCTTime(nullptr, 17);
}

// A count the C library cannot split reads as zeroed fields, with a line
// saying so, and gives no time text.
TEST(Time, TimeTheCLibraryCannotSplit) {
  ZoneScope zone("UTC0");
  const ZORTime absurd(std::numeric_limits<std::uint64_t>::max() / 2);
  RAS1_Capture cap;
  tm fields;
  std::memset(&fields, 0x5A, sizeof fields);
  absurd.extract(&fields);
  EXPECT_EQ(fields.tm_year, 0);
  EXPECT_EQ(fields.tm_mday, 0);
  EXPECT_EQ(fields.tm_hour, 0);
  EXPECT_TRUE(cap.contains("Unable to convert time"));
  EXPECT_EQ(ctText(absurd), Untouched);
  EXPECT_EQ(absurd.asString(), "01/00/1900 00:00:00");
}

// Every 64-bit Java value converts without undefined behaviour; the far ends
// still give a 16-digit text.
TEST(Time, ExtremeJavaValues) {
  ZoneScope zone("UTC0");
  for (std::int64_t ms : {INT64_MAX, INT64_MIN, INT64_MIN + 1, std::int64_t{-2177452800000}}) {
    ZORTime t;
    t.convertFromJavaTime(ms);
    EXPECT_EQ(t.value(), Offset + static_cast<std::uint64_t>(ms / 1000)) << ms;
    EXPECT_FALSE(t.asString().empty());
    const std::string text = ctText(t);
    if (t.value() == 0) continue;
    EXPECT_EQ(text.size(), 16u) << ms;
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << ms;
  }
}

TEST(Time, Difference) {
  ZoneScope zone("UTC0");
  ZORTime nine, ten;
  nine.convertFromCTTime("1060701090000000");
  ten.convertFromCTTime("1060701100000000");
  EXPECT_EQ(ten - nine, 3600);
  EXPECT_EQ(nine - ten, -3600);
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  EXPECT_EQ(ZORTime(wrap + 5) - ZORTime(wrap - 5), 10);
}

TEST(Time, NowCountsFrom1901) {
  const auto before = Offset + static_cast<std::uint64_t>(std::time(nullptr));
  const auto now = ZORTime::now().value();
  const auto after = Offset + static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(Time, DumpFlagTracesConversions) {
  ZoneScope zone("UTC0");
  {
    RAS1_FlagsScope flags("ZORCTIME", RAS1_ERROR);
    RAS1_Capture cap;
    ZORTime t;
    t.convertFromJavaTime(1151740800000);
    ctText(t);
    t.convertFromCTTime("1060701080000000");
    EXPECT_TRUE(cap.texts("ZORCTIME").empty());
  }
  RAS1_FlagsScope flags("ZORCTIME", 0xFF);
  RAS1_Capture cap;
  ZORTime t;
  t.convertFromJavaTime(1151740800000);
  EXPECT_TRUE(cap.contains("JAVA Time arg : 1151740800000"));
  EXPECT_TRUE(cap.contains("Converted Time : 07/01/2006 08:00:00"));
  cap.clear();
  ctText(t);
  // The conversion's own fields and the display text's, though the same
  // time was converted before the flag was set: nothing is skipped.
  std::size_t fieldDumps = 0;
  for (const std::string& text : cap.texts("ZORCTIME"))
    if (text.find("struct tm:") != std::string::npos) ++fieldDumps;
  EXPECT_EQ(fieldDumps, 2u);
  EXPECT_TRUE(cap.contains("Time : 07/01/2006 08:00:00"));
  EXPECT_TRUE(cap.contains("CT Time : 1060701080000000"));
  cap.clear();
  t.convertFromCTTime("0990315235959000");
  EXPECT_TRUE(cap.contains("CT Time : 0990315235959000"));
  EXPECT_TRUE(cap.contains("Converted Time : 03/15/1999 23:59:59"));
}

}  // namespace
