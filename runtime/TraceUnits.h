// Trace unit names of the runtime, in one place: each source file
// declares its unit from here, and tests set flags and pick lines by them.
#pragma once

namespace ZORTraceUnit {
inline constexpr const char* EventMutex = "ZORCEVMX";     // ZOREvent, ZORMutex
inline constexpr const char* Exception = "ZORCEXCP";      // ZORException, recovery elements, guards
inline constexpr const char* Thread = "ZORCTHED";         // ZORThread
inline constexpr const char* ThreadTable = "ZORCTHTB";    // ZORThreadTable
inline constexpr const char* Recoverable = "ZORCRECT";    // ZORRecoverableThread, internal trace
inline constexpr const char* Environment = "ZORCAGFR";    // ZORAgentEnvironment
inline constexpr const char* Lock = "ZORCLOCK";           // ZORLock
inline constexpr const char* AgentLog = "ZORCALOG";       // ZOR_Log, ZOR_Agent_Log, catalogue
inline constexpr const char* LogMessages = "ZORCALOG";    // ZOR_Agent_Log_Messages
inline constexpr const char* ProductEvents = "ZORCPEVC";  // ZORProductEventCollector, records
inline constexpr const char* ComponentTrace = "ZORCCTRC"; // ZORComponentTrace
inline constexpr const char* Tasks = "ZORCASTA";          // ZORAsynchronousTask, ZORServiceTask
inline constexpr const char* HouseKeeper = "zorchoke";    // ZORHouseKeeper
inline constexpr const char* ThreadManager = "ZORCTHMG";  // ZORThreadManager
}  // namespace ZORTraceUnit
