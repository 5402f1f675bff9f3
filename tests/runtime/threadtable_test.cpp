#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/ThreadTable.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::Eventually;

// A record under a made-up thread id: the table only files it.
class FakeRecord : public ZORRecoverableThread {
 public:
  explicit FakeRecord(unsigned long id) { setThreadId(static_cast<pthread_t>(id)); }
};

std::vector<std::unique_ptr<FakeRecord>> MakeRecords(int n, unsigned long firstId = 0x10000) {
  std::vector<std::unique_ptr<FakeRecord>> records;
  for (int i = 0; i < n; ++i) records.push_back(std::make_unique<FakeRecord>(firstId + i));
  return records;
}

TEST(ThreadTable, FreedEntryIsReusedAndTheHighWaterStays) {
  ZORThreadTable table(7);  // the size argument is not used
  auto records = MakeRecords(3);
  for (auto& r : records) EXPECT_EQ(table.insert(r.get()), r.get());
  EXPECT_EQ(table.remove(records[1].get()), 2);
  const pthread_t b = records[1]->getThreadId();
  EXPECT_EQ(table.find(&b), -1);
  EXPECT_EQ(table.findThread(&b), nullptr);

  FakeRecord d(0x20000);
  table.insert(&d);
  const pthread_t dId = d.getThreadId();
  EXPECT_EQ(table.find(&dId), 1);  // B's former entry
  EXPECT_EQ(table.highWaterCount(), 3);
  EXPECT_EQ(table.numberOfThreads(), 3);
  const pthread_t c = records[2]->getThreadId();
  EXPECT_EQ(table.findThread(&c), records[2].get());

  table.remove(records[0].get());
  table.remove(records[2].get());
  table.remove(&d);
}

TEST(ThreadTable, UnknownRecordsAndThreadsAreNotFound) {
  ZORThreadTable table;
  FakeRecord stranger(0x30000);
  EXPECT_EQ(table.remove(&stranger), 0);
  EXPECT_EQ(table.findCurrentThread(), nullptr);
  const pthread_t id = stranger.getThreadId();
  EXPECT_EQ(table.find(&id), -1);
}

// Thousands of live threads (hundreds of servers, each with its own) all get
// an entry at once: no insert waits for another thread to end.
TEST(ThreadTable, TwoThousandThreadsRegisteredAtOnceEachFindTheirOwnRecord) {
  constexpr int kThreads = 2000;
  ZORThreadTable table;
  std::atomic<int> registered{0};
  std::atomic<int> found{0};
  std::atomic<bool> leave{false};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ZORRecoverableThread mine;  // a record for this thread
      table.insert(&mine);
      ++registered;
      const pthread_t self = pthread_self();
      if (table.findCurrentThread() == &mine && table.findThread(&self) == &mine &&
          table.find(&self) >= 0)
        ++found;
      leave.wait(false);
      table.remove(&mine);
    });
  }
  // Bounded so that a table that makes inserters wait fails here instead of
  // hanging: the removes after `leave` let any waiting inserter through.
  const bool allIn = Eventually([&] { return registered.load() == kThreads; }, std::chrono::seconds(60));
  EXPECT_TRUE(allIn) << registered.load() << " of " << kThreads << " registered";
  if (allIn) {
    EXPECT_EQ(table.numberOfThreads(), kThreads);
    EXPECT_EQ(table.highWaterCount(), kThreads);
    EXPECT_EQ(table.capacity(), 2048);
  }
  leave = true;
  leave.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), kThreads);
  EXPECT_EQ(table.numberOfThreads(), 0);
}

