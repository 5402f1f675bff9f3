// bexmain and the operator endpoint: a thin HTTP layer over the in-process
// request API. Every answer is JSON; every part of a request is bounded.
#include <httplib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BaseServices.h"
#include "platform/Framework.h"
#include "platform/Ira.h"
#include "platform/OperatorQuery.h"
#include "platform/OperatorToken.h"
#include "platform/RowJsonWriter.h"
#include "platform/Trace.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCOPEP"};

using nlohmann::ordered_json;
namespace query = zor::operator_query;
namespace framework = zor::framework;

// Threads of the endpoint, and caps on the calls that may block: the pool
// is larger than both caps together, so health, tables and subnodes always
// find a thread.
constexpr std::size_t kThreads = 16;
constexpr int kMaxWaitingEvents = 8;
constexpr int kMaxBusyCalls = 6;  // rows and commands
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 20;

// Shutdown requests: async-signal-safe, so a flag and an eventfd made before
// main runs.
std::atomic<bool> shutdownRequested{false};
const int shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
std::atomic<int> boundPort{0};

std::atomic<int> waitingEvents{0};
std::atomic<int> busyCalls{0};

// A slot under a cap, given back at the end of the handler.
class Slot {
 public:
  Slot(std::atomic<int>& counter, int cap) : counter_(counter) {
    taken_ = counter_.fetch_add(1) < cap;
    if (!taken_) counter_.fetch_sub(1);
  }
  ~Slot() {
    if (taken_) counter_.fetch_sub(1);
  }
  explicit operator bool() const { return taken_; }

 private:
  std::atomic<int>& counter_;
  bool taken_;
};

// Bounded, and escaped so a request cannot forge trace lines.
std::string escaped(const std::string& text) { return RAS1_Escape(std::string_view(text).substr(0, 512)); }

