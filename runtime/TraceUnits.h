// Trace unit names of the runtime core, in one place: each source file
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
inline constexpr const char* AgentLog = "ZORCAGLG";       // ZOR_Log, ZOR_Agent_Log
inline constexpr const char* LogMessages = "ZORCAGMS";    // ZOR_Agent_Log_Messages
inline constexpr const char* ProductEvents = "ZORCPREV";  // ZORProductEventCollector
inline constexpr const char* ThreadManager = "ZORCTHMG";  // ZORThreadManager
}  // namespace ZORTraceUnit
