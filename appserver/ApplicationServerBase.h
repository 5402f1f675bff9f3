// The model of one monitored application server: its identity and status,
// its subnode, its collection settings, every anchor of its resources, and
// the two threads that collect from it. It is itself the anchor of its
// application-server samples (type 1, keyed by the server name).
//
// Lock order, outermost first:
//   registry lock -> resource-data lock or connection lock -> server lock ->
//   environment-variable, JVM-property and log-file locks -> identity mutex.
// The identity mutex is a leaf held only to copy or set a field. The
// short-name lists' mutexes (ZORShortNameList) are leaves too, taken under
// the server lock as anchors are stored and deleted and rows filled. No server
// lock is held while a requester waits for its request, and the registry
// lock is only ever taken shared by a server (rewriteContextInfo).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appserver/BatchBytesHold.h"
#include "appserver/ResourceAnchorTable.h"
#include "model/ContainerAnchors.h"
#include "runtime/Event.h"
#include "runtime/Lock.h"
#include "runtime/ReturnCode.h"
#include "transport/Sample.h"
#include "transport/TransportableData.h"

class ZORAppServerConfigParms;
class ZORAppServerSample;
class ZORBuffer;
class ZORInitiateCollectionRequest;
class ZORMessageSample;
class ZORPingRequest;
class ZORPollRequest;
class ZORRecoverableThread;
class ZORRequest;
class ZORSocketConnection;
class ZORStringAbbreviationSample;
class ZORThread;

using ZORAutoLock = ZORLockGuard;

class ZORApplicationServerBase : public ZORAppServerAnchor {
 public:
  enum AppServerStatus : int { NotActive = 0, Active = 1 };
  enum AppServerType : int { SupportedServer = 1 };
  using SaveSampleType = ZORResourceAnchor::SaveSampleType;
  enum ResponseExpectation : int { ResponseExpected = 0, NoResponseExpected = 1 };
  using ResourceAnchorTable = ZORResourceAnchorTable;
  using ResourceAnchorTableIterator = ZORResourceAnchorTableIterator;
  using SampleList = std::vector<std::unique_ptr<ZORSample>>;
  // What a list keeps for each sample beside the sample: its place, up to
  // twice over while the array doubles.
  static constexpr std::size_t kListBytesPerSample = 2 * sizeof(SampleList::value_type);

  // Result codes of the model.
  enum : unsigned {
    RcResourceNotFound = 9,
    RcNotConnected = 11,
    RcInvalidResponse = 18,
    RcInvalidData = 19,
    RcNotCollecting = 21,
    RcSocketTimedOut = 30,
    RcSocketClosed = 33,
    RcNoRVDCollector = 34,
    RcExcluded = 35,
    RcRegistrationFailed = 36,
    RcNotActive = 41,
    RcRecoverableRemote = 61,
    RcNoGCLog = 116,
    RcNoHistory = 149,
    RcNotMyPing = 173,
    RcPingNotExpected = 174,
    // The ping is this server's, but a collector is connected: the listener
    // hands the ping over (claimPing) for the profiler thread's
    // connectivity test, which decides between 174 and an adoption.
    RcPingClaimed = 1174,
    // A batch ended at the process's budget of batch bytes: the collection
    // road ends it as 19, with messages that name the budget.
    RcBatchBudget = 1019,
    RcSubnodeNotUnique = 175,
    RcNotConnectedToManager = 177,
  };

  // The longest encoding ("file.encoding") and locale a server keeps. Real
  // ones are short (registered charset names stay within 40 bytes); both go
  // into the context file, which is rewritten whole at every change and
  // read back at each start, so a peer's megabytes must never reach it. A
  // longer one is refused and the server keeps what it had.
  static constexpr std::size_t kMaxEncodingBytes = 64;
  static constexpr std::size_t kMaxLocaleBytes = kMaxEncodingBytes;
  // Ends the minute of the lines refusing encodings and locales (each kind's
  // first refusal of a minute is traced) and writes its counts. For tests.
  static void endIdentityLineMinutes();

  // Pseudo sample types of polls and batches.
  static constexpr ZORSample::SampleType kAllTypesPoll = 997;
  static constexpr ZORSample::SampleType kEndOfBatch = 998;
  static constexpr ZORSample::SampleType kEverything = 999;

