/*
 * Implements the request object and a process-wide handle table. The constructor copies each
 * predicate term into storage the request owns, and every term except PARMA becomes a condition.
 * CheckForException asks the subclass's ColumnIsException about each condition, and the table code
 * compares fields with the two IsException forms. InsertRow copies fixed-size rows into a block
 * that grows up to a byte ceiling, and Dispatch hands the held rows to the sink. Handles go
 * through RES1_Reserve, then RES1_Bind, then UseHandle and RES1_Drop in pairs, and end with
 * RES1_Void, which waits until every use is dropped.
 */
#include "platform/Ctira.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/Handles.h"
#include "platform/FieldPadding.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCIRAF"};

struct HandleEntry {
  // Null before RES1_Bind and after RES1_Void; uses counts UseHandle successes not yet matched by
  // RES1_Drop.
  ctira* request = nullptr;
  unsigned uses = 0;
};

// The handle table. Lock order: after a manager lock, before an event ring.
struct HandleTable {
  std::mutex mutex;
  std::condition_variable dropped;
  std::unordered_map<unsigned long, HandleEntry> entries;
  // Starts at 1, so the first handles reserved are never 0.
  unsigned long next = 1;
};

HandleTable& handles() {
  static HandleTable* table = new HandleTable;  // never destroyed: used until exit
  return *table;
}

struct DispatchLog {
  std::mutex mutex;  // a leaf
  std::deque<ctira_DispatchRecord> records;  // the latest kDispatchLogRecords
};

// Once the log holds more records than this, the oldest is dropped after each push.
constexpr std::size_t kDispatchLogRecords = 10000;
std::atomic<bool> dispatchLogOn{false};

DispatchLog& dispatchLog() {
  static DispatchLog* log = new DispatchLog;
  return *log;
}

bool isText(unsigned type) { return type == kValueText || type == kValueTextAlt; }

// Yields 1 when the comparison holds and 0 otherwise; an operator outside the enum also yields 0.
template <class T>
int compareResult(_IntfOper op, T cmp) {  // cmp: <0, 0, >0 as field against value
  switch (op) {
    case IntfOper_EQ: return cmp == 0;
    case IntfOper_NE: return cmp != 0;
    case IntfOper_LT: return cmp < 0;
    case IntfOper_LE: return cmp <= 0;
    case IntfOper_GT: return cmp > 0;
    case IntfOper_GE: return cmp >= 0;
  }
  return 0;
}

// Control bytes and quotes escaped, so a hostile term cannot forge trace lines.
std::string escaped(const char* bytes, std::size_t length) { return RAS1_Escape(std::string_view(bytes, length)); }


// True when every byte is a blank or a zero byte. Pure blank or pure zero
// tails, the usual ones, take one library compare.
bool allPadding(const char* bytes, std::size_t length) {
  static const std::string blanks(256, ' ');
  static const std::string zeros(256, '\0');
  if (length <= blanks.size() &&
      (std::memcmp(bytes, blanks.data(), length) == 0 || std::memcmp(bytes, zeros.data(), length) == 0))
    return true;
  // Mixed blanks and zeros, or tails longer than 256 bytes, count as padding only when trimming
  // leaves no bytes.
  return zor::framework::trimmedFieldLength(bytes, length) == 0;
}

}  // namespace

ctira_TermSpec ctira_TermSpec::text(std::string column, _IntfOper op, std::string value) {
  ctira_TermSpec t;
  t.column = std::move(column);
  t.op = op;
  t.type = kValueText;
  // Clamped to INT16_MAX, so a 40000-byte value gets length 32767, and the constructor copies only
  // those 32767 bytes.
  t.length = static_cast<std::int16_t>(std::min<std::size_t>(value.size(), INT16_MAX));
  t.value = std::move(value);
  return t;
}

ctira_TermSpec ctira_TermSpec::integer(std::string column, _IntfOper op, std::int32_t value) {
  ctira_TermSpec t;
  t.column = std::move(column);
  t.op = op;
  t.type = kValueInteger;
  t.length = 4;
  // Copies the four bytes in native order, the form the integer IsException reads back with
  // memcpy.
  t.value.assign(reinterpret_cast<const char*>(&value), 4);
  return t;
}

