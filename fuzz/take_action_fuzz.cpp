// Take-action command texts: the first byte picks the origin node, the rest
// is the command text, sent through the framework's command path to the
// registered callback of a real agent whose registry holds two recording
// servers and whose runner only records.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "appserver/ApplicationContext.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/Trace.h"
#include "runtime/Lock.h"
#include "runtime/QuotedStringParser.h"
#include "runtime/UTF8Handler.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/TakeActionDoubles.h"

namespace {

// Both the token walk and joinRemaining split on these same three separators, so a joined text
// reparses with the same boundaries.
constexpr const char* kSeparators = " \t\n";

// Binding to port 0 on loopback lets the kernel choose an unused port, which getsockname reads
// back before the socket is closed; the agent's config is then pointed at that port.
unsigned short freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname treats the length as in and out, so it must start at the size of the address.
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Shared by every input: the locks, sample types and framework state are set up once, and a
// private config directory and config file exist before the agent is built.
struct World {
  World() {
    ZORLock::init();
    registerSampleTypes();
    IRA_TestReset();
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/zor_take_action_fuzz_XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    dir = folder;
    ::setenv("ZOR_CONFIG_DIR", folder, 1);
    ::setenv("ZOR_AGENT_COMPONENT_TRACE", "NO", 1);
    // The buffer is zeroed and gethostname gets one byte less, so a truncated name still ends in a
    // NUL.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name(host);
    // Keeps the short host name: "box.example" becomes "box", and a name with no dot stays whole
    // because find returns npos.
    name = name.substr(0, name.find('.'));
    std::ofstream(dir + "/" + name + "_zr.cfg") << "[Advanced_Agent_Config]\nZOR_PORT=" << freePort() << "\n";
    ZORAgent::kRegistryLoadDelaySeconds.store(0);
    agent = std::make_unique<ZORAgent>(nullptr);
    if (agent->getRegistry()) agent->getRegistry()->start();
    IRA_SetSubsystemId("host1");
    // The recording manager takes the agent's system commands, so queued() shows what a command
    // asked to run.
    agent->setSystemCommandManager(&manager);
  }
  // The manager is detached before the agent goes, and remove_all takes an error_code so a failed
  // cleanup does not throw.
  ~World() {
    agent->setSystemCommandManager(nullptr);
    agent.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Puts back a server that an earlier input removed.
  void ensure(const char* name, int collecting) {
    // The subnode has the same form as the origin nodes picked for the two servers, for example
    // "host1:server1:ZORS".
    const std::string subnode = std::string("host1:") + name + ":ZORS";
    if (agent->getRegistry()->findAppServerMatchingSubnode(subnode.c_str())) return;
    auto server = std::make_shared<zortest::RecordingServer>(name, "/opt/srv", "linux");
    server->collecting.store(collecting);
    server->init(ZORApplicationServerBase::NotActive, 0, nullptr, nullptr, -1);
    agent->getRegistry()->defineNewAppServer(server, false);
  }

  std::string dir;
  zortest::RecordingManager manager;
  // Members are destroyed in reverse order, so the agent goes before the manager it points at.
  std::unique_ptr<ZORAgent> agent;
};

World& world() {
  // Built on the first input and never deleted, so it is never torn down at process exit.
  static World* w = new World();  // lives to the process's end
  return *w;
}

// The call that reports the end still returns a token, which is dropped; empty tokens between
// separators are kept.
std::vector<std::string> tokensOf(const std::string& text) {
  ZORQuotedStringParser parser(text, '\'');
  std::vector<std::string> tokens;
  for (;;) {
    int end = 0;
    std::string token = parser.next(end, kSeparators);
    if (end) return tokens;
    tokens.push_back(std::move(token));
  }
}

std::vector<std::string> nonEmpty(std::vector<std::string> tokens) {
  std::erase_if(tokens, [](const std::string& t) { return t.empty(); });
  return tokens;
}

// Maps the callback's return code to the index the answer message must carry: rc 52 gives
// "ENUM=2", and any unlisted code gives 0.
int enumeratedResult(long rc) {
  switch (rc) {
    case 0: return 1;
    case 52: return 2;
    case 7: return 3;
    case 176: return 4;
    case 179: return 5;
    default: return 0;
  }
}

// The search restarts one byte after each hit, so overlapping hits count: "aaa" holds "aa" twice.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Joining the remaining tokens and parsing the joined text again must give the same non-empty
// tokens.
void checkParserAlone(const std::string& text) {
  const std::vector<std::string> read = nonEmpty(tokensOf(text));
  ZORQuotedStringParser parser(text, '\'');
  const std::string joined = parser.joinRemaining(kSeparators);
  if (nonEmpty(tokensOf(joined)) != read) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // This check runs before the NUL cut, so embedded NUL bytes still reach the parser.
  checkParserAlone(text);
  // The capsule's C string ends at a NUL.
  text = text.substr(0, text.find('\0'));

  World& w = world();
  // server1 is marked collecting and server2 is not; the manager is cleared so only this input's
  // commands are checked.
  w.ensure("server1", 1);
  w.ensure("server2", 0);
  w.manager.clear();
  std::optional<std::string> node;
  // Only the low three bits choose the origin: data[0] = 5 gives case 1, and bit 2 is set, so
  // server2.
  switch (data[0] % 4) {
    case 0: node = std::nullopt; break;  // the agent's own node
    case 1: node = std::string(data[0] & 4 ? "host1:server2:ZORS" : "host1:server1:ZORS"); break;
    case 2: node = std::string(); break;
    default: node = std::string(40, 'n'); break;
  }

  RAS1_FlagsScope dumps("ZORCCMND", 0xFF);
  // What the trace shows for a harmless stop from the same origin: a
  // password found in it (a fixed word, a node name) proves no leak.
  static std::string baselines[8];
  // data[0] & 7 fixes both the case and the server bit, so each slot belongs to exactly one
  // origin.
  std::string& baseline = baselines[data[0] & 7];
  if (baseline.empty()) {
    RAS1_Capture quiet;
    zor::framework::sendCommand(node, std::nullopt, "ZR:StopAppSvr u p");
    for (const auto& record : quiet.records()) baseline += record.text + "\n";
    // The starred word, the node name and all of the harmless trace are kept, so a password
    // matching any of them is not counted as a leak.
    baseline += zortest::decodeDumps(quiet.records()) + "\n" + zor::framework::agentNodeName() + "\n********";
    w.manager.clear();
  }
  RAS1_Capture capture;
  const auto answer = zor::framework::sendCommand(node, std::nullopt, text);
  if (answer.outcome != zor::framework::Outcome::ok) std::abort();
  if (answer.message != "TYPE=ATR;ATTR=ZORCOMND.RESULT;ENUM=" + std::to_string(enumeratedResult(answer.result)) + ";~")
    std::abort();
  if (capture.contains("without finishing the command")) std::abort();

  // The command word and tokens as the callback reads them: after the
  // conversion to the local code page, which may replace invalid bytes.
  std::string command = ZORUTF8Handler(text).convertToLocalString();
  const std::size_t last = command.find_last_not_of(' ');
  command.erase(last == std::string::npos ? 0 : last + 1);
  if (command.compare(0, 3, "ZR:") == 0) command.erase(0, 3);
  const std::vector<std::string> tokens = tokensOf(command);
  const std::string word = tokens.empty() ? std::string() : tokens[0];
  // strcasecmp makes "stopappsvr" count as a script word too.
  const bool script = strcasecmp(word.c_str(), "StartAppSvr") == 0 || strcasecmp(word.c_str(), "StopAppSvr") == 0 ||
                      strcasecmp(word.c_str(), "CycleAppSvr") == 0;
  const auto queued = w.manager.queued();
  if (!queued.empty() && !script) std::abort();
  const std::set<std::string> whole(tokens.begin(), tokens.end());
  const std::string dumped = zortest::decodeDumps(capture.records());
  for (const auto& q : queued) {
    // A queued entry with more than one word must have five: the user at index 2 and the password
    // at index 4, both taken whole from the command's tokens.
    if (q.words.size() == 1) continue;
    if (q.words.size() != 5) std::abort();
    const std::string& user = q.words[2];
    const std::string& password = q.words[4];
    if (!whole.count(user) || !whole.count(password)) std::abort();
    // A trace or dump hit counts only for a password of at least six bytes that appears once in
    // both texts and not in the baseline, so it cannot have come from other text.
    if (password.size() >= 6 && occurrences(command, password) == 1 && occurrences(text, password) == 1 &&
        baseline.find(password) == std::string::npos)
      for (const auto& record : capture.records())
        if (record.text.find(password) != std::string::npos || dumped.find(password) != std::string::npos)
          std::abort();
  }
  return 0;
}
