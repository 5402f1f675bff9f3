// Take-action commands: the framework hands the command text of each "ZR"
// command to handleCTCommand on one of its threads. The callback finds the
// server the command is aimed at, keeps it pinned while the command runs
// (another command may remove it meanwhile), runs the handler of the command
// word and always finishes the framework's command exactly once.
#include <strings.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "agent/Agent.h"
#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "platform/Ctira.h"
#include "platform/Trace.h"
#include "runtime/Exception.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Log.h"
#include "runtime/QuotedStringParser.h"
#include "runtime/UTF8Handler.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCCMND"};

constexpr const char* kSeparators = " \t\n";
constexpr char kQuote = '\'';
constexpr const char* kMask = "********";

// enumeratedResult maps each of these except 5 to its own ENUM value.
enum : unsigned {
  kOk = 0,
  kForeignFailure = 5,
  kNotFound = 7,
  kInvalid = 52,
  kQueued = 176,
  kRequestDataSuspended = 179,
};

bool dumping() { return (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0; }

// Any unlisted code, including 5, gives ENUM 0.
int enumeratedResult(unsigned rc) {
  switch (rc) {
    case kOk: return 1;
    case kInvalid: return 2;
    case kNotFound: return 3;
    case kQueued: return 4;
    case kRequestDataSuspended: return 5;
    default: return 0;
  }
}

bool isScriptWord(const std::string& word) {
  return strcasecmp(word.c_str(), "StartAppSvr") == 0 || strcasecmp(word.c_str(), "StopAppSvr") == 0 ||
         strcasecmp(word.c_str(), "CycleAppSvr") == 0;
}

// Stops at an embedded NUL as well as at the end of the text.
std::size_t skipSeparators(const std::string& text, std::size_t at) {
  while (at < text.size() && text[at] != '\0' && std::strchr(kSeparators, text[at])) ++at;
  return at;
}

// The text to dump: for the script commands every token after the first
// script argument (the user) reads "********", so a password never reaches
// the trace. The server token, read when the origin names no server, is not
// a script argument.
std::string maskedForTrace(const std::string& text, bool serverToken) {
  // The "ZR:" prefix is kept in the output but not parsed.
  const std::size_t prefix = text.compare(0, 3, "ZR:") == 0 ? 3 : 0;
  const std::string body = text.substr(prefix);
  ZORQuotedStringParser parser(body, kQuote);
  int end = 0;
  // Commands other than the three script words are dumped unchanged.
  if (!isScriptWord(parser.next(end, kSeparators))) return text;
  // When the origin names no server, the command's second token is the server; it and the user
  // token after it stay readable.
  if (serverToken && end == 0) parser.next(end, kSeparators);
  if (end == 0) parser.next(end, kSeparators);
  // For "ZR:StopAppSvr srv1 admin pw" with a server token, the kept head is "ZR:StopAppSvr srv1
  // admin".
  std::string masked = text.substr(0, prefix + parser.getPosition());
  while (end == 0) {
    // Separators are copied as they stand, and each further token is replaced by the mask.
    const std::size_t start = skipSeparators(body, parser.getPosition());
    masked.append(body, parser.getPosition(), start - parser.getPosition());
    parser.next(end, kSeparators);
    if (end == 0) masked += kMask;
  }
  return masked;
}

void dump(int line, const std::string& text, const char* title) {
  RAS1_Dump(RAS1_unit, line, text.data(), text.size(), title);
}

std::string joinArguments(ZORQuotedStringParser& parser) { return parser.joinRemaining(kSeparators); }

// Digits only, read exactly: leading zeros are allowed, and a value above
// limit (of any length) is refused rather than wrapped.
bool readNumber(const std::string& token, long long limit, long long* value) {
  if (token.empty()) return false;
  long long result = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    // Clamped at limit + 1 so that a long run of digits cannot overflow: "0042" with limit 100
    // gives 42, and "999999999999999999999" gives false.
    if (result > limit) result = limit + 1;
  }
  *value = result;
  return result <= limit;
}

// 0 when no further token follows, else 52.
bool noFurtherToken(ZORQuotedStringParser& parser) {
  int end = 0;
  // True when the next token is empty, that is, when no argument follows.
  return parser.next(end, kSeparators).empty();
}

// Counts the separator in the origin; at most one means the origin has no server part and the
// command carries it instead.
std::size_t colons(const std::string& text, char separator) {
  std::size_t count = 0;
  for (char c : text)
    if (c == separator) ++count;
  return count;
}

}  // namespace

