/*
 * Tests the agent environment's life and parts. Constructing one sets the global pointer, turns
 * error recovery on, prints the message catalogue under the dump flag and installs the class
 * library error handler; destroying it clears the pointer again. Internal trace flag words are
 * checked by reading back which functions a thread's trace ring recorded during one guarded
 * operation. A subclass whose thread records cannot be made shows that a guarded body still runs
 * without a frame. Eight threads running nested operations under a concurrent dump loop must leave
 * no thread record behind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <new>
#include <thread>

#include "platform/ErrorServices.h"
#include "runtime/AgentLogMessages.h"
#include "runtime/ErrorHandlers.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/TraceScope.h"
#include "runtime/TraceUnits.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;

// Trace unit named in the guarded operations' messages; the tests match its name ZORCTEST in
// captured lines.
RAS1_Unit testUnit{"ZORCTEST"};

TEST(Environment, LifeSetsAndClearsThePointerAndWiresItsParts) {
  // This test has no CoreTest fixture, so it does itself what SetUp does before building an
  // environment.
  ZORLock::init();
  // The dump flag on the Environment unit makes construction print the catalogue; the next test
  // shows that nothing is printed without it.
  RAS1_FlagsScope flags(ZORTraceUnit::Environment, RAS1_DUMP | RAS1_ERROR);
  RAS1_Capture capture;
  // No environment from an earlier test may still be alive, or the pointer checks below would
  // prove nothing.
  ASSERT_EQ(ZORAgentEnvironment::pEnvironment.load(), nullptr);
  EXPECT_EQ(ZORAgentEnvironment::isErrorRecoveryEnabled(), 0);
  {
    ZORAgentEnvironment env;
    EXPECT_EQ(ZORAgentEnvironment::pEnvironment.load(), &env);
    EXPECT_EQ(ZORAgentEnvironment::isErrorRecoveryEnabled(), 1);
    // The catalogue was opened (its bundle found or not) before it was printed.
    const auto texts = capture.texts(ZORTraceUnit::LogMessages);
    // Both results are iterators into the same vector, so EXPECT_LT below compares positions: the
    // bundle line must come before the first catalogue entry.
    const auto opened = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
      return t.find("resource bundle") != std::string::npos;
    });
    const auto printed = std::find(texts.begin(), texts.end(),
                                   "Internal Messages[0001]: ZORA0001I Vantrell for Halcyrion "
                                   "monitoring agent startup complete.");
    ASSERT_NE(opened, texts.end());
    ASSERT_NE(printed, texts.end());
    EXPECT_LT(opened, printed);
    EXPECT_TRUE(capture.contains("Internal Messages[0006]: A deadlock condition was averted"));
    // Construction installs the class library error handler; guard_test checks the same pointer.
    EXPECT_EQ(rwGetErrHandler(), &ZORRWErrorHandler);
    EXPECT_EQ(env.getInternalTraceFlags(), 0);
    EXPECT_EQ(env.getTraceTableSize(), 0);
    EXPECT_NE(env.getProductEventCollector(), nullptr);
    ZORReturnCode reason(2);
    EXPECT_EQ(env.startQuiesce(reason), 1);
  }
  // Destruction clears the global pointer, so later tests that need no environment start from
  // null.
  EXPECT_EQ(ZORAgentEnvironment::pEnvironment.load(), nullptr);
}

// Without a RAS1_FlagsScope the dump flag is off, so the catalogue stays unprinted although the
// environment is built.
TEST(Environment, CatalogueIsNotPrintedWithoutTheDumpFlag) {
  RAS1_Capture capture;
  ZORAgentEnvironment env;
  EXPECT_FALSE(capture.contains("Internal Messages[0001]"));
}

class InternalTraceHook : public CoreTest {
 protected:
  // The functions recorded in a foreign thread's ring during one guarded
  // operation that constructs an exception and asks for its frame.
  std::vector<std::string> recordedFunctions(int flagWord) {
    // Ring size 200 when tracing is on and 0 when off, so a zero word also checks that nothing is
    // recorded.
    env().setInternalTrace(flagWord, flagWord ? 200 : 0);
    std::vector<std::string> functions;
    // A fresh std::thread has no record until the guarded operation creates one, so the ring read
    // below belongs to that foreign thread's record.
    std::thread([&] {
      ZORGuardedOperation::run(testUnit, "Hook::body", [&] {
        // Constructing the exception and asking for the current element each may leave an entry,
        // depending on the flag word.
        ZORException e;
        env().getCurrentRecoveryElement();
        ZORRecoverableThread* record = ZORAgentEnvironment::getActiveThread();
        // No record or no ring means nothing was recorded, and the list stays empty.
        if (!record || !record->traceTable()) return;
        RAS1_Capture capture;
        record->traceTable()->print();
        for (const auto& t : capture.texts("ZORCRECT")) {
          const auto at = t.find("Function: ");
          // Keeps the text between "Function: " (10 characters) and "   Type": "Function:
          // ZORException constructor   Type: ..." yields "ZORException constructor".
          functions.push_back(t.substr(at + 10, t.find("   Type") - at - 10));
        }
      });
    }).join();
    return functions;
  }
  static bool has(const std::vector<std::string>& v, const std::string& f) {
    return std::find(v.begin(), v.end(), f) != v.end();
  }
};

TEST_F(InternalTraceHook, FlagWordsRecordTheirClasses) {
  // Each word's row says which of three functions its ring must hold: the constructor for all
  // four, setRecoveryEnvironment from PRIVATE on, and getCurrentRecoveryElement only for YES.
  struct Case {
    const char* name;
    int word;
    bool constructor, bookkeeping, small;
  } cases[] = {
      {"PUBLIC", 0x0200, true, false, false},     {"RESTRICTED", 0x0600, true, false, false},
      {"PRIVATE", 0x0E00, true, true, false},     {"YES", 0x1E00, true, true, true},
  };
  for (const Case& c : cases) {
    const auto f = recordedFunctions(c.word);
    EXPECT_EQ(has(f, "ZORException constructor"), c.constructor) << c.name;
    EXPECT_EQ(has(f, "ZORAgentEnvironment::setRecoveryEnvironment"), c.bookkeeping) << c.name;
    EXPECT_EQ(has(f, "ZORAgentEnvironment::getCurrentRecoveryElement"), c.small) << c.name;
  }
  // Word 0 gives a ring size of 0, so no function can be recorded.
  EXPECT_TRUE(recordedFunctions(0).empty());
  // RESTRICTED records exactly what PUBLIC records.
  EXPECT_EQ(recordedFunctions(0x0600), recordedFunctions(0x0200));
}

TEST_F(InternalTraceHook, ExitCarriesTheResult) {
  // The exit entry of setRecoveryEnvironment carries its result in the Parm column, printed as
  // hexadecimal 1.
  env().setInternalTrace(0x0800, 200);
  ZORGuardedOperation::run(testUnit, "Hook::result", [&] {
    ZORRecoverableThread* record = ZORAgentEnvironment::getActiveThread();
    RAS1_Capture capture;
    record->traceTable()->print();
    EXPECT_TRUE(capture.contains(
        "Function: ZORAgentEnvironment::setRecoveryEnvironment   Type: Exit  Parm: 0X       1 "));
  });
}

class FailingRecords : public ZORAgentEnvironment {
 public:
  // Every request for a thread record fails with std::bad_alloc.
  ZORRecoverableThread* createThread() const override { throw std::bad_alloc(); }
};

TEST(EnvironmentRecords, RecordThatCannotBeMadeLeavesTheBodyWithoutAFrame) {
  ZORLock::init();
  FailingRecords env;
  RAS1_Capture capture;
  bool ran = false;
  // The body runs anyway, with no active thread and no current element, and run returns 0 because
  // nothing was raised.
  EXPECT_EQ(ZORGuardedOperation::run(testUnit, "Records::none", [&] {
    ran = true;
    EXPECT_EQ(ZORAgentEnvironment::getActiveThread(), nullptr);
    EXPECT_EQ(env.getCurrentRecoveryElement(), nullptr);
  }),
            0);
  EXPECT_TRUE(ran);
  // The failure is reported with the unit and operation name, and no record is left in the table.
  EXPECT_TRUE(capture.contains("No thread record could be created for ZORCTEST Records::none"));
  EXPECT_EQ(env.getThreadTable()->numberOfThreads(), 0);
}

class Environment2 : public CoreTest {};

TEST_F(Environment2, ForeignThreadsInAnyNumberComeAndGoUnderConcurrentDumps) {
  std::atomic<bool> stop{false};
  // Walks every thread record over and over while the workers add and remove theirs.
  std::thread dumper([&] {
    while (!stop) env().diagDump();
  });
  std::vector<std::thread> framework;
  // Eight threads each run 200 operations, each holding its own lock exclusively around a nested
  // operation, so records are created and dropped at two depths.
  for (int t = 0; t < 8; ++t)
    framework.emplace_back([&] {
      ZORLock lock("per thread");
      for (int i = 0; i < 200; ++i)
        ZORGuardedOperation::run(testUnit, "Framework::request", [&] {
          ZORLockGuard hold(lock, ZORLock::Exclusive);
          ZORGuardedOperation::run(testUnit, "Framework::nested", [] {});
        });
    });
  for (auto& t : framework) t.join();
  // The dumper stops only after every worker is joined, so its dumps overlap each record's whole
  // life.
  stop = true;
  dumper.join();
  EXPECT_EQ(table().numberOfThreads(), 0);
}

}  // namespace
