#include "runtime/AgentLogMessages.h"

#include "platform/Trace.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::LogMessages};

}  // namespace

void ZOR_Agent_Log_Messages::open() { open("ZORA"); }

void ZOR_Agent_Log_Messages::open(const char* /*prefix*/) {
  opened_ = 1;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Message catalogue opened without texts");
}

void ZOR_Agent_Log_Messages::print() {
  if (!opened_) printedBeforeOpen_ = 1;
  ++printCount_;
}

int ZOR_Agent_Log_Messages::RetrieveString2(char* text, char* englishText, int size,
                                            const char* const* /*builtIn*/, const char* /*prefix*/,
                                            int /*number*/) const {
  if (size > 0) {
    if (text) text[0] = '\0';
    if (englishText) englishText[0] = '\0';
  }
  return 0;
}
