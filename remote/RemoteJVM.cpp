#include "remote/RemoteJVM.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "appserver/ApplicationServerBase.h"
#include "appserver/FrameBytesDraw.h"
#include "appserver/QuietLines.h"
#include "appserver/RefusedPingLimiter.h"
#include "appserver/ServerMessages.h"
#include "model/ResourceAnchor.h"
#include "platform/ThreadCaches.h"
#include "platform/Trace.h"
#include "remote/RVDBaseRequest.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "remote/RemoteRVDClient.h"
#include "runtime/HeapBlocks.h"
#include "runtime/Log.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/Response.h"
#include "transport/Sample.h"
#include "transport/SocketConnection.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCRJVM"};

bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

constexpr unsigned kTimedOut = ZORSocketConnection::SocketTimedOut;
constexpr int kRVDSampleType = 81;
constexpr int kEndOfBatch = 998;
// Samples of an answer handed to the waiting client at a time.
constexpr std::size_t kHandOverBatch = 256;

std::mutex testTokensMutex;
std::deque<int> testTokens;  // under testTokensMutex

// 32 bits from the kernel's generator; false when it gives none.
bool drawRandom(std::uint32_t& value) {
  unsigned char bytes[sizeof value];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += static_cast<std::size_t>(got);
  }
  value = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
          static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  return true;
}

// No early exit: the time does not tell how much of a token was right.
int sameToken(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t difference = a ^ b;
  return static_cast<int>(1u & ((difference - 1u) >> 31) & ~(difference >> 31));
}

std::string serverNameOf(const ZORApplicationServerBase* server) {
  return server ? server->getServerName() : std::string();
}

const ZORRemoteResourceManager::Limits kDefaultLimits{};

// A program can have its answers ended at the budget as often as it is
// asked: the first answer ended and the first program dropped in a minute
// are traced (the drop's message written), then counted in one line.
// Never destroyed, so its timer may still write during the process's exit.
enum BudgetLine : std::size_t { AnswerEnded, ProgramDropped };

ZORMinuteTraceLimiter& budgetLines() {
  static auto* lines = new ZORMinuteTraceLimiter(
      RAS1_unit, {"remote answers were ended at the process's budget of batch bytes in the last minute",
                  "remote client programs were dropped at the process's budget of batch bytes in the last minute "
                  "(their messages not written)"});
  return *lines;
}

}  // namespace

ZORRemoteResourceManager::RemoteJVM::RemoteJVM(ZORApplicationServerBase* server, ZORRemoteResourceManager* manager)
    : server_(server), manager_(manager), hashKey_(ZORResourceAnchor::createHashKey(serverNameOf(server))) {}

ZORRemoteResourceManager::RemoteJVM::~RemoteJVM() {
  stopWithClients();
  std::vector<std::unique_ptr<RemoteRVDClient>> clients;
  {
    ZORLockGuard hold(clientListLock_, ZORLock::Exclusive);
    clients.swap(clients_);
  }
  clients.clear();
  drainQueue();
}

bool ZORRemoteResourceManager::RemoteJVM::isEqual(const ZORCollectable* other) const {
  const auto* program = dynamic_cast<const RemoteJVM*>(other);
  return program && program->server_ == server_;
}

void ZORRemoteResourceManager::RemoteJVM::requestStop() {
  setStopFlag();
  {
    // Under the ping lock, which orders this with a ping's hand-over: a
    // connection taken before it is shut down here, one offered after it
    // is refused. The connection stays alive across the call, for only
    // this program's thread destroys it, and only after taking it out
    // under the same lock.
    std::lock_guard<std::mutex> hold(pingMutex_);
    if (connection_) connection_->interrupt();
  }
  pingEvent_.post();
}

void ZORRemoteResourceManager::RemoteJVM::shutdown() {
  requestStop();
  ZORServiceTask::shutdown();
}

void ZORRemoteResourceManager::RemoteJVM::stopWithClients() {
  shutdown();
  for (RemoteRVDClient* client : getClients()) client->shutdown();
}

void ZORRemoteResourceManager::RemoteJVM::requestRefused(EPMAsynchronousCollectionRequest* request) {
  auto* owned = dynamic_cast<EPMCollectionRequest*>(request);
  const bool remove = owned && owned->getDeleteAfterProcessing() != 0;
  request->setComplete(ZORReturnCode::ServiceTaskShuttingDown);
  if (remove) delete owned;
}

// ---- Tokens and names ---------------------------------------------------------------------

void ZORRemoteResourceManager::RemoteJVM::setNextTokensForTest(std::vector<int> tokens) {
  std::lock_guard<std::mutex> hold(testTokensMutex);
  testTokens.assign(tokens.begin(), tokens.end());
}