long ZORAgent::handleCTCommand(CtiraAutomationCapsule* capsule) {
  if (!capsule) return kInvalid;
  ctira* request = capsule->request();
  // Starts as 7, so a missing registry or server, both of which end the lambda early, reports not
  // found.
  unsigned rc = kNotFound;
  std::string word;
  std::string serverName = "unknown";
  // Held to the command's end: a handler that removes the server, or
  // another thread's removal, destroys it only when this pin goes.
  ZORApplicationContext::ServerPin pinned;

  ZORException caught;
  // A failure raised inside is reported through caught and a nonzero result.
  const int failed = ZORGuardedOperation::run(
      RAS1_unit, "ZORAgent::handleCTCommand",
      [&] {
        ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
        // An environment that is not a ZORAgent leaves agent null, and the registry check below
        // then ends with 7.
        auto* agent = dynamic_cast<ZORAgent*>(env);
        const std::string origin = DetermineName(request, capsule->value());
        const bool serverToken = colons(origin, getSysSepChar()) <= 1;
        const char* raw = capsule->command() ? capsule->command() : "";
        if (dumping()) {
          dump(__LINE__, origin, "Origin Node");
          // The raw text is dumped, masked, before conversion to the local encoding.
          dump(__LINE__, maskedForTrace(raw, serverToken), "CT Command");
        }

        std::string command = ZORUTF8Handler(raw).convertToLocalString();
        const std::size_t last = command.find_last_not_of(' ');
        // Trailing spaces are cut, and an all-space command becomes empty.
        command.erase(last == std::string::npos ? 0 : last + 1);
        if (dumping()) dump(__LINE__, maskedForTrace(command, serverToken), "CT Command");
        // Stripped only after the dumps, which still show the prefix.
        if (command.compare(0, 3, "ZR:") == 0) command.erase(0, 3);

        ZORQuotedStringParser parser(command, kQuote);
        int end = 0;
        word = parser.next(end, kSeparators);
        if (dumping()) RAS1_Printf(RAS1_unit, __LINE__, "CommandName = <%s>", word.c_str());

        ZORApplicationContext* registry = agent ? agent->getRegistry() : nullptr;
        if (!registry) return;
        if (serverToken) {
          const std::string namePart = parser.next(end, kSeparators);
          // The host is the origin up to its first separator, or the whole origin when there is
          // none.
          const std::string hostPart = origin.substr(0, origin.find(getSysSepChar()));
          pinned = registry->pinAppServerMatchingSubnode(agent->assembleSubnodeName(namePart, hostPart).c_str());
          // Servers register as host first, name second: the order above
          // can never name one, so the registered order is tried next.
          if (!pinned)
            pinned = registry->pinAppServerMatchingSubnode(agent->assembleSubnodeName(hostPart, namePart).c_str());
        } else {
          // An origin with two or more separators is used whole as the subnode name.
          pinned = registry->pinAppServerMatchingSubnode(origin.c_str());
        }
        // A pinned server of another type is treated as not found.
        auto* server = dynamic_cast<ZORApplicationServer*>(pinned.get());
        if (!server) return;
        serverName = server->getServerName();

        struct Entry {
          const char* word;
          unsigned (ZORAgent::*handler)(ZORQuotedStringParser&, ZORApplicationServer*);
        };
        // Words are matched ignoring case. Each handler reads its own arguments from the parser,
        // which then stands after the command word and after the server token when one was read.
        static constexpr Entry table[] = {
            {"StartAppSvr", &ZORAgent::handleAppServerStartCommand},
            {"StopAppSvr", &ZORAgent::handleAppServerStopCommand},
            {"CycleAppSvr", &ZORAgent::handleAppServerRecycleCommand},
            {"StartResourceMonitor", &ZORAgent::handleStartResourceDataCollectionCommand},
            {"StopResourceMonitor", &ZORAgent::handleStopResourceDataCollectionCommand},
            {"StartGCMonitor", &ZORAgent::handleStartGCDataCollectionCommand},
            {"StopGCMonitor", &ZORAgent::handleStopGCDataCollectionCommand},
            {"StartRequestMonitor", &ZORAgent::handleStartRequestDataCollectionCommand},
            {"StopRequestMonitor", &ZORAgent::handleStopRequestDataCollectionCommand},
            {"SetRequestSamplingRate", &ZORAgent::handleSetRequestDataCollectionCommand},
        };
        // From here on, an unknown word reports 52.
        rc = kInvalid;
        // RemSubNode ignores any further arguments.
        if (strcasecmp(word.c_str(), "RemSubNode") == 0) {
          rc = agent->handleRemoveSubNodeCommand(server);
          return;
        }
        for (const Entry& entry : table)
          if (strcasecmp(word.c_str(), entry.word) == 0) {
            rc = (agent->*entry.handler)(parser, server);
            return;
          }
      },
      &caught);
  if (failed) {
    rc = caught.getReturnCode();
    // A raise that carries no code still reports failure, as 5.
    if (rc == kOk) rc = kForeignFailure;
  }

  char result[64];
  // The ENUM value comes from enumeratedResult, so 52 gives ENUM=2.
  std::snprintf(result, sizeof result, "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=%d;~", enumeratedResult(rc));
  // The numeric code and the result message go on the capsule that FinishedAutomationCommand
  // receives.
  capsule->setValue(static_cast<int>(rc));
  capsule->SetMessage(result);
  if (request) request->FinishedAutomationCommand(capsule);

  // A queued command (176) is not logged here; any other command logs message 71 on success, or 72
  // with the code's description.
  if (rc != kQueued) {
    ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
    if (const ZOR_Agent_Log* log = env ? env->getAgentLog() : nullptr) {
      // The word is converted back from the local encoding for the log.
      const std::string shownWord = ZORUTF8Handler::createFromLocalString(word.c_str());
      if (rc == kOk)
        log->LogError(__FILE__, "ZORAgent::handleCTCommand", __LINE__, 71, shownWord, serverName);
      else
        log->LogError(__FILE__, "ZORAgent::handleCTCommand", __LINE__, 72, shownWord, serverName,
                      ZORReturnCode::getDescription(rc));
    }
  }
  // Released only after the framework has been told and the log written, so a server removed
  // meanwhile is destroyed no earlier than here.
  pinned.reset();
  return static_cast<long>(rc);
}

