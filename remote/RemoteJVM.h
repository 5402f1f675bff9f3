// The agent's side of one remote client program: the token hand-shake
// (request 42 through the server's collector connection, then the program's
// ping on the listener), the connection it then owns, the clients it
// carries, and the exchange of their requests: send, match answers by
// correlator id, expire, reconnect within a limit.
//
// Threads: its own (hand-shake, sends, polls, expiry; the only one that
// touches the pending list or reads and writes the connection), the
// listener's (isWaitingForPing, pingHasArrived), client threads (they queue
// socket requests and wait) and the proxy's (defines, client lists).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/BatchBytesHold.h"
#include "remote/RemoteResourceManager.h"
#include "runtime/Event.h"
#include "runtime/Lock.h"
#include "runtime/ServiceTask.h"

class ZORBuffer;
class ZORPingRequest;
class ZORRequest;
class ZORResponse;
class ZORSample;
class ZORSocketConnection;

class ZORRemoteResourceManager::RemoteJVM : public ZORServiceTask {
 public:
  static constexpr unsigned short ClassId = 0x7F8E;
  using PendingList = std::deque<RemoteJVMSocketRequest*>;
  // Where the answer to a program's ping goes; its result is the send's.
  using ReplySink = std::function<unsigned(const ZORRequest& reply)>;

  // What one frame did: rc non-zero ends the exchange as a socket failure
  // would; finished when the request in hand got its whole answer.
  struct FrameResult {
    unsigned rc = 0;
    bool finished = false;
  };

  // manager gives the time-out and the limits; null takes the defaults.
  explicit RemoteJVM(ZORApplicationServerBase* server, ZORRemoteResourceManager* manager = nullptr);
  // Stops the thread and the clients, then destroys the clients.
  ~RemoteJVM() override;

  unsigned short isA() const override { return ClassId; }
  unsigned hash() const override { return hashKey_; }
  // Another program of the same server.
  bool isEqual(const ZORCollectable* other) const override;

  void backgroundProcessing() override;
  // Sets the stop flag and lets go of the program: its connection is shut
  // down, so a frame being read (however slowly the program sends it) ends
  // now, and a hand-shake is woken. Returns at once; shutdown waits.
  void requestStop();
  // requestStop, then the service task's shutdown.
  void shutdown() override;
  // This program's thread, then its clients' threads.
  void stopWithClients();

  // Draws this program's token: 32 random bits, drawn again while 0, -1 or
  // inUse says another program holds it. 0, or 5 when no random bits came.
  ZORReturnCode assignToken(const std::function<bool(int)>& inUse = {});
  int getToken() const { return token_.load(std::memory_order_acquire); }
  // The next tokens assignToken takes, in order, before random ones.
  static void setNextTokensForTest(std::vector<int> tokens);

  // Built once, on first use: the connection's name when connected, else
  // the server's name.
  const char* getName();

  // A program serves one server, so one client is the rule; a second
  // covers a client that is connected but has not listed the server yet.
  // Each client is a thread: without a cap, every define for a server whose
  // program answers with a client id but never lists that server (each
  // adoption of its collector, each operator's resume) would start one more.
  static constexpr std::size_t kMaxClients = 2;

  RemoteRVDClient* findRVDClient(const ZORApplicationServerBase* server);
  RemoteRVDClient* getFreeRVDClient();
  // Takes the client over.
  void defineRVDClient(RemoteRVDClient* client);
  std::size_t clientCount();
  // The clients, copied under the client-list lock.
  std::vector<RemoteRVDClient*> getClients();
  ZORLock& getClientListLock() { return clientListLock_; }

  int isWaitingForPing(ZORPingRequest* ping);
  // Takes the connection (1) only while waiting, with the token, with no
  // connection held and no stop asked for; then stops waiting.
  int pingHasArrived(ZORSocketConnection* connection, ZORPingRequest* ping);
  void setWaitingForPing();
  void noLongerInterestedInPing();
  // 1 only with a connection.
  int getSocketIfAvailable();
  ZORReturnCode connectWithRemoteJVM();
  ZORReturnCode recreate();
  int isConnected();
  // Shuts the connection down and destroys it, answers the pending with
  // 141, then tells every client.
  void disconnected();

  void processJVMSocketRequest(RemoteJVMSocketRequest* request);
  void pollForPendingRequests();
  void removeTimedOutRequests();
  void gotResponseForRequest(RemoteJVMSocketRequest* request, ZORResponse* response);
  int gotSampleForRequest(RemoteJVMSocketRequest* request, ZORSample* sample);
  int searchPendingRequestsForResponse(ZORResponse* response);
  // A sample for a pending request is matched in processFrame, where the
  // answer's caps and its hold on the budget apply: there is no other way.
  virtual void handleBadSocketRC(ZORReturnCode& rc, ZORResponse* response, RemoteRVDClient* client);

  // One frame body: decode, match by correlator (the request in hand
  // first, then the pending list), answer a ping through reply, destroy
  // the rest.
  FrameResult processFrame(ZORBuffer& body, RemoteJVMSocketRequest* current, PendingList& pending,
                           const ReplySink& reply);
  // The program's own list; only its thread (or a test without one) uses it.
  PendingList& pendingRequests() { return pending_; }

