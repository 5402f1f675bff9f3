/*
 * Keeps the registry of table managers and runs the framework's requests against them.
 * RegisterWithManager opens each table's lasting event request, whose sink is the table's
 * EventRing, and readEvents waits on that ring for pushed rows. sampleTable opens a request with
 * an Answer sink, samples and dispatches it on the calling thread, closes it and hands the
 * answer's rows back. Creating, sampling and dispatching requests, and calling the loader and
 * command callback, run inside guarded, so an escaping exception becomes error text. Every opened
 * request gets a reserved handle that is voided before the request is deleted.
 */
#include "platform/Framework.h"

#include <strings.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Handles.h"
#include "platform/Ira.h"
#include "platform/TableManager.h"
#include "platform/Trace.h"

namespace zor::framework {
namespace {

RAS1_Unit RAS1_unit{"ZORCIRAF"};

// Read on every push (fit), so a new value takes effect, emptying the ring, at a table's next
// pushed rows.
std::atomic<std::size_t> ringRows{kDefaultEventRingRows};
std::atomic<bool> initialisedFlag{false};
std::atomic<bool> stoppingFlag{false};
// Starts at 1; fetch_add gives each opened request, sampled, event or command, its own id.
std::atomic<unsigned long> nextRequestId{1};

// A table's ring of pushed rows: the sink of its event requests, one block
// of storage reused row after row. Its lock comes after the manager lock and
// the handle table, before the trace sink.
class EventRing : public ctira_Sink {
 public:
  // Copies each row into the next free slot, or over the oldest once the ring is full. Example:
  // capacity 3, head_ 0, kept_ 3: the next row lands in slot 0 and head_ becomes 1, so rows stay
  // in age order from head_. nextSeq_ grows by one per row whether it is kept or later
  // overwritten, so sequence numbers never repeat.
  unsigned long take(const ctira& request, const char* rows, std::size_t count) override {
    const std::size_t rowSize = request.rowSize();
    // Empty or zero-width pushes change nothing and still answer 0.
    if (count == 0 || rowSize == 0 || !rows) return 0;
    bool wake;
    {
      std::lock_guard lock(mutex_);
      fit(rowSize);
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t slot;
        if (kept_ < capacity_) {
          slot = (head_ + kept_) % capacity_;
          ++kept_;
        } else {
          slot = head_;
          head_ = (head_ + 1) % capacity_;
        }
        std::memcpy(storage_.data() + slot * rowSize_, rows + i * rowSize, rowSize_);
        ++nextSeq_;
      }
      // Whether to notify is decided under the lock; the notify comes after it is released, so
      // woken readers do not block on it at once.
      wake = waiters_ > 0;
    }
    if (wake) arrived_.notify_all();
    return 0;
  }

  // Waits (releasing the lock) until a row after `after` is kept, the timeout
  // passes or the framework stops.
  void read(std::uint64_t after, std::chrono::milliseconds timeout, EventRows& out) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    // nextSeq_ - 1 is the newest pushed row's number (0 before any push); the predicate also
    // absorbs spurious wakeups and ends the wait when stopping.
    arrived_.wait_for(lock, timeout, [&] { return stoppingFlag.load() || nextSeq_ - 1 > after; });
    --waiters_;
    // Kept rows are numbered from oldest to nextSeq_ - 1. Example: nextSeq_ 11 and kept_ 3 keep
    // rows 8 to 10; with after 5, rows 6 and 7 were overwritten, so dropped is 2. Cleared rows
    // count as dropped the same way.
    const std::uint64_t oldest = nextSeq_ - kept_;
    out.dropped = oldest > after + 1 ? oldest - after - 1 : 0;
    for (std::size_t i = 0; i < kept_; ++i) {
      const std::uint64_t seq = oldest + i;
      if (seq <= after) continue;
      const char* row = storage_.data() + ((head_ + i) % capacity_) * rowSize_;
      out.rows.push_back({seq, std::vector<char>(row, row + rowSize_)});
    }
    // Passing next back as after reads on from here; with no new rows it stays equal to after.
    out.next = out.rows.empty() ? after : out.rows.back().seq;
  }

  int waiters() {
    std::lock_guard lock(mutex_);
    return waiters_;
  }

  // nextSeq_ is left as is, so numbering goes on after a clear.
  void clear() {
    std::lock_guard lock(mutex_);
    kept_ = 0;
    head_ = 0;
  }

  // Taking and releasing the lock first means a reader that saw stopping false is by now waiting,
  // so this notify cannot fall between its check and its wait.
  void wake() {
    { std::lock_guard lock(mutex_); }
    arrived_.notify_all();
  }

