// Runs with ZOR_HEAP_DEBUG=yes: each block's tracking record names the unit
// and function that the environment gives for the allocating thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "runtime/MemoryManager.h"
#include "runtime/TraceScope.h"

namespace {

// Trace unit whose name appears as the unit in the record's " by unit : function" text.
RAS1_Unit testUnit{"ZORCHEAP"};

TEST(DebugHeapSource, RecordTakesTheInnermostTracedFunction) {
  ZORLock::init();
  ZORAgentEnvironment env;
  // Sets the environment's internal trace, under which the traced scope below gives the thread its
  // function name.
  env.setInternalTrace(0x1E00, 200);
  void* traced = nullptr;
  void* untraced = nullptr;
  // Both allocations happen on one separate thread, since the names come from the allocating
  // thread; join makes sure both exist before the walk.
  std::thread([&] {
    untraced = ZORMemoryManager::operator new(24);  // no record: empty names
    // The guarded operation names its own function, but the record must carry the inner scope's
    // "HeapTest::allocate", not "HeapTest::guarded".
    ZORGuardedOperation::run(testUnit, "HeapTest::guarded", [&] {
      ZORTraceScope scope(testUnit, __LINE__, "HeapTest::allocate", ZORAgentEnvironment::TracePublic);
      traced = ZORMemoryManager::operator new(40);
    });
  }).join();
  RAS1_Capture capture;
  ZORMemoryManager::heapWalk();
  const std::string size = std::to_string(40 + ZORMemoryManager::TrackingRecordSize);
  bool found = false;
  for (const auto& t : capture.texts("ZORCMEMM"))
    if (t.rfind(size + " bytes of storage allocated at ", 0) == 0)
      found = found || t.find(" by ZORCHEAP : HeapTest::allocate") != std::string::npos;
  EXPECT_TRUE(found);
  const std::string untracedSize = std::to_string(24 + ZORMemoryManager::TrackingRecordSize);
  bool empty = false;
  for (const auto& t : capture.texts("ZORCMEMM"))
    if (t.rfind(untracedSize + " bytes of storage allocated at ", 0) == 0)
      empty = empty || t.find(" by  : ") != std::string::npos;
  EXPECT_TRUE(empty);
  // The blocks are freed on the test thread after their thread ended, with the sizes they were
  // allocated with.
  ZORMemoryManager::operator delete(traced, 40);
  ZORMemoryManager::operator delete(untraced, 24);
}

}  // namespace
