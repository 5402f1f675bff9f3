// The one frame of the sampled tables: a table request turns its predicates
// into filter values and "PARMA" options, builds a pattern anchor, asks the
// agent for the samples of each subnode and turns each sample into one row,
// sorted and limited when asked. A table is a traits class:
//
//   Base, Row                 the generated request base and row
//   kEntryName                component-trace entry name
//   kTraceName, kDumpName     "<kTraceName> Table entered", "Next <kDumpName> record..."
//                             (null kDumpName: no row dump)
//   kUnit, kFunction          trace unit and recovery-frame function text
//   kSampleType               the sample type rows are made of
//   kFilters                  filter column names, "ORIGINNODE" and "SERVER_NAM" first
//   kKeywords                 sort keywords, ended by a null name
//   makePattern(values, row)  the pattern anchor from the filter values
//   fill(row, sample, server, systemName)   the row's columns from one sample
//   optional: kNumbersRows (ref_num counter), kDumpsSample (sample dump at 0x4)
//             kTracesPublic (TakeSample's internal-trace records)
//             kCallbackName (the callback's internal-trace records under that name)
//             EmitState with fill(row, sample, server, systemName, state) and
//               onEmit(row, state, rowNumber): what must follow emitted order
//               (numbers given out per row) runs at insertion, with what the
//               fill kept for it
//             AnswerState (with EmitState): what one answer keeps across its
//               rows, every subnode's, made anew for each TakeSample; onEmit
//               then takes it as a fourth argument
//             kHistorySortKey: a history request without "PARMA" sorts its
//               whole history ascending by this key; the new-sample argument
//               is then 1 for a request of no situation, 0 for a situation's
//             kSecondSampleType with makeSecondPattern(values, row): a second
//               collection per subnode into the same output, failures
//               reported with each one's own type
//             kRowsPerSample with fillPart(row, state, part): several rows
//               from one sample (needs EmitState); the row limit counts samples
//             kPrintsSelf: PrintSelf() after each row at flag 0x4, no row dump
#pragma once

#include <strings.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentFrameworkComponentTrace.h"
#include "model/ResourceAnchor.h"
#include "platform/Ctira.h"
#include "platform/Trace.h"
#include "runtime/GuardedOperation.h"
#include "runtime/TraceScope.h"
#include "tables/agents/RowFilling.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/TableFamily.h"

namespace zor::agents {

inline constexpr unsigned kRowDumpFlag = 0x4;
inline constexpr unsigned kEntryTraceFlag = 0x8;

// An integer filter value read as atoi reads it (leading blanks, a sign, the
// digits up to the first other character), but a value beyond 32 bits is held
// at the nearest limit instead of being undefined.
inline std::int32_t filterInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 2147483648LL) magnitude = 2147483648LL;
  }
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(value > 2147483647LL ? 2147483647LL : value);
}

// The integer a filter column holds when the request names no value.
inline std::int32_t integerWildcard(const char* filterName) {
  return std::strcmp(filterName, "SVLT_TYPE") == 0 || std::strcmp(filterName, "SUMMARY") == 0 ? -1 : 0;
}

template <class Traits>
class SampledTableAgent : public Traits::Base {
 public:
  using Row = typename Traits::Row;
  static constexpr std::size_t kFilterCount = std::size(Traits::kFilters);

  using Traits::Base::Base;

  void TakeSampleConstructor() { history_ = this->IsHistoryRequest() != 0 ? 1 : 0; }
  void TakeSampleDestructor() {}
  ~SampledTableAgent() override { TakeSampleDestructor(); }

  void TakeSample() override {
    std::optional<ZORTraceScope> scope;
    if constexpr (requires { Traits::kTracesPublic; })
      scope.emplace(unit(), __LINE__, Traits::kFunction, ZORAgentEnvironment::TracePublic);
    ZORGuardedOperation::run(unit(), Traits::kFunction, [this] { takeSample(); });
    rowPointer_ = nullptr;
    traceEntry_ = nullptr;
    answer_ = nullptr;
  }