// Readers look up records already filed while a writer makes the table double
// three times: each lookup answers the right record, and an entry keeps its
// index across the growth.
TEST(ThreadTable, LookupsStayRightWhileTheTableGrows) {
  constexpr int kRecords = 3000;
  ZORThreadTable table;
  auto records = MakeRecords(kRecords);
  constexpr int kFirst = 100;  // filed before the readers start
  for (int i = 0; i < kFirst; ++i) table.insert(records[i].get());
  const pthread_t fiftieth = records[50]->getThreadId();
  const int fiftiethIndex = table.find(&fiftieth);

  std::atomic<int> filed{kFirst};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> lookups{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      unsigned next = static_cast<unsigned>(r) * 7919u;
      while (!done.load()) {
        const int n = filed.load();
        const int i = static_cast<int>(next++ * 2654435761u % static_cast<unsigned>(n));
        const pthread_t id = records[i]->getThreadId();
        if (table.findThread(&id) != records[i].get()) ++wrong;
        const int index = table.find(&id);
        if (index < 0 || index >= n) ++wrong;
        ++lookups;
      }
    });
  }
  std::thread writer([&] {
    for (int i = kFirst; i < kRecords; ++i) {
      table.insert(records[i].get());
      filed.store(i + 1);
    }
  });
  const bool allFiled = Eventually([&] { return filed.load() == kRecords; }, std::chrono::seconds(60));
  EXPECT_TRUE(allFiled) << filed.load() << " of " << kRecords << " filed";
  // Let the readers run a while against the grown table too.
  const long atEnd = lookups.load();
  if (allFiled) Eventually([&] { return lookups.load() > atEnd + 1000; });
  done = true;
  for (auto& t : readers) t.join();
  if (!allFiled) {
    // A writer stuck on a full table: free entries until it is through.
    while (filed.load() < kRecords)
      for (int i = 0; i < filed.load(); ++i) table.remove(records[i].get());
    writer.join();
    for (auto& r : records) table.remove(r.get());
    return;
  }
  writer.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table.capacity(), 4096);
  EXPECT_EQ(table.find(&fiftieth), fiftiethIndex);
  for (int i = 0; i < kRecords; ++i) {
    const pthread_t id = records[i]->getThreadId();
    ASSERT_EQ(table.find(&id), i);
  }
  // A freed entry is reused before the table grows again.
  EXPECT_EQ(table.remove(records[1234].get()), kRecords - 1);
  FakeRecord again(0x900000);
  table.insert(&again);
  const pthread_t againId = again.getThreadId();
  EXPECT_EQ(table.find(&againId), 1234);
  EXPECT_EQ(table.highWaterCount(), kRecords);

  table.remove(&again);
  for (auto& r : records) table.remove(r.get());
  EXPECT_EQ(table.numberOfThreads(), 0);
}

TEST(ThreadTable, CurrentThreadIsKnownOnlyWhileItsRecordIsIn) {
  ZORThreadTable table;
  ZORRecoverableThread mine;  // a record for this thread
  EXPECT_EQ(table.findCurrentThread(), nullptr);
  table.insert(&mine);
  EXPECT_EQ(table.findCurrentThread(), &mine);
  std::thread([&] { EXPECT_EQ(table.findCurrentThread(), nullptr); }).join();
  table.remove(&mine);
  EXPECT_EQ(table.findCurrentThread(), nullptr);
}

class ThreadTableDestruction : public CoreTest {};

TEST_F(ThreadTableDestruction, OneRemainingRecordNeitherWaitsNorReports) {
  auto table = std::make_unique<ZORThreadTable>();
  ZORRecoverableThread mine;
  table->insert(&mine);
  table.reset();
  EXPECT_FALSE(saw("waiting for 3 seconds"));
  EXPECT_FALSE(saw("cannot delete pTable"));
}

TEST_F(ThreadTableDestruction, RemainingRecordsGetOneThreeSecondWait) {
  auto* table = new ZORThreadTable();
  auto records = MakeRecords(2);
  for (auto& r : records) table->insert(r.get());
  std::thread leaver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    table->remove(records[0].get());
  });
  delete table;  // dumps, waits 3 seconds, finds one left and frees the array
  leaver.join();
  EXPECT_TRUE(saw("numThreads=2,  waiting for 3 seconds."));
  EXPECT_FALSE(saw("cannot delete pTable"));
  EXPECT_GE(count("   ZORThread at "), 2);
}

}  // namespace
