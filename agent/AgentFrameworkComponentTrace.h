// The agent's framework component trace: the most recent table requests,
// each entry naming its table and holding the request's filter values and
// (a bounded number of) the rows it emitted.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/ComponentTrace.h"

class ZORAgentFrameworkComponentTrace : public ZORComponentTrace {
 public:
  static constexpr int DefaultMaximumEntries = 50;

  explicit ZORAgentFrameworkComponentTrace(int maximumEntries = DefaultMaximumEntries)
      : ZORComponentTrace(maximumEntries) {}
  std::string getTraceTitle() const override;
};

class ZORAgentFrameworkComponentTraceEntry : public ZORComponentTraceEntry {
 public:
  // Rows beyond this many are counted, not copied: 50 entries of a large
  // request would otherwise hold gigabytes.
  static constexpr std::size_t MaxRowArguments = 100;

  explicit ZORAgentFrameworkComponentTraceEntry(const char* tableName) : tableName_(tableName ? tableName : "") {}

  std::string getTraceEntryType() const override;
  const std::string& getTableName() const { return tableName_; }

  // Adds the row as an "Add data value" argument while fewer than
  // MaxRowArguments were added, else counts it.
  void addRowValue(const void* row, int length);
  // Adds one argument giving how many rows were left out, when any were.
  void finishRows();
  std::size_t rowsLeftOut() const { return rowsLeftOut_; }

 private:
  std::string tableName_;
  std::size_t rowArguments_ = 0;
  std::size_t rowsLeftOut_ = 0;
};
