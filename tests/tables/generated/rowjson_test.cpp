// The rows answer's JSON, byte for byte against a reference captured from
// the document-tree encoder the endpoint used before: every table's
// catalogue, texts with quotes, control bytes, invalid UTF-8 and trailing
// padding, integers at their limits, and hand-made catalogues with repeated
// names and columns beyond the row.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/OperatorQuery.h"
#include "platform/RowJsonWriter.h"
#include "tables/generated/Catalogues.h"

namespace {

namespace query = zor::operator_query;

// Texts put into the text columns, cut to the column's width.
const std::vector<std::string> kTexts = {
    "",
    "plain text",
    "say \"hello\" \\ back\\slash /",
    std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 15),
    std::string("\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f", 17),
    std::string("inner\0zero then text", 20),
    "trailing blanks   ",
    std::string("trailing zeros\0\0\0", 17),
    std::string("mixed tail \0 \0  ", 16),
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e done",   // valid two, three and four bytes
    "lone \x80 continuation",
    "overlong \xc0\xaf and \xe0\x80\xaf",
    "surrogate \xed\xa0\x80 here",
    "above max \xf4\x90\x80\x80 and \xf5\x80",
    "bytes \xfe\xff end",
    "cut three \xe2\x82",                                 // ends inside a sequence
    "cut four \xf0\x9d\x84",
    "bad second \xe2\x28\xa1 and \xc3\x28",
    "\xef\xbb\xbf" "bom first",
    std::string(300, 'w'),                               // fills any column
    std::string(100, '\xe2') + "tail",
    "/path/page.jsp?x=1&y=\"2\"",
};

const std::vector<std::int32_t> kIntegers = {0, 1, -1, 42, INT32_MAX, INT32_MIN, 538976288, -123456789};

std::vector<ColumnInfo> catalogueOf(const zor::tables::TableDef& table) {
  std::vector<ColumnInfo> columns;
  for (const auto& c : table.columns) columns.push_back({c.name, c.offset, c.length, c.type});
  return columns;
}

// Row `n` of a table: blanks, zeros, then rows whose columns take the texts
// and integers in turn, shifted by the row number so that every text meets
// columns of several widths.
// Appended to rows in place: a row built apart and copied in is freed in a
// way g++ 12 at -O3 wrongly takes for a free inside a block
// (-Wfree-nonheap-object).
void appendRow(std::vector<char>& rows, const std::vector<ColumnInfo>& columns, std::size_t rowSize, std::size_t n) {
  const std::size_t at = rows.size();
  rows.resize(at + rowSize, n == 1 ? '\0' : ' ');
  if (n < 2) return;
  std::size_t index = n;
  for (const auto& column : columns) {
    ++index;
    if (column.offset + column.length > rowSize) continue;
    char* field = rows.data() + at + column.offset;
    if (column.type == kColumnInteger && column.length == 4) {
      const std::int32_t value = kIntegers[index % kIntegers.size()];
      std::memcpy(field, &value, sizeof value);
      continue;
    }
    const std::string& text = kTexts[index % kTexts.size()];
    std::memset(field, (n % 3 == 0) ? '\0' : ' ', column.length);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), column.length));
  }
}

std::vector<char> makeRow(const std::vector<ColumnInfo>& columns, std::size_t rowSize, std::size_t n) {
  std::vector<char> row;
  appendRow(row, columns, rowSize, n);
  return row;
}

// The rows answer as the endpoint writes it.
std::string answer(const std::string& table, const std::vector<char>& rows, std::size_t count, std::size_t rowSize,
                   const std::vector<ColumnInfo>& columns) {
  return query::RowJsonWriter(columns, rowSize).answer(table, rows.data(), count);
}

struct Case {
  std::string label;
  std::string json;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  constexpr std::size_t kRows = 2 + 3 * 8;
  for (const auto& table : zor::tables::kTableList) {
    const auto columns = catalogueOf(table);
    std::vector<char> rows;
    for (std::size_t n = 0; n < kRows; ++n) appendRow(rows, columns, table.rowBytes, n);
    out.push_back({table.name, answer(table.name, rows, kRows, table.rowBytes, columns)});
  }
  const auto& servlets = zor::tables::kTableList[zor::tables::tableIndex("zorservlt")];
  out.push_back({"no rows", answer(servlets.name, {}, 0, servlets.rowBytes, catalogueOf(servlets))});
  // Repeated names keep the first one's place and the last one's value; a
  // column past the row is null; a nameless column is named "".
  const std::vector<ColumnInfo> odd = {{"a", 0, 4, kColumnInteger},   {"b", 4, 10, kColumnText},
                                       {"a", 14, 4, kColumnInteger},  {"c", 16, 8, kColumnTextAlt},
                                       {nullptr, 18, 2, kColumnText}, {"wide", 0, 4, 99},
                                       {"short", 0, 2, kColumnInteger}, {"b", 4, 3, kColumnText}};
  std::vector<char> oddRows;
  for (std::size_t n = 0; n < 4; ++n) {
    std::vector<char> row(20, n % 2 ? '\0' : ' ');
    const std::int32_t first = static_cast<std::int32_t>(n) - 2, second = INT32_MIN + static_cast<std::int32_t>(n);
    std::memcpy(row.data(), &first, 4);
    std::memcpy(row.data() + 4, "q\"\x01\xff", 4);
    std::memcpy(row.data() + 14, &second, 4);
    oddRows.insert(oddRows.end(), row.begin(), row.end());
  }
  out.push_back({"odd catalogue", answer("Odd \"name\"", oddRows, 4, 20, odd)});
  return out;
}

std::vector<std::string> referenceLines() {
  std::ifstream in(ZOR_ROW_JSON_REFERENCE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RowJson, AnswersMatchTheReferenceByteForByte) {
  const auto expected = referenceLines();
  const auto got = cases();
  ASSERT_EQ(got.size(), expected.size()) << "reference " << ZOR_ROW_JSON_REFERENCE;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].json == expected[i]) continue;
    std::size_t at = 0;
    while (at < got[i].json.size() && at < expected[i].size() && got[i].json[at] == expected[i][at]) ++at;
    ADD_FAILURE() << got[i].label << ": first difference at byte " << at << ": got \""
                  << got[i].json.substr(at > 40 ? at - 40 : 0, 100) << "\", expected \""
                  << expected[i].substr(at > 40 ? at - 40 : 0, 100) << "\"";
  }
}

// Past the heap the text moves into a range of its own: the bytes stay those
// of the tree encoding.
TEST(RowJson, AnAnswerPastTheHeapKeepsEveryByte) {
  const auto& servlets = zor::tables::kTableList[zor::tables::tableIndex("zorservlt")];
  const auto columns = catalogueOf(servlets);
  constexpr std::size_t kRows = 9000;
  std::vector<char> rows;
  for (std::size_t n = 0; n < kRows; ++n) {
    const auto row = makeRow(columns, servlets.rowBytes, 2 + n % 24);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  const auto text = query::RowJsonWriter(columns, servlets.rowBytes).answerText(servlets.name, rows.data(), kRows);
  ASSERT_GT(text.size, kRowBlockHeapBytes);
  EXPECT_TRUE(text.block.mapped());
  nlohmann::ordered_json tree{{"table", servlets.name}, {"count", kRows}, {"rows", nlohmann::ordered_json::array()}};
  for (std::size_t i = 0; i < kRows; ++i)
    tree["rows"].push_back(query::decodeRow(rows.data() + i * servlets.rowBytes, servlets.rowBytes, columns));
  EXPECT_TRUE(text.view() == query::dump(tree));
}

}  // namespace
