// The server's start and stop scripts, queued for the agent's command
// runner. The program gets its words as an argument vector and never
// through a shell: the name, root and platform come from an unauthenticated
// collector ping and the user and password from an operator's command.
#include <string>
#include <vector>

#include "appserver/AgentServices.h"
#include "appserver/ApplicationServer.h"
#include "appserver/SystemCommandManager.h"
#include "platform/Trace.h"
#include "runtime/QuotedStringParser.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCAPSV"};

constexpr unsigned kQueued = 176;
constexpr unsigned kCannotStart = 43;
constexpr const char* kMaskedPassword = "********";
constexpr const char* kSeparators = " \t\n";

struct ScriptCommand {
  std::string directory;
  std::string command;
  // What traces and messages show: the password masked.
  std::string display;
  // What the program receives after its own path.
  std::vector<std::string> words;
};

// The server's name as the scripts take it: cut before "(" on the two
// platforms that decorate the name with its cell.
std::string scriptServerName(const std::string& name, const std::string& platform) {
  const bool cut = platform.compare(0, 4, "hxs6") == 0 || platform.compare(0, 4, "hvq6") == 0;
  if (!cut) return name;
  const std::size_t paren = name.find('(');
  return paren == std::string::npos ? name : name.substr(0, paren);
}

ScriptCommand buildScript(const ZORApplicationServer& server, const char* script) {
  ScriptCommand built;
  built.directory = server.getServerRootDirectory() + "/bin";
  built.command = std::string(script) + ".sh";
  const std::string name = scriptServerName(server.getServerName(), server.getPlatform());
  built.display = name;
  built.words.push_back(name);
  return built;
}

unsigned queueScript(ZORApplicationServer& server, ScriptCommand& built) {
  ZORAgentServices* services = ZORAgentServices::instance();
  ZORSystemCommandManager* manager = services ? services->getSystemCommandManager() : nullptr;
  if (!manager) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "No command manager: %s not queued for %s", built.command.c_str(),
                  server.getServerName().c_str());
    return kCannotStart;
  }
  // A refused script changes nothing on the server: its polls go on.
  if (!manager->QueueCommand(built.directory, built.command, built.display, std::move(built.words)))
    return kCannotStart;
  // Written from this thread while the profiler thread reads it: atomic.
  server.startedCollectingRequestData(0);
  return kQueued;
}

}  // namespace

unsigned ZORApplicationServer::startAppServer(const std::string&) {
  ScriptCommand built = buildScript(*this, "startServer");
  return queueScript(*this, built);
}

unsigned ZORApplicationServer::stopAppServer(const std::string& args) {
  ScriptCommand built = buildScript(*this, "stopServer");
  ZORQuotedStringParser parser(args, '\'');
  int end = 0;
  const std::string user = parser.next(end, kSeparators);
  std::string password;
  if (end == 0) password = parser.next(end, kSeparators);
  if (!user.empty() && !password.empty()) {
    built.display += " -user " + user + " -password " + kMaskedPassword;
    built.words.insert(built.words.end(), {"-user", user, "-password", password});
  }
  return queueScript(*this, built);
}
