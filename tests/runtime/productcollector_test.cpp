// The product-event collector with a recording emitter: the split of a
// message text, the recent and pending lists, the retry and its order.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ProductEventSample.h"
#include "runtime/TraceUnits.h"
#include "runtime/services_fixture.h"

namespace {

using servicestest::Push;
using servicestest::RecordingEmitter;

// Each test gets a fresh collector whose pushes go to a RecordingEmitter. ZORLock::init runs
// before the emitter is installed.
class Collector : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    emitter_.install(collector_);
  }
  void post(const std::string& text, const char* file = "runtime/Log.cpp") {
    collector_.postProductEvent(file, "ZORTest::post", 7, &time_, 2, text.c_str());
  }
  // The descriptions of the recent records, oldest first.
  std::vector<std::string> recent() {
    std::vector<std::string> descriptions;
    // Walks the recent list oldest first and collects only the descriptions.
    collector_.forEachRecentSample(
        [&](const ZORProductEventSample& s) { descriptions.push_back(s.msgDesc()); });
    return descriptions;
  }
  static std::vector<std::string> descriptions(const std::vector<Push>& pushes) {
    std::vector<std::string> out;
    for (const Push& push : pushes) out.push_back(push.description);
    return out;
  }

  std::tm time_{7, 5, 9, 8, 11, 126, 0, 0, 0, 0, nullptr};  // 8 December 2026, 09:05:07
  ZORProductEventCollector collector_;
  RecordingEmitter emitter_;
};

TEST_F(Collector, TextSplitsIntoIdAndDescriptionReadingOnlyWithinIt) {
  const std::string blankless20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string accent = "ABCDEFGHIJKLMN\xC3\xA9xyz";  // the 15th byte starts a character
  // The cases show these split rules. If byte 9 is a blank, the id is the first nine bytes;
  // otherwise it ends at the first blank. With no blank, the id takes at most 15 bytes, cut back
  // to the start of a character, and the rest becomes the description with no byte lost. One blank
  // after the id is skipped, so a trailing blank leaves an empty description.
  const struct {
    std::string text;
    const char* id;
    const char* description;
  } cases[] = {
      {"ZORA0017I Application server server1 is now active.", "ZORA0017I",
       "Application server server1 is now active."},
      {"ZORA 00017 first blank at 4", "ZORA", "00017 first blank at 4"},
      {"AB CDEFGH rest", "AB CDEFGH", "rest"},  // a blank at 9 beats an earlier one
      {"AB CDEFGHIJ rest", "AB", "CDEFGHIJ rest"},
      {"", "", ""},
      {"ZORA0017I", "ZORA0017I", ""},
      {"ZORA0017I ", "ZORA0017I", ""},
      {"SHORT", "SHORT", ""},
      {"EXACTLY15BYTES!", "EXACTLY15BYTES!", ""},
      {blankless20, "ABCDEFGHIJKLMNO", "PQRST"},  // no byte lost behind the id
      {accent, "ABCDEFGHIJKLMN", "\xC3\xA9xyz"},
  };
  for (const auto& c : cases) {
    emitter_.clear();
    post(c.text);
    const auto pushes = emitter_.pushes();
    ASSERT_EQ(pushes.size(), 1u) << c.text;
    EXPECT_EQ(pushes[0].id, c.id) << c.text;
    EXPECT_EQ(pushes[0].description, c.description) << c.text;
  }
  emitter_.clear();
  // Null file, function, time and text are accepted and produce an empty id and file.
  collector_.postProductEvent(nullptr, nullptr, 1, nullptr, 0, nullptr);
  ASSERT_EQ(emitter_.pushes().size(), 1u);
  EXPECT_EQ(emitter_.pushes()[0].id, "");
  EXPECT_EQ(emitter_.pushes()[0].file, "");
}

TEST_F(Collector, RecordCarriesTheCallersPlaceAndTheBaseNameOfItsFile) {
  // The file is reduced to its base name without extension: directories and a leading ./ are
  // removed, and a name with no dot stays whole.
  post("ZORA0002E text", "appserver/sub/ZORAppServer.cpp");
  post("ZORA0002E text", "./x.cpp");
  post("ZORA0002E text", "zorcagfr");
  const auto pushes = emitter_.pushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].file, "ZORAppServer");
  EXPECT_EQ(pushes[1].file, "x");
  EXPECT_EQ(pushes[2].file, "zorcagfr");
  EXPECT_EQ(pushes[0].function, "ZORTest::post");
  EXPECT_EQ(pushes[0].line, 7);
  EXPECT_EQ(pushes[0].severity, 2);
  std::string stamp;
  collector_.forEachRecentSample([&](const ZORProductEventSample& s) { stamp = s.timeStamp(); });
  // The stamp is built from the tm fields. tm_year 126 appears as 126 and tm_mon 11 as the
  // one-based 12, followed by day, hour, minute and second in two digits each and three trailing
  // zeros.
  EXPECT_EQ(stamp, "1261208090507000");
}