ZORReturnCode ZORRemoteResourceManager::RemoteJVM::assignToken(const std::function<bool(int)>& inUse) {
  for (;;) {
    std::uint32_t drawn = 0;
    bool fixed = false;
    {
      std::lock_guard<std::mutex> hold(testTokensMutex);
      if (!testTokens.empty()) {
        drawn = static_cast<std::uint32_t>(testTokens.front());
        testTokens.pop_front();
        fixed = true;
      }
    }
    if (!fixed && !drawRandom(drawn)) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "No random bits for the token of the remote client program of %s: errno %i",
                    serverNameOf(server_).c_str(), errno);
      return ZORReturnCode::ExceptionCaught;
    }
    const int token = static_cast<int>(drawn);
    if (token == 0 || token == -1 || (inUse && inUse(token))) continue;
    token_.store(token, std::memory_order_release);
    return 0;
  }
}

const char* ZORRemoteResourceManager::RemoteJVM::getName() {
  if (!nameBuilt_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(nameMutex_);
    if (!nameBuilt_.load(std::memory_order_relaxed)) {
      {
        std::lock_guard<std::mutex> ping(pingMutex_);
        name_ = connection_ ? connection_->getName() : serverNameOf(server_);
      }
      nameBuilt_.store(true, std::memory_order_release);
    }
  }
  return name_.c_str();
}

// ---- Clients ---------------------------------------------------------------------------------

ZORRemoteResourceManager::RemoteRVDClient* ZORRemoteResourceManager::RemoteJVM::findRVDClient(
    const ZORApplicationServerBase* server) {
  ZORLockGuard hold(clientListLock_, ZORLock::Exclusive);
  for (const auto& client : clients_)
    if (client->hasAppServer(server)) return client.get();
  return nullptr;
}

ZORRemoteResourceManager::RemoteRVDClient* ZORRemoteResourceManager::RemoteJVM::getFreeRVDClient() {
  ZORLockGuard hold(clientListLock_, ZORLock::Exclusive);
  for (const auto& client : clients_)
    if (client->getClientId() == -1) return client.get();
  return nullptr;
}

void ZORRemoteResourceManager::RemoteJVM::defineRVDClient(RemoteRVDClient* client) {
  ZORLockGuard hold(clientListLock_, ZORLock::Exclusive);
  clients_.emplace_back(client);
}

std::size_t ZORRemoteResourceManager::RemoteJVM::clientCount() {
  ZORLockGuard hold(clientListLock_, ZORLock::Exclusive);
  return clients_.size();
}

std::vector<ZORRemoteResourceManager::RemoteRVDClient*> ZORRemoteResourceManager::RemoteJVM::getClients() {
  std::vector<RemoteRVDClient*> list;
  ZORLockGuard hold(clientListLock_, ZORLock::Exclusive);
  list.reserve(clients_.size());
  for (const auto& client : clients_) list.push_back(client.get());
  return list;
}

// ---- The hand-shake --------------------------------------------------------------------------

int ZORRemoteResourceManager::RemoteJVM::isWaitingForPing(ZORPingRequest* ping) {
  if (!ping) return 0;
  std::lock_guard<std::mutex> hold(pingMutex_);
  const int match = sameToken(static_cast<std::uint32_t>(ping->getClientToken()),
                              static_cast<std::uint32_t>(token_.load(std::memory_order_acquire)));
  const int yes = match & waitingForPing_ & (connection_ ? 0 : 1);
  if (yes) pingArrived_ = 1;
  return yes;
}

int ZORRemoteResourceManager::RemoteJVM::pingHasArrived(ZORSocketConnection* connection, ZORPingRequest* ping) {
  if (!connection || !ping) return 0;
  {
    std::lock_guard<std::mutex> hold(pingMutex_);
    const int match = sameToken(static_cast<std::uint32_t>(ping->getClientToken()),
                                static_cast<std::uint32_t>(token_.load(std::memory_order_acquire)));
    if (!(match & waitingForPing_) || connection_ || stopRequested()) return 0;
    connection_.reset(connection);
    waitingForPing_ = 0;
    const std::string name = "RVDclient:" + serverNameOf(server_);
    connection->setConnectionName(name.c_str());
  }
  pingEvent_.post();
  return 1;
}

void ZORRemoteResourceManager::RemoteJVM::setWaitingForPing() {
  std::unique_ptr<ZORSocketConnection> old;
  {
    std::lock_guard<std::mutex> hold(pingMutex_);
    waitingForPing_ = 1;
    pingArrived_ = 0;
    old = std::move(connection_);
    pingEvent_.reset();
  }
  if (old) old->shutdownSocket();
}

void ZORRemoteResourceManager::RemoteJVM::noLongerInterestedInPing() {
  std::lock_guard<std::mutex> hold(pingMutex_);
  waitingForPing_ = 0;
  pingArrived_ = 0;
}

