#include "platform/Ira.h"

#include <algorithm>
#include <mutex>

#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCIRAF"};

// A leaf: nothing else is taken while it is held.
struct FrameworkState {
  std::mutex mutex;
  std::string subsystemId;
  std::vector<IRA_SubnodeEntry> subnodes;
  std::vector<IRA_SubnodeCall> calls;
  unsigned long failNext = 0;
};

FrameworkState& state() {
  static FrameworkState* s = new FrameworkState;  // never destroyed: used until exit
  return *s;
}

std::string text(const char* s) { return s ? s : ""; }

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

unsigned long IRA_Subnode_Register_nAff(const char* subnode, const char* product,
                                        const char* version, int kind, const char* affinity,
                                        const char* featureAffinity) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back({"register", text(subnode), text(product), text(version), kind,
                     text(affinity), text(featureAffinity)});
  unsigned long status = 0;
  if (takeFailure(s, status)) return status;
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
  s.calls.push_back(call);
  unsigned long status = 0;
  if (takeFailure(s, status)) return status;
  std::erase_if(s.subnodes, [&](const IRA_SubnodeEntry& e) { return e.name == call.subnode; });
  return 0;
}

unsigned long IRA_Subnode_SendRequest() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  IRA_SubnodeCall call;
  call.call = "sendrequest";
  s.calls.push_back(call);
  unsigned long status = 0;
  if (takeFailure(s, status)) return status;
  return 0;
}

std::vector<IRA_SubnodeCall> IRA_TestSubnodeCalls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

std::vector<IRA_SubnodeEntry> IRA_TestSubnodes() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.subnodes;
}

void IRA_TestFailNextSubnodeCall(unsigned long status) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failNext = status;
}

void IRA_TestReset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.subsystemId.clear();
  s.subnodes.clear();
  s.calls.clear();
  s.failNext = 0;
}