void reply(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(query::dump(body), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& reason) {
  reply(res, status, ordered_json{{"error", reason}});
}

// From the raw target: the library keeps only the last '='-separated piece
// of a value, and a term's value may hold '='.
query::Params paramsOf(const httplib::Request& req) {
  const auto mark = req.target.find('?');
  if (mark == std::string::npos) return {};
  return query::parseQueryString(std::string_view(req.target).substr(mark + 1));
}

ordered_json columnsJson(const framework::TableInfo& table) {
  ordered_json columns = ordered_json::array();
  for (const auto& c : table.columns)
    columns.push_back({{"name", c.name ? c.name : ""}, {"type", c.type}, {"length", c.length}, {"offset", c.offset}});
  return columns;
}

void traceRequest(const httplib::Request& req) {
  if (!(RAS1_Flags(RAS1_unit) & RAS1_DETAIL)) return;
  std::string params;
  for (const auto& [key, value] : paramsOf(req)) params += " " + key + "=" + value;
  RAS1_Printf(RAS1_unit, __LINE__, "%s %s%s", escaped(req.method).c_str(), escaped(req.path).c_str(),
              escaped(params).c_str());
}

void health(const httplib::Request&, httplib::Response& res) {
  const std::size_t tables = framework::tables().size();
  if (framework::initialised()) {
    reply(res, 200, {{"initialised", true}, {"tables", tables}});
    return;
  }
  reply(res, 503, {{"error", "the agent loader has not finished"}, {"initialised", false}, {"tables", tables}});
}

void listTables(const httplib::Request&, httplib::Response& res) {
  ordered_json out = ordered_json::array();
  for (const auto& table : framework::tables())
    out.push_back({{"name", table.name}, {"rowSize", table.rowSize}, {"columns", columnsJson(table)}});
  reply(res, 200, out);
}

void listSubnodes(const httplib::Request&, httplib::Response& res) {
  ordered_json out = ordered_json::array();
  for (const auto& s : IRA_RegisteredSubnodes())
    out.push_back({{"name", s.name}, {"product", s.product}, {"version", s.version}});
  reply(res, 200, out);
}

void rows(const httplib::Request& req, httplib::Response& res) {
  Slot slot(busyCalls, kMaxBusyCalls);
  if (!slot) return refuse(res, 503, "too many rows and command calls at once");
  const auto table = framework::findTable(req.matches[1]);
  if (!table) return refuse(res, 404, "unknown table");
  auto parsed = query::parseRowsQuery(paramsOf(req), table->columns);
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(res, 400, *reason);
  auto options = std::get<framework::RequestOptions>(std::move(parsed));
  options.table = table->name;
  const auto answer = framework::sampleTable(options);
  if (answer.outcome == framework::Outcome::unknownTable) return refuse(res, 404, "unknown table");
  if (answer.outcome != framework::Outcome::ok) return refuse(res, 500, answer.error);
  // Written straight into a block of its own and sent from there: a document
  // tree of 100,000 rows costs seconds and hundreds of MiB, and a string
  // would be zero-filled and copied first.
  const query::RowJsonWriter writer(answer.table.columns, answer.table.rowSize);
  auto text = std::make_shared<query::JsonText>(writer.answerText(table->name, answer.rows.data(), answer.count));
  const std::size_t size = text->size;
  res.status = 200;
  res.set_content_provider(size, "application/json",
                           [text = std::move(text)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return offset <= text->size &&
                                    sink.write(text->block.data() + offset, std::min(length, text->size - offset));
                           });
}

void events(const httplib::Request& req, httplib::Response& res) {
  const auto table = framework::findTable(req.matches[1]);
  if (!table) return refuse(res, 404, "unknown table");
  auto parsed = query::parseEventsQuery(paramsOf(req));
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(res, 400, *reason);
  const auto q = std::get<query::EventsQuery>(parsed);
  std::chrono::milliseconds timeout = std::chrono::seconds(q.timeoutSeconds);
  Slot slot(waitingEvents, kMaxWaitingEvents);
  if (!slot && timeout.count() > 0) return refuse(res, 503, "too many waiting event calls");
  const auto answer = framework::readEvents(table->name, q.after, timeout);
  if (answer.outcome != framework::Outcome::ok) return refuse(res, 404, "unknown table");
  ordered_json out{{"table", table->name}, {"next", answer.next}, {"dropped", answer.dropped},
                   {"rows", ordered_json::array()}};
  for (const auto& row : answer.rows) {
    ordered_json item{{"seq", row.seq}};
    item.update(query::decodeRow(row.bytes.data(), row.bytes.size(), answer.table.columns));
    out["rows"].push_back(std::move(item));
  }
  reply(res, 200, out);
}

void command(const httplib::Request& req, httplib::Response& res) {
  Slot slot(busyCalls, kMaxBusyCalls);
  if (!slot) return refuse(res, 503, "too many rows and command calls at once");
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Command of %zu bytes", req.body.size());
  if (req.body.size() > kMaxBodyBytes) return refuse(res, 413, "command over 64 KiB");
  if (req.body.find('\0') != std::string::npos) return refuse(res, 400, "command holds a zero byte");
  auto parsed = query::parseCommandQuery(paramsOf(req));
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(res, 400, *reason);
  const auto q = std::get<query::CommandQuery>(parsed);
  const auto answer = framework::sendCommand(q.node, q.subnodes, req.body);
  if (answer.outcome == framework::Outcome::unavailable) return refuse(res, 503, answer.error);
  if (answer.outcome != framework::Outcome::ok) return refuse(res, 500, answer.error);
  reply(res, 200, {{"result", answer.result}, {"message", answer.message}});
}

// "/v1/tables/{NAME}/<leaf>" with a non-empty NAME free of '/'.
bool isTableRoute(const std::string& path, const std::string& leaf) {
  static const std::string head = "/v1/tables/";
  const std::string tail = "/" + leaf;
  if (path.size() <= head.size() + tail.size()) return false;
  if (path.compare(0, head.size(), head) != 0) return false;
  if (path.compare(path.size() - tail.size(), tail.size(), tail) != 0) return false;
  return path.find('/', head.size()) == path.size() - tail.size();
}

// The method a known route takes, or null for an unknown route.
const char* methodOf(const std::string& path) {
  if (path == "/v1/health" || path == "/v1/tables" || path == "/v1/subnodes") return "GET";
  if (isTableRoute(path, "rows") || isTableRoute(path, "events")) return "GET";
  if (path == "/v1/commands") return "POST";
  return nullptr;
}

// Liveness checks carry no secret; everything else answers only the holder
// of the token. The Authorization value is never traced.
bool authorised(const httplib::Request& req, const std::string& token) {
  if (req.path == "/v1/health") return true;
  std::vector<std::string> values;
  const std::size_t count = req.get_header_value_count("Authorization");
  for (std::size_t i = 0; i < count; ++i) values.push_back(req.get_header_value("Authorization", i));
  return zor::operator_token::authorizes(values, token);
}

// Without the token 401, whatever the route; then unknown routes 404, known
// ones with another method 405.
httplib::Server::HandlerResponse preRoute(const httplib::Request& req, httplib::Response& res,
                                          const std::string& token) {
  traceRequest(req);
  if (!authorised(req, token)) {
    res.set_header("WWW-Authenticate", "Bearer");
    refuse(res, 401, "missing or wrong operator token (Authorization: Bearer <operator.token>)");
    return httplib::Server::HandlerResponse::Handled;
  }
  const char* method = methodOf(req.path);
  if (!method) {
    refuse(res, 404, "no such route");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method == method) return httplib::Server::HandlerResponse::Unhandled;
  res.set_header("Allow", method);
  refuse(res, 405, "method not allowed");
  return httplib::Server::HandlerResponse::Handled;
}

const char* reasonFor(int status) {
  switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorised";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "payload too large";
    case 414: return "URI too long";
    case 503: return "unavailable";
    default: return status >= 500 ? "server error" : "refused";
  }
}

