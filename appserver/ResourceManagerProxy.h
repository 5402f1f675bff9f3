// The remote resource manager as servers see it: resource-data requests by
// mask, the client calls, and the process's one instance. Its own thread
// serves queued requests one at a time and runs the periodic enumeration,
// ping and name-cache refresh; the work itself is the subclass's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "appserver/ApplicationServerBase.h"
#include "runtime/AsynchronousCollectionRequest.h"
#include "runtime/AsynchronousTask.h"
#include "runtime/ReturnCode.h"

class ZORPingRequest;
class ZORSocketConnection;

class ZORResourceManagerProxy : public ZORAsynchronousTask {
 public:
  // "The RVD collector is currently not active".
  static constexpr unsigned kNotActive = 34;
  // Given to a request that is still queued when the proxy stops or its
  // server goes away, so that its requester never waits for ever.
  static constexpr unsigned kShutdownInProgress = 171;
  static constexpr int kCategoryCount = 22;

  // One request for remote data of one server. The server is not owned.
  class EPMCollectionRequest : public EPMAsynchronousCollectionRequest {
   public:
    EPMCollectionRequest(std::uint64_t mask, ZORApplicationServerBase* server, const char* argument = nullptr);
    ~EPMCollectionRequest() override = default;

    std::uint64_t getRequestMask() const { return mask_; }
    const std::string& getServerName() const { return serverName_; }
    const std::string& getArgument() const { return argument_; }
    ZORApplicationServerBase* getAppServer() const { return server_; }
    int getDeleteAfterProcessing() const { return deleteAfterProcessing_; }
    void setDeleteAfterProcessing(int flag) { deleteAfterProcessing_ = flag; }

    // What the samples made for this request hold until its requester has
    // filed them: drawn on the process's budget of batch bytes by whoever
    // makes them, given back when the request goes.
    ZORBatchBytesHold made;

   private:
    std::uint64_t mask_;
    std::string serverName_;
    std::string argument_;
    int deleteAfterProcessing_ = 0;
    ZORApplicationServerBase* server_;
  };

  class EPMEJBCollectionRequest : public EPMCollectionRequest {
   public:
    static constexpr std::uint64_t Mask = 16;
    EPMEJBCollectionRequest(ZORApplicationServerBase* server, const char* name, const char* argument);
    const std::string& getName() const { return name_; }

   private:
    std::string name_;
  };

  class EPMApplicationCollectionRequest : public EPMCollectionRequest {
   public:
    static constexpr std::uint64_t Mask = 128;
    EPMApplicationCollectionRequest(ZORApplicationServerBase* server, const char* name, const char* argument);
    const std::string& getName() const { return name_; }

   private:
    std::string name_;
  };

  class EPMServletCollectionRequest : public EPMCollectionRequest {
   public:
    static constexpr std::uint64_t Mask = 256;
    EPMServletCollectionRequest(ZORApplicationServerBase* server, const char* name, const char* argument,
                                const char* name2, const char* name3);
    const std::string& getName() const { return name_; }
    const std::string& getName2() const { return name2_; }
    const std::string& getName3() const { return name3_; }

   private:
    std::string name_;
    std::string name2_;
    std::string name3_;
  };

  using Creator = ZORResourceManagerProxy* (*)();

  // The periods of the loop and the wait after a failed round; a test may
  // lower them per object before the thread starts.
  struct Timing {
    std::chrono::seconds enumerate{120};
    std::chrono::seconds ping{60};
    std::chrono::seconds refresh{300};
    std::chrono::seconds restartWait{1};
  };

  ZORResourceManagerProxy() = default;
  // Completes what is still queued with 171 (a subclass has stopped the
  // thread by then).
  ~ZORResourceManagerProxy() override;

  // A new proxy from the installed creator, or null without one.
  static ZORResourceManagerProxy* getProxy();
  // Installed by the remote folder at start-up; returns the previous one.
  static Creator installCreator(Creator creator);

  void backgroundProcessing() override;

  virtual ZORReturnCode enumerateApplicationServers() = 0;
  virtual ZORReturnCode pingApplicationServers(ZORApplicationServerBase* server) = 0;
  virtual ZORReturnCode refreshNameCache(ZORApplicationServerBase* server) = 0;
  // markComplete 0: complete the request when done.
  virtual ZORReturnCode process(EPMCollectionRequest* request, int markComplete) = 0;
  // CTIRA_LOG_PATH, a "/" unless empty or present, then "java.log".
  virtual std::string createLogFileName();
  // Slash-separated class path of the exception the remote client reports.
  virtual const char* getExceptionClassName();
  // By category 0..21; null or 0 outside.
  virtual const char* getDataCollectionMethodName(int category);
  virtual const char* getDataCollectionMethodSignature(int category);
  virtual int getDataCollectionMethodNumParms(int category);

