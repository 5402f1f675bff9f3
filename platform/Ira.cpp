/*
 * Holds the framework's process-wide agent state in one mutex-guarded record: the subsystem id,
 * registered subnodes, a bounded log of subnode calls, a one-shot injected failure and what the
 * agent registered (affinities, currencies, version product, loader and command callback). Each
 * subnode call first records itself, then answers any pending injected failure, then does its
 * work, so a failed call still shows in the log. The test functions read copies of that state or
 * reset parts of it, and the framework reads the loader and callback through registeredLoader and
 * registeredCallback.
 */
#include "platform/Ira.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/Framework.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCIRAF"};

// A leaf: nothing else is taken while it is held.
struct FrameworkState {
  std::mutex mutex;
  std::string subsystemId;
  std::vector<IRA_SubnodeEntry> subnodes;
  // The last kMaxRecordedCalls only: every server created and removed adds
  // its calls for the process's life.
  std::deque<IRA_SubnodeCall> calls;
  // A nonzero status the next subnode call answers instead of doing its work; cleared when taken.
  unsigned long failNext = 0;
  // Affinities and currencies are appended on every call, duplicates included.
  IRA_Registration registration;
  zor::framework::AgentLoader loader = nullptr;
  zor::framework::CommandCallback callback = nullptr;
};

// The version text the build reports to the framework.
constexpr char kAgentVersion[] = "01.00.00";

// The longest subnode name accepted, in bytes.
constexpr std::size_t kSubnodeNameBytes = 32;

// Accepts 1 to 32 bytes, each a letter, digit, '$', '#', '_' or ':'. Example: "node 1" is refused
// for its blank; "Node_1" passes.
bool validSubnodeName(const std::string& name) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789$#_:";
  if (name.empty() || name.size() > kSubnodeNameBytes) return false;
  return name.find_first_not_of(alphabet) == std::string::npos;
}

// Control bytes escaped: a refused name may be anything.
std::string printable(const std::string& text) {
  std::string out;
  // At most the first 64 bytes; a byte below 0x20 or from 0x7f up becomes a backslash, x and two
  // hex digits, so a tab prints as \x09, and buf's 8 bytes hold those 4 characters and the
  // terminator.
  for (unsigned char c : text.substr(0, 64)) {
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

FrameworkState& state() {
  static FrameworkState* s = new FrameworkState;  // never destroyed: used until exit
  return *s;
}

// A null pointer becomes the empty string, so a null subnode name is refused as empty.
std::string text(const char* s) { return s ? s : ""; }

// Caller holds the mutex.
void record(FrameworkState& s, IRA_SubnodeCall call) {
  // The oldest call is dropped at the cap, so the log never exceeds IRA_kMaxRecordedCalls.
  if (s.calls.size() >= IRA_kMaxRecordedCalls) s.calls.pop_front();
  s.calls.push_back(std::move(call));
}

// Consumes a pending injected failure; caller holds the mutex.
bool takeFailure(FrameworkState& s, unsigned long& status) {
  if (s.failNext == 0) return false;
  status = s.failNext;
  s.failNext = 0;
  return true;
}

}  // namespace

void IRA_SetSubsystemId(const char* id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.subsystemId = text(id);
}

std::string IRA_GetSubsystemId() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.subsystemId;
}

// Recorded before anything can fail. A known name, matched case-sensitively, has product and
// version replaced in place, keeping registration order; a new one goes last. Answers 1 for an
// invalid name.
unsigned long IRA_Subnode_Register_nAff(const char* subnode, const char* product,
                                        const char* version, int kind, const char* affinity,
                                        const char* featureAffinity) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  record(s, {"register", text(subnode), text(product), text(version), kind, text(affinity),
             text(featureAffinity)});
  unsigned long status = 0;
  if (takeFailure(s, status)) return status;
  if (!validSubnodeName(text(subnode))) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Subnode name \"%s\" refused: empty, over %zu bytes or outside the alphabet",
                  printable(text(subnode)).c_str(), kSubnodeNameBytes);
    return 1;
  }
  auto found = std::find_if(s.subnodes.begin(), s.subnodes.end(),
                            [&](const IRA_SubnodeEntry& e) { return e.name == text(subnode); });
  if (found != s.subnodes.end()) {
    found->product = text(product);
    found->version = text(version);
  } else {
    s.subnodes.push_back({text(subnode), text(product), text(version)});
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Subnode %s registered", text(subnode).c_str());
  return 0;
}