TEST_F(Collector, LongDescriptionKeepsItsStartCutOnACharacterBoundary) {
  // 3000 bytes of two-byte characters after the id: byte 1023 would split one.
  std::string text = "ZORA0079E ";
  while (text.size() < 3000) text += "\xC3\xA9";
  post(text);
  const auto pushes = emitter_.pushes();
  ASSERT_EQ(pushes.size(), 1u);
  const std::string& description = pushes[0].description;
  // The description starts at byte 10, after the id and its blank. A 1023-byte cut would end
  // inside a two-byte character, so it stops at 1022.
  EXPECT_EQ(description.size(), 1022u);
  EXPECT_EQ(description, text.substr(10, 1022));
}

TEST_F(Collector, RecentListKeepsTheNewestUpToTheMaximum) {
  // Twenty-one posts into the default maximum of 20 drop event 1, the oldest.
  for (int n = 1; n <= 21; ++n) post("ZORA0001I event " + std::to_string(n));
  auto kept = recent();
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "event 2");
  EXPECT_EQ(kept.back(), "event 21");

  // Trimming stops one below the new maximum, going from 20 down to 4, so the next post brings the
  // count back to 5.
  collector_.setMaxSamples(5);  // trims while it holds the maximum or more
  EXPECT_EQ(recent().size(), 4u);
  post("ZORA0001I event 22");
  EXPECT_EQ(recent().size(), 5u);

  // A maximum of zero or below keeps no recent records, yet every event is still pushed.
  collector_.setMaxSamples(0);
  EXPECT_TRUE(recent().empty());
  post("ZORA0001I event 23");
  EXPECT_TRUE(recent().empty());
  EXPECT_EQ(emitter_.pushes().size(), 23u);  // still pushed
  collector_.setMaxSamples(-4);
  post("ZORA0001I event 24");
  EXPECT_TRUE(recent().empty());
}

// Every agent message a peer causes lands in the recent list: a configured
// maximum past the ceiling does not let it grow past the ceiling.
TEST_F(Collector, RecentListStaysWithinTheCeilingWhateverTheMaximum) {
  RAS1_Capture capture;
  // The request is clamped to MaxSamplesCeiling and traced. The 50 posts past the ceiling then
  // evict the oldest records.
  collector_.setMaxSamples(2000000000);
  EXPECT_EQ(collector_.getMaxSamples(), ZORProductEventCollector::MaxSamplesCeiling);
  EXPECT_TRUE(capture.contains("Maximum of 2000000000 recent product events is held to 10000"));
  for (int i = 0; i < ZORProductEventCollector::MaxSamplesCeiling + 50; ++i) post("ZORA0001I event " + std::to_string(i));
  EXPECT_EQ(collector_.recentCount(), static_cast<std::size_t>(ZORProductEventCollector::MaxSamplesCeiling));
  EXPECT_EQ(recent().back(), "event " + std::to_string(ZORProductEventCollector::MaxSamplesCeiling + 49));
}

TEST_F(Collector, RefusedPushesWaitInOrderAndOnlyTheBoundDropsThem) {
  // An answer of 45 counts as a refusal, so each refused event is queued as pending.
  emitter_.answer(45);
  for (int n = 1; n <= 101; ++n) post("ZORA0001I event " + std::to_string(n));
  // The pending queue holds at most 100, so the 101st refusal drops event 1.
  EXPECT_EQ(collector_.pendingCount(), 100u);
  EXPECT_EQ(recent().size(), 20u);  // the originals are kept all the same
  EXPECT_TRUE(emitter_.pushes().empty());

  emitter_.answer(0);
  // Once pushes succeed, a new post first retries the pending queue in order and then pushes
  // itself, giving events 2 to 102.
  post("ZORA0001I event 102");
  EXPECT_EQ(collector_.pendingCount(), 0u);
  std::vector<std::string> expected;
  for (int n = 2; n <= 102; ++n) expected.push_back("event " + std::to_string(n));
  EXPECT_EQ(descriptions(emitter_.pushes()), expected);
}