void ZORRemoteResourceManager::RemoteJVM::waitForPing(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const int slice = manager_ ? std::max(1, manager_->limits().slice) : 1;
  // After a drop: what the dropped connection's frames and answers freed
  // is not kept while the program takes its time to come back.
  ZORThreadCaches::handBack();
  while (!stopRequested()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (pingEvent_.waitWithMillisecondTimeout(std::min<long>(left.count(), slice * 1000L))) return;
  }
}

int ZORRemoteResourceManager::RemoteJVM::getSocketIfAvailable() {
  {
    std::lock_guard<std::mutex> hold(pingMutex_);
    if (connection_) {
      waitingForPing_ = pingArrived_ = 0;
      return 1;
    }
    if (!pingArrived_) return 0;  // still waiting: a late ping is taken
  }
  // The listener has said yes and is about to hand the connection over.
  waitForPing(manager_ ? manager_->limits().pingWait : kDefaultLimits.pingWait);
  std::lock_guard<std::mutex> hold(pingMutex_);
  if (!connection_) return 0;
  waitingForPing_ = pingArrived_ = 0;
  return 1;
}

ZORReturnCode ZORRemoteResourceManager::RemoteJVM::connectWithRemoteJVM() {
  int expected = 0;
  if (!connecting_.compare_exchange_strong(expected, 1)) return RcStartInProcess;
  disconnected();
  ZORReturnCode result = 0;
  const std::string serverName = serverNameOf(server_);
  ZORInitiateRemoteRVDClientRequest request(collectorPortForPrograms(), getToken());
  setWaitingForPing();
  long long value = 0;
  std::string text;
  const ZORReturnCode rc =
      server_ ? server_->sendProfilerCollectionRequest(request, &value, &text) : ZORReturnCode(ZORReturnCode::AppServerNotFound);
  if (rc != 0) {
    noLongerInterestedInPing();
    // The collector's value names its own failure; without one (no answer,
    // a lost connection) the call's code is the reason, never "OK".
    const unsigned code = value == 0                                 ? static_cast<unsigned>(rc)
                          : value > 0 && value <= 0xFFFFFFFFll ? static_cast<unsigned>(value)
                                                                     : 0xFFFFFFFFu;
    zorServerMessage("RemoteJVM::connectWithRemoteJVM", __LINE__, 137, ZORReturnCode::getDescription(code),
                     serverName, text);
    result = rc;
  } else {
    waitForPing(manager_ ? manager_->limits().pingWait : kDefaultLimits.pingWait);
    if (getSocketIfAvailable()) {
      result = 0;
    } else {
      result = RcHandshakeTimeout;
      if (!stopRequested())
        zorServerMessage("RemoteJVM::connectWithRemoteJVM", __LINE__, 138, serverName);
    }
  }
  connecting_.store(0);
  return result;
}

ZORReturnCode ZORRemoteResourceManager::RemoteJVM::recreate() {
  if (hasConnection()) return 0;
  return connectWithRemoteJVM();
}

bool ZORRemoteResourceManager::RemoteJVM::hasConnection() {
  std::lock_guard<std::mutex> hold(pingMutex_);
  return connection_ != nullptr;
}

ZORSocketConnection* ZORRemoteResourceManager::RemoteJVM::connection() {
  std::lock_guard<std::mutex> hold(pingMutex_);
  return connection_.get();
}

int ZORRemoteResourceManager::RemoteJVM::isConnected() {
  if (hasConnection()) return 1;
  if (!server_ || server_->getStatus() != ZORApplicationServerBase::Active) return 0;
  const int limit = manager_ ? manager_->limits().programRetryLimit : kDefaultLimits.programRetryLimit;
  if (getRetryCount() >= limit) {
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Unable to reconnect to RVDClient JVM for directory %s - maximum retry limit reached",
                  serverNameOf(server_).c_str());
    return 0;
  }
  if (recreate() == 0) {
    resetRetryCount();
    return 1;
  }
  retryCount_.fetch_add(1);
  return 0;
}

void ZORRemoteResourceManager::RemoteJVM::disconnected() {
  quietTimeouts_ = 0;
  std::unique_ptr<ZORSocketConnection> old;
  {
    std::lock_guard<std::mutex> hold(pingMutex_);
    old = std::move(connection_);
  }
  // No hold may name the connection once it is gone: another server's
  // grant would interrupt a freed connection.
  reading_.wakeBy(nullptr);
  if (inHand_) inHand_->held.wakeBy(nullptr);
  for (RemoteJVMSocketRequest* request : pending_) request->held.wakeBy(nullptr);
  if (old) {
    old->shutdownSocket();
    old.reset();
  }
  PendingList pending;
  pending.swap(pending_);
  for (RemoteJVMSocketRequest* request : pending) complete(request, RcRemoteJVMGone);
  // Outside the client-list lock: a client tells its servers. Clients are
  // destroyed only after this thread has ended.
  for (RemoteRVDClient* client : getClients()) client->disconnected();
}

