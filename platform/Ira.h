// The framework's agent-library calls the server model makes: the subsystem
// id and the subnode list. The framework keeps subnodes in registration order;
// tests read every call's arguments and can make the next call fail.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

void IRA_SetSubsystemId(const char* id);
// The id set at start-up, or "" when none was set.
std::string IRA_GetSubsystemId();

struct IRA_SubnodeEntry {
  std::string name;
  std::string product;
  std::string version;
};

// The registered subnodes, in registration order.
std::vector<IRA_SubnodeEntry> IRA_RegisteredSubnodes();

unsigned long IRA_Subnode_Register_nAff(const char* subnode, const char* product,
                                        const char* version, int kind, const char* affinity,
                                        const char* featureAffinity);
unsigned long IRA_Subnode_Deregister(const char* subnode);
unsigned long IRA_Subnode_SendRequest();

class CtiraAutomationCapsule;

// Registration at start-up: each value is kept and traced.
void IRA_SetAffinity(const char* affinity);
void IRA_SetCurrency(int kind, int value);
void IRA_RegisterAgentLoader(unsigned long (*loader)());
// Writes the build's version text into buffer: at most size - 1 bytes, then
// a terminating zero; nothing when size < 1.
void IRA_SetVersionUsingProduct(const char* product, char* buffer, int size);
// One callback gets every take-action command, whatever its text begins with.
void IRA_RegisterCommandCallback(const char* prefix, long (*callback)(CtiraAutomationCapsule*));

// Asks bexmain to return. Async-signal-safe: it sets a flag and writes to an
// eventfd. One made before bexmain starts makes it return at once.
void IRA_Shutdown(int reason);

// The framework's main loop: serves the operator endpoint, runs the agent
// loader once and returns 0 after IRA_Shutdown; non-zero when the endpoint
// cannot bind. IRA_Shutdown closes every connection at once; an operator call
// still running then (a rows request waiting for a collector) is not waited
// for, and its answer goes nowhere.
int bexmain(int argc, char** argv);

// Waits for the operator calls bexmain left running, then lets commands and
// event waits start again. The agent's stop calls it once its collectors are
// let go, before its servers are destroyed; nothing while bexmain serves.
void IRA_JoinOperatorWorkers();

// The port the operator endpoint listens on (0 while it does not).
int IRA_OperatorPort();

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

// The subnode calls, oldest first: the last IRA_kMaxRecordedCalls of them.
inline constexpr std::size_t IRA_kMaxRecordedCalls = 1024;
std::vector<IRA_SubnodeCall> IRA_TestSubnodeCalls();
std::vector<IRA_SubnodeEntry> IRA_TestSubnodes();
// The next subnode call (of any kind) answers status and changes nothing.
void IRA_TestFailNextSubnodeCall(unsigned long status);
// Forgets the subnodes, the recorded calls, a pending failure, the subsystem
// id and a shutdown requested while no bexmain ran.
void IRA_TestReset();
// Forgets a shutdown requested while no bexmain ran: one left by an earlier
// test in the process would make the next bexmain return at once.
void IRA_TestForgetShutdown();
// The operator endpoint's budget for answers waiting to be written (0: the
// usual one), and the bytes it holds now.
void IRA_TestAnswerBudget(std::size_t bytes);
std::size_t IRA_TestAnswerBytes();
// Writes the operator endpoint's failure count held back for the minute now.
void IRA_TestFlushOperatorFailures();

struct IRA_Registration {
  std::vector<std::string> affinities;
  std::vector<std::pair<int, int>> currencies;
  std::string versionProduct;
  std::string commandPrefix;
  bool loaderRegistered = false;
  bool callbackRegistered = false;
};
IRA_Registration IRA_TestRegistration();
// Forgets the loader and the command callback.
void IRA_TestResetCallbacks();
