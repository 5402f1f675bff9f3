/*
 * Implements one application server's configuration set: copying, identity comparison, parsing of
 * the historical-collection text into bit flags, and the built-in default values. Two sets are
 * equal when their names and server roots match, whatever their other values are. The
 * historical-collection setting is kept both as the caller's text and as the flags parsed from it,
 * and the setter changes neither unless the text parses. Copying goes value by value through the
 * public setters, so each setter's own rules apply to the copied values.
 */
#include "appserver/AppServerConfigParms.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/Trace.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCCOPA"};

struct HistoricalWord {
  std::string_view word;
  unsigned flag;
};
// One bit per word; the seven bits sum to 127, the value that "ALL" gives.
constexpr HistoricalWord HistoricalWords[] = {
    {"RVD", 1}, {"WA", 2}, {"LOG", 4}, {"RKT", 8}, {"VERBOSEGC", 16}, {"HEAP", 32}, {"LOCK", 64},
};

}  // namespace

ZORAppServerConfigParms::ZORAppServerConfigParms(const char* name) { setName(name); }

ZORAppServerConfigParms::ZORAppServerConfigParms(const char* name, const char* serverRoot) {
  setName(name);
  setServerRoot(serverRoot);
}

// The base part is copied first, and the assignment then copies the set's values through the
// setters.
ZORAppServerConfigParms::ZORAppServerConfigParms(const ZORAppServerConfigParms& other) : ZORCollectable(other) {
  *this = other;
}

ZORAppServerConfigParms& ZORAppServerConfigParms::operator=(const ZORAppServerConfigParms& other) {
  if (this == &other) return *this;
  setExclude(other.getExclude());
  setJVMProfilerCollect(other.getJVMProfilerCollect());
  setJVMProfilerCollectStopAfter(other.getJVMProfilerCollectStopAfter());
  setCollectorSessionSampleInterval(other.getCollectorSessionSampleInterval());
  setLogScanInterval(other.getLogScanInterval());
  setRetainLogFileEvents(other.getRetainLogFileEvents());
  setName(other.getName());
  setStatisticInterval(other.getStatisticInterval());
  setMinimumSamplingInterval(other.getMinimumSamplingInterval());
  setSubnodeAliasName(other.getSubnodeAliasName());
  setServerRoot(other.getServerRoot());
  setRetainHistory(other.getRetainHistory());
  setCollectRequestClassType(other.getCollectRequestClassType());
  setRequestCollectAction(other.getRequestCollectAction());
  setRequestCollectPollFrequency(other.getRequestCollectPollFrequency());
  setRequestCollectAgeMax(other.getRequestCollectAgeMax());
  setResourceCollectAction(other.getResourceCollectAction());
  setResourceCollectPollFrequency(other.getResourceCollectPollFrequency());
  setResourceCollectAgeMax(other.getResourceCollectAgeMax());
  setGCCollectAction(other.getGCCollectAction());
  setGCCollectPollFrequency(other.getGCCollectPollFrequency());
  // The text is parsed again here, and the flags follow from it rather than being copied directly.
  setHistoricalCollection(other.getHistoricalCollectionString());
  setResourceCollectEnabled(other.getResourceCollectEnabled());
  setWorkloadCollectLevel(other.getWorkloadCollectLevel());
  setWorkloadCapturePercent(other.getWorkloadCapturePercent());
  return *this;
}

bool ZORAppServerConfigParms::isEqual(const ZORCollectable* other) const {
  // A null set or one of another class is never equal.
  if (!other || other->isA() != ClassId) return false;
  const auto* set = static_cast<const ZORAppServerConfigParms*>(other);
  const bool dump = (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0;
  if (name_ != set->name_) {
    if (dump)
      RAS1_Printf(RAS1_unit, __LINE__, "Not Equal: (%s == %s) Name only", ZORDebug_PrintUTF8(name_.c_str()).c_str(),
                  ZORDebug_PrintUTF8(set->name_.c_str()).c_str());
    return false;
  }
  // Only the name and the server root are compared; every other value is ignored.
  if (serverRoot_ != set->serverRoot_) return false;
  if (dump)
    RAS1_Printf(RAS1_unit, __LINE__, "Equal: (%s == %s) AND (%s == %s) Name and ServerRoot",
                ZORDebug_PrintUTF8(name_.c_str()).c_str(), ZORDebug_PrintUTF8(set->name_.c_str()).c_str(),
                ZORDebug_PrintUTF8(serverRoot_.c_str()).c_str(),
                ZORDebug_PrintUTF8(set->serverRoot_.c_str()).c_str());
  return true;
}

unsigned ZORAppServerConfigParms::historicalCollectionFlag(const char* text) {
  if (!text) return InvalidHistoricalCollection;
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Only spaces are trimmed, and only at the two ends; an empty or all-blank text is invalid.
  const auto first = upper.find_first_not_of(' ');
  if (first == std::string::npos) return InvalidHistoricalCollection;
  const auto last = upper.find_last_not_of(' ');
  const std::string_view words = std::string_view(upper).substr(first, last - first + 1);
  if (words == "NONE") return 0;
  if (words == "ALL") return 127;
  unsigned flags = 0;
  std::size_t at = 0;
  // The <= lets the piece after the last comma be read; a trailing comma yields an empty piece,
  // which is skipped.
  while (at <= words.size()) {
    std::size_t comma = words.find(',', at);
    if (comma == std::string_view::npos) comma = words.size();
    const std::string_view piece = words.substr(at, comma - at);
    at = comma + 1;
    if (piece.empty()) continue;
    const auto* row = std::find_if(std::begin(HistoricalWords), std::end(HistoricalWords),
                                   [&](const HistoricalWord& w) { return w.word == piece; });
    // Example: " wa,log " is uppercased and trimmed to "WA,LOG", giving 2|4 = 6; "WA,,LOG" also
    // gives 6; "WA, LOG" is invalid because " LOG" keeps its blank; "WA,WA" is invalid as a
    // repeat.
    if (row == std::end(HistoricalWords) || (flags & row->flag) != 0) return InvalidHistoricalCollection;
    flags |= row->flag;
  }
  return flags;
}

void ZORAppServerConfigParms::setHistoricalCollection(const char* text) {
  if (!text) return;
  const unsigned flags = historicalCollectionFlag(text);
  // A null or unparsable text leaves both the text and the flags as they were; a valid text is
  // kept as given, not uppercased.
  if (flags == InvalidHistoricalCollection) return;
  historicalCollectionText_ = text;
  historicalCollection_ = flags;
}

// Every value that assignment copies gets a default here except the name and the JVM profiler
// collect value; the server root is reset to empty, which changes what isEqual compares.
void ZORAppServerConfigParms::setBuiltInDefaults() {
  setSubnodeAliasName("");
  setServerRoot("");
  setExclude("No");
  setStatisticInterval(60);
  setMinimumSamplingInterval(10);
  setLogScanInterval(60);
  setRetainLogFileEvents(100);
  setCollectorSessionSampleInterval(60);
  setJVMProfilerCollectStopAfter(300);
  setRetainHistory(3600);
  setRequestCollectAction(2);
  setRequestCollectPollFrequency(60);
  setRequestCollectAgeMax(30);
  setResourceCollectAction(1);
  setResourceCollectPollFrequency(60);
  setResourceCollectAgeMax(30);
  setGCCollectAction(1);
  setGCCollectPollFrequency(60);
  // Gives flags 127.
  setHistoricalCollection("ALL");
  setResourceCollectEnabled(1);
  setWorkloadCollectLevel(1);
  setWorkloadCapturePercent(2);
  setCollectRequestClassType("A");
}
