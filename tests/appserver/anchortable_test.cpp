// The anchor table and the server's filing, aging and roll-up over it:
// walking order, bounds, the per-server cap, removal by time and totals, and
// the long pool names its resources carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/MemoryHandBack.h"
#include "appserver/ShortNameList.h"
#include "model/ContainerAnchors.h"
#include "model/KeyValueBaseSample.h"
#include "model/ServerResourceAnchors.h"
#include "runtime/HeapBlocks.h"
#include "runtime/Time.h"
#include "samples/AppServerSample.h"
#include "samples/EJBSamples.h"
#include "samples/RegisterSampleTypes.h"
#include "samples/ThreadPoolSample.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/model/AnchorSpread.h"
#include "tests/support/ScriptedCollector.h"
#include "tests/transport/HeapBytes.h"
#include "transport/Buffer.h"
#include "transport/StringAbbreviationSample.h"

namespace {

using apptest::ServerWorld;

TEST(AnchorTable, WalksTypesInOrderAndInsertionOrderWithin) {
  ZORResourceAnchorTable table;
  ZORResourceAnchorTableIterator empty(table);
  EXPECT_EQ(empty(), nullptr);
  EXPECT_EQ(empty.key(), nullptr);
  std::vector<ZORResourceAnchor*> added = {new ZORServletAnchor("h", "a", "s1", "", 1), new ZOREJBAnchor("c", "b1"),
                                           new ZORServletAnchor("h", "a", "s2", "", 1), new ZOREJBAnchor("c", "b2")};
  for (ZORResourceAnchor* anchor : added) ASSERT_EQ(table.insert(anchor), anchor);
  ZORResourceAnchorTableIterator walk(table);
  std::vector<ZORResourceAnchor*> order;
  while (ZORResourceAnchor* anchor = walk()) order.push_back(anchor);
  EXPECT_EQ(order, (std::vector<ZORResourceAnchor*>{added[1], added[3], added[0], added[2]}));
  EXPECT_EQ(walk.key(), nullptr);
  walk.reset();
  const ZOREJBAnchor probe("c", "b2");
  EXPECT_EQ(walk.findNext(&probe), added[3]);
  EXPECT_EQ(table.find(&probe), added[3]);
  table.destroyAll();
}

TEST(AnchorTable, TypesOutsideTheTableAndTheCapInsertNothing) {
  ZORResourceAnchorTable table(2);
  ZORResourceAnchor outside(82, "x");
  ZORResourceAnchor negative(-1, "x");
  ZORResourceAnchor pseudo(997, "");
  EXPECT_EQ(table.insert(&outside), nullptr);
  EXPECT_EQ(table.insert(&negative), nullptr);
  EXPECT_EQ(table.find(&pseudo), nullptr);
  EXPECT_TRUE(table.anchorsOfType(997).empty());
  auto* a = new ZORThreadPoolAnchor("a", 0);
  auto* b = new ZORThreadPoolAnchor("b", 0);
  ZORThreadPoolAnchor c("c", 0);
  EXPECT_EQ(table.insert(a), a);
  EXPECT_EQ(table.insert(b), b);
  EXPECT_EQ(table.insert(&c), nullptr);
  EXPECT_EQ(table.size(), 2u);
  table.destroyAll();
}

TEST(AnchorTable, CollidingHashesStillFindEveryAnchor) {
  ZORResourceAnchorTable table;
  for (int i = 0; i < 500; ++i)
    ASSERT_NE(table.insert(new ZOREJBAnchor("container", ("bean" + std::to_string(i)).c_str())), nullptr);
  for (int i = 0; i < 500; ++i) {
    const ZOREJBAnchor probe("container", ("bean" + std::to_string(i)).c_str());
    const ZORResourceAnchor* found = table.find(&probe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getResourceName(), probe.getResourceName());
  }
  table.destroyAll();
}

// Every class with more than one anchor a server, 10,000 anchors each with
// the names a peer might pick: sequential, alike (every text key the same,
// so the anchor's own hash of two texts is 0), colliding (the same first and
// last four bytes, numbers whose own hash is one value) and random. The
// table keeps them all apart, and no lookup walks far from its home cell:
// with the anchor's own hash as the bucket, alike and colliding names put
// all 10,000 on one run.
TEST(AnchorTable, EveryClassSpreadsWhateverNamesAPeerPicks) {
  constexpr std::size_t Count = 10000;
  using anchorspread::Names;
  for (const anchorspread::Maker& maker : anchorspread::makers()) {
    for (const Names names : {Names::Sequential, Names::Alike, Names::Colliding, Names::Random}) {
      SCOPED_TRACE(std::string(maker.name) + ", " + anchorspread::nameOf(names));
      ZORResourceAnchorTable table;
      ZORSample::SampleType type = 0;
      for (std::size_t i = 0; i < Count; ++i) {
        ZORResourceAnchor* anchor = maker.make(anchorspread::keysOf(names, i));
        type = anchor->getSampleType();
        ASSERT_EQ(table.insert(anchor), anchor) << i;
      }
      EXPECT_LT(table.longestProbe(type), 100u);
      for (std::size_t i = 0; i < Count; i += 997) {
        const std::unique_ptr<ZORResourceAnchor> probe(maker.make(anchorspread::keysOf(names, i)));
        EXPECT_EQ(table.anchorsOfType(type)[i], table.find(probe.get())) << i;
      }
      table.destroyAll();
    }
  }
}

// A pattern walk that skips anchors by key fingerprints hands out exactly
// what the plain walk (every anchor of the type asked with doesItMatch)
// hands out, in the same order: for every class whose text keys it knows,
// every combination of wildcard keys, anchors of another class in the same
// type (which the base rule may still match), and fingerprints cut to one
// bit, so that nearly all of them collide.
TEST(AnchorTable, FingerprintWalksGiveExactlyThePlainWalk) {
  std::mt19937 random(20261212);
  const std::vector<std::string> stored = {"", "a", "b", "ab"};
  const std::vector<std::string> asked = {"a", "b", "ab", "zz"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto summary = [&](bool pattern) -> std::uint32_t {
    const std::uint32_t values[] = {1, 2, ZORAnySummaryKey};
    return values[random() % (pattern ? 3 : 2)];
  };
  // Texts in the order of the class's text keys; a pattern leaves the unset
  // ones empty (match-any).
  using Build = std::function<ZORResourceAnchor*(const std::vector<std::string>&, bool)>;
  struct Kind {
    const char* name;
    int keys;
    Build build;
  };
  const std::vector<Kind> kinds = {
      {"servlet", 4,
       [&](const std::vector<std::string>& t, bool p) -> ZORResourceAnchor* {
         return new ZORServletAnchor(t[3], t[0], t[1], t[2], summary(p));
       }},
      {"application", 2,
       [&](const std::vector<std::string>& t, bool p) -> ZORResourceAnchor* {
         return new ZORApplicationAnchor(t[1], t[0], summary(p));
       }},
      {"ejb", 2,
       [](const std::vector<std::string>& t, bool) -> ZORResourceAnchor* { return new ZOREJBAnchor(t[1], t[0]); }},
      {"ejb method", 3,
       [](const std::vector<std::string>& t, bool) -> ZORResourceAnchor* {
         return new ZOREJBMethodAnchor(t[1], t[0], t[2]);
       }},
      {"thread pool", 1,
       [&](const std::vector<std::string>& t, bool p) -> ZORResourceAnchor* {
         return new ZORThreadPoolAnchor(t[0], summary(p));
       }},
      // No class test: as a stored anchor among servlets the base rule
      // matches a servlet pattern by type and name.
      {"plain of the servlet type", 1,
       [](const std::vector<std::string>& t, bool) -> ZORResourceAnchor* {
         return new ZORResourceAnchor(9, t[0]);
       }},
  };
  for (const unsigned bits : {32u, 1u}) {
    SCOPED_TRACE(bits);
    ZORResourceAnchorTable table;
    table.setFingerprintBits(bits);
    for (int i = 0; i < 3000; ++i) {
      const Kind& kind = kinds[random() % kinds.size()];
      std::vector<std::string> texts;
      for (int k = 0; k < kind.keys; ++k) texts.push_back(pick(stored));
      ZORResourceAnchor* anchor = kind.build(texts, false);
      if (!table.insert(anchor)) delete anchor;
    }
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      for (unsigned set = 0; set < (1u << kind.keys); ++set) {
        for (int round = 0; round < 8; ++round) {
          std::vector<std::string> texts;
          for (int k = 0; k < kind.keys; ++k) texts.push_back(set & (1u << k) ? pick(asked) : std::string());
          const std::unique_ptr<ZORResourceAnchor> pattern(kind.build(texts, true));
          std::vector<ZORResourceAnchor*> plain;
          for (ZORResourceAnchor* anchor : table.anchorsOfType(pattern->getSampleType()))
            if (anchor->doesItMatch(*pattern)) plain.push_back(anchor);
          std::vector<ZORResourceAnchor*> skipping;
          table.forEachMatch(*pattern, [&](ZORResourceAnchor* anchor) { skipping.push_back(anchor); });
          ASSERT_EQ(skipping, plain) << "keys set " << set << " round " << round;
        }
      }
    }
    table.destroyAll();
  }
}

// Removal erases a few anchors from the index one by one and rebuilds it
// when many go: either way the survivors keep their order, are found, and
// walk by pattern; the removed are gone from every view.
// Every sample class of the type table, its anchor looked up by the sample's
// key texts and by the anchor it builds: the same stored anchor, or none,
// every time. Texts include empty ones, ones that differ only past 16 and
// past 64 bytes, and ones whose anchor hash collides (same first and last
// four bytes); numbers include the match-any summary key and an absent key.
TEST(AnchorTable, LookupByKeyTextsFindsWhatTheBuiltAnchorFinds) {
  const std::string longBase(64, 'w');
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "Pool1",
                                          "abcdXXwxyz",
                                          "abcdYYwxyz",
                                          "0123456789abcdefA",
                                          "0123456789abcdefB",
                                          longBase + "1",
                                          longBase + "2",
                                          "default_host"};
  const std::vector<long long> numbers = {-1, 0, 1, 2, 0xFFFFFFFFLL};
  std::mt19937 random(24);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int described = 0;
  int hits = 0;
  for (const ZORSampleTypeRow& row : zorSampleTypeRows()) {
    ZORResourceAnchorTable table;
    // Fills a sample's string keys and its key-bearing numbers at random;
    // -1 leaves a number absent.
    auto makeSample = [&]() {
      std::unique_ptr<ZORSample> sample(row.create());
      const int count = sample->getNumStringKeys();
      std::vector<int> keys(static_cast<std::size_t>(std::max(count, 0)));
      if (count > 0) sample->stringKeys(keys.data());
      for (int key : keys) sample->saveStringData(key, texts[pick(texts.size())].c_str());
      // Keeping a decoded string stores what copying its C text stores.
      std::unique_ptr<ZORSample> kept(row.create());
      for (int key : keys) {
        std::string text = texts[pick(texts.size())] + std::string(1, '\0') + "0123456789abcdefgh";
        if (pick(2) == 0) text = text.substr(0, text.find('\0'));
        sample->saveStringData(key, text.c_str());
        kept->takeStringData(key, std::string(text));
      }
      for (int key : keys) EXPECT_EQ(kept->getStringData(key), sample->getStringData(key)) << "type " << row.type;
      for (int key : keys) sample->saveStringData(key, texts[pick(texts.size())].c_str());
      // A lent text is the text getStringData gives.
      for (int key : keys)
        if (const std::string* lent = sample->getStringRef(key)) {
          EXPECT_EQ(*lent, sample->getStringData(key)) << "type " << row.type << " key " << key;
        }
      for (unsigned key : {4U, 17U, 272U, 700U, 833U, 1061U, 1076U}) {
        const long long value = numbers[pick(numbers.size())];
        if (value >= 0) sample->saveNumericData(key, value);
      }
      return sample;
    };
    for (int i = 0; i < 200; ++i) {
      std::unique_ptr<ZORSample> sample = makeSample();
      std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
      if (anchor && table.insert(anchor.get())) anchor.release();
    }
    for (int i = 0; i < 400; ++i) {
      std::unique_ptr<ZORSample> sample = makeSample();
      ZORAnchorKeys keys;
      if (!sample->getAnchorKeys(keys)) continue;
      ++described;
      std::unique_ptr<ZORResourceAnchor> anchor(sample->getResourceAnchor());
      ASSERT_TRUE(anchor) << "type " << row.type;
      ZORResourceAnchor* expected = table.find(anchor.get());
      EXPECT_EQ(table.find(keys), expected) << "type " << row.type << " sample " << i;
      if (expected) ++hits;
      // The keys describe exactly the anchor the sample builds.
      EXPECT_EQ(keys.classId, anchor->isA()) << "type " << row.type;
      EXPECT_EQ(keys.sampleType, anchor->getSampleType()) << "type " << row.type;
      ZORAnchorKeys own;
      ASSERT_TRUE(zorAnchorKeysOf(*anchor, own)) << "type " << row.type;
      EXPECT_EQ(zorAnchorKeysDigest(keys), zorAnchorKeysDigest(own)) << "type " << row.type;
      EXPECT_TRUE(zorAnchorHasKeys(*anchor, keys)) << "type " << row.type;
      // Equality alone, as if every stored anchor's hash collided with it.
      for (const ZORResourceAnchor* stored : table.anchorsOfType(keys.sampleType))
        ASSERT_EQ(zorAnchorHasKeys(*stored, keys), stored->isEqual(anchor.get())) << "type " << row.type;
    }
    table.destroyAll();
  }
  EXPECT_GT(described, 2000);
  EXPECT_GT(hits, described / 4);
}

