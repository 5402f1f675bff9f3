// Rows written straight into JSON text, without a document tree: the
// operator endpoint's rows answer for tables of 100,000 rows and more.
//
// The text is byte for byte what the endpoint's document-tree encoding gives
// (decodeRow, then dump): keys in column order, a repeated name in its first
// place with its last column's value, text trimmed of trailing blanks and zero
// bytes, '"' and '\' escaped, control bytes as \b \t \n \f \r or \u00xx,
// invalid UTF-8 as U+FFFD (one for each broken sequence), 4-byte integer
// columns as numbers, a column beyond the row as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ctira.h"
#include "platform/RowBlock.h"

namespace zor::operator_query {

// `text` as a JSON string, quotes included, appended to `out`.
void appendJsonString(std::string& out, std::string_view text);

// An answer's text in a block of its own, sent as it is.
struct JsonText {
  ctira_RowBlock block;
  std::size_t size = 0;
  std::string_view view() const { return {block.data(), size}; }
};

class RowJsonWriter {
 public:
  // Everything that depends only on the catalogue (the "name": prefixes, which
  // column gives each key's value) is worked out here, once per answer.
  RowJsonWriter(const std::vector<ColumnInfo>& columns, std::size_t rowSize);

  // The answer of the rows route: {"table":T,"count":N,"rows":[...]} for
  // `count` rows of the row size, back to back.
  JsonText answerText(std::string_view table, const char* rows, std::size_t count) const;
  // The same as a string, for callers that want one.
  std::string answer(std::string_view table, const char* rows, std::size_t count) const;

  // One row as an object, appended to `out`.
  void appendRow(std::string& out, const char* row) const;

 private:
  enum class Kind : std::uint8_t { text, integer, null };
  struct Field {
    std::string prefix;  // {"name": or ,"name":
    Kind kind = Kind::null;
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
  };
  class Output;
  void writeRow(Output& out, const char* row) const;

  std::vector<Field> fields_;
  std::size_t rowSize_;
  std::size_t boundBytes_ = 0;   // the most one row can take, escapes included
};

}  // namespace zor::operator_query
