// The all-tables scenario of the scripted collector: a server that reports a
// sample of every type the container, web, pool, request,
// workload-management, garbage-collection and mail tables read, batch after
// batch. Running counters grow by a fixed step per batch and sample times
// are 60 s apart; interval samples report the same amounts for every
// interval. So from the second batch on every value and every rate the
// tables show is fixed.
// The zor_test_collector program plays it (--scenario all-tables) and the
// tests write out by hand the rows they expect.
#pragma once

#include <string>

#include "tests/support/ScriptedCollector.h"

namespace zortest {

// server1 on platform "hxs70.0.1".
PingFields allTablesPing();

// The one DB pool name longer than a short name (40 bytes).
extern const std::string kAllTablesLongPool;

// Batch k (from 0): sample times startUnixSeconds + 60 k.
Batch allTablesBatch(int k, long long startUnixSeconds);

}  // namespace zortest
