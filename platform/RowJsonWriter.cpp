#include "platform/RowJsonWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>

#include "platform/FieldPadding.h"

namespace zor::operator_query {
namespace {

// The most bytes one input byte can become: a control byte as \u00xx.
constexpr std::size_t kMaxBytesPerByte = 6;
constexpr std::size_t kMaxIntegerBytes = 11;  // -2147483648

// Bytes copied as they are: printable ASCII but '"' and '\', and DEL.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

char* put(char* p, std::string_view bytes) {
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

char* putReplacement(char* p) { return put(p, "\xEF\xBF\xBD"); }

char* putEscape(char* p, unsigned char c) {
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; return p;
    case '\\': *p++ = '\\'; return p;
    case 0x08: *p++ = 'b'; return p;
    case 0x09: *p++ = 't'; return p;
    case 0x0A: *p++ = 'n'; return p;
    case 0x0C: *p++ = 'f'; return p;
    case 0x0D: *p++ = 'r'; return p;
    default: break;
  }
  static constexpr char hex[] = "0123456789abcdef";
  *p++ = 'u';
  *p++ = '0';
  *p++ = '0';
  *p++ = hex[c >> 4];
  *p++ = hex[c & 0xF];
  return p;
}

// The second byte's range after a lead byte, and the bytes that follow it;
// {0, 0, 0} for a byte that cannot start a sequence. Overlong forms,
// surrogates and code points past U+10FFFF are refused at their second byte.
struct Lead {
  unsigned char low, high;
  std::uint8_t following;
};
constexpr Lead leadOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {0x80, 0xBF, 1};
  if (c == 0xE0) return {0xA0, 0xBF, 2};
  if (c == 0xED) return {0x80, 0x9F, 2};
  if (c >= 0xE1 && c <= 0xEF) return {0x80, 0xBF, 2};
  if (c == 0xF0) return {0x90, 0xBF, 3};
  if (c >= 0xF1 && c <= 0xF3) return {0x80, 0xBF, 3};
  if (c == 0xF4) return {0x80, 0x8F, 3};
  return {0, 0, 0};
}

// `n` bytes of text as a JSON string; room for 2 + 6n bytes is needed. A
// broken sequence becomes one U+FFFD and the byte that broke it is read
// again as the start of what follows; a sequence cut by the end of the text
// becomes one U+FFFD.
char* putString(char* p, const char* text, std::size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  *p++ = '"';
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && kPlain[s[run]]) ++run;
    if (run > i) {
      std::memcpy(p, s + i, run - i);
      p += run - i;
      i = run;
      if (i == n) break;
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      p = putEscape(p, c);
      ++i;
      continue;
    }
    const Lead lead = leadOf(c);
    if (lead.following == 0) {
      p = putReplacement(p);
      ++i;
      continue;
    }
    std::size_t k = 1;
    bool broken = false;
    for (; k <= lead.following; ++k) {
      if (i + k >= n) break;
      const unsigned char next = s[i + k];
      const bool fits = k == 1 ? (next >= lead.low && next <= lead.high) : (next >= 0x80 && next <= 0xBF);
      if (!fits) {
        broken = true;
        break;
      }
    }
    if (broken) {
      p = putReplacement(p);
      i += k;
      continue;
    }
    if (i + lead.following >= n) {  // cut by the end of the text
      p = putReplacement(p);
      i = n;
      break;
    }
    std::memcpy(p, s + i, lead.following + 1u);
    p += lead.following + 1u;
    i += lead.following + 1u;
  }
  *p++ = '"';
  return p;
}


}  // namespace

// A block written through a pointer: room is made before each piece, within
// a ceiling that no text of the answer can pass. Past the heap the block is
// a range of its own, committed only as written and never moved again: no
// copy at a doubling, no zero fill before writing.
class RowJsonWriter::Output {
 public:
  Output(ctira_RowBlock& block, std::size_t ceiling) : block_(block), ceiling_(ceiling) {}
  char* room(std::size_t bytes) {
    if (block_.capacity() - used_ < bytes) grow(used_ + bytes);
    return block_.data() + used_;
  }
  void advance(char* to) { used_ = static_cast<std::size_t>(to - block_.data()); }
  void put(std::string_view bytes) { advance(zor::operator_query::put(room(bytes.size()), bytes)); }
  std::size_t used() const { return used_; }
  // Room for `bytes` in all, made at once.
  void expect(std::size_t bytes) {
    if (bytes > block_.capacity()) grow(bytes);
  }