  // One batch from a collector may hold this much and last this long; past
  // any of them it ends (19 for a cap, 30 for the deadline). Tests lower them.
  // Bytes are what the batch holds: each frame as it is read, and each
  // sample it keeps as it lies in memory once decoded (ZORSample::heldBytes
  // and kListBytesPerSample), which for most types is far more than its
  // frame.
  static inline std::atomic<std::size_t> kMaxBatchSamples{1'000'000};
  static inline std::atomic<std::size_t> kMaxBatchBytes{256u << 20};
  static inline std::atomic<long> kMaxBatchSeconds{600};
  // Every batch of the process together, from its first frame until its
  // samples are filed or dropped, may hold this many bytes, counted as
  // above, each batch up to its fair share of it (BatchBytesHold). Four
  // servers' full batches: 256 servers at their own cap would otherwise
  // hold 64 GiB. Tests lower it.
  static inline std::atomic<std::size_t>& kMaxBatchBytesTotal = ZORBatchBytesHold::budget;
  // Names a peer gives a server and the server keeps (log file paths; node,
  // cell and cluster names): each is kept whole up to its bound, so a peer
  // cannot make a server keep a frame's worth of name.
  static constexpr std::size_t kMaxPathNameBytes = 4096;
  static constexpr std::size_t kMaxShortNameBytes = 256;
  // Whether a name given for this server fits bound; a longer one is traced
  // (the first of a minute, then counted) as refused. what names the name.
  bool nameFits(const char* what, const char* name, std::size_t bound) const;
  // The same for a name's bytes in place, before any copy is made.
  bool nameFits(const char* what, std::string_view name, std::size_t bound) const;
  // Remembered on-demand collections: reads with new filter values each add
  // one, so a server keeps at most kMaxCachedRequests of them holding
  // kMaxCachedRequestBytes of pattern key texts; past either the oldest go
  // (a read of its pattern then collects again). A pattern's keys are a
  // read's filter values: an operator's text value is at most 4 KiB and no
  // table has more than four text keys, so the largest pattern fits on its
  // own. Every server keeps its own: the 256 servers' lists hold at most
  // 256 times these (8 MiB of keys).
  static constexpr std::size_t kMaxCachedRequests = 64;
  static constexpr std::size_t kMaxCachedRequestBytes = 32u << 10;
  using BatchBytesHold = ZORBatchBytesHold;
  // Moves the clock of the minute that counts batches ended at the budget
  // on by that many seconds, and writes the count of a minute so ended.
  // For tests.
  static void advanceBudgetLinesClock(long seconds);
  // The collector is pinged after this long without activity (on-demand
  // servers); the ping's own time-out; the profiler thread's longest sleep;
  // how long a destructor waits for each thread before killing it.
  static inline std::atomic<long> kIdleSeconds{60};
  static inline std::atomic<long> kTestPingSeconds{60};
  static inline std::atomic<long> kSliceSeconds{60};
  static inline std::atomic<long> kDestructorWaitSeconds{20};

  // Where a test may step into the profiler thread: once per turn of its
  // loop (after the wait, before the queue), and in its stopping steps
  // before the hold that ends it. Null in the agent.
  enum class ProfilerTestPoint { InLoop, Stopping };
  using ProfilerTestHook = void (*)(ZORApplicationServerBase& server, ProfilerTestPoint point);
  static inline std::atomic<ProfilerTestHook> profilerTestHook{nullptr};

  // A request another thread queues for the profiler thread; it lives on the
  // requester's stack.
  class CollectProfilerSampleRequest : public ZORCollectable {
   public:
    explicit CollectProfilerSampleRequest(const ZORResourceAnchor* pattern) : pattern_(pattern) {}
    ~CollectProfilerSampleRequest() override = default;
    virtual void process(ZORApplicationServerBase& server);
    void post(unsigned code) {
      result_ = code;
      done_.post();
    }
    unsigned wait() {
      done_.wait();
      return result_;
    }
    const ZORResourceAnchor* getPattern() const { return pattern_; }

   private:
    const ZORResourceAnchor* pattern_;
    ZOREvent done_;
    unsigned result_ = 0;
  };

