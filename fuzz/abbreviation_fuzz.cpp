// Abbreviation definitions and values come from a collector. The input is
// lines: "D<abbreviation>=<full string>" defines, "C" clears, any other line
// is a value expanded as the server does it (an abbreviated value is looked
// up and kept as sent when unknown; any other value has a leading "##"
// turned into "#"). A model of the table checks every answer: a definition
// expands to its latest full string, a refused one leaves its abbreviation
// undefined, other values change only by "##" -> "#",
// and the caps hold (an entry counts its texts and a fixed overhead; a full
// string over 64 KiB is refused). Texts end at their first NUL, as the
// interface has it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "runtime/Lock.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

// Small caps, so that inputs reach them: the entry cap with short texts,
// the byte cap with longer ones.
constexpr std::size_t MaxEntries = 64;
constexpr std::size_t MaxBytes = 24 * 1024;
using Table = ZORStringAbbreviationTable;

std::size_t bytesOf(const std::string& abbreviation, const std::string& full) {
  return Table::bytesOf(abbreviation.size(), full.size());
}

void check(bool condition) {
  if (!condition) std::abort();
}

// What the table must hold.
struct Model {
  std::map<std::string, std::string> definitions;
  std::size_t bytes = 0;

  bool accepts(const std::string& abbreviation, const std::string& full) const {
    if (full.size() > Table::kMaxFullStringBytes) return false;
    const auto found = definitions.find(abbreviation);
    const std::size_t entries = definitions.size() + (found == definitions.end() ? 1 : 0);
    const std::size_t old = found == definitions.end() ? 0 : bytesOf(found->first, found->second);
    return entries <= MaxEntries && bytes - old + bytesOf(abbreviation, full) <= MaxBytes;
  }
  void define(const std::string& abbreviation, const std::string& full) {
    forget(abbreviation);
    definitions[abbreviation] = full;
    bytes += bytesOf(abbreviation, full);
  }
  // A refused definition takes the earlier one with it.
  void forget(const std::string& abbreviation) {
    const auto found = definitions.find(abbreviation);
    if (found == definitions.end()) return;
    bytes -= bytesOf(found->first, found->second);
    definitions.erase(found);
  }
};

// The text as the const char* interface sees it.
std::string cString(const std::string& bytes) { return std::string(bytes.c_str()); }

void define(ZORStringAbbreviationTable& table, Model& model, const std::string& line) {
  const std::size_t eq = line.find('=', 1);
  const std::string abbreviation = cString(line.substr(1, eq == std::string::npos ? std::string::npos : eq - 1));
  const std::string full = eq == std::string::npos ? std::string() : cString(line.substr(eq + 1));

  ZORStringAbbreviationSample sample;
  sample.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, abbreviation.c_str());
  sample.saveStringData(ZORStringAbbreviationSample::FullStringKey, full.c_str());
  const bool accepted = model.accepts(abbreviation, full);
  ZORStringAbbreviationTable::Entry* entry = table.createAbbreviation(sample);
  check((entry != nullptr) == accepted);
  if (!accepted) {
    model.forget(abbreviation);
    check(!table.getFullStringForAbbreviation(abbreviation.c_str()));
    check(table.bytes() == model.bytes);
    return;
  }
  model.define(abbreviation, full);
  check(entry->getAbbreviation() == abbreviation && entry->getFullString() == full);
  check(table.getFullStringForAbbreviation(abbreviation.c_str()) == full);
}

void expand(const ZORStringAbbreviationTable& table, const Model& model, const std::string& line) {
  std::string value = cString(line);
  if (ZORStringAbbreviationTable::isAbbreviatedString(value.c_str())) {
    const std::optional<std::string> full = table.getFullStringForAbbreviation(value.c_str());
    const auto defined = model.definitions.find(value);
    if (defined == model.definitions.end())
      check(!full);
    else
      check(full == defined->second);
    return;
  }
  const std::string sent = value;
  ZORStringAbbreviationTable::convertNonAbbreviatedString(value);
  check(value == (sent.size() > 1 && sent[0] == '#' && sent[1] == '#' ? sent.substr(1) : sent));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    ZORLock::init();
    return true;
  }();
  (void)ready;

  ZORStringAbbreviationTable table(ZORStringAbbreviationTable::kServerTableBuckets, MaxEntries, MaxBytes);
  Model model;
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    start = end + 1;

    if (!line.empty() && line[0] == 'D') {
      define(table, model, line);
    } else if (line == "C") {
      table.clearAndDestroy();
      model = Model();
    } else {
      expand(table, model, line);
    }
    check(table.entries() == model.definitions.size() && table.entries() <= MaxEntries);
    check(table.bytes() == model.bytes && table.bytes() <= MaxBytes);
  }
  table.clearAndDestroy();
  check(table.entries() == 0 && !table.getFullStringForAbbreviation("#1"));
  return 0;
}