  // The row filler the gathering service calls, under the server's lock.
  static unsigned sampleCallback(ZORSampleCallbackParms* parms, const void* sample,
                                 const ZORApplicationServerBase* server) {
    const auto* s = static_cast<const ZORSample*>(sample);
    if (!parms || !s || !server || !acceptsType(s->getSampleType())) return 0;
    auto* self = static_cast<SampledTableAgent*>(parms->request);
    if (!self || !self->rowPointer_) return 0;
    if constexpr (requires { Traits::kDumpsSample; }) {
      if (RAS1_Flags(unit()) & kRowDumpFlag)
        RAS1_Dump(unit(), __LINE__, s, sizeof(ZORSample), "ServletSessions sample follows: ");
    }
    std::optional<ZORTraceScope> scope;
    if constexpr (requires { Traits::kCallbackName; })
      scope.emplace(unit(), __LINE__, Traits::kCallbackName, ZORAgentEnvironment::TracePublic);
    Row& row = *self->rowPointer_;
    if constexpr (kHasEmitState) {
      typename Traits::EmitState state{};
      Traits::fill(row, *s, *server, self->systemName_, state);
      if (parms->sorted && parms->filter) {
        // The row and the number of its kept state, filed together.
        const auto index = static_cast<std::uint32_t>(self->pending_.size());
        self->pending_.push_back(std::move(state));
        self->filed_.resize(sizeof(Row) + sizeof index);
        std::memcpy(self->filed_.data(), row.bytes, sizeof(Row));
        std::memcpy(self->filed_.data() + sizeof(Row), &index, sizeof index);
        parms->sorted->file(parms->filter->sortValue(*s), self->filed_.data());
        return 0;
      }
      self->emit(row, &state);
      return 0;
    } else {
      Traits::fill(row, *s, *server, self->systemName_);
      // Sorted output keeps the row made here: the second pass touches no
      // server and holds no lock.
      if (parms->sorted && parms->filter) {
        parms->sorted->file(parms->filter->sortValue(*s), row.bytes);
        return 0;
      }
      self->emit(row);
      return 0;
    }
  }

  static RAS1_Unit& unit() {
    static RAS1_Unit theUnit{Traits::kUnit};
    return theUnit;
  }

 private:
  static constexpr bool kHasEmitState = requires { typename Traits::EmitState; };
  struct NoState {};
  using EmitState = decltype([] {
    if constexpr (requires { typename Traits::EmitState; })
      return typename Traits::EmitState{};
    else
      return NoState{};
  }());
  static constexpr bool kHasAnswerState = requires { typename Traits::AnswerState; };
  using AnswerState = decltype([] {
    if constexpr (requires { typename Traits::AnswerState; })
      return typename Traits::AnswerState{};
    else
      return NoState{};
  }());

  static bool acceptsType(ZORSample::SampleType type) {
    if constexpr (requires { Traits::kSecondSampleType; })
      if (type == Traits::kSecondSampleType) return true;
    return type == Traits::kSampleType;
  }

  void emit(Row& row, EmitState* state = nullptr) {
    if constexpr (requires { Traits::kRowsPerSample; }) {
      for (int part = 0; part < Traits::kRowsPerSample; ++part) {
        Traits::fillPart(row, *state, part);
        insert(row);
      }
    } else {
      if constexpr (requires { Traits::kNumbersRows; }) row.template setInteger<"ref_num">(++rowCounter_);
      if constexpr (kHasAnswerState)
        Traits::onEmit(row, *state, ++rowCounter_, *answer_);
      else if constexpr (kHasEmitState)
        Traits::onEmit(row, *state, ++rowCounter_);
      insert(row);
    }
  }

  void insert(Row& row) {
    this->AddData(&row, 1);
    if (traceEntry_) traceEntry_->addRowValue(row.bytes, static_cast<int>(sizeof row.bytes));
    if (Traits::kDumpName && (RAS1_Flags(unit()) & kRowDumpFlag))
      RAS1_Dump(unit(), __LINE__, row.bytes, sizeof row.bytes,
                (std::string("Next ") + Traits::kDumpName + " record emitted follows: ").c_str());
    if constexpr (requires { Traits::kPrintsSelf; }) {
      if (RAS1_Flags(unit()) & kRowDumpFlag) this->PrintSelf();
    }
  }

  // The filter values into their columns, so that columns no sample sets
  // show what the request asked for.
  static void writeFilterValues(Row& row, const std::array<std::string, kFilterCount>& values) {
    for (std::size_t f = 0; f < kFilterCount; ++f) {
      const char* name = Traits::kFilters[f];
      for (const auto& column : zor::tables::kTableList[Traits::Base::kTableIndex].columns) {
        if (strcasecmp(column.name, name) != 0) continue;
        char* field = row.bytes + column.offset;
        if (column.type == kColumnInteger) {
          const std::int32_t value = values[f].empty() ? integerWildcard(name) : filterInteger(values[f]);
          std::memcpy(field, &value, sizeof value);
        } else if (f == 0) {
          putBytes(field, column.length, values[f]);
        } else {
          putText(field, column.length, values[f]);
        }
        break;
      }
    }
  }

