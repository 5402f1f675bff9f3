// The framework's agent-library calls the server model makes: the subsystem
// id and the subnode list. The framework keeps subnodes in registration order;
// tests read every call's arguments and can make the next call fail.
#pragma once

#include <string>
#include <vector>

void IRA_SetSubsystemId(const char* id);
// The id set at start-up, or "" when none was set.
std::string IRA_GetSubsystemId();

unsigned long IRA_Subnode_Register_nAff(const char* subnode, const char* product,
                                        const char* version, int kind, const char* affinity,
                                        const char* featureAffinity);
unsigned long IRA_Subnode_Deregister(const char* subnode);
unsigned long IRA_Subnode_SendRequest();

// ---- For tests ---------------------------------------------------------------
struct IRA_SubnodeCall {
  std::string call;  // "register", "deregister" or "sendrequest"
  std::string subnode;
  std::string product;
  std::string version;
  int kind = 0;
  std::string affinity;
  std::string featureAffinity;
};

struct IRA_SubnodeEntry {
  std::string name;
  std::string product;
  std::string version;
};

std::vector<IRA_SubnodeCall> IRA_TestSubnodeCalls();
std::vector<IRA_SubnodeEntry> IRA_TestSubnodes();
// The next subnode call (of any kind) answers status and changes nothing.
void IRA_TestFailNextSubnodeCall(unsigned long status);
// Forgets the subnodes, the recorded calls, a pending failure and the subsystem id.
void IRA_TestReset();
