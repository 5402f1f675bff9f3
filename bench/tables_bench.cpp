// The table family's hot paths against hand-written floors:
// - one predicate term on ZOREJB's first column (text) and its 47th
//   (integer) against memcmp or an integer compare; aim: the first within 3x;
// - AddData of 100,000 servlet rows, with no predicate and with three terms,
//   against appending the rows to a byte vector; aim: within 2x without terms
//   (also measured into warm buffers, where page faults do not dominate);
// - the push of one row to 1, 10 and 100 event requests against copying the
//   row into as many vectors; aim: within 3x at 10 and 100;
// - 100,000 servlet rows written as the rows answer's JSON against memcpy of
//   the same bytes in precomputed pieces; aim: within 4x (MB/s of output).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Framework.h"
#include "platform/OperatorQuery.h"
#include "platform/RowJsonWriter.h"
#include "tables/generated/Tables.h"

namespace {

template <class Base>
class Request : public Base {
 public:
  using Base::Base;
  void TakeSample() override {}
};

constexpr char kNode[] = "srv1:host1:ZORS";

// ---- ColumnIsException --------------------------------------------------------------

zor_zorejb_data_t ejbRow() {
  zor_zorejb_data_t row;
  std::memset(row.bytes, ' ', sizeof row.bytes);
  std::memcpy(row.text<"originnode">(), kNode, sizeof kNode - 1);
  row.setInteger<"avg_rm_tim">(1234);
  return row;
}

void BM_ColumnIsException(benchmark::State& state) {
  const bool integer = state.range(0) == 1;
  RequestDetail detail;
  ContextInfo context;
  Request<zor_zorejb_base> request(&detail, &context, nullptr);
  auto row = ejbRow();
  std::int32_t wanted = 1234;
  FLT1_FILTERINFO text{"ORIGINNODE", kValueText, sizeof kNode - 1, const_cast<char*>(kNode)};
  FLT1_FILTERINFO number{"AVG_RM_TIM", kValueInteger, 4, reinterpret_cast<char*>(&wanted)};
  char* column = const_cast<char*>(integer ? "AVG_RM_TIM" : "ORIGINNODE");
  char* value = reinterpret_cast<char*>(integer ? &number : &text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(row.bytes);
    benchmark::DoNotOptimize(request.ColumnIsException(row.bytes, column, IntfOper_EQ, value));
  }
  state.SetLabel(integer ? "avg_rm_tim (47th, integer)" : "originnode (1st, text)");
}
BENCHMARK(BM_ColumnIsException)->Arg(0)->Arg(1);

void BM_ColumnIsException_Floor(benchmark::State& state) {
  const bool integer = state.range(0) == 1;
  auto row = ejbRow();
  const std::int32_t wanted = 1234;
  for (auto _ : state) {
    benchmark::DoNotOptimize(row.bytes);
    bool equal;
    if (integer) {
      std::int32_t field;
      std::memcpy(&field, row.bytes + 1008, 4);
      equal = field == wanted;
    } else {
      equal = std::memcmp(row.bytes, kNode, sizeof kNode - 1) == 0;
    }
    benchmark::DoNotOptimize(equal);
  }
  state.SetLabel(integer ? "integer compare" : "memcmp");
}
BENCHMARK(BM_ColumnIsException_Floor)->Arg(0)->Arg(1);

// ---- AddData ------------------------------------------------------------------------

constexpr int kRows = 100000;

std::vector<zor_zorservlt_data_t> servletRows(int n) {
  std::vector<zor_zorservlt_data_t> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    std::memset(row.bytes, ' ', sizeof row.bytes);
    std::memcpy(row.text<"originnode">(), kNode, sizeof kNode - 1);
    std::memcpy(row.text<"server_nam">(), "server1", 7);
    std::memcpy(row.text<"appl_name">(), "shop", 4);
    std::memcpy(row.text<"svlt_name">(), "/cart", 5);
    row.setInteger<"num_req">(i);
    row.setInteger<"avg_rt">(i % 500);
    row.setInteger<"svlt_type">(i % 4);
  }
  return rows;
}