ctira::ctira() = default;

ctira::ctira(RequestDetail* detail, ContextInfo* context, TableManager* manager)
    : manager_(manager) {
  if (detail) {
    appl_ = detail->appl;
    tableName_ = detail->table;
    nodeName_ = detail->nodeName;
    situation_ = detail->situation;
    kind_ = detail->kind;
    history_ = detail->history;
    samptype_ = detail->samptype;
    interval_ = detail->interval;
    subnodes_ = detail->subnodes;
    for (const auto& spec : detail->predicates) {
      auto term = std::make_unique<Term>();
      term->column = spec.column;
      term->op = spec.op;
      // A negative length keeps all of value's bytes, though info.length stays negative and both
      // IsException forms refuse the term. A larger length gets a zeroed buffer: length 8 with
      // value "ab" copies 2 bytes and leaves 6 zero bytes.
      const std::size_t bytes =
          spec.length < 0 ? spec.value.size() : static_cast<std::size_t>(spec.length);
      term->value = std::make_unique<char[]>(bytes);
      std::memcpy(term->value.get(), spec.value.data(), std::min(bytes, spec.value.size()));
      // Each Term lives behind its own unique_ptr, so these pointers stay valid when terms_ grows.
      term->info.column = term->column.c_str();
      term->info.type = spec.type;
      term->info.length = spec.length;
      term->info.value = term->value.get();
      terms_.push_back(std::move(term));
    }
    // Runs after all terms exist, because conditions_ holds pointers into terms_.
    findConditions();
  }
  if (context) {
    requestId_ = context->requestId;
    handle_ = context->handle;
    sink_ = context->sink;
    dispatchStatus_ = context->dispatchStatus;
    failInsertAt_ = context->failInsertAt;
    failInsertStatus_ = context->failInsertStatus;
    // A zero ceiling keeps kRowBufferCeilingBytes.
    if (context->rowBufferCeiling) ceiling_ = context->rowBufferCeiling;
  }
}

ctira::~ctira() = default;

unsigned long ctira::ExecuteCommand(char*, int, char*) { return 0; }

unsigned long ctira::CommandCompleted(CtiraAutomationCapsule*) { return 0; }

// Fails while rowSize_ is 0. The block doubles, or grows by at least allocSize_ rows, up to
// ceiling_ / rowSize_ rows. With a 1000-byte ceiling and 100-byte rows, 8 rows grow to 10, and
// asking for 11 fails. The bytes already in use are passed to reserve.
bool ctira::growFor(std::size_t rows) {
  if (rowSize_ == 0) return false;
  if (rows <= allocated_) return true;
  const std::size_t step = std::max<std::size_t>(allocSize_, 1);
  std::size_t want = std::max(allocated_ * 2, allocated_ + step);
  if (want > ceiling_ / rowSize_) want = ceiling_ / rowSize_;
  if (want < rows) return false;
  if (!rows_.reserve(want * rowSize_, count_ * rowSize_, ceiling_)) return false;
  allocated_ = want;
  return true;
}

unsigned long ctira::InsertRow(char* row) {
  // Refused calls count too, so failInsertAt_ names the n-th attempt, not the n-th stored row.
  ++inserts_;
  unsigned long refusal = 0;
  if (failInsertAt_ != 0 && inserts_ == failInsertAt_)
    refusal = failInsertStatus_ ? failInsertStatus_ : 1;
  else if (!row || !growFor(count_ + 1))
    refusal = 1;
  if (refusal) {
    if (!insertRefusalTraced_ && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "InsertRow refused on table %s, request %lu: %zu rows held, ceiling %zu bytes",
                  tableName_.c_str(), requestId_, count_, ceiling_);
    // Only the first refusal of a request is traced, so a runaway agent cannot flood the trace.
    insertRefusalTraced_ = true;
    return refusal;
  }
  // Copies exactly rowSize_ bytes from the caller's row, at the slot after the last stored row.
  std::memcpy(rows_.data() + count_ * rowSize_, row, rowSize_);
  ++count_;
  return 0;
}