TEST(AnchorTable, KeysDescribingNothingFindNothing) {
  ZORResourceAnchorTable table;
  ASSERT_TRUE(table.insert(new ZORThreadPoolAnchor("", 0)));
  ZORAnchorKeys none;
  EXPECT_EQ(table.find(none), nullptr);
  ZORAnchorKeys outside;
  outside.classId = ZORThreadPoolAnchor::ClassId;
  outside.sampleType = 82;
  EXPECT_EQ(table.find(outside), nullptr);
  ZORAnchorKeys pool = outside;
  pool.sampleType = 73;
  EXPECT_NE(table.find(pool), nullptr);
  // Another class with the same keys is another anchor.
  pool.classId = ZORJ2CPoolAnchor::ClassId;
  EXPECT_EQ(table.find(pool), nullptr);
  table.destroyAll();
}

// The table's arrays and index are charged the blocks they take, and give
// them back with the anchors: a removal keeping a tenth cuts them, and
// emptied by destroyAll or by removal, the table leaves the allocator where
// it started.
TEST(AnchorTable, BlocksAreChargedAsHeldAndFreedWithTheAnchors) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  constexpr int kAnchors = 100'000;
  // The first round builds what stays once (HeapBytes.h).
  for (const int round : {1, 2, 3}) {
    const bool byRemoval = round == 3;
    SCOPED_TRACE(std::string(byRemoval ? "removeIf" : "destroyAll") + " round " + std::to_string(round));
    const std::size_t heapStart = zortest::heapBytesInUse();
    ZORResourceAnchorTable table;
    zortest::onItsOwnThread([&] {
      std::vector<ZORResourceAnchor*> anchors;
      anchors.reserve(kAnchors);
      for (int i = 0; i < kAnchors; ++i)
        anchors.push_back(new ZORServletAnchor("host", "app", ("servlet" + std::to_string(i)).c_str(), "/jsp", 1));
      const std::size_t heapAnchors = zortest::heapBytesInUse();
      for (ZORResourceAnchor* anchor : anchors) ASSERT_EQ(table.insert(anchor), anchor);
      const std::size_t blocks = zortest::heapBytesInUse() - heapAnchors;
      const std::size_t perAnchor = (heapAnchors - heapStart) / kAnchors;
      std::vector<ZORResourceAnchor*>().swap(anchors);
      EXPECT_EQ(table.account().bytes(), table.blockBytes());  // the anchors were charged nothing of their own
      EXPECT_GE(table.blockBytes(), blocks * 3 / 4) << "held " << blocks;
      EXPECT_LE(table.blockBytes(), blocks * 5 / 4) << "held " << blocks;
      // Whatever the removals give back waits for the prompt hand-back.
      const std::size_t charged = table.account().bytes();
      const std::size_t waitingBefore = ZORMemoryHandBack::waiting();

      int at = 0;
      table.removeIf(9, [&](const ZORResourceAnchor*) { return at++ % 10 != 0; });
      ASSERT_EQ(table.size(), static_cast<std::size_t>(kAnchors / 10));
      const std::size_t kept = zortest::heapBytesInUse() - heapStart - table.size() * perAnchor;
      EXPECT_LT(table.blockBytes(), blocks / 4);
      EXPECT_GE(table.blockBytes(), kept * 3 / 4) << "held " << kept;
      EXPECT_LE(table.blockBytes(), kept * 5 / 4) << "held " << kept;

      if (byRemoval)
        table.removeIf(9, [](const ZORResourceAnchor*) { return true; });
      else
        table.destroyAll();
      EXPECT_EQ(table.account().bytes(), 0u);
      EXPECT_EQ(table.blockBytes(), 0u);
      EXPECT_EQ(ZORMemoryHandBack::waiting() - waitingBefore, charged);
    });
    if (round != 1) {
      EXPECT_LE(zortest::heapBytesInUse(), heapStart + 4096);
    }
  }
}