// ---- The thread ------------------------------------------------------------------------------

void ZORRemoteResourceManager::RemoteJVM::backgroundProcessing() {
  startupCompleted(1);
  connectWithRemoteJVM();
  while (!stopRequested()) {
    const int slice = manager_ ? std::max(1, manager_->limits().slice) : 1;
    const int idle = std::max(1, manager_ ? manager_->limits().idleCheck : kDefaultLimits.idleCheck);
    EPMAsynchronousCollectionRequest* next = waitForNextRequest(pending_.empty() ? idle : slice);
    if (next) {
      auto* request = dynamic_cast<EPMCollectionRequest*>(next);
      const bool remove = request && request->getDeleteAfterProcessing() != 0;
      auto* socketRequest = request && request->getRequestMask() == SocketRequestMask
                                ? dynamic_cast<RemoteJVMSocketRequest*>(request)
                                : nullptr;
      if (socketRequest) {
        if (isConnected())
          processJVMSocketRequest(socketRequest);
        else
          complete(socketRequest, RcUnconnectedClient);
      } else {
        next->setComplete(RcUnexpectedData);
      }
      if (remove) delete request;
    } else if (!pending_.empty() && hasConnection() && !stopRequested()) {
      pollForPendingRequests();
    } else if (pending_.empty() && !stopRequested()) {
      dropIfPeerClosed();
    }
    removeTimedOutRequests();
  }
  disconnected();
  drainQueue();
}

void ZORRemoteResourceManager::RemoteJVM::dropIfPeerClosed() {
  ZORSocketConnection* socket = connection();
  if (!socket || !socket->peerHasClosed()) return;
  ZORReturnCode rc(ZORSocketConnection::SocketTerminated);
  handleBadSocketRC(rc, nullptr, nullptr);
}

// ---- Sending and reading ---------------------------------------------------------------------

unsigned ZORRemoteResourceManager::RemoteJVM::sendReply(const ZORRequest& reply) {
  ZORSocketConnection* socket = connection();
  return socket ? reply.send(*socket) : ZORReturnCode::SocketNotConnected;
}

void ZORRemoteResourceManager::RemoteJVM::endWithFailure(unsigned code, RemoteJVMSocketRequest* current) {
  // A read broken because an answer was asked to end at the budget (its
  // connection was shut down for it) fails at the budget, not the socket.
  // So does a frame ended there while it was read: it belongs to no answer
  // yet, and the answer in hand, which it most likely was part of, ends
  // with 19 as one refused does.
  const bool frameAtBudget = std::exchange(readAtBudget_, false);
  // The stop shut the connection down: the request in hand ends as those
  // pending do when the program goes.
  const bool stopping = stopRequested();
  if (stopping)
    code = RcRemoteJVMGone;
  else if (code != ZORApplicationServerBase::RcBatchBudget && (frameAtBudget || answerAskedToEnd(current)))
    code = ZORApplicationServerBase::RcBatchBudget;
  const bool quiet =
      code == ZORApplicationServerBase::RcBatchBudget && budgetLines().note(ProgramDropped) != 1;
  {
    ZORQuietLines lines(quiet);
    ZORReturnCode rc(code);
    handleBadSocketRC(rc, nullptr, current ? current->getClient() : nullptr);
  }
  if (current)
    complete(current, frameAtBudget && !stopping ? static_cast<unsigned>(ZORReturnCode::InvalidData) : code);
}

bool ZORRemoteResourceManager::RemoteJVM::answerAskedToEnd(RemoteJVMSocketRequest* current) {
  if (current && current->held.askedToEnd()) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [](RemoteJVMSocketRequest* request) { return request->held.askedToEnd(); });
}

long ZORRemoteResourceManager::RemoteJVM::frameSecondsLeft(const RemoteJVMSocketRequest* current) const {
  using Clock = RemoteJVMSocketRequest::Clock;
  std::optional<Clock::time_point> earliest;
  auto consider = [&](const RemoteJVMSocketRequest* request) {
    if (request && request->hasDeadline() && (!earliest || request->deadline() < *earliest))
      earliest = request->deadline();
  };
  consider(current);
  for (const RemoteJVMSocketRequest* request : pending_) consider(request);
  if (!earliest) return 0;
  // A deadline just passed still leaves the frame a second: it has begun.
  const auto left = std::chrono::ceil<std::chrono::seconds>(*earliest - Clock::now()).count();
  return left < 1 ? 1 : static_cast<long>(left);
}

