/*
 * Maps each numeric return code to text. A fixed table indexed by code gives the built-in English
 * text. getDescription looks the code up in the message catalogue under the "ZORR" prefix, passing
 * the built-in text along, and falls back to the key itself when the lookup gives nothing. print
 * traces every code from 0 to NumberOfCodes - 1 twice, first the raw table and then the catalogue
 * results, so the two can be compared in one trace.
 */
#include "runtime/ReturnCode.h"

#include <array>
#include <cstdio>

#include "platform/Trace.h"
#include "runtime/Catalogue.h"
#include "runtime/Utilities.h"

namespace {

// Trace unit for this file's messages; getDescription traces only when its dump flag is set, while
// print traces without checking flags.
RAS1_Unit RAS1_unit{"ZORCRETC"};

// Row i is the text of code i, so the row order is the numbering itself: inserting or removing a
// row shifts every later code. Codes not in use keep an empty row to hold their place. The size is
// fixed at NumberOfCodes, so the table and the enum bound cannot differ in length unnoticed: too
// many rows do not compile, and too few trip the check below.
constexpr std::array<const char*, ZORReturnCode::NumberOfCodes> Descriptions = {
    "OK",  // 0
    "RW Utility library storage allocation failure",  // 1
    "Shutdown due to program exception",  // 2
    "Out of storage condition encountered",  // 3
    "Too many locks acquired by monitoring agent",  // 4
    "An exception was caught",  // 5
    "A deadlock condition was averted",  // 6
    "Unable to locate the application server",  // 7
    "",  // 8
    "Unable to locate requested resource",  // 9
    "The network subsystem is down",  // 10
    "Socket not currently connected to client",  // 11
    "The socket connection has been shut down",  // 12
    "Virtual circuit terminated",  // 13
    "Virtual circuit reset",  // 14
    "A socket error has occurred",  // 15
    "The socket connection has been terminated",  // 16
    "A timeout has occurred on the socket connection",  // 17
    "An invalid response has been received on the socket connection",  // 18
    "Invalid or unsupported data was received on the socket connection",  // 19
    "",  // 20
    "Requested profiling is not currently active - not connected or not collecting",  // 21
    "Permission to create the socket interface was denied",  // 22
    "Unable to open socket - the file description table is full",  // 23
    "Insufficient memory to open socket connection",  // 24
    "Insufficient streams available to open socket connection",  // 25
    "Unable to open socket connection - unsupported protocol",  // 26
    "Socket request interrupted by signal",  // 27
    "Message is too long for the socket connection",  // 28
    "Socket I/O error has occurred",  // 29
    "The socket request has timed out",  // 30
    "Unable to collect RVD data because of a fatal Java exception",  // 31
    "",  // 32
    "Unable to transmit request - socket interface is currently closed",  // 33
    "The RVD collector is currently not active",  // 34
    "The application server has been excluded from monitoring",  // 35
    "A failure has occurred registering the application server subnode with the QTX",  // 36
    "",  // 37
    "",  // 38
    "",  // 39
    "",  // 40
    "The requested application server is not active",  // 41
    "Unable to open requested file",  // 42
    "Unable to start the new process",  // 43
    "Broken pipe",  // 44
    "BEX framework error handling event",  // 45
    "Configuration parameters are missing",  // 46
    "",  // 47
    "",  // 48
    "",  // 49
    "",  // 50
    "",  // 51
    "Invalid TakeAction command",  // 52
    "Application server was not stopped",  // 53
    "",  // 54
    "",  // 55
    "",  // 56
    "",  // 57
    "",  // 58
    "",  // 59
    "",  // 60
    "A recoverable Java exception occurred collecting RVD data",  // 61
    "",  // 62
    "",  // 63
    "",  // 64
    "Profiler data collection stopped due to unexpected class load",  // 65
    "Profiler data collection stopped - failure to locate background environment",  // 66
    "Profiler data collection stopped - cannot locate java.lang.System class",  // 67
    "Profiler data collection stopped - cannot locate getProperties method for java.lang.System class",  // 68
    "Profiler data collection stopped - cannot locate required Java property",  // 69
    "Profiler data collection stopped - Java JIT compiler must be disabled",  // 70
    "KillThread request cannot be processed - another KillThread request is pending",  // 71
    "KillThread request cannot be processed - requested thread id not found",  // 72
    "KillThread request cannot be processed - Java exception occurred",  // 73
    "KillThread request cannot be processed - cannot locate java.lang.Thread class",  // 74
    "KillThread request cannot be processed - cannot locate stop method for java.lang.Thread class",  // 75
    "",  // 76
    "",  // 77
    "",  // 78
    "",  // 79
    "",  // 80
    "",  // 81
    "Profiler cannot run on this Java",  // 82
    "",  // 83
    "",  // 84
    "Unable to start logstream",  // 85
    "Unable to get logstream data",  // 86
    "",  // 87
    "",  // 88
    "",  // 89
    "",  // 90
    "",  // 91
    "",  // 92
    "",  // 93
    "",  // 94
    "",  // 95
    "",  // 96
    "",  // 97
    "",  // 98
    "",  // 99
    "",  // 100
    "",  // 101
    "",  // 102
    "",  // 103
    "The profiler build level is incompatible with the monitoring agent",  // 104
    "The Workload Analysis build level is incompatible with the monitoring agent",  // 105
    "",  // 106
    "",  // 107
    "",  // 108
    "",  // 109
    "",  // 110
    "",  // 111
    "",  // 112
    "",  // 113
    "",  // 114
    "",  // 115
    "Verbose:gc output log file not specified",  // 116
    "Unable to open verbose:gc log file",  // 117
    "Unable to capture verbose:gc messages",  // 118
    "Native library not available for verbose:gc capture",  // 119
    "Unexpected exception collecting verbose:gc data",  // 120
    "",  // 121
    "",  // 122
    "",  // 123
    "",  // 124
    "",  // 125
    "",  // 126
    "",  // 127
    "",  // 128
    "",  // 129
    "",  // 130
    "",  // 131
    "",  // 132
    "",  // 133
    "Agent build level is downlevel from Workload Analysis",  // 134
    "",  // 135
    "",  // 136
    "Timeout Waiting For Contact from Remote JVM",  // 137
    "Remote RVD Client Already Exists",  // 138
    "Unexpected Data Received",  // 139
    "Unconnected Remote RVD Client",  // 140
    "Remote JVM Does Not Exist",  // 141
    "Exception caught in remote RVD client",  // 142
    "Fatal caught in remote RVD client",  // 143
    "ClassCastException caught in remote RVD client",  // 144
    "Unresolvable_Method caught in remote RVD client",  // 145
    "IllegalAccessException caught in remote RVD client",  // 146
    "InvocationTargetException caught in remote RVD client",  // 147
    "",  // 148
    "Historical Data Not Collected for this sample type",  // 149
    "",  // 150
    "RVDClient Not Fully Initialized",  // 151
    "RVDClient Token Missing",  // 152
    "RVDClient Token Invalid",  // 153
    "RVD Not Functional",  // 154
    "Invalid DiscoverServers Command",  // 155
    "Unable to create socket subtask",  // 156
    "",  // 157
    "",  // 158
    "",  // 159
    "",  // 160
    "",  // 161
    "",  // 162
    "",  // 163
    "",  // 164
    "Invalid Request Type",  // 165
    "User Not Authenticated",  // 166
    "",  // 167
    "Start is already in process",  // 168
    "Remote RVD Request Timed out",  // 169
    "Remote RVD Request Pending",  // 170
    "Service Task Shutting Down",  // 171
    "",  // 172
    "Not matching ping",  // 173
    "Ping not expected",  // 174
    "Subnode name not unique",  // 175
    "TakeAction command queued for background processing",  // 176
    "Not connected to resource manager for Application Server",  // 177
    "Resource Data Collection Suspended",  // 178
    "Request Data Collection Suspended",  // 179
};

// Guards a short table. If the list ended before row 179, the remaining elements would be null
// pointers, and reading Descriptions[179][0] in a constant expression would not compile. An empty
// string there fails the assertion instead. Either way, the last code must have text.
static_assert(Descriptions[179][0] != '\0', "every code up to 179 has a row");

}  // namespace