// Removals of less than a quarter at a time, again and again, cut the
// blocks too: the table keeps no more than a few times what its survivors
// need, and still finds each of them.
TEST(AnchorTable, RepeatedSmallRemovalsCutTheBlocksToo) {
  ZORResourceAnchorTable table;
  constexpr int kAnchors = 10'000;
  for (int i = 0; i < kAnchors; ++i)
    ASSERT_NE(table.insert(new ZORServletAnchor("host", "app", ("servlet" + std::to_string(i)).c_str(), "/jsp", 1)),
              nullptr);
  for (int round = 0; round < 15; ++round) {
    int at = 0;
    table.removeIf(9, [&](const ZORResourceAnchor*) { return at++ % 5 == 0; });
  }
  ASSERT_LT(table.size(), 500u);
  EXPECT_LE(table.blockBytes(), 300 * table.size());
  EXPECT_EQ(table.account().bytes(), table.blockBytes());
  for (ZORResourceAnchor* anchor : table.anchorsOfType(9)) EXPECT_EQ(table.find(anchor), anchor);
  table.destroyAll();
}

// Each growth is drawn before its block is taken: a table stopped at the
// byte budget never holds more than the budget.
TEST(AnchorTable, GrowthPastTheByteBudgetIsRefusedBeforeItIsTaken) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  ASSERT_EQ(ZORResourceAnchorTable::bytesInUse(), 0u);
  constexpr std::size_t kBudget = 1u << 20;
  ZORResourceAnchorTable::setMaxAnchorBytesTotal(kBudget);
  {
    ZORResourceAnchorTable table;
    std::vector<ZORResourceAnchor*> anchors;
    for (int i = 0; i < 20'000; ++i)
      anchors.push_back(new ZORServletAnchor("host", "app", ("servlet" + std::to_string(i)).c_str(), "/jsp", 1));
    const std::size_t heapBefore = zortest::heapBytesInUse();
    std::size_t most = 0;
    ZORResourceAnchorTable::Refusal why = ZORResourceAnchorTable::Taken;
    std::size_t inserted = 0;
    for (ZORResourceAnchor* anchor : anchors) {
      if (!table.insert(anchor, &why)) break;
      ++inserted;
      most = std::max(most, zortest::heapBytesInUse() - heapBefore);
    }
    EXPECT_EQ(why, ZORResourceAnchorTable::PastByteBudget);
    EXPECT_GT(inserted, 4'000u);
    EXPECT_LE(table.account().bytes(), kBudget);
    EXPECT_LE(zortest::heapBytesInUse() - heapBefore, kBudget);
    EXPECT_LE(most, kBudget);
    for (std::size_t i = inserted; i < anchors.size(); ++i) delete anchors[i];
    table.destroyAll();
  }
  ZORResourceAnchorTable::setMaxAnchorBytesTotal(ZORResourceAnchorTable::kMaxAnchorBytesTotal);
}

TEST(AnchorTable, RemovalKeepsIndexSequenceAndFingerprintsInStep) {
  for (const int every : {1, 2, 3, 4, 5, 50}) {
    SCOPED_TRACE(every);
    ZORResourceAnchorTable table;
    std::vector<ZORResourceAnchor*> survivors;
    for (int i = 0; i < 400; ++i) {
      auto* anchor = new ZORServletAnchor("host", ("app" + std::to_string(i % 4)).c_str(),
                                          ("servlet" + std::to_string(i)).c_str(), "/jsp", 1);
      ASSERT_EQ(table.insert(anchor), anchor);
      if (i % every != 0) survivors.push_back(anchor);
    }
    int at = 0;
    const std::size_t removed = table.removeIf(9, [&](const ZORResourceAnchor*) { return at++ % every == 0; });
    EXPECT_EQ(removed, 400 - survivors.size());
    EXPECT_EQ(table.size(), survivors.size());
    EXPECT_EQ(table.anchorsOfType(9), survivors);
    for (int i = 0; i < 400; ++i) {
      const ZORServletAnchor probe("host", ("app" + std::to_string(i % 4)).c_str(),
                                   ("servlet" + std::to_string(i)).c_str(), "/jsp", 1);
      EXPECT_EQ(table.find(&probe) != nullptr, i % every != 0) << i;
    }
    const ZORServletAnchor app1("", "app1", "", "", ZORAnySummaryKey);
    std::vector<ZORResourceAnchor*> walked;
    table.forEachMatch(app1, [&](ZORResourceAnchor* anchor) { walked.push_back(anchor); });
    std::vector<ZORResourceAnchor*> expected;
    for (ZORResourceAnchor* anchor : survivors)
      if (anchor->getResourceName() == "app1") expected.push_back(anchor);
    EXPECT_EQ(walked, expected);
    // One by one, in a scrambled order: the rest are found after each.
    std::mt19937 random(every);
    std::vector<ZORResourceAnchor*> left = survivors;
    while (!left.empty()) {
      const std::size_t at = random() % left.size();
      const ZORServletAnchor probe("host", left[at]->getResourceName().c_str(),
                                   static_cast<ZORServletAnchor*>(left[at])->getServletName().c_str(), "/jsp", 1);
      table.removeAndDestroy(&probe);
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_EQ(table.size(), left.size());
      for (ZORResourceAnchor* anchor : left) ASSERT_EQ(table.find(anchor), anchor);
    }
    EXPECT_EQ(table.find(&app1), nullptr);
    table.destroyAll();
  }
}

// A sample whose anchor is missing or of a type no table holds.
class OddSample : public ZORSample {
 public:
  explicit OddSample(SampleType anchorType) : anchorType_(anchorType) {}
  SampleType getSampleType() const override { return 9; }
  ZORResourceAnchor* getResourceAnchor() const override {
    return anchorType_ < 0 ? nullptr : new ZORResourceAnchor(anchorType_, "odd");
  }

 private:
  SampleType anchorType_;
};

class ServerAnchors : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    // Drop lines of earlier tests do not hold this one's back.
    ZORResourceAnchorTable::endDropMinutes();
  }

  std::size_t linesWith(const std::string& text) {
    std::size_t lines = 0;
    for (const std::string& line : capture_.texts())
      if (line.find(text) != std::string::npos) ++lines;
    return lines;
  }

  ZORApplicationServer* build(const char* name = "server1") {
    ZORReturnCode rc;
    ZORApplicationServer* server = ZORApplicationServer::buildNew(name, "/opt/s", "/w", nullptr, "hxs6", "en_US",
                                                                  nullptr, ZORApplicationServerBase::SupportedServer, 0,
                                                                  ZORApplicationServerBase::NotActive, rc, nullptr);
    registry_->defineNewAppServer(server, false);
    return server;
  }

  static ZORSample* pool(const char* name, std::int64_t ageSeconds) {
    ZORSample* sample = ZORSample::buildFromType(73);
    sample->saveStringData(1295, name);
    sample->saveNumericData(92, 1);
    sample->setSampleTime(ZORTime::now().value() - static_cast<std::uint64_t>(ageSeconds));
    return sample;
  }

  static std::size_t count(ZORApplicationServer* server, int type) {
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
    return server->getAnchorTable().anchorsOfType(type).size();
  }

  // A server whose collector is connected: its resources are never given
  // back to the others.
  ZORApplicationServer* connected(const char* name, std::int64_t pid) {
    zortest::PingFields fields;
    fields.name = name;
    fields.root = std::string("/opt/") + name;
    fields.pid = pid;
    collectors_.push_back(connect(fields));
    return adopt();
  }
  static void fill(ZORApplicationServer* server, const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) server->saveSample(pool((prefix + std::to_string(i)).c_str(), 0), 0, 1);
  }

  std::vector<std::unique_ptr<zortest::ScriptedCollector>> collectors_;
};

TEST_F(ServerAnchors, SamplesWithoutAStorableAnchorAreDropped) {
  ZORApplicationServer* server = build();
  server->saveSample(new OddSample(-1), 0, 1);
  server->saveSample(new OddSample(997), 0, 1);
  server->saveSample(new OddSample(82), 0, 1);
  EXPECT_EQ(server->getAnchorTable().size(), 0u);
  EXPECT_TRUE(capture_.contains("has no anchor: dropped"));
  EXPECT_TRUE(capture_.contains("cannot be stored: dropped"));
}