void ZORRemoteResourceManager::RemoteJVM::endFailedRead(unsigned code, RemoteJVMSocketRequest* current) {
  if (code == kTimedOut) {
    // Whose deadline ended the frame gets its own code (169, message 134);
    // the stream is out of step all the same, so the others end with it.
    if (current && current->requestTimedOut()) {
      pending_.push_back(current);
      current = nullptr;
    }
    removeTimedOutRequests();
    if (!hasConnection()) {
      if (current) complete(current, RcRemoteJVMGone);
      return;
    }
  }
  endWithFailure(code, current);
}

ZORBuffer* ZORRemoteResourceManager::RemoteJVM::receiveFrame(ZORSocketConnection& socket, ZORReturnCode& rc,
                                                            const RemoteJVMSocketRequest* current) {
  readAtBudget_ = false;
  // Asked to end while it waits for the rest of a body, the read is woken.
  struct Wake {
    ZORBatchBytesHold& held;
    ~Wake() { held.wakeBy(nullptr); }
  } wake{reading_};
  reading_.wakeBy(&socket);
  ZORFrameBytesDraw frames(reading_, ZORApplicationServerBase::RcBatchBudget);
  ZORBuffer* body = nullptr;
  {
    const ZORFrameBudgetScope drawing(socket, frames);
    body = socket.receive(rc, frameSecondsLeft(current));
  }
  if (body) return body;
  const bool refused = reading_.refusal() != ZORBatchBytesHold::Refusal::None;
  if (refused || reading_.askedToEnd()) frameAtBudget();
  reading_.releaseUnfiled();
  return nullptr;
}

void ZORRemoteResourceManager::RemoteJVM::frameAtBudget() {
  readAtBudget_ = true;
  if (budgetLines().note(AnswerEnded) == 1 && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "A frame from the remote client program of %s ended at the process's budget of %zu batch bytes "
                "while it was read: %s; connection dropped; further answers ended at it are counted once a minute",
                serverNameOf(server_).c_str(), ZORBatchBytesHold::budget.load(),
                ZORBatchBytesHold::reasonOf(reading_.refusal()));
}

void ZORRemoteResourceManager::RemoteJVM::complete(RemoteJVMSocketRequest* request, unsigned code) {
  // Once complete, the request belongs to its waiter again, which may
  // return at once: a failure that follows must not reach it as the one in
  // hand.
  if (inHand_ == request) inHand_ = nullptr;
  ZORBatchBytesHold& held = request->held;
  held.wakeBy(nullptr);
  const bool atBudget = held.refusal() != ZORBatchBytesHold::Refusal::None || held.askedToEnd();
  if (atBudget) {
    if (budgetLines().note(AnswerEnded) == 1 && traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "Answer of correlator %u from the remote client program of %s ended at the process's budget of "
                  "%zu batch bytes at %zu bytes: %s; connection dropped; further answers ended at it are counted "
                  "once a minute",
                  request->getCorrelatorId(), serverNameOf(server_).c_str(), ZORBatchBytesHold::budget.load(),
                  request->answerBytes, ZORBatchBytesHold::reasonOf(held.refusal()));
    code = ZORReturnCode::InvalidData;
  } else if (code == ZORApplicationServerBase::RcBatchBudget) {
    // Its connection was dropped for another answer's bytes.
    code = RcRemoteJVMGone;
  }
  request->setComplete(code);
}

void ZORRemoteResourceManager::RemoteJVM::processJVMSocketRequest(RemoteJVMSocketRequest* request) {
  if (request->getTimeout() == 0) request->setTimeout(manager_ ? manager_->getSocketReceiveTimeout() : 300);
  ZORRequest* record = request->getRequest();
  ZORSocketConnection* socket = connection();
  if (!record || !socket) {
    complete(request, socket ? static_cast<unsigned>(ZORReturnCode::InvalidData) : static_cast<unsigned>(RcRemoteJVMGone));
    return;
  }
  record->setTimeout(request->getTimeout());
  request->requestStarted();
  // Left on every way out: the request is then pending, complete or gone.
  struct InHand {
    RemoteJVMSocketRequest*& field;
    ~InHand() { field = nullptr; }
  } inHand{inHand_};
  inHand_ = request;
  if (const unsigned rc = record->send(*socket); rc != 0) {
    endWithFailure(rc, request);
    return;
  }
  const ReplySink reply = [this](const ZORRequest& answer) { return sendReply(answer); };
  const int slice = manager_ ? std::max(1, manager_->limits().slice) : 1;
  for (;;) {
    // A stop or an expired deadline leaves the request to the pending list:
    // the exit gives it 141, the expiry 169.
    if (stopRequested() || request->requestTimedOut()) {
      pending_.push_back(request);
      removeTimedOutRequests();
      return;
    }
    socket = connection();
    if (!socket) {
      complete(request, RcRemoteJVMGone);
      return;
    }
    int descriptor = socket->getDescriptor();
    const unsigned waited = socket->waitForSocketOrTimeout(slice, descriptor);
    if (waited == kTimedOut) {
      pending_.push_back(request);
      return;
    }
    if (waited != 0) {
      endWithFailure(waited, request);
      return;
    }
    // Once a frame has begun the stall limit and the requests' deadlines
    // end it; either leaves the stream out of step.
    ZORReturnCode rc;
    std::unique_ptr<ZORBuffer> body(receiveFrame(*socket, rc, request));
    if (!body) {
      endFailedRead(rc != 0 ? static_cast<unsigned>(rc) : ZORReturnCode::SocketError, request);
      return;
    }
    const FrameResult result = processFrame(*body, request, pending_, reply);
    // Its samples are charged to their answers now: the frame goes, and
    // what it drew with it.
    body.reset();
    frameDone();
    if (result.rc != 0) {
      endWithFailure(result.rc, result.finished ? nullptr : request);
      return;
    }
    if (result.finished) return;
    removeTimedOutRequests();
  }
}

