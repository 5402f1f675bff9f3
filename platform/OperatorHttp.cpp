#include "platform/OperatorHttp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <nlohmann/json.hpp>

#include "platform/Ira.h"
#include "platform/OperatorToken.h"
#include "platform/Trace.h"

namespace zor::operator_http {
namespace {

RAS1_Unit RAS1_unit{"ZORCOPEP"};

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace query = zor::operator_query;
namespace framework = zor::framework;
using nlohmann::ordered_json;

// Bounded, and escaped so a request cannot forge trace lines.
std::string escaped(std::string_view text) { return RAS1_Escape(text.substr(0, 512)); }

Answer json(unsigned status, const ordered_json& body) {
  Answer answer;
  answer.status = status;
  answer.text = query::dump(body);
  return answer;
}

Answer refusal(unsigned status, const std::string& reason) { return json(status, ordered_json{{"error", reason}}); }

// The methods a request line may name; any other is a bad request.
bool knownMethod(std::string_view method) {
  static constexpr std::array<std::string_view, 10> methods{"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                            "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The target's path with %XX decoded ('+' stays; a malformed escape is kept
// as written): routes match the decoded path.
std::string pathOf(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

// The transfer codings that a request's Transfer-Encoding fields list, in
// order, empty list elements dropped; none when no such field is present.
std::optional<std::vector<std::string_view>> transferCodings(const http::fields& fields) {
  std::optional<std::vector<std::string_view>> codings;
  for (const auto& field : fields) {
    if (field.name() != http::field::transfer_encoding) continue;
    if (!codings) codings.emplace();
    std::string_view list(field.value().data(), field.value().size());
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      std::string_view item = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) codings->push_back(item);
    }
  }
  return codings;
}

query::Params paramsOf(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return query::parseQueryString(target.substr(mark + 1));
}

// "/v1/tables/{NAME}/<leaf>" with a non-empty NAME free of '/'.
bool isTableRoute(const std::string& path, std::string_view leaf) {
  static constexpr std::string_view head = "/v1/tables/";
  const std::string_view route(path);
  // The tail is '/' and the leaf.
  const std::size_t tail = leaf.size() + 1;
  if (route.size() <= head.size() + tail) return false;
  if (!route.starts_with(head) || !route.ends_with(leaf)) return false;
  const std::size_t slash = route.size() - tail;
  return route[slash] == '/' && route.find('/', head.size()) == slash;
}

std::string tableOf(const std::string& path) {
  constexpr std::size_t head = std::string_view("/v1/tables/").size();
  return path.substr(head, path.find('/', head) - head);
}

// The method a known route takes, or null for an unknown route.
const char* methodOf(const std::string& path) {
  if (path == "/v1/health" || path == "/v1/tables" || path == "/v1/subnodes") return "GET";
  if (isTableRoute(path, "rows") || isTableRoute(path, "events")) return "GET";
  if (path == "/v1/commands") return "POST";
  return nullptr;
}

ordered_json columnsJson(const framework::TableInfo& table) {
  ordered_json columns = ordered_json::array();
  for (const auto& c : table.columns)
    columns.push_back({{"name", c.name ? c.name : ""}, {"type", c.type}, {"length", c.length}, {"offset", c.offset}});
  return columns;
}

// The answers of the I/O thread. Each takes only leaf locks (the framework's
// registry, the subnode list), never held while table or agent code runs, so
// a blocked call cannot hold them up.
Answer health() {
  const std::size_t tables = framework::tables().size();
  if (framework::initialised()) return json(200, {{"initialised", true}, {"tables", tables}});
  return json(503, {{"error", "the agent loader has not finished"}, {"initialised", false}, {"tables", tables}});
}

Answer listTables() {
  ordered_json out = ordered_json::array();
  for (const auto& table : framework::tables())
    out.push_back({{"name", table.name}, {"rowSize", table.rowSize}, {"columns", columnsJson(table)}});
  return json(200, out);
}

Answer listSubnodes() {
  ordered_json out = ordered_json::array();
  for (const auto& s : IRA_RegisteredSubnodes())
    out.push_back({{"name", s.name}, {"product", s.product}, {"version", s.version}});
  return json(200, out);
}

Answer rowsAnswer(const Job& job) {
  const auto answer = framework::sampleTable(job.rows);
  if (answer.outcome == framework::Outcome::unknownTable) return refusal(404, "unknown table");
  if (answer.outcome != framework::Outcome::ok) return refusal(500, answer.error);
  // Written straight into a block of its own and sent from there: a document
  // tree of 100,000 rows costs seconds and hundreds of MiB, and a string
  // would be zero-filled and copied first.
  const query::RowJsonWriter writer(answer.table.columns, answer.table.rowSize);
  Answer out;
  out.block = std::make_shared<const query::JsonText>(writer.answerText(job.table, answer.rows.data(), answer.count));
  return out;
}

Answer eventsAnswer(const Job& job) {
  const std::chrono::milliseconds timeout = std::chrono::seconds(job.events.timeoutSeconds);
  const auto answer = framework::readEvents(job.table, job.events.after, timeout);
  if (answer.outcome != framework::Outcome::ok) return refusal(404, "unknown table");
  ordered_json out{{"table", job.table}, {"next", answer.next}, {"dropped", answer.dropped},
                   {"rows", ordered_json::array()}};
  for (const auto& row : answer.rows) {
    ordered_json item{{"seq", row.seq}};
    item.update(query::decodeRow(row.bytes.data(), row.bytes.size(), answer.table.columns));
    out["rows"].push_back(std::move(item));
  }
  return json(200, out);
}

Answer commandAnswer(const Job& job) {
  const auto answer = framework::sendCommand(job.target.node, job.target.subnodes, job.command);
  if (answer.outcome == framework::Outcome::unavailable) return refusal(503, answer.error);
  if (answer.outcome != framework::Outcome::ok) return refusal(500, answer.error);
  return json(200, {{"result", answer.result}, {"message", answer.message}});
}

// Whatever escapes an answer's making is a 500; thread cancellation passes.
template <class F>
Answer guarded(F&& make) {
  try {
    return make();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return refusal(500, "internal failure");
  }
}

}  // namespace

Slot::Slot(std::atomic<int>& counter, int cap) {
  if (counter.fetch_add(1) < cap)
    counter_ = &counter;
  else
    counter.fetch_sub(1);
}

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = std::exchange(other.counter_, nullptr);
  }
  return *this;
}