// Arg 0: no predicate, 1: three terms, 2: no predicate into a buffer kept
// from the previous round (no page faults: the insertion path alone).
void BM_AddDataRows(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const auto rows = servletRows(kRows);
  RequestDetail detail;
  if (mode == 1) {
    detail.kind = kRequestKindWithPredicates;
    detail.predicates = {ctira_TermSpec::text("APPL_NAME", IntfOper_EQ, "shop"),
                         ctira_TermSpec::integer("SVLT_TYPE", IntfOper_GE, 0),
                         ctira_TermSpec::integer("NUM_REQ", IntfOper_GE, 0)};
  }
  ContextInfo context;
  Request<zor_zorservlt_base> kept(&detail, &context, nullptr);
  if (mode == 2)
    for (auto& row : rows) kept.AddData(const_cast<zor_zorservlt_data_t*>(&row), 1);
  for (auto _ : state) {
    if (mode == 2) {
      kept.setCount(0);
      for (auto& row : rows) kept.AddData(const_cast<zor_zorservlt_data_t*>(&row), 1);
      benchmark::DoNotOptimize(kept.rowBuffer());
      continue;
    }
    Request<zor_zorservlt_base> request(&detail, &context, nullptr);
    for (auto& row : rows) request.AddData(const_cast<zor_zorservlt_data_t*>(&row), 1);
    if (request.count() != static_cast<std::size_t>(kRows)) state.SkipWithError("rows lost");
    benchmark::DoNotOptimize(request.rowBuffer());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(mode == 1 ? "3 terms" : (mode == 2 ? "no predicate, warm buffer" : "no predicate"));
}
BENCHMARK(BM_AddDataRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Arg 0: a new vector each round; 2: one kept from the previous round.
void BM_AddDataRows_Floor(benchmark::State& state) {
  const bool warm = state.range(0) == 2;
  const auto rows = servletRows(kRows);
  std::vector<std::byte> kept;
  if (warm) kept.reserve(rows.size() * sizeof rows[0].bytes);
  for (auto _ : state) {
    std::vector<std::byte> fresh;
    std::vector<std::byte>& held = warm ? kept : fresh;
    held.clear();
    for (const auto& row : rows) {
      const auto* bytes = reinterpret_cast<const std::byte*>(row.bytes);
      held.insert(held.end(), bytes, bytes + sizeof row.bytes);
    }
    benchmark::DoNotOptimize(held.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(warm ? "vector<std::byte> append, warm" : "vector<std::byte> append");
}
BENCHMARK(BM_AddDataRows_Floor)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// ---- Event push ---------------------------------------------------------------------

void loadOnce() {
  static const bool loaded = [] {
    zor_zorloganal_init();
    return true;
  }();
  (void)loaded;
}

void BM_EventPush(benchmark::State& state) {
  loadOnce();
  const int requests = static_cast<int>(state.range(0));
  std::vector<unsigned long> handles;
  zor::framework::RequestOptions options;
  options.table = "ZORLOGANAL";
  for (int i = 1; i < requests; ++i) handles.push_back(zor::framework::openEventRequest(options));
  zor_zorloganal_data_t row{};
  std::memcpy(row.text<"msg_id">(), "ZORA0001I", 9);
  for (auto _ : state) benchmark::DoNotOptimize(zor_zorloganal_manager::EventArrived(&row, 1));
  for (unsigned long h : handles) zor::framework::closeEventRequest(h);
  state.SetItemsProcessed(state.iterations() * requests);
  state.SetLabel(std::to_string(requests) + " event requests");
}
BENCHMARK(BM_EventPush)->Arg(1)->Arg(10)->Arg(100);

void BM_EventPush_Floor(benchmark::State& state) {
  const auto requests = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kKept = 1000;  // as the ring keeps only its last rows
  zor_zorloganal_data_t row{};
  std::vector<std::vector<char>> copies(requests);
  for (auto& copy : copies) {  // touched before timing, as the ring's block is
    copy.resize(kKept * sizeof row.bytes);
    copy.clear();
  }
  std::size_t pushed = 0;
  for (auto _ : state) {
    if (pushed++ % kKept == 0)
      for (auto& copy : copies) copy.clear();
    for (auto& copy : copies) copy.insert(copy.end(), row.bytes, row.bytes + sizeof row.bytes);
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(requests));
  state.SetLabel("copy into " + std::to_string(requests) + " vectors");
}
BENCHMARK(BM_EventPush_Floor)->Arg(1)->Arg(10)->Arg(100);

// ---- Rows to JSON ---------------------------------------------------------------------

constexpr int kJsonRows = 100000;

// Servlet rows as the agent fills them: every text column of the frame set.
std::vector<zor_zorservlt_data_t> filledServletRows() {
  auto rows = servletRows(kJsonRows);
  for (int i = 0; i < kJsonRows; ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    const std::string jsp = "/path/page" + std::to_string(i) + ".jsp";
    const std::string servlet = "servlet" + std::to_string(i);
    std::memcpy(row.text<"node_name">(), "host1", 5);
    std::memcpy(row.text<"sdate_time">(), "1261212223344000", 16);
    std::memcpy(row.text<"vhost_name">(), "default_host", 12);
    std::memcpy(row.text<"svlt_name">(), servlet.data(), servlet.size());
    std::memcpy(row.text<"jspp_name">(), jsp.data(), jsp.size());
    std::memcpy(row.text<"load_time">(), "1261212220000000", 16);
    row.setInteger<"int_time">(60);
    row.setInteger<"num_errors">(i % 7);
    row.setInteger<"rte_req">(-1);
  }
  return rows;
}

std::vector<ColumnInfo> servletColumns() {
  std::vector<ColumnInfo> columns;
  for (const auto& c : zor::tables::kTableList[zor::tables::tableIndex("zorservlt")].columns)
    columns.push_back({c.name, c.offset, c.length, c.type});
  return columns;
}

void BM_RowsToJson(benchmark::State& state) {
  const auto rows = filledServletRows();
  const auto columns = servletColumns();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const zor::operator_query::RowJsonWriter writer(columns, sizeof rows[0].bytes);
    const auto text = writer.answerText("ZORSERVLT", rows[0].bytes, rows.size());
    bytes = text.size;
    benchmark::DoNotOptimize(text.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kJsonRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetLabel(std::to_string(bytes) + " bytes of output");
}
BENCHMARK(BM_RowsToJson)->Unit(benchmark::kMillisecond);

// The reference: the same bytes, every piece (a key's prefix, a value's text)
// worked out beforehand and copied with memcpy into memory of the answer's
// exact size: arg 0 a new string (zero-filled first), arg 1 a block as the
// writer's (past 4 MiB a range of its own, the range freed by the previous
// round when it is large enough).
void BM_RowsToJson_Memcpy(benchmark::State& state) {
  const bool block = state.range(0) == 1;
  const auto rows = filledServletRows();
  const auto columns = servletColumns();
  const zor::operator_query::RowJsonWriter writer(columns, sizeof rows[0].bytes);
  const std::string expected = writer.answer("ZORSERVLT", rows[0].bytes, rows.size());
  // Prefixes once for the table; values per row, back to back in one arena.
  std::vector<std::string> prefixes;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::string prefix = c == 0 ? "{\"" : ",\"";
    prefix += columns[c].name;
    prefix += "\":";
    prefixes.push_back(std::move(prefix));
  }
  std::string head = "{\"table\":\"ZORSERVLT\",\"count\":";
  head += std::to_string(kJsonRows);
  head += ",\"rows\":[";
  std::string arena;
  std::vector<std::size_t> ends;  // of each value in the arena
  for (const auto& row : rows) {
    for (const auto& column : columns) {
      const char* field = row.bytes + column.offset;
      if (column.type == kColumnInteger) {
        std::int32_t value;
        std::memcpy(&value, field, 4);
        arena += std::to_string(value);
      } else {
        std::size_t used = column.length;
        while (used > 0 && (field[used - 1] == ' ' || field[used - 1] == '\0')) --used;
        zor::operator_query::appendJsonString(arena, std::string_view(field, used));
      }
      ends.push_back(arena.size());
    }
  }
  // "]}", a '}' per row and a ',' between rows.
  std::size_t total = head.size() + 2 + arena.size() + 2 * kJsonRows - 1;
  for (const auto& prefix : prefixes) total += prefix.size() * kJsonRows;
  for (auto _ : state) {
    std::string text;
    ctira_RowBlock rowBlock;
    if (block)
      rowBlock.reserve(total, 0, total);
    else
      text.resize(total);
    char* const out = block ? rowBlock.data() : text.data();
    char* p = out;
    std::memcpy(p, head.data(), head.size());
    p += head.size();
    std::size_t value = 0, start = 0;
    for (int r = 0; r < kJsonRows; ++r) {
      if (r) *p++ = ',';
      for (const auto& prefix : prefixes) {
        std::memcpy(p, prefix.data(), prefix.size());
        p += prefix.size();
        std::memcpy(p, arena.data() + start, ends[value] - start);
        p += ends[value] - start;
        start = ends[value++];
      }
      *p++ = '}';
    }
    *p++ = ']';
    *p++ = '}';
    if (std::string_view(out, total) != expected) state.SkipWithError("the reference wrote other bytes");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kJsonRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
  state.SetLabel(block ? "memcpy of precomputed pieces into a block" : "memcpy of precomputed pieces into a new string");
}
BENCHMARK(BM_RowsToJson_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The document tree the endpoint built before, for the record.
void BM_RowsToJson_Tree(benchmark::State& state) {
  const auto rows = filledServletRows();
  const auto columns = servletColumns();
  for (auto _ : state) {
    nlohmann::ordered_json out{{"table", "ZORSERVLT"}, {"count", kJsonRows}, {"rows", nlohmann::ordered_json::array()}};
    for (const auto& row : rows) out["rows"].push_back(zor::operator_query::decodeRow(row.bytes, sizeof row.bytes, columns));
    benchmark::DoNotOptimize(zor::operator_query::dump(out));
  }
  state.SetItemsProcessed(state.iterations() * kJsonRows);
  state.SetLabel("decodeRow into ordered_json, then dump");
}
BENCHMARK(BM_RowsToJson_Tree)->Unit(benchmark::kMillisecond);

}  // namespace