  class TestConnectionRequest : public CollectProfilerSampleRequest {
   public:
    TestConnectionRequest() : CollectProfilerSampleRequest(nullptr) {}
    void process(ZORApplicationServerBase& server) override;
  };

  // A successful collection for a pattern, younger than the age limit.
  class CachedSampleRequest : public ZORCollectable {
   public:
    static constexpr unsigned short ClassId = 0x7FDC;
    CachedSampleRequest(std::int64_t time, const ZORResourceAnchor& pattern) : time_(time), pattern_(pattern.clone()) {}
    CachedSampleRequest(const CachedSampleRequest& other) : ZORCollectable(other), time_(other.time_), pattern_(other.pattern_->clone()) {}
    CachedSampleRequest& operator=(const CachedSampleRequest& other) {
      if (this != &other) {
        time_ = other.time_;
        pattern_.reset(other.pattern_->clone());
      }
      return *this;
    }
    unsigned short isA() const override { return ClassId; }
    std::int64_t getTime() const { return time_; }
    const ZORResourceAnchor& getPattern() const { return *pattern_; }

   private:
    std::int64_t time_;
    std::unique_ptr<ZORResourceAnchor> pattern_;
  };

  // What one batch has brought so far, across its frames.
  struct BatchState {
    SampleList samples;
    std::size_t records = 0;
    BatchBytesHold held;
    // What the frame in hand drew on held while it was read: its charge.
    std::size_t frameDrawn = 0;
    // What its decode drew on held, given back once the frame is freed.
    std::size_t decodeDrawn = 0;
    bool envVariables = false;
    bool jvmProperties = false;
    bool tracedType17 = false;
    bool tracedType18 = false;
    bool ended = false;
  };
  // Where the answer to a ping in a batch goes; its result is the send's.
  using ReplySink = std::function<unsigned(const ZORRequest& reply)>;

  // Every string may be null and leaves its field empty.
  ZORApplicationServerBase(const char* name, const char* serverRoot, const char* workingDirectory,
                           const char* subnodeNameUTF8, const char* platform, const char* localeName,
                           const char* encoding, AppServerType type, const char* aliasName, int occurrence,
                           int startThreads);
  // Frees the cached requests, and every anchor with its samples: the
  // concrete class has ended both threads before.
  ~ZORApplicationServerBase() override;
  ZORApplicationServerBase(const ZORApplicationServerBase&) = delete;
  ZORApplicationServerBase& operator=(const ZORApplicationServerBase&) = delete;

  // Another server (class 0x7FF7 and a server, not a plain anchor) with the
  // same name, root and occurrence.
  bool isEqual(const ZORCollectable* other) const override;

