/*
 * Gives a sample type number its display name by binary search over a sorted table, and its
 * data-source code by a linear scan over inclusive ranges. The two tables are independent of each
 * other: a type can have a name yet fall back to the other-source code, or have a source code
 * without a name. Compile-time checks fix the name table's row count and ascending order, which
 * the binary search depends on.
 */
#include "transport/SampleTypes.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// One row of the name table; rows are matched on type alone.
struct TypeName {
  int type;
  const char* name;
};

// Looked up by exact number. Types 59, 60, 62, 81 and 997 are built or used
// but have no display name, so they read "Unknown".
constexpr TypeName TypeNames[] = {
    {1, "Application Server"},
    {2, "Container"},
    {3, "Transaction"},
    {4, "Object Pool"},
    {5, "EJB"},
    {6, "EJB Method"},
    {7, "DB Connection"},
    {8, "Web Application"},
    {9, "Servlet"},
    {10, "Thread"},
    {11, "Method"},
    {12, "Contention"},
    {13, "Heap"},
    {14, "Garbage Collection"},
    {15, "Application Server Event"},
    {16, "ProductEvent"},
    {19, "Application Server RKT Interval Statistics"},
    {20, "Talmor Container"},
    {21, "Talmor Class"},
    {22, "Talmor Method"},
    {23, "J2EE Container"},
    {24, "J2EE Java Bean"},
    {25, "J2EE Method"},
    {31, "Workload Summary"},
    {32, "Workload Detail"},
    {33, "HTTPSession Detail"},
    {34, "DataSource Detail"},
    {35, "MQAccess Detail"},
    {36, "Workload Exceptionl"},
    {37, "MethodSummary"},
    {39, "Application Server Overview"},
    {40, "Application Server Configuration"},
    {41, "JVM Properties"},
    {42, "Application Server Detail Version Info"},
    {43, "JDBC Pool Configuration"},
    {44, "JDBC Pool Counters"},
    {45, "Web Application Configuration"},
    {46, "Servlet Configuration"},
    {47, "HTTP Session Manager Configuration"},
    {48, "Web Container"},
    {49, "Web Application"},
    {50, "Web Servlet"},
    {53, "Garbage Collection Allocation Failure Detail"},
    {54, "Garbage Collection Cycle Detail"},
    {55, "HXS Environment Variables"},
    {66, "PNX Summary"},
    {67, "Cache"},
    {68, "Cache Template"},
    {69, "J2C Connection Pool"},
    {70, "Object Request Broker"},
    {71, "Object Request Broker Interceptor"},
    {72, "Servlet Sessions"},
    {73, "Thread Pool"},
    {74, "Workload Management Client"},
    {75, "Workload Management Server"},
    {76, "Server Request Summary"},
    {77, "Quaystead Mail"},
    {78, "Quaystead IMAP"},
    {79, "Quaystead POP"},
    {80, "Quaystead Mail Queues"},
    {998, "End of samples"},
};

// Pins the row count, so adding or removing a row means changing this number too.
static_assert(std::size(TypeNames) == 61);
// lower_bound in zorSampleTypeInEnglish needs rows in ascending type order; an out-of-order insert
// fails to compile instead of making some lookups miss.
static_assert(std::is_sorted(std::begin(TypeNames), std::end(TypeNames),
                             [](const TypeName& a, const TypeName& b) { return a.type < b.type; }));

// A run of types from first to last, both inclusive; a single type has first equal to last.
struct SourceRange {
  int first;
  int last;
  int source;
};

// The first range that contains the type wins; none of the ranges shown overlap, so the order of
// rows does not change any result.
constexpr SourceRange Sources[] = {
    {1, 9, 0},   {67, 75, 0}, {77, 80, 0},                                    // RVD interface
    {10, 13, 1}, {17, 18, 1}, {37, 37, 1},                                    // profiler
    {31, 36, 2}, {39, 47, 2}, {55, 55, 2}, {62, 62, 2}, {66, 66, 2}, {76, 76, 2},  // workload
    {15, 15, 3},                                                              // server events
    {14, 14, 6}, {53, 54, 6},                                                 // garbage collection
};

// The code for every type outside all ranges, for example 16 or 998.
constexpr int OtherSource = 7;

}  // namespace

// lower_bound stops at the first row whose type is not below the one asked for. Asking for 17
// stops at the row for 19, which does not match, so the result is "Unknown".
const char* zorSampleTypeInEnglish(int type) {
  const auto it = std::lower_bound(std::begin(TypeNames), std::end(TypeNames), type,
                                   [](const TypeName& row, int t) { return row.type < t; });
  return it != std::end(TypeNames) && it->type == type ? it->name : "Unknown";
}

// Type 54 falls in the range 53 to 54 and gives 6; type 19 is in no range and gives OtherSource.
int zorDataSource(int type) {
  for (const SourceRange& r : Sources)
    if (type >= r.first && type <= r.last) return r.source;
  return OtherSource;
}