// A collector can send new resources past the cap with every batch: one
// line a minute, then a count.
TEST_F(ServerAnchors, TheCapDropsNewResourcesWithOneTraceAMinuteAndACount) {
  ZORApplicationServer* server = build();
  server->getAnchorTable().setMaxAnchors(2);
  unsigned batch = 7;
  for (const char* name : {"a", "b", "c", "d"}) server->saveSample(pool(name, 0), 0, batch);
  server->saveSample(pool("a", 0), 0, batch);
  for (const char* name : {"e", "f", "g", "h"}) server->saveSample(pool(name, 0), 0, ++batch);
  EXPECT_EQ(count(server, 73), 2u);
  // The lists keep to the same cap.
  for (const char* name : {"A", "B", "C", "D"}) {
    server->AddEnvVariable(new ZOREnvVariableSample(name, "1", ZOREnvVariableSample::CollectorVariable));
    server->AddJVMProperty(new ZORHXSJavaProperty(name, "1"));
  }
  EXPECT_EQ(server->envVariableCount(), 2u);
  EXPECT_EQ(server->jvmPropertyCount(), 2u);
  EXPECT_EQ(linesWith("holds 2 anchors: new resources dropped"), 1u);
  EXPECT_EQ(linesWith("keeps 2 "), 1u);
  ZORResourceAnchorTable::endDropMinutes();
  EXPECT_EQ(linesWith("5 more new resources were dropped at an application server's cap"), 1u);
  EXPECT_EQ(linesWith("3 more environment variables or JVM properties were dropped"), 1u);
}

// The process budget lowered for one test, as a test lowers the server cap.
class LoweredBudget {
 public:
  explicit LoweredBudget(std::size_t budget) { ZORResourceAnchorTable::setMaxAnchorsTotal(budget); }
  ~LoweredBudget() { ZORResourceAnchorTable::setMaxAnchorsTotal(ZORResourceAnchorTable::kMaxAnchorsTotal); }
  LoweredBudget(const LoweredBudget&) = delete;
  LoweredBudget& operator=(const LoweredBudget&) = delete;
};

TEST_F(ServerAnchors, PastTheProcessBudgetNewResourcesAreDroppedAndKnownOnesUpdate) {
  // Every server of earlier tests has given its share back.
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(1000);
  ZORApplicationServer* first = connected("server1", 4001);
  ASSERT_NE(first, nullptr);
  ZORApplicationServer* second = build("server2");
  for (int i = 0; i < 600; ++i) first->saveSample(pool(std::string("a").append(std::to_string(i)).c_str(), 0), 0, 1);
  for (int i = 0; i < 600; ++i) second->saveSample(pool(std::string("b").append(std::to_string(i)).c_str(), 0), 0, 2);
  EXPECT_EQ(count(first, 73), 600u);
  EXPECT_EQ(count(second, 73), 400u);
  EXPECT_EQ(ZORResourceAnchorTable::budgetInUse(), 1000u);
  // The lists draw on the same budget.
  second->AddEnvVariable(new ZOREnvVariableSample("PATH", "/bin", ZOREnvVariableSample::CollectorVariable));
  second->AddJVMProperty(new ZORHXSJavaProperty("java.home", "/jvm"));
  EXPECT_EQ(second->envVariableCount(), 0u);
  EXPECT_EQ(second->jvmPropertyCount(), 0u);
  // A known resource still takes its new sample.
  const auto lastOfFirst = [&] {
    ZORAutoLock hold(second->getAnchorLock(), ZORLock::Shared);
    const auto& anchors = second->getAnchorTable().anchorsOfType(73);
    return anchors.empty() ? nullptr : anchors.front()->getLastSample();
  };
  // The stored sample is a copy of what came (made in kept memory), so it
  // is told by what it carries.
  const ZORSample* before = lastOfFirst();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->getNumericData(92), 1);
  ZORSample* update = pool("b0", 0);
  update->saveNumericData(92, 2);
  second->saveSample(update, 0, 3);
  ASSERT_NE(lastOfFirst(), nullptr);
  EXPECT_EQ(lastOfFirst()->getNumericData(92), 2);
  std::size_t traces = 0;
  for (const std::string& text : capture_.texts())
    if (text.find("budget of 1000 anchors") != std::string::npos) {
      ++traces;
      EXPECT_NE(text.find("server2"), std::string::npos) << text;
    }
  EXPECT_EQ(traces, 1u);
  // What the first server lets go, the second may take.
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Exclusive);
    first->getAnchorTable().destroyAll();
  }
  second->saveSample(pool("b600", 0), 0, 4);
  second->AddEnvVariable(new ZOREnvVariableSample("PATH", "/bin", ZOREnvVariableSample::CollectorVariable));
  EXPECT_EQ(count(second, 73), 401u);
  EXPECT_EQ(second->envVariableCount(), 1u);
  EXPECT_EQ(ZORResourceAnchorTable::budgetInUse(), 402u);
}

class LoweredByteBudget {
 public:
  explicit LoweredByteBudget(std::size_t bytes) { ZORResourceAnchorTable::setMaxAnchorBytesTotal(bytes); }
  ~LoweredByteBudget() { ZORResourceAnchorTable::setMaxAnchorBytesTotal(ZORResourceAnchorTable::kMaxAnchorBytesTotal); }
  LoweredByteBudget(const LoweredByteBudget&) = delete;
  LoweredByteBudget& operator=(const LoweredByteBudget&) = delete;
};

class SharedBudget : public ServerAnchors {};

TEST_F(SharedBudget, AServerWithinItsShareGetsTheRoomOfServersWithoutACollector) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);  // a share of 10
  ZORApplicationServer* first = connected("server1", 4001);
  ZORApplicationServer* second = connected("server2", 4002);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  fill(first, "a", 1500);
  fill(second, "b", 1100);
  EXPECT_EQ(count(second, 73), 1060u);
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 2560u);

  // While every other server is connected, a new one still stores its
  // share past the budget, and no more.
  ZORApplicationServer* third = build("server3");
  fill(third, "c", 12);
  EXPECT_EQ(count(third, 73), 10u);
  EXPECT_EQ(count(first, 73), 1500u);
  EXPECT_EQ(count(second, 73), 1060u);

  // The second's collector goes: its resources make the next one's room.
  second->shutdownSocket();
  ASSERT_FALSE(second->isConnectedWithProfiler());
  ZORApplicationServer* fourth = build("server4");
  fill(fourth, "d", 10);
  EXPECT_EQ(count(fourth, 73), 10u);
  EXPECT_EQ(count(second, 73), 0u);
  EXPECT_EQ(count(first, 73), 1500u);
  EXPECT_EQ(count(third, 73), 10u);
  EXPECT_LE(ZORResourceAnchorTable::budgetInUse(), 2560u);
  EXPECT_EQ(linesWith("Application server server2 has no collector: its 1060 resources are given back"), 1u);
  // What it gave back is learned again at its next collection.
  second->saveSample(pool("b0", 0), 0, 2);
  EXPECT_EQ(count(second, 73), 1u);
}

// A collector fills its lists past its share while the process has room,
// then goes: what its lists hold is given back as its resources are, and
// cleared anyway when a collector of that server is adopted again.
TEST_F(SharedBudget, AServerWithoutACollectorGivesBackItsListsToo) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);  // a share of 10
  ZORApplicationServer* first = connected("server1", 4001);
  ZORApplicationServer* second = connected("server2", 4002);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (int i = 0; i < 1280; ++i) {
    const std::string name = std::string("N").append(std::to_string(i));
    first->AddEnvVariable(new ZOREnvVariableSample(name.c_str(), "1", ZOREnvVariableSample::CollectorVariable));
    first->AddJVMProperty(new ZORHXSJavaProperty(name.c_str(), "1"));
  }
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 2560u);

  // While its collector is there, the other stores its share only.
  fill(second, "b", 20);
  EXPECT_EQ(count(second, 73), 10u);
  EXPECT_EQ(first->envVariableCount(), 1280u);

  first->shutdownSocket();
  ASSERT_FALSE(first->isConnectedWithProfiler());
  fill(second, "c", 100);
  EXPECT_EQ(count(second, 73), 110u);
  EXPECT_EQ(first->envVariableCount(), 0u);
  EXPECT_EQ(first->jvmPropertyCount(), 0u);
  EXPECT_EQ(first->getAnchorTable().account().count(), 0u);
  EXPECT_EQ(first->getAnchorTable().account().bytes(), 0u);
}