TEST_F(Collector, FailingRetryStopsAtTheFirstRefusal) {
  emitter_.answer(45);
  for (int n = 1; n <= 3; ++n) post("ZORA0001I event " + std::to_string(n));
  int calls = 0;
  // Wraps the recorder so that the second push is refused while the others pass through.
  collector_.setEmitter([&](const ZORProductEventSample& s) -> unsigned {
    if (++calls == 2) return 45;
    return emitter_(s);
  });
  emitter_.answer(0);
  // The retry returns the first refusal's code and stops there: event 1 is pushed, and events 2
  // and 3 stay pending in order.
  EXPECT_EQ(collector_.releasePendingSamples(), 45u);
  EXPECT_EQ(descriptions(emitter_.pushes()), std::vector<std::string>{"event 1"});
  EXPECT_EQ(collector_.pendingCount(), 2u);
  // The next retry sends both on the wrapper's third and fourth calls, which pass, and returns 0.
  EXPECT_EQ(collector_.releasePendingSamples(), 0u);
  EXPECT_EQ(descriptions(emitter_.pushes()),
            (std::vector<std::string>{"event 1", "event 2", "event 3"}));
  EXPECT_EQ(collector_.releasePendingSamples(), 0u);  // nothing left
}

TEST_F(Collector, NewEventQueuesBehindPendingOnesWhenTheRetryFails) {
  emitter_.answer(45);
  post("ZORA0001I old");
  // The two attempts are the first push of old and then its retry. Because the retry fails, the
  // new sample is queued behind old without being tried, and the refusal code is returned.
  EXPECT_EQ(collector_.insertSample(new ZORProductEventSample()), 45u);
  EXPECT_EQ(emitter_.attempts(), 2);  // the retry of "old" only; the new one was not tried
  EXPECT_EQ(collector_.pendingCount(), 2u);
}

TEST_F(Collector, WithoutAnEmitterEveryPushSucceeds) {
  // With no emitter, every push counts as accepted, so nothing is ever pending.
  ZORProductEventCollector bare;
  bare.postProductEvent("f.cpp", "f", 1, nullptr, 0, "ZORA0001I started");
  EXPECT_EQ(bare.pendingCount(), 0u);
  EXPECT_EQ(bare.recentCount(), 1u);
  EXPECT_EQ(bare.getMaxSamples(), ZORProductEventCollector::DefaultMaxSamples);
}

// A walker's callback that posts (as a message issued from it would) must
// not change the list being walked.
TEST_F(Collector, PostingFromAWalkOrAPushPostsNothing) {
  post("ZORA0001I first");
  int visited = 0;
  // A post from inside the walk is dropped, not appended, so the walk visits one record and the
  // list stays unchanged.
  collector_.forEachRecentSample([&](const ZORProductEventSample&) {
    ++visited;
    post("ZORA0001I from the walk");
  });
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(recent(), std::vector<std::string>{"first"});

  int pushes = 0;
  // A post made during a push is dropped in the same way, so only the second event is recorded and
  // pushed.
  collector_.setEmitter([&](const ZORProductEventSample&) -> unsigned {
    ++pushes;
    post("ZORA0001I from the push");
    return 0;
  });
  post("ZORA0001I second");
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(recent(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(Collector, ConcurrentPostsKeepEveryEventAndTheBounds) {
  emitter_.answer(45);
  std::vector<std::thread> threads;
  // Four threads post 60 refused events each, 240 in all. The bounds still hold at 100 pending and
  // 20 recent.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int n = 0; n < 60; ++n) post("ZORA0001I concurrent");
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(collector_.pendingCount(), 100u);
  EXPECT_EQ(collector_.recentCount(), 20u);
  emitter_.answer(0);
  // The retry then pushes all 100 held events.
  EXPECT_EQ(collector_.releasePendingSamples(), 0u);
  EXPECT_EQ(emitter_.pushes().size(), 100u);
}

TEST_F(Collector, DetailTraceShowsThePrintableEvent) {
  RAS1_FlagsScope detail(ZORTraceUnit::ProductEvents, RAS1_DETAIL);
  RAS1_Capture capture;
  // This byte pair is not valid UTF-8. The detail trace shows the undecodable byte as <errC3> and
  // keeps the rest of the text.
  post("ZORA0017I Application server s\xC3\x28 is now active.");
  EXPECT_TRUE(
      capture.contains("Product Event: ZORA0017I Application server s<errC3>( is now active."));
}

}  // namespace