  void takeSample() {
    ZORAgent* agent = ZORAgent::agent();
    std::unique_ptr<ZORAgentFrameworkComponentTraceEntry> entry;
    if (agent && agent->getComponentTrace())
      entry = std::make_unique<ZORAgentFrameworkComponentTraceEntry>(Traits::kEntryName);
    traceEntry_ = entry.get();

    std::array<std::string, kFilterCount> values;
    std::array<ZORAgent::_FilterTableDef, kFilterCount> defs;
    for (std::size_t f = 0; f < kFilterCount; ++f) defs[f] = {&values[f], Traits::kFilters[f]};

    const int dump = (RAS1_Flags(unit()) & kEntryTraceFlag) ? 1 : 0;
    if (dump) RAS1_Printf(unit(), __LINE__, "%s Table entered", Traits::kTraceName);

    Row row{};
    rowPointer_ = &row;
    AnswerState answer{};
    answer_ = &answer;
    ZORAgent::ExtendedFilter* made = nullptr;
    ZORAgent::extractFilterInfo(*this, defs.data(), static_cast<int>(kFilterCount), dump, traceEntry_,
                                Traits::kKeywords, &made);
    if constexpr (requires { Traits::kHistorySortKey; }) {
      if (history_ && !made)
        made = new ZORAgent::ExtendedFilter(9999999, ZORAgent::ExtendedFilter::Ascending, 0, Traits::kHistorySortKey,
                                            ZORAgent::ExtendedFilter::Value);
    }
    const std::unique_ptr<ZORAgent::ExtendedFilter> filter(made);
    writeFilterValues(row, values);
    const std::unique_ptr<ZORResourceAnchor> pattern = Traits::makePattern(values, row);
    std::unique_ptr<ZORResourceAnchor> secondPattern;
    if constexpr (requires { Traits::kSecondSampleType; }) secondPattern = Traits::makeSecondPattern(values, row);
    systemName_ = agent ? agent->getCurrentSystemName() : std::string();
    const auto sampleType = history_ ? ZORAgent::HistoricalData : ZORAgent::CurrentData;

    ZORAgent::_GetNewSample newSample = filter ? filter->getNewSample() : 0;
    if constexpr (requires { Traits::kHistorySortKey; }) {
      if (!filter) newSample = this->situationName().empty() ? 1 : 0;
    }
    auto pass = [&](const char* subnode) {
      std::unique_ptr<ZORAgent::SortedOutput> sorted;
      constexpr std::size_t filedBytes = sizeof(Row) + (kHasEmitState ? sizeof(std::uint32_t) : 0);
      if (filter && filter->getSortKeyId() != 0) sorted = std::make_unique<ZORAgent::SortedOutput>(*filter, filedBytes);
      pending_.clear();
      rowCounter_ = 0;
      ZORSampleCallbackParms parms{this, filter.get(), sorted.get()};
      auto collect = [&](const ZORResourceAnchor* anchor, ZORSample::SampleType type) {
        const unsigned result = agent ? agent->getSamples(&sampleCallback, &parms, subnode, anchor, sampleType, newSample)
                                      : static_cast<unsigned>(ZORReturnCode::AppServerNotFound);
        if (result != 0) ZORAgent::errorGettingSamples(*this, result, subnode, type);
        return result == 0;
      };
      bool collected = collect(pattern.get(), Traits::kSampleType);
      if constexpr (requires { Traits::kSecondSampleType; })
        collected = collect(secondPattern.get(), Traits::kSecondSampleType) || collected;
      if (!collected || !sorted) return;
      unsigned remaining = filter->getRowLimit();
      for (const char* filed : sorted->rowsInOrder()) {
        std::memcpy(row.bytes, filed, sizeof row.bytes);
        if constexpr (kHasEmitState) {
          std::uint32_t index;
          std::memcpy(&index, filed + sizeof row.bytes, sizeof index);
          emit(row, &pending_[index]);
        } else {
          emit(row);
        }
        if (remaining != 0 && --remaining == 0) break;
      }
    };

    if (history_) {
      pass(values[0].c_str());
    } else {
      this->ResetGetSubnode();
      std::vector<std::string> subnodes;
      for (const char* subnode = this->GetSubnode(); subnode && *subnode; subnode = this->GetSubnode())
        subnodes.emplace_back(subnode);
      // Every subnode's collection starts before the request waits on any.
      std::optional<ZORAgent::CollectionRound> round;
      if (agent && newSample == 0)
        round.emplace(*agent, subnodes, std::vector<const ZORResourceAnchor*>{pattern.get(), secondPattern.get()},
                      ZORAgent::CurrentData,
                      [this](const ZORApplicationServerBase& server) { return mayPass(server); });
      // A request refused for want of a place to wait in builds no rows.
      if (!round || !round->refused())
        for (const std::string& subnode : subnodes) pass(subnode.c_str());
    }

    if (entry) {
      entry->finishRows();
      if (agent && agent->saveComponentTraceEntry(entry.get())) entry.release();
    }
    traceEntry_ = nullptr;
    rowPointer_ = nullptr;
    answer_ = nullptr;
  }

