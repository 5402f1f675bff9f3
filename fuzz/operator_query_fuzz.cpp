// Operator rows queries from hostile texts: the input is parsed as the rows
// route parses its query string, against the servlet table's catalogue. A
// refusal must give a reason; an acceptance must give at most 32 terms whose
// types fit their columns, which are then applied to a fixed row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/OperatorQuery.h"
#include "tables/generated/Tables.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

class ServletRequest : public zor_zorservlt_base {
 public:
  using zor_zorservlt_base::zor_zorservlt_base;
  void TakeSample() override {}
};

// Copies the generated "zorservlt" table's columns into the name, offset, length and type form the
// rows parser checks terms against.
std::vector<ColumnInfo> catalogue() {
  std::vector<ColumnInfo> columns;
  for (const auto& c : zor::tables::kTableList[zor::tables::tableIndex("zorservlt")].columns)
    columns.push_back({c.name, c.offset, c.length, c.type});
  return columns;
}

// Starts from all spaces so unset text columns read as blanks, then fills three text columns and
// two integers so predicates have concrete values to match or miss.
zor_zorservlt_data_t fixedRow() {
  zor_zorservlt_data_t row;
  std::memset(row.bytes, ' ', sizeof row.bytes);
  std::memcpy(row.text<"originnode">(), "srv1:host1:ZORS", 15);
  std::memcpy(row.text<"server_nam">(), "srv1", 4);
  std::memcpy(row.text<"appl_name">(), "shop", 4);
  row.setInteger<"svlt_type">(2);
  row.setInteger<"num_req">(12);
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the catalogue is built once per process rather than on every input.
  static const std::vector<ColumnInfo> columns = catalogue();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The raw text is split into query parameters first, then checked against the catalogue; the
  // result holds either a refusal reason or the accepted options.
  const auto parsed = zor::operator_query::parseRowsQuery(zor::operator_query::parseQueryString(text), columns);
  if (const auto* reason = std::get_if<std::string>(&parsed)) {
    check(!reason->empty());
    return 0;
  }
  const auto& options = std::get<zor::framework::RequestOptions>(parsed);
  check(options.terms.size() <= zor::operator_query::kMaxTerms);
  for (const auto& term : options.terms) {
    check(term.length >= 0 && static_cast<std::size_t>(term.length) == term.value.size());
    // PARMA terms name no catalogue column, so they skip the column lookup and must be text
    // equality.
    if (term.column == "PARMA") {
      check(term.type == kValueText && term.op == IntfOper_EQ);
      continue;
    }
    const ColumnInfo* column = nullptr;
    // Catalogue names are upper-cased, ASCII letters only, before comparing, so a term's column
    // must arrive upper-case to match; with duplicate names the last match wins.
    for (const auto& c : columns) {
      std::string upper(c.name);
      for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      if (upper == term.column) column = &c;
    }
    check(column != nullptr);
    // Integer columns take only 4-byte integer values; text columns take text within the value
    // byte limit.
    if (column->type == kColumnInteger)
      check(term.type == kValueInteger && term.length == 4);
    else
      check(term.type == kValueText && term.value.size() <= zor::operator_query::kMaxTextValueBytes);
  }
  RequestDetail detail;
  detail.kind = kRequestKindWithPredicates;
  detail.predicates = options.terms;
  ContextInfo context;
  ServletRequest request(&detail, &context, nullptr);
  auto row = fixedRow();
  // The fixed row is run through the accepted terms, and any result other than 0 or 1 traps.
  const unsigned long held = request.CheckForException(row.bytes);
  check(held == 0 || held == 1);
  return 0;
}
