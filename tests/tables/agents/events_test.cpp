// The product-event, server-status and log-analysis tables through the
// framework's own request path: a real agent, a scripted collector adopted
// over 127.0.0.1, a real log file in the test's folder, and requests and
// event requests opened in-process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/ApplicationContext.h"
#include "appserver/ApplicationServer.h"
#include "appserver/LogFile.h"
#include "appserver/LogFileCollector.h"
#include "platform/Framework.h"
#include "runtime/GuardedOperation.h"
#include "runtime/MemoryManager.h"
#include "runtime/ProductEventCollector.h"
#include "samples/LogEventSample.h"
#include "tables/agents/EventTables.h"
#include "tables/agents/TableAgents.h"
#include "tables/generated/Tables.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ScriptedCollector.h"
#include "tests/support/TestCollector.h"

namespace {

using zor::framework::RequestOptions;

// Copies a blank-padded fixed-width column and trims its trailing blanks; an all-blank column
// gives find_last_not_of == npos, and npos + 1 wraps to 0, so erase(0) leaves an empty string.
std::string text(const char* field, std::size_t width) {
  std::string out(field, width);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}
// Zero-padded columns.
std::string zeroPadded(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

// Each test gets a real agent whose configuration sets the log scan interval to 1 and the fixed
// interval time to 2, with the product-event emitter installed on the agent's collector before the
// table agents are loaded.
class EventTables : public agenttest::AgentWorld {
 protected:
  void SetUp() override {
    AgentWorld::SetUp();
    registerTableAgents();
    start("[Advanced_J2EE_Config]\nZOR_APPSRVR_LOGSCANINTERVAL=1\nZOR_REQ_FIXEDINTERVAL_TIME=2\n");
    installProductEventEmitter(*agent_->getProductEventCollector());
    ZORAgent::LoadAgents();
  }

  void TearDown() override {
    // The scripted collector is stopped before the agent world is torn down.
    if (collector_) collector_->stop();
    AgentWorld::TearDown();
    agentEvents_ = nullptr;
  }

  // Pings as a server rooted at "/opt/srv" and waits up to 20 s for the answer; any other answer
  // value, or none, leaves the test without a server. The result is null as well if the registry's
  // connected server is not a ZORApplicationServer.
  ZORApplicationServer* adopt() {
    if (!listening()) {
      ADD_FAILURE() << "the agent's listener never held its port";
      return nullptr;
    }
    collector_ = std::make_unique<zortest::ScriptedCollector>(port_);
    zortest::PingFields ping;
    ping.root = "/opt/srv";
    EXPECT_TRUE(collector_->sendPing(ping));
    const auto answer = collector_->readAnswer(20000);
    if (!answer || answer->value != 6005164) return nullptr;
    collector_->start();
    return dynamic_cast<ZORApplicationServer*>(connectedServer());
  }

  // Runs one in-process sample of the table; leaving subnodes unset passes no subnode list with
  // the request.
  zor::framework::SampledRows rows(const std::string& table, std::vector<ctira_TermSpec> terms = {},
                                   std::optional<std::vector<std::string>> subnodes = std::nullopt) {
    RequestOptions options;
    options.table = table;
    options.terms = std::move(terms);
    options.subnodes = std::move(subnodes);
    return zor::framework::sampleTable(options);
  }

  // The sequence of the last row pushed to the table so far: the table's
  // own event request keeps the rows of earlier tests.
  static std::uint64_t mark(const std::string& table) {
    // A zero wait reads only what is already there; an empty table gives 0, so a later pushedRows
    // reads from its first row.
    const auto got = zor::framework::readEvents(table, 0, std::chrono::milliseconds(0));
    return got.rows.empty() ? 0 : got.rows.back().seq;
  }

  // Every pushed row of the table after the given sequence, waiting for at
  // least count of them; kEverything: what is there, until a quiet moment.
  static constexpr std::size_t kEverything = 1000;
  // Each read waits up to 200 ms and advances after to the last sequence seen, so no row is read
  // twice. With kEverything the first empty read ends the loop; otherwise reads go on until count
  // rows or the 30 s deadline, so the result can hold fewer than count rows, or more, since each
  // read's rows are appended whole.
  std::vector<std::vector<char>> pushedRows(const std::string& table, std::size_t count, std::uint64_t after = 0) {
    std::vector<std::vector<char>> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      const auto got = zor::framework::readEvents(table, after, std::chrono::milliseconds(200));
      if (got.rows.empty() && count == kEverything) break;
      for (const auto& row : got.rows) {
        out.push_back(row.bytes);
        after = row.seq;
      }
    }
    return out;
  }

  template <class Row>
  static const Row& at(const zor::framework::SampledRows& answer, std::size_t i) {
    // The answer is one packed byte buffer of count rows, each sizeof(Row) long: row 2 starts at
    // byte 2 * sizeof(Row). The caller keeps i below answer.count.
    return *reinterpret_cast<const Row*>(answer.rows.data() + i * sizeof(Row));
  }

  void post(const char* text, int severity = 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    agent_->getProductEventCollector()->postProductEvent("events_test.cpp", "post", 7, &local, severity, text);
  }

  std::unique_ptr<zortest::ScriptedCollector> collector_;
  ZORProductEventCollector* agentEvents_ = nullptr;
};

TEST_F(EventTables, ProductEventsAreSampledAndPushed) {
  // Taken before the post, so the push check below sees only rows pushed from here on.
  const std::uint64_t before = mark("ZORPREV");
  post("ZORA0099I Something happened here");
  const auto answer = rows("ZORPREV");
  ASSERT_GE(answer.count, 1u);
  const auto& last = at<zor_zorprev_data_t>(answer, answer.count - 1);
  // The first word of the text, cut to the 8-byte msg_id column, and the rest after the space land
  // in separate columns.
  EXPECT_EQ(zeroPadded(last.text<"msg_id">(), 8), "ZORA0099");
  EXPECT_EQ(zeroPadded(last.text<"msg_desc">(), 256), "Something happened here");
  EXPECT_EQ(zeroPadded(last.text<"file">(), 8), "events_t");
  EXPECT_EQ(last.integer<"line">(), 7);
  EXPECT_EQ(text(last.text<"originnode">(), 128), "");
  EXPECT_EQ(text(last.text<"node_name">(), 128), agent_->getCurrentSystemName());

  // With an ORIGINNODE predicate every row carries its value.
  const auto aimed = rows("ZORPREV", {ctira_TermSpec::text("ORIGINNODE", IntfOper_EQ, "abc")});
  // The predicate neither adds nor drops rows; it only stamps its value into each row's
  // originnode.
  ASSERT_EQ(aimed.count, answer.count);
  for (std::size_t i = 0; i < aimed.count; ++i)
    EXPECT_EQ(text(at<zor_zorprev_data_t>(aimed, i).text<"originnode">(), 128), "abc");

  // The push: one row, blank originnode, every column written.
  const auto pushed = pushedRows("ZORPREV", 1, before);
  // Earlier tests' rows and other pushes may be in the stream, so the row is looked for by its
  // message id.
  bool found = false;
  for (const auto& bytes : pushed) {
    const auto& row = *reinterpret_cast<const zor_zorprev_data_t*>(bytes.data());
    if (zeroPadded(row.text<"msg_id">(), 8) != "ZORA0099") continue;
    found = true;
    // The pushed row's originnode is blank-filled over all 128 bytes, not zero-padded like msg_id.
    EXPECT_EQ(std::string(row.text<"originnode">(), 128), std::string(128, ' '));
  }
  EXPECT_TRUE(found);
}

TEST_F(EventTables, TheStatusTableListsConnectedAndDisconnectedServers) {
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  server->setHXSCellName("cell1");
  const auto answer = rows("ZORAPSST");
  ASSERT_EQ(answer.count, 1u);
  const auto& row = at<zor_zorapsst_data_t>(answer, 0);
  EXPECT_EQ(text(row.text<"server_nam">(), 256), "server1");
  EXPECT_EQ(row.integer<"status">(), 1);
  EXPECT_EQ(row.integer<"pid">(), 4242);
  EXPECT_EQ(row.integer<"type">(), 1);
  // The root name is the one the ping in adopt sent.
  EXPECT_EQ(text(row.text<"hxs_rnam">(), 128), "/opt/srv");
  EXPECT_EQ(text(row.text<"hxs_cnam">(), 64), "cell1");
  EXPECT_EQ(text(row.text<"srvgrp_nam">(), 128), "");
  // Blank while the server's start time is unknown; the sample time in sdate_time is always filled
  // to 16 characters.
  EXPECT_EQ(text(row.text<"stdate_tim">(), 16), "");
  EXPECT_EQ(text(row.text<"sdate_time">(), 16).size(), 16u);
  EXPECT_EQ(text(row.text<"node_name">(), 128), agent_->getCurrentSystemName());

  // A start time in milliseconds makes stdate_tim a full 16-character time.
  server->setAppServerStartTime(1130265022123LL);
  const auto started = rows("ZORAPSST");
  ASSERT_EQ(started.count, 1u);
  EXPECT_EQ(text(at<zor_zorapsst_data_t>(started, 0).text<"stdate_tim">(), 16).size(), 16u);

  // Server names match case-sensitively: "SERVER1" selects nothing.
  EXPECT_EQ(rows("ZORAPSST", {ctira_TermSpec::text("SERVER_NAM", IntfOper_EQ, "SERVER1")}).count, 0u);
  // A PARMA term of TOP and COLUMN settings does not filter the single row away.
  EXPECT_EQ(rows("ZORAPSST", {ctira_TermSpec::text("SERVER_NAM", IntfOper_EQ, "server1"),
                              ctira_TermSpec::text("PARMA", IntfOper_EQ, "TOP;COLUMN;pid")})
                .count,
            1u);

  // The agent notices the closed connection at its next exchange: the
  // product-event request asks every server for its messages.
  collector_->stop();
  zor::framework::SampledRows after;
  // Up to 500 rounds of 20 ms, about 10 s; each round first issues a product-event request so the
  // agent exchanges with the server and can find the connection closed.
  for (int i = 0; i < 500; ++i) {
    rows("ZORPREV");
    after = rows("ZORAPSST");
    if (after.count == 1 && at<zor_zorapsst_data_t>(after, 0).integer<"status">() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(after.count, 1u);
  const auto& gone = at<zor_zorapsst_data_t>(after, 0);
  EXPECT_EQ(gone.integer<"status">(), 0);
  // A disconnected server reports pid -1 and a blank start time, while its root name is kept.
  EXPECT_EQ(gone.integer<"pid">(), -1);
  EXPECT_EQ(text(gone.text<"stdate_tim">(), 16), "");
  EXPECT_EQ(text(gone.text<"hxs_rnam">(), 128), "/opt/srv");
}

// A status request whose row buffer cannot grow: the allocation fails inside
// AddData, while the walk holds the registry lock. The request ends through
// its recovery frame and the lock is free again, so the next server can be
// defined and the next request answered.
class RowBufferOutOfStorage : public zor_zorapsst_agent {
 public:
  using zor_zorapsst_agent::zor_zorapsst_agent;
  // Counts the call, then forces the allocation failure before any row is inserted; the test
  // expects one call and no rows.
  unsigned long InsertRow(char* row) override {
    ++inserts;
    // More than any allocation can get: the agent's allocator raises "out
    // of storage", as a row buffer that cannot grow does.
    void* never = ZORMemoryManager::operator new(SIZE_MAX);
    ZORMemoryManager::operator delete(never, SIZE_MAX);
    return zor_zorapsst_agent::InsertRow(row);
  }
  int inserts = 0;
};

TEST_F(EventTables, AFailedAllocationInTheStatusWalkLeavesTheRegistryFree) {
  ASSERT_NE(adopt(), nullptr);
  RequestDetail detail;
  detail.table = "ZORAPSST";
  ContextInfo context;
  // The request is built directly, outside the framework's request path, so its TakeSample can run
  // inside the test's own guarded operation.
  RowBufferOutOfStorage request(&detail, &context, nullptr);
  // Inside an operation of its own, as on the agent's own threads: the
  // thread keeps its record, and with it any hold the walk leaves, until
  // that operation ends (the record of a thread that only enters through
  // TakeSample goes with its frame, and frees its holds). The registry is
  // probed from another thread meanwhile.
  ZORApplicationContext* registry = agent_->getRegistry();
  // The -1 starting values tell a probe that never ran from one that ran and failed.
  int probe = -1;
  int holders = -1;
  static RAS1_Unit testUnit{"ZORTEST"};
  ZORGuardedOperation::run(testUnit, "Test::statusRequest", [&] {
    request.TakeSample();
    // Read on the same thread, after TakeSample returned but before the operation ends, so a hold
    // left behind in the thread's record would still count here.
    holders = registry->getLock().holderCount();
    std::thread([&] {
      // NoWait makes a held lock return nonzero at once instead of blocking the test; on 0 the
      // exclusive hold is given back straight away.
      probe = registry->lock(ZORLock::Exclusive, ZORLock::NoWait);
      if (probe == 0) registry->release(ZORLock::Exclusive);
    }).join();
  });
  EXPECT_EQ(request.inserts, 1);
  EXPECT_EQ(request.count(), 0u);
  EXPECT_EQ(probe, 0) << "the registry lock was still held after the request";
  EXPECT_EQ(holders, 0);

  ZORReturnCode rc;
  // Defining a second server and sampling two rows both need the registry again, which shows the
  // failed request left it usable.
  ZORApplicationServer* next = ZORApplicationServer::buildNew("server2", "/opt/two", "/w", nullptr, "hxs6", "en_US",
                                                              nullptr, ZORApplicationServerBase::SupportedServer, 0,
                                                              ZORApplicationServerBase::NotActive, rc, nullptr);
  ASSERT_NE(next, nullptr);
  registry->defineNewAppServer(next, true);
  EXPECT_EQ(rows("ZORAPSST").count, 2u);
}

TEST_F(EventTables, ALogRecordReachesTheLogAnalysisTableAsOnePushedRow) {
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  // This process id shows up as the "777" text of the processid column.
  server->setDCResourceManagerProcessId(777);
  const std::string log = (dir_ / "server1.log").string();
  { std::ofstream create(log); }
  server->setLogFile(log.c_str());
  const std::uint64_t before = mark("ZORLOGANAL");
  // The file's first scan sees it empty; later records are read whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    std::ofstream out(log, std::ios::app);
    // The bracketed stamp becomes sdate_time as a leading 1 followed by year, month, day, hour,
    // minute, second and millisecond digits; the text up to the colon is the message id.
    out << "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0001I: Started\n";
    // A record without a message id leaves msg_id empty and keeps the whole text as the message.
    out << "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I Started\n";
  }
  const auto pushed = pushedRows("ZORLOGANAL", 2, before);
  ASSERT_EQ(pushed.size(), 2u);
  const auto& row = *reinterpret_cast<const zor_zorloganal_data_t*>(pushed[0].data());
  EXPECT_EQ(zeroPadded(row.text<"sdate_time">(), 16), "1051025143022123");
  EXPECT_EQ(zeroPadded(row.text<"threadid">(), 16), "0000000a");
  EXPECT_EQ(zeroPadded(row.text<"component">(), 32), "Dispatcher");
  EXPECT_EQ(zeroPadded(row.text<"msg_id">(), 12), "ABCD0001I");
  EXPECT_EQ(zeroPadded(row.text<"err_msg">(), 256), "Started");
  EXPECT_EQ(row.integer<"severity">(), 1);
  EXPECT_EQ(text(row.text<"server_nam">(), 256), "server1");
  // Unlike product events, a log-analysis row carries its server's subnode name.
  EXPECT_EQ(text(row.text<"originnode">(), 128), server->getSubnodeName());
  EXPECT_EQ(zeroPadded(row.text<"srvi_name">(), 8), "server1");
  EXPECT_EQ(zeroPadded(row.text<"processid">(), 8), "777");
  const auto& plain = *reinterpret_cast<const zor_zorloganal_data_t*>(pushed[1].data());
  EXPECT_EQ(zeroPadded(plain.text<"msg_id">(), 12), "");
  EXPECT_EQ(zeroPadded(plain.text<"err_msg">(), 256), "Started");

  // Sampled: the kept events of the subnode's server; an unknown subnode
  // gets none and the others are still served.
  const auto sampled = rows("ZORLOGANAL", {}, std::vector<std::string>{"nobody:here:ZORS", server->getSubnodeName()});
  ASSERT_EQ(sampled.count, 2u);
  EXPECT_EQ(zeroPadded(at<zor_zorloganal_data_t>(sampled, 0).text<"msg_id">(), 12), "ABCD0001I");
  EXPECT_EQ(rows("ZORLOGANAL", {}, std::vector<std::string>{"nobody:here:ZORS"}).count, 0u);
  // SERVER_NAM selects nothing in the agent; the row check filters.
  EXPECT_EQ(rows("ZORLOGANAL", {ctira_TermSpec::text("SERVER_NAM", IntfOper_EQ, "other")}).count, 0u);
  EXPECT_EQ(rows("ZORLOGANAL", {ctira_TermSpec::text("SERVER_NAM", IntfOper_EQ, "server1")}).count, 2u);
}

TEST_F(EventTables, APushWithoutServerBlanksItsServerColumns) {
  const std::uint64_t before = mark("ZORLOGANAL");
  ZORLogEventSample event;
  event.setMessage("orphan");
  // With no server the emit still succeeds and pushes the row.
  EXPECT_EQ(zor_zorloganal_agent::emitEvent(&event, nullptr), 0u);
  const auto pushed = pushedRows("ZORLOGANAL", 1, before);
  ASSERT_EQ(pushed.size(), 1u);
  const auto& row = *reinterpret_cast<const zor_zorloganal_data_t*>(pushed[0].data());
  // The server columns are blank-filled, not left zeroed.
  EXPECT_EQ(std::string(row.text<"server_nam">(), 256), std::string(256, ' '));
  EXPECT_EQ(std::string(row.text<"originnode">(), 128), std::string(128, ' '));
  EXPECT_EQ(zeroPadded(row.text<"err_msg">(), 256), "orphan");
}

TEST_F(EventTables, ASampleRacingPushesListsEveryKeptEventOnceOldestFirst) {
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::string log = (dir_ / "never-written.log").string();
  server->setLogFile(log.c_str());
  ZORLogFile* file = server->getLogFile();
  ASSERT_NE(file, nullptr);
  // The log file is filled with exactly its retained count, so the kept window is full before the
  // pusher starts.
  const auto kept = static_cast<std::size_t>(file->getRetainedEvents());
  for (std::size_t i = 0; i < kept; ++i) {
    auto* event = new ZORLogEventSample();
    event->setMessage(std::to_string(i).c_str());
    file->insertSample(event);
  }
  std::atomic<bool> stop{false};
  // Keeps pushing numbers that continue the sequence, so every kept window is a run of consecutive
  // numbers.
  std::thread pusher([&] {
    for (int i = static_cast<int>(kept); !stop.load(); ++i) {
      auto* event = new ZORLogEventSample();
      event->setMessage(std::to_string(i).c_str());
      file->insertSample(event);
    }
  });
  const auto answer = rows("ZORLOGANAL", {}, std::vector<std::string>{server->getSubnodeName()});
  stop.store(true);
  pusher.join();
  // Exactly the kept window at one moment, oldest first; rows pushed
  // meanwhile went to the event ring only.
  ASSERT_EQ(answer.count, kept);
  // Consecutive numbers rising by one prove a single snapshot with no gap or duplicate: with 3
  // kept, an answer of 5, 6, 7 passes and 5, 7, 8 fails.
  for (std::size_t i = 1; i < answer.count; ++i)
    EXPECT_EQ(std::stoi(zeroPadded(at<zor_zorloganal_data_t>(answer, i).text<"err_msg">(), 256)),
              std::stoi(zeroPadded(at<zor_zorloganal_data_t>(answer, i - 1).text<"err_msg">(), 256)) + 1);
}

TEST_F(EventTables, OpenFailuresBecomeOneProductEventPerFailurePeriod) {
  const std::string missing = (dir_ / "missing.log").string();
  const std::string fifo = (dir_ / "fifo.log").string();
  // A FIFO exists but is not a regular file, so its open fails for a different reason than the
  // missing file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read by this thread only: not listed with the agent's collector.
  ZORLogFileCollector* collector = ZORLogFileCollector::getAgentCollector();
  // Built while the agent collector is null, so these two files are not registered with it; the
  // collector is restored at once.
  ZORLogFileCollector::setAgentCollector(nullptr);
  ZORLogFile gone(missing.c_str(), 1, 10, nullptr);
  ZORLogFile pipe(fifo.c_str(), 1, 10, nullptr);
  ZORLogFileCollector::setAgentCollector(collector);
  // Three reads of each file yield a single product event per file.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gone.read(), 42u);
    EXPECT_EQ(pipe.read(), 42u);
  }
  const auto answer = rows("ZORPREV");
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < answer.count; ++i) {
    const auto& row = at<zor_zorprev_data_t>(answer, i);
    if (zeroPadded(row.text<"msg_id">(), 8) == "ZORA0030") failures.push_back(zeroPadded(row.text<"msg_desc">(), 256));
  }
  // A missing file reports errno 2 and its message; the FIFO reports that it is not a regular
  // file.
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "Function fopen " + missing + " failed. Details=errno=2, No such file or directory.",
                          "Function fopen " + fifo + " failed. Details=Not a regular file."}));
}