// The index by name keeps a copy of each name: an entry counts its name
// twice, and a replacement only what its value changes.
// An environment variable or JVM property is charged what its lists keep
// for it, as the heap sees it: the entry, its texts, and the index's node
// with its copy of the name.
TEST_F(SharedBudget, AListEntryCountsWhatItKeeps) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  ZORApplicationServer* first = build("server1");
  ASSERT_NE(first, nullptr);
  const ZORResourceAnchorTable::Account& account = first->getAnchorTable().account();
  const std::size_t before = account.bytes();
  constexpr int kEntries = 500;
  // The first round builds what stays once (HeapBytes.h).
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round);
    const std::size_t heapBefore = zortest::heapBytesInUse();
    zortest::onItsOwnThread([&] {
      for (int i = 0; i < kEntries; ++i) {
        const std::string name = std::to_string(i) + std::string(200, 'n');
        first->AddEnvVariable(new ZOREnvVariableSample(name.c_str(), "vv", ZOREnvVariableSample::CollectorVariable));
        first->AddJVMProperty(new ZORHXSJavaProperty(name.c_str(), std::string(40, 'v').c_str()));
      }
      const std::size_t held = zortest::heapBytesInUse() - heapBefore;
      const std::size_t charged = account.bytes() - before;
      EXPECT_GE(charged, held * 3 / 4) << "held " << held;
      EXPECT_LE(charged, held * 5 / 4) << "held " << held;
      // A value replaced by a shorter one gives back its block.
      const std::string name0 = "0" + std::string(200, 'n');
      first->AddJVMProperty(new ZORHXSJavaProperty(name0.c_str(), ""));
      EXPECT_EQ(account.bytes() - before, charged - ZORHeapBlocks::ofText(40));
      first->ClearEnvVariables();
      first->ClearJVMProperties();
      EXPECT_EQ(account.bytes(), before);
    });
    // Cleared, the lists keep no bucket array of what they held.
    if (round == 2) {
      EXPECT_LE(zortest::heapBytesInUse(), heapBefore + 1024);
    }
  }
}

TEST_F(SharedBudget, LongNamesStopAtTheByteBudgetAndAServerWithinItsShareStillStores) {
  ASSERT_EQ(ZORResourceAnchorTable::bytesInUse(), 0u);
  constexpr std::size_t kBudget = 256 * 16384;  // a share of 16 KiB, some twenty small resources
  LoweredByteBudget budget(kBudget);
  ZORApplicationServer* first = connected("server1", 4001);
  ASSERT_NE(first, nullptr);
  first->AddEnvVariable(new ZOREnvVariableSample("P", "v", ZOREnvVariableSample::CollectorVariable));
  const std::string longName(65536, 'x');
  fill(first, longName, 100);
  const std::size_t stored = count(first, 73);
  EXPECT_GT(stored, 10u);
  EXPECT_LT(stored, 100u);
  EXPECT_LE(ZORResourceAnchorTable::bytesInUse(), kBudget);
  EXPECT_EQ(linesWith("budget of 4194304 bytes of resources: new resources of application server server1 dropped"), 1u);

  // Known resources take samples of their size; a larger value is dropped.
  ZORSample* update = pool((longName + "0").c_str(), 0);
  update->saveNumericData(92, 2);
  first->saveSample(update, 0, 2);
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Shared);
    EXPECT_EQ(first->getAnchorTable().anchorsOfType(73).front()->getLastSample()->getNumericData(92), 2);
  }
  const std::string longValue(4 * longName.size(), 'y');
  first->AddEnvVariable(new ZOREnvVariableSample("P", longValue.c_str(), ZOREnvVariableSample::CollectorVariable));
  const ZOREnvVariableSample* kept = first->findEnvVariable("P", ZOREnvVariableSample::CollectorVariable);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->getValue().size(), 1u);
  EXPECT_LE(ZORResourceAnchorTable::bytesInUse(), kBudget);

  // A server within its share stores whatever the first holds.
  ZORApplicationServer* second = build("server2");
  fill(second, "b", 10);
  EXPECT_EQ(count(second, 73), 10u);
  // The bytes go back with the resources.
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Exclusive);
    first->getAnchorTable().destroyAll();
  }
  first->ClearEnvVariables();
  EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), second->getAnchorTable().account().bytes());
}

// What the stored resources of one type hold, as their table charges them.
std::size_t heldBy(ZORApplicationServer* server, int type) {
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  std::size_t bytes = 0;
  for (const ZORResourceAnchor* anchor : server->getAnchorTable().anchorsOfType(type)) bytes += anchor->heldBytes();
  return bytes + server->getAnchorTable().blockBytes();
}

// A failure-details (53) or environment-variable (55) sample of resource id
// with its text (1064, 871).
ZORSample* detailed(int type, int id, const std::string& text) {
  ZORSample* sample = ZORSample::buildFromType(type);
  if (type == 53) {
    sample->saveNumericData(4, 4001);
    sample->saveNumericData(1061, id);
    sample->saveStringData(1064, text.c_str());
  } else {
    sample->saveNumericData(833, id);
    sample->saveStringData(870, ("VAR" + std::to_string(id)).c_str());
    sample->saveStringData(871, text.c_str());
  }
  sample->setSampleTime(ZORTime::now().value());
  return sample;
}

// Stored resources are charged what they hold on the heap: each anchor with
// its keys, its last sample and (for interval samples) its historical copy,
// and its place in its table.
TEST_F(SharedBudget, StoredResourcesAreChargedWhatTheyHold) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  agent_->set_.setHistoricalCollection("ALL");
  struct Case {
    int type;
    std::size_t text;
  } cases[] = {{73, 20}, {73, 300}, {53, 40}, {55, 20}};
  constexpr int kResources = 4000;
  int server = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " with texts of " + std::to_string(c.text));
    ZORApplicationServer* stored = build(("server" + std::to_string(++server)).c_str());
    const std::size_t chargedBefore = stored->getAnchorTable().account().bytes();
    const std::size_t heapBefore = zortest::heapBytesInUse();
    for (int i = 0; i < kResources; ++i) {
      const std::string text = std::to_string(i) + std::string(c.text, 'r');
      stored->saveSample(c.type == 73 ? pool(text.c_str(), 0) : detailed(c.type, i, text), 0, 1);
    }
    const std::size_t held = zortest::heapBytesInUse() - heapBefore;
    const std::size_t charged = stored->getAnchorTable().account().bytes() - chargedBefore;
    ASSERT_EQ(count(stored, c.type), static_cast<std::size_t>(kResources));
    EXPECT_GE(charged, held * 3 / 4) << "held " << held << ", charged " << charged;
    EXPECT_LE(charged, held * 5 / 4) << "held " << held << ", charged " << charged;
    ZORAutoLock hold(stored->getAnchorLock(), ZORLock::Exclusive);
    stored->getAnchorTable().destroyAll();
  }
}

// A collector may send each resource twice in one batch: a long text, then
// the same keys and none. The merge keeps the text (and, for an interval
// sample, its historical copy): the resource is charged for what it keeps,
// so growth stops at the byte budget with its trace line.
TEST_F(SharedBudget, ResourcesSentTwiceInABatchAreChargedWhatTheyKeep) {
  agent_->set_.setHistoricalCollection("ALL");
  constexpr std::size_t kBudget = 256 * 4096;  // a share of 4 KiB
  LoweredByteBudget budget(kBudget);
  const std::string text(16384, 't');
  unsigned collection = 1;
  for (const int type : {53, 55}) {
    SCOPED_TRACE(type);
    ZORResourceAnchorTable::endDropMinutes();
    ASSERT_EQ(ZORResourceAnchorTable::bytesInUse(), 0u);
    const std::string name = "server" + std::to_string(type);
    ZORApplicationServer* server = build(name.c_str());
    for (int poll = 0; poll < 4; ++poll, ++collection) {
      ZORApplicationServerBase::SampleList batch;
      for (int i = 0; i < 20; ++i) {
        batch.emplace_back(detailed(type, poll * 20 + i, text));
        batch.emplace_back(detailed(type, poll * 20 + i, ""));
      }
      server->saveReceivedSamples(batch, nullptr, collection);
    }
    EXPECT_GT(count(server, type), 10u);
    EXPECT_LE(heldBy(server, type), kBudget);
    EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), heldBy(server, type));
    EXPECT_EQ(linesWith("budget of 1048576 bytes of resources: new resources of application server " + name), 1u);
    {
      ZORAutoLock hold(server->getAnchorLock(), ZORLock::Exclusive);
      server->getAnchorTable().destroyAll();
    }
  }
}

// A sample decoded from the body a hostile collector sends: a sample of
// this type with these string fields, any bytes, in this order.
ZORSample* decoded(int type, const std::vector<std::pair<int, std::string>>& fields) {
  const std::unique_ptr<ZORSample> empty(ZORSample::buildFromType(type));
  empty->saveNumericData(92, 1);
  empty->saveNumericData(833, 1);
  empty->setSampleTime(ZORTime::now().value());
  ZORBuffer buffer;
  empty->stream(buffer);
  std::string body = buffer.bytes();
  for (const auto& [key, text] : fields) {
    const std::size_t at = body.size();
    body.resize(at + ZORBuffer::StringFieldHeaderSize + text.size());
    ZORBuffer::putStringField(body.data() + at, key, text.data(), static_cast<std::uint32_t>(text.size()));
  }
  ZORBuffer frame(body);
  return dynamic_cast<ZORSample*>(ZORTransportableData::buildFromBuffer(frame));
}

