/*
 * Exercises the bounded trace table: inserting past the maximum drops the oldest entries, and
 * printing writes a title line and then one line per entry under the ZORCCTRC trace unit. That
 * output is read back through RAS1_Capture. Further tests filter printing by thread, check that
 * arguments keep their bytes, and check that copies and assignments of entries are independent.
 * Others check that concurrent inserts keep the bound, and that a throwing title is reported once
 * and passed on to a guarded caller, with the table's mutex released.
 */
#include "runtime/ComponentTrace.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/ThreadId.h"
#include "runtime/core_fixture.h"

namespace {

// An owner's refinements: a title and a numbered entry type.
class NumberedEntry : public ZORComponentTraceEntry {
 public:
  // The number makes each entry's type line distinct, so typesPrinted can recover the order in
  // which entries were kept.
  explicit NumberedEntry(int n) : n_(n) {}
  std::string getTraceEntryType() const override { return "entry " + std::to_string(n_); }

 private:
  int n_;
};

class TitledTrace : public ZORComponentTrace {
 public:
  using ZORComponentTrace::ZORComponentTrace;
  std::string getTraceTitle() const override { return "Test Trace Table Contents"; }
};

std::vector<std::string> linesOf(const RAS1_Capture& capture) { return capture.texts("ZORCCTRC"); }

// The entry lines' types, in the order printed.
std::vector<std::string> typesPrinted(const RAS1_Capture& capture) {
  // Takes the text from "entry" up to " Thread"; a line like "<time> entry 12 Thread <id>" yields
  // "entry 12". Title and blank lines hold no " entry " and are skipped.
  std::vector<std::string> types;
  for (const std::string& line : linesOf(capture)) {
    const std::size_t from = line.find(" entry ");
    if (from != std::string::npos)
      types.push_back(line.substr(from + 1, line.find(" Thread") - from - 1));
  }
  return types;
}

TEST(ComponentTrace, KeepsTheNewestUpToItsMaximum) {
  // Sixty inserts into a maximum of fifty drop the oldest ten, so entries 11 to 60 are expected in
  // print order.
  TitledTrace trace(50);
  for (int n = 1; n <= 60; ++n) trace.insert(new NumberedEntry(n));
  EXPECT_EQ(trace.entries(), 50u);
  RAS1_FlagsScope quiet("ZORCCTRC", 0);  // written whatever the flags say
  RAS1_Capture capture;
  trace.print();
  const auto lines = linesOf(capture);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Test Trace Table Contents");
  std::vector<std::string> expected;
  for (int n = 11; n <= 60; ++n) expected.push_back("entry " + std::to_string(n));
  EXPECT_EQ(typesPrinted(capture), expected);
}

TEST(ComponentTrace, InsertReturnsTheEntryOnlyWhileItIsKept) {
  // With room for one, insert returns the same pointer, and a null insert gives null. A maximum of
  // zero or below keeps nothing and returns null for every insert. The test never deletes these
  // entries itself.
  ZORComponentTrace kept(1);
  auto* entry = new ZORComponentTraceEntry();
  EXPECT_EQ(kept.insert(entry), entry);
  EXPECT_EQ(kept.insert(nullptr), nullptr);
  for (int maximum : {0, -3}) {
    ZORComponentTrace none(maximum);
    EXPECT_EQ(none.insert(new ZORComponentTraceEntry()), nullptr) << maximum;
    EXPECT_EQ(none.entries(), 0u);
  }
}

TEST(ComponentTrace, BaseEntryLineHasTwoBlanksBeforeThread) {
  ZORComponentTrace trace(5);
  trace.insert(new ZORComponentTraceEntry());
  RAS1_Capture capture;
  trace.print();
  const auto lines = linesOf(capture);
  // The base trace prints an empty title line and then the single entry line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "");
  const std::string id = ZORThreadIdText(pthread_self());
  ASSERT_GT(lines[1].size(), 19u);
  // The 19-character timestamp is followed directly by the two blanks, so the base entry puts no
  // type text between them.
  EXPECT_EQ(lines[1].substr(19), "  Thread " + id);  // after "MM/DD/YYYY HH:MM:SS"
}

// Entries made on two real threads; printForThread picks by the whole id.
TEST(ComponentTrace, PrintForThreadPicksThatThreadsEntries) {
  TitledTrace trace(10);
  pthread_t other{};
  std::thread worker([&] {
    other = pthread_self();
    trace.insert(new NumberedEntry(1));
    trace.insert(new NumberedEntry(2));
  });
  // Joining first makes sure other is set and both worker entries are in before printing.
  worker.join();
  trace.insert(new NumberedEntry(3));
  const pthread_t self = pthread_self();

  RAS1_Capture capture;
  trace.printForThread(&other);
  auto lines = linesOf(capture);
  ASSERT_FALSE(lines.empty());
  // The per-thread title ends in a trailing blank.
  EXPECT_EQ(lines[0], "Test Trace Table Contents for thread id " + ZORThreadIdText(other) + " ");
  EXPECT_EQ(typesPrinted(capture), (std::vector<std::string>{"entry 1", "entry 2"}));

  capture.clear();
  trace.printForThread(&self);
  EXPECT_EQ(typesPrinted(capture), (std::vector<std::string>{"entry 3"}));

  // An id that shares the low 32 bits of this thread's id is another thread.
  capture.clear();
  // Flipping bit 40 leaves the low 32 bits of the id equal, so only a comparison of the whole id
  // excludes this thread's entry and leaves the title alone.
  const pthread_t lookalike = self ^ (static_cast<pthread_t>(1) << 40);
  trace.printForThread(&lookalike);
  EXPECT_EQ(linesOf(capture).size(), 1u);

  capture.clear();
  // A null id prints only the plain title and no entries.
  trace.printForThread(nullptr);
  EXPECT_EQ(linesOf(capture), (std::vector<std::string>{"Test Trace Table Contents"}));
}

TEST(ComponentTrace, ArgumentsKeepEveryByte) {
  const char bytes[] = {'a', '\0', 'b', '\0', 'c'};
  const ZORComponentTraceEntryArgument withNuls("request", bytes, 5);
  EXPECT_EQ(*withNuls.getTitle(), "request");
  EXPECT_EQ(*withNuls.getValue(), std::string(bytes, 5));
  // A negative length or null data gives an empty value, and a null title gives an empty title.
  EXPECT_EQ(*ZORComponentTraceEntryArgument(nullptr, bytes, -1).getValue(), "");
  EXPECT_EQ(*ZORComponentTraceEntryArgument(nullptr, nullptr, 9).getValue(), "");
  EXPECT_EQ(*ZORComponentTraceEntryArgument(nullptr, nullptr, 9).getTitle(), "");

  RAS1_Capture capture;
  withNuls.print();
  const auto dump = capture.texts("ZORCUTIL");
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_EQ(dump[0].rfind("request", 0), 0u);
  // The hex dump keeps the embedded NULs, grouping four bytes per word.
  EXPECT_NE(dump[1].find("61006200 63"), std::string::npos) << dump[1];
}

TEST(ComponentTrace, CopiedEntryPrintsLikeItsSource) {
  NumberedEntry source(7);
  source.newArgument("first", "abc", 3);
  source.newArgument(new ZORComponentTraceEntryArgument("second", "xyz", 3));
  // A null argument is ignored, so the source holds two arguments.
  source.newArgument(nullptr);
  NumberedEntry copy(source);
  copy.newArgument("only in the copy", "q", 1);
  EXPECT_EQ(source.argumentCount(), 2u);
  EXPECT_EQ(copy.argumentCount(), 3u);
  // The copy holds its own argument objects, and adding one to the copy leaves the source's count
  // at two.
  EXPECT_NE(copy.argument(0), source.argument(0));
  EXPECT_EQ(*copy.argument(1)->getValue(), "xyz");
  EXPECT_EQ(copy.getTimeString(), source.getTimeString());
  EXPECT_TRUE(pthread_equal(*copy.getThreadId(), *source.getThreadId()));

  ZORComponentTraceEntry assigned;
  assigned = source;
  EXPECT_EQ(assigned.argumentCount(), 2u);
  EXPECT_EQ(assigned.getThreadIdString(), source.getThreadIdString());
  std::unique_ptr<ZORCollectable> viaBase(source.copy());
  // Copying through the base keeps the entry's class id, which differs from that of its arguments.
  EXPECT_EQ(viaBase->isA(), 0x7FEA);
  EXPECT_EQ(source.argument(0)->isA(), 0x7FE9);
}

TEST(ComponentTrace, ConcurrentInsertsKeepTheBound) {
  ZORComponentTrace trace(25);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads insert 400 entries in all; exactly 25 must remain.
      for (int n = 0; n < 100; ++n) trace.insert(new ZORComponentTraceEntry());
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(trace.entries(), 25u);
}

// A title that fails, as a refinement's formatting might.
class FailingTitle : public ZORComponentTrace {
 public:
  using ZORComponentTrace::ZORComponentTrace;
  // Every print that needs the title fails here.
  std::string getTraceTitle() const override { throw std::runtime_error("no title"); }
};

class ComponentTraceFailure : public coretest::CoreTest {};

RAS1_Unit callerUnit{"ZORCTEST"};

// Recorded as code 5 and shown once by the operation, the mutex released,
// the failure passed on to the caller's guarded operation.
TEST_F(ComponentTraceFailure, IsRecordedShownAndPassedOnWithTheMutexReleased) {
  FailingTitle trace(5);
  bool after = false;
  ZORException caught;
  // run returns 1 because the throw leaves the lambda before after is set, and caught receives
  // code 5.
  const int failed = ZORGuardedOperation::run(callerUnit, "Caller::print", [&] {
    trace.printForThread(nullptr);
    after = true;
  }, &caught);
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(after);
  EXPECT_EQ(caught.getReturnCode(), 5u);
  EXPECT_EQ(count("ZORA0002E"), 1);
  EXPECT_TRUE(saw("ZORA0002E An exception was caught exception caught in ZORCCTRC "
                  "ZORComponentTrace::printForThread."));
  // Inserting from another thread would block if printForThread had kept the table's mutex after
  // throwing.
  std::thread([&] { EXPECT_NE(trace.insert(new ZORComponentTraceEntry()), nullptr); }).join();

  // Without a caller's frame the operation returns.
  capture_.clear();
  // With no guarded caller, print shows the failure once itself and returns, and the entry
  // inserted above remains.
  trace.print();
  EXPECT_EQ(count("ZORA0002E"), 1);
  EXPECT_EQ(trace.entries(), 1u);
}

}  // namespace
