#include "runtime/Log.h"

#include <cstdio>

#include "platform/Trace.h"
#include "runtime/TraceUnits.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::AgentLog};

// The rows of the messages the runtime core issues. The full table of 62
// rows comes with the message log.
constexpr ZOR_Agent_Log::MessageRow kCoreMessageRows[] = {
    {2, 2, 3, {0, 0, 0}},
    {3, 2, 3, {1, 0, 1}},
    {55, 1, 3, {0, 0, 0}},
    {56, 0, 3, {0, 0, 0}},
};

std::string formatInsert(const ZORLogInsert& insert, int type) {
  char text[32];
  switch (type) {
    case ZOR_Agent_Log::Number:
      if (insert.isText()) return insert.text() ? insert.text() : "(null)";
      std::snprintf(text, sizeof text, "%i", static_cast<int>(insert.number()));
      return text;
    case ZOR_Agent_Log::Hex:
      if (insert.isText()) return insert.text() ? insert.text() : "(null)";
      std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(insert.number()));
      return text;
    default:
      if (!insert.isText()) {
        std::snprintf(text, sizeof text, "%lld", insert.number());
        return text;
      }
      return insert.text() ? insert.text() : "(null)";
  }
}

}  // namespace

void ZOR_Log::SendMessage(const char* file, const char* function, int line, int msgNumber,
                          const ZORLogInsert* inserts, int count, int isError) const {
  if (!texts_ || msgNumber < 1 || msgNumber > count_) return;
  SendMessage(file, function, line, texts_[msgNumber - 1], inserts, count, isError);
}

void ZOR_Log::SendMessage(const char* /*file*/, const char* /*function*/, int /*line*/,
                          const char* /*text*/, const ZORLogInsert* /*inserts*/, int /*count*/,
                          int /*isError*/) const {}

const ZOR_Agent_Log::MessageRow* ZOR_Agent_Log::findRow(int msgNumber) {
  for (const MessageRow& row : kCoreMessageRows)
    if (row.number == msgNumber) return &row;
  return nullptr;
}

std::string ZOR_Agent_Log::messageId(int msgNumber) {
  const MessageRow* row = findRow(msgNumber);
  if (!row) return {};
  // The id's letter is the message text's own; for these rows it follows the severity.
  static constexpr char kLetters[] = {'I', 'W', 'E', 'S'};
  const char letter = row->severity >= 0 && row->severity <= 3 ? kLetters[row->severity] : ' ';
  char id[16];
  std::snprintf(id, sizeof id, "ZORA%04d%c", msgNumber, letter);
  return id;
}

void ZOR_Agent_Log::SendMessage(const char* file, const char* function, int line, int msgNumber,
                                const ZORLogInsert* inserts, int count, int /*isError*/) const {
  const MessageRow* row = findRow(msgNumber);
  if (!row) return;
  std::string text = messageId(msgNumber);
  for (int k = 0; k < row->parameterCount && k < 10; ++k) {
    text += " {" + std::to_string(k) + "}=";
    text += k < count ? formatInsert(inserts[k], row->types[k]) : "?";
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_PrintfAt(RAS1_unit, file, function, line, "%s", text.c_str());
}