void ZORRemoteResourceManager::RemoteJVM::pollForPendingRequests() {
  const ReplySink reply = [this](const ZORRequest& answer) { return sendReply(answer); };
  const int slice = manager_ ? std::max(1, manager_->limits().slice) : 1;
  // Until the socket is quiet; a request queued meanwhile ends the round,
  // so steady traffic from the program cannot hold the queue up.
  while (!stopRequested() && !pending_.empty() && queuedRequests() == 0) {
    ZORSocketConnection* socket = connection();
    if (!socket) break;
    int descriptor = socket->getDescriptor();
    const unsigned waited = socket->waitForSocketOrTimeout(slice, descriptor);
    if (waited == kTimedOut) break;
    if (waited != 0) {
      endWithFailure(waited, nullptr);
      break;
    }
    ZORReturnCode rc;
    std::unique_ptr<ZORBuffer> body(receiveFrame(*socket, rc, nullptr));
    if (!body) {
      endFailedRead(rc != 0 ? static_cast<unsigned>(rc) : ZORReturnCode::SocketError, nullptr);
      break;
    }
    const FrameResult result = processFrame(*body, nullptr, pending_, reply);
    body.reset();
    frameDone();
    if (result.rc != 0) {
      endWithFailure(result.rc, nullptr);
      break;
    }
    removeTimedOutRequests();
  }
  removeTimedOutRequests();
}

// ---- The frame step --------------------------------------------------------------------------

unsigned ZORRemoteResourceManager::RemoteJVM::correlatorMatches(const ZORSample& sample, std::uint32_t correlator) {
  // An absent key reads as -1, which no zero-extended id equals.
  return sample.getNumericData(ZORRequest::CorrelatorIdKey) == static_cast<long long>(correlator) ? 1u : 0u;
}

bool ZORRemoteResourceManager::RemoteJVM::overCap(RemoteJVMSocketRequest& request, std::size_t bytes) const {
  std::size_t maxSamples = manager_ ? manager_->limits().maxAnswerSamples : 0;
  std::size_t maxBytes = manager_ ? manager_->limits().maxAnswerBytes : 0;
  if (maxSamples == 0) maxSamples = ZORApplicationServerBase::kMaxBatchSamples.load();
  if (maxBytes == 0) maxBytes = ZORApplicationServerBase::kMaxBatchBytes.load();
  request.answerSamples += 1;
  request.answerBytes += bytes;
  return request.answerSamples > maxSamples || request.answerBytes > maxBytes;
}

bool ZORRemoteResourceManager::RemoteJVM::holdAnswerSample(RemoteJVMSocketRequest& request, std::size_t bytes) {
  const bool first = request.held.bytes() == 0;
  if (!request.held.take(bytes)) return false;
  // A request to end this answer, made on another server's thread, shuts
  // the connection down, so a silent program gives the bytes back at once.
  // Cleared before the request completes and before the connection goes.
  if (first) request.held.wakeBy(connection());
  return true;
}

