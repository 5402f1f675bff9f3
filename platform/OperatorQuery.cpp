/*
 * Turns the operator endpoint's query strings into typed requests, and table rows into JSON.
 * parseQueryString splits and percent-decodes the raw string into a multimap. Each route's parser
 * first refuses any decoded zero byte, then walks the map in key order. It either fills its
 * options or returns the first reason for refusal as the string alternative of a variant. Where
 * terms are checked against the table's column catalogue, which decodeRow also uses to lay out the
 * fields of a raw row; dump serialises the result.
 */
#include "platform/OperatorQuery.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace zor::operator_query {
namespace {

// Value of one hex digit in either case, or -1 for anything else, so decode can test both digits
// of an escape before using them.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds the decoded text in one pass: '+' becomes a space and %XX a byte, so "a%2Fb+c" gives "a/b
// c". A '%' without two hex digits after it, such as a trailing "%4" or "%zz", is copied as
// written. Decoding can produce a zero byte from %00, which the route parsers refuse afterwards.
std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // Leaves i on the second digit, so the loop's increment moves past the whole escape.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty text counts as not a number, so an empty parameter such as "after=" is refused.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::int32_t> parseInt32(const std::string& text) {
  std::string_view digits(text);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  // At most ten digits keeps the accumulation far inside long long, so the range check below is
  // exact. For example, "2147483648" passes here and is refused there, while "-2147483648" is
  // accepted.
  if (!allDigits(digits) || digits.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<unsigned long long> parseUnsigned(const std::string& text) {
  // Nineteen digits never exceed unsigned long long, so stoull cannot throw for what passes here;
  // "00" parses as 0.
  if (!allDigits(text) || text.size() > 19) return std::nullopt;
  return std::stoull(text);
}

// ASCII-only upper-casing; other bytes, UTF-8 included, pass unchanged.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

struct Operator {
  const char* text;
  _IntfOper op;
};
// Longest first, so "<=" is not read as "<" followed by "=".
constexpr Operator kOperators[] = {{"!=", IntfOper_NE}, {"<=", IntfOper_LE}, {">=", IntfOper_GE},
                                   {"=", IntfOper_EQ},  {"<", IntfOper_LT},  {">", IntfOper_GT}};

}  // namespace

// Pairs are split at '&', and each pair at its first '=' only, so "a=b=c" gives key "a" with value
// "b=c". A pair without '=' gets an empty value, and the empty pairs from "&&" are dropped. Key
// and value are decoded after splitting, so an encoded %26 or %3D stays inside its part. Repeated
// keys are all kept, in order.
Params parseQueryString(std::string_view query) {
  Params params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // An npos from find makes substr take the whole rest, and the loop then ends by emptying
    // query.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos)
      params.emplace(decode(pair), std::string{});
    else
      params.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
  }
  return params;
}

// Returns the first violation as a reason string; an empty result means the parameters may be
// used.
std::string checkNoZeroBytes(const Params& params) {
  for (const auto& [key, value] : params)
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      return "a parameter holds a zero byte";
  return {};
}

std::variant<ctira_TermSpec, std::string> parseTerm(const std::string& text,
                                                    const std::vector<ColumnInfo>& columns) {
  // The column ends at the first operator character. For "CPU>=90" that is index 3: the column is
  // "CPU", the first table entry matching at 3 is ">=", and the value is "90". For "A=<5" the
  // operator is "=" and the value is "<5".
  const std::size_t at = text.find_first_of("!<>=");
  if (at == std::string::npos) return std::string("where term without an operator");
  const std::string column = text.substr(0, at);
  if (column.empty()) return std::string("where term without a column");
  const Operator* op = nullptr;
  for (const auto& candidate : kOperators)
    if (text.compare(at, std::strlen(candidate.text), candidate.text) == 0) {
      op = &candidate;
      break;
    }
  if (!op) return std::string("where term with an unknown operator");
  const std::string value = text.substr(at + std::strlen(op->text));
  // PARMA is accepted whatever the catalogue holds, but only with '=' and always as text.
  if (column == "PARMA") {
    if (op->op != IntfOper_EQ) return std::string("PARMA takes only '='");
    if (value.size() > kMaxTextValueBytes) return std::string("PARMA value over 4096 bytes");
    return ctira_TermSpec::text(column, op->op, value);
  }
  const ColumnInfo* found = nullptr;
  // Catalogue names are upper-cased before comparing, so only an upper-case column in the query
  // can match; if two names match, the last one wins.
  for (const auto& c : columns)
    if (c.name && upper(c.name) == column) found = &c;
  // The echoed column is cut to 64 bytes, so a long term does not grow the reason.
  if (!found) return "unknown column " + column.substr(0, 64) + " (columns are written in upper case)";
  // Integer columns need an optional '-' followed by digits within 32 bits; anything else, a blank
  // value included, is refused.
  if (found->type == kColumnInteger) {
    const auto number = parseInt32(value);
    if (!number) return "column " + column + " takes an integer value";
    return ctira_TermSpec::integer(column, op->op, *number);
  }
  if (value.size() > kMaxTextValueBytes) return "value of " + column + " over 4096 bytes";
  return ctira_TermSpec::text(column, op->op, value);
}

