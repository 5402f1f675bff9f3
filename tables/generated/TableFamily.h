// The one family of table code, over a table's entry in the table list: its
// row record, manager, request base class, initialiser, no-rows agent and the
// event push. Tables.h names the family's members per table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/BaseServices.h"
#include "platform/Ctira.h"
#include "platform/Handles.h"
#include "platform/TableManager.h"
#include "platform/Trace.h"
#include "tables/generated/Catalogues.h"

namespace zor::tables {

// The trace unit of all generated table code.
RAS1_Unit& traceUnit();

inline constexpr char kApplication[] = "ZOR";
inline constexpr std::size_t kMaxColumnName = 10;

// ---- Compile-time texts ----------------------------------------------------------
using UpperName = std::array<char, kMaxColumnName + 1>;

// Whether text is the name, compared byte by byte up to the name's zero
// byte: strcmp on these arrays is what g++ 12 at -O3 wrongly takes for a
// read past them (-Wstringop-overread).
inline bool isColumnName(const char* text, const UpperName& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (text[i] != name[i]) return false;
    if (name[i] == '\0') return true;
  }
  return false;
}

template <std::size_t I>
consteval std::array<UpperName, kTableList[I].columnCount> upperNames() {
  std::array<UpperName, kTableList[I].columnCount> out{};
  for (std::size_t c = 0; c < out.size(); ++c) {
    const char* name = kTableList[I].columns[c].name;
    for (std::size_t i = 0; name[i] && i < kMaxColumnName; ++i)
      out[c][i] = (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
  }
  return out;
}

// "zor_<key>_base", the class name the request dump starts with.
template <std::size_t I>
consteval std::array<char, 32> baseClassName() {
  std::array<char, 32> out{};
  std::size_t n = 0;
  for (const char* p = "zor_"; *p; ++p) out[n++] = *p;
  for (const char* p = kTableList[I].key; *p; ++p) out[n++] = *p;
  for (const char* p = "_base"; *p; ++p) out[n++] = *p;
  return out;
}

// ---- Rows ------------------------------------------------------------------------
template <std::size_t N>
struct ColumnName {
  char text[N];
  consteval ColumnName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// Not a constant: naming a column the catalogue lacks does not compile.
void columnNotInCatalogue();

template <std::size_t I, ColumnName Name>
consteval std::size_t columnIndex() {
  for (std::size_t c = 0; c < kTableList[I].columnCount; ++c) {
    const char* a = kTableList[I].columns[c].name;
    const char* b = Name.text;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return c;
  }
  columnNotInCatalogue();
  return 0;
}

// One row: the columns back to back, exactly the row size. Fields are
// reached by their catalogue names; integers are native int32_t.
template <std::size_t I>
struct alignas(4) Row {
  char bytes[kTableList[I].rowBytes];

  template <ColumnName Name>
  static constexpr const ColumnDef& column() {
    return kTableList[I].columns[columnIndex<I, Name>()];
  }
  template <ColumnName Name>
  char* text() {
    static_assert(column<Name>().type != kColumnInteger, "an integer column");
    return bytes + column<Name>().offset;
  }
  template <ColumnName Name>
  const char* text() const {
    static_assert(column<Name>().type != kColumnInteger, "an integer column");
    return bytes + column<Name>().offset;
  }
  template <ColumnName Name>
  std::int32_t integer() const {
    static_assert(column<Name>().type == kColumnInteger, "a text column");
    std::int32_t value;
    std::memcpy(&value, bytes + column<Name>().offset, sizeof value);
    return value;
  }
  template <ColumnName Name>
  void setInteger(std::int32_t value) {
    static_assert(column<Name>().type == kColumnInteger, "a text column");
    std::memcpy(bytes + column<Name>().offset, &value, sizeof value);
  }
};

// ---- Request base ----------------------------------------------------------------
template <std::size_t I>
class Base : public ctira {
 public:
  static constexpr std::size_t kTableIndex = I;
  using data_t = Row<I>;

  Base(RequestDetail* detail, ContextInfo* context, TableManager* manager)
      : ctira(detail, context, manager) {
    const bool flow = RAS1_Flags(traceUnit()) & RAS1_FLOW;
    if (flow) RAS1_Event(traceUnit(), __LINE__, RAS1_EV_ENTRY);
    setRowSize(kTableList[I].rowBytes);
    setAllocSize(kTableList[I].step);
    if (flow) RAS1_Event(traceUnit(), __LINE__, RAS1_EV_EXIT);
  }
  ~Base() override = default;

  void PrintSelf() override;
  void TakeSample() override = 0;
  unsigned long NumColumns() override { return kTableList[I].columnCount; }
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override;
  unsigned long ColumnIsException(char* row, char* columnName, _IntfOper op,
                                  char* value) override;
  virtual unsigned long AddData(data_t* rows, int count);

 private:
  static constexpr auto kUpperNames = upperNames<I>();
  static constexpr auto kClassName = baseClassName<I>();
};

template <std::size_t I>
unsigned long Base<I>::GetColumnInfo(ColumnInfo* info, int index) {
  if (index < 0) return kColumnIndexOutOfRange;
  if (static_cast<unsigned long>(index) >= this->NumColumns()) return kColumnIndexOutOfRange;
  const ColumnDef& column = kTableList[I].columns[static_cast<std::size_t>(index)];
  info->name = column.name;
  info->offset = column.offset;
  info->length = column.length;
  info->type = column.type;
  return 0;
}

template <std::size_t I>
unsigned long Base<I>::ColumnIsException(char* row, char* columnName, _IntfOper op, char* value) {
  for (std::size_t c = 0; c < kTableList[I].columnCount; ++c) {
    if (!isColumnName(columnName, kUpperNames[c])) continue;
    const ColumnDef& column = kTableList[I].columns[c];
    if (column.type == kColumnInteger) {
      std::int32_t field;
      std::memcpy(&field, row + column.offset, sizeof field);
      return static_cast<unsigned long>(ctira::IsException(op, static_cast<long>(field), value));
    }
    return static_cast<unsigned long>(ctira::IsException(op, row + column.offset, value, column.length));
  }
  return 0;
}

template <std::size_t I>
unsigned long Base<I>::AddData(data_t* rows, int count) {
  RAS1_Unit& unit = traceUnit();
  const unsigned flags = RAS1_Flags(unit);
  if (flags & RAS1_FLOW) RAS1_Event(unit, __LINE__, RAS1_EV_ENTRY);
  unsigned long status = 0;
  for (int i = 0; i < count && status == 0; ++i) {
    char* row = reinterpret_cast<char*>(rows) + static_cast<std::size_t>(i) * kTableList[I].rowBytes;
    if (this->CheckForException(row) == 0) continue;
    if (flags & RAS1_DUMP) RAS1_Printf(unit, __LINE__, "Passing row %d to InsertRow().", i);
    status = this->InsertRow(row);
  }
  if (flags & RAS1_FLOW) RAS1_Event(unit, __LINE__, RAS1_EV_EXIT_RESULT, static_cast<long long>(status));
  return status;
}

template <std::size_t I>
void Base<I>::PrintSelf() {
  RAS1_Unit& unit = traceUnit();
  const unsigned flags = RAS1_Flags(unit);
  if (flags & RAS1_FLOW) RAS1_Event(unit, __LINE__, RAS1_EV_ENTRY);
  if (flags & RAS1_DETAIL) {
    RAS1_Printf(unit, __LINE__, "%s @%p <%u,%u>\n", kClassName.data(), static_cast<void*>(this),
                static_cast<unsigned>(requestId()), static_cast<unsigned>(handle()));
    RAS1_Printf(unit, __LINE__, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n", appl().c_str(),
                tableName().c_str(), interval() * 1000, samptype());
    DumpThresholds();
    RAS1_Printf(unit, __LINE__, "\t_data {\n");
    RAS1_Printf(unit, __LINE__, "\t\tcount=%d, allocated=%d, allocSize=%d\n", static_cast<int>(count()),
                static_cast<int>(allocated()), static_cast<int>(allocSize()));
    for (std::size_t r = 0; r < count(); ++r) {
      const char* row = rowBuffer() + r * rowSize();
      RAS1_Printf(unit, __LINE__, "\t\t{\n");
      for (std::size_t c = 0; c < kTableList[I].columnCount; ++c) {
        const ColumnDef& column = kTableList[I].columns[c];
        if (column.type == kColumnInteger) {
          std::int32_t value;
          std::memcpy(&value, row + column.offset, sizeof value);
          RAS1_Printf(unit, __LINE__, "\t\t%s=%d\n", column.name, value);
        } else {
          RAS1_Printf(unit, __LINE__, "\t\t%s=\"%.*s\"\n", column.name, static_cast<int>(column.length),
                      row + column.offset);
        }
      }
      RAS1_Printf(unit, __LINE__, "\t\t}\n");
    }
    RAS1_Printf(unit, __LINE__, "}\n");
  }
  if (flags & RAS1_FLOW) RAS1_Event(unit, __LINE__, RAS1_EV_EXIT);
}

// ---- Agents ----------------------------------------------------------------------
// The agent a table answers with until one is installed: it inserts nothing.
template <std::size_t I>
class NoRowsAgent : public Base<I> {
 public:
  using Base<I>::Base;
  void TakeSampleConstructor() { history_ = this->IsHistoryRequest() != 0; }
  void TakeSample() override {
    if (RAS1_Flags(traceUnit()) & RAS1_DETAIL)
      RAS1_Printf(traceUnit(), __LINE__, "%s: no agent installed, no rows", kTableList[I].name);
  }

 private:
  bool history_ = false;
};

using AgentMaker = ctira* (*)(RequestDetail*, ContextInfo*, TableManager*);

template <std::size_t I>
inline std::atomic<AgentMaker> installedAgent{nullptr};

// Allocates and constructs the agent, then runs its TakeSampleConstructor; a
// failure there destroys and frees the object before it passes on.
template <class Agent>
ctira* makeAgent(RequestDetail* detail, ContextInfo* context, TableManager* manager) {
  Agent* agent = new Agent(detail, context, manager);
  try {
    agent->TakeSampleConstructor();
  } catch (...) {
    delete agent;
    throw;
  }
  return agent;
}

// Makes Agent the table's agent for every request opened from now on.
template <class Agent>
void installTableAgent() {
  installedAgent<Agent::kTableIndex>.store(&makeAgent<Agent>, std::memory_order_release);
}

// Back to the no-rows agent.
template <class Agent>
void restoreNoRowsAgent() {
  installedAgent<Agent::kTableIndex>.store(nullptr, std::memory_order_release);
}

// ---- Manager ---------------------------------------------------------------------
template <std::size_t I>
class Manager : public TableManager {
 public:
  Manager(const char* application, const char* table) : TableManager(application, table) {}

  ctira* CreateCtira(RequestDetail* detail, ContextInfo* context) override {
    const AgentMaker maker = installedAgent<I>.load(std::memory_order_acquire);
    return maker ? maker(detail, context, this) : makeAgent<NoRowsAgent<I>>(detail, context, this);
  }

  // The push: every open request of the table takes the rows through its own
  // predicate and dispatches them. 0 before the table is initialised.
  static unsigned long EventArrived(Row<I>* rows, int count) {
    RAS1_Unit& unit = traceUnit();
    const bool flow = RAS1_Flags(unit) & RAS1_FLOW;
    if (flow) RAS1_Event(unit, __LINE__, RAS1_EV_ENTRY);
    Manager* manager = staticManager.load(std::memory_order_acquire);
    const unsigned long status = manager ? manager->AddDataToEvent(rows, count) : 0;
    if (flow) RAS1_Event(unit, __LINE__, RAS1_EV_EXIT_RESULT, static_cast<long long>(status));
    return status;
  }

  // Holds the manager's lock over the whole walk; the last non-zero dispatch
  // status wins, and every request's count is 0 afterwards.
  unsigned long AddDataToEvent(Row<I>* rows, int count) {
    unsigned long result = 0;
    BSS1_LockHolder hold(lock());
    CtiraListIter walk(openRequests());
    while (void* element = walk.Next()) {
      auto* request = static_cast<Base<I>*>(static_cast<ctira*>(element));
      const unsigned long handle = request->handle();
      ctira::UseHandle(handle);
      struct Use {
        unsigned long handle;
        ~Use() { RES1_Drop(handle); }
      } use{handle};
      request->AddData(rows, count);
      if (const unsigned long status = request->Dispatch(); status != 0) result = status;
      request->setCount(0);
    }
    return result;
  }

  // Set once by the initialiser, read by pushes from any thread.
  static inline std::atomic<Manager*> staticManager{nullptr};
};

// Creates and registers the table's manager: 0x21060002 when none was made,
// else the registration status. A second call builds nothing and answers 0.
template <std::size_t I>
unsigned long initTable() {
  static std::mutex initMutex;  // a leaf: only the construction runs under it
  Manager<I>* made = nullptr;
  {
    std::lock_guard lock(initMutex);
    if (Manager<I>::staticManager.load(std::memory_order_acquire)) return 0;
    made = new Manager<I>(kApplication, kTableList[I].name);
    Manager<I>::staticManager.store(made, std::memory_order_release);
  }
  if (!made) return kNoTableManager;
  return TableManager::RegisterWithManager(made);
}

}  // namespace zor::tables
