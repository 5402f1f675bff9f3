// The columns of the sampled tables that are more than one key read as it
// is: pure functions of the values they combine, so that they can be checked
// and fuzzed without a server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zor::agents {

// A rate scaled up to the full request volume from a capture percentage: as
// read when the percentage is not strictly between 0 and 100 or the rate is
// absent (-1); otherwise rate x 100 / percent, formed exactly and truncated
// toward zero, low 32 bits kept.
std::int32_t scaledRate(std::int32_t rate, int capturePercent);

// The sum of stored 32-bit columns, wrapping as the columns do.
std::int32_t wrappingSum(std::int32_t a, std::int32_t b, std::int32_t c);

// "<queue manager>/<queue>", both uncut.
std::string queueFullName(std::string_view queueManager, std::string_view queue);

}  // namespace zor::agents