namespace {

// Woken whenever a place is given back, for calls waiting to take one. A
// wake-up missed between a look and the wait costs one slice, no more.
std::mutex placesMutex;  // a leaf
std::condition_variable placeFreed;
constexpr std::chrono::milliseconds kPlaceSlice{100};

Slot waitForPlace(std::atomic<int>& counter, int cap) {
  std::unique_lock hold(placesMutex);
  for (;;) {
    Slot slot(counter, cap);
    if (slot) return slot;
    placeFreed.wait_for(hold, kPlaceSlice);
  }
}

// A rows call's place, handed on while its request waits for a peer.
class RowsPlace final : public framework::CallPlace {
 public:
  explicit RowsPlace(Slot& slot) : slot_(slot) {}
  bool stepAside() override {
    Slot waiting(waitingReads(), kMaxWaitingReads);
    if (!waiting) return false;
    slot_ = std::move(waiting);  // the busy place goes back
    return true;
  }
  void stepBack() override { slot_ = waitForPlace(busyCalls(), kMaxBusyCalls); }
  // The call found every waiting place taken and its peers did not answer
  // within the short wait it may make on its busy place.
  void refuse() override { refused_ = true; }
  bool refused() const { return refused_; }

 private:
  Slot& slot_;
  bool refused_ = false;
};

}  // namespace

void Slot::release() {
  if (!counter_) return;
  counter_->fetch_sub(1);
  counter_ = nullptr;
  placeFreed.notify_all();
}

