/*
 * Keeps the agent messages in a single constexpr list and builds two tables from it at compile
 * time. ZORMsgTable gets one row per entry in list order, and zorenu gets the texts indexed by
 * message number. static_asserts check that every row is consistent with its own text, so a
 * mismatched edit fails to compile. At run time, ZORFindMessageRow scans the rows, ZORBuiltInText
 * reads a text table within its bounds, and ZORSeverityLetter maps a severity to its id letter.
 */
#include "runtime/MsgTable.h"

#include <cstddef>
#include <initializer_list>

namespace {

// Parameter types in order; the count is the length of the list.
struct Parms {
  std::int32_t count = 0;
  std::int32_t types[AgentMessageMaxParameters] = {};

  constexpr Parms() = default;
  // Counts every listed type but stores only the first AgentMessageMaxParameters. A row with
  // eleven types therefore gets count 11 and fails the static_assert at compile time, without
  // writing outside types.
  constexpr Parms(std::initializer_list<std::int32_t> list) {
    for (std::int32_t type : list) {
      if (count < AgentMessageMaxParameters) types[count] = type;
      ++count;
    }
  }
};

struct Message {
  std::int32_t number;
  std::int32_t severity;
  Parms parms;
  const char* text;
};

// One-letter aliases keep the rows of the list short.
constexpr std::int32_t S = ZORMsgString;
constexpr std::int32_t N = ZORMsgNumber;
constexpr std::int32_t H = ZORMsgHex;

// The one list the row table and the text table are built from. 124 stands
// before 123 as it always has: lookup is by number.
// clang-format off
constexpr Message kMessages[] = {
    {1, 0, {}, "ZORA0001I Vantrell for Halcyrion monitoring agent startup complete."},
    {2, 2, {S, S, S}, "ZORA0002E {0} exception caught in {1} {2}."},
    {3, 2, {N, S, N}, "ZORA0003E Environmental error {0} caught in {1} rc = {2}."},
    {5, 2, {H}, "ZORA0005E Exception address {0}."},
    {6, 2, {H}, "ZORA0006E Windows exception address {0}."},
    {7, 0, {S, S}, "ZORA0007I Application server {0} discovered.  Status = {1}."},
    {8, 0, {S}, "ZORA0008I Background RVD monitor started for application server {0}."},
    {9, 0, {S}, "ZORA0009I Background RVD monitor stopping for application server {0}."},
    {10, 0, {S}, "ZORA0010I Background collector session monitor started for application server {0}."},
    {11, 0, {S}, "ZORA0011I Background collector session monitor stopping for application server {0}."},
    {12, 0, {S}, "ZORA0012I Collector session started for application server {0}."},
    {15, 2, {S, S}, "ZORA0015E Error {0} received on socket interface for application server {1}."},
    {16, 2, {S}, "ZORA0016E Socket interface for application server {0} shut down."},
    {17, 0, {S}, "ZORA0017I Application server {0} is now active."},
    {18, 0, {S}, "ZORA0018I Application server {0} is no longer active."},
    {30, 2, {S, S}, "ZORA0030E Function {0} failed. Details={1}."},
    {34, 1, {N, S, N}, "ZORA0034W Invalid StatisticInterval configuration value {0} for application server {1}.  Default value {2} used."},
    {36, 1, {N, S, N}, "ZORA0036W Invalid CollectorSessionSampleInterval configuration value {0} for application server {1}.  Default value {2} used."},
    {38, 1, {N, S, N}, "ZORA0038W Invalid LogScanInterval configuration value {0} for application server {1}.  Default value {2} used."},
    {39, 1, {N, S, N}, "ZORA0039E Invalid RetainLogFileEvents configuration value {0} for application server {1}.  Default value {2} used."},
    {55, 1, {S, S, S}, "ZORA0055W {0} exception caught in {1} {2}."},
    {56, 0, {S, S, S}, "ZORA0056I {0} exception caught in {1} {2}."},
    {61, 2, {S, N}, "ZORA0061E Logstream collection error for logstream {0} - RC = {1}.  Collection terminated."},
    {64, 2, {S, S}, "ZORA0064E Default request data collection failed for AppServer {0} Reason: {1}."},
    {65, 0, {S, N, N}, "ZORA0065I Started collecting request data for {0} Level={1} Capture Percent={2}"},
    {66, 0, {S}, "ZORA0066I Stopped collecting request data for {0}"},
    {67, 0, {S}, "ZORA0067I Started collecting resource data for {0}"},
    {68, 0, {S}, "ZORA0068I Stopped collecting resource data for {0}"},
    {71, 0, {S, S}, "ZORA0071I Take Action command {0} completed successfully for application server {1}."},
    {72, 2, {S, S, S}, "ZORA0072E Take Action command {0} failed for application server {1} - Reason: {2}."},
    {73, 2, {S, N, N, S, S}, "ZORA0073E Failed to start collecting request data for {0} Level={1} Capture Percent={2} with Reason: {3} {4}."},
    {79, 2, {S, S, S, S}, "ZORA0079E Socket error detected.  Function={0}  ConnectionName={1}  Reason={2}  Details={3}."},
    {84, 2, {S, N}, "ZORA0084E Unable to open server IP port {0}.  Incoming connections from application server regions will not be received.  Agent will retry in {1} seconds."},
    {99, 1, {S, S}, "ZORA0099W Historical data not being collected for sample type {0} on application server {1}."},
    {120, 2, {S, S}, "ZORA0120E No verbose gc output log file was specified for application server {0}. RC - {1}."},
    {121, 2, {S, S}, "ZORA0121E Verbose GC data collection request failed for AppServer {0} Reason: {1}."},
    {122, 0, {S}, "ZORA0122I Started collecting verbose gc data for application server {0}."},
    {124, 0, {S}, "ZORA0124I Verbose GC stopped for application server {0}."},
    {123, 2, {S, S, S}, "ZORA0123E Failed to start collecting verbose gc data for {0} with Reason: {1} {2}."},
    {126, 2, {S, S}, "ZORA0126E Unable to accept new socket client from AppServer {0}.  Reason: {1}."},
    {128, 0, {S, N}, "ZORA0128I RVD Client for HXSHOME {0} is now initialized.  Token = {1}."},
    {134, 2, {S}, "ZORA0134E Request for RVD data timed out for RVD {0}."},
    {135, 2, {S, S}, "ZORA0135E Bad return code {0} received for request to RVD {1}."},
    {136, 2, {S, S}, "ZORA0136E Socket error {0} occurred on connection to remote RVD JVM {1}."},
    {137, 2, {S, S, S}, "ZORA0137E Bad return code {0} attempting to create resource manager on {1}.  Details={2}."},
    {138, 2, {S}, "ZORA0138W Timeout waiting for initialization of remote resource manager for app server {0}."},
    {139, 2, {}, "ZORA0139E Exception Access Violation"},
    {140, 2, {}, "ZORA0140E Exception Breakpoint"},
    {141, 2, {}, "ZORA0141E Exception Datatype Misalignment"},
    {142, 2, {}, "ZORA0142E Exception Single Step"},
    {143, 2, {}, "ZORA0143E Exception Array Bounds Exceeded"},
    {144, 2, {}, "ZORA0144E Exception Floating point operand is denormal"},
    {145, 2, {}, "ZORA0145E Exception Floating point divide by zero attempted"},
    {146, 2, {}, "ZORA0146E Exception Inexact floating point result"},
    {147, 2, {}, "ZORA0147E Exception Invalid floating point operation"},
    {148, 2, {}, "ZORA0148E Exception Floating point overflow"},
    {149, 2, {}, "ZORA0149E Exception Floating point stack overflow"},
    {150, 2, {}, "ZORA0150E Exception Floating point underflow"},
    {151, 2, {}, "ZORA0151E Exception Divide by zero"},
    {152, 2, {}, "ZORA0152E Exception Integer overflow"},
    {153, 2, {}, "ZORA0153E Exception Privileged instruction"},
    {154, 2, {}, "ZORA0154E Exception Noncontinuable exception"},
};
// clang-format on

constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

// Row i is kMessages[i], so rows keep list order; 124 comes before 123 in the table too. All ten
// types are copied, including the zeros past the count.
constexpr auto buildRows() {
  std::array<ZORMsgTableRow, AgentMessageTableSize> rows{};
  for (int i = 0; i < kMessageCount && i < AgentMessageTableSize; ++i) {
    const Message& m = kMessages[i];
    rows[i].number = m.number;
    rows[i].severity = m.severity;
    rows[i].parameterCount = m.parms.count;
    for (int k = 0; k < AgentMessageMaxParameters; ++k) rows[i].types[k] = m.parms.types[k];
  }
  return rows;
}

constexpr auto buildTexts() {
  std::array<const char*, AgentMessageTextSlots> texts{};
  // Every slot starts as "". For example, slot 4 has no message and stays "" rather than null.
  for (const char*& text : texts) text = "";
  for (const Message& m : kMessages)
    if (m.number >= 0 && m.number < AgentMessageTextSlots) texts[m.number] = m.text;
  return texts;
}

// ---- Compile-time checks of the list -----------------------------------------

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "ZORA", the number in four digits, a severity letter and one blank.
constexpr bool beginsWithItsId(const Message& m) {
  // Each test stops at the first mismatch, so a short text fails on its '\0' before later bytes
  // are read.
  const char* t = m.text;
  if (t[0] != 'Z' || t[1] != 'O' || t[2] != 'R' || t[3] != 'A') return false;
  int number = 0;
  for (int i = 4; i < 8; ++i) {
    if (!isDigit(t[i])) return false;
    // Builds the decimal value of the four digits. For example, "ZORA0017I " gives 17, which must
    // equal the row's number.
    number = number * 10 + (t[i] - '0');
  }
  const char letter = t[8];
  return number == m.number && (letter == 'I' || letter == 'W' || letter == 'E' || letter == 'S') &&
         t[9] == ' ';
}

// The id's letter says the row's severity, except where the product event has
// always carried another one: 39 is a warning, 138 an error.
constexpr bool letterMatchesSeverity(const Message& m) {
  // These two rows are the only ones allowed a letter that differs from the severity.
  if (m.number == 39) return m.severity == 1 && m.text[8] == 'E';
  if (m.number == 138) return m.severity == 2 && m.text[8] == 'W';
  constexpr char letters[] = {'I', 'W', 'E', 'S'};
  // The range test runs before the index, so letters is never read out of bounds.
  return m.severity >= 0 && m.severity <= 3 && m.text[8] == letters[m.severity];
}

// Every placeholder "{k}" names a parameter of the row, and every parameter
// has its placeholder.
constexpr bool placeholdersMatchCount(const Message& m) {
  // A placeholder has a single digit, so k is 0 to 9 and fits used. Text like "{12}" is not
  // treated as a placeholder.
  bool used[10] = {};
  for (const char* p = m.text; p[0] != '\0'; ++p) {
    if (p[0] == '{' && isDigit(p[1]) && p[2] == '}') {
      const int k = p[1] - '0';
      if (k >= m.parms.count) return false;
      used[k] = true;
    }
  }
  // For example, row 73 has five parameters, so {0} to {4} must all appear in its text.
  for (int k = 0; k < m.parms.count && k < 10; ++k)
    if (!used[k]) return false;
  return true;
}

constexpr bool typesAreKnown(const Message& m) {
  for (int k = 0; k < AgentMessageMaxParameters; ++k) {
    const std::int32_t type = m.parms.types[k];
    // Types within the count must be string, number or hex. Slots past it must be 0, which Parms
    // zero-initialises.
    if (k < m.parms.count ? (type < S || type > H) : type != 0) return false;
  }
  return true;
}

// A quadratic pair check, run only at compile time over the list.
constexpr bool numbersAreUnique() {
  for (int i = 0; i < kMessageCount; ++i)
    for (int j = i + 1; j < kMessageCount; ++j)
      if (kMessages[i].number == kMessages[j].number) return false;
  return true;
}

// Takes a plain function pointer; the captureless lambdas below convert to it.
constexpr bool everyMessage(bool (*check)(const Message&)) {
  for (const Message& m : kMessages)
    if (!check(m)) return false;
  return true;
}

// The table size in the header must equal the list length exactly, so no row is left zero-filled.
static_assert(kMessageCount == AgentMessageTableSize, "one row per agent message");
static_assert(numbersAreUnique(), "a message number has one row");
static_assert(everyMessage([](const Message& m) {
                return m.number >= 1 && m.number < AgentMessageTextSlots;
              }),
              "numbers run from 1 to 154");
static_assert(everyMessage([](const Message& m) {
                return m.parms.count <= AgentMessageMaxParameters;
              }),
              "at most ten parameters");
static_assert(everyMessage(typesAreKnown), "parameter types are string, number or hex");
static_assert(everyMessage(beginsWithItsId), "each text begins with its id and a blank");
static_assert(everyMessage(letterMatchesSeverity), "severity letters agree with the rows");
static_assert(everyMessage(placeholdersMatchCount), "placeholders agree with the counts");

}  // namespace

constexpr std::array<ZORMsgTableRow, AgentMessageTableSize> ZORMsgTable = buildRows();
constexpr std::array<const char*, AgentMessageTextSlots> zorenu = buildTexts();

// A linear scan over the 62 rows that returns the first match. Numbers are asserted unique, so
// there is at most one match.
const ZORMsgTableRow* ZORFindMessageRow(int number) {
  for (const ZORMsgTableRow& row : ZORMsgTable)
    if (row.number == number) return &row;
  return nullptr;
}

const char* ZORBuiltInText(std::span<const char* const> table, int number) {
  // A negative or too-large number yields "", as does a null entry. For example, 155 on zorenu
  // returns "".
  if (number < 0 || static_cast<std::size_t>(number) >= table.size()) return "";
  const char* text = table[static_cast<std::size_t>(number)];
  return text ? text : "";
}

char ZORSeverityLetter(int severity) {
  switch (severity) {
    case 0:
      return 'I';
    case 1:
      return 'W';
    case 2:
      return 'E';
    case 3:
      return 'S';
    default:
      // Any severity outside 0 to 3 maps to a blank.
      return ' ';
  }
}
