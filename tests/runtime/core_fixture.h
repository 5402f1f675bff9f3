// The minimum world of the runtime core tests: one environment, captured
// trace lines, and small helpers for threads that run a lambda.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "runtime/RecoverableThread.h"
#include "runtime/ThreadTable.h"

namespace coretest {

// Body of a test thread: the parameter block points at one of these.
struct ThreadBody {
  std::function<int(ZORThread*)> run;
};

inline int RunThreadBody(void* parm, ZORThread* self) {
  return static_cast<ThreadBody*>(parm)->run(self);
}

// Polls a condition for up to five seconds; for waits on other threads'
// progress that has no event of its own.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
  }
  void TearDown() override {
    EXPECT_EQ(env_->getThreadTable()->numberOfThreads(), 0) << "a test left a thread record";
    env_.reset();
  }

  ZORAgentEnvironment& env() { return *env_; }
  ZORThreadTable& table() { return *env_->getThreadTable(); }

  std::vector<std::string> lines(const char* unit = nullptr) const { return capture_.texts(unit); }
  bool saw(const std::string& fragment) const { return capture_.contains(fragment); }
  int count(const std::string& fragment) const {
    int n = 0;
    for (const auto& text : capture_.texts())
      if (text.find(fragment) != std::string::npos) ++n;
    return n;
  }
  // Index of the first captured line at or after from that holds fragment; -1 when none.
  int indexOf(const std::string& fragment, int from = 0) const {
    const auto texts = capture_.texts();
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(texts.size()); ++i)
      if (texts[i].find(fragment) != std::string::npos) return i;
    return -1;
  }

  RAS1_Capture capture_;
  std::unique_ptr<ZORAgentEnvironment> env_;
};

}  // namespace coretest
