#include "runtime/Log.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/AgentLogMessages.h"
#include "runtime/Cancellation.h"
#include "runtime/Exception.h"
#include "runtime/FormatMessage.h"
#include "runtime/MsgTable.h"
#include "runtime/ProductEventCollector.h"
#include "runtime/ThreadRecoveryEnvironmentElement.h"
#include "runtime/Time.h"
#include "runtime/TraceUnits.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{ZORTraceUnit::AgentLog};

// The printable form of a whole C string: without the "<nul>" that marks
// where a text of unknown length ended.
ZORDebug_PrintUTF8 printable(const char* text) {
  if (!text || !*text) return ZORDebug_PrintUTF8(text, -1);
  const std::size_t length = std::strlen(text);
  constexpr std::size_t shown = ZORLogInsert::kShownBytes;
  return ZORDebug_PrintUTF8(text, length > shown ? static_cast<int>(shown) : static_cast<int>(length));
}

// A message's two outputs, each with its terminator.
constexpr int kMessageBytes = 2048;
// Room for "%lli" of any 64-bit value and its terminator.
constexpr int kNumberBytes = 24;

// The parameter texts of one message: "?" where the caller gave none.
struct Parameters {
  ZORMessageTexts texts;
  char numbers[AgentMessageMaxParameters][kNumberBytes];
};

void traceParameter(int position, const ZORLogInsert& insert, int type) {
  if (insert.isText()) {
    RAS1_Printf(RAS1_unit, __LINE__, "parm #%d char = \"%s\"", position,
                insert.text() ? printable(insert.text()).c_str() : "(null)");
  } else if (type == ZORMsgHex) {
    unsigned long long bits = static_cast<unsigned long long>(insert.number());
    if (insert.widthBytes() > 0 && insert.widthBytes() < 8)
      bits &= (1ULL << (8 * insert.widthBytes())) - 1;
    RAS1_Printf(RAS1_unit, __LINE__, "parm #%d hex = %08llX", position, bits);
  } else {
    RAS1_Printf(RAS1_unit, __LINE__, "parm #%d num = %lld", position, insert.number());
  }
}

// Each parameter from its own type, never reinterpreted. Integers
// are formatted straight into their text: ASCII digits are UTF-8 whatever
// the local code page.
void convertParameters(const ZORMsgTableRow& row, std::span<const ZORLogInsert> inserts,
                       Parameters& out) {
  out.texts.fill("?");
  const bool dump = (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0;
  const int count = row.parameterCount < AgentMessageMaxParameters ? row.parameterCount
                                                                   : AgentMessageMaxParameters;
  for (int k = 0; k < count && static_cast<std::size_t>(k) < inserts.size(); ++k) {
    const ZORLogInsert& insert = inserts[static_cast<std::size_t>(k)];
    const int type = row.types[k];
    if (insert.isText()) {
      out.texts[static_cast<std::size_t>(k)] = insert.text() ? insert.text() : "(null)";
    } else {
      ZORFormatNumberParm(insert.number(), type == ZORMsgHex ? ZORMsgHex : ZORMsgNumber,
                          insert.widthBytes(), out.numbers[k], kNumberBytes);
      out.texts[static_cast<std::size_t>(k)] = out.numbers[k];
    }
    if (dump) traceParameter(k + 1, insert, type);
  }
}

// Messages are issued from catch paths and under other locks: a failure of
// the post (the collector's lock refused because the thread's held-lock
// table is full, storage running out) must not become a failure of the
// message's issuer. The message has reached the trace; the event is dropped,
// and the failure being shown by a catch path keeps its own record.
ZOR_CATCHES_CANCELLATION void postEvent(const ZORAgentEnvironment& env,
                                        ZORProductEventCollector& collector, const char* file,
                                        const char* function, int line, const std::tm& fields,
                                        int severity, const char* text) {
  ZORThreadRecoveryEnvironmentElement* element = env.getCurrentRecoveryElement();
  const ZORException shown = element ? element->getException() : ZORException();
  try {
    collector.postProductEvent(file, function, line, &fields, severity, text);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    if (element) element->setException(shown);
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Product event not posted for %s", printable(text).c_str());
  }
}

}  // namespace

void ZOR_Log::SendMessage(const char* file, const char* function, int line, int msgNumber,
                          std::span<const ZORLogInsert> inserts, int isError) const {
  if (msgNumber < 1 || static_cast<std::size_t>(msgNumber) > texts_.size()) return;
  const char* text = texts_[static_cast<std::size_t>(msgNumber) - 1];
  SendMessage(file, function, line, text ? text : "", inserts, isError);
}

void ZOR_Log::SendMessage(const char* /*file*/, const char* /*function*/, int /*line*/,
                          const char* /*text*/, std::span<const ZORLogInsert> /*inserts*/,
                          int /*isError*/) const {}

std::string ZOR_Agent_Log::messageId(int msgNumber) {
  if (!ZORFindMessageRow(msgNumber)) return {};
  const char* text = ZORBuiltInText(zorenu, msgNumber);
  // The id is the text's first nine characters, letter included.
  return std::string(text, 9);
}

void ZOR_Agent_Log::SendMessage(const char* file, const char* function, int line, int msgNumber,
                                std::span<const ZORLogInsert> inserts, int /*isError*/) const {
  const ZORMsgTableRow* row = ZORFindMessageRow(msgNumber);
  if (!row) return;
  const ZORAgentEnvironment* env =
      ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getMessages()) return;
  // The parameters as texts; "?" for those the caller did not give.
  const char letter = ZORSeverityLetter(row->severity);
  Parameters parms;
  convertParameters(*row, inserts, parms);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) {
    const auto& p = parms.texts;
    RAS1_Printf(RAS1_unit, __LINE__,
                "About to retrieve message %s%04i%c with these\nparms: %s, %s, %s, %s, %s, %s, "
                "%s, %s, %s, %s",
                "ZORA", msgNumber, letter, printable(p[0]).c_str(), printable(p[1]).c_str(),
                printable(p[2]).c_str(), printable(p[3]).c_str(), printable(p[4]).c_str(),
                printable(p[5]).c_str(), printable(p[6]).c_str(), printable(p[7]).c_str(),
                printable(p[8]).c_str(), printable(p[9]).c_str());
  }

  // The catalogue text (UTF-8) and the English one (local code page).
  char text[kMessageBytes];
  char englishText[kMessageBytes];
  env->getMessages()->RetrieveMessage2(text, englishText, kMessageBytes, zorenu, "ZORA", msgNumber,
                                       parms.texts);
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP)
    RAS1_Printf(RAS1_unit, __LINE__, "%s", printable(text).c_str());

  // The English line reads as the caller's.
  // The calendar fields serve the line and the event alike: one local-time
  // split per message.
  std::tm fields{};
  ZORTime::now().extract(&fields);
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_PrintfAt(RAS1_unit, file, function, line, "\n%02d/%02d/%04lld %02d:%02d:%02d %s\r\n",
                  fields.tm_mon + 1, fields.tm_mday, static_cast<long long>(fields.tm_year) + 1900,
                  fields.tm_hour, fields.tm_min, fields.tm_sec, englishText);

  // The product event, whatever the trace flags.
  if (ZORProductEventCollector* collector = env->getProductEventCollector())
    postEvent(*env, *collector, file, function, line, fields, row->severity, text);
}
