/*
 * Parses the agent's configuration text into sections of ordered key/value entries.
 * parseConfigFromFile reads at most one byte past the size limit and hands the text to
 * parseConfigFromText. That function splits the text into lines and feeds each, numbered from 1,
 * to a Reader. The Reader appends sections to a fresh ConfigBase and tracks the one that receives
 * entries. Only after the whole text is read is that ConfigBase moved into the AgentConfig, so a
 * refused text leaves the previous configuration in place.
 */
#include "platform/PqwConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Trace.h"

namespace PQW {

namespace {

RAS1_Unit RAS1_unit{"ZORCPQWC"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Trims only spaces and tabs; a CR is removed earlier by the line splitter.
std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Tracing only: a skipped line never fails the parse.
void skipped(std::size_t number, const char* why) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Configuration line %zu skipped: %s", number, why);
}

// Builds the sections of one text; the caller has checked its size.
class Reader {
 public:
  // Keeps a reference to the vector it fills. current_ starts null, so entries before any section
  // are skipped.
  explicit Reader(std::vector<ConfigSection>& sections) : sections_(sections) {}

  void line(std::size_t number, std::string_view raw) {
    const std::string_view text = trim(raw);
    // A bad section line must not let its entries fall into the section
    // before it.
    const bool sectionLine = !text.empty() && text.front() == '[';
    // The size and NUL checks come before the comment test, so an overlong or NUL-holding comment
    // is traced too. A bad line that looks like a section also closes the current section.
    if (raw.size() > ConfigParser::MaxLineBytes) return bad(number, sectionLine, "longer than 65536 bytes");
    if (raw.find('\0') != std::string_view::npos) return bad(number, sectionLine, "holds a NUL");
    if (text.empty() || text.front() == '#' || text.front() == ';') return;
    if (sectionLine) return section(number, text);
    entry(number, text);
  }

 private:
  void bad(std::size_t number, bool sectionLine, const char* why) {
    // Dropping current_ makes the following entries count as outside a section until a valid
    // section line appears.
    if (sectionLine) current_ = nullptr;
    skipped(number, why);
  }

  void section(std::size_t number, std::string_view text) {
    // "[Agent" and "[" fail here; "[]" passes and is refused as an empty name.
    if (text.size() < 2 || text.back() != ']') return bad(number, true, "no closing \"]\"");
    const std::string_view inner = text.substr(1, text.size() - 2);
    const std::size_t colon = inner.find(':');
    const std::string_view name = trim(inner.substr(0, colon));
    if (name.empty()) return bad(number, true, "empty section name");
    std::optional<std::string> id;
    // Split at the first colon only, so "[Log:a:b]" gives name "Log" and id "a:b". Without a colon
    // the id stays null.
    if (colon != std::string_view::npos) id.emplace(trim(inner.substr(colon + 1)));
    sections_.emplace_back(std::string(name), std::move(id));
    // Re-pointed after every emplace_back, since growing the vector may move earlier sections.
    current_ = &sections_.back();
  }

  void entry(std::size_t number, std::string_view text) {
    const std::size_t equals = text.find('=');
    // A missing '=' or an empty key is traced with its own reason, ahead of the outside-a-section
    // check.
    if (equals == std::string_view::npos) return skipped(number, "no \"=\"");
    const std::string_view key = trim(text.substr(0, equals));
    if (key.empty()) return skipped(number, "empty key");
    if (!current_) return skipped(number, "entry outside a section");
    current_->addEntry(std::string(key), std::string(trim(text.substr(equals + 1))));
  }

  std::vector<ConfigSection>& sections_;
  ConfigSection* current_ = nullptr;
};

}  // namespace

bool operator==(const String& a, const char* b) {
  // Equal when both are null; a null String never equals "", and a non-null one never equals a
  // null pointer.
  if (a.isNull() || !b) return a.isNull() && !b;
  return a.view() == std::string_view(b);
}

std::vector<String> ConfigSection::getEntryNames() const {
  std::vector<String> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.emplace_back(std::string_view(entry.first));
  return names;
}

bool ConfigSection::getEntryValue(const String& name, String& value) const {
  if (name.isNull()) return false;
  // Searching from the end gives the last value of a repeated key.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->first != name.view()) continue;
    value = String(std::string_view(entry->second));
    return true;
  }
  return false;
}

const ConfigBase* AgentConfig::getInstance(const String& instance) const {
  // Only the empty, non-null name selects the single instance. A null name, any other name, or a
  // config never parsed gives null.
  if (!instance_ || instance.isNull() || !instance.view().empty()) return nullptr;
  return &*instance_;
}

bool ConfigParser::parseConfigFromFile(const char* path, AgentConfig* config) {
  if (!path || !config) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Configuration file %s not opened: %s", path, std::strerror(errno));
    return false;
  }
  // One byte past the limit tells a file that is too long.
  std::string text(MaxTextBytes + 1, '\0');
  std::size_t got = 0;
  int error = 0;
  // Reads until end of file or a full buffer. EINTR retries; any other error ends the loop and is
  // traced after the descriptor is closed.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (error != 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Configuration file %s not read: %s", path, std::strerror(error));
    return false;
  }
  // got can pass the limit only by the extra byte, which marks the file as too long.
  if (got > MaxTextBytes) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Configuration file %s refused: more than %zu bytes", path,
                  MaxTextBytes);
    return false;
  }
  text.resize(got);
  return parseConfigFromText(text, config);
}

bool ConfigParser::parseConfig(const String& /*productCode*/, const String& /*instance*/,
                               AgentConfig* /*config*/) {
  return false;
}

bool ConfigParser::parseConfigFromText(std::string_view text, AgentConfig* config) {
  if (!config) return false;
  if (text.size() > MaxTextBytes) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Configuration text refused: %zu bytes, more than %zu", text.size(),
                  MaxTextBytes);
    return false;
  }
  // Parsing into a local ConfigBase leaves config untouched until the end.
  ConfigBase instance;
  Reader reader(instance.sections_);
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final LF ends the loop without adding an empty line; text after the last LF is taken
    // whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Only one CR is dropped: the one just before the LF, or at the end of the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Numbers count from 1 and include blank and comment lines, so traced numbers match the file's
    // own lines.
    reader.line(++number, line);
  }
  config->instance_ = std::move(instance);
  return true;
}

}  // namespace PQW
