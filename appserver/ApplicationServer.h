// The one concrete application server: its collector connection, the
// string abbreviations of that collector, the server's log file, the
// environment variables and JVM properties the collector reported, and the
// link to the remote resource manager.
//
// Lock order (after the base's registry and resource-data steps):
//   connection lock -> server lock -> environment-variable, JVM-property and
//   log-file locks -> identity mutex -> socket mutex (leaf: the connection
//   pointer's lifetime for a shutdown from the destructor, and a collector
//   handed over). A connection is disposed of (the listener's mutex, then the
//   server socket's lock) without the socket mutex, at most under the server
//   lock. The abbreviation table's lock is taken under the connection lock and
//   under no mutex; the budget's room maker, which runs under the drawer's
//   table lock, takes the registry lock and other servers' connection and
//   table locks without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "appserver/ApplicationServerBase.h"
#include "runtime/HeapBlocks.h"
#include "model/KeyValueBaseSample.h"
#include "transport/KeyedHash.h"

class ZORLogFile;
class ZORStringAbbreviationTable;

class ZORApplicationServer : public ZORApplicationServerBase {
 public:
  // The only way servers are made: constructs and runs init; null with rc
  // set when init fails.
  static ZORApplicationServer* buildNew(const char* name, const char* serverRootDirectory, const char* workingDirectory,
                                        const char* subnodeName, const char* platform, const char* localeName,
                                        const char* encoding, AppServerType type, int occurrence,
                                        AppServerStatus status, ZORReturnCode& rc, const char* aliasName);

  ZORApplicationServer(const char* name, const char* serverRootDirectory, const char* workingDirectory,
                       const char* subnodeName, const char* platform, const char* localeName, const char* encoding,
                       AppServerType type, const char* aliasName, int occurrence);
  // Drops the connection's descriptor, stops both threads and waits for
  // them, then frees everything they used.
  ~ZORApplicationServer() override;

