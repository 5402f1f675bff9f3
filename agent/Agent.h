// The agent object: the process-wide environment and the server model's
// agent services in one. Its constructor reads the trace switches and the
// configuration, registers with the framework and starts the background
// tasks; Process runs the framework's main loop; the destructor stops and
// deletes what it owns in order. It also serves the table agents: the
// sample-gathering service, the request filters and sorting, and the
// framework component trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/AgentFrameworkComponentTrace.h"
#include "agent/OnDemandWaits.h"
#include "appserver/AgentServices.h"
#include "appserver/ShortNameList.h"
#include "model/ResourceAnchor.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Collectable.h"
#include "runtime/Lock.h"
#include "runtime/MemoryManager.h"
#include "runtime/ReturnCode.h"
#include "transport/Sample.h"

class ctira;
class CtiraAutomationCapsule;
struct FLT1_FILTERINFO;
class ZORApplicationContext;
class ZORApplicationServer;
class ZORApplicationServerBase;
class ZORConfigParms;
class ZORHouseKeeper;
class ZORLogFileCollector;
class ZORProfilerSocketMonitor;
class ZORQuotedStringParser;
class ZORResourceManagerProxy;
class ZORSystemCommandManager;

class ZORAgent : public ZORAgentEnvironment, public ZORAgentServices {
 public:
  static constexpr const char* CommandPrefix = "ZR";
  // How long the destructor waits for a running script before it leaves
  // the command manager to the process's end.
  static inline std::atomic<long> kCommandManagerWaitSeconds{10};
  // How long the registry waits before it reloads the remembered servers
  // (tests lower it).
  static inline std::atomic<long> kRegistryLoadDelaySeconds{5};

  enum _SampleType : int { CurrentData = 0, HistoricalData = 1 };
  // 0: collect (subject to the server's age limit) before answering; else
  // answer from the stored samples.
  using _GetNewSample = int;
  enum _StringTruncationType : int { TruncateFront = 1, TruncateEnd = 2 };

  // One row of a table's filter definitions: the string that receives the
  // value of the column of that exact name.
  struct _FilterTableDef {
    std::string* target;
    const char* column;
  };
  // One row of a table's sort keywords; a null column ends the table.
  struct _KeywordTable {
    const char* column;
    unsigned keyId;
    int valueType;
  };

  // A request's "PARMA" options.
  class ExtendedFilter : public ZORMemoryManager {
   public:
    enum _SortOrder : int { Ascending = 0, Descending = 1 };
    enum _SortValueType : int { Value = 0, Rate = 1, Percent = 2 };

    ExtendedFilter(unsigned rowLimit, _SortOrder order, _GetNewSample newSample, unsigned keyId,
                   _SortValueType valueType)
        : rowLimit_(rowLimit), order_(order), newSample_(newSample), keyId_(keyId), valueType_(valueType) {}
    ExtendedFilter(const ExtendedFilter&) = default;
    ExtendedFilter& operator=(const ExtendedFilter&) = default;
    ~ExtendedFilter() override = default;

    unsigned getRowLimit() const { return rowLimit_; }
    _SortOrder getSortOrder() const { return order_; }
    _GetNewSample getNewSample() const { return newSample_; }
    unsigned getSortKeyId() const { return keyId_; }
    _SortValueType getSortValueType() const { return valueType_; }
    // The sample's value of the sort key by the sort value type.
    long long sortValue(const ZORSample& sample) const;

   private:
    unsigned rowLimit_;
    _SortOrder order_;
    _GetNewSample newSample_;
    unsigned keyId_;
    _SortValueType valueType_;
  };

  // One sample filed for sorted output: it owns the sample.
  class SortedSample : public ZORCollectable {
   public:
    SortedSample(const ZORSample* sample, const ZORApplicationServerBase* server, const ExtendedFilter* filter)
        : sample_(sample), filter_(filter), server_(server) {}
    // Copies share the pointers; only the original deletes the sample.
    SortedSample(const SortedSample& other);
    SortedSample& operator=(const SortedSample& other);
    ~SortedSample() override;

    int compareTo(const ZORCollectable* other) const override;
    const ZORSample* getSample() const { return sample_; }
    const ZORApplicationServerBase* getServer() const { return server_; }
    const ExtendedFilter* getFilter() const { return filter_; }

   private:
    const ZORSample* sample_;
    const ExtendedFilter* filter_;
    const ZORApplicationServerBase* server_;
    bool owner_ = true;
  };

