// The framework's request object and the records that describe a request.
//
// A request is opened on one table by the framework (through the table
// manager's CreateCtira), carries the predicates, subnodes and names of the
// query that opened it, holds the rows the table code inserts, and hands them
// to its sink when dispatched. The table code sees it through the virtual
// operations below; the framework and tests fill it through RequestDetail and
// ContextInfo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/RowBlock.h"

class TableManager;
class ctira;

// One column of a table's catalogue.
struct ColumnInfo {
  const char* name = nullptr;  // the static lower-case name
  std::uint16_t offset = 0;    // bytes from the row's start
  std::uint16_t length = 0;    // bytes
  std::uint16_t type = 0;      // 3 integer, 9 or 12 text
};

// Framework status values the table code answers with.
constexpr unsigned long kNoTableManager = 0x21060002;
// GetColumnInfo's answer for an index outside the catalogue.
constexpr unsigned long kColumnIndexOutOfRange = 0x21060007;

// Column type codes.
constexpr std::uint16_t kColumnInteger = 3;
constexpr std::uint16_t kColumnText = 9;
constexpr std::uint16_t kColumnTextAlt = 12;

// Value types of a predicate term.
constexpr unsigned kValueText = 452;
constexpr unsigned kValueTextAlt = 460;
constexpr unsigned kValueInteger = 496;  // four bytes, native order

// Request kind whose predicates the table code may read.
constexpr int kRequestKindWithPredicates = 3;

// The comparison of one predicate term.
enum _IntfOper { IntfOper_EQ, IntfOper_NE, IntfOper_LT, IntfOper_LE, IntfOper_GT, IntfOper_GE };

// One predicate term as the table code reads it. The value is exactly
// `length` bytes and not terminated.
struct FLT1_FILTERINFO {
  const char* column = nullptr;
  unsigned type = 0;
  std::int16_t length = 0;
  char* value = nullptr;
};

// A term as a caller of the framework writes it: any type and any length, so
// tests can feed hostile ones. A negative length keeps value's bytes; a
// length beyond them is padded with zero bytes.
struct ctira_TermSpec {
  std::string column;
  _IntfOper op = IntfOper_EQ;
  unsigned type = kValueText;
  std::int16_t length = 0;
  std::string value;

  static ctira_TermSpec text(std::string column, _IntfOper op, std::string value);
  static ctira_TermSpec integer(std::string column, _IntfOper op, std::int32_t value);
};

// Where a request's dispatched rows go: a table's event ring or a sampled
// request's answer.
class ctira_Sink {
 public:
  virtual ~ctira_Sink() = default;
  // Rows that stay the request's (or an outside buffer's): the sink copies
  // what it keeps.
  virtual unsigned long take(const ctira& request, const char* rows, std::size_t count) = 0;
  // The request's own block of rows, dispatched: a sink that keeps the rows
  // past the request may move the block out instead of copying it. By
  // default it copies.
  virtual unsigned long adopt(const ctira& request, ctira_RowBlock& block, std::size_t count) {
    return take(request, block.data(), count);
  }
};

// What the framework knows of a request when it opens it.
struct RequestDetail {
  std::string appl = "ZOR";
  std::string table;
  int kind = 0;  // kRequestKindWithPredicates when predicates are present
  bool history = false;
  std::vector<ctira_TermSpec> predicates;
  std::vector<std::string> subnodes;
  std::string situation;
  std::string nodeName;
  int samptype = 0;
  int interval = 0;
};

struct ContextInfo {
  unsigned long requestId = 0;
  unsigned long handle = 0;
  ctira_Sink* sink = nullptr;
  // Injected faults, for tests: Dispatch answers dispatchStatus; the
  // failInsertAt-th InsertRow (from 1) answers failInsertStatus.
  unsigned long dispatchStatus = 0;
  std::size_t failInsertAt = 0;
  unsigned long failInsertStatus = 0;
  std::size_t rowBufferCeiling = 0;  // 0: kRowBufferCeilingBytes
};

// Largest row buffer a request may hold: a ceiling against a runaway agent,
// with room for 100,000 rows of the widest table.
constexpr std::size_t kRowBufferCeilingBytes = 256u * 1024u * 1024u;

class CtiraAutomationCapsule;

class ctira {
 public:
  ctira(RequestDetail* detail, ContextInfo* context, TableManager* manager);
  ctira(const ctira&) = delete;
  ctira& operator=(const ctira&) = delete;

  // The table code's operations, in the order of their virtual slots.
  virtual void PrintSelf() = 0;
  virtual void TakeSample() = 0;
  virtual unsigned long NumColumns() = 0;
  virtual unsigned long GetColumnInfo(ColumnInfo* info, int index) = 0;
  virtual unsigned long ExecuteCommand(char* command, int length, char* result);
  virtual ~ctira();
  virtual unsigned long InsertRow(char* row);
  // Non-zero when the row satisfies every term of the request's predicate.
  virtual unsigned long CheckForException(char* row);
  virtual unsigned long ColumnIsException(char* row, char* columnName, _IntfOper op,
                                          char* value) = 0;
  virtual unsigned long CommandCompleted(CtiraAutomationCapsule* capsule);

  // Term comparisons. `value` is the term record (FLT1_FILTERINFO*) that
  // CheckForException passes on, so its type and length travel with it.
  int IsException(_IntfOper op, char* field, char* value, int length);
  int IsException(_IntfOper op, long field, char* value);

  static ctira* UseHandle(unsigned long handle);
  // Hands the held rows to the request's sink; does not reset the count,
  // unless the sink took the request's block itself (then the request holds
  // no rows any more).
  unsigned long Dispatch();
  void DumpThresholds();
  int IsHistoryRequest() const { return history_ ? 1 : 0; }

