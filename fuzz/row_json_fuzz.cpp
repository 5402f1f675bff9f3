// Rows of any bytes to JSON: the first byte picks a table, the rest (cut or
// zero-padded to the row size) is written as the endpoint writes rows. The
// text must be byte for byte the document-tree encoding of the same row and
// parse back with every column, integers equal to their bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/OperatorQuery.h"
#include "platform/RowJsonWriter.h"
#include "tables/generated/Catalogues.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& table = zor::tables::kTableList[data[0] % zor::tables::kTableCount];
  std::vector<char> row(table.rowBytes, 0);
  std::memcpy(row.data(), data + 1, std::min(size - 1, row.size()));
  std::vector<ColumnInfo> columns;
  for (const auto& c : table.columns) columns.push_back({c.name, c.offset, c.length, c.type});

  std::string text;
  zor::operator_query::RowJsonWriter(columns, row.size()).appendRow(text, row.data());
  check(text == zor::operator_query::dump(zor::operator_query::decodeRow(row.data(), row.size(), columns)));
  const auto back = nlohmann::ordered_json::parse(text, nullptr, false);
  check(!back.is_discarded() && back.is_object());
  check(back.size() == columns.size());
  std::size_t index = 0;
  for (auto it = back.begin(); it != back.end(); ++it, ++index) {
    const ColumnInfo& column = columns[index];
    check(it.key() == column.name);
    if (column.type == kColumnInteger) {
      std::int32_t value;
      std::memcpy(&value, row.data() + column.offset, sizeof value);
      check(it.value().is_number_integer() && it.value().get<std::int64_t>() == value);
    } else {
      check(it.value().is_string() && it.value().get<std::string>().size() <= 3u * column.length);
    }
  }
  return 0;
}