// Any code may be passed. Codes in range return their row, which is possibly empty.
const char* ZORReturnCode::builtInText(unsigned code) {
  // Index check against the table size: code 179 gives its row, while code 180 or any larger value
  // gives "" rather than reading past the array.
  return code < Descriptions.size() ? Descriptions[code] : "";
}

// The result is never empty: catalogue text first, and when that is empty the lookup key, so a
// caller always has something to show or log.
std::string ZORReturnCode::getDescription(unsigned code) {
  const char* builtIn = builtInText(code);
  // The built-in text goes to the catalogue lookup along with the prefix and the code; for unused
  // codes and out-of-range codes it is "".
  std::string text = ZORCatalogueText("ZORR", code, builtIn);
  // Any non-empty lookup result is returned as it comes.
  if (!text.empty()) return text;
  char key[32];
  // The key is the prefix plus the code in at least four digits: code 8 gives "ZORR0008", code
  // 12345 gives "ZORR12345". 32 bytes hold the four prefix characters, every digit of a 32-bit
  // unsigned value and the terminator.
  std::snprintf(key, sizeof key, "%s%04u", "ZORR", code);
  // An empty lookup is reported only when dump tracing is on; the key is returned either way.
  if (RAS1_Flags(RAS1_unit) & RAS1_DUMP) RAS1_Printf(RAS1_unit, __LINE__, "Conversion error for %s", key);
  return key;
}

// Makes two passes over every code: the first straight from the table, the second through
// getDescription. Each code therefore appears twice, and a catalogue text that is missing or
// differs shows next to its built-in row.
void ZORReturnCode::print() {
  // Codes run 0 to NumberOfCodes - 1, exactly the table's rows, so no bounds check is needed here;
  // empty rows print as empty text.
  for (unsigned code = 0; code < NumberOfCodes; ++code)
    RAS1_Printf(RAS1_unit, __LINE__, "Internal Messages[%04u]: %s", code, Descriptions[code]);
  // The second pass goes through the catalogue, so each line may show catalogue text, built-in
  // text or the bare key.
  for (unsigned code = 0; code < NumberOfCodes; ++code) {
    // The text is converted with ZORDebug_PrintUTF8 before it is traced.
    const std::string text = getDescription(code);
    RAS1_Printf(RAS1_unit, __LINE__, "NLS2 Messages[%s%04u]: %s", "ZORR", code,
                ZORDebug_PrintUTF8(text.c_str()).c_str());
  }
}