  // ---- Operations of the base replaced here ------------------------------------
  void shutdownSocket() override;
  ZORReturnCode obtainSamplesFromProfiler(ZORPollRequest& poll, const ZORResourceAnchor* pattern) override;
  std::string getSubnodeAffinity() const override;
  ZORReturnCode sendInitProfilerCollectionRequest(const ZORRequest& request, long long* value) override;
  void startedCollectingRequestData(int flag) override { requestData_.store(flag); }
  void setLogFile(const char* name) override;
  void setErrLogFile(const char* name) override;
  int setVerboseGCLogFile(const char* name) override;
  void setDCProbeManagerProcessId(unsigned pid) override;
  std::optional<std::string> expandAbbreviation(const char* abbreviation, int pid) const override;
  void saveStringAbbreviationSample(const ZORStringAbbreviationSample& sample) override;
  void startedCollectingGCData(int flag) override { gcData_.store(flag); }
  void processMessageSample(const ZORMessageSample& message) const override;
  void rollupTo(ZORAppServerSample* sample) override;
  ZORReturnCode testConnectivity() override;
  void saveSample(ZORSample* sample, int saveType, unsigned collectionId) override;
  int CollectingRequestData() const override { return requestData_.load(); }
  int collectingGCData() const override { return gcData_.load(); }
  using ZORApplicationServerBase::returnSamples;
  ZORReturnCode returnSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms,
                              const ZORResourceAnchor* pattern, int saveType) override;
  // Takes the collector for the profiler thread, which runs the adoption's
  // exchanges as its first work (see runPendingAdoption); 0 when excluded or
  // while another collector of this server waits to be adopted.
  int foundProfiler(ZORSocketConnection* connection, const ZORPingRequest* ping) override;
  void removedFromRegistry() override;
  ZORReturnCode processGCCollectData(int enable, unsigned interval, int, unsigned) override;
  int isConnectedWithProfiler() const override { return connection_.load(std::memory_order_acquire) != nullptr; }
  // Never waits on the collector: 173 for another server's ping; 174 while
  // a live collector handed over waits or is being adopted (one whose peer
  // has gone is dropped first), or while the connected collector is live by
  // its last answer; RcPingClaimed while a collector is connected; else 0.
  ZORReturnCode isThisYourPing(const ZORPingRequest* ping) override;
  void addEnvVariableFromSample(ZORSample* sample) override;
  void addJVMPropertyFromSample(ZORSample* sample) override;
  int isRVDSupported() override { return 1; }
  ZORReturnCode sendProfilerCollectionRequest(const ZORRequest& request, long long* value, std::string* text) override;
  unsigned suspendCollectingResourceData() override;
  unsigned resumeCollectingResourceData() override;
  int isResourceDataCollected() override { return connectedWithManager_.load() && !resourceSuspended_.load(); }
  int isResourceDataCollectionSuspended() const override { return resourceSuspended_.load(); }
  void connectedWithResourceManager() override;
  void disconnectedFromResourceManager() override;
  using ZORApplicationServerBase::init;

  // ---- Its own -------------------------------------------------------------------
  // Queue the server's own start or stop script for the agent's command
  // runner and return 176 at once; the runner reports the outcome. stop's
  // args may hold a user and a password; start ignores its args.
  virtual unsigned startAppServer(const std::string& args);
  virtual unsigned stopAppServer(const std::string& args);
  virtual void socketError(const ZORReturnCode& rc);
  virtual unsigned init(AppServerStatus status, unsigned probeManagerPid, const char* logFile, const char* errLogFile,
                        long long unused);

  // Files a received batch: abbreviations, summaries, every sample, then
  // aging for the pattern. The batch's samples are consumed.
  void saveReceivedSamples(SampleList& samples, const ZORResourceAnchor* pattern, unsigned collectionId);

  // The abbreviations of the connected collector; empty without one.
  const ZORStringAbbreviationTable& getAbbreviationTable() const { return *abbreviations_; }
  // For tests: ends the open minute of the budget's refusal lines.
  static void endAbbreviationMinutes();

  unsigned returnLogFileSamples(ZORSampleCallback callback, ZORSampleCallbackParms* parms);
  void AddEnvVariable(ZOREnvVariableSample* variable);
  void AddJVMProperty(ZORHXSJavaProperty* property);
  void ClearEnvVariables();
  void ClearJVMProperties();
  // The list's own entry (not a copy), or null. Valid while the entry lives.
  const ZOREnvVariableSample* findEnvVariable(const char* name, ZOREnvVariableSample::VariableType type);
  const ZORHXSJavaProperty* findJavaProperty(const char* name);
  // A copy of the property's value, taken under the list lock: the entry
  // itself may be replaced or given back as soon as the lock is released.
  std::optional<std::string> javaPropertyValue(const char* name);
  std::size_t envVariableCount();
  std::size_t jvmPropertyCount();
  void bindPendingDCInstance();
  void terminateCurrentDCInstance();
  ZORSocketConnection* getConnection() const { return connection_.load(std::memory_order_acquire); }
  // A connected collector that answered a test or an exchange this
  // recently is live: a claim for its server is refused without a test of
  // its own, so peers claiming it cannot make it answer a test each. Tests
  // set 0 to have every claim tested.
  static inline std::atomic<long> kLiveAnswerSeconds{5};
  // True when the connected collector's last reply came within
  // kLiveAnswerSeconds.
  bool answeredRecently() const;
  // For a minute after an adoption whose collector went before it answered
  // anything, a new collector is adopted only once it has stayed this long
  // after its answer. Tests shorten it.
  static inline std::atomic<long> kProbationMilliseconds{1000};
  bool onProbation() const;
  // The listener's hand-over of a ping that isThisYourPing answered with
  // RcPingClaimed, not yet answered. The profiler thread tests the connected
  // collector between its exchanges, then answers 174 or answers 1 and
  // adopts the new collector. 1 when taken; 0 (the listener answers 174 and
  // closes) while another collector waits, or without a thread.
  int claimPing(ZORSocketConnection* connection, const ZORPingRequest* ping);
  // For the listener: a claim still waiting after the connectivity test's
  // own limit (the connected collector is busy in an exchange, so live) is
  // answered 174 and closed. Otherwise how long a waiting claim has left.
  std::optional<std::chrono::steady_clock::duration> expireClaim();
  // True from foundProfiler or claimPing until the profiler thread has run
  // the adoption (or let it go).
  bool isAdopting() const;
  // For the listener's shutdown and the destructor. Shuts down, without the
  // connection lock, the descriptors of the connection and of a collector
  // handed over or being adopted, so an exchange under way (a long receive
  // holds that lock) ends now and drops the collector as any failure does.
  void interruptConnection();
  // Lets go of the connection silently, without disposing of it: the
  // server socket that owns it is about to destroy it.
  void forgetConnection();
  ZORLogFile* getLogFile() const { return logFile_.get(); }

 protected:
  bool isAdoptionPending() const override;
  // On the profiler thread: the steps of adopting a collector after the
  // listener's hand-over, in their usual order.
  void runPendingAdoption() override;
  void abandonPendingAdoption() override;
  std::size_t giveBackLists(bool& busy) override;

 private:
  // What the listener hands over: the connection and the ping's fields the
  // adoption uses.
  struct Adoption {
    ZORSocketConnection* connection = nullptr;
    bool fromPing = false;
    unsigned processId = 0;
    std::string localeName;
    // A claim: the ping is answered only after the connectivity test.
    bool claim = false;
    unsigned correlator = 0;
    std::chrono::steady_clock::time_point since{};
  };
  // Makes it the pending adoption and wakes (or starts) the profiler
  // thread; 1 when taken.
  int handOver(Adoption adoption);
  // On the profiler thread: true when the claim's collector is to be
  // adopted (answered 1); false when answered 174 or refused.
  bool settleClaim(const Adoption& claim);
  void adopt(Adoption& adoption);
  // Closes a connection through the listener.
  static void disposeConnection(ZORSocketConnection* connection);
  // A reply of the connected collector has been received.
  void noteAnswered();
  // Under socketMutex_: the connected collector answered recently and its
  // peer is still there.
  bool liveByLastAnswer() const;
  // The collector adopted last has replied at least once.
  bool answeredSinceAdoption() const;
  // Expands the abbreviations of a batch just read, under the connection
  // lock, charging held (when given) what the expanded texts add: 0, or the
  // code that ends the batch at its cap or the process budget.
  ZORReturnCode expandReceivedSamples(SampleList& samples, BatchBytesHold* held);
  void fileReceivedSamples(SampleList& samples, const ZORResourceAnchor* pattern, unsigned collectionId);
  // Under the connection lock, once the collector is gone: its
  // abbreviations and their room in the process budget go too.
  void letGoOfAbbreviations();
  // The room maker of the abbreviation budget: empties, without waiting,
  // the tables of other servers that have no collector.
  void freeAbbreviationRoom(std::size_t bytes);
  // For another server's room maker: 0 when this server's locks are busy
  // (busy set) or its collector is connected.
  std::size_t giveBackAbbreviations(bool& busy);
  // Answers a ping on a connection not yet the server's; false when unsent.
  static bool answerPing(ZORSocketConnection* connection, unsigned correlator, int status, long long value);

  template <class Entry>
  struct NamedList {
    // Each entry, with the bytes of its name and value, is drawn through the
    // server's account; what the list holds when it goes, the account gives
    // back when it goes.
    NamedList() = default;
    NamedList(const NamedList&) = delete;
    NamedList& operator=(const NamedList&) = delete;
    void clear(ZORResourceAnchorTable::Account& account) {
      // A fresh index: clear() would keep the bucket array the list grew.
      decltype(byName)().swap(byName);
      account.give(entries.size(), bytes);
      entries.clear();
      bytes = 0;
    }
    // The memory an entry holds: the object with its texts, its list node,
    // and its node in byName with the copy of its name the index keeps and
    // up to two bucket places (the array doubles).
    static std::size_t bytesOf(const Entry& entry) {
      return ZORHeapBlocks::of(sizeof(Entry)) + ZORHeapBlocks::ofText(entry.getValue()) +
             2 * ZORHeapBlocks::ofText(entry.getName()) + kNodeBytes;
    }
    static constexpr std::size_t kNodeBytes =
        ZORHeapBlocks::of(2 * sizeof(void*) + sizeof(std::unique_ptr<Entry>)) +
        ZORHeapBlocks::of(sizeof(void*) + sizeof(std::string) + sizeof(void*) + sizeof(std::size_t)) +
        2 * sizeof(void*);
    std::list<std::unique_ptr<Entry>> entries;
    // Keyed per process: the names are a peer's, and must not pile into one
    // bucket. Hash codes are kept in the nodes, as kNodeBytes counts.
    struct NameHash {
      std::size_t operator()(const std::string& name) const { return ZORKeyedHash::hash(name); }
    };
    std::unordered_map<std::string, typename std::list<std::unique_ptr<Entry>>::iterator, NameHash> byName;
    std::size_t bytes = 0;
  };
  // Replaces an entry of the same name, else appends within the cap and the
  // process's budget.
  template <class Entry>
  bool addNamed(NamedList<Entry>& list, std::unique_ptr<Entry> entry, const char* what);

  std::unique_ptr<ZORLogFile> logFile_;  // under logFileLock_
  ZORLock logFileLock_{"ZORApplicationServer log file"};
  ZORLock connectionLock_{"ZORApplicationServer connection"};
  std::atomic<int> requestData_{0};
  std::atomic<int> gcData_{0};
  std::atomic<ZORSocketConnection*> connection_{nullptr};  // set and cleared under connectionLock_ and socketMutex_
  // When connection_'s collector last replied (steady clock ticks; min when
  // it has not): written by whoever exchanges with it under
  // connectionLock_, read by the listener without a lock.
  std::atomic<std::chrono::steady_clock::rep> lastAnswer_{std::chrono::steady_clock::duration::min().count()};
  // When an adoption last ended with its collector gone unanswered (min
  // when none has since a reply): set by the profiler thread, cleared by a
  // reply.
  std::atomic<std::chrono::steady_clock::rep> silentFailure_{std::chrono::steady_clock::duration::min().count()};
  mutable std::mutex socketMutex_;
  std::optional<Adoption> pendingAdoption_;            // under socketMutex_
  ZORSocketConnection* adoptingConnection_ = nullptr;  // under socketMutex_: the adoption under way
  bool adoptionRunning_ = false;                       // under socketMutex_
  // Orders an adoption's request for a remote client before the
  // destructor's release of the server (taken before the proxy's locks).
  std::mutex remoteClientMutex_;
  // Defined into and expanded from under connectionLock_ only while a
  // collector is connected, and emptied under it when the collector goes:
  // no sample of a collector is expanded after its table was let go.
  std::unique_ptr<ZORStringAbbreviationTable> abbreviations_;
  NamedList<ZOREnvVariableSample> envVariables_;  // under envLock_
  ZORLock envLock_{"ZORApplicationServer environment variables"};
  NamedList<ZORHXSJavaProperty> jvmProperties_;  // under jvmLock_
  ZORLock jvmLock_{"ZORApplicationServer JVM properties"};
  std::atomic<int> resourceSuspended_{0};
  std::atomic<int> connectedWithManager_{0};
  int logScanInterval_ = 60;
  int retainedLogEvents_ = 10;
};