  // False when no row of the server could pass the request's equality
  // terms on the columns every row takes from its server (its subnode and
  // name), by the check each row meets when it is inserted.
  bool mayPass(const ZORApplicationServerBase& server) {
    if (this->kind() != kRequestKindWithPredicates) return true;
    Row probe{};
    const auto& columns = zor::tables::kTableList[Traits::Base::kTableIndex].columns;
    auto column = [&](const char* name) -> const zor::tables::ColumnDef* {
      for (const auto& c : columns)
        if (strcasecmp(c.name, name) == 0) return &c;
      return nullptr;
    };
    const zor::tables::ColumnDef* subnode = column("ORIGINNODE");
    const zor::tables::ColumnDef* name = column("SERVER_NAM");
    if (subnode) putBytes(probe.bytes + subnode->offset, subnode->length, server.getSubnodeName());
    if (name) putText(probe.bytes + name->offset, name->length, server.getServerName());
    this->ResetFilterIndex();
    FLT1_FILTERINFO* info = nullptr;
    _IntfOper op = IntfOper_EQ;
    bool passes = true;
    while (passes && this->GetFilterInfo(&info, &op) == 0) {
      if (!info || !info->column || op != IntfOper_EQ) continue;
      const zor::tables::ColumnDef* checked = column(info->column);
      if (!checked || (checked != subnode && checked != name)) continue;
      passes = this->ColumnIsException(probe.bytes, const_cast<char*>(info->column), op,
                                       reinterpret_cast<char*>(info)) != 0;
    }
    this->ResetFilterIndex();
    return passes;
  }

  int history_ = 0;
  Row* rowPointer_ = nullptr;
  AnswerState* answer_ = nullptr;
  ZORAgentFrameworkComponentTraceEntry* traceEntry_ = nullptr;
  std::int32_t rowCounter_ = 0;
  std::string systemName_;
  std::vector<EmitState> pending_;  // states of the rows filed for sorted output
  std::vector<char> filed_;
};

// One table's row fill run on its own: the fill, then what insertion adds
// (every row of a multi-row sample in turn), with no request and no agent.
template <class Traits>
void fillOutsideRequest(char* bytes, const ZORSample& sample, const ZORApplicationServerBase& server,
                        std::string_view systemName) {
  auto& row = *reinterpret_cast<typename Traits::Row*>(bytes);
  if constexpr (requires { typename Traits::EmitState; }) {
    typename Traits::EmitState state{};
    Traits::fill(row, sample, server, systemName, state);
    if constexpr (requires { Traits::kRowsPerSample; }) {
      for (int part = 0; part < Traits::kRowsPerSample; ++part) Traits::fillPart(row, state, part);
    } else if constexpr (requires { typename Traits::AnswerState; }) {
      typename Traits::AnswerState answer{};
      Traits::onEmit(row, state, 1, answer);
    } else {
      Traits::onEmit(row, state, 1);
    }
  } else {
    Traits::fill(row, sample, server, systemName);
  }
}

template <class Traits>
constexpr ZORRowFiller rowFillerOf() {
  int second = 0;
  if constexpr (requires { Traits::kSecondSampleType; }) second = Traits::kSecondSampleType;
  return {Traits::kTable, sizeof(typename Traits::Row), {static_cast<int>(Traits::kSampleType), second},
          &fillOutsideRequest<Traits>};
}

}  // namespace zor::agents