  int getRetryCount() const { return retryCount_.load(std::memory_order_acquire); }
  void resetRetryCount() { retryCount_.store(0, std::memory_order_release); }
  bool hasConnection();
  ZORApplicationServerBase* getAppServer() const { return server_; }
  ZORRemoteResourceManager* getManager() const { return manager_; }

 protected:
  // Completes with 171; deletes a request whose delete flag is set.
  void requestRefused(EPMAsynchronousCollectionRequest* request) override;

 private:
  // The connection, read under the ping lock; only this program's thread
  // replaces or destroys it, so the pointer stays good on that thread.
  ZORSocketConnection* connection();
  // Sends a reply on the connection.
  unsigned sendReply(const ZORRequest& reply);
  // Counts one more sample of the request's answer; true once past a cap.
  bool overCap(RemoteJVMSocketRequest& request, std::size_t bytes) const;
  // Draws what one more sample of the request's answer holds on the
  // process's budget of batch bytes; false when refused.
  bool holdAnswerSample(RemoteJVMSocketRequest& request, std::size_t bytes);
  // Every way a socket request leaves this thread: its hold stops waking
  // the connection, and an answer ended at the budget (or asked to end
  // there while it was read) completes with 19, whatever the code given.
  void complete(RemoteJVMSocketRequest* request, unsigned code);
  // Whether the answer in hand or a pending one was asked to end at the
  // budget: the connection's failure is then the budget's doing.
  bool answerAskedToEnd(RemoteJVMSocketRequest* current);
  // Ends an exchange after a failed read, frame or reply.
  void endWithFailure(unsigned code, RemoteJVMSocketRequest* current);
  // Receives one frame, its body drawn on reading_ as it grows; null with
  // rc set when it failed, its draw then given back. On success the draw
  // stays until the caller has handled the frame and freed it (frameDone).
  // The frame must be whole by the earliest deadline of the requests that
  // wait on the connection (current and the pending ones), else it ends
  // with 30: a program that sends a byte now and then cannot hold them.
  ZORBuffer* receiveFrame(ZORSocketConnection& socket, ZORReturnCode& rc, const RemoteJVMSocketRequest* current);
  // Seconds to the earliest of those deadlines, at least 1; 0 when none
  // has a time-out.
  long frameSecondsLeft(const RemoteJVMSocketRequest* current) const;
  // After a read that failed with code: a time-out of the frame expires
  // the requests whose deadline has come (current among them, when it is
  // one) as their time-out does, then whatever is left ends as any failed
  // read does.
  void endFailedRead(unsigned code, RemoteJVMSocketRequest* current);
  void frameDone() { reading_.release(); }
  // A frame ended at the process's budget, read or about to be decoded:
  // noted for endWithFailure, and traced as such lines are.
  void frameAtBudget();
  // With no answer due the connection is not read, so a program that
  // closed it while idle is seen only here; it is then dropped as a failed
  // read drops it.
  void dropIfPeerClosed();
  // Waits on the ping event in slices until posted, stopped or the time.
  void waitForPing(std::chrono::seconds limit);
  static unsigned correlatorMatches(const ZORSample& sample, std::uint32_t correlator);

  std::atomic<int> token_{-1};
  ZORApplicationServerBase* server_;  // not owned
  ZORRemoteResourceManager* manager_;  // not owned; may be null
  // Owned. Lock order: after the client-program table lock, before the
  // application-server table lock.
  std::vector<std::unique_ptr<RemoteRVDClient>> clients_;
  ZORLock clientListLock_{nullptr};
  unsigned hashKey_ = 0;
  std::atomic<int> retryCount_{0};
  ZOREvent pingEvent_;
  std::atomic<int> connecting_{0};
  // The ping lock: a leaf over the token check, the two flags and the
  // connection pointer.
  std::mutex pingMutex_;
  int waitingForPing_ = 0;  // under pingMutex_
  int pingArrived_ = 0;     // under pingMutex_
  std::unique_ptr<ZORSocketConnection> connection_;  // under pingMutex_
  PendingList pending_;
  // The request processJVMSocketRequest reads the answer of; with pending_,
  // the holds that may name the connection to be woken. This thread only.
  RemoteJVMSocketRequest* inHand_ = nullptr;
  // What the frame being read holds, drawn on the process's budget of
  // batch bytes before each block of its body is taken: a frame belongs to
  // no answer until it is decoded. Its samples are charged to their answers
  // before it is given back. This thread only.
  ZORBatchBytesHold reading_;
  // The last read ended at that budget (refused, or asked to end and woken).
  bool readAtBudget_ = false;
  // Requests expired in a row with no frame read since: at two the program
  // is taken for gone. This program's thread only.
  int quietTimeouts_ = 0;
  std::mutex nameMutex_;
  std::string name_;  // under nameMutex_ until built, then frozen
  std::atomic<bool> nameBuilt_{false};
};
