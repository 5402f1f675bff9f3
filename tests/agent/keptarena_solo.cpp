// The program's allocator, as it links it: blocks kept between a batch's
// freed ones leave those pages free, budgets count jemalloc's blocks, and a
// thread that waits keeps nothing it freed.
#include <gtest/gtest.h>
#include <jemalloc/jemalloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/MemoryHandBack.h"
#include "model/ResourceAnchor.h"
#include "platform/ThreadCaches.h"
#include "runtime/HeapBlocks.h"
#include "runtime/KeptMemory.h"
#include "runtime/Lock.h"
#include "samples/ThreadPoolSample.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestCollector.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

unsigned arenaOf(const void* block) {
  unsigned arena = 0;
  std::size_t length = sizeof(arena);
  const void* key = block;
  EXPECT_EQ(mallctl("arenas.lookup", &arena, &length, const_cast<void**>(&key), sizeof(key)), 0);
  return arena;
}

// Pages in use in an arena, as its statistics say once refreshed.
std::size_t activePages(unsigned arena) {
  std::uint64_t epoch = 1;
  std::size_t length = sizeof(epoch);
  mallctl("epoch", &epoch, &length, &epoch, length);
  std::size_t pages = 0;
  length = sizeof(pages);
  const std::string name = "stats.arenas." + std::to_string(arena) + ".pactive";
  EXPECT_EQ(mallctl(name.c_str(), &pages, &length, nullptr, 0), 0);
  return pages;
}

// A batch: 5 records of a size class, then one kept block of the same class,
// 60,000 times; the records are freed as a filed batch's are.
struct Interleaved {
  std::vector<std::unique_ptr<char[]>> kept;
  unsigned batchArena = 0;
  std::size_t activeAfterFiling = 0;
  std::size_t activeBefore = 0;
};

Interleaved fileBatch(bool keptInScope) {
  Interleaved run;
  std::thread batch([&] {
    constexpr std::size_t kBlock = 200;  // one size class (224) for both
    std::size_t length = sizeof(run.batchArena);
    mallctl("thread.arena", &run.batchArena, &length, nullptr, 0);
    run.activeBefore = activePages(run.batchArena);
    std::vector<std::unique_ptr<char[]>> records;
    for (int i = 0; i < 60'000; ++i) {
      for (int r = 0; r < 5; ++r) records.push_back(std::make_unique<char[]>(kBlock));
      if (keptInScope) {
        const ZORKeptMemory::Scope scope;
        run.kept.push_back(std::make_unique<char[]>(kBlock));
      } else {
        run.kept.push_back(std::make_unique<char[]>(kBlock));
      }
    }
    std::vector<std::unique_ptr<char[]>>().swap(records);
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    run.activeAfterFiling = activePages(run.batchArena);
  });
  batch.join();
  return run;
}

