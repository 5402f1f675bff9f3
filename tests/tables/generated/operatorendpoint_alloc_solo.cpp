// The operator endpoint when an allocation is refused: on the I/O thread or
// on a worker, one refusal at each point of a request in turn, and the
// endpoint answers the next request. This process replaces the global
// allocation functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <stdlib.h>
#include <string>
#include <thread>

#include "TableFixture.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "support/HttpClient.h"
#include "support/OperatorAccess.h"
#include "support/ReplacedAllocation.h"

namespace {

enum Target { none, ioThread, workers };
std::atomic<int> target{none};
// Only allocations of this size or more are counted and refused: the JSON
// library's destructor, noexcept, allocates a small stack for an object's
// members, and a refusal there ends any process.
constexpr std::size_t kRefusable = 64;
// Allocations of the target still granted before one is refused; negative:
// none is.
std::atomic<long> granted{-1};
// Allocations the target made since counting began.
std::atomic<long> made{0};
// Every allocation of the target is refused, whatever `granted` says.
std::atomic<bool> refuseAll{false};
// Only operator new refuses, throwing RefusalWithText.
std::atomic<bool> withText{false};
std::atomic<long> textRefusals{0};
thread_local bool isIoThread = false;
std::atomic<std::thread::id> testThread;

bool aimedAt() {
  switch (target.load(std::memory_order_relaxed)) {
    case ioThread: return isIoThread;
    case workers: return !isIoThread && std::this_thread::get_id() != testThread.load();
    default: return false;
  }
}

// Whether this allocation is the one to refuse.
bool refused(std::size_t size) {
  if (size < kRefusable || !aimedAt()) return false;
  made.fetch_add(1);
  if (refuseAll.load()) return true;
  long left = granted.load();
  while (left >= 0 && !granted.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

// A refusal whose text lives in the exception itself, and goes with it.
class RefusalWithText : public std::bad_alloc {
 public:
  explicit RefusalWithText(long n) { std::snprintf(text_, sizeof text_, "allocation %ld refused by the test", n); }
  const char* what() const noexcept override { return text_; }

 private:
  char text_[64];
};

}  // namespace

void* zor::test::allocate(std::size_t size) {
  if (refused(size)) {
    if (withText.load()) throw RefusalWithText(textRefusals.fetch_add(1) + 1);
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// The JSON library leaks what a document's constructor had made when an
// allocation in it is refused: met here on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:nlohmann::json_abi_v3_11_2::basic_json\n"; }

// The I/O library takes the memory of its operations from aligned_alloc.
extern "C" void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
  if (!withText.load() && refused(size)) return nullptr;
  void* block = nullptr;
  return posix_memalign(&block, std::max(align, sizeof(void*)), size == 0 ? 1 : size) == 0 ? block : nullptr;
}

namespace {

using namespace std::chrono_literals;
namespace http = zor::test::http;

const std::filesystem::path& configFolder() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zor_endpoint_alloc_" + std::to_string(getpid()));
  return dir;
}

class RefusedAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(configFolder());
    setenv("ZOR_CONFIG_DIR", configFolder().c_str(), 1);
    setenv("ZOR_OPERATOR_PORT", "0", 1);
    testThread.store(std::this_thread::get_id());
    IRA_TestReset();
    IRA_RegisterAgentLoader(zor::test::loadTables);
    run_ = std::async(std::launch::async, [] {
      isIoThread = true;
      return bexmain(0, nullptr);
    });
    while (IRA_OperatorPort() == 0 && run_.wait_for(1ms) != std::future_status::ready) {
    }
    port_ = IRA_OperatorPort();
    while (!zor::framework::initialised()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    target.store(none);
    IRA_Shutdown(1);
    EXPECT_EQ(run_.get(), 0);
    IRA_JoinOperatorWorkers();
    IRA_TestResetCallbacks();
    std::filesystem::remove_all(configFolder());
  }

  // The status of one request on a connection of its own, or -1.
  int status(const std::string& path, int readSeconds = 10) {
    http::Client c("127.0.0.1", port_);
    c.set_read_timeout(readSeconds, 0);
    c.set_bearer_token_auth(zor::test::operatorToken(configFolder()));
    auto res = c.Get(path);
    return res ? res->status : -1;
  }

  // The target's allocations for one request of the path.
  long allocationsOf(Target aimed, const std::string& path) {
    made.store(0);
    target.store(aimed);
    EXPECT_EQ(status(path), 200);
    target.store(none);
    return made.load();
  }

  // For each allocation the request makes on the target, that one refused:
  // the request may fail, the next ones are answered.
  void refuseEachIn(Target aimed, const std::string& path) {
    const long count = allocationsOf(aimed, path);
    ASSERT_GT(count, 0);
    for (long n = 0; n <= count; ++n) {
      granted.store(n);
      target.store(aimed);
      status(path, 3);
      target.store(none);
      granted.store(-1);
      ASSERT_EQ(status("/v1/health"), 200) << "refused allocation " << n << " of " << count;
      ASSERT_EQ(status(path), 200) << "refused allocation " << n << " of " << count;
    }
  }

  std::future<int> run_;
  int port_ = 0;
};

TEST_F(RefusedAllocation, OnTheIoThreadItEndsOneConnectionAndTheLoopGoesOn) {
  RAS1_Capture capture;
  refuseEachIn(ioThread, "/v1/health");
  EXPECT_TRUE(capture.contains("Operator endpoint failures in the last minute: 1, the last in"));
}

// The count's line is written up to a minute after the failure, when its
// exception is long gone.
TEST_F(RefusedAllocation, AFailuresTextOutlivesItsException) {
  RAS1_Capture capture;
  withText.store(true);
  textRefusals.store(0);
  // A second refusal within the minute: its line is held back.
  for (int i = 0; i < 2; ++i) {
    granted.store(0);
    target.store(ioThread);
    status("/v1/health", 3);
    target.store(none);
    granted.store(-1);
    ASSERT_EQ(status("/v1/health"), 200);
  }
  withText.store(false);
  ASSERT_EQ(textRefusals.load(), 2);
  IRA_TestFlushOperatorFailures();
  EXPECT_TRUE(capture.contains("allocation 2 refused by the test; the rest goes on"));
}

// While memory is refused the loop cannot even arm its waits again: it
// tries a few times a second, and serves once memory is back. Run alone (as
// ctest runs each test), its failure is the first its process counts, so
// counting it must need no memory either.
TEST_F(RefusedAllocation, AFailedResumeIsTriedAgainAfterAPause) {
  made.store(0);
  refuseAll.store(true);
  target.store(ioThread);
  status("/v1/health", 1);  // its accept's handler fails, and every resume after
  std::this_thread::sleep_for(500ms);
  target.store(none);
  refuseAll.store(false);
  const long tries = made.load();
  EXPECT_GT(tries, 0);
  EXPECT_LT(tries, 100) << "allocations tried in 0.5 s";
  EXPECT_EQ(status("/v1/health"), 200);
}

TEST_F(RefusedAllocation, OnAWorkerItEndsOneCallAndTheWorkerGoesOn) {
  refuseEachIn(workers, "/v1/tables/ZORSERVLT/rows");
}

}  // namespace