unsigned ZORAgent::handleRemoveSubNodeCommand(ZORApplicationServer* server) {
  ZORApplicationContext* registry = getRegistry();
  // Without a registry the result is 7.
  return registry ? registry->deleteAppServerContext(server) : kNotFound;
}

unsigned ZORAgent::handleAppServerStartCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server) {
  return server->startAppServer(joinArguments(parser));
}

unsigned ZORAgent::handleAppServerStopCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server) {
  return server->stopAppServer(joinArguments(parser));
}

unsigned ZORAgent::handleAppServerRecycleCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server) {
  const std::string arguments = joinArguments(parser);
  // Start runs only when the stop was queued; any other stop result, including success 0, is
  // returned and the server is not started.
  const unsigned stopped = server->stopAppServer(arguments);
  if (stopped != kQueued) return stopped;
  return server->startAppServer(arguments);
}

unsigned ZORAgent::handleStartResourceDataCollectionCommand(ZORQuotedStringParser& parser,
                                                            ZORApplicationServer* server) {
  // Any argument makes the command invalid, 52.
  return noFurtherToken(parser) ? server->resumeCollectingResourceData() : kInvalid;
}

unsigned ZORAgent::handleStopResourceDataCollectionCommand(ZORQuotedStringParser& parser,
                                                           ZORApplicationServer* server) {
  return noFurtherToken(parser) ? server->suspendCollectingResourceData() : kInvalid;
}

unsigned ZORAgent::handleStartGCDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server) {
  return noFurtherToken(parser) ? static_cast<unsigned>(server->resumeCollectingGCData()) : kInvalid;
}

unsigned ZORAgent::handleStopGCDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server) {
  return noFurtherToken(parser) ? static_cast<unsigned>(server->suspendCollectingGCData()) : kInvalid;
}

unsigned ZORAgent::handleStartRequestDataCollectionCommand(ZORQuotedStringParser& parser,
                                                           ZORApplicationServer* server) {
  // Stays -1 when no level token follows; a given token must be digits up to INT_MAX.
  long long level = -1;
  int end = 0;
  const std::string token = parser.next(end, kSeparators);
  if (!token.empty() && !readNumber(token, INT_MAX, &level)) return kInvalid;
  return server->processCollectRequest(static_cast<int>(level), -1);
}

unsigned ZORAgent::handleStopRequestDataCollectionCommand(ZORQuotedStringParser& parser,
                                                          ZORApplicationServer* server) {
  return noFurtherToken(parser) ? static_cast<unsigned>(server->suspendCollectingRequestData()) : kInvalid;
}

unsigned ZORAgent::handleSetRequestDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server) {
  // The rate can be set only while request data is being collected; otherwise the result is 179.
  if (!server->CollectingRequestData()) return kRequestDataSuspended;
  long long rate = -1;
  int end = 0;
  const std::string token = parser.next(end, kSeparators);
  // A rate must be 1 to 100; with no token, -1 is passed as the rate, and the level is -1 either
  // way.
  if (!token.empty() && (!readNumber(token, 100, &rate) || rate < 1)) return kInvalid;
  return server->processCollectRequest(-1, static_cast<int>(rate));
}
