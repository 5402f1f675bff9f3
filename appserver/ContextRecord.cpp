/*
 * Reads and writes the context file's records. parse splits a stripped line at TABs into the nine
 * keyed values and reads the occurrence, format writes them back in key order with blanks for
 * bytes that would break the line, and keepsIdentity tells whether the identifying values survive
 * that round trip. The line reader splits a byte source into lines, refilling its buffer in chunks
 * of up to 64 KiB and dropping the text of lines past its limit.
 */
#include "appserver/ContextRecord.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "appserver/ApplicationServerBase.h"
#include "runtime/UTF8Handler.h"

namespace {

// The rule of removeCRandLF on a buffer of length bytes; returns the new length.
std::size_t stripLine(char* line, std::size_t length, char mode) {
  const bool carriageReturns = mode == 'R' || mode == 'B';
  const bool lineFeeds = mode == 'F' || mode == 'B';
  char* cr = carriageReturns ? static_cast<char*>(std::memchr(line, '\r', length)) : nullptr;
  char* lf = lineFeeds ? static_cast<char*>(std::memchr(line, '\n', length)) : nullptr;
  std::size_t cut = length;
  for (char* found : {cr, lf}) {
    if (!found) continue;
    const std::size_t at = static_cast<std::size_t>(found - line);
    // Only a break within the last two bytes cuts the line, and the earliest wins: for "abc\r\n"
    // (length 5) the CR at 3 cuts to 3 and the LF at 4 lies past the cut; a CR at 1 in a longer
    // line becomes a blank.
    if (length - at > 2)
      *found = ' ';
    else if (at < cut)
      cut = at;
  }
  return cut;
}

// atoi's reading (leading white space, a sign, digits up to the first other
// character), with the range of int checked instead of left undefined.
int occurrenceOf(const std::string& text, bool& outOfRange) {
  outOfRange = false;
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Stops once the magnitude passes INT_MAX + 1, so a long digit run cannot overflow long long;
    // INT_MAX + 1 itself passes because its negation is INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      outOfRange = true;
      return 0;
    }
  }
  if (negative) value = -value;
  // A positive INT_MAX + 1 fails here, giving 0 with outOfRange set.
  if (value > INT_MAX || value < INT_MIN) {
    outOfRange = true;
    return 0;
  }
  return static_cast<int>(value);
}

// A blank for each byte that would split or end a record.
std::string recordSafe(std::string value) {
  for (char& c : value)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  return value;
}

}  // namespace

void removeCRandLF(char* line, char mode) {
  if (!line) return;
  const std::size_t length = std::strlen(line);
  line[stripLine(line, length, mode)] = '\0';
}

void removeCRandLF(std::string& line, char mode) { line.resize(stripLine(line.data(), line.size(), mode)); }

ZORContextRecord::ParseResult ZORContextRecord::parse(std::string_view line, ZORContextRecord& record) {
  // Resetting first leaves every value the line lacks empty and occurrence at 0.
  record = ZORContextRecord();
  bool anyPair = false;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t tab = line.find('\t', start);
    const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
    const std::string_view token = line.substr(start, end - start);
    start = end + 1;
    if (token.empty()) continue;  // a run of TABs
    // A token without '=' counts too, so such a line gives NoServerName, not EmptyLine.
    anyPair = true;
    const std::size_t equals = token.find('=');
    const std::string_view key = token.substr(0, equals);
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = token.substr(equals + 1);
      // A token without '=' keeps value empty, so a bare known key clears what an earlier pair
      // gave it.
      value = value.substr(0, value.find('='));
    }
    for (int k = 0; k < KeyCount; ++k)
      if (key == kKeys[static_cast<std::size_t>(k)]) record.values[static_cast<std::size_t>(k)] = std::string(value);
  }
  if (!anyPair) return ParseResult::EmptyLine;
  const std::string& occurrence = record.values[Occurrence];
  if (!occurrence.empty()) {
    // The digits are read from the local form, matching format, which writes the number through
    // createFromLocalString.
    const std::string local = ZORUTF8Handler(occurrence).convertToLocalString();
    record.occurrence = occurrenceOf(local, record.occurrenceOutOfRange);
  }
  return record.values[AppServerName].empty() ? ParseResult::NoServerName : ParseResult::Record;
}