// Once per request rather than once per row: "PARMA" carries options, not a
// condition, so a request with none but it checks no row.
void ctira::findConditions() {
  conditions_.clear();
  for (const auto& term : terms_)
    if (strcasecmp(term->column.c_str(), "PARMA") != 0) conditions_.push_back(term.get());
}

unsigned long ctira::CheckForException(char* row) {
  // Every condition must hold; with no conditions every row matches and 1 is returned. The term
  // record travels as the value, so IsException can recover its type and length.
  for (Term* term : conditions_) {
    if (!this->ColumnIsException(row, const_cast<char*>(term->column.c_str()), term->op,
                                 reinterpret_cast<char*>(&term->info)))
      return 0;
  }
  return 1;
}

int ctira::IsException(_IntfOper op, char* field, char* value, int length) {
  const auto* term = reinterpret_cast<const FLT1_FILTERINFO*>(value);
  if (!term || !field || length < 0) return 0;
  if (!isText(term->type) || term->length < 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Term on %s: value type %u length %d does not fit a text column",
                  term->column ? term->column : "", term->type, term->length);
    return 0;
  }
  // The field without its trailing padding, compared byte-wise with the
  // value, the shorter first.
  const std::size_t fieldLength = static_cast<std::size_t>(length);
  const std::size_t valueLength = static_cast<std::size_t>(term->length);
  // Field "abcd " against value "abc": the tail "d " is not padding and the heads match, so cmp is
  // 1 and the field sorts greater.
  if (valueLength < fieldLength && !allPadding(field + valueLength, fieldLength - valueLength)) {
    // The trimmed field runs past the value.
    const int head = std::memcmp(field, term->value, valueLength);
    return compareResult(op, head != 0 ? head : 1);
  }
  const std::size_t used = zor::framework::trimmedFieldLength(field, std::min(fieldLength, valueLength));
  const int head = std::memcmp(field, term->value, used);
  // Field "ab   " against value "abc": used is 2, the bytes match, and 2 - 3 gives -1, so the
  // field sorts less. Field "abc  " gives 3 - 3, which is equal.
  const long cmp = head != 0 ? head : static_cast<long>(used) - static_cast<long>(valueLength);
  return compareResult(op, cmp);
}

int ctira::IsException(_IntfOper op, long field, char* value) {
  const auto* term = reinterpret_cast<const FLT1_FILTERINFO*>(value);
  if (!term) return 0;
  if (term->type != kValueInteger || term->length != 4) {
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Term on %s: value type %u length %d does not fit an integer column",
                  term->column ? term->column : "", term->type, term->length);
    return 0;
  }
  std::int32_t wanted;
  std::memcpy(&wanted, term->value, 4);
  // A three-way test rather than a subtraction, so a long field far from wanted cannot overflow
  // the result.
  return compareResult(op, field < wanted ? -1 : (field > wanted ? 1 : 0));
}

unsigned long ctira::GetFilterInfo(FLT1_FILTERINFO** info, _IntfOper* op) {
  // Walks every term, PARMA included, in order. Returns 1 for other request kinds or once all
  // terms are read, until ResetFilterIndex.
  if (kind_ != kRequestKindWithPredicates || filterIndex_ >= terms_.size()) return 1;
  Term& term = *terms_[filterIndex_++];
  if (info) *info = &term.info;
  if (op) *op = term.op;
  return 0;
}

void ctira::DumpThresholds() {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_DETAIL)) return;
  // Indexed by the operator's enum position.
  static const char* const names[] = {"=", "!=", "<", "<=", ">", ">="};
  for (const auto& term : terms_) {
    // A negative length shows an empty value.
    const std::size_t shown = term->info.length < 0 ? 0 : static_cast<std::size_t>(term->info.length);
    RAS1_Printf(RAS1_unit, __LINE__, "\tthreshold %s %s type=%u length=%d \"%s\"",
                escaped(term->column.data(), term->column.size()).c_str(), names[term->op],
                term->info.type, term->info.length, escaped(term->value.get(), shown).c_str());
  }
}

