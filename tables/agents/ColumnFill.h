// One engine fills every sampled row: a table lists, as constant data, where
// each of its columns comes from, and the fill walks that list. Column names
// are resolved against the catalogue at compile time, so a misspelt column, a
// column without a source, a text source on an integer column or a rate on a
// key that is no counter does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "appserver/ApplicationServerBase.h"
#include "platform/Ctira.h"
#include "tables/agents/RowFilling.h"
#include "tables/generated/Catalogues.h"
#include "transport/KeyTable.h"
#include "transport/Sample.h"

namespace zor::agents {

enum class Source : std::uint8_t {
  Subnode,       // the server's subnode name, bytes as they are
  ServerName,    // the server's name, cut on a character boundary
  SystemName,    // the agent's system name, cut likewise
  SampleTime,    // the sample's time; writes the Duration column too
  Duration,      // written with SampleTime
  Value,         // getNumericData(key), low 32 bits
  ValueOrZero,   // likewise, but an absent value (-1) shows 0
  Rate,          // getRate(key), low 32 bits
  Percent,       // getPercent(key), low 32 bits
  Text,          // getStringData(key), cut on a character boundary
  Constant,      // the number given as key
  Special,       // filled by the table's own code after the engine
};

struct ColumnSource {
  const char* column;
  Source kind;
  long long key = 0;
};

// The five columns every sampled row begins with.
#define ZOR_COMMON_COLUMNS                                                                         \
  {"originnode", ::zor::agents::Source::Subnode}, {"server_nam", ::zor::agents::Source::ServerName}, \
      {"node_name", ::zor::agents::Source::SystemName}, {"sdate_time", ::zor::agents::Source::SampleTime}, \
      {"int_time", ::zor::agents::Source::Duration}

namespace detail {

// Not a constant: a source naming a column the catalogue lacks does not compile.
void sourceColumnNotInCatalogue();

// constexpr rather than consteval: some compilers refuse an immediate call
// whose argument is a parameter of the calling consteval function. The
// callers below are consteval, so these still run only at compile time.
constexpr bool sameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr std::size_t catalogueIndex(std::size_t table, const char* name) {
  for (std::size_t c = 0; c < zor::tables::kTableList[table].columnCount; ++c)
    if (sameName(zor::tables::kTableList[table].columns[c].name, name)) return c;
  sourceColumnNotInCatalogue();
  return 0;
}

constexpr bool isTextKind(Source kind) {
  return kind == Source::Subnode || kind == Source::ServerName || kind == Source::SystemName ||
         kind == Source::SampleTime || kind == Source::Text;
}

}  // namespace detail

// One resolved step of the fill: where, how wide, what.
struct FillStep {
  std::uint32_t offset;
  std::uint32_t length;
  Source kind;
  long long key;
  std::uint32_t durationOffset;  // SampleTime only
};

template <std::size_t N>
struct FillPlan {
  FillStep steps[N];
};

// Every catalogue column has exactly one source, text sources sit on text
// columns and numbers on integer columns, and each key is of the kind its
// source reads.
template <std::size_t Table, std::size_t N>
consteval bool sourcesMatchCatalogue(const ColumnSource (&sources)[N]) {
  const auto& table = zor::tables::kTableList[Table];
  if (N != table.columnCount) return false;
  for (std::size_t c = 0; c < table.columnCount; ++c) {
    int count = 0;
    for (std::size_t s = 0; s < N; ++s)
      if (detail::sameName(sources[s].column, table.columns[c].name)) ++count;
    if (count != 1) return false;
  }
  for (std::size_t s = 0; s < N; ++s) {
    const auto& column = table.columns[detail::catalogueIndex(Table, sources[s].column)];
    const bool integer = column.type == kColumnInteger;
    if (sources[s].kind == Source::Special) continue;
    if (detail::isTextKind(sources[s].kind) == integer) return false;
    const int keyKind = zorKeyTableEntry(static_cast<int>(sources[s].key)).kind;
    if (sources[s].kind == Source::Rate && keyKind != 2 && keyKind != 3) return false;
    if (sources[s].kind == Source::Percent && keyKind != 4) return false;
    if (sources[s].kind == Source::Text && keyKind != 1) return false;
  }
  return true;
}

template <std::size_t Table, std::size_t N>
consteval FillPlan<N> makePlan(const ColumnSource (&sources)[N]) {
  FillPlan<N> plan{};
  const auto& table = zor::tables::kTableList[Table];
  std::uint32_t duration = 0;
  for (std::size_t s = 0; s < N; ++s)
    if (sources[s].kind == Source::Duration)
      duration = static_cast<std::uint32_t>(table.columns[detail::catalogueIndex(Table, sources[s].column)].offset);
  for (std::size_t s = 0; s < N; ++s) {
    const auto& column = table.columns[detail::catalogueIndex(Table, sources[s].column)];
    plan.steps[s] = {static_cast<std::uint32_t>(column.offset), static_cast<std::uint32_t>(column.length),
                     sources[s].kind, sources[s].key, duration};
  }
  return plan;
}

inline void putInteger(char* row, std::uint32_t offset, long long value) {
  const std::int32_t stored = low32(value);
  std::memcpy(row + offset, &stored, sizeof stored);
}

// One step of the fill, chosen at compile time.
template <FillStep Step>
inline void fillStep(char* row, const ZORSample& sample, const ZORApplicationServerBase& server,
                     std::string_view systemName) {
  char* field = row + Step.offset;
  if constexpr (Step.kind == Source::Subnode) {
    putBytes(field, Step.length, server.getSubnodeName());
  } else if constexpr (Step.kind == Source::ServerName) {
    putText(field, Step.length, server.getServerName());
  } else if constexpr (Step.kind == Source::SystemName) {
    putText(field, Step.length, systemName);
  } else if constexpr (Step.kind == Source::SampleTime) {
    putSampleTime(field, row + Step.durationOffset, sample);
  } else if constexpr (Step.kind == Source::Value) {
    putInteger(row, Step.offset, sample.getNumericData(static_cast<int>(Step.key)));
  } else if constexpr (Step.kind == Source::ValueOrZero) {
    const long long value = sample.getNumericData(static_cast<int>(Step.key));
    putInteger(row, Step.offset, value == -1 ? 0 : value);
  } else if constexpr (Step.kind == Source::Rate) {
    putInteger(row, Step.offset, sample.getRate(static_cast<unsigned>(Step.key)));
  } else if constexpr (Step.kind == Source::Percent) {
    putInteger(row, Step.offset, sample.getPercent(static_cast<unsigned>(Step.key)));
  } else if constexpr (Step.kind == Source::Text) {
    putSampleText(field, Step.length, sample, static_cast<int>(Step.key));
  } else if constexpr (Step.kind == Source::Constant) {
    putInteger(row, Step.offset, Step.key);
  }
  // Duration is written with SampleTime; specials by the table's own code.
}

template <const auto& Plan, std::size_t... I>
inline void fillSteps(char* row, const ZORSample& sample, const ZORApplicationServerBase& server,
                      std::string_view systemName, std::index_sequence<I...>) {
  (fillStep<Plan.steps[I]>(row, sample, server, systemName), ...);
}

// Fills every column of the plan but the specials: the walk over the
// constant plan unrolls into straight-line code.
template <const auto& Plan>
void fillRow(char* row, const ZORSample& sample, const ZORApplicationServerBase& server, std::string_view systemName) {
  fillSteps<Plan>(row, sample, server, systemName, std::make_index_sequence<std::size(Plan.steps)>());
}

}  // namespace zor::agents
