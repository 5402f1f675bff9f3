// Log records and event pushes.
// - BM_ParseLogRecord: the pure record parser and the cached date lookup over
//   10,000 in-memory records of about 120 bytes (the plain forms with and
//   without an id, the "source=" form, a few of two lines; the date
//   repeats). Floor BM_SplitLinesFloor splits the same buffer with memchr
//   into one reused string. Aim: at least a third of the floor's lines/s.
// - BM_LogFileScan: one read() of 1 MiB appended to a real file, the push
//   accepting, retain count 100; allocations per record are counted. Aim:
//   nothing allocated per record beyond the event and its texts.
// - BM_EmitEvent: both tables' pushes with 10 open requests; reference
//   BM_EventPushReference, the bare row push at 10. Aim: within 1.5x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "appserver/LogFile.h"
#include "platform/Framework.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "runtime/ProductEventSample.h"
#include "samples/LogEventSample.h"
#include "tables/agents/EventTables.h"
#include "tables/generated/Tables.h"

namespace {
// Every global operator new call in the process adds one here. BM_LogFileScan reads it before and
// after the timed read, so the difference is what that read allocated; relaxed order is enough
// because only the count is wanted.
std::atomic<long long> allocations{0};
}  // namespace

// The counting allocator pairs malloc with free itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A request of 0 bytes is turned into 1 so that a zero-size new still gets a non-null block of
  // its own.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms free with free() because the blocks came from malloc() above; the sized form is
// replaced too, so that no delete reaches the library's allocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Runs its body once per process through the static's initialiser. The fixed TZ and C locale make
// the "EDT" clock texts parse and resolve the same way on every host, and ZORLock::init comes
// before anything that takes a lock.
bool setUpOnce() {
  static const bool ready = [] {
    ::setenv("TZ", "EST5EDT", 1);
    ::setenv("LC_ALL", "C", 1);
    ::tzset();
    ZORLock::init();
    RAS1_SetUnitFlags("ZORCLFCL", 0);
    return true;
  }();
  return ready;
}

// 10,000 records, one or two lines each, about 120 bytes.
std::string records(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The minute cycles through 10..59 (i = 57 gives "14:17") while the date never changes, so the
    // cached date lookup meets the same date again and again.
    const std::string clock = "[10/25/05 14:" + std::to_string(10 + i % 50) + ":22:123 EDT] ";
    // i % 4 picks the shape: 0 and 1 are one line, 2 is the "source=" form with a second line, and
    // the last form carries a second "  at" line.
    switch (i % 4) {
      case 0:
        out += clock + "0000000a Dispatcher I ABCD0001I: Request " + std::to_string(i) +
               " dispatched to the web container pool\n";
        break;
      case 1:
        out += clock + "0000001b WebContainer W The servlet response for request " + std::to_string(i) +
               " was committed late\n";
        break;
      case 2:
        out += clock + "0000002c E x source=com.acme.web.Servlet\n  SRVE0777E: Servlet failed " +
               std::to_string(i) + "\n";
        break;
      default:
        out += clock + "0000003d Connection E CONM0001E: Pool exhausted " + std::to_string(i) +
               "\n  at com.acme.pool.get\n";
    }
  }
  return out;
}

// The records as the reader hands them over: '[' lines start one.
std::vector<std::string_view> split(const std::string& text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t end = text.find('\n', p);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    // A record ends just before a line that starts with '['. Indented continuation lines therefore
    // stay in the record above them.
    if (next < text.size() && text[next] == '[') {
      out.emplace_back(text.data() + start, next - start);
      start = next;
    }
    p = next;
  }
  // The tail after the last break is the final record.
  out.emplace_back(text.data() + start, text.size() - start);
  return out;
}