TEST(KeptArena, KeptBlocksBetweenABatchsRecordsLeaveItsPagesFree) {
  // The fault: kept among the records, a block keeps the page of five freed
  // ones. 300,000 records of 224 bytes are about 16,400 pages.
  const Interleaved pinned = fileBatch(false);
  EXPECT_GT(pinned.activeAfterFiling, pinned.activeBefore + 10'000);
  // Made in a scope, kept blocks lie in an arena of their own, and the
  // batch's arena has its pages back.
  const Interleaved kept = fileBatch(true);
  EXPECT_LT(kept.activeAfterFiling, kept.activeBefore + 200);
  EXPECT_NE(arenaOf(kept.kept.front().get()), kept.batchArena);
  EXPECT_EQ(arenaOf(kept.kept.front().get()), arenaOf(kept.kept.back().get()));
}

// The arena blocks made in a scope come from.
unsigned keptArena() {
  const ZORKeptMemory::Scope scope;
  const auto block = std::make_unique<char[]>(16);
  return arenaOf(block.get());
}

TEST(KeptArena, AnAbbreviationIsMadeInTheKeptArena) {
  ZORLock::init();
  ZORStringAbbreviationTable table(64);
  unsigned threadArena = 0;
  std::size_t length = sizeof(threadArena);
  ASSERT_EQ(mallctl("thread.arena", &threadArena, &length, nullptr, 0), 0);
  ASSERT_NE(keptArena(), threadArena);
  const std::string full(200, 'f');
  ZORStringAbbreviationSample definition;
  definition.saveStringData(1020, full.c_str());
  definition.saveStringData(1021, "#1");
  const ZORStringAbbreviationTable::Entry* entry = table.createAbbreviation(definition);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(arenaOf(entry->getFullString().data()), keptArena());
  EXPECT_EQ(arenaOf(entry), keptArena());
  EXPECT_EQ(table.getFullStringForAbbreviation("#1"), full);
  table.clearAndDestroy();
}

ZORSample* poolSample(const std::string& name, long long threads) {
  auto* sample = new ZORThreadPoolSample();
  sample->saveStringData(1295, name.c_str());
  sample->saveNumericData(92, threads);
  return sample;
}

// Each collection brings a stored resource a sample decoded among the
// batch's records: its values go into the blocks the anchor keeps in the
// kept arena, and a text that outgrows them (or a shorter one, in a block
// larger than it) takes a copy of its own size there.
TEST(KeptArena, AStoredResourcesNextSampleTakesTheKeptBlocksItHas) {
  ZORLock::init();
  const std::string name(40, 'p');
  const std::string longer(300, 'q');
  ZORResourceAnchor anchor(73, name.c_str());
  const auto save = [&](ZORSample* sample, unsigned collection) {
    const std::size_t held = sample->heldBytes();
    const ZORKeptMemory::Scope scope;
    anchor.saveNewSample(sample, collection);
    return held;
  };
  save(poolSample(name, 1), 1);
  const ZORSample* first = anchor.getLastSample();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(arenaOf(first), keptArena());

  std::size_t held = save(poolSample(name, 2), 2);
  EXPECT_EQ(anchor.getLastSample(), first);
  EXPECT_EQ(anchor.getLastSample()->getNumericData(92), 2);
  EXPECT_LE(anchor.getLastSample()->heldBytes(), held);

  unsigned collection = 3;
  for (const std::string* text : {&longer, &name}) {
    held = save(poolSample(*text, 3), collection++);
    const ZORSample* stored = anchor.getLastSample();
    EXPECT_EQ(arenaOf(stored), keptArena());
    EXPECT_EQ(stored->getStringData(1295), *text);
    EXPECT_EQ(stored->getNumericData(92), 3);
    EXPECT_LE(stored->heldBytes(), held) << text->size();
  }
}

TEST(KeptArena, BlocksAreChargedTheAllocatorsSizeClasses) {
  ASSERT_TRUE(ZORHeapBlocks::sizeClasses());
  for (std::size_t n = 1; n <= (std::size_t{1} << 21); n += n < 4096 ? 1 : 61)
    ASSERT_EQ(ZORHeapBlocks::of(n), nallocx(n, 0)) << n;
  for (std::size_t n : {std::size_t{16} << 20, std::size_t{16} << 20 | 1, std::size_t{1} << 30})
    EXPECT_EQ(ZORHeapBlocks::of(n), nallocx(n, 0)) << n;
  // A text is charged the block it holds.
  std::string text(100, 't');
  EXPECT_EQ(ZORHeapBlocks::ofText(text), nallocx(text.capacity() + 1, 0));
}

// ---- Thread caches -------------------------------------------------------------------

// Every size class a thread cache keeps (up to 32 KiB), once each.
std::vector<std::size_t> cachedClasses() {
  std::vector<std::size_t> classes;
  for (std::size_t size = nallocx(1, 0); size <= (std::size_t{32} << 10); size = nallocx(size + 1, 0))
    classes.push_back(size);
  return classes;
}

// Bytes that threads' caches hold, once the calling thread's own are back.
std::size_t cachedBytes() {
  ZORThreadCaches::handBack();
  const ZORMemoryHandBack::AllocatorFigures figures = ZORMemoryHandBack::allocatorFigures();
  EXPECT_TRUE(figures.known);
  return figures.cached;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(ThreadCaches, AThreadHandsBackWhatItFreedAndWhatItsKeptCacheTookAhead) {
  const std::size_t before = cachedBytes();
  std::size_t freed = 0;
  std::size_t takenAhead = 0;
  std::size_t handedBack = 0;
  std::thread batch([&] {
    // 200 blocks of each class, more than the cache keeps of any, one of
    // each class in turn: a cache sheds a class left alone while others
    // come.
    std::vector<void*> blocks;
    for (int n = 0; n < 200; ++n)
      for (const std::size_t size : cachedClasses()) blocks.push_back(std::malloc(size));
    for (void* block : blocks) std::free(block);
    const ZORMemoryHandBack::AllocatorFigures afterFree = ZORMemoryHandBack::allocatorFigures();
    freed = afterFree.cached;
    {
      // One kept block of each class: the kept cache takes more ahead.
      const ZORKeptMemory::Scope scope;
      std::vector<std::unique_ptr<char[]>> kept;
      for (const std::size_t size : cachedClasses()) kept.push_back(std::make_unique<char[]>(size));
      takenAhead = ZORMemoryHandBack::allocatorFigures().cached;
    }
    ZORThreadCaches::handBack();
    handedBack = ZORMemoryHandBack::allocatorFigures().cached;
  });
  batch.join();
  EXPECT_GT(freed, before + 2 * kMiB);
  EXPECT_GT(takenAhead, freed);
  EXPECT_LT(handedBack, before + 64 * 1024);
}

// A made-up collector on the test's own thread: answers every request, and
// every poll with the batch; hands its own caches back as it goes, so what
// they hold is the session's alone.
void serveCollector(zortest::TestCollector& link, const std::string& batch, const std::atomic<bool>& stop,
                    ZORThreadCaches::HandBackCall handBack) {
  auto big32 = [](const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  while (!stop.load()) {
    handBack();
    const auto length = link.read(4, 100);
    if (!length) continue;
    const auto body = link.read(big32(*length, 0), 5000);
    if (!body || body->size() < 8) return;
    const std::uint32_t type = big32(*body, 4);
    if (type == 2) {
      if (!link.send(batch)) return;
      continue;
    }
    if (type == 5) continue;
    std::uint32_t correlator = 0;
    for (std::size_t at = 8; at + 16 <= body->size(); at += 16)
      if (big32(*body, at) == 1 && big32(*body, at + 4) == 13) correlator = big32(*body, at + 12);
    link.sendFrame(zortest::Bytes().header(1, 5).numeric(13, correlator).numeric(14, 2).body());
  }
}

class SessionCaches : public apptest::ServerWorld {};

TEST_F(SessionCaches, ASessionHandsBackWhatItsBatchFreedBeforeItWaits) {
  // New servlets whose paths fill each class a cache keeps, a class at a
  // time in turn, then the end: each is kept as a copy, and the decoded
  // one freed to the session's cache.
  std::string batch;
  int servlet = 0;
  for (int n = 0; n < 200; ++n)
    for (const std::size_t size : cachedClasses())
      if (n < (size > 4096 ? 24 : 200))
        batch += zortest::Bytes()
                     .header(2, 9)
                     .text(270, "servlet" + std::to_string(++servlet))
                     .text(271, std::string(size - 1, 't'))
                     .frame();
  batch += zortest::Bytes().header(2, 998).frame();

  // The fault first: without the hand-back, the session keeps what its
  // batch freed while it waits for its next poll.
  const ZORThreadCaches::HandBackCall handBack = ZORThreadCaches::install(nullptr);
  ASSERT_NE(handBack, nullptr);
  handBack();
  const std::size_t before = ZORMemoryHandBack::allocatorFigures().cached;
  zortest::TestCollector link(socket_->localPort());
  ZORReturnCode rc;
  ZORSocketConnection* connection = socket_->clientAccept(rc, 5);
  ASSERT_NE(connection, nullptr);
  std::atomic<bool> stop{false};
  std::thread collector([&] { serveCollector(link, batch, stop, handBack); });
  ZORApplicationServer* server = ZORApplicationServer::buildNew(
      "cached", "/opt/c", "/w", nullptr, "hxs6", "en_US", nullptr, ZORApplicationServerBase::SupportedServer, 0,
      ZORApplicationServerBase::Active, rc, nullptr);
  ASSERT_NE(server, nullptr);
  registry_->defineNewAppServer(server, true);
  ZORPingRequest ping(4242);
  server->foundProfiler(connection, &ping);  // its profiler thread collects the batch
  ASSERT_TRUE(waitForAdoption(*server));
  EXPECT_TRUE(zor::test::eventually([&] {
    handBack();
    return ZORMemoryHandBack::allocatorFigures().cached > before + kMiB / 2;
  })) << ZORMemoryHandBack::allocatorFigures().cached << " cached, " << before << " before";

  // Installed, as the program installs it: the session's next turn hands
  // it all back before it waits again.
  ZORThreadCaches::install(handBack);
  server->wakeupBackgroundProfilerMonitor();
  EXPECT_TRUE(zor::test::eventually([&] { return cachedBytes() < before + 128 * 1024; }))
      << cachedBytes() << " cached, " << before << " before";

  // The server goes while its collector still answers.
  registry_.reset();
  stop.store(true);
  collector.join();
}

// A thread that freed a block of every cached class, many of each, and then
// waits on a peer that sends nothing more: for an answer, for the rest of a
// frame, in the program's frame reader, and past a cut frame (the thread
// then waits on no socket at all). Each case runs first without the
// hand-back, where the thread keeps what it freed while it waits, then with
// it installed, as the program runs.
class WaitingThreadCaches : public apptest::ServerWorld {};

TEST_F(WaitingThreadCaches, AThreadWaitingOnItsPeerKeepsNothingItFreed) {
  enum class Wait { Frame, Socket, AfterCut };
  const std::string halfFrame = zortest::Bytes().u32(64 << 10).body() + std::string(100, 'x');
  const struct {
    const char* what;
    Wait wait;
    std::string sent;
  } cases[] = {
      {"for an answer", Wait::Frame, ""},
      {"for the rest of a frame", Wait::Frame, halfFrame},
      {"in the program's frame reader", Wait::Socket, ""},
      {"after a cut", Wait::AfterCut, halfFrame},
  };
  const ZORThreadCaches::HandBackCall handBack = ZORThreadCaches::install(nullptr);
  ASSERT_NE(handBack, nullptr);
  auto cached = [&] {
    handBack();
    return ZORMemoryHandBack::allocatorFigures().cached;
  };
  for (const auto& c : cases) {
    for (const bool installed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (installed ? ", handed back" : ", without the hand-back"));
      ZORThreadCaches::install(installed ? handBack : nullptr);
      const std::size_t before = cached();
      zortest::TestCollector peer(socket_->localPort());
      ZORReturnCode rc;
      ZORSocketConnection* connection = socket_->clientAccept(rc, 5);
      ASSERT_NE(connection, nullptr);
      connection->setQuietReceiveErrors(true);
      if (c.wait == Wait::AfterCut) connection->setFrameStallSeconds(1);
      ASSERT_TRUE(peer.send(c.sent));
      std::atomic<int> stage{0};  // 1 waiting, 2 past the wait
      std::promise<void> release;
      std::thread waiter([&, future = release.get_future()] {
        std::vector<void*> blocks;
        for (int n = 0; n < 200; ++n)
          for (const std::size_t size : cachedClasses()) blocks.push_back(std::malloc(size));
        for (void* block : blocks) std::free(block);
        blocks = {};
        stage.store(1);
        if (c.wait == Wait::Socket) {
          int descriptor = connection->getDescriptor();
          connection->waitForSocketOrTimeout(30, descriptor);
        } else {
          ZORReturnCode received;
          std::unique_ptr<ZORBuffer> frame(connection->receive(received, 30));
        }
        stage.store(2);
        future.wait();
      });
      const Wait waited = c.wait;
      auto inItsWait = [&] { return waited == Wait::AfterCut ? stage.load() == 2 : stage.load() == 1; };
      ASSERT_TRUE(zor::test::eventually([&] { return stage.load() >= 1; }));
      if (installed) {
        EXPECT_TRUE(zor::test::eventually([&] { return inItsWait() && cached() < before + 128 * 1024; }))
            << cached() << " cached, " << before << " before";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(zor::test::eventually(inItsWait));
        EXPECT_GT(cached(), before + 2 * kMiB);
      }
      EXPECT_TRUE(inItsWait()) << "the wait ended early";
      peer.close();
      release.set_value();
      waiter.join();
    }
  }
  ZORThreadCaches::install(handBack);
}

}  // namespace
