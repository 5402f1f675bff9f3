// The operator endpoint's pure parts: reading a rows query into request
// options, and decoding rows into JSON from a table's catalogue. No socket,
// so tests and fuzz targets call them directly.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Ctira.h"
#include "platform/Framework.h"

namespace zor::operator_query {

// Limits on what one query may carry.
constexpr std::size_t kMaxTerms = 32;
constexpr std::size_t kMaxTextValueBytes = 4096;
constexpr std::size_t kMaxNodeBytes = 32;
constexpr long kMaxEventWaitSeconds = 60;

using Params = std::multimap<std::string, std::string>;

// A query string split at '&' and '=', '+' and %XX decoded (a malformed
// escape is kept as written), as the HTTP library hands parameters over.
Params parseQueryString(std::string_view query);

// Reason for refusing the parameters, or empty: no zero byte in any of them.
std::string checkNoZeroBytes(const Params& params);

// One where term: COLUMN, then the longest of != <= >= = < >, then the value.
std::variant<ctira_TermSpec, std::string> parseTerm(const std::string& text,
                                                    const std::vector<ColumnInfo>& columns);

// The rows route's parameters: where, subnode, history, situation.
std::variant<framework::RequestOptions, std::string> parseRowsQuery(
    const Params& params, const std::vector<ColumnInfo>& columns);

struct EventsQuery {
  unsigned long long after = 0;
  long timeoutSeconds = 0;
};
std::variant<EventsQuery, std::string> parseEventsQuery(const Params& params);

struct CommandQuery {
  std::optional<std::string> node;
  std::optional<std::vector<std::string>> subnodes;
};
std::variant<CommandQuery, std::string> parseCommandQuery(const Params& params);

// One row as {column: value} in column order: text trimmed of trailing
// blanks and zero bytes, integers as numbers.
nlohmann::ordered_json decodeRow(const char* row, std::size_t rowSize,
                                 const std::vector<ColumnInfo>& columns);

// Serialised with invalid UTF-8 replaced by U+FFFD.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace zor::operator_query