std::string ZORContextRecord::format() const {
  // Sixteen bytes hold any int written with %i, sign included.
  char number[16];
  std::snprintf(number, sizeof number, "%i", occurrence);
  std::string line;
  for (int k = 0; k < KeyCount; ++k) {
    if (k > 0) line += '\t';
    line += kKeys[static_cast<std::size_t>(k)];
    line += '=';
    // recordSafe leaves '=' alone, so a value holding one is cut short when read back;
    // keepsIdentity checks for that.
    line += k == Occurrence ? ZORUTF8Handler::createFromLocalString(number)
                            : recordSafe(values[static_cast<std::size_t>(k)]);
  }
  line += '\n';
  return line;
}

bool ZORContextRecord::keepsIdentity() const {
  // The explicit length keeps the NUL in the set; from the literal alone the view would end before
  // it.
  static constexpr std::string_view kUnkept("=\t\r\n\0", 5);
  for (Key key : {AppServerName, WorkingDirectory, ServerRootDirectory})
    if (values[key].find_first_of(kUnkept) != std::string::npos) return false;
  return true;
}

ZORContextRecord ZORContextRecord::fromServer(const ZORApplicationServerBase& server) {
  ZORContextRecord record;
  record.values[AppServerName] = server.getServerName();
  record.values[WorkingDirectory] = server.getWorkingDirectory();
  record.values[ServerRootDirectory] = server.getServerRootDirectory();
  record.occurrence = server.getOccurrence();
  record.values[Occurrence] = std::to_string(record.occurrence);
  record.values[Platform] = server.getPlatform();
  std::string subnode = server.getSubnodeNameUTF8();
  // The UTF-8 subnode name is preferred; the plain one is used when it is empty.
  record.values[SubnodeName] = subnode.empty() ? server.getSubnodeName() : std::move(subnode);
  record.values[AliasName] = server.getAliasName();
  record.values[LocaleName] = server.getLocaleName();
  record.values[Encoding] = server.getEncoding();
  return record;
}

// ---- Line reader --------------------------------------------------------------------

ZORContextLineReader::ZORContextLineReader(Source source, std::size_t maxLineBytes)
    : source_(std::move(source)), maxLineBytes_(maxLineBytes == 0 ? 1 : maxLineBytes) {}

bool ZORContextLineReader::fill() {
  if (ended_) return false;
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  constexpr std::size_t kChunk = 64 * 1024;
  const std::size_t had = buffer_.size();
  buffer_.resize(had + kChunk);
  const std::size_t got = source_ ? source_(buffer_.data() + had, kChunk) : 0;
  // A source reporting more than it was asked for is clamped to the chunk, so no byte past the
  // area is kept.
  buffer_.resize(had + (got > kChunk ? kChunk : got));
  // After the source's first 0 it is never called again: every later fill returns false.
  if (got == 0) ended_ = true;
  return got > 0;
}

ZORContextLineReader::Result ZORContextLineReader::next(std::string& line) {
  line.clear();
  bool tooLong = false;
  bool any = false;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', position_);
    const std::size_t end = lf == std::string::npos ? buffer_.size() : lf + 1;
    if (end > position_) any = true;
    if (!tooLong) {
      // The line feed may go past the limit: with a limit of 4, "abcd\n" is a Line and "abcde\n"
      // is TooLong.
      if (line.size() + (end - position_) > maxLineBytes_ + (lf == std::string::npos ? 0 : 1)) {
        // Past the limit: the rest of the line is skipped, never kept.
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(buffer_, position_, end - position_);
      }
    }
    position_ = end;
    if (lf != std::string::npos) break;
    // A line without its feed continues across refills; at the source's end the partial line is
    // returned as it stands.
    if (!fill()) break;
  }
  if (!any) return Result::End;
  // TooLong lines are counted too, so the numbers keep matching the file's lines.
  ++lineNumber_;
  return tooLong ? Result::TooLong : Result::Line;
}
