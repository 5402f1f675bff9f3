/*
 * Builds polls through ZORKeyedRequest's key setters and maps a sample type to its poll-mask bit.
 * The group table is expanded at compile time into an array indexed by sample type. That makes
 * getPollType one bounds check and one read.
 */
#include "transport/PollRequest.h"

#include <array>
#include <cstdint>

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCPOLL"};

namespace {

// Sample types that share one poll-mask bit.
struct PollGroup {
  // An inclusive range of sample types: {31, 36} covers six types.
  int first;
  int last;
  std::uint64_t bit;
};

// The request-data bit stands for every workload, configuration and
// property type; 75 sits below 74 as the collectors have it.
constexpr PollGroup PollGroups[] = {
    {1, 1, 0x1},
    {2, 2, 0x2},
    {3, 3, 0x4},
    {4, 4, 0x8},
    {5, 5, 0x10},
    {6, 6, 0x20},
    {7, 7, 0x40},
    {8, 8, 0x80},
    {9, 9, 0x100},
    {10, 10, 0x200},
    {14, 14, 0x2000},
    {53, 54, 0x2000},
    {17, 17, 0x40000},
    {18, 18, 0x80000},
    {31, 36, 0x100000},
    {39, 47, 0x100000},
    {55, 55, 0x100000},
    {66, 66, 0x100000},
    {76, 76, 0x100000},
    {62, 62, 0x2000000},
    {67, 67, 0x4000000},
    {68, 68, 0x8000000},
    {69, 69, 0x10000000},
    {70, 70, 0x20000000},
    {71, 71, 0x40000000},
    {72, 72, 0x80000000},
    {73, 73, 0x100000000},
    {75, 75, 0x200000000},
    {74, 74, 0x400000000},
    {77, 77, 0x40000000000},
    {78, 78, 0x80000000000},
    {79, 79, 0x100000000000},
    {80, 80, 0x200000000000},
};

// The last index of the bit array; getPollType answers 0 for any type above it.
constexpr int HighestPolledType = 80;

// Types that no group covers, such as 11 to 13, stay 0. Several groups may share a bit: types 14,
// 53 and 54 all map to 0x2000.
constexpr std::array<std::uint64_t, HighestPolledType + 1> makePollBits() {
  std::array<std::uint64_t, HighestPolledType + 1> bits{};
  for (const PollGroup& g : PollGroups)
    for (int type = g.first; type <= g.last; ++type) bits[static_cast<std::size_t>(type)] = g.bit;
  return bits;
}

constexpr auto PollBits = makePollBits();

}  // namespace

ZORPollRequest::ZORPollRequest() = default;

ZORPollRequest::ZORPollRequest(long long pollMask, const char* q1, const char* q2, const char* q3,
                               const char* q4, const char* q5, const char* q6, int qualifierNumber) {
  setNumber(PollMaskKey, pollMask);
  // The qualifiers go to consecutive keys, q1 to key 6 through q6 to key 11.
  const char* qualifiers[] = {q1, q2, q3, q4, q5, q6};
  int key = FirstQualifierKey;
  for (const char* q : qualifiers) setText(key++, q);
  // Key 2 is Signed32, so only the low 32 bits of the qualifier number are kept.
  setNumber(QualifierNumberKey, qualifierNumber);
}

ZORPollRequest::ZORPollRequest(const ZORPollRequest& other) = default;

ZORPollRequest& ZORPollRequest::operator=(const ZORPollRequest& other) = default;

ZORPollRequest::~ZORPollRequest() = default;

ZORPollRequest* ZORPollRequest::clone() const { return new ZORPollRequest(*this); }

long long ZORPollRequest::getPollType(ZORSample::SampleType sampleType) {
  // Negative types and types above 80 are turned away before the array is indexed.
  if (sampleType < 0 || sampleType > HighestPolledType) return 0;
  return static_cast<long long>(PollBits[static_cast<std::size_t>(sampleType)]);
}