// Stored resources and list entries filed from padded and repeated fields,
// and from abbreviations sent padded: charged what they keep, and keeping
// no block of the padding.
TEST_F(SharedBudget, PaddedAndRepeatedTextsAreStoredAtTheirOwnSize) {
  if (!zortest::heapCountersWork()) GTEST_SKIP() << "no heap counters in this build";
  const std::string pad(65536, 'p');
  const auto zeroPadded = [&pad](const std::string& text) { return text + std::string(1, '\0') + pad; };
  struct Case {
    const char* what;
    int type;
    std::function<std::vector<std::pair<int, std::string>>(int)> fields;
  } cases[] = {
      {"pool names padded after a zero byte", 7,
       [&](int i) { return std::vector<std::pair<int, std::string>>{{8, zeroPadded("jdbc/pool-" + std::to_string(1000000000 + i))}}; }},
      {"environment variable names sent padded, then short", 55,
       [&](int i) {
         return std::vector<std::pair<int, std::string>>{
             {870, zeroPadded("V" + std::to_string(i))}, {870, "V" + std::to_string(i)}, {871, pad}, {871, "1"}};
       }},
      {"abbreviations sent padded, expanded", 7,
       [&](int i) { return std::vector<std::pair<int, std::string>>{{8, zeroPadded("#" + std::to_string(i))}}; }},
  };
  constexpr int kResources = 200;
  int serverNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZORApplicationServer* server = build(("server" + std::to_string(++serverNumber)).c_str());
    server->setStatus(ZORApplicationServerBase::Active);
    for (int i = 0; i < kResources; ++i) {
      ZORStringAbbreviationSample definition;
      definition.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, std::string("#").append(std::to_string(i)).c_str());
      definition.saveStringData(ZORStringAbbreviationSample::FullStringKey,
                                ("jdbc/abbreviated-pool-" + std::to_string(1000000000 + i)).c_str());
      server->saveStringAbbreviationSample(definition);
    }
    const std::size_t chargedBefore = server->getAnchorTable().account().bytes();
    const std::size_t heapBefore = zortest::heapBytesInUse();
    ZORApplicationServerBase::SampleList batch;
    for (int i = 0; i < kResources; ++i) batch.emplace_back(decoded(c.type, c.fields(i)));
    server->saveReceivedSamples(batch, nullptr, 1);
    batch.clear();
    const std::size_t held = zortest::heapBytesInUse() - heapBefore;
    const std::size_t charged = server->getAnchorTable().account().bytes() - chargedBefore;
    EXPECT_EQ(count(server, c.type), static_cast<std::size_t>(kResources));
    EXPECT_GE(charged, held * 3 / 4) << "held " << held << ", charged " << charged;
    EXPECT_LE(charged, held * 5 / 4) << "held " << held << ", charged " << charged;
    EXPECT_LT(held / kResources, pad.size() / 16) << "the padding's block is kept";
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Exclusive);
    server->getAnchorTable().destroyAll();
  }
}

// A history request of a resource whose samples are not interval samples
// keeps a copy of its last sample: the copy is charged, and one past the
// byte budget is not kept.
TEST_F(SharedBudget, HistoryCopiesAreChargedAndStopAtTheByteBudget) {
  agent_->set_.setHistoricalCollection("ALL");
  constexpr std::size_t kBudget = 256 * 4096;
  LoweredByteBudget budget(kBudget);
  ZORApplicationServer* server = build();
  server->setStatus(ZORApplicationServerBase::Active);
  const std::string text(16384, 'v');
  for (int i = 0; i < 40; ++i) server->saveSample(detailed(55, i, text), 0, 1);
  ASSERT_EQ(count(server, 55), 40u);
  const std::size_t before = ZORResourceAnchorTable::bytesInUse();
  ASSERT_EQ(before, heldBy(server, 55));
  int calls = 0;
  auto callback = [](ZORSampleCallbackParms* parms, const void*, const ZORApplicationServerBase*) -> unsigned {
    ++*reinterpret_cast<int*>(parms);
    return 0;
  };
  const ZORHXSEnvVarsAnchor all(0, "");
  server->returnSamples(callback, reinterpret_cast<ZORSampleCallbackParms*>(&calls), &all, 1);
  EXPECT_EQ(calls, 40);
  EXPECT_GT(ZORResourceAnchorTable::bytesInUse(), before);
  EXPECT_LE(heldBy(server, 55), kBudget);
  EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), heldBy(server, 55));
  EXPECT_EQ(linesWith("history copies of application server server1 dropped"), 1u);
  // Every resource still answers current requests with its last sample.
  calls = 0;
  server->returnSamples(callback, reinterpret_cast<ZORSampleCallbackParms*>(&calls), &all, 0);
  EXPECT_EQ(calls, 40);
}

// The server is itself the anchor of its own samples; they are charged like
// any resource's.
TEST_F(SharedBudget, TheServersOwnSampleIsCharged) {
  constexpr std::size_t kBudget = 256 * 4096;
  LoweredByteBudget budget(kBudget);
  ZORApplicationServer* server = build();
  const auto own = [](const std::string& text) {
    auto* sample = new ZORAppServerSample();
    sample->saveStringData(5, "server1");
    sample->saveStringData(436, text.c_str());
    return sample;
  };
  server->saveSample(own(std::string(1000, 'a')), 0, 1);
  server->saveSample(own(""), 0, 1);
  EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), server->heldBytes());
  EXPECT_GE(server->heldBytes(), 1000u);
  // Past the budget, a larger sample leaves the stored one in place.
  server->saveSample(own("b"), 0, 2);
  server->saveSample(own(std::string(2 * kBudget, 'c')), 0, 3);
  ASSERT_NE(server->getLastSample(), nullptr);
  EXPECT_EQ(server->getLastSample()->getStringData(436), "b");
  EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), server->heldBytes());
  EXPECT_EQ(linesWith("larger samples of application server server1 dropped"), 1u);
}

// Servers that filled a budget and left make room for a server far past its
// share: a draw refused at either budget asks them first, then tries again.
TEST_F(SharedBudget, AServerPastItsShareGetsTheRoomOfServersThatLeft) {
  struct Case {
    const char* budget;
    std::size_t anchors;   // the process budgets for the case
    std::size_t bytes;
    std::size_t nameLength;
    int eachLeaving;       // resources each leaving server sends
    int stayer;            // and the server that stays
  };
  const Case cases[] = {
      // A share of 10 anchors; the second server is refused past the budget
      // before the two leave.
      {"anchors", 2560, ZORResourceAnchorTable::kMaxAnchorBytesTotal, 4, 1300, 2000},
      // A share of 4 KiB; each resource holds a few KiB of names and texts.
      {"bytes", ZORResourceAnchorTable::kMaxAnchorsTotal, 256 * 4096, 1000, 400, 300},
  };
  std::int64_t pid = 4100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
    ASSERT_EQ(ZORResourceAnchorTable::bytesInUse(), 0u);
    LoweredBudget anchors(c.anchors);
    LoweredByteBudget bytes(c.bytes);
    const std::string tag = std::string(c.budget) + "-";
    ZORApplicationServer* first = connected((tag + "leaving1").c_str(), ++pid);
    ZORApplicationServer* second = connected((tag + "leaving2").c_str(), ++pid);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string padding(c.nameLength, 'n');
    fill(first, "a" + padding, c.eachLeaving);
    fill(second, "b" + padding, c.eachLeaving);
    // The budget is full: the second was refused.
    ASSERT_LT(count(second, 73), static_cast<std::size_t>(c.eachLeaving));

    first->shutdownSocket();
    second->shutdownSocket();
    ZORApplicationServer* stayer = connected((tag + "stayer").c_str(), ++pid);
    ASSERT_NE(stayer, nullptr);
    fill(stayer, "c" + padding, c.stayer);
    EXPECT_EQ(count(stayer, 73), static_cast<std::size_t>(c.stayer));
    EXPECT_LE(ZORResourceAnchorTable::budgetInUse(), c.anchors);
    EXPECT_LE(ZORResourceAnchorTable::bytesInUse(), c.bytes);
    EXPECT_EQ(linesWith("Application server " + tag + "leaving1 has no collector"), 1u);

    for (ZORApplicationServer* server : {first, second, stayer}) {
      ZORAutoLock hold(server->getAnchorLock(), ZORLock::Exclusive);
      server->getAnchorTable().destroyAll();
    }
    ZORResourceAnchorTable::endDropMinutes();
  }
}

// A server whose collector the test plays: the give-back's looks are
// counted, and onLook (when set) answers them.
class WatchedServer : public ZORApplicationServer {
 public:
  using ZORApplicationServer::ZORApplicationServer;
  int isConnectedWithProfiler() const override {
    looks.fetch_add(1);
    return onLook ? onLook() : 0;
  }
  mutable std::atomic<int> looks{0};
  std::function<int()> onLook;
};

