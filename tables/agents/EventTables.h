// The three tables that are not made of collected samples: the agent's
// product events (ZORPREV), the status of every known application server
// (ZORAPSST) and the events read from the servers' log files (ZORLOGANAL).
// The two event tables are also pushed to as each event arrives.
#pragma once

#include <cstdint>

#include "agent/Agent.h"
#include "tables/generated/Tables.h"

class ZORApplicationServer;
class ZORApplicationServerBase;
class ZORLogEventSample;
class ZORProductEventCollector;
class ZORProductEventSample;

class zor_zorprev_agent : public zor_zorprev_base {
 public:
  using zor_zorprev_base::zor_zorprev_base;
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ~zor_zorprev_agent() override { TakeSampleDestructor(); }
  void TakeSample() override;
  static unsigned sampleCallback(ZORAgent::_sampleCallbackParms* parms, const void* event,
                                 const ZORApplicationServerBase* server);
  // Builds one row and pushes it to every open request: 0, or 45 refused.
  static unsigned emitEvent(const ZORProductEventSample* event, const ZORApplicationServer* server);

 private:
  void takeSample();
  zor_zorprev_data_t* rowPointer_ = nullptr;
  ZORAgentFrameworkComponentTraceEntry* traceEntry_ = nullptr;
};

class zor_zorapsst_agent : public zor_zorapsst_base {
 public:
  using zor_zorapsst_base::zor_zorapsst_base;
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ~zor_zorapsst_agent() override { TakeSampleDestructor(); }
  void TakeSample() override;
  // Writes stdate_tim of the row at the row pointer; -1 leaves it blank.
  void determineStartTime(long long javaTime);

 private:
  void takeSample();
  zor_zorapsst_data_t* rowPointer_ = nullptr;
  ZORAgentFrameworkComponentTraceEntry* traceEntry_ = nullptr;
};

class zor_zorloganal_agent : public zor_zorloganal_base {
 public:
  using zor_zorloganal_base::zor_zorloganal_base;
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ~zor_zorloganal_agent() override { TakeSampleDestructor(); }
  void TakeSample() override;
  static unsigned sampleCallback(ZORAgent::_sampleCallbackParms* parms, const void* event,
                                 const ZORApplicationServerBase* server);
  // A null server pushes the row with blank server_nam and originnode.
  static unsigned emitEvent(const ZORLogEventSample* event, const ZORApplicationServer* server);

 private:
  void takeSample();
  zor_zorloganal_data_t* rowPointer_ = nullptr;
  ZORAgentFrameworkComponentTraceEntry* traceEntry_ = nullptr;
};
