// The configuration parser the agent reads its configuration file with.
//
// Syntax (UTF-8 text, bytes kept as given):
// - Lines end at LF; a CR right before it (or at the end of the text) is
//   dropped. Blanks are spaces and TABs.
// - Blank lines, and lines whose first non-blank is "#" or ";", are comments.
// - "[Name]" opens a section without id; "[Name:Id]" one with the id, split
//   at the first ":" and both trimmed; "[Name:]" has an empty id. A name
//   met again opens a further section: sections stay in text order.
// - "key=value" adds an entry to the current section, split at the first
//   "=" and both trimmed. Entries keep their order, repeats included; a
//   lookup gives the last value of a key. All comparisons are exact.
// - A malformed line (no "=", an unclosed "[", an empty name or key, a NUL,
//   an entry outside a section, more than 64 KiB) is traced with its number
//   and skipped. The entries after a malformed section line belong to no
//   section: they are skipped too, never added to the section before it.
// - A text of more than 1 MiB is refused whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PQW {

// What String::c_str() hands out: converts to the text, or to null for a
// null String. Valid while that String lives unchanged.
class CharStar {
 public:
  explicit CharStar(const char* text) : text_(text) {}
  operator const char*() const { return text_; }

 private:
  const char* text_;
};

// A text that may be null: the id of a section that has none.
class String {
 public:
  String() = default;  // null
  String(const char* text) {
    if (text) text_.emplace(text);
  }
  String(std::string_view text) : text_(std::in_place, text) {}

  bool isNull() const { return !text_.has_value(); }
  CharStar c_str() const { return CharStar(text_ ? text_->c_str() : nullptr); }
  // The bytes; empty for a null String.
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }

 private:
  std::optional<std::string> text_;
};

// Exact byte comparison. A null String equals only a null pointer.
bool operator==(const String& a, const char* b);

class ConfigSection {
 public:
  ConfigSection(std::string name, std::optional<std::string> id)
      : name_(std::move(name)), id_(std::move(id)) {}

  String getName() const { return String(std::string_view(name_)); }
  // Null for "[Name]", empty for "[Name:]".
  String getID() const { return id_ ? String(std::string_view(*id_)) : String(); }
  // In text order, a key given twice listed twice.
  std::vector<String> getEntryNames() const;
  // True with the last value given to the key; false (value untouched) when
  // the section has no such entry.
  bool getEntryValue(const String& name, String& value) const;

  void addEntry(std::string key, std::string value) {
    entries_.emplace_back(std::move(key), std::move(value));
  }

 private:
  std::string name_;
  std::optional<std::string> id_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// One instance configuration: its sections in text order.
class ConfigBase {
 public:
  unsigned getNumSections() const { return static_cast<unsigned>(sections_.size()); }
  // Null past the last section.
  const ConfigSection* getSection(unsigned i) const {
    return i < sections_.size() ? &sections_[i] : nullptr;
  }

 private:
  friend class ConfigParser;
  std::vector<ConfigSection> sections_;
};

// What a parse fills: a file holds the one instance with the empty name.
class AgentConfig {
 public:
  // The instance of that name; null before a successful parse and for any
  // name but the empty one.
  const ConfigBase* getInstance(const String& instance) const;

 private:
  friend class ConfigParser;
  std::optional<ConfigBase> instance_;
};

class ConfigParser {
 public:
  static constexpr std::size_t MaxTextBytes = std::size_t{1} << 20;
  static constexpr std::size_t MaxLineBytes = std::size_t{64} << 10;

  // Reads the file and parses it. False (config untouched) when the file
  // cannot be read or holds more than MaxTextBytes.
  bool parseConfigFromFile(const char* path, AgentConfig* config);
  // There is no store of configurations by product code here: always false.
  bool parseConfig(const String& productCode, const String& instance, AgentConfig* config);
  // Replaces config's content with the parsed text: true unless the text is
  // longer than MaxTextBytes (malformed lines are skipped, not failures).
  bool parseConfigFromText(std::string_view text, AgentConfig* config);
};

}  // namespace PQW