std::atomic<int>& busyCalls() {
  static std::atomic<int> count{0};
  return count;
}

std::atomic<int>& waitingEvents() {
  static std::atomic<int> count{0};
  return count;
}

std::atomic<int>& parkedCalls() {
  static std::atomic<int> count{0};
  return count;
}

std::atomic<int>& waitingReads() {
  static std::atomic<int> count{0};
  return count;
}

Message messageFor(const Answer& answer) {
  // Field order and spelling as operators' tools have always seen them.
  Message message;
  message.version(11);
  message.result(answer.status);
  if (answer.allow) message.set(http::field::allow, answer.allow);
  if (answer.close) message.set(http::field::connection, "close");
  const std::string_view body = answer.body();
  message.set(http::field::content_length, std::to_string(body.size()));
  message.set(http::field::content_type, "application/json");
  static const std::string keepAlive = "timeout=" + std::to_string(kIdleDeadline.count()) +
                                       ", max=" + std::to_string(kMaxRequestsPerConnection);
  if (!answer.close) message.set(http::field::keep_alive, keepAlive);
  if (answer.challenge) message.set(http::field::www_authenticate, "Bearer");
  if (!answer.head) message.body() = {body.data(), body.size()};
  return message;
}

void Job::unpark() const {
  if (!parked) return;
  slot = waitForPlace(busyCalls(), kMaxBusyCalls);
  parked = false;
}

Answer Job::run() const {
  Answer answer = guarded([this] {
    switch (kind) {
      case Kind::rows: {
        unpark();
        RowsPlace place(slot);
        const framework::CallPlaceScope scope(&place);
        Answer rows = rowsAnswer(*this);
        if (!place.refused()) return rows;
        // The collections it started run on and file what they get.
        Answer busy = refusal(503, "too many reads waiting for collections at once");
        busy.retryAfter = true;
        return busy;
      }
      case Kind::events: return eventsAnswer(*this);
      case Kind::command: break;
    }
    return commandAnswer(*this);
  });
  answer.close = close;
  return answer;
}

// ---- Exchange ---------------------------------------------------------------------

struct Exchange::Request {
  std::string method;
  std::string target;
  std::string path;
};

Exchange::Exchange(std::string token) : token_(std::move(token)) {}

void Exchange::startRequest() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kHeadLimitBytes));
  // Checked against the limit once the request is authorised: a stranger is
  // told 401 whatever the length it announces.
  parser_->body_limit(boost::none);
  screened_ = false;
  starved_ = false;
  continued_ = false;
  head_ = false;
  keepAlive_ = true;
  job_.reset();
}

Exchange::Step Exchange::advance(ReadBuffer& input) {
  if (closed_) return Step::close;
  if (!parser_) startRequest();
  for (;;) {
    if (parser_->is_done()) return route();
    if (input.size() == 0) return Step::more;
    if (starved_ && input.size() < kLeastAfterNeedMore) return Step::more;
    beast::error_code ec;
    const std::size_t used = parser_->put(input.data(), ec);
    input.consume(used);
    if (ec == http::error::need_more) {
      starved_ = used == 0 && parser_->is_header_done() && parser_->chunked();
      // Only a chunk line can fill the buffer: a head stops at its limit.
      if (input.size() == input.max_size()) return refuse(400, "bad request", true);
      return Step::more;
    }
    starved_ = false;
    if (ec) return failure(ec);
    if (parser_->is_header_done() && !screened_) {
      screened_ = true;
      if (const Step step = screenHead(); step != Step::more) return step;
      const bool bodyFollows = parser_->chunked() || parser_->content_length().value_or(0) > 0;
      const auto& fields = parser_->get();
      // An HTTP/1.0 client takes any answer for the final one: its expectation
      // is ignored and its body read as it comes.
      if (bodyFollows && !continued_ && fields.version() == 11 &&
          beast::iequals(fields[http::field::expect], "100-continue")) {
        continued_ = true;
        return Step::interim;
      }
    }
  }
}