void configure(httplib::Server& server, const std::string& token) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_keep_alive_timeout(kReadTimeoutSeconds);
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_pre_routing_handler(
      [token](const httplib::Request& req, httplib::Response& res) { return preRoute(req, res, token); });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) refuse(res, res.status, reasonFor(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, "internal failure");
  });
  server.Get("/v1/health", health);
  server.Get("/v1/tables", listTables);
  server.Get("/v1/subnodes", listSubnodes);
  server.Get(R"(/v1/tables/([^/]+)/rows)", rows);
  server.Get(R"(/v1/tables/([^/]+)/events)", events);
  server.Post("/v1/commands", command);
}

std::optional<int> parsePort(const char* text) {
  if (!text) return std::nullopt;
  const std::string s(text);
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int port = std::stoi(s);
  if (port > 65535) return std::nullopt;
  return port;
}

bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

void bindFailure(const std::string& address, const std::string& port, const std::string& reason) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint cannot bind address %s port %s: %s",
                escaped(address).c_str(), escaped(port).c_str(), reason.c_str());
}

// Blocks until IRA_Shutdown has been called.
void awaitShutdown() {
  while (!shutdownRequested.load()) {
    pollfd fd{shutdownFd, POLLIN, 0};
    if (poll(&fd, 1, 1000) > 0) {
      std::uint64_t drained;
      while (read(shutdownFd, &drained, sizeof drained) > 0) {
      }
    }
  }
}

// Without a usable token nobody may reach the endpoint, but the agent goes
// on: its tables load, and it ends as usual on IRA_Shutdown.
void refuseToServe(const std::string& tokenPath, const std::string& reason) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint not started: token file %s refused: %s",
                escaped(tokenPath).c_str(), reason.c_str());
  if (!shutdownRequested.load()) framework::runAgentLoader();
  awaitShutdown();
  shutdownRequested.store(false);
}

}  // namespace

void IRA_Shutdown(int) {
  shutdownRequested.store(true);
  const std::uint64_t one = 1;
  ssize_t written = write(shutdownFd, &one, sizeof one);
  (void)written;
}

int IRA_OperatorPort() { return boundPort.load(); }

void IRA_TestForgetShutdown() {
  shutdownRequested.store(false);
  std::uint64_t drained;
  while (read(shutdownFd, &drained, sizeof drained) > 0) {
  }
}

int bexmain(int, char**) {
  const std::string address = BSS1_GetEnv("ZOR_OPERATOR_ADDRESS", "127.0.0.1");
  const std::string portText = BSS1_GetEnv("ZOR_OPERATOR_PORT", "63336");
  framework::setInitialised(false);
  const auto port = parsePort(portText.c_str());
  if (!port) {
    bindFailure(address, portText, "the port is not a number from 0 to 65535");
    return 1;
  }
  const std::string tokenPath = zor::operator_token::pathFor(BSS1_GetEnv("ZOR_CONFIG_DIR", ""));
  const auto token = zor::operator_token::loadOrCreate(tokenPath);
  if (token.token.empty()) {
    refuseToServe(tokenPath, token.reason);
    return 1;
  }
  if (!isLoopback(address) && (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Warning: the operator endpoint listens beyond loopback on %s",
                escaped(address).c_str());
  httplib::Server server;
  configure(server, token.token);
  errno = 0;
  int bound = -1;
  if (*port == 0)
    bound = server.bind_to_any_port(address);
  else if (server.bind_to_port(address, *port))
    bound = *port;
  if (bound <= 0) {
    bindFailure(address, portText, errno ? std::strerror(errno) : "the address cannot be used");
    return 1;
  }
  boundPort.store(bound);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint on %s port %d", escaped(address).c_str(), bound);

  std::thread listener([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread loader;
  if (!shutdownRequested.load()) loader = std::thread(framework::runAgentLoader);
  awaitShutdown();

  // Stop taking commands, answer the long-polls, then wait for every handler
  // (command callbacks run on them): the agent destroys its servers once
  // bexmain has returned.
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint stopping: waiting for the calls in flight");
  framework::setStopping(true);
  server.stop();
  listener.join();
  if (loader.joinable()) loader.join();
  boundPort.store(0);
  framework::setStopping(false);
  shutdownRequested.store(false);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "Operator endpoint stopped");
  return 0;
}
