// One line of the context file, apart from any server: the nine values it
// names, how a line is read into them and how they are written back. Pure
// text work, so the registry, its tests and the fuzz target share it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class ZORApplicationServerBase;

// Strips the first carriage return (mode 'R'), the first line feed ('F') or
// both ('B') of a line: one lying within the last two characters ends the
// line there, one further inside becomes a blank. L is measured once.
void removeCRandLF(char* line, char mode);
// The same rule on a line that may hold NUL bytes (L is its size).
void removeCRandLF(std::string& line, char mode);

class ZORContextRecord {
 public:
  enum Key : int {
    AppServerName,
    WorkingDirectory,
    ServerRootDirectory,
    Occurrence,
    Platform,
    SubnodeName,
    AliasName,
    LocaleName,
    Encoding,
    KeyCount
  };
  // The keys in the order the writer puts them.
  static constexpr std::array<const char*, KeyCount> kKeys = {
      "appServerName", "workingDirectory", "serverRootDirectory", "occurrence", "platform",
      "subnodeName",   "aliasName",        "localeName",          "encoding"};

  enum class ParseResult {
    Record,        // a record with a server name
    EmptyLine,     // nothing but TABs, or nothing at all
    NoServerName,  // pairs, but no (or an empty) appServerName
  };

  // Reads a stripped line: pairs split at TABs (runs count as one), each
  // pair at its first '=', the value running to the next '=' or the end.
  // Keys are case-sensitive, the last of a key wins, unknown keys and pairs
  // without '=' count for nothing but their key. The occurrence is 0 when
  // empty, else its leading decimal number as atoi reads it; a number
  // outside int gives 0 with occurrenceOutOfRange set.
  static ParseResult parse(std::string_view line, ZORContextRecord& record);

  // The record line with all nine keys in order and a final "\n". TAB, CR,
  // LF and NUL in a value become blanks, so a value can never split or end
  // the record; the occurrence is written from occurrence.
  std::string format() const;

  // True when the server name, working directory and root directory read
  // back from the file as they are: none holds '=', TAB, CR, LF or NUL. A
  // record that fails this would come back as another server.
  bool keepsIdentity() const;

  // The values of a server, each copied through its locked accessor.
  static ZORContextRecord fromServer(const ZORApplicationServerBase& server);

  const std::string& value(Key key) const { return values[key]; }

  std::array<std::string, KeyCount> values;
  int occurrence = 0;
  bool occurrenceOutOfRange = false;
};

// Splits a byte source into whole lines, each with its line feed when it
// had one. A line longer than the limit is read to its end and given as
// TooLong without its text, so its rest is never taken for a further line.
class ZORContextLineReader {
 public:
  // Reads up to the count into the area; 0 at the end (or on an error).
  using Source = std::function<std::size_t(char* area, std::size_t count)>;
  static constexpr std::size_t kMaxLineBytes = 64u << 20;

  enum class Result { Line, TooLong, End };

  explicit ZORContextLineReader(Source source, std::size_t maxLineBytes = kMaxLineBytes);

  Result next(std::string& line);
  // The number of the line last given, from 1.
  std::size_t lineNumber() const { return lineNumber_; }

 private:
  bool fill();

  Source source_;
  std::size_t maxLineBytes_;
  std::string buffer_;
  std::size_t position_ = 0;
  bool ended_ = false;
  std::size_t lineNumber_ = 0;
};
