// The agent messages as data: one row per message (number, severity,
// parameter count and types) and the built-in English texts indexed by the
// message number. Both are read-only and shared by every thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// How a message's parameter is turned into text.
enum ZORMsgParmType : std::int32_t { ZORMsgString = 0, ZORMsgNumber = 1, ZORMsgHex = 2 };

// Thirteen 32-bit integers. Types beyond the count are 0.
struct ZORMsgTableRow {
  std::int32_t number;          // 1 to 154
  std::int32_t severity;        // 0 informational, 1 warning, 2 error, 3 severe
  std::int32_t parameterCount;  // at most AgentMessageMaxParameters
  std::int32_t types[10];       // ZORMsgParmType of parameter 1 to 10
};

inline constexpr int AgentMessageTableSize = 62;
inline constexpr int AgentMessageTextSlots = 155;  // indexed by number; slot 0 holds none
inline constexpr int AgentMessageMaxParameters = 10;

extern const std::array<ZORMsgTableRow, AgentMessageTableSize> ZORMsgTable;

// Every slot without a message holds "". A text begins with the message id
// ("ZORA0017I"), one blank and the message; "{0}" to "{9}" are placeholders
// and "''" stands for one apostrophe.
extern const std::array<const char*, AgentMessageTextSlots> zorenu;

// The row of a message number, rows scanned in order; null without one.
const ZORMsgTableRow* ZORFindMessageRow(int number);

// Entry number of a text table, "" when the number lies outside it or the
// entry is null: callers hand tables with their size, never a bare pointer.
const char* ZORBuiltInText(std::span<const char* const> table, int number);

// 'I', 'W', 'E' or 'S' for severity 0 to 3, else a blank.
char ZORSeverityLetter(int severity);
