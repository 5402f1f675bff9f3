#include "runtime/ThreadManager.h"

#include "runtime/Event.h"
#include "runtime/Thread.h"

ZORThreadManager::ZORThreadManager(const ZOR_Log* log, int maxThreads)
    : log_(log), maxThreads_(maxThreads) {}

void ZORThreadManager::ThreadIsDone(ZORThread& thread) {
  thread.running_.store(0, std::memory_order_release);
  if (thread.finishEvent_) thread.finishEvent_->post();
}