  // ---- The model's operations, in their slot order --------------------------
  virtual void backgroundProfilerMonitor(int unused);
  virtual int runningBackgroundEPMCollection();
  virtual void shutdownSocket() {}
  virtual ZORReturnCode registerSubNode();
  virtual ZORReturnCode buildSubnodeName();
  virtual ZORReturnCode obtainSamplesFromProfiler(ZORPollRequest& poll, const ZORResourceAnchor* pattern);
  virtual std::string getSubnodeAffinity() const { return {}; }
  virtual ZORReturnCode startProfilerMonitorThread();
  virtual ZORReturnCode sendInitProfilerCollectionRequest(const ZORRequest& request, long long* value);
  virtual void wakeupBackgroundProfilerMonitor();
  virtual void startedCollectingRequestData(int) {}
  // A name longer than its bound (kMaxPathNameBytes for the log files,
  // kMaxShortNameBytes for node, cell and cluster) is refused: the previous
  // one is kept.
  virtual void setLogFile(const char* name);
  virtual void setErrLogFile(const char* name);
  // 1 when the name changed.
  virtual int setVerboseGCLogFile(const char* name);
  virtual void setHXSNodeName(const char* name);
  virtual void setHXSCellName(const char* name);
  virtual void setClusterName(const char* name);
  virtual unsigned getProcessId() const { return getDCProbeManagerProcessId(); }
  virtual unsigned getDCProbeManagerProcessId() const { return probeManagerPid_.load(std::memory_order_acquire); }
  virtual unsigned getDCResourceManagerProcessId() const { return resourceManagerPid_.load(std::memory_order_acquire); }
  virtual void setDCProbeManagerProcessId(unsigned pid);
  virtual void setDCResourceManagerProcessId(unsigned pid);
  virtual unsigned getPendingDCInstanceId() const { return pendingInstance_.load(std::memory_order_acquire); }
  virtual unsigned getCurrentDCInstanceId() const { return currentInstance_.load(std::memory_order_acquire); }
  virtual void setPendingDCInstanceId(unsigned id);
  virtual void setCurrentDCInstanceId(unsigned id);
  virtual void setCurrentDCInstanceId();
  virtual void resetPendingDCInstanceId() { setPendingDCInstanceId(0); }
  virtual int isDCInstancePending() const { return getPendingDCInstanceId() > 0 ? 1 : 0; }
  // The full string, or the input when none is defined.
  std::string lookupAbbreviatedString(const char* abbreviation, int pid) const;
  // The full string, or none when none is defined: a miss copies nothing.
  virtual std::optional<std::string> expandAbbreviation(const char* abbreviation, int pid) const;
  virtual void saveStringAbbreviationSample(const ZORStringAbbreviationSample&) {}
  // Returns the heap the expanded texts hold beyond the texts they replaced
  // (an abbreviation stands for up to 64 KiB): what a batch holding the
  // sample is charged on top.
  virtual std::size_t convertAbbreviatedStringsInSample(ZORSample& sample);
  virtual void startedCollectingGCData(int) {}
  virtual void processMessageSample(const ZORMessageSample&) const {}
  virtual void issueNoHistoricalDataCollectedMessage(ZORSample::SampleType type);
  virtual ZORReturnCode takeSampleFromEPM(const ZORResourceAnchor* pattern);
  virtual void rollupTo(ZORAppServerSample*) {}
  virtual void rewriteContextInfo();
  virtual ZORReturnCode testConnectivity() = 0;
  virtual ZORReturnCode requestTestConnectivity();
  virtual ZORReturnCode submitAsynchronousRequest(CollectProfilerSampleRequest* request);
  // Files one sample (the server takes it over).
  virtual void saveSample(ZORSample* sample, int saveType, unsigned collectionId);
  virtual int CollectingRequestData() const { return 0; }
  virtual int collectingGCData() const { return 0; }
  // The anchor's own (one sample of this server) stays reachable.
  using ZORResourceAnchor::returnSamples;
  virtual ZORReturnCode returnSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms,
                                      const ZORResourceAnchor* pattern, int saveType);
  virtual int foundProfiler(ZORSocketConnection*, const ZORPingRequest*) { return 0; }
  virtual ZORReturnCode processGCCollectData(int, unsigned, int, unsigned) { return 0; }
  virtual ZORReturnCode processCollectRequest(int level, int capturePercent);
  // 1 when the status became active with its effects, else 0.
  virtual int setStatus(AppServerStatus status);
  virtual void setAppServerStartTime(long long javaMillis) { startTime_.store(javaMillis, std::memory_order_release); }
  virtual long long getAppServerStartTime() const { return startTime_.load(std::memory_order_acquire); }
  virtual void getFormattedAppServerStartTime(char* buffer, int size) const;
  virtual ZORReturnCode deRegisterSubNode();
  virtual int isConnectedWithProfiler() const { return 0; }
  virtual ZORReturnCode isThisYourPing(const ZORPingRequest*) { return RcNotMyPing; }
  virtual std::string getClusterName() const;
  virtual ZORReturnCode init(AppServerStatus status);
  virtual unsigned handleCollectMonitorAccessCommand(int, int, int) { return 0; }
  virtual void addEnvVariableFromSample(ZORSample*) {}
  virtual void addJVMPropertyFromSample(ZORSample*) {}
  virtual void processEnvVariablesFromSample() {}
  virtual void processJVMPropertiesFromSample() {}
  virtual void processPingFromHXS() {}
  virtual int collectOnDemandOnly(ZORSample::SampleType type) const;
  virtual int collectingHistoricalDataForSampleType(ZORSample::SampleType type) const;
  virtual int isRVDSupported() { return 0; }
  virtual ZORReturnCode sendProfilerCollectionRequest(const ZORRequest& request, long long* value, std::string* text);
  virtual unsigned suspendCollectingResourceData() { return 0; }
  virtual unsigned resumeCollectingResourceData() { return 0; }
  virtual int isResourceDataCollected() { return 0; }
  virtual int isResourceDataCollectionSuspended() const { return 0; }
  virtual int isGCDataCollectionSuspended() const { return gcCollectAction_.load() == 0 ? 1 : 0; }
  virtual ZORReturnCode suspendCollectingGCData();
  virtual ZORReturnCode resumeCollectingGCData();
  virtual ZORReturnCode suspendCollectingRequestData();
  virtual ZORReturnCode resumeCollectingRequestData(int level);
  virtual void connectedWithResourceManager() {}
  virtual void disconnectedFromResourceManager() {}
  virtual int getRequestCapturePercent() const { return requestCapturePercent_.load(); }
  virtual int getRequestCollectLevel() const { return requestCollectLevel_.load(); }

  // ---- Locks and status ------------------------------------------------------
  int lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait = ZORLock::Wait) { return serverLock_.get(type, wait); }
  void release(ZORLock::LockRequestType type) { serverLock_.release(type); }
  AppServerStatus getStatus() const { return status_.load(std::memory_order_acquire); }
  std::string getStatusText() const { return getStatusText(getStatus()); }
  // The catalogue's text under "ZORS" and the status in four digits, else the
  // built-in one, else that key.
  static std::string getStatusText(AppServerStatus status);
  int isExcluded() const { return excluded_; }

  // The value when minimum <= value <= maximum; else message number with the
  // value, the server name and the fallback, and the fallback.
  int validateConfigValue(int value, int minimum, int maximum, int messageNumber, int fallback) const;
  // Resource age limit for data sources 0 and 6, request age limit otherwise.
  int getMinSamplingInterval(ZORSample::SampleType type) const;
  static unsigned getHistoricalCollectionFlag(const char* text);

  // ---- Collection (on demand, polls, batches) --------------------------------
  ZORReturnCode takeSample(const ZORResourceAnchor* pattern);
  static bool isObtainedFromProfiler(ZORSample::SampleType type);
  bool runningBackgroundCollection(ZORSample::SampleType type);
  bool runningBackgroundProfilerCollection();
  // Queues a collection for the profiler thread and waits for it, without a
  // time-out. While one for the same sample type is queued or under way, a
  // further request waits for that one instead and gets its code: the
  // samples it stored are the ones the waiter would have collected.
  ZORReturnCode getOnDemandProfilerSamples(const ZORResourceAnchor* pattern);
  ZORReturnCode takeSampleFromProfiler(const ZORResourceAnchor* pattern);
  // Sends the poll and reads the batch into samples. The batch's bytes stay
  // drawn on the process budget while held lives (given back at the return
  // when held is null): the caller keeps it until the samples are filed,
  // and keeps the socket (its connection lock) until this returns.
  ZORReturnCode collectDataFromProfilerSocket(ZORSocketConnection* socket, ZORPollRequest& poll, SampleList& samples,
                                              BatchBytesHold* held = nullptr);
  // One frame of a batch: 0 to read on (state.ended after the end sample),
  // else the code that ends the batch.
  unsigned processBatchFrame(ZORBuffer& body, BatchState& state, const ReplySink& reply);
  // Charges a batch bytes more against its cap and the process budget: 0,
  // or the code that ends it (its line traced).
  unsigned chargeBatch(BatchBytesHold& held, std::size_t bytes);
  // Traces (or counts) a batch ended at the process budget; RcBatchBudget.
  unsigned batchEndedAtBudget(const BatchBytesHold& held);
  ZORReturnCode startDefaultRequestCollection();
  ZORReturnCode startDefaultGCCollection();
  static ZORReturnCode sendRequestToProfiler(ZORSocketConnection* socket, const ZORRequest& request, int timeout,
                                             ResponseExpectation expectation, long long* value, std::string* text);
  bool findCachedSampleRequest(const ZORResourceAnchor& pattern, int limit);
  void defineCachedSampleRequest(const ZORResourceAnchor& pattern);

  // ---- Anchor aging ----------------------------------------------------------
  void removeObsoleteResourceAnchors(const ZORResourceAnchor* pattern, unsigned collectionId);
  void removeObsoleteResourceAnchors(ZORSample::DataSource source, unsigned collectionId);
  void markResourceAnchorsLogicallyDeleted(ZORSample::DataSource source);
  void removeObsoleteResourceAnchorsByTime(ZORSample::DataSource source);
  // The server lock itself; the table is read and changed only under it.
  ZORLock& getAnchorLock() { return serverLock_; }
  ResourceAnchorTable& getAnchorTable() { return anchors_; }
  const ResourceAnchorTable& getAnchorTable() const { return anchors_; }

  // ---- Threads ---------------------------------------------------------------
  static int launchBackgroundProfilerMonitor(void* server, ZORThread* thread);
  void stopProfilerMonitorThread(int force);
  static int launchBackgroundEPMMonitor(void* server, ZORThread* thread);
  void backgroundEPMMonitor();
  void stopEPMMonitorThread();
  bool hasProfilerMonitorThread();
  bool hasEPMMonitorThread();
  // The number of requests waiting for the profiler thread.
  std::size_t queuedRequestCount();

  // ---- Identity and settings -------------------------------------------------
  const std::string& getServerName() const { return getResourceName(); }
  const std::string& getServerRootDirectory() const { return serverRoot_; }
  const std::string& getWorkingDirectory() const { return workingDirectory_; }
  const std::string& getPlatform() const { return platform_; }
  int getOccurrence() const { return occurrence_; }
  AppServerType getAppServerType() const { return type_; }
  std::string getSubnodeName() const;
  std::string getSubnodeNameUTF8() const;
  std::string getSubnodeAffinityField() const;
  int isSubnodeRegistered() const { return registered_.load(); }
  std::string getLocaleName() const;
  std::string getEncoding() const;
  std::string getLogFileName() const;
  std::string getErrLogFileName() const;
  std::string getVerboseGCLogFileName() const;
  std::string getHXSNodeName() const;
  std::string getHXSCellName() const;
  std::string getAliasName() const;
  int getRequestPollInterval() const { return requestPollInterval_; }
  int getResourcePollInterval() const { return resourcePollInterval_; }
  int getRequestAgeLimit() const { return requestAgeLimit_; }
  int getResourceAgeLimit() const { return resourceAgeLimit_; }
  int getRequestCollectAction() const { return requestCollectAction_; }
  int getResourceCollectAction() const { return resourceCollectAction_; }
  int getGCCollectAction() const { return gcCollectAction_.load(); }
  int getGCPollFrequency() const { return gcPollFrequency_.load(); }
  int getSocketReceiveTimeout() const { return socketReceiveTimeout_; }
  unsigned getHistoricalCollectionFlags() const { return historicalFlags_; }
  const ZORAppServerConfigParms* getConfigParms() const { return config_; }

  // The registry has dropped the server (called outside its lock). A read
  // that pinned it may still wait on one of its peers, and the server lives
  // as long as that wait: the concrete server lets go of its remote
  // program here, so the wait ends now rather than at its time-out.
  virtual void removedFromRegistry() {}

 protected:
  // Sets the locale when it is within kMaxLocaleBytes and holds no control
  // character that would split a context-file record; 1 when it changed.
  // A refusal is traced under the minute rule (a peer repeats it at will).
  int setLocaleChecked(const std::string& locale);
  // The same for the encoding, within kMaxEncodingBytes.
  int setEncodingChecked(const std::string& encoding);
  // Whether setEncodingChecked would take the text; traces a refusal.
  bool encodingAcceptable(const std::string& encoding) const;
  void setGCCollection(int action, int interval) {
    gcCollectAction_.store(action);
    gcPollFrequency_.store(interval);
  }
  void setRequestCollectLevel(int level) { requestCollectLevel_.store(level); }
  void setRequestCapturePercent(int percent) { requestCapturePercent_.store(percent); }
  std::mutex& identityMutex() const { return identityMutex_; }
  // A collector handed over by the listener (a claim or an adoption): the
  // profiler thread serves it between its exchanges (the concrete server
  // adopts collectors; the base has none).
  virtual bool isAdoptionPending() const { return false; }
  virtual void runPendingAdoption() {}
  // The profiler thread ends (under the server lock): a collector handed
  // over that it will never adopt is let go.
  virtual void abandonPendingAdoption() {}
  // For giveBackAnchors, under the server lock: empties the server's other
  // stores that draw on the process budgets (the concrete server's
  // environment-variable and JVM-property lists) when their locks are free
  // at once and the server still has no collector; how many entries went.
  // busy tells a lock that was not free.
  virtual std::size_t giveBackLists(bool& /*busy*/) { return 0; }
  bool profilerStopRequested() const { return profilerStop_.load() != 0; }
  // Raises both stop flags before the connection is cut, so a thread woken by
  // the cut takes no further queued request: those get 21 from the stop.
  void markStoppingForDestruction() {
    profilerStop_.store(1);
    epmStop_.store(1);
  }
  // Asks both threads to stop and waits; the last resort after the wait is
  // kill. The stopping steps of each thread have run when this returns.
  void stopThreadsForDestruction();
  // The collection number of profiler batches (0 is skipped).
  unsigned nextProfilerCollectionId();
  // The next number of the sequence that both roads draw their collection
  // ids from (0 is skipped). An anchor compares its last id with the id of
  // a collection to tell whether that collection refreshed it; numbers
  // counted apart per road would meet, and a resource fed by both roads
  // would then pass for refreshed, or have a new sample merged into a
  // stale one.
  unsigned nextCollectionId();
  // How long a history request stays; the configured retain-history.
  int retainHistorySeconds() const;
  bool anyAnchorOfSource(ZORSample::DataSource source) const;
  // When a draw within a share left the process past a budget: the anchors
  // of other servers whose collector is gone are given back until it is
  // below again (their next collection learns them anew). Called once this
  // server's lock is free, so that the give-back's cost is not added to its
  // hold; see giveBackRoom for the locks.
  void giveBackRoomOfDisconnectedServers();
  // The trace line of a resource dropped at a budget or the cap, under the
  // minute rule; what names what was dropped.
  void traceDropped(ResourceAnchorTable::Refusal why, const char* what) const;
  // Hands the sample to an anchor of this server (stored, or the server
  // itself), charging the anchor what it holds once the sample is kept.
  // Under the exclusive server lock.
  void storeIn(ZORResourceAnchor& stored, std::unique_ptr<ZORSample> sample, int saveType, unsigned collectionId);
  // An anchor's returnSamples for a table request. A history request may
  // leave a copy of the last sample as the historical sample: the anchor is
  // then charged what it holds, and a copy past the byte budget is not kept.
  int handSamples(ZORResourceAnchor& anchor, ZORSampleCallback callback, ZORSampleCallbackParms* parms,
                  ZORResourceAnchor::SaveSampleType kind);
  // Whether the lines of this server's batch ended at the process budget,
  // of its collector's drop and of its return are counted, not written:
  // set at each such end on the collection thread (a further one within the
  // minute of a traced one) for a minute, taken by the return's adoption.
  bool quietBudgetCycle() const { return steadyMilliseconds() < quietBudgetCycleUntil_.load(); }
  bool takeQuietBudgetCycle() { return steadyMilliseconds() < quietBudgetCycleUntil_.exchange(0); }
  static long long steadyMilliseconds();

 private:
  class ProfilerStoppingSteps;
  class EPMStoppingSteps;
  void retireThread(std::unique_ptr<ZORRecoverableThread>& field);
  void deleteRetiredThreads();
  void disposeSample(std::unique_ptr<ZORSample> sample, const char* why);
  // saveSample's work, under the exclusive server lock.
  void fileSample(std::unique_ptr<ZORSample> sample, int saveType, unsigned collectionId);
  // Gives back the anchors of other servers whose collector is gone, in
  // registry order, until the process has room for count more entries and
  // bytes more bytes (none: until it is within both budgets). The drawing
  // server's room maker: it may run under this server's own locks or a
  // registry hold, against the lock order (registry, then server): so it
  // takes the registry lock and the other servers' locks without waiting
  // (a busy one is skipped), and cannot close a cycle of waiting threads.
  // False when the registry lock was busy.
  bool giveBackRoom(std::size_t count, std::size_t bytes);
  // Deletes every anchor when the server lock is free at once and the
  // server still has no collector under it; how many. busy tells a lock
  // that was not free.
  std::size_t giveBackAnchors(bool& busy);
  bool waitForThreadEnd(ZOREvent& stopped, std::unique_ptr<ZORRecoverableThread>& field, const char* which);

  ResourceAnchorTable anchors_;                       // under serverLock_
  // Oldest first, within kMaxCachedRequests and kMaxCachedRequestBytes.
  std::list<CachedSampleRequest> cachedRequests_;     // under serverLock_
  int requestPollInterval_ = 0;
  std::atomic<unsigned> collectionSequence_{0};
  std::atomic<unsigned> profilerCollectionId_{0};
  std::atomic<AppServerStatus> status_{NotActive};    // written under identityMutex_
  ZORLock serverLock_{"ZORApplicationServer"};
  int requestCollectAction_ = 0;
  int resourceCollectAction_ = 0;
  std::atomic<int> profilerStop_{0};
  std::atomic<long long> quietBudgetCycleUntil_{0};  // steadyMilliseconds()
  int excluded_ = 0;
  std::atomic<int> registered_{0};
  int startThreads_;
  unsigned historicalFlags_ = 0;
  ZOREvent profilerWake_;
  ZOREvent profilerStopped_;
  int requestAgeLimit_ = 0;
  int resourceAgeLimit_ = 0;
  int socketReceiveTimeout_ = 300;
  std::unique_ptr<ZORRecoverableThread> profilerThread_;  // under serverLock_
  const ZORAppServerConfigParms* config_ = nullptr;
  std::string subnodeName_;        // under identityMutex_
  std::string subnodeNameUTF8_;    // under identityMutex_
  char affinity_[44];              // under identityMutex_
  std::deque<CollectProfilerSampleRequest*> queue_;  // under serverLock_
  // An on-demand collection others may wait for. Shared, so that neither its
  // requester nor a waiter touches the server once the collection has ended.
  // Its mutex is a leaf, taken alone or inside serverLock_.
  struct SharedCollection {
    explicit SharedCollection(ZORSample::SampleType sampleType) : type(sampleType) {}
    const ZORSample::SampleType type;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;   // under mutex
    unsigned code = 0;   // under mutex
  };
  std::list<std::shared_ptr<SharedCollection>> sharedCollections_;  // under serverLock_
  std::atomic<int> gcCollectAction_{0};
  std::atomic<int> gcPollFrequency_{0};
  std::atomic<int> requestCollectLevel_{0};
  std::atomic<int> requestCapturePercent_{0};
  AppServerType type_;
  std::atomic<int> noHistoryMessage_[ResourceAnchorTable::kNumSampleTypes] = {};
  int resourcePollInterval_ = 0;
  std::unique_ptr<ZORRecoverableThread> epmThread_;  // under serverLock_
  std::atomic<int> epmStop_{0};
  ZOREvent epmWake_;
  ZORLock resourceDataLock_{"ZORApplicationServer resource data"};
  unsigned resourceCollectionId_ = 0;  // under resourceDataLock_
  ZOREvent epmStopped_;
  std::atomic<long long> startTime_{-1};
  char formattedStartTime_[20] = {};
  std::string logFile_;            // the strings below under identityMutex_
  std::string errLogFile_;
  std::string verboseGCLogFile_;
  std::string nodeName_;
  std::string cellName_;
  std::string clusterName_;
  std::string serverRoot_;         // fixed at construction
  std::string workingDirectory_;   // fixed at construction
  std::string platform_;           // fixed at construction
  std::string rememberedAlias_;
  std::string configuredAlias_;
  std::string localeName_;
  std::string encoding_;
  int occurrence_;
  std::atomic<unsigned> probeManagerPid_{0};
  std::atomic<unsigned> resourceManagerPid_{0};
  std::atomic<unsigned> currentInstance_{0};
  std::atomic<unsigned> pendingInstance_{0};
  mutable std::mutex identityMutex_;
  std::vector<std::unique_ptr<ZORRecoverableThread>> retiredThreads_;  // under serverLock_
};