std::variant<framework::RequestOptions, std::string> parseRowsQuery(
    const Params& params, const std::vector<ColumnInfo>& columns) {
  if (auto reason = checkNoZeroBytes(params); !reason.empty()) return reason;
  framework::RequestOptions options;
  // The multimap yields keys in sorted order and repeated keys in query order, so where terms keep
  // the order they were written in. Unknown keys are ignored.
  for (const auto& [key, value] : params) {
    if (key == "where") {
      // Tested before adding, so the 33rd term is refused.
      if (options.terms.size() >= kMaxTerms) return std::string("over 32 where terms");
      auto term = parseTerm(value, columns);
      if (auto* reason = std::get_if<std::string>(&term)) return *reason;
      options.terms.push_back(std::get<ctira_TermSpec>(std::move(term)));
    } else if (key == "subnode") {
      if (value.size() > kMaxNodeBytes) return std::string("subnode over 32 bytes");
      // subnodes stays without a value unless at least one subnode is given.
      if (!options.subnodes) options.subnodes.emplace();
      options.subnodes->push_back(value);
    } else if (key == "history") {
      if (value != "0" && value != "1") return std::string("history must be 0 or 1");
      // A later history parameter overrides an earlier one.
      options.history = value == "1";
    } else if (key == "situation") {
      if (value.size() > kMaxTextValueBytes) return std::string("situation over 4096 bytes");
      options.situation = value;
    }
  }
  return options;
}

std::variant<EventsQuery, std::string> parseEventsQuery(const Params& params) {
  if (auto reason = checkNoZeroBytes(params); !reason.empty()) return reason;
  EventsQuery query;
  for (const auto& [key, value] : params) {
    if (key == "after") {
      const auto after = parseUnsigned(value);
      if (!after) return std::string("after must be a sequence number");
      query.after = *after;
    } else if (key == "timeout") {
      const auto seconds = parseUnsigned(value);
      if (!seconds) return std::string("timeout must be a number of seconds");
      // Clamped rather than refused: timeout=300 waits 60 seconds.
      query.timeoutSeconds = static_cast<long>(std::min<unsigned long long>(*seconds, kMaxEventWaitSeconds));
    }
  }
  return query;
}

std::variant<CommandQuery, std::string> parseCommandQuery(const Params& params) {
  if (auto reason = checkNoZeroBytes(params); !reason.empty()) return reason;
  CommandQuery query;
  for (const auto& [key, value] : params) {
    if (key == "node") {
      if (value.size() > kMaxNodeBytes) return std::string("node over 32 bytes");
      query.node = value;
    } else if (key == "subnode") {
      if (value.size() > kMaxNodeBytes) return std::string("subnode over 32 bytes");
      if (!query.subnodes) query.subnodes.emplace();
      query.subnodes->push_back(value);
    }
  }
  return query;
}

nlohmann::ordered_json decodeRow(const char* row, std::size_t rowSize,
                                 const std::vector<ColumnInfo>& columns) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& column : columns) {
    // A column without a name is keyed by the empty string. With ordered_json, a repeated key
    // keeps its first position and takes the later value.
    const char* name = column.name ? column.name : "";
    // A field that would end past rowSize is reported as null rather than read.
    if (static_cast<std::size_t>(column.offset) + column.length > rowSize) {
      out[name] = nullptr;
      continue;
    }
    const char* field = row + column.offset;
    // Only four-byte integer columns become numbers. They are copied with memcpy, so the field
    // need not be aligned, and read in the host's byte order. Integer columns of other lengths
    // fall through to text.
    if (column.type == kColumnInteger && column.length == 4) {
      std::int32_t value;
      std::memcpy(&value, field, sizeof value);
      out[name] = value;
      continue;
    }
    // Trailing blanks and zero bytes are dropped, so "ab  \0\0" gives "ab" and an all-blank field
    // gives an empty string; inner zero bytes are kept.
    std::size_t used = column.length;
    while (used > 0 && (field[used - 1] == ' ' || field[used - 1] == '\0')) --used;
    out[name] = std::string(field, used);
  }
  return out;
}

std::string dump(const nlohmann::ordered_json& value) {
  // Compact output (indent -1) with ASCII escaping off, so non-ASCII text stays raw UTF-8 and
  // invalid sequences from row bytes are replaced instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zor::operator_query