ZORRemoteResourceManager::RemoteJVM::FrameResult ZORRemoteResourceManager::RemoteJVM::processFrame(
    ZORBuffer& body, RemoteJVMSocketRequest* current, PendingList& pending, const ReplySink& reply) {
  quietTimeouts_ = 0;
  FrameResult result;
  const std::size_t bytes = body.bytes().size();
  // The decode copies the frame's texts out while the frame is held: what
  // it can take is drawn with the frame, and given back with it (frameDone).
  // Refused, the frame ends at the budget as one refused while read does.
  if (const std::size_t decoding = ZORTransportableData::decodeBytesBound(body);
      decoding != 0 && !reading_.take(decoding)) {
    frameAtBudget();
    result.rc = ZORApplicationServerBase::RcBatchBudget;
    return result;
  }
  ZORTransportableData::NoRecordReason why = ZORTransportableData::RecordBuilt;
  std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(body, &why));
  if (!record) {
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Undecodable frame of %zu bytes from %s skipped (reason %i)", bytes,
                  serverNameOf(server_).c_str(), static_cast<int>(why));
    return result;
  }

  if (auto* sample = dynamic_cast<ZORSample*>(record.get())) {
    std::unique_ptr<ZORSample> owned(static_cast<ZORSample*>(record.release()));
    const int type = owned->getSampleType();
    if (type != kRVDSampleType && type != kEndOfBatch) {
      if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "Unexpected sample deleted");
      return result;
    }
    RemoteJVMSocketRequest* target = nullptr;
    bool inHand = false;
    if (current && current->expectsSamples() && correlatorMatches(*sample, current->getCorrelatorId())) {
      target = current;
      inHand = true;
    } else {
      for (RemoteJVMSocketRequest* waiting : pending)
        if (waiting->expectsSamples() && correlatorMatches(*sample, waiting->getCorrelatorId())) {
          target = waiting;
          break;
        }
    }
    if (!target) {
      if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "Unexpected sample deleted");
      return result;
    }
    // The answer keeps the decoded sample until its client has turned it:
    // charged that, and its place in the lists that carry it, or its frame
    // when that is more.
    const std::size_t kept =
        std::max(bytes, owned->heldBytes() + ZORApplicationServerBase::kListBytesPerSample);
    if (type == kRVDSampleType && overCap(*target, kept)) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Answer of correlator %u from %s passes its cap; connection dropped",
                    target->getCorrelatorId(), serverNameOf(server_).c_str());
      if (!inHand) {
        auto at = std::find(pending.begin(), pending.end(), target);
        if (at != pending.end()) pending.erase(at);
      }
      complete(target, RcUnexpectedData);
      result.rc = RcUnexpectedData;
      result.finished = inHand;
      return result;
    }
    // Refused: the answer ends at the budget and its connection is dropped,
    // as a collector's batch does; the frames left unread would put the
    // exchange out of step.
    if (type == kRVDSampleType && !holdAnswerSample(*target, kept)) {
      if (!inHand) {
        auto at = std::find(pending.begin(), pending.end(), target);
        if (at != pending.end()) pending.erase(at);
      }
      complete(target, ZORApplicationServerBase::RcBatchBudget);
      result.rc = ZORApplicationServerBase::RcBatchBudget;
      result.finished = inHand;
      return result;
    }
    if (!inHand && type == kEndOfBatch) {
      auto at = std::find(pending.begin(), pending.end(), target);
      if (at != pending.end()) pending.erase(at);
    }
    const int ended = gotSampleForRequest(target, owned.release());
    result.finished = inHand && ended == 1;
    return result;
  }

  auto* request = dynamic_cast<ZORRequest*>(record.get());
  if (!request) return result;
  if (request->getRequestType() == ZORRequest::Ping) {
    ZORResponse answer(1, 0, nullptr);
    answer.setCorrelatorId(request->getCorrelatorId());
    if (const unsigned rc = reply ? reply(answer) : 0; rc != 0) result.rc = rc;
    return result;
  }
  auto* response = dynamic_cast<ZORResponse*>(request);
  if (!response || response->getRequestType() != ZORRequest::Response) return result;
  RemoteJVMSocketRequest* target = nullptr;
  const bool inHand = current && response->getCorrelatorId() == current->getCorrelatorId();
  if (inHand) {
    target = current;
  } else {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if ((*it)->getCorrelatorId() != response->getCorrelatorId()) continue;
      target = *it;
      pending.erase(it);
      break;
    }
  }
  if (!target) {
    if (traced(RAS1_DETAIL))
      RAS1_Printf(RAS1_unit, __LINE__, "Unexpected response with correlator %i deleted",
                  static_cast<int>(response->getCorrelatorId()));
    return result;
  }
  // The response keeps its text until the client takes it, long after the
  // frame is gone: the answer's hold carries it until then. Refused, the
  // answer ends at the budget as one whose sample is refused does.
  const std::size_t kept =
      ZORHeapBlocks::ofObject<ZORResponse>() + ZORHeapBlocks::ofText(response->getText().capacity());
  if (!holdAnswerSample(*target, kept)) {
    complete(target, ZORApplicationServerBase::RcBatchBudget);
    result.rc = ZORApplicationServerBase::RcBatchBudget;
    result.finished = inHand;
    return result;
  }
  target->responseBytes += kept;
  record.release();
  gotResponseForRequest(target, response);
  result.finished = inHand;
  return result;
}

// ---- Matching --------------------------------------------------------------------------------

void ZORRemoteResourceManager::RemoteJVM::gotResponseForRequest(RemoteJVMSocketRequest* request,
                                                               ZORResponse* response) {
  ZORReturnCode rc = 0;
  if (!response->isSuccess()) {
    rc = ZORReturnCode::InvalidResponse;
    handleBadSocketRC(rc, response, request->getClient());
  }
  request->setResponse(response);
  complete(request, rc == ZORReturnCode::InvalidResponse ? rc : ZORReturnCode(0));
}