 private:
  // Storage for the current capacity; a new capacity (tests) starts empty.
  void fit(std::size_t rowSize) {
    // At least one slot, so the modulo in take and read never divides by zero. A new capacity or
    // row size discards kept rows but not nextSeq_, so readers see them as dropped.
    const std::size_t capacity = std::max<std::size_t>(ringRows.load(), 1);
    if (capacity == capacity_ && rowSize == rowSize_) return;
    storage_.assign(capacity * rowSize, 0);
    capacity_ = capacity;
    rowSize_ = rowSize;
    kept_ = 0;
    head_ = 0;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<char> storage_;
  std::size_t capacity_ = 0;
  std::size_t rowSize_ = 0;
  std::size_t head_ = 0;  // slot of the oldest kept row
  std::size_t kept_ = 0;
  std::uint64_t nextSeq_ = 1;
  int waiters_ = 0;
};

// A sampled request's answer: the rows it dispatches, kept for the caller.
// The request's own block is taken over as it is; rows from elsewhere, or
// from a second dispatch, are copied in after those held.
class Answer : public ctira_Sink {
 public:
  // Appends after the count_ rows already held, sized by this request's row size. It asks the
  // block for room for all bytes, passing the held byte count and a capacity of at least double
  // the current one; when that fails it answers 1 and adds nothing.
  unsigned long take(const ctira& request, const char* rows, std::size_t count) override {
    if (count == 0 || !rows) return 0;
    const std::size_t held = count_ * request.rowSize();
    const std::size_t bytes = held + count * request.rowSize();
    if (!rows_.reserve(bytes, held, std::max(bytes, 2 * rows_.capacity()))) return 1;
    std::memcpy(rows_.data() + held, rows, bytes - held);
    count_ += count;
    return 0;
  }
  // Only the first non-empty dispatch moves the request's block in whole; later or empty ones go
  // through take and are copied.
  unsigned long adopt(const ctira& request, ctira_RowBlock& block, std::size_t count) override {
    if (count_ != 0 || count == 0) return take(request, block.data(), count);
    rows_ = std::move(block);
    count_ = count;
    return 0;
  }
  ctira_RowBlock rows_;
  std::size_t count_ = 0;
};

// Owned through a unique_ptr in a list that never shrinks, so an entry and its ring keep their
// address for the process's life; lookup's pointer is used after the registry lock is released.
struct TableEntry {
  TableManager* manager = nullptr;
  TableInfo info;
  EventRing ring;
};

struct OpenEventRequest {
  TableEntry* table = nullptr;
  ctira* request = nullptr;
};

// The framework's own lists: leaves, never held while table or agent code runs.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<TableEntry>> tables;  // registration order; never shrinks
  std::map<unsigned long, OpenEventRequest> eventRequests;
  // A nonzero status that the next RegisterWithManager answers and clears.
  unsigned long failNextRegistration = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: managers live for the process
  return *r;
}

// Case-insensitive linear search; the first match in registration order wins.
TableEntry* lookup(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& entry : r.tables)
    if (strcasecmp(entry->info.name.c_str(), name.c_str()) == 0) return entry.get();
  return nullptr;
}

std::vector<std::string> registeredSubnodes() {
  std::vector<std::string> names;
  for (const auto& entry : IRA_RegisteredSubnodes()) names.push_back(entry.name);
  return names;
}

// Columns whose GetColumnInfo answers nonzero are left out, so columns may be fewer than
// NumColumns.
TableInfo describe(ctira& request, const std::string& table) {
  TableInfo info;
  info.name = table;
  info.rowSize = request.rowSize();
  const unsigned long columns = request.NumColumns();
  for (unsigned long i = 0; i < columns; ++i) {
    ColumnInfo column;
    if (request.GetColumnInfo(&column, static_cast<int>(i)) == 0) info.columns.push_back(column);
  }
  return info;
}

void traceFailure(const std::string& table, const char* step, const char* what) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Table %s: %s failed: %s", table.c_str(), step, what);
}

// Runs agent code; a failure that escapes it ends the operation with an error
// line. Thread cancellation passes through.
template <class F>
bool guarded(const std::string& table, const char* step, std::string& error, F&& f) {
  try {
    f();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    // For example "TakeSample failed: " followed by the exception's text.
    error = std::string(step) + " failed: " + e.what();
    traceFailure(table, step, e.what());
  } catch (...) {
    error = std::string(step) + " failed";
    traceFailure(table, step, "unknown failure");
  }
  return false;
}

struct Opened {
  ctira* request = nullptr;
  unsigned long handle = 0;
};