class GiveBack : public SharedBudget {
 protected:
  WatchedServer* watched(const char* name) {
    auto* server = new WatchedServer(name, (std::string("/opt/") + name).c_str(), "/w", nullptr, "hxs6", "en_US",
                                     nullptr, ZORApplicationServerBase::SupportedServer, nullptr, 0);
    EXPECT_EQ(server->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1), 0u);
    registry_->defineNewAppServer(server, false);
    return server;
  }
  static bool holds(ZORApplicationServer* server, const std::string& name) {
    ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : server->getAnchorTable().anchorsOfType(73))
      if (anchor->getResourceName() == name) return true;
    return false;
  }
};

// A batch past the budget while nothing can be given back does not walk the
// registry for every refused resource; a collector that leaves makes the
// next refused draw look again.
TEST_F(GiveBack, RefusedDrawsLookAgainOnlyOnceACollectorLeaves) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);
  WatchedServer* idle = watched("idle");
  ZORApplicationServer* busy = connected("server1", 4201);
  ZORApplicationServer* leaving = connected("server2", 4202);
  ASSERT_NE(busy, nullptr);
  ASSERT_NE(leaving, nullptr);
  fill(busy, "a", 2560);
  const int before = idle->looks.load();
  fill(busy, "more", 200);
  EXPECT_EQ(count(busy, 73), 2560u);
  // One walk, more only if the test itself took over a second.
  EXPECT_GE(idle->looks.load() - before, 1);
  EXPECT_LT(idle->looks.load() - before, 20);

  leaving->shutdownSocket();
  const int afterLeaving = idle->looks.load();
  fill(busy, "again", 1);
  EXPECT_GE(idle->looks.load() - afterLeaving, 1);
  EXPECT_EQ(count(busy, 73), 2560u);
}

// Resources a server without a collector files after a walk found nothing
// are found by the next refused draw at once, not a second later.
TEST_F(GiveBack, ResourcesFiledWithoutACollectorAreFoundByTheNextRefusal) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);  // a share of 10
  ZORApplicationServer* busy = connected("server1", 4401);
  ASSERT_NE(busy, nullptr);
  ZORApplicationServer* orphan = build("server2");
  ASSERT_FALSE(orphan->isConnectedWithProfiler());
  fill(busy, "a", 2560);
  fill(busy, "refused", 1);  // the walk finds nothing to give back
  ASSERT_EQ(count(busy, 73), 2560u);

  // Room is made, and the server without a collector takes it.
  {
    ZORAutoLock hold(busy->getAnchorLock(), ZORLock::Exclusive);
    busy->getAnchorTable().removeIf(73, [](const ZORResourceAnchor* anchor) {
      const std::string& name = anchor->getResourceName();
      return name == "a0" || name == "a1" || name == "a2" || name == "a3" || name == "a4";
    });
  }
  fill(orphan, "o", 5);
  ASSERT_EQ(count(orphan, 73), 5u);
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 2560u);

  const auto start = std::chrono::steady_clock::now();
  fill(busy, "late", 5);
  const bool withinTheSecond = std::chrono::steady_clock::now() - start <
                               std::chrono::milliseconds(ZORResourceAnchorTable::kIdleGiveBackMilliseconds);
  EXPECT_EQ(count(busy, 73), 2560u) << "within the second: " << withinTheSecond;
  EXPECT_EQ(count(orphan, 73), 0u);
}

// A server without a collector that draws past the budget asks for room
// itself; its walk does not take its own resources, nor does it tell the
// next refused draw that nothing is left.
TEST_F(GiveBack, TheDrawersOwnResourcesStayForTheNextWalk) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);
  ZORApplicationServer* busy = connected("server1", 4501);
  ASSERT_NE(busy, nullptr);
  ZORApplicationServer* orphan = build("server2");
  fill(busy, "a", 2560);
  fill(busy, "refused", 1);
  // Within its share, past the budget: its own walk after the batch.
  ZORApplicationServerBase::SampleList batch;
  for (int i = 0; i < 10; ++i) batch.emplace_back(pool(("o" + std::to_string(i)).c_str(), 0));
  orphan->saveReceivedSamples(batch, nullptr, 1);
  ASSERT_EQ(count(orphan, 73), 10u);
  {
    ZORAutoLock hold(busy->getAnchorLock(), ZORLock::Exclusive);
    busy->getAnchorTable().removeIf(73, [](const ZORResourceAnchor* anchor) {
      return anchor->getResourceName() == "a0";
    });
  }
  // Past the budget by nine: the refused draw takes the orphan's ten.
  fill(busy, "late", 1);
  EXPECT_EQ(count(orphan, 73), 0u);
  EXPECT_EQ(count(busy, 73), 2560u);
}

// A server without a collector whose draws are refused walks the registry
// once for the lot, as a connected one does: its own resources, which its
// walk never takes, do not make each refusal walk again. Another server's
// refused draw still walks at once and takes them.
TEST_F(GiveBack, ACollectorlessDrawersRefusalsWalkOnce) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);  // a share of 10
  ZORApplicationServer* busy = connected("server1", 4601);
  ASSERT_NE(busy, nullptr);
  ZORApplicationServer* orphan = build("server2");
  fill(orphan, "o", 10);  // its share
  fill(busy, "a", 2550);
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 2560u);

  constexpr int kRefused = 200;
  const std::uint64_t walks = ZORResourceAnchorTable::giveBackWalks();
  const auto start = std::chrono::steady_clock::now();
  fill(orphan, "refused", kRefused);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::uint64_t walked = ZORResourceAnchorTable::giveBackWalks() - walks;
  EXPECT_EQ(count(orphan, 73), 10u);
  if (took < std::chrono::milliseconds(ZORResourceAnchorTable::kIdleGiveBackMilliseconds))
    EXPECT_EQ(walked, 1u);
  else  // a slow machine: one walk a second at most
    EXPECT_LE(walked, 1u + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count()));

  fill(busy, "late", 1);
  EXPECT_EQ(ZORResourceAnchorTable::giveBackWalks() - walks, walked + 1);
  EXPECT_EQ(count(orphan, 73), 0u);
  EXPECT_EQ(count(busy, 73), 2551u);
}

// A collector adopted between the give-back's first look and its hold of
// the server lock keeps the first resources it files.
TEST_F(GiveBack, ACollectorAdoptedDuringTheGiveBackKeepsItsFirstResources) {
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  LoweredBudget budget(2560);  // a share of 10
  WatchedServer* latecomer = watched("latecomer");
  fill(latecomer, "old", 5);
  ZORApplicationServer* drawer = connected("server1", 4301);
  ASSERT_NE(drawer, nullptr);
  fill(drawer, "a", 2555);
  ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 2560u);

  // The adoption lands right after the first look. Its collector's first
  // resource is filed at once when the server lock is free, else as soon
  // as the give-back lets go of it; either way before the look answers
  // when it can be.
  std::atomic<bool> adopted{false};
  std::thread collector;
  latecomer->onLook = [&]() -> int {
    if (adopted.exchange(true)) return 1;
    std::promise<void> looked;
    std::future<void> answered = looked.get_future();
    collector = std::thread([&] {
      bool free = false;
      {
        ZORAutoLock probe(latecomer->getAnchorLock(), ZORLock::Exclusive, ZORLock::NoWait);
        free = probe.held();
      }
      if (free) latecomer->saveSample(pool("first", 0), 0, 9);
      looked.set_value();
      if (!free) latecomer->saveSample(pool("first", 0), 0, 9);
    });
    answered.wait();
    return 0;
  };
  fill(drawer, "b", 1);
  if (collector.joinable()) collector.join();
  latecomer->onLook = nullptr;
  ASSERT_TRUE(adopted.load());
  EXPECT_TRUE(holds(latecomer, "first"));
}

TEST_F(ServerAnchors, RemovalByTimeFollowsRetainHistory) {
  agent_->set_.setRetainHistory(3600);
  ZORApplicationServer* server = build();
  const auto source = ZORSample::getDataSource(73);
  server->saveSample(pool("young", 10), 0, 1);
  server->saveSample(pool("old", 3600), 0, 1);
  server->saveSample(pool("fresh", 10), 0, 2);
  // Collection 2 did not refresh the first two: obsolete.
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(source);
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  std::vector<std::string> left;
  for (const ZORResourceAnchor* anchor : server->getAnchorTable().anchorsOfType(73))
    left.push_back(anchor->getResourceName());
  EXPECT_EQ(left, (std::vector<std::string>{"young", "fresh"}));
}

TEST_F(ServerAnchors, WithoutConfigurationAnHourIsRetained) {
  agent_->configured = false;
  ZORApplicationServer* server = build();
  server->saveSample(pool("young", 10), 0, 1);
  server->saveSample(pool("old", 4000), 0, 1);
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(ZORSample::getDataSource(73));
  ZORAutoLock hold(server->getAnchorLock(), ZORLock::Shared);
  ASSERT_EQ(server->getAnchorTable().anchorsOfType(73).size(), 1u);
  EXPECT_EQ(server->getAnchorTable().anchorsOfType(73).front()->getResourceName(), "young");
}