  // Queues the request and returns 0 once the thread has reported a good
  // start; the caller then waits with get(). Otherwise, or once stopping,
  // completes it at once with 34 and returns 34. A request with its delete
  // flag set is deleted by whoever finishes it.
  virtual ZORReturnCode startProcessing(EPMCollectionRequest& request);
  virtual unsigned createRVDClient(ZORApplicationServerBase* server);
  virtual int isThisPingExpected(ZORPingRequest* ping);
  virtual int takeRemoteRVDSocket(ZORSocketConnection* connection, ZORPingRequest* ping);
  virtual unsigned suspendCollectingResourceData(ZORApplicationServerBase* server);
  virtual unsigned resumeCollectingResourceData(ZORApplicationServerBase* server);
  // The server is about to be destroyed: nothing may refer to it after
  // this returns. Called by the server's destructor holding none of its
  // locks. The base completes its queued requests with 171, marks the
  // request in hand cancelled when it names the server, and waits (holding
  // no lock) until the proxy's thread has finished with it.
  virtual void releaseAppServer(ZORApplicationServerBase* server);

  // An application-server description read in place: each text a view
  // into the description (valid while it lives), set only when a line gave
  // it, so a caller copies only what it keeps, once its bounds allow it.
  struct AppServerDescription {
    std::optional<std::string_view> instanceName, hxsNodeName, hxsCellName, stdoutFileName, stderrFileName,
        verboseGCFileName, clusterName, shortCellName, genericServerShortName, serverShortName;
    std::optional<unsigned> processId;
    std::optional<long long> startTime;
    ZORApplicationServerBase::AppServerType type = static_cast<ZORApplicationServerBase::AppServerType>(1);
  };
  // Lines "keyword=value"; the value is the rest of the line. A keyword
  // given again replaces what it gave before.
  static AppServerDescription describeAppServer(std::string_view text);

  // The same into strings: type becomes 1 first; other outputs keep their
  // values unless a line sets them.
  static void parseAppServerSample(const char* text, std::string& instanceName, std::string& hxsNodeName,
                                   std::string& hxsCellName, unsigned& processId, std::string& stdoutFileName,
                                   std::string& stderrFileName, std::string& verboseGCFileName,
                                   long long& startTime, ZORApplicationServerBase::AppServerType& type,
                                   std::string& clusterName, std::string& shortCellName,
                                   std::string& genericServerShortName, std::string& serverShortName);

  Timing& timing() { return timing_; }
  // Queued requests, for tests.
  std::size_t queuedRequests();

 protected:
  // Completes every queued request for which match is true with code;
  // deletes those with the delete flag. The task lock is taken here.
  template <class Match>
  void completeQueued(Match match, unsigned code);
  // True while the request is the one in hand and the removal of its
  // server has cancelled it: process must build nothing for it.
  bool isCancelled(const EPMCollectionRequest* request);
  // Called by process once the request in hand belongs to whoever serves
  // it next (a client's queue): the proxy's thread touches it no more and,
  // flagged, it is deleted there, once.
  void handedOver(const EPMCollectionRequest* request);

 private:
  // Clears the request in hand and wakes a removal that waits for it;
  // true when the proxy kept the request.
  bool finishInHand();

  // One pass of the loop inside its recovery frame; raises on a failed
  // periodic operation.
  void serveUntilStopped(bool& raised);
  void finishRequest(EPMCollectionRequest* request, unsigned code);

  // Guarded by the task lock. Requests are owned by their requesters unless
  // their delete flag is set.
  std::deque<EPMCollectionRequest*> queue_;
  // Cleared under the task lock by the exiting thread (with the queue taken
  // in the same hold): from then on requests are refused with 34. Set by the
  // thread before it reports its start.
  std::atomic<bool> accepting_{true};
  Timing timing_;
  // The request the proxy's thread has taken off the queue and not yet
  // finished, with its server copied (the request may go once handed
  // over). Set in the same task-lock hold that takes it off the queue, so
  // a removal finds each of its requests either queued or in hand.
  // inHandMutex_ is a leaf, taken after the task lock or alone.
  std::mutex inHandMutex_;
  std::condition_variable inHandDone_;
  const EPMCollectionRequest* inHand_ = nullptr;        // under inHandMutex_
  const ZORApplicationServerBase* inHandServer_ = nullptr;  // under inHandMutex_
  bool inHandCancelled_ = false;                        // under inHandMutex_
  bool inHandHandedOver_ = false;                       // under inHandMutex_
  std::thread::id servingThread_;                       // under inHandMutex_
};

template <class Match>
void ZORResourceManagerProxy::completeQueued(Match match, unsigned code) {
  std::deque<EPMCollectionRequest*> taken;
  {
    ZORLockGuard hold(getTaskLock(), ZORLock::Exclusive);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (match(**it)) {
        taken.push_back(*it);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (EPMCollectionRequest* request : taken) finishRequest(request, code);
}