// CreateCtira with no framework lock held: agent code may post product
// events, which take the collector's lock before a manager's.
Opened open(TableManager* manager, const std::string& table, const RequestOptions& options,
            ctira_Sink* sink, std::string& error) {
  RequestDetail detail;
  detail.appl = manager->application();
  detail.table = table;
  detail.history = options.history;
  detail.predicates = options.terms;
  detail.kind = options.terms.empty() ? 0 : kRequestKindWithPredicates;
  // An explicit empty list stays empty; only an unset one means every registered subnode.
  detail.subnodes = options.subnodes ? *options.subnodes : registeredSubnodes();
  detail.situation = options.situation;
  detail.nodeName = options.node ? *options.node : agentNodeName();
  ContextInfo context;
  context.requestId = nextRequestId.fetch_add(1);
  // Reserved before creation so the request is built knowing its handle; voided again if creation
  // fails.
  context.handle = RES1_Reserve();
  context.sink = sink;
  context.dispatchStatus = options.dispatchStatus;
  context.failInsertAt = options.failInsertAt;
  context.failInsertStatus = options.failInsertStatus;
  Opened opened;
  opened.handle = context.handle;
  // A null request with no exception also fails, with its own error text.
  if (!guarded(table, "CreateCtira", error,
               [&] { opened.request = manager->CreateCtira(&detail, &context); }) ||
      !opened.request) {
    if (error.empty()) error = "CreateCtira made no request";
    RES1_Void(opened.handle);
    return {};
  }
  RES1_Bind(opened.handle, opened.request);
  return opened;
}

// Voids the handle, waits for its uses and deletes with no lock held.
void close(const Opened& opened) {
  // Voided before the delete: a use still held through the handle would otherwise reach a deleted
  // request.
  RES1_Void(opened.handle);
  delete opened.request;
}

// Opens an event request; `before` runs on it before it is linked, after
// which it is touched only under the manager's lock.
template <class F>
bool linkEventRequest(TableEntry& table, const RequestOptions& options, std::string& error,
                      Opened& opened, F&& before) {
  // The table's ring is the sink, so this request's dispatched rows land with the table's own
  // pushes.
  opened = open(table.manager, table.info.name, options, &table.ring, error);
  if (!opened.request) return false;
  before(*opened.request);
  // The manager lock is taken only to append; open ran without it.
  BSS1_LockHolder hold(table.manager->lock());
  table.manager->openRequests()->append(opened.request);
  return true;
}

void unlinkEventRequest(TableEntry& table, const Opened& opened) {
  {
    // Removed under the manager lock before close, so the list never holds a request being
    // deleted.
    BSS1_LockHolder hold(table.manager->lock());
    table.manager->openRequests()->remove(opened.request);
  }
  close(opened);
}

// The framework's own request for take-action commands: no table manager, no
// columns.
class CommandRequest : public ctira {
 public:
  CommandRequest(RequestDetail* detail, ContextInfo* context) : ctira(detail, context, nullptr) {}
  void PrintSelf() override {}
  void TakeSample() override {}
  // No columns, any index answers out of range and sampling does nothing; the request carries only
  // the detail and context sendCommand fills in.
  unsigned long NumColumns() override { return 0; }
  unsigned long GetColumnInfo(ColumnInfo*, int) override { return kColumnIndexOutOfRange; }
  unsigned long ColumnIsException(char*, char*, _IntfOper, char*) override { return 0; }
};

}  // namespace

std::vector<TableInfo> tables() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<TableInfo> out;
  for (const auto& entry : r.tables) out.push_back(entry->info);
  return out;
}

std::optional<TableInfo> findTable(const std::string& name) {
  TableEntry* entry = lookup(name);
  if (!entry) return std::nullopt;
  return entry->info;
}

namespace {

// Set by CallPlaceScope on this thread; null outside any scope.
thread_local CallPlace* callPlace = nullptr;
thread_local const ctira* sampling = nullptr;  // the request in TakeSample on this thread

}  // namespace

// The previous place is saved and the destructor restores it, so scopes nest.
CallPlaceScope::CallPlaceScope(CallPlace* place) : previous_(std::exchange(callPlace, place)) {}

CallPlaceScope::~CallPlaceScope() { callPlace = previous_; }

// Does nothing, neither aside nor bounded, outside a CallPlaceScope, outside TakeSample, or once
// the sampled request's count() or allocated() is nonzero.
PeerWait::PeerWait() {
  // Rows already built stay held while the request waits: such a request
  // keeps its place, so the rows held at once stay within the cap's.
  if (!callPlace || !sampling || sampling->count() != 0 || sampling->allocated() != 0) return;
  // On true the destructor steps back; on false the place is kept and bounded tells the table's
  // code to cap its wait.
  if (callPlace->stepAside()) {
    aside_ = callPlace;
    return;
  }
  held_ = callPlace;
  bounded_ = true;
}

