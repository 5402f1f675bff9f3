// Start-up registration of the table agents: makes each sampled table of
// this folder answer its requests with its own agent.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "appserver/ApplicationServerBase.h"
#include "transport/Sample.h"

#include "agent/Agent.h"

// Installs every table agent of this folder; called once by the program
// before the agent is constructed.
void registerTableAgents();

// The parts registerTableAgents is made of.
void installWebTableAgents();
void installAppServerTableAgent();
// The product-event, server-status and log-analysis tables, and the log
// files' push.
void installEventTableAgents();

class ZORProductEventCollector;
// Makes every product event the collector accepts a pushed ZORPREV row;
// called once the agent is built, before it serves.
void installProductEventEmitter(ZORProductEventCollector& collector);
void installContainerTableAgents();
void installPoolTableAgents();
void installWorkloadTableAgents();
void installGCTableAgents();
void installMailTableAgents();

// One sampled table's row fill without a request: the columns one sample
// gives, computed ones included (each row of a multi-row sample in turn), for
// the fuzz target and the benchmarks.
struct ZORRowFiller {
  const char* table;
  std::size_t rowBytes;
  int sampleTypes[2];  // the second 0 for a table of one type
  void (*fill)(char* row, const ZORSample& sample, const ZORApplicationServerBase& server,
               std::string_view systemName);
};
// The fills of the container, pool, workload, garbage-collection and mail tables.
std::span<const ZORRowFiller> zorRowFillers();

// The elapsed-time text of the servlet-sessions table's lact_time column.
std::string zorElapsedTimeText(long long milliseconds);

// The servlet table's filter columns and sort keywords, for the filter fuzz target.
const char* const* zorServletFilterColumns();
std::size_t zorServletFilterCount();
const ZORAgent::_KeywordTable* zorServletKeywords();