Exchange::Step Exchange::failure(const beast::error_code& ec) {
  if (ec == http::error::header_limit) {
    refusal_ = Refusal::headTooLarge;
    return refuse(431, "request line and headers over 16 KiB", true);
  }
  if (ec == http::error::body_limit) {
    refusal_ = Refusal::bodyTooLarge;
    const bool command = parser_->is_header_done() && pathOf(parser_->get().target()) == "/v1/commands";
    return refuse(413, command ? "command over 64 KiB" : "payload too large", true);
  }
  return refuse(400, "bad request", true);
}

Exchange::Step Exchange::screenHead() {
  const auto& head = parser_->get();
  const std::string_view method(head.method_string().data(), head.method_string().size());
  const std::string_view target(head.target().data(), head.target().size());
  head_ = method == "HEAD";
  // A refusal before the body leaves its bytes unread: the connection ends
  // with the answer unless there are none.
  const bool bodyFollows = parser_->chunked() || parser_->content_length().value_or(0) > 0;
  keepAlive_ = head.version() == 11 && head.keep_alive();
  if ((head.version() != 10 && head.version() != 11) || !knownMethod(method))
    return refuse(400, "bad request", true);
  if (const Step step = screenCodings(); step != Step::more) return step;
  if (method.size() + target.size() + std::string_view(" HTTP/1.1").size() + 1 > kLineLimitBytes)
    return refuse(414, "URI too long", bodyFollows);
  for (const auto& field : head)
    if (field.name_string().size() + 2 + field.value().size() > kLineLimitBytes)
      return refuse(400, "bad request", bodyFollows);

  const std::string path = pathOf(target);
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) {
    std::string params;
    for (const auto& [key, value] : paramsOf(target)) params += " " + key + "=" + value;
    RAS1_Printf(RAS1_unit, __LINE__, "%s %s%s", escaped(method).c_str(), escaped(path).c_str(),
                escaped(params).c_str());
  }
  // Liveness checks carry no secret; everything else answers only the holder
  // of the token. The Authorization value is never traced.
  if (path != "/v1/health") {
    std::vector<std::string> values;
    for (const auto& field : head)
      if (field.name() == http::field::authorization) values.emplace_back(field.value());
    authorised_ = operator_token::authorizes(values, token_);
    if (!authorised_) {
      Answer answer = refusal(401, "missing or wrong operator token (Authorization: Bearer <operator.token>)");
      answer.challenge = true;
      answer.close = bodyFollows;
      return this->answer(std::move(answer));
    }
  }
  const char* expected = methodOf(path);
  if (!expected) return refuse(404, "no such route", bodyFollows);
  if (method != expected) {
    Answer answer = refusal(405, "method not allowed");
    answer.allow = expected;
    answer.close = bodyFollows;
    return this->answer(std::move(answer));
  }
  if (parser_->content_length().value_or(0) > kBodyLimitBytes) {
    refusal_ = Refusal::bodyTooLarge;
    return refuse(413, "payload too large", true);
  }
  parser_->body_limit(kBodyLimitBytes);
  return Step::more;
}

// Only chunked, alone, frames a body that the endpoint can read. Under any
// other list the body's end is unknown or its bytes are not the ones meant,
// so where the next request starts would be a guess: refused, whoever asks,
// and the connection closed.
Exchange::Step Exchange::screenCodings() {
  const auto codings = transferCodings(parser_->get());
  if (!codings) return Step::more;
  const auto isChunked = [](std::string_view coding) { return beast::iequals(coding, "chunked"); };
  const auto chunked = std::count_if(codings->begin(), codings->end(), isChunked);
  // The parser reads the fields by its own rules; where they disagree with
  // these, the body's framing is in doubt.
  if (codings->size() == 1 && chunked == 1 && parser_->chunked()) return Step::more;
  if (codings->empty() || !isChunked(codings->back()) || chunked != 1 || !parser_->chunked())
    return refuse(400, "chunked must be the last transfer coding, and only once", true);
  return refuse(501, "no transfer coding but chunked is implemented", true);
}

