// Raw bytes on the operator port, through the endpoint's own parser, limits
// and routes as one connection brings them: the first byte sets the size of
// the pieces the rest arrives in, so a request is cut everywhere. Every
// request must get exactly one well-formed answer or the connection closes;
// no step may stall with a full buffer, the steps are bounded by the input,
// and the answers are those of the same bytes in the largest pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "platform/OperatorHttp.h"

namespace {

namespace http = boost::beast::http;
namespace endpoint = zor::operator_http;

// The token a seed shows to pass the check.
const std::string kToken(64, 'a');

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The answer as written must read back as one response of its own length,
// with a status the endpoint gives, and a JSON body unless it answers HEAD.
void checkAnswer(const endpoint::Answer& answer) {
  static const std::set<unsigned> statuses{200, 400, 401, 404, 405, 413, 414, 431, 500, 501, 503};
  check(statuses.count(answer.status) == 1);
  std::ostringstream wire;
  wire << endpoint::messageFor(answer);
  const std::string bytes = wire.str();
  http::response_parser<http::string_body> parser;
  parser.skip(answer.head);
  parser.eager(true);
  boost::beast::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(bytes), ec);
  check(!ec && parser.is_done() && used == bytes.size());
  check(parser.get().result_int() == answer.status);
  check(parser.content_length() && *parser.content_length() == answer.body().size());
  if (!answer.head) check(nlohmann::json::accept(parser.get().body()));
  check(answer.status != 401 || parser.get()[http::field::www_authenticate] == "Bearer");
  check(answer.status != 405 || !parser.get()[http::field::allow].empty());
}

// Refusals of what the parser could not read: which one a request meets
// first may depend on how much of it has come, since the parser looks at a
// head again only once its end is there.
constexpr unsigned kUnreadable = 0;

unsigned kindOf(const endpoint::Answer& answer) {
  const bool unreadable = answer.status == 400 || answer.status == 413 || answer.status == 431;
  return unreadable && answer.close ? kUnreadable : answer.status;
}

// The answers one connection gets, by status, when `input` arrives in pieces
// of `piece` bytes (fewer where the buffer has less room).
std::vector<unsigned> serve(const char* input, std::size_t length, std::size_t piece) {
  endpoint::Exchange exchange(kToken);
  endpoint::ReadBuffer buffer;
  std::vector<unsigned> statuses;
  std::size_t at = 0;
  unsigned interims = 0;
  bool open = true;
  for (std::size_t steps = 0; open; ++steps) {
    check(steps <= length + 4 * endpoint::kMaxRequestsPerConnection + 4);
    switch (exchange.advance(buffer)) {
      case endpoint::Exchange::Step::more: {
        check(buffer.size() < buffer.max_size());
        if (at == length) {  // the peer is done: the connection closes
          open = false;
          break;
        }
        const std::size_t n = std::min({piece, length - at, buffer.max_size() - buffer.size()});
        std::memcpy(buffer.prepare(n).data(), input + at, n);
        buffer.commit(n);
        at += n;
        break;
      }
      case endpoint::Exchange::Step::interim:
        ++interims;
        check(interims <= statuses.size() + 1);
        break;
      case endpoint::Exchange::Step::answer: {
        const endpoint::Answer answer = exchange.takeAnswer();
        checkAnswer(answer);
        statuses.push_back(kindOf(answer));
        open = exchange.answered();
        break;
      }
      case endpoint::Exchange::Step::work: {
        const endpoint::Job job = exchange.takeJob();
        const endpoint::Answer answer = job.run();
        checkAnswer(answer);
        statuses.push_back(kindOf(answer));
        open = exchange.answered();
        break;
      }
      case endpoint::Exchange::Step::close:
        open = false;
        break;
    }
  }
  check(statuses.size() <= endpoint::kMaxRequestsPerConnection);
  return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const char* input = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  // However the bytes are cut, the connection gets the same answers as when
  // each read brings all the buffer can take, up to a request that cannot be
  // read: the parser may refuse it as soon as it is seen in one case and
  // only once its head has all come in the other, and it measures the head
  // limit from the start of the request in pieces but from the end of the
  // request line in one read.
  std::vector<unsigned> cut = serve(input, length, piece);
  std::vector<unsigned> whole = serve(input, length, endpoint::kReadBufferBytes);
  const auto endsUnread = [](std::vector<unsigned>& statuses) {
    if (statuses.empty() || statuses.back() != kUnreadable) return false;
    statuses.pop_back();
    return true;
  };
  const auto isPrefix = [](const std::vector<unsigned>& part, const std::vector<unsigned>& all) {
    return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
  };
  const bool cutEnds = endsUnread(cut);
  const bool wholeEnds = endsUnread(whole);
  if (!cutEnds && !wholeEnds)
    check(cut == whole);
  else
    check((cutEnds && isPrefix(cut, whole)) || (wholeEnds && isPrefix(whole, cut)));
  return 0;
}
