// The columns of the sampled tables that are more than one key read as it
// is: pure functions of the values they combine, so that they can be checked
// and fuzzed without a server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appserver/ShortNameList.h"
#include "platform/Trace.h"
#include "transport/KeyedHash.h"

namespace zor::agents {

// A rate scaled up to the full request volume from a capture percentage: as
// read when the percentage is not strictly between 0 and 100 or the rate is
// absent (-1); otherwise rate x 100 / percent, formed exactly and truncated
// toward zero, low 32 bits kept.
std::int32_t scaledRate(std::int32_t rate, int capturePercent);

// The sum of stored 32-bit columns, wrapping as the columns do.
std::int32_t wrappingSum(std::int32_t a, std::int32_t b, std::int32_t c);

// The long names one answer has shown, with their numbers: no two names of
// the answer share a number. A name listed before the answer's first long
// name and carried still has held its number all through the answer, so no
// row can have shown that number for another: it is only noted. Any other
// name can meet a number that changed hands between two rows (the first
// name's last resource went, a new name took the number), or a number
// shown for a name no stored resource carries, which the next new name
// takes: such a name is shown, for the rest of the answer, with a number no
// listed name holds and no row showed.
class ShortNamesShown {
 public:
  // The number the answer shows the long name with; first is set when the
  // list showed it for the first time since it was listed.
  std::uint32_t numberOf(std::string_view name, ZORShortNameList& list, bool& first);

 private:
  bool shown(std::uint32_t number) const {
    return number / 64 < shown_.size() && (shown_[number / 64] >> (number % 64) & 1) != 0;
  }
  void markShown(std::uint32_t number);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return ZORKeyedHash::hash(name); }
  };
  bool started_ = false;
  std::uint64_t start_ = 0;            // the list's listings at the first long name
  std::vector<std::uint64_t> shown_;   // bit n: a row showed number n
  // The names listed since the start or carried by none, with the numbers
  // the answer gave them.
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> others_;
  std::uint32_t nextFree_ = 0;         // below it, no number is free for a name moved aside
};

// The short name of a pool name: the name itself within limit bytes (or
// without a list), else its head and the number the answer shows it with
// (traced under the unit's detail flag with the label the first time the
// list shows it).
std::string shortNameFor(std::string_view name, ZORShortNameList* list, std::size_t limit, RAS1_Unit* unit,
                         const char* traceLabel, ShortNamesShown& shown);

// "<queue manager>/<queue>", both uncut.
std::string queueFullName(std::string_view queueManager, std::string_view queue);

}  // namespace zor::agents

namespace zor::agents {

// The short name of a workload: the name alone for type 1, else
// "<name>,<detail>", each part shortened with "..." (the name losing its head,
// the detail its tail) so that the whole fits maxLength bytes. A share below
// 3 bytes is cut without "..."; a maxLength below 1 gives "".
std::string createWorkloadName(std::string_view name, std::string_view detail, long long type, int maxLength);

// An average over the count stored in c7: -1 when either is absent, 0 for a
// zero count, else the truncated quotient's low 32 bits.
std::int32_t averageOverCount(long long total, std::int32_t count);

// Per mille of the request's time spent in an activity: 1000 x time / V when
// V >= 1 and time > 0; else 0 for no time and -1 otherwise.
std::int32_t perMilleOfTime(std::int32_t totalTime, long long requestTime);

// Requests per 100 seconds: 100 x count / interval, 0 for a zero interval.
std::int32_t requestRate(long long count, std::int32_t interval);

// The built-in name of activity types 1 to 13; "" for any other type.
const char* builtInActivityTypeName(long long type);

// "<activity type name>,<short workload name>" within 31 bytes of names.
std::string activityShortName(std::string_view typeName, std::string_view activityName,
                              std::string_view activityDetail, long long activityType);

}  // namespace zor::agents

namespace zor::agents {

// The allocation-failure totals in 32-bit two's complement.
struct AllocationTotals {
  std::int32_t used;
  std::int32_t available;
  std::int32_t freed;
};
// mainAvail..wildTotal: keys 1066 to 1069; freed and expanded: the stored
// byte_freed and exp_heap columns. Servers of the "hxs61" platform count the
// expansion and the freed bytes differently.
AllocationTotals allocationTotals(std::string_view platform, std::int32_t mainAvail, std::int32_t mainTotal,
                                  std::int32_t wildAvail, std::int32_t wildTotal, std::int32_t freed,
                                  std::int32_t expanded);

// a - b in 32-bit two's complement.
std::int32_t wrappingDifference(std::int32_t a, std::int32_t b);

// The 16-byte time of a collection cycle: sixteen "0"s for 0, else the
// converted time, blanks when it cannot be written.
void putCycleTime(char* field16, long long javaMillis);

}  // namespace zor::agents

namespace zor::agents {

// One row of the mail queues: part 0..7 is queue part + 1 with its four
// values (ready, unprocessed, retry, dead) from values[4 x part ...]; part 8
// is the total row, queue 99, each sum or -1 when it is negative. Every value
// given out is added to its running sum, wrapping in 32 bits.
struct QueueRowValues {
  std::int32_t queue;
  std::int32_t values[4];
};
QueueRowValues queueRowValues(const std::array<std::int32_t, 32>& values, std::array<std::int32_t, 4>& sums, int part);

}  // namespace zor::agents