int ZORRemoteResourceManager::RemoteJVM::searchPendingRequestsForResponse(ZORResponse* response) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if ((*it)->getCorrelatorId() != response->getCorrelatorId()) continue;
    RemoteJVMSocketRequest* request = *it;
    pending_.erase(it);
    gotResponseForRequest(request, response);
    return 1;
  }
  return 0;
}

int ZORRemoteResourceManager::RemoteJVM::gotSampleForRequest(RemoteJVMSocketRequest* request, ZORSample* sample) {
  // Handed over one by one, each sample would wake the waiting client for
  // nothing: it uses them only once the answer is complete.
  if (sample->getSampleType() != kEndOfBatch) {
    if (request->holdResult(sample) >= kHandOverBatch) request->handOverResults();
    return 0;
  }
  delete sample;
  request->handOverResults();
  complete(request, 0);
  return 1;
}

void ZORRemoteResourceManager::RemoteJVM::removeTimedOutRequests() {
  PendingList expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((*it)->requestTimedOut()) {
      expired.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (RemoteJVMSocketRequest* request : expired) {
    RemoteRVDClient* client = request->getClient();
    if (client) {
      client->markForReinitialisation();
      zorServerMessage("RemoteJVM::removeTimedOutRequests", __LINE__, 134, std::string(client->getName()));
    }
    complete(request, RcRemoteTimedOut);
  }
  if (expired.empty()) return;
  quietTimeouts_ += static_cast<int>(expired.size());
  // Two requests in a row expired and not one frame came: the program has
  // stopped answering. Its connection is dropped as a broken one is, so what
  // waits on it ends now, and the reconnect limits take over.
  if (quietTimeouts_ < 2 || !hasConnection()) return;
  ZORReturnCode rc(RcRemoteTimedOut);
  handleBadSocketRC(rc, nullptr, nullptr);
}

// ---- Failures --------------------------------------------------------------------------------

void ZORRemoteResourceManager::RemoteJVM::handleBadSocketRC(ZORReturnCode& rc, ZORResponse* response,
                                                           RemoteRVDClient* client) {
  if (rc != ZORReturnCode::InvalidResponse || !response) {
    const std::string what = rc == ZORApplicationServerBase::RcBatchBudget
                                 ? std::string("The process's budget of batch bytes was reached")
                                 : rc.getDescription();
    // A stop shuts the connection down on purpose: no error to report.
    if (!stopRequested())
      zorServerMessage("RemoteJVM::handleBadSocketRC", __LINE__, 136, what, serverNameOf(server_));
    disconnected();
    return;
  }
  const long long code = response->getValue();
  const std::string clientName = client ? std::string(client->getName()) : std::string();
  if (code == RcRemoteException || code == RcRemoteFatal) {
    const long long number = response->getSecondValue();
    const bool known = number > 0 && number <= 9999 && !ZOR_Agent_Log::messageId(static_cast<int>(number)).empty();
    if (known) {
      std::string parts[16];
      parseDelimitedString(response->getText().c_str(), parts, 16, '\n');
      std::vector<ZORLogInsert> inserts;
      inserts.reserve(16);
      for (const std::string& part : parts) inserts.emplace_back(part);
      const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
      if (env && env->getAgentLog())
        env->getAgentLog()->SendMessage(__FILE__, "RemoteJVM::handleBadSocketRC", __LINE__, static_cast<int>(number),
                                        std::span<const ZORLogInsert>(inserts), 0);
    } else {
      // A number the agent has no message for would leave no line at all.
      zorServerMessage("RemoteJVM::handleBadSocketRC", __LINE__, 135,
                       ZORReturnCode::getDescription(static_cast<unsigned>(code)), clientName);
    }
    if (code == RcRemoteFatal && client) client->disconnected();
    return;
  }
  if (code == RcRemoteTimedOut) {
    if (client) client->markForReinitialisation();
    zorServerMessage("RemoteJVM::handleBadSocketRC", __LINE__, 134, clientName);
    return;
  }
  if (code == RcNotFullyInitialized || code == RcRemotePending) return;
  const unsigned described = code >= 0 && code <= 0xFFFFFFFFll ? static_cast<unsigned>(code) : 0xFFFFFFFFu;
  zorServerMessage("RemoteJVM::handleBadSocketRC", __LINE__, 135, ZORReturnCode::getDescription(described),
                   clientName);
  if (traced(RAS1_DETAIL)) {
    std::string parts[16];
    parseDelimitedString(response->getText().c_str(), parts, 16, '\n');
    for (const std::string& line : parts)
      if (!line.empty()) RAS1_Printf(RAS1_unit, __LINE__, "%s", line.c_str());
  }
  if (client) client->disconnected();
}
