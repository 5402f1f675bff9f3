/*
 * Exercises the recovery runtime: the internal trace table's ring of records and its call stack,
 * the per-thread stack of recovery elements, and the report a recoverable thread writes when its
 * entry point fails. Thread tests run under CoreTest, which provides env(), table(), capture_ and
 * the indexOf and saw searches over captured trace text. TraceLines picks the ring's printed
 * records out of unit ZORCRECT.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/InternalTrace.h"
#include "runtime/ThreadId.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceScope.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;
using coretest::RunThreadBody;
using coretest::ThreadBody;

// Unit passed to trace scopes and guarded operations, so their frames show up as ZORCTEST in
// reports and dumps.
RAS1_Unit testUnit{"ZORCTEST"};

std::vector<std::string> TraceLines(RAS1_Capture& capture) {
  std::vector<std::string> out;
  for (const auto& t : capture.texts("ZORCRECT"))
    if (t.rfind("Trace Entry:", 0) == 0) out.push_back(t);
  return out;
}

TEST(InternalTrace, RingKeepsTheMostRecentRecordsOldestFirst) {
  // With capacity 200 and 250 records, the first 50 are overwritten, so printing starts at f50 and
  // ends at f249.
  ZORInternalTraceTable table(200);
  for (int i = 0; i < 250; ++i)
    table.newTraceEntry("ZORCUNIT", std::string("f").append(std::to_string(i)).c_str(), ZORInternalTraceExitType,
                        static_cast<std::uint32_t>(i));
  RAS1_Capture capture;
  table.print();
  const auto lines = TraceLines(capture);
  ASSERT_EQ(lines.size(), 200u);
  // Parm 32 is i = 50 printed in hexadecimal, right-aligned after 0X.
  EXPECT_EQ(lines.front(), "Trace Entry: File: ZORCUNIT  Function: f50   Type: Exit  Parm: 0X      32 ");
  EXPECT_NE(lines.back().find("Function: f249 "), std::string::npos);

  // An empty table prints nothing at all, not even a header line.
  ZORInternalTraceTable empty(200);
  capture.clear();
  empty.print();
  EXPECT_TRUE(capture.records().empty());
}

// Unit names keep at most 19 bytes and function names at most 119. When a cut would fall inside a
// multi-byte character, the whole character goes. A unit of 18 bytes plus "é" is 20 bytes, and
// cutting at 19 would split the character, so 18 remain.
TEST(InternalTrace, NamesAreCutOnACharacterBoundary) {
  struct Case {
    std::string unit, function;
    std::size_t unitLength, functionLength;
  } cases[] = {
      {std::string(25, 'U'), std::string(130, 'f'), 19, 119},
      {std::string(19, 'U'), std::string(119, 'f'), 19, 119},
      // "é" is two bytes: cutting at 119 would split it.
      {std::string(18, 'U') + "\xC3\xA9", std::string(118, 'f') + "\xC3\xA9", 18, 118},
  };
  for (const Case& c : cases) {
    ZORInternalTraceEntry entry(c.unit.c_str(), c.function.c_str(), ZORInternalTraceEntryType, 0);
    EXPECT_EQ(std::string(entry.getUnit()).size(), c.unitLength);
    EXPECT_EQ(std::string(entry.getFunction()).size(), c.functionLength);
    EXPECT_EQ(std::string(entry.getFunction()), c.function.substr(0, c.functionLength));
  }
  // Null names are stored as the text (null).
  ZORInternalTraceEntry nulls(nullptr, nullptr, ZORInternalTraceEntryType, 0);
  EXPECT_STREQ(nulls.getUnit(), "(null)");
  EXPECT_STREQ(nulls.getFunction(), "(null)");
}

TEST(InternalTrace, StackFollowsEntriesAndExits) {
  // The stack holds three entries, so the fourth entry is not pushed.
  ZORInternalTraceTable table(3);
  table.newTraceEntry("U", "a", ZORInternalTraceEntryType, 0);
  table.newTraceEntry("U", "b", ZORInternalTraceEntryType, 0);
  table.newTraceEntry("U", "c", ZORInternalTraceEntryType, 0);
  table.newTraceEntry("U", "d", ZORInternalTraceEntryType, 0);  // stack full: dropped
  EXPECT_EQ(table.stackDepth(), 3);
  std::string unit = "keep", function = "keep";
  // Level 0 is the top of the stack and level 2 the bottom. A level at or beyond the depth returns
  // 0 and leaves both out-parameters unchanged.
  EXPECT_EQ(table.getSourceFileAndFunctionName(unit, function, 0), 1);
  EXPECT_EQ(function, "c");
  EXPECT_EQ(table.getSourceFileAndFunctionName(unit, function, 2), 1);
  EXPECT_EQ(function, "a");
  unit = function = "keep";
  EXPECT_EQ(table.getSourceFileAndFunctionName(unit, function, 3), 0);
  EXPECT_EQ(function, "keep");

  // The exit of d (never pushed) pops until it finds d: the whole stack.
  table.newTraceEntry("U", "d", ZORInternalTraceExitType, 0);
  EXPECT_EQ(table.stackDepth(), 0);

  table.newTraceEntry("U", "a", ZORInternalTraceEntryType, 0);
  table.newTraceEntry("U", "b", ZORInternalTraceEntryType, 0);
  // An exit pops down to and including its matching entry, so the missing exit of b is absorbed.
  table.newTraceEntry("U", "a", ZORInternalTraceExitType, 0);  // b's exit was lost
  EXPECT_EQ(table.stackDepth(), 0);
  // A type that is neither entry nor exit leaves the stack as it is.
  table.newTraceEntry("U", "a", static_cast<ZORInternalTraceType>(5), 0);  // ring only
  EXPECT_EQ(table.stackDepth(), 0);

  table.newTraceEntry("U", "outer", ZORInternalTraceEntryType, 0);
  table.newTraceEntry("U", "inner", ZORInternalTraceEntryType, 0);
  RAS1_Capture capture;
  table.printStackDump();
  // The dump lists the top first, each line giving level, unit and function.
  EXPECT_EQ(capture.texts("ZORCRECT"), (std::vector<std::string>{"  1 U inner", "  0 U outer"}));
}

class Recoverable : public CoreTest {};

// Popping keeps elements allocated, so a later push at the same depth reuses the same object,
// resets its exception to the default and takes the new function name. Growing the stack must not
// move existing elements, because the test holds a raw pointer to the first one.
TEST_F(Recoverable, ElementsAreReusedAtTheSameDepth) {
  ZORRecoverableThread record;
  record.pushRecoveryEnvironment("ZORCA", "first");
  ZORThreadRecoveryEnvironmentElement* first = record.getCurrentRecoveryElement();
  first->setException(ZORException(6, 1, 0, 1, 2, 0));
  record.popRecoveryEnvironment();
  record.popRecoveryEnvironment();  // never below 0
  EXPECT_EQ(record.depth(), 0u);
  EXPECT_EQ(record.getCurrentRecoveryElement(), nullptr);
  record.pushRecoveryEnvironment("ZORCB", "second");
  EXPECT_EQ(record.getCurrentRecoveryElement(), first);
  EXPECT_STREQ(first->getFunction(), "second");
  EXPECT_EQ(first->getException().getReturnCode(), 0u);  // back to the default
  for (int i = 0; i < 100; ++i) record.pushRecoveryEnvironment("ZORCC", "deep");
  EXPECT_EQ(record.getCurrentRecoveryElement()->isA(), 0x7FFD);
  // Growing the stack kept the first element where it was.
  while (record.depth() > 1) record.popRecoveryEnvironment();
  EXPECT_EQ(record.getCurrentRecoveryElement(), first);
  record.popRecoveryEnvironment();
  // With the stack empty, the record reports that it may be deleted.
  EXPECT_EQ(record.canBeDeleted(), 1);
}

// Without internal tracing a thread gets no trace table, trace calls do nothing and lookups return
// 0. After setInternalTrace, each new thread gets a table of the given capacity.
TEST_F(Recoverable, TracingOffMeansNoTraceTable) {
  ZORRecoverableThread off;
  EXPECT_EQ(off.traceTable(), nullptr);
  off.saveTraceEntry("U", "f", ZORInternalTraceEntryType, 0);
  std::string unit, function;
  EXPECT_EQ(off.getSourceFileAndFunctionName(unit, function, 0), 0);
  env().setInternalTrace(0x1E00, 200);
  ZORRecoverableThread on;
  ASSERT_NE(on.traceTable(), nullptr);
  EXPECT_EQ(on.traceTable()->capacity(), 200);
}

// The failing-thread report: the message for frame ZORCRECT/callThreadEP, and
// for a full report the thread's internal trace and the dump of every thread.
struct FailingCase {
  const char* name;
  std::function<void()> fail;
  const char* message;
  bool fullReport;
};

// Each case takes two locks, opens a trace scope and then fails. A ZORException marked
// message-only prints just the message line, while a foreign exception also prints the thread's
// internal trace and the dump of all threads. Either way the thread ends Completed and flagged as
// failed, with both locks released and itself gone from the thread table.
TEST_F(Recoverable, FailingThreadsShowTheirFailureAndEndNormally) {
  env().setInternalTrace(0x1E00, 200);
  const FailingCase cases[] = {
      {"raise",
       [] {
         ZORRaise(ZORException(6, 1, 0, ZORException::MessageOnly, ZORException::Error, 0));
       },
       "ZORA0002E A deadlock condition was averted exception caught in ZORCRECT "
       "ZORRecoverableThread::callThreadEP.",
       false},
      {"runtime_error", [] { throw std::runtime_error("entry broke"); },
       "ZORA0002E An exception was caught exception caught in ZORCRECT ZORRecoverableThread::callThreadEP.",
       true},
  };
  for (const FailingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Captured text is cleared per case so indexOf finds only this thread's report.
    capture_.clear();
    ZORLock exclusive("held exclusively");
    ZORLock shared("held shared");
    ThreadBody body{[&](ZORThread*) {
      exclusive.get(ZORLock::Exclusive);
      shared.get(ZORLock::Shared);
      ZORTraceScope scope(testUnit, __LINE__, "TestEntry::work", ZORAgentEnvironment::TracePublic);
      c.fail();
      return 0;
    }};
    ZORRecoverableThread thread(&RunThreadBody, &body, 0, 0);
    ASSERT_EQ(thread.start(), 1);
    thread.waitForThreadToFinish();
    EXPECT_EQ(thread.threadFailed(), 1);
    EXPECT_EQ(thread.getState(), ZORThread::Completed);
    // The trace and the dump are searched from the message's position onward, so their order in
    // the output is checked too.
    const int message = indexOf(c.message);
    ASSERT_GE(message, 0);
    const int trace = indexOf("   Internal Trace for thread id", message);
    const int dump = indexOf("Dump of all registered threads follows", message);
    if (c.fullReport) {
      EXPECT_GT(trace, message);
      EXPECT_GE(indexOf("Function: TestEntry::work", trace), 0);
      EXPECT_GT(dump, trace);
      EXPECT_GE(indexOf("Recovery stack follows", dump), 0);
      EXPECT_GE(indexOf("ZORCRECT ZORRecoverableThread::callThreadEP", dump), 0);
    } else {
      EXPECT_EQ(trace, -1);
      EXPECT_EQ(dump, -1);
    }
    EXPECT_EQ(exclusive.exclusiveCount(), 0);
    EXPECT_EQ(shared.holderCount(), 0);
    EXPECT_EQ(table().numberOfThreads(), 0);
    EXPECT_EQ(thread.isRegistered(), 0);
  }
}

// When displayException itself throws inside the catch path, the failure still reaches the trace
// through an outer handler, and the thread is still marked failed.
TEST_F(Recoverable, FailingCatchPathIsReportedThroughTheErrorLibrary) {
  // displayException itself fails: the outer frame reports it.
  struct Exploding : ZORAgentEnvironment {
    void displayException(const char*, const char*) const override {
      throw std::runtime_error("display broke");
    }
  };
  env_.reset();
  env_ = std::make_unique<Exploding>();
  ThreadBody body{[](ZORThread*) -> int { throw std::logic_error("entry"); }};
  ZORRecoverableThread thread(&RunThreadBody, &body, 0, 0);
  ASSERT_EQ(thread.start(), 1);
  thread.waitForThreadToFinish();
  EXPECT_TRUE(saw("Program exception detected in configuration manager thread"));
  EXPECT_EQ(thread.threadFailed(), 1);
}

// Two events hold the thread inside a guarded operation, so diagDump runs while its recovery stack
// has the guarded frame above the thread's own frame.
TEST_F(Recoverable, RegisteredThreadDumpsItsRecoveryStack) {
  ZOREvent inside, leave;
  ThreadBody body{[&](ZORThread*) {
    ZORGuardedOperation::run(testUnit, "TestEntry::inner", [&] {
      inside.post();
      leave.wait();
    });
    return 0;
  }};
  ZORRecoverableThread thread(&RunThreadBody, &body, 0, 0);
  ASSERT_EQ(thread.start(), 1);
  inside.wait();
  EXPECT_EQ(table().numberOfThreads(), 1);
  env().diagDump();  // this thread's own record is dumped too, in table order
  const int own = indexOf("Thread id " + ZORThreadIdText(thread.getThreadId()) + "  Current State");
  ASSERT_GE(own, 0);
  const int stack = indexOf("   Recovery stack follows", own);
  ASSERT_GE(stack, 0);
  // The frames sit on the records right after the header, innermost first.
  EXPECT_EQ(indexOf("ZORCTEST TestEntry::inner", stack), stack + 1);
  EXPECT_EQ(indexOf("ZORCRECT ZORRecoverableThread::callThreadEP", stack), stack + 2);
  // Posting leave lets the guarded operation return, so the thread ends without failing.
  leave.post();
  thread.waitForThreadToFinish();
  EXPECT_EQ(thread.threadFailed(), 0);
}

}  // namespace