// Refuses only when the place was kept; otherwise it has no effect.
void PeerWait::giveUp() {
  if (held_) held_->refuse();
}

PeerWait::~PeerWait() {
  if (aside_) aside_->stepBack();
}

// Runs find, open with an Answer sink, sample and dispatch under guarded, close, then judges. The
// request is never linked into its table's list, so only its own dispatch fills the answer.
SampledRows sampleTable(const RequestOptions& options) {
  SampledRows out;
  TableEntry* table = lookup(options.table);
  if (!table) {
    out.outcome = Outcome::unknownTable;
    out.error = "unknown table";
    return out;
  }
  Answer answer;
  Opened opened = open(table->manager, table->info.name, options, &answer, out.error);
  if (!opened.request) {
    out.outcome = Outcome::failed;
    return out;
  }
  ctira& request = *opened.request;
  unsigned long status = 0;
  // sampling points at this request through sample and dispatch and is restored even when they
  // throw, so PeerWait sees only the request now sampling.
  const bool sampled = guarded(table->info.name, "TakeSample", out.error, [&] {
    struct Sampling {
      const ctira* previous;
      explicit Sampling(const ctira& request) : previous(std::exchange(sampling, &request)) {}
      ~Sampling() { sampling = previous; }
    } mark(request);
    request.TakeSample();
    request.PrintSelf();
    // The table info comes from this request after its sample.
    out.table = describe(request, table->info.name);
    status = request.Dispatch();
  });
  // Closed before any outcome is judged, so the request is deleted on every path past open.
  close(opened);
  if (!sampled) {
    out.outcome = Outcome::failed;
    return out;
  }
  // A nonzero dispatch status fails the call and discards any rows the answer holds.
  if (status != 0) {
    out.outcome = Outcome::failed;
    out.error = "dispatch answered " + std::to_string(status);
    traceFailure(table->info.name, "Dispatch", out.error.c_str());
    return out;
  }
  out.count = answer.count_;
  out.rows = std::move(answer.rows_);
  return out;
}

// Links one more request into the table's list and maps its handle for closeEventRequest; error
// text is dropped and 0 alone reports failure.
unsigned long openEventRequest(const RequestOptions& options) {
  TableEntry* table = lookup(options.table);
  if (!table) return 0;
  std::string error;
  Opened opened;
  if (!linkEventRequest(*table, options, error, opened, [](ctira&) {})) return 0;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.eventRequests[opened.handle] = {table, opened.request};
  return opened.handle;
}

// An unknown or already closed handle is ignored. The map entry is erased under the registry lock;
// unlinking, which takes the manager lock and waits on the handle, runs after that lock is
// released.
void closeEventRequest(unsigned long handle) {
  OpenEventRequest found;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.eventRequests.find(handle);
    if (it == r.eventRequests.end()) return;
    found = it->second;
    r.eventRequests.erase(it);
  }
  unlinkEventRequest(*found.table, {found.request, handle});
}

EventRows readEvents(const std::string& name, std::uint64_t after,
                     std::chrono::milliseconds timeout) {
  EventRows out;
  TableEntry* table = lookup(name);
  if (!table) {
    out.outcome = Outcome::unknownTable;
    return out;
  }
  out.table = table->info;
  // While stopping the wait is 0, so the call answers at once with the rows kept.
  table->ring.read(after, stoppingFlag.load() ? std::chrono::milliseconds(0) : timeout, out);
  return out;
}

CommandAnswer sendCommand(const std::optional<std::string>& node,
                          const std::optional<std::vector<std::string>>& subnodes,
                          const std::string& text) {
  CommandAnswer out;
  const CommandCallback callback = registeredCallback();
  // Refused while stopping or with no callback registered; the error text tells which.
  if (stoppingFlag.load() || !callback) {
    out.outcome = Outcome::unavailable;
    out.error = callback ? "the framework is stopping" : "no command callback is registered";
    return out;
  }
  RequestDetail detail;
  detail.table = "CLACTRMT";
  detail.nodeName = node ? *node : agentNodeName();
  detail.subnodes = subnodes ? *subnodes : registeredSubnodes();
  ContextInfo context;
  context.requestId = nextRequestId.fetch_add(1);
  CommandRequest request(&detail, &context);
  // Copied with a trailing zero byte, as the capsule takes a writable C string.
  std::vector<char> command(text.begin(), text.end());
  command.push_back('\0');
  CtiraAutomationCapsule capsule(&request, command.data(), 0);
  if (!guarded("CLACTRMT", "command callback", out.error, [&] { out.result = callback(&capsule); })) {
    out.outcome = Outcome::failed;
    return out;
  }
  // A callback that returns without finishing the command is only traced; the outcome stays ok and
  // its message is still returned.
  if (!capsule.finished() && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "Command callback returned %ld without finishing the command (%zu bytes)",
                out.result, text.size());
  out.message = capsule.message();
  return out;
}