void BM_ParseLogRecord(benchmark::State& state) {
  setUpOnce();
  const std::string text = records(10000);
  const auto parts = split(text);
  std::size_t lines = 0;
  // Items are counted as newlines, the same way BM_SplitLinesFloor counts them, so both report
  // comparable lines per second.
  for (char c : text) lines += c == '\n';
  // Only the date cache of this object is used; the file itself is never read.
  ZORLogFile file("/nonexistent/bench.log", 60, 10, nullptr);
  ZORLogRecordFields fields;
  for (auto _ : state) {
    for (const auto record : parts) {
      if (zorParseLogRecord(record, fields) == ZORLogRecordVerdict::Parsed)
        benchmark::DoNotOptimize(file.lookupTime(fields.date, fields.hour, fields.minute, fields.second));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
  state.SetLabel("lines");
}
BENCHMARK(BM_ParseLogRecord)->Unit(benchmark::kMicrosecond);

void BM_SplitLinesFloor(benchmark::State& state) {
  const std::string text = records(10000);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  std::string line;
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl + 1 : end;
      // assign() reuses the string's capacity, so after the first line no allocation is timed.
      line.assign(p, stop);
      benchmark::DoNotOptimize(line.data());
      p = stop;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
  state.SetLabel("lines");
}
BENCHMARK(BM_SplitLinesFloor)->Unit(benchmark::kMicrosecond);

// Accepts each event and stores nothing, so the scan measures reading and parsing alone.
unsigned accept(const ZORLogEventSample*, const ZORApplicationServer*) { return 0; }

void BM_LogFileScan(benchmark::State& state) {
  setUpOnce();
  RAS1_SetUnitFlags("ZORCLOGF", 0);
  ZORLogFile::setEmitter(&accept);
  std::string chunk;
  const std::string text = records(20000);
  while (chunk.size() < (1u << 20)) chunk += text;
  // The chunk is cut after the last newline at or before byte 1,048,576, so it ends on a whole
  // record.
  chunk.resize(chunk.rfind('\n', 1u << 20) + 1);
  std::size_t recordCount = split(chunk).size();
  char path[] = "/tmp/zorlogbench-XXXXXX";
  const int fd = ::mkstemp(path);
  ZORLogFile file(path, 60, 100, nullptr);
  // After this untimed read, the loop's count does not include the first read's setup.
  file.read();  // the first read of an empty file
  long long allocated = 0;
  long long processed = 0;
  for (auto _ : state) {
    // Timing is paused around the write and the truncate, so only the read of the freshly appended
    // chunk is timed and counted.
    state.PauseTiming();
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) state.SkipWithError("write");
    const long long before = allocations.load();
    state.ResumeTiming();
    file.read();
    state.PauseTiming();
    allocated += allocations.load() - before;
    processed += static_cast<long long>(recordCount);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("truncate");
    // Lets the reader see the file shrink to 0 before the next append, so the next chunk is read
    // from its start.
    file.read();  // rolled to 0 on the empty file
    state.ResumeTiming();
  }
  ::close(fd);
  ::unlink(path);
  ZORLogFile::setEmitter(nullptr);
  state.SetItemsProcessed(processed);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(chunk.size()));
  // Guarded, so a run that processed nothing reports 0 instead of dividing by zero.
  state.counters["allocs_per_record"] = processed ? static_cast<double>(allocated) / static_cast<double>(processed) : 0;
  state.SetLabel("records");
}
BENCHMARK(BM_LogFileScan)->Unit(benchmark::kMillisecond);

std::vector<unsigned long> openRequests(const char* table, int requests) {
  std::vector<unsigned long> handles;
  zor::framework::RequestOptions options;
  options.table = table;
  // The handles are returned so that the caller can close every request it opened.
  for (int i = 1; i < requests; ++i) handles.push_back(zor::framework::openEventRequest(options));
  return handles;
}

void loadOnce() {
  // Sets up both event tables once per process, after the shared setup.
  static const bool loaded = [] {
    setUpOnce();
    zor_zorloganal_init();
    zor_zorprev_init();
    return true;
  }();
  (void)loaded;
}

void BM_EmitEvent(benchmark::State& state) {
  loadOnce();
  // Arg 0 pushes a log event through ZORLOGANAL; Arg 1 pushes a product event through ZORPREV.
  const bool product = state.range(0) == 1;
  const auto handles = openRequests(product ? "ZORPREV" : "ZORLOGANAL", 10);
  ZORLogEventSample log;
  log.setMsgId("ABCD0001I");
  log.setMessage("Request dispatched to the web container pool");
  log.setThreadId("0000000a");
  log.setComponent("Dispatcher");
  ZORProductEventSample event;
  event.setMsgId("ZORA0001I");
  event.setMsgDesc("Vantrell for Halcyrion monitoring agent startup complete.");
  event.setFile("Agent");
  event.setFunction("ZORAgent::Process");
  // The same prepared sample is emitted on every iteration, so its texts are built outside the
  // timed loop.
  for (auto _ : state) {
    if (product)
      benchmark::DoNotOptimize(zor_zorprev_agent::emitEvent(&event, nullptr));
    else
      benchmark::DoNotOptimize(zor_zorloganal_agent::emitEvent(&log, nullptr));
  }
  // Closing the requests keeps them from weighing on the benchmarks that run later.
  for (unsigned long h : handles) zor::framework::closeEventRequest(h);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(product ? "ZORPREV, 10 event requests" : "ZORLOGANAL, 10 event requests");
}
BENCHMARK(BM_EmitEvent)->Arg(0)->Arg(1);

void BM_EventPushReference(benchmark::State& state) {
  loadOnce();
  const auto handles = openRequests("ZORLOGANAL", 10);
  // A zeroed row with only msg_id set. EventArrived with a count of 1 pushes it directly, with no
  // sample conversion, which is what BM_EmitEvent is compared against.
  zor_zorloganal_data_t row{};
  std::memcpy(row.text<"msg_id">(), "ZORA0001I", 9);
  for (auto _ : state) benchmark::DoNotOptimize(zor_zorloganal_manager::EventArrived(&row, 1));
  for (unsigned long h : handles) zor::framework::closeEventRequest(h);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("bare row push, 10 event requests");
}
BENCHMARK(BM_EventPushReference);

}  // namespace
