// The framework's in-process request API: what the operator endpoint serves
// and what tests call without a socket.
//
// Two kinds of request. A sampled request is opened, sampled, collected and
// closed by one thread and never joins its table's list of open requests, so
// pushed rows never reach it: its answer holds exactly the rows its own
// TakeSample inserted. An event request is linked into that list and touched
// only under the manager's lock; every table gets one at registration, whose
// sink is the table's ring of pushed rows, numbered from 1.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ctira.h"

namespace zor::framework {

struct TableInfo {
  std::string name;
  std::size_t rowSize = 0;
  std::vector<ColumnInfo> columns;  // as the table's own request describes them
};

// Every registered table, in registration (load) order.
std::vector<TableInfo> tables();
// A registered table by name, ignoring case.
std::optional<TableInfo> findTable(const std::string& name);

struct RequestOptions {
  std::string table;  // any case
  bool history = false;
  std::vector<ctira_TermSpec> terms;
  // Without a value the request carries every registered subnode, in
  // registration order.
  std::optional<std::vector<std::string>> subnodes;
  std::string situation;
  // Without a value the request carries the agent's node name.
  std::optional<std::string> node;
  // Injected faults, for tests.
  unsigned long dispatchStatus = 0;
  std::size_t failInsertAt = 0;
  unsigned long failInsertStatus = 0;
};

enum class Outcome { ok, unknownTable, failed, unavailable };

struct SampledRows {
  Outcome outcome = Outcome::ok;
  std::string error;
  TableInfo table;
  std::size_t count = 0;
  ctira_RowBlock rows;  // count rows back to back: the request's own block
};

// Opens a sampled request, samples it, collects its rows and closes it.
SampledRows sampleTable(const RequestOptions& options);

// The place a caller of sampleTable holds under its cap, which the table's
// code hands on while it waits for a peer (PeerWait).
class CallPlace {
 public:
  virtual ~CallPlace() = default;
  // True when the place went to other calls, the call now waiting in one of
  // its own; stepBack follows then. False when no place to wait in is left.
  virtual bool stepAside() = 0;
  // Takes a place again, waiting for one.
  virtual void stepBack() = 0;
  // The call gave up waiting for its peers: its caller refuses it.
  virtual void refuse() = 0;
};

// The place of the sampleTable calls made on this thread while it lives.
class CallPlaceScope {
 public:
  explicit CallPlaceScope(CallPlace* place);
  ~CallPlaceScope();
  CallPlaceScope(const CallPlaceScope&) = delete;
  CallPlaceScope& operator=(const CallPlaceScope&) = delete;

 private:
  CallPlace* previous_;
};

// While one lives, the sampled request on this thread waits for a peer (an
// on-demand collection). A request that holds no rows yet hands its
// caller's place on meanwhile, so that a peer that is slow to answer
// cannot hold a place that calls answerable now need; it takes one back
// before it goes on. When its caller has no place left for it to wait in,
// it keeps its own and its wait is bounded: at most
// kHeldPlaceWaitMilliseconds, enough for peers that answer, after which it
// gives up and is refused. Short, since a place held so is one that reads
// answerable now wait for.
class PeerWait {
 public:
  // Tests lengthen it.
  static inline std::atomic<long> kHeldPlaceWaitMilliseconds{500};

  PeerWait();
  ~PeerWait();
  PeerWait(const PeerWait&) = delete;
  PeerWait& operator=(const PeerWait&) = delete;

  // The request waits on a place others need: at most
  // kHeldPlaceWaitMilliseconds.
  bool bounded() const { return bounded_; }
  // Its peers did not answer within that: the request is refused.
  void giveUp();

 private:
  CallPlace* aside_ = nullptr;
  CallPlace* held_ = nullptr;
  bool bounded_ = false;
};

// Opens one more event request on a table (tests): its dispatched rows go to
// the table's ring like those of the table's own event request. 0 when the
// table is unknown or the agent failed.
unsigned long openEventRequest(const RequestOptions& options);
void closeEventRequest(unsigned long handle);

struct EventRow {
  std::uint64_t seq = 0;
  std::vector<char> bytes;
};

struct EventRows {
  Outcome outcome = Outcome::ok;
  TableInfo table;
  std::uint64_t next = 0;
  std::uint64_t dropped = 0;  // rows after `after` that left the ring unread
  std::vector<EventRow> rows;
};

// The rows pushed to a table after sequence number `after`, waiting up to
// `timeout` for the first one (no lock is held while waiting).
EventRows readEvents(const std::string& table, std::uint64_t after,
                     std::chrono::milliseconds timeout);

struct CommandAnswer {
  Outcome outcome = Outcome::ok;
  std::string error;
  long result = 0;
  std::string message;
};

// Delivers a take-action command to the registered callback on the calling
// thread, in a "CLACTRMT" request.
CommandAnswer sendCommand(const std::optional<std::string>& node,
                          const std::optional<std::vector<std::string>>& subnodes,
                          const std::string& text);

// The agent's own node name: the subsystem id, else the host's node name up
// to its first '.', then ":ZORA", within 32 bytes.
std::string agentNodeName();

// True once the agent loader has returned.
bool initialised();

// The registered agent loader and command callback (null when none).
using AgentLoader = unsigned long (*)();
using CommandCallback = long (*)(CtiraAutomationCapsule*);
AgentLoader registeredLoader();
CommandCallback registeredCallback();

// ---- For bexmain ---------------------------------------------------------------
// Runs the registered agent loader (if any) and marks the framework initialised.
void runAgentLoader();
void setInitialised(bool value);
// While stopping, commands are refused and event waits return at once.
void setStopping(bool value);
bool stopping();

// ---- For tests -----------------------------------------------------------------
constexpr std::size_t kDefaultEventRingRows = 1000;
void setEventRingRows(std::size_t rows);
// Empties every table's ring; sequence numbers go on.
void clearEventRings();
// Calls waiting on a table's ring right now.
int eventWaiters(const std::string& table);
// The next RegisterWithManager answers status and registers nothing.
void failNextRegistration(unsigned long status);

}  // namespace zor::framework
