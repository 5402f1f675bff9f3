/*
 * Tests exceptions and guarded operations. ZORException's constructors and assignment fix the
 * return code, recoverability, dump option, severity, display flag and failure code.
 * ZORGuardedOperation::run calls a body inside a recovery frame on the thread's record, turns
 * ZORRaise, other C++ exceptions, allocation failures and class library errors into a caught
 * exception, logs a message chosen by severity and returns 1, or 0 when the body finishes. Nested
 * runs catch at the innermost frame, foreign threads hold a record only during the operation, and
 * without an environment raises return and bodies carry on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

#include "platform/ErrorServices.h"
#include "runtime/ErrorHandlers.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/MemoryManager.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/TraceUnits.h"
#include "runtime/core_fixture.h"

namespace {

using coretest::CoreTest;

RAS1_Unit testUnit{"ZORCTEST"};

// Failure code is fixed at 0, leaving only the fields the guard tests vary.
ZORException Raised(unsigned code, int recoverable, int dump, int severity, int display = 0) {
  return ZORException(code, recoverable, 0, dump, severity, display);
}

TEST(Exception, ConstructionRows) {
  struct Row {
    const char* name;
    ZORException e;
    unsigned code;
    int recoverable, dump, severity, display;
    long failure;
  };
  ZORException copied(ZORException(6, 1, 9, 0, 1, 1));
  ZORException reset(ZORException(6, 1, 9, 0, 1, 1));
  // Assigning a return code resets every other field to the defaults of the return-code
  // constructor, as the last row shows.
  reset = ZORReturnCode(4);
  // Defaults are dump option 1 and severity 2, with failure code 0; the full constructor takes
  // code, recoverable, failure, dump, severity and display in that order.
  const Row rows[] = {
      {"default", ZORException(), 0, 0, 1, 2, 0, 0},
      {"from return code", ZORException(ZORReturnCode(30)), 30, 0, 1, 2, 0, 0},
      {"full", ZORException(6, 1, 9, 0, 1, 1), 6, 1, 0, 1, 1, 9},
      {"copy", copied, 6, 1, 0, 1, 1, 9},
      {"assigned a return code", reset, 4, 0, 1, 2, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.e.getReturnCode(), r.code) << r.name;
    EXPECT_EQ(r.e.isRecoverable(), r.recoverable) << r.name;
    EXPECT_EQ(r.e.messageShown(), 0) << r.name;
    EXPECT_EQ(r.e.getDumpOption(), r.dump) << r.name;
    EXPECT_EQ(r.e.getSeverity(), r.severity) << r.name;
    EXPECT_EQ(r.e.getDisplayFlag(), r.display) << r.name;
    EXPECT_EQ(r.e.getFailureCode(), r.failure) << r.name;
  }
  // The type text follows the return code; code 5 gives this one, as the guard messages below also
  // show.
  EXPECT_EQ(ZORException(5, 0, 1, 0, 2, 0).getExceptionType(), "An exception was caught");
}

TEST(Exception, OnlyAShownDumpingDisplayedFailureIsMarkedShown) {
  struct Case {
    int dump, display, shownAfter;
  } cases[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  for (const Case& c : cases) {
    ZORException e(5, 0, 0, c.dump, 2, c.display);
    e.logExceptionMessage(nullptr);
    EXPECT_EQ(e.messageShown(), c.shownAfter) << c.dump << "/" << c.display;
  }
}

class Guard : public CoreTest {};

TEST_F(Guard, RaiseEndsTheBodyAndKeepsItsOwnException) {
  bool after = false;
  ZORException caught;
  // ZORRaise leaves the body at once; the caller's exception receives the raised code 6 with
  // failure code 0.
  const int failed = ZORGuardedOperation::run(testUnit, "Guard::raise", [&] {
    ZORRaise(Raised(ZORReturnCode::DeadlockAverted, 1, ZORException::MessageOnly, 2));
    after = true;
  }, &caught);
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(after);
  EXPECT_EQ(caught.getReturnCode(), 6u);
  EXPECT_EQ(caught.getFailureCode(), 0);
  EXPECT_TRUE(saw("ZORA0002E A deadlock condition was averted exception caught in ZORCTEST Guard::raise."));
  EXPECT_FALSE(saw("Dump of all registered threads follows"));  // dump option 1
  // Once run returns, the calling thread has no active record left.
  EXPECT_EQ(ZORAgentEnvironment::getActiveThread(), nullptr);
}

TEST_F(Guard, OtherExceptionsAreCode5WithTheirTextAndAFullReport) {
  ZORException caught;
  const int failed = ZORGuardedOperation::run(
      testUnit, "Guard::throw", [] { throw std::runtime_error("disk on fire"); }, &caught);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(caught.getReturnCode(), 5u);
  EXPECT_EQ(caught.getFailureCode(), 1);
  EXPECT_EQ(caught.isRecoverable(), 0);
  EXPECT_EQ(caught.messageShown(), 1);
  // Capture positions order the four lines: text, message, dump, then recovery stack after the
  // dump.
  const int what = indexOf("disk on fire");
  const int message = indexOf("ZORA0002E An exception was caught exception caught in ZORCTEST Guard::throw.");
  const int dump = indexOf("Dump of all registered threads follows");
  ASSERT_GE(what, 0);
  ASSERT_GT(message, what);
  EXPECT_GT(dump, message);
  EXPECT_GE(indexOf("Recovery stack follows", dump), 0);
}

TEST_F(Guard, SeverityChoosesTheMessageAndDisplayFlagSilences) {
  struct Case {
    int severity, display;
    const char* id;
  } cases[] = {{0, 0, "ZORA0056I"}, {1, 0, "ZORA0055W"}, {2, 0, "ZORA0002E"}, {7, 0, "ZORA0002E"},
               {2, 1, nullptr}};
  for (const Case& c : cases) {
    // Clearing keeps each case's checks to its own lines.
    capture_.clear();
    EXPECT_EQ(ZORGuardedOperation::run(testUnit, "Guard::severity", [&] {
                ZORRaise(Raised(3, 1, ZORException::MessageOnly, c.severity, c.display));
              }),
              1);
    if (c.id)
      EXPECT_TRUE(saw(std::string(c.id) + " Out of storage condition encountered exception caught in")) << c.id;
    else
      EXPECT_FALSE(saw("exception caught") || saw("ZORA00"));
  }
}

TEST_F(Guard, NestedOperationsCatchInnermostAndCallersGoOn) {
  bool outerFinished = false;
  int innerResult = -1;
  const int outer = ZORGuardedOperation::run(testUnit, "Guard::outer", [&] {
    ZORRecoverableThread* record = ZORAgentEnvironment::getActiveThread();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->depth(), 1u);
    // Kept to check that the inner frame is popped back to this element.
    ZORThreadRecoveryEnvironmentElement* outerElement = record->getCurrentRecoveryElement();
    innerResult = ZORGuardedOperation::run(testUnit, "Guard::inner", [&] {
      EXPECT_EQ(record->depth(), 2u);
      ZORRaise(Raised(4, 0, ZORException::MessageOnly, 2));
    });
    EXPECT_EQ(record->depth(), 1u);
    EXPECT_EQ(record->getCurrentRecoveryElement(), outerElement);
    outerFinished = true;
  });
  EXPECT_EQ(innerResult, 1);
  // The inner failure is caught at the inner frame, so the outer body finishes and returns 0.
  EXPECT_EQ(outer, 0);
  EXPECT_TRUE(outerFinished);
  EXPECT_TRUE(saw("exception caught in ZORCTEST Guard::inner."));
  EXPECT_FALSE(saw("exception caught in ZORCTEST Guard::outer."));
}

TEST_F(Guard, ForeignThreadHasARecordOnlyInsideTheOperation) {
  // A plain std::thread has no record of its own until the operation makes one.
  std::thread framework([&] {
    EXPECT_EQ(ZORAgentEnvironment::getActiveThread(), nullptr);
    ZORGuardedOperation::run(testUnit, "Guard::foreign", [&] {
      ZORRecoverableThread* record = ZORAgentEnvironment::getActiveThread();
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->getState(), ZORThread::Running);
      EXPECT_EQ(table().numberOfThreads(), 1);
      const pthread_t self = pthread_self();
      // findThread finds the same record by the thread's pthread id.
      EXPECT_EQ(env().findThread(&self), record);
    });
    EXPECT_EQ(ZORAgentEnvironment::getActiveThread(), nullptr);
    EXPECT_EQ(table().numberOfThreads(), 0);
  });
  framework.join();
}

TEST_F(Guard, DisplayTwiceShowsAFailureOnce) {
  ZORGuardedOperation::run(testUnit, "Guard::display", [&] {
    // Code 5 with dump 0 and display 0: the first display shows the message and dump, the second
    // prints neither.
    env().getCurrentRecoveryElement()->setException(ZORException(5, 0, 7, 0, 2, 0));
    env().displayException("ZORCTEST", "Guard::display");
    env().displayException("ZORCTEST", "Guard::display");
  });
  EXPECT_EQ(count("ZORA0002E"), 1);
  EXPECT_EQ(count("Dump of all registered threads follows"), 1);
}

TEST_F(Guard, DisplayWithoutAFrameStillDumps) {
  // With no frame there is no message, but the thread dump still comes.
  env().displayException("ZORCTEST", "Guard::noframe");
  EXPECT_FALSE(saw("ZORA00"));
  EXPECT_TRUE(saw("Dump of all registered threads follows"));
}

TEST_F(Guard, AllocationFailureRaisesOutOfStorage) {
  ZORException caught;
  EXPECT_EQ(ZORGuardedOperation::run(
                testUnit, "Guard::allocate",
                [] { ZORMemoryManager::operator new(SIZE_MAX - 8); }, &caught),
            1);
  EXPECT_EQ(caught.getReturnCode(), 3u);
  EXPECT_EQ(caught.isRecoverable(), 1);
  EXPECT_TRUE(saw("bytes has failed"));
  EXPECT_TRUE(saw("ZORA0002E Out of storage condition encountered exception caught in"));
  // Outside any operation the allocator still reports with std::bad_alloc.
  EXPECT_THROW(ZORMemoryManager::operator new(SIZE_MAX - 8), std::bad_alloc);
}

TEST_F(Guard, ClassLibraryErrorsRaiseCode1InsideOperationsOnly) {
  EXPECT_EQ(rwGetErrHandler(), &ZORRWErrorHandler);
  ZORException caught;
  EXPECT_EQ(ZORGuardedOperation::run(
                testUnit, "Guard::rw", [] { rwReportError(RWxmsg("no room")); }, &caught),
            1);
  EXPECT_EQ(caught.getReturnCode(), 1u);
  EXPECT_TRUE(saw("RW Utility library storage allocation failure exception caught in"));
  rwReportError(RWxmsg("outside"));  // no frame: returns
}

TEST_F(Guard, RaiseTraceLineUnderDetail) {
  // Detail on the Exception unit adds a line for each raise with its code and recoverability.
  RAS1_FlagsScope flags(ZORTraceUnit::Exception, RAS1_DETAIL | RAS1_ERROR);
  ZORGuardedOperation::run(testUnit, "Guard::detail", [] { ZORRaise(Raised(6, 1, 1, 2)); });
  EXPECT_TRUE(saw("Exception 6 thrown.  Recoverable = 1"));
}

TEST_F(Guard, TerminateHandlerDumpsWithAnEnvironmentOnly) {
  // With an environment the handler logs its entry line and a full thread dump.
  ZORTerminateHandler();
  EXPECT_TRUE(saw("ZOR Termination Handler entered"));
  EXPECT_TRUE(saw("Dump of all registered threads follows"));
  env_.reset();
  capture_.clear();
  ZORTerminateHandler();
  // With no environment the handler writes nothing at all.
  EXPECT_TRUE(capture_.records().empty());
  // TearDown reads the thread table through env_, so a fresh environment must exist again.
  env_ = std::make_unique<ZORAgentEnvironment>();
}

TEST(GuardWithoutEnvironment, BodyRunsAndRaisersCarryOn) {
  ASSERT_EQ(ZORAgentEnvironment::pEnvironment.load(), nullptr);
  bool after = false;
  EXPECT_EQ(ZORGuardedOperation::run(testUnit, "Guard::none", [&] {
    // Without an environment ZORRaise returns and the body carries on, so run returns 0.
    ZORRaise(Raised(6, 1, 1, 2));
    after = true;
  }),
            0);
  EXPECT_TRUE(after);
  // There is no recovery environment to delete, so 0.
  EXPECT_EQ(ZORAgentEnvironment::deleteRecoveryEnvironment(), 0);
  ZORException caught;
  EXPECT_EQ(ZORGuardedOperation::run(
                testUnit, "Guard::none", [] { throw std::logic_error("x"); }, &caught),
            1);
  // The thrown exception is still caught and run returns 1, but the caller's exception keeps its
  // default code 0.
  EXPECT_EQ(caught.getReturnCode(), 0u);  // no frame: nothing recorded
}

}  // namespace