unsigned long IRA_Subnode_Deregister(const char* subnode) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  IRA_SubnodeCall call;
  call.call = "deregister";
  call.subnode = text(subnode);
  record(s, call);
  unsigned long status = 0;
  if (takeFailure(s, status)) return status;
  // Removes every entry of that name; none found answers 1 after a trace line.
  if (std::erase_if(s.subnodes, [&](const IRA_SubnodeEntry& e) { return e.name == call.subnode; }) == 0) {
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Subnode \"%s\" is not registered: not deregistered",
                  printable(call.subnode).c_str());
    return 1;
  }
  return 0;
}

// Only records the call and answers a pending injected failure, if any.
unsigned long IRA_Subnode_SendRequest() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  IRA_SubnodeCall call;
  call.call = "sendrequest";
  record(s, call);
  unsigned long status = 0;
  if (takeFailure(s, status)) return status;
  return 0;
}

std::vector<IRA_SubnodeCall> IRA_TestSubnodeCalls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return {s.calls.begin(), s.calls.end()};
}

std::vector<IRA_SubnodeEntry> IRA_RegisteredSubnodes() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.subnodes;
}

std::vector<IRA_SubnodeEntry> IRA_TestSubnodes() { return IRA_RegisteredSubnodes(); }

void IRA_TestFailNextSubnodeCall(unsigned long status) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failNext = status;
}

// The registration, loader and callback are left; IRA_TestResetCallbacks clears those.
void IRA_TestReset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.subsystemId.clear();
  s.subnodes.clear();
  s.calls.clear();
  s.failNext = 0;
  IRA_TestForgetShutdown();
}

void IRA_SetAffinity(const char* affinity) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.registration.affinities.push_back(text(affinity));
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Affinity %s", text(affinity).c_str());
}

void IRA_SetCurrency(int kind, int value) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.registration.currencies.emplace_back(kind, value);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Currency %d, %d", kind, value);
}

void IRA_RegisterAgentLoader(unsigned long (*loader)()) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.loader = loader;
  s.registration.loaderRegistered = loader != nullptr;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Agent loader %s", loader ? "registered" : "cleared");
}

// The product is stored under the lock and the buffer filled after it. Up to size - 1 bytes of the
// version text are copied and a terminator added, so size 1 gives an empty string; a null buffer
// or size below 1 gets nothing.
void IRA_SetVersionUsingProduct(const char* product, char* buffer, int size) {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.registration.versionProduct = text(product);
  }
  if (buffer && size >= 1) {
    const std::size_t n = std::min(std::strlen(kAgentVersion), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, kAgentVersion, n);
    buffer[n] = '\0';
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Version %s for product %s", kAgentVersion, text(product).c_str());
}

// Replaces any earlier callback and prefix; a null callback marks none registered.
void IRA_RegisterCommandCallback(const char* prefix, long (*callback)(CtiraAutomationCapsule*)) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.callback = callback;
  s.registration.commandPrefix = text(prefix);
  s.registration.callbackRegistered = callback != nullptr;
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Command callback for prefix %s", text(prefix).c_str());
}

IRA_Registration IRA_TestRegistration() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.registration;
}

void IRA_TestResetCallbacks() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.loader = nullptr;
  s.callback = nullptr;
  s.registration = IRA_Registration{};
}

namespace zor::framework {

// Read under the lock; the framework calls the pointer after it is released.
AgentLoader registeredLoader() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.loader;
}

CommandCallback registeredCallback() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.callback;
}

}  // namespace zor::framework