  // Predicates, for kind-3 requests only: 0 with the next term while one is left.
  void ResetFilterIndex() { filterIndex_ = 0; }
  unsigned long GetFilterInfo(FLT1_FILTERINFO** info, _IntfOper* op = nullptr);

  // 0 with the column filled in when the table has a column of that name
  // (compared without regard to case: catalogues hold lower-case names).
  unsigned long GetColumnInfoByName(const char* name, ColumnInfo* info);

  void ResetGetSubnode() { nextSubnode_ = 0; }
  // The request's subnodes one by one, then null.
  const char* GetSubnode();

  // Completes a take-action command delivered in the capsule.
  unsigned long FinishedAutomationCommand(CtiraAutomationCapsule* capsule);

  // ---- Request members -------------------------------------------------------
  const std::string& appl() const { return appl_; }
  const std::string& tableName() const { return tableName_; }
  const std::string& nodeName() const { return nodeName_; }
  const std::string& situationName() const { return situation_; }
  int kind() const { return kind_; }
  int samptype() const { return samptype_; }
  int interval() const { return interval_; }
  unsigned long requestId() const { return requestId_; }
  unsigned long handle() const { return handle_; }
  TableManager* manager() const { return manager_; }

  std::size_t count() const { return count_; }
  void setCount(std::size_t rows) { count_ = rows; }
  std::size_t allocated() const { return allocated_; }
  std::size_t allocSize() const { return allocSize_; }
  char* rowBuffer() const { return view_ ? view_ : rows_.data(); }
  std::size_t rowSize() const { return rowSize_; }
  std::size_t bufferLength() const { return view_ ? viewBytes_ : allocated_ * rowSize_; }

  // ---- For tests ---------------------------------------------------------------
  void setTableName(std::string table) { tableName_ = std::move(table); }
  void setNodeName(std::string node) { nodeName_ = std::move(node); }
  // Shows an outside buffer as the row buffer (InsertRow still fills its own).
  void setRowBuffer(char* rows, std::size_t rowSize, std::size_t bufferBytes) {
    view_ = rows;
    rowSize_ = rowSize;
    viewBytes_ = bufferBytes;
  }
  void setSubnodes(std::vector<std::string> subnodes) {
    subnodes_ = std::move(subnodes);
    nextSubnode_ = 0;
  }

 protected:
  // A request with no table, no terms and no rows, for tests of code that
  // reads a request.
  ctira();
  void setRowSize(std::size_t bytes) { rowSize_ = bytes; }
  void setAllocSize(std::size_t rows) { allocSize_ = rows; }

 private:
  struct Term {
    FLT1_FILTERINFO info;
    _IntfOper op;
    std::string column;
    std::unique_ptr<char[]> value;  // exactly the term's length, never terminated
  };
  bool growFor(std::size_t rows);
  void findConditions();

  std::string appl_ = "ZOR";
  std::string tableName_;
  std::string nodeName_;
  std::string situation_;
  int kind_ = 0;
  bool history_ = false;
  int samptype_ = 0;
  int interval_ = 0;
  unsigned long requestId_ = 0;
  unsigned long handle_ = 0;
  TableManager* manager_ = nullptr;
  ctira_Sink* sink_ = nullptr;

  std::vector<std::unique_ptr<Term>> terms_;
  std::vector<Term*> conditions_;  // the terms CheckForException evaluates
  std::size_t filterIndex_ = 0;
  std::vector<std::string> subnodes_;
  std::size_t nextSubnode_ = 0;

  ctira_RowBlock rows_;
  std::size_t count_ = 0;
  std::size_t allocated_ = 0;
  std::size_t allocSize_ = 1;
  std::size_t rowSize_ = 0;
  char* view_ = nullptr;
  std::size_t viewBytes_ = 0;

  unsigned long dispatchStatus_ = 0;
  std::size_t failInsertAt_ = 0;
  unsigned long failInsertStatus_ = 0;
  std::size_t ceiling_ = kRowBufferCeilingBytes;
  std::size_t inserts_ = 0;
  bool insertRefusalTraced_ = false;
};

// A bare request for tests of code that only reads a request: no columns
// unless a subclass gives some, no rows, no sampling.
class ctira_TestRequest : public ctira {
 public:
  ctira_TestRequest() = default;
  void PrintSelf() override {}
  void TakeSample() override {}
  unsigned long NumColumns() override { return 0; }
  unsigned long GetColumnInfo(ColumnInfo*, int) override { return kColumnIndexOutOfRange; }
  unsigned long ColumnIsException(char*, char*, _IntfOper, char*) override { return 0; }
};

// One take-action command: its request (on the framework's own "CLACTRMT"
// table), its NUL-terminated UTF-8 text and an integer member.
class CtiraAutomationCapsule {
 public:
  CtiraAutomationCapsule(ctira* request, char* command, int value)
      : request_(request), command_(command), value_(value) {}

  ctira* request() const { return request_; }
  char* command() const { return command_; }
  int value() const { return value_; }
  void setValue(int value) { value_ = value; }
  void SetMessage(const char* text) { message_ = text ? text : ""; }
  const std::string& message() const { return message_; }
  bool finished() const { return finished_; }
  void markFinished() { finished_ = true; }

 private:
  ctira* request_;
  char* command_;
  int value_;
  std::string message_;
  bool finished_ = false;
};

// ---- Dispatch log, for tests ---------------------------------------------------
struct ctira_DispatchRecord {
  std::string table;
  unsigned long requestId;
  std::size_t bytes;
};
// Off unless a test turns it on: it costs a lock on every dispatch.
void ctira_TestEnableDispatchLog(bool on);
std::vector<ctira_DispatchRecord> ctira_TestDispatchLog();
void ctira_TestClearDispatchLog();