// Example: no subsystem id and host name "build7.lab" give "build7:ZORA". room is 32 - 5 = 27, so
// a longer first part is cut to 27 bytes and the name is at most 32. A failing uname gives
// "$UNKNOWN$:ZORA".
std::string agentNodeName() {
  constexpr std::size_t kNodeNameBytes = 32;
  static constexpr char suffix[] = ":ZORA";
  std::string first = IRA_GetSubsystemId();
  if (first.empty()) {
    utsname name{};
    first = uname(&name) == 0 ? name.nodename : "$UNKNOWN$";
    first = first.substr(0, first.find('.'));
  }
  const std::size_t room = kNodeNameBytes - (sizeof suffix - 1);
  if (first.size() > room) first.resize(room);
  return first + suffix;
}

bool initialised() { return initialisedFlag.load(); }
void setInitialised(bool value) { initialisedFlag.store(value); }

// A loader failure is traced and dropped, and the loader's status is ignored; the framework is
// marked initialised either way.
void runAgentLoader() {
  if (AgentLoader loader = registeredLoader()) {
    std::string error;
    guarded("*", "agent loader", error, [&] { loader(); });
  }
  initialisedFlag.store(true);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Agent loaded: %zu tables", tables().size());
}

// The flag is stored before the rings are woken, so each woken reader's predicate sees it. Setting
// false wakes nothing.
void setStopping(bool value) {
  stoppingFlag.store(value);
  if (!value) return;
  std::vector<TableEntry*> all;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Entries are collected under the registry lock and woken after it; their addresses stay valid
    // since entries are never removed.
    for (auto& entry : r.tables) all.push_back(entry.get());
  }
  for (TableEntry* entry : all) entry->ring.wake();
}

bool stopping() { return stoppingFlag.load(); }

// 0 means the default; a ring applies the new size at its next push.
void setEventRingRows(std::size_t rows) { ringRows.store(rows ? rows : kDefaultEventRingRows); }

// Since numbering goes on, cleared rows count as dropped for readers behind them.
void clearEventRings() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& entry : r.tables) entry->ring.clear();
}

// 0 for an unknown table.
int eventWaiters(const std::string& table) {
  TableEntry* entry = lookup(table);
  return entry ? entry->ring.waiters() : 0;
}

void failNextRegistration(unsigned long status) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.failNextRegistration = status;
}

}  // namespace zor::framework

// Answers kNoTableManager for null, a pending injected status (consumed), or 0 for a manager
// already registered, adding no second entry. A new table has its event request opened and
// described before it joins the list; on failure it answers 1 and registers nothing.
unsigned long TableManager::RegisterWithManager(TableManager* manager) {
  using namespace zor::framework;
  if (!manager) return kNoTableManager;
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (r.failNextRegistration) {
      const unsigned long status = r.failNextRegistration;
      r.failNextRegistration = 0;
      return status;
    }
    for (auto& entry : r.tables)
      if (entry->manager == manager) return 0;
  }
  auto entry = std::make_unique<TableEntry>();
  entry->manager = manager;
  entry->info.name = manager->table();
  // The table's own event request, open for the process's life: the
  // framework learns the table's catalogue and row size from it.
  std::string error;
  Opened opened;
  // Runs on the request before it is linked, so describing it needs no manager lock; it replaces
  // the whole info, name included.
  auto learn = [&](ctira& request) { entry->info = describe(request, manager->table()); };
  if (!linkEventRequest(*entry, RequestOptions{}, error, opened, learn)) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Table %s not registered: %s", manager->table().c_str(),
                  error.c_str());
    return 1;
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Table %s registered: %zu columns, %zu bytes a row",
                entry->info.name.c_str(), entry->info.columns.size(), entry->info.rowSize);
  // Appended last, so lookup finds a table only once its event request is linked; moving the
  // unique_ptr keeps the entry's address, which the ring's sink pointer relies on.
  std::lock_guard lock(r.mutex);
  r.tables.push_back(std::move(entry));
  return 0;
}