Exchange::Step Exchange::route() {
  const auto& message = parser_->get();
  Request request{std::string(message.method_string()), std::string(message.target()), {}};
  request.path = pathOf(request.target);
  if (request.path == "/v1/health") return answer(guarded(health));
  if (request.path == "/v1/tables") return answer(guarded(listTables));
  if (request.path == "/v1/subnodes") return answer(guarded(listSubnodes));
  if (request.path == "/v1/commands") return routeCommand(request);
  if (isTableRoute(request.path, "rows")) return routeRows(request, tableOf(request.path));
  return routeEvents(request, tableOf(request.path));
}

Exchange::Step Exchange::routeRows(const Request& request, const std::string& name) {
  Slot slot(busyCalls(), kMaxBusyCalls);
  const bool parked = !slot;
  if (parked) slot = Slot(parkedCalls(), kMaxParkedCalls);
  if (!slot) return refuse(503, "too many rows and command calls at once", false);
  const auto table = framework::findTable(name);
  if (!table) return refuse(404, "unknown table", false);
  auto parsed = query::parseRowsQuery(paramsOf(request.target), table->columns);
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(400, *reason, false);
  Job job;
  job.kind = Job::Kind::rows;
  job.table = table->name;
  job.rows = std::get<framework::RequestOptions>(std::move(parsed));
  job.rows.table = table->name;
  job.slot = std::move(slot);
  job.parked = parked;
  return work(std::move(job));
}

Exchange::Step Exchange::routeEvents(const Request& request, const std::string& name) {
  const auto table = framework::findTable(name);
  if (!table) return refuse(404, "unknown table", false);
  auto parsed = query::parseEventsQuery(paramsOf(request.target));
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(400, *reason, false);
  Job job;
  job.kind = Job::Kind::events;
  job.table = table->name;
  job.events = std::get<query::EventsQuery>(parsed);
  job.slot = Slot(waitingEvents(), kMaxWaitingEvents);
  if (!job.slot && job.events.timeoutSeconds > 0) return refuse(503, "too many waiting event calls", false);
  return work(std::move(job));
}

Exchange::Step Exchange::routeCommand(const Request& request) {
  Slot slot(busyCalls(), kMaxBusyCalls);
  if (!slot) return refuse(503, "too many rows and command calls at once", false);
  std::string text = std::move(parser_->get().body());
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL) RAS1_Printf(RAS1_unit, __LINE__, "Command of %zu bytes", text.size());
  if (text.size() > kBodyLimitBytes) return refuse(413, "command over 64 KiB", false);
  if (text.find('\0') != std::string::npos) return refuse(400, "command holds a zero byte", false);
  auto parsed = query::parseCommandQuery(paramsOf(request.target));
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(400, *reason, false);
  Job job;
  job.kind = Job::Kind::command;
  job.command = std::move(text);
  job.target = std::get<query::CommandQuery>(std::move(parsed));
  job.slot = std::move(slot);
  return work(std::move(job));
}

Exchange::Step Exchange::refuse(unsigned status, const std::string& reason, bool close) {
  Answer answer = refusal(status, reason);
  answer.close = close;
  return this->answer(std::move(answer));
}

bool Exchange::lastOfConnection() const { return !keepAlive_ || served_ + 1 >= kMaxRequestsPerConnection; }

Exchange::Step Exchange::answer(Answer answer) {
  answer.head = head_;
  answer.close = answer.close || lastOfConnection();
  closeAfter_ = answer.close;
  answer_ = std::move(answer);
  return Step::answer;
}

Exchange::Step Exchange::work(Job job) {
  job.close = lastOfConnection();
  closeAfter_ = job.close;
  job_ = std::move(job);
  return Step::work;
}

bool Exchange::answered() {
  ++served_;
  job_.reset();
  parser_.reset();
  if (closeAfter_) closed_ = true;
  return !closed_;
}

}  // namespace zor::operator_http
