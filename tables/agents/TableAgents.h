// Start-up registration of the table agents: makes each sampled table of
// this folder answer its requests with its own agent.
#pragma once

#include <cstddef>
#include <string>

#include "agent/Agent.h"

// Installs every table agent of this folder; called once by the program
// before the agent is constructed.
void registerTableAgents();

// The parts registerTableAgents is made of.
void installWebTableAgents();
void installAppServerTableAgent();
void installContainerTableAgents();
void installPoolTableAgents();
void installWorkloadTableAgents();
void installGCTableAgents();
void installMailTableAgents();

// The elapsed-time text of the servlet-sessions table's lact_time column.
std::string zorElapsedTimeText(long long milliseconds);

// The servlet table's filter columns and sort keywords, for the filter fuzz target.
const char* const* zorServletFilterColumns();
std::size_t zorServletFilterCount();
const ZORAgent::_KeywordTable* zorServletKeywords();