// Linear scan of the catalogue, skipping any index whose lookup fails or has no name. Not found
// answers kColumnIndexOutOfRange.
unsigned long ctira::GetColumnInfoByName(const char* name, ColumnInfo* info) {
  if (!name || !info) return kColumnIndexOutOfRange;
  const unsigned long columns = NumColumns();
  for (unsigned long i = 0; i < columns; ++i) {
    ColumnInfo column;
    if (GetColumnInfo(&column, static_cast<int>(i)) != 0 || !column.name) continue;
    if (strcasecmp(column.name, name) == 0) {
      *info = column;
      return 0;
    }
  }
  return kColumnIndexOutOfRange;
}

const char* ctira::GetSubnode() {
  if (nextSubnode_ >= subnodes_.size()) return nullptr;
  return subnodes_[nextSubnode_++].c_str();
}

unsigned long ctira::FinishedAutomationCommand(CtiraAutomationCapsule* capsule) {
  if (!capsule) return 1;
  capsule->markFinished();
  return 0;
}

unsigned long ctira::Dispatch() {
  // Logged before the injected status and the sink checks, so every call is recorded.
  if (dispatchLogOn.load(std::memory_order_relaxed)) {
    auto& log = dispatchLog();
    std::lock_guard lock(log.mutex);
    log.records.push_back({tableName_, requestId_, count_ * rowSize_});
    if (log.records.size() > kDispatchLogRecords) log.records.pop_front();
  }
  if (dispatchStatus_) return dispatchStatus_;
  if (!sink_) return 0;
  // A row buffer shown from outside takes precedence over the request's own block.
  if (view_) return sink_->take(*this, view_, count_);
  const unsigned long status = sink_->adopt(*this, rows_, count_);
  // adopt may move the block out; a null data pointer afterwards is the sign that it did.
  if (!rows_.data()) {  // taken: the rows are the sink's now
    count_ = 0;
    allocated_ = 0;
  }
  return status;
}

// Null for an unknown handle, or for one reserved but not yet bound or already voided. Each
// non-null result must be matched by one RES1_Drop, or RES1_Void waits forever.
ctira* ctira::UseHandle(unsigned long handle) {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(handle);
  if (found == table.entries.end() || !found->second.request) return nullptr;
  ++found->second.uses;
  return found->second.request;
}

void RES1_Drop(unsigned long handle) {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(handle);
  // An unknown handle or one with no uses is ignored, so uses never wraps below zero.
  if (found == table.entries.end() || found->second.uses == 0) return;
  if (--found->second.uses == 0) table.dropped.notify_all();
}

unsigned long RES1_Reserve() {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  const unsigned long handle = table.next++;
  // The entry starts unbound, so UseHandle answers null until RES1_Bind.
  table.entries[handle] = HandleEntry{};
  return handle;
}

void RES1_Bind(unsigned long handle, ctira* request) {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  // operator[] creates the entry when the handle was never reserved.
  table.entries[handle].request = request;
}

void RES1_Void(unsigned long handle) {
  auto& table = handles();
  std::unique_lock lock(table.mutex);
  auto found = table.entries.find(handle);
  if (found == table.entries.end()) return;
  // Cleared before waiting, so no new UseHandle succeeds while existing uses drain. A thread that
  // still holds a use of this handle would wait on itself.
  found->second.request = nullptr;
  table.dropped.wait(lock, [&] {
    // Looked up again on each wake, since another RES1_Void may already have erased the entry.
    auto again = table.entries.find(handle);
    return again == table.entries.end() || again->second.uses == 0;
  });
  table.entries.erase(handle);
}

void ctira_TestEnableDispatchLog(bool on) { dispatchLogOn.store(on); }

std::vector<ctira_DispatchRecord> ctira_TestDispatchLog() {
  auto& log = dispatchLog();
  std::lock_guard lock(log.mutex);
  // Copied under the lock, so the caller gets a snapshot that later dispatches do not change.
  return {log.records.begin(), log.records.end()};
}

void ctira_TestClearDispatchLog() {
  auto& log = dispatchLog();
  std::lock_guard lock(log.mutex);
  log.records.clear();
}