TEST_F(ServerAnchors, RetainHistoryZeroRemovesEveryObsoleteAnchor) {
  agent_->set_.setRetainHistory(0);
  ZORApplicationServer* server = build();
  for (int i = 0; i < 100; ++i) server->saveSample(pool(std::string("p").append(std::to_string(i)).c_str(), 0), 0, i % 2 ? 1 : 2);
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(ZORSample::getDataSource(73));
  EXPECT_EQ(count(server, 73), 50u);
}

// Long data-source names filed by servers, as their anchors carry them.
class ServerShortNames : public ServerAnchors {
 protected:
  void SetUp() override {
    ServerAnchors::SetUp();
    ASSERT_EQ(ZORShortNameList::dataSourceNames().size(), 0u);
    ASSERT_EQ(ZORResourceAnchorTable::budgetInUse(), 0u);
  }

  static std::string longName(const std::string& tag) {
    return "jdbc/a-pool-name-longer-than-thirty-two-bytes/" + tag;
  }

  static ZORSample* dataSource(const std::string& name) {
    ZORSample* sample = ZORSample::buildFromType(ZORShortNameList::kDataSourceType);
    sample->saveStringData(8, name.c_str());
    sample->saveNumericData(17, 0);
    sample->setSampleTime(ZORTime::now().value());
    return sample;
  }

  static std::uint32_t number(const std::string& name) {
    const auto numbered = ZORShortNameList::dataSourceNames().numberOf(name);
    EXPECT_TRUE(numbered.carried) << name;
    return numbered.number;
  }
};

// Names filed by servers are carried by their anchors: shared between
// servers, kept while either stores them, and a resource of a long name
// pays for the list's entry on the byte budget.
TEST_F(ServerShortNames, FiledNamesAreCarriedAndCharged) {
  ZORApplicationServer* first = build("server1");
  ZORApplicationServer* second = build("server2");
  const std::string shared = longName("shared");
  const std::string own = longName("own");
  first->saveSample(dataSource(shared), 0, 1);
  first->saveSample(dataSource(own), 0, 1);
  second->saveSample(dataSource(shared), 0, 1);
  second->saveSample(dataSource("jdbc/short"), 0, 1);
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 2u);
  EXPECT_EQ(number(shared), 0u);
  EXPECT_EQ(number(own), 1u);
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : first->getAnchorTable().anchorsOfType(7))
      EXPECT_EQ(anchor->getBudgetBytes(),
                anchor->heldBytes() + ZORShortNameList::entryBytes(anchor->getResourceName().size()));
  }
  {
    ZORAutoLock hold(second->getAnchorLock(), ZORLock::Shared);
    for (const ZORResourceAnchor* anchor : second->getAnchorTable().anchorsOfType(7)) {
      const bool isLong = anchor->getResourceName() == shared;
      EXPECT_EQ(anchor->getBudgetBytes(),
                anchor->heldBytes() + (isLong ? ZORShortNameList::entryBytes(shared.size()) : 0));
    }
  }
  // Updates keep the charge and the number.
  first->saveSample(dataSource(shared), 0, 2);
  EXPECT_EQ(number(shared), 0u);
  {
    ZORAutoLock hold(first->getAnchorLock(), ZORLock::Exclusive);
    first->getAnchorTable().destroyAll();
  }
  EXPECT_EQ(number(shared), 0u);  // the second server still stores it
  EXPECT_FALSE(ZORShortNameList::dataSourceNames().numberOf(own).carried);
  {
    ZORAutoLock hold(second->getAnchorLock(), ZORLock::Exclusive);
    second->getAnchorTable().destroyAll();
  }
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 0u);
  EXPECT_EQ(ZORResourceAnchorTable::bytesInUse(), 0u);
}

// A server without a collector gives its resources back to a server that
// draws past the budget: its names go with them, the drawer's stay.
TEST_F(ServerShortNames, NamesGoWithResourcesGivenBack) {
  LoweredBudget budget(2560);  // a share of 10
  ZORApplicationServer* busy = connected("busy", 4501);
  ASSERT_NE(busy, nullptr);
  ZORApplicationServer* gone = build("gone");
  for (int i = 0; i < 30; ++i) gone->saveSample(dataSource(longName("gone" + std::to_string(i))), 0, 1);
  for (int i = 0; i < 2530; ++i) busy->saveSample(dataSource(longName("busy" + std::to_string(i))), 0, 1);
  ASSERT_EQ(ZORShortNameList::dataSourceNames().size(), 2560u);
  const std::uint32_t kept = number(longName("busy0"));
  // One more draws past the budget: the server without a collector gives
  // back, and the new name takes the lowest of the numbers freed.
  busy->saveSample(dataSource(longName("busy-new")), 0, 2);
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 2531u);
  EXPECT_EQ(number(longName("busy0")), kept);
  EXPECT_EQ(number(longName("busy-new")), 0u);
  EXPECT_FALSE(ZORShortNameList::dataSourceNames().numberOf(longName("gone0")).carried);
}

// The housekeeper's aging deletes obsolete resources: their names go.
TEST_F(ServerShortNames, NamesGoWithResourcesAgedOut) {
  agent_->set_.setRetainHistory(0);
  ZORApplicationServer* server = build("server1");
  for (int i = 0; i < 10; ++i) server->saveSample(dataSource(longName(std::to_string(i))), 0, i < 5 ? 1 : 2);
  ASSERT_EQ(ZORShortNameList::dataSourceNames().size(), 10u);
  const ZORDBConnectionAnchor all("", 0xFFFFFFFFU);
  server->removeObsoleteResourceAnchors(&all, 2);
  server->removeObsoleteResourceAnchorsByTime(ZORSample::getDataSource(ZORShortNameList::kDataSourceType));
  EXPECT_EQ(ZORShortNameList::dataSourceNames().size(), 5u);
  for (int i = 5; i < 10; ++i) EXPECT_EQ(number(longName(std::to_string(i))), static_cast<std::uint32_t>(i));
}

TEST_F(ServerAnchors, RollUpAddsTotalsWithoutOverflow) {
  ZORApplicationServer* server = build();
  for (const char* name : {"c1", "c2", "c3"}) {
    ZORSample* container = ZORSample::buildFromType(2);
    container->saveStringData(6, name);
    container->saveNumericData(17, 0);
    container->saveNumericData(152, 0x7FFFFFFFFFFFFFF0LL);
    server->saveSample(container, 0, 1);
  }
  ZORAppServerSample total;
  server->rollupTo(&total);
  EXPECT_EQ(total.getNumericData(78), 3);
  EXPECT_EQ(total.getTotalCount(207), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(total.getTotalCount(240), 0);
}

TEST_F(ServerAnchors, TheServersOwnSampleTakesItsOwnRoad) {
  ZORApplicationServer* server = build();
  server->setDCProbeManagerProcessId(4242);
  auto* sample = new ZORAppServerSample();
  sample->saveStringData(5, "server1");
  server->saveSample(sample, 0, 1);
  ASSERT_NE(server->getLastSample(), nullptr);
  EXPECT_EQ(server->getLastSample()->getNumericData(4), 4242);
  EXPECT_EQ(server->getAnchorTable().size(), 0u);
  // History road: the callback gets the copy, whatever the anchor keeps.
  server->setStatus(ZORApplicationServerBase::Active);
  const ZORAppServerAnchor pattern("server1");
  int calls = 0;
  auto callback = [](ZORSampleCallbackParms* parms, const void* s, const ZORApplicationServerBase*) -> unsigned {
    ++*reinterpret_cast<int*>(parms);
    EXPECT_EQ(static_cast<const ZORSample*>(s)->getStringData(5), "server1");
    return 0;
  };
  server->markResourceAnchorsLogicallyDeleted(ZORSample::getDataSource(1));
  EXPECT_EQ(server->returnSamples(callback, reinterpret_cast<ZORSampleCallbackParms*>(&calls), &pattern, 1), 0u);
  EXPECT_EQ(calls, 1);
}

TEST_F(ServerAnchors, HistoryOfATypeNotCollectedGives149AndOneMessage) {
  agent_->set_.setHistoricalCollection("LOG");
  ZORApplicationServer* server = build();
  const ZORThreadPoolAnchor all("", 0xFFFFFFFFU);
  EXPECT_EQ(server->returnSamples(nullptr, nullptr, &all, 1), 149u);
  EXPECT_EQ(server->returnSamples(nullptr, nullptr, &all, 1), 149u);
  std::size_t messages = 0;
  for (const std::string& text : capture_.texts())
    if (text.find("ZORA0099W") != std::string::npos) ++messages;
  EXPECT_EQ(messages, 1u);
}

}  // namespace
