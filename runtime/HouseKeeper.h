// The background task that ages out resource anchors: at once and then 900
// seconds after each sweep it sweeps data sources 0, 1, 2 and 6 in turn
// through the sweep it was given (the agent controller passes its
// removeObsoleteResourceAnchorsByTime).
#pragma once

#include <array>
#include <functional>

#include "runtime/AsynchronousTask.h"

class ZORHouseKeeper : public ZORAsynchronousTask {
 public:
  // The sample data source swept (ZORSample::DataSource, whose folder lies
  // above this one): 0 resource data, 1 profiler data, 2 workload and server
  // data, 6 garbage collection.
  using Sweep = std::function<void(int dataSource)>;

  static constexpr long SweepIntervalSeconds = 900;
  static constexpr std::array<int, 4> SweptDataSources = {0, 1, 2, 6};

  // An empty sweep sweeps nothing.
  explicit ZORHouseKeeper(Sweep sweep = {});
  // Stops the loop (waiting for the sweep under way) before the task goes.
  ~ZORHouseKeeper() override;

  unsigned short isA() const override { return 0x7FD7; }

  // startupCompleted(1), then sweeps until the stop flag is set. Each data
  // source's sweep is a guarded operation of its own: its failure is shown
  // once and the next data source is swept.
  void backgroundProcessing() override;

 private:
  const Sweep sweep_;
};