TEST_F(EventTables, MessagesCollectedForARequestAreListedAndPushedOnceEach) {
  ZORApplicationServer* server = adopt();
  ASSERT_NE(server, nullptr);
  const std::uint64_t before = mark("ZORPREV");
  const auto unixMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  zortest::Batch batch;
  // The two messages are stamped one and two seconds after now, 1000 ms apart.
  long long stamp = unixMillis;
  for (const char* text : {"WLMA0001E Disk full", "WLMA0002W Disk nearly full"})
    batch.bodies.push_back(
        zortest::Bytes().header(2, 62).numeric(1123, stamp += 1000).text(1121, "ERROR").text(1122, text).body());
  collector_->queueBatch(batch);
  auto count = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::count(ids.begin(), ids.end(), id);
  };
  std::vector<std::string> listed;
  // Polls up to 500 times at 20 ms until both ids appear; the list is cleared each round, so only
  // the latest answer counts.
  for (int i = 0; i < 500 && (count(listed, "WLMA0001") == 0 || count(listed, "WLMA0002") == 0); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listed.clear();
    const auto answer = rows("ZORPREV");
    for (std::size_t r = 0; r < answer.count; ++r)
      listed.push_back(zeroPadded(at<zor_zorprev_data_t>(answer, r).text<"msg_id">(), 8));
  }
  // Each message appears once in the sampled rows even though the table was read repeatedly.
  EXPECT_EQ(count(listed, "WLMA0001"), 1);
  EXPECT_EQ(count(listed, "WLMA0002"), 1);
  std::vector<std::string> pushed;
  // kEverything reads everything pushed after the mark until a quiet read, so duplicate pushes
  // would be counted.
  for (const auto& bytes : pushedRows("ZORPREV", kEverything, before))
    pushed.push_back(zeroPadded(reinterpret_cast<const zor_zorprev_data_t*>(bytes.data())->text<"msg_id">(), 8));
  EXPECT_EQ(count(pushed, "WLMA0001"), 1);
  EXPECT_EQ(count(pushed, "WLMA0002"), 1);
}

}  // namespace
