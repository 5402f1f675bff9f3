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
  EXPECT_EQ(table.waitingInserters(), 0);
  EXPECT_EQ(table.findCurrentThread(), nullptr);
  const pthread_t id = stranger.getThreadId();
  EXPECT_EQ(table.find(&id), -1);
}

TEST(ThreadTable, FullTableMakesTheNextInsertWaitForARemove) {
  ZORThreadTable table;
  auto records = MakeRecords(ZORThreadTable::Capacity);
  for (auto& r : records) table.insert(r.get());
  EXPECT_EQ(table.numberOfThreads(), 512);

  FakeRecord extra(0x40000);
  std::atomic<bool> inserted{false};
  std::thread inserter([&] {
    table.insert(&extra);
    inserted = true;
  });
  ASSERT_TRUE(Eventually([&] { return table.waitingInserters() == 1; }));
  EXPECT_FALSE(inserted);
  table.remove(records[100].get());
  inserter.join();
  EXPECT_TRUE(inserted);
  const pthread_t id = extra.getThreadId();
  EXPECT_EQ(table.find(&id), 100);
  EXPECT_EQ(table.waitingInserters(), 0);

  table.remove(&extra);
  for (auto& r : records) table.remove(r.get());
  EXPECT_EQ(table.numberOfThreads(), 0);
}

// An inserter cancelled after a remove posted it, but before it looked again,
// hands the post on: the next waiting inserter takes the freed entry. The
// table mutex held across the cancellation and the remove makes that order
// certain: the cancelled inserter's clean-up waits for the mutex while the
// remove posts it.
TEST(ThreadTable, CancelledInserterHandsItsWakeUpOn) {
  ZORThreadTable table;
  auto records = MakeRecords(ZORThreadTable::Capacity);
  for (auto& r : records) table.insert(r.get());

  struct Inserter {
    ZORThreadTable* table;
    FakeRecord record{0x50000};
  };
  Inserter cancelled{&table};
  pthread_t cancelledThread;
  ASSERT_EQ(pthread_create(&cancelledThread, nullptr,
                           [](void* parameter) -> void* {
                             auto* inserter = static_cast<Inserter*>(parameter);
                             inserter->table->insert(&inserter->record);
                             return nullptr;
                           },
                           &cancelled),
            0);
  ASSERT_TRUE(Eventually([&] { return table.waitingInserters() == 1; }));
  FakeRecord next(0x60000);
  std::atomic<bool> inserted{false};
  std::thread inserter([&] {
    table.insert(&next);
    inserted = true;
  });
  ASSERT_TRUE(Eventually([&] { return table.waitingInserters() == 2; }));

  table.lock();
  pthread_cancel(cancelledThread);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its clean-up, at the mutex
  table.remove(records[7].get());  // posts the first waiter: the cancelled one
  table.release();
  pthread_join(cancelledThread, nullptr);

  const bool handedOn = Eventually([&] { return inserted.load(); });
  EXPECT_TRUE(handedOn);
  if (!handedOn) table.remove(records[8].get());  // so the test ends
  inserter.join();
  const pthread_t id = next.getThreadId();
  EXPECT_EQ(table.find(&id), handedOn ? 7 : 8);
  EXPECT_EQ(table.waitingInserters(), 0);
  const pthread_t cancelledId = cancelled.record.getThreadId();
  EXPECT_EQ(table.find(&cancelledId), -1);

  table.remove(&next);
  for (auto& r : records) table.remove(r.get());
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