 private:
  void grow(std::size_t bytes) {
    const std::size_t want = std::max(bytes, std::min(std::max(2 * block_.capacity(), std::size_t{4096}), ceiling_));
    if (!block_.reserve(want, used_, std::max(ceiling_, want))) throw std::bad_alloc();
  }
  ctira_RowBlock& block_;
  std::size_t ceiling_;
  std::size_t used_ = 0;
};

void appendJsonString(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + 2 + kMaxBytesPerByte * text.size());
  char* end = putString(out.data() + at, text.data(), text.size());
  out.resize(static_cast<std::size_t>(end - out.data()));
}

RowJsonWriter::RowJsonWriter(const std::vector<ColumnInfo>& columns, std::size_t rowSize) : rowSize_(rowSize) {
  // One key per name, in the place of its first column, valued by its last.
  std::vector<std::string_view> names;
  std::vector<const ColumnInfo*> valuedBy;
  for (const auto& column : columns) {
    const std::string_view name = column.name ? column.name : "";
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
      names.push_back(name);
      valuedBy.push_back(&column);
    } else {
      valuedBy[static_cast<std::size_t>(found - names.begin())] = &column;
    }
  }
  boundBytes_ = 2;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Field field;
    field.prefix.push_back(i == 0 ? '{' : ',');
    appendJsonString(field.prefix, names[i]);
    field.prefix += ':';
    const ColumnInfo& column = *valuedBy[i];
    field.offset = column.offset;
    field.length = column.length;
    if (static_cast<std::size_t>(column.offset) + column.length > rowSize)
      field.kind = Kind::null;
    else if (column.type == kColumnInteger && column.length == 4)
      field.kind = Kind::integer;
    else
      field.kind = Kind::text;
    boundBytes_ += field.prefix.size() +
                   (field.kind == Kind::text ? 2 + kMaxBytesPerByte * field.length
                                             : (field.kind == Kind::integer ? kMaxIntegerBytes : 4));
    fields_.push_back(std::move(field));
  }
}

void RowJsonWriter::writeRow(Output& out, const char* row) const {
  char* p = out.room(boundBytes_);
  if (fields_.empty()) *p++ = '{';
  for (const Field& field : fields_) {
    p = put(p, field.prefix);
    const char* bytes = row + field.offset;
    switch (field.kind) {
      case Kind::text:
        p = putString(p, bytes, zor::framework::trimmedFieldLength(bytes, field.length));
        break;
      case Kind::integer: {
        std::int32_t value;
        std::memcpy(&value, bytes, sizeof value);
        p = std::to_chars(p, p + kMaxIntegerBytes, value).ptr;
        break;
      }
      case Kind::null:
        p = put(p, "null");
        break;
    }
  }
  *p++ = '}';
  out.advance(p);
}

void RowJsonWriter::appendRow(std::string& out, const char* row) const {
  ctira_RowBlock block;
  Output writer(block, boundBytes_);
  writeRow(writer, row);
  out.append(block.data(), writer.used());
}

std::string RowJsonWriter::answer(std::string_view table, const char* rows, std::size_t count) const {
  const JsonText text = answerText(table, rows, count);
  return std::string(text.view());
}

JsonText RowJsonWriter::answerText(std::string_view table, const char* rows, std::size_t count) const {
  JsonText text;
  // No answer can pass this: every byte of the table's name and of a text
  // column escaped at its longest, every row with its comma.
  constexpr std::size_t kEnvelopeBytes = 64;
  Output out(text.block, kEnvelopeBytes + kMaxBytesPerByte * table.size() + count * (boundBytes_ + 1));
  out.put("{\"table\":");
  std::string name;
  appendJsonString(name, table);
  out.put(name);
  out.put(",\"count\":");
  char digits[24];
  out.put(std::string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits)));
  out.put(",\"rows\":[");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t before = out.used();
    if (i) out.put(",");
    writeRow(out, rows + i * rowSize_);
    // Room for the rest at once, from the first row's size and a margin.
    if (i == 0) {
      const std::size_t first = out.used() - before;
      out.expect(out.used() + (count - 1) * (first + first / 8 + 16) + boundBytes_ + 2);
    }
  }
  out.put("]}");
  text.size = out.used();
  return text;
}

}  // namespace zor::operator_query
