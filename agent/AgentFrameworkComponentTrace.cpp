/*
 * Supplies the component trace's title and entry description, and caps the rows each entry copies.
 * The first MaxRowArguments rows become arguments and later ones are only counted; finishRows
 * records that count once and then resets it.
 */
#include "agent/AgentFrameworkComponentTrace.h"

#include <cstdio>

std::string ZORAgentFrameworkComponentTrace::getTraceTitle() const {
  return "HXS Agent Framework Internal Trace Table Contents";
}

std::string ZORAgentFrameworkComponentTraceEntry::getTraceEntryType() const {
  return "HXS agent framework processing request for table " + tableName_;
}

void ZORAgentFrameworkComponentTraceEntry::addRowValue(const void* row, int length) {
  if (rowArguments_ >= MaxRowArguments) {
    ++rowsLeftOut_;
    return;
  }
  ++rowArguments_;
  newArgument("Add data value", row, length);
}

void ZORAgentFrameworkComponentTraceEntry::finishRows() {
  if (rowsLeftOut_ == 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%zu", rowsLeftOut_);
  newArgument("Add data values not recorded", text, length);
  rowsLeftOut_ = 0;
}