  // The sorted output of one subnode pass: rows built in the first pass
  // (under the server's lock) with their sort values, the best ones kept
  // when a row limit is set; equal values keep their arrival order.
  class SortedOutput {
   public:
    explicit SortedOutput(const ExtendedFilter& filter, std::size_t rowBytes);
    // Files one filled row.
    void file(long long sortValue, const char* row);
    // The kept rows in output order (at most the row limit when one is set).
    std::vector<const char*> rowsInOrder();
    std::size_t filed() const { return arrivals_; }

   private:
    struct Entry {
      long long value;
      std::uint64_t arrival;
      std::unique_ptr<char[]> row;
    };
    bool better(const Entry& a, const Entry& b) const;
    void prune();

    const bool descending_;
    const std::size_t limit_;
    const std::size_t rowBytes_;
    std::uint64_t arrivals_ = 0;
    std::vector<Entry> entries_;
  };

  using _sampleCallbackParms = ZORSampleCallbackParms;
  using SampleCallback = ZORSampleCallback;

  // The agent; argument is not used.
  explicit ZORAgent(const char* argument);
  ~ZORAgent() override;

  // The live agent, or null.
  static ZORAgent* agent();

  int Process(int argc, char** argv);
  static unsigned long LoadAgents();
  static long handleCTCommand(CtiraAutomationCapsule* capsule);
  // ---- Take-action commands ---------------------------------------------------
  // Each returns the command's return code. The parser stands after the
  // command word (and the server token when one was read).
  unsigned handleRemoveSubNodeCommand(ZORApplicationServer* server);
  unsigned handleAppServerStartCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleAppServerStopCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleAppServerRecycleCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleStartResourceDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleStopResourceDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleStartGCDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleStopGCDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleStartRequestDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleStopRequestDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);
  unsigned handleSetRequestDataCollectionCommand(ZORQuotedStringParser& parser, ZORApplicationServer* server);

  int lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait);
  void release(ZORLock::LockRequestType type);
  static char getSysSepChar() { return ':'; }

  ZORAgentConfigParms* getConfigParms() override;
  ZORAppServerConfigParms* getConfigParms(const char* name, const char* root) override;
  int saveComponentTraceEntry(ZORAgentFrameworkComponentTraceEntry* entry);
  ZORAgentFrameworkComponentTrace* getComponentTrace() const { return componentTrace_.get(); }

  int isInitialised() const { return initialised_.load(std::memory_order_acquire); }
  int isTerminating() const override { return terminating_.load(std::memory_order_acquire); }
  const std::string& getConfigPathPrefix() const { return configPrefix_; }
  ZORConfigParms* getConfig() const { return config_.get(); }
  ZORSystemCommandManager* getCommandManager() const { return commandManager_; }
  ZORProfilerSocketMonitor* getListener() const { return listener_.get(); }

  // ---- Sample gathering --------------------------------------------------------
  unsigned getSamples(SampleCallback callback, _sampleCallbackParms* parms, const char* subnode,
                      const ZORResourceAnchor* pattern, _SampleType type, _GetNewSample newSample);
  unsigned getSamplesFromAppServer(ZORApplicationServerBase* server, SampleCallback callback,
                                   _sampleCallbackParms* parms, const ZORResourceAnchor* pattern, _SampleType type,
                                   _GetNewSample newSample);
  // The same for a server pinned by the caller: an on-demand collection is
  // then waited for at most ZOROnDemandWaits::kWaitMilliseconds.
  unsigned getSamplesFromPinnedServer(const std::shared_ptr<ZORApplicationServerBase>& server,
                                      SampleCallback callback, _sampleCallbackParms* parms,
                                      const ZORResourceAnchor* pattern, _SampleType type, _GetNewSample newSample);
  // The on-demand collections of one table request over several subnodes.
  // All that the request needs are started before it waits on any, and it
  // waits for them together: at most ZOROnDemandWaits::kWaitMilliseconds in
  // all, however many servers hold theirs. While a round lives, getSamples
  // on its thread takes each server's code from it and starts no other
  // collection. A server that `wanted` turns down (none of its rows could
  // pass the request) is not collected at all. The wait leaves the caller's
  // place to others (zor::framework::PeerWait); where no place to wait in
  // is left, it waits on that place only as long as peers that answer take,
  // and then gives up: refused() is true, and the caller refuses the call.
  using ServerFilter = std::function<bool(const ZORApplicationServerBase&)>;
  class CollectionRound {
   public:
    using Pin = std::shared_ptr<ZORApplicationServerBase>;
    CollectionRound(ZORAgent& agent, const std::vector<std::string>& subnodes,
                    const std::vector<const ZORResourceAnchor*>& patterns, _SampleType type,
                    const ServerFilter& wanted);
    CollectionRound(ZORAgent& agent, std::vector<Pin> servers, const std::vector<const ZORResourceAnchor*>& patterns,
                    _SampleType type, const ServerFilter& wanted);
    ~CollectionRound();
    CollectionRound(const CollectionRound&) = delete;
    CollectionRound& operator=(const CollectionRound&) = delete;

    bool refused() const { return refused_; }

   private:
    friend class ZORAgent;
    void collect(ZORAgent& agent, const std::vector<const ZORResourceAnchor*>& patterns, _SampleType type,
                 const ServerFilter& wanted);
    // The code of the server's collection for the pattern: 0 when none was
    // made, or it did not end in time.
    unsigned codeOf(const ZORApplicationServerBase* server, const ZORResourceAnchor* pattern) const;

    struct Entry {
      const ZORApplicationServerBase* server;
      const ZORResourceAnchor* pattern;  // null: no collection of this server
      std::size_t ticket;
    };
    std::vector<Pin> servers_;  // their addresses stay theirs while the round lives
    std::vector<Entry> entries_;
    std::vector<ZOROnDemandWaits::Ticket> tickets_;
    bool refused_ = false;
    const CollectionRound* previous_ = nullptr;
  };
  unsigned getLogFileSamples(SampleCallback callback, _sampleCallbackParms* parms, const char* subnode);
  unsigned getProductEventSamples(SampleCallback callback, _sampleCallbackParms* parms, const char* subnode);
  void getWorkloadAnalysisMessages();
  void removeObsoleteResourceAnchorsByTime(ZORSample::DataSource source);
  static void errorGettingSamples(ctira& request, const ZORReturnCode& rc, const char* originNode,
                                  ZORSample::SampleType type);

  // ---- Filters and sorting -----------------------------------------------------
  static void extractFilterInfo(ctira& request, const _FilterTableDef* defs, int numDefs, int traceValues,
                                ZORAgentFrameworkComponentTraceEntry* traceEntry, const _KeywordTable* keywords,
                                ExtendedFilter** filter);
  static ExtendedFilter* createExtendedFilterFromParmA(const FLT1_FILTERINFO* info, const _KeywordTable* keywords);
  static std::string getTruncatedString(const char* text, unsigned maxBytes, _StringTruncationType type);

  // ---- Short names of long pool names, one numbering per table ---------------
  // The process's two lists, which the stored resources fill.
  ZORShortNameList& getDataSourceShortNames() { return ZORShortNameList::dataSourceNames(); }
  ZORShortNameList& getConnFactoryShortNames() { return ZORShortNameList::connFactoryNames(); }
  std::size_t getShortNameLimit() const { return ZORShortNameList::kNameLimit; }

 private:
  // pin null: the caller holds the server by other means, and a collection
  // is waited for to its end on the calling thread.
  unsigned gatherFromServer(ZORApplicationServerBase* server, const std::shared_ptr<ZORApplicationServerBase>* pin,
                            SampleCallback callback, _sampleCallbackParms* parms, const ZORResourceAnchor* pattern,
                            _SampleType type, _GetNewSample newSample);
  unsigned collectOnDemand(ZORApplicationServerBase* server, const std::shared_ptr<ZORApplicationServerBase>* pin,
                           const ZORResourceAnchor& pattern);

  ZORLock agentLock_{nullptr};
  std::unique_ptr<ZORResourceManagerProxy> proxy_;
  std::unique_ptr<ZORApplicationContext> registry_;
  // Stopped and deleted by the destructor within a bounded wait; left to
  // the process's end while a script still runs.
  ZORSystemCommandManager* commandManager_ = nullptr;
  std::unique_ptr<ZORLogFileCollector> logFileCollector_;
  std::unique_ptr<ZORProfilerSocketMonitor> listener_;
  std::unique_ptr<ZORHouseKeeper> houseKeeper_;
  std::string configPrefix_;
  std::unique_ptr<ZORAgentFrameworkComponentTrace> componentTrace_;
  std::unique_ptr<ZORConfigParms> config_;
  std::atomic<int> initialised_{0};
  // Read by other threads while the destructor sets it.
  std::atomic<int> terminating_{0};
  // Collections left running by requests that stopped waiting for them;
  // joined by the destructor once the collectors are let go.
  ZOROnDemandWaits onDemand_;
};

// The parameter block of one table request, passed through to the table's
// callback untouched.
struct ZORSampleCallbackParms {
  ctira* request = nullptr;
  ZORAgent::ExtendedFilter* filter = nullptr;
  ZORAgent::SortedOutput* sorted = nullptr;
};
