// The operator endpoint's HTTP layer fed the way a connection brings bytes:
// one read at a time, each read adding what has arrived since.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Framework.h"
#include "platform/OperatorHttp.h"

namespace {

namespace endpoint = zor::operator_http;
using Step = endpoint::Exchange::Step;

const std::string kToken(64, 't');

struct Fed {
  Step step = Step::more;
  unsigned status = 0;     // of an answer
  std::size_t unread = 0;  // bytes left in the buffer once answered
};

// What a fresh connection's exchange makes of the pieces, each given once
// the exchange has asked for more: its first step past waiting, or `more`
// when it still waits after the last piece.
Fed feed(const std::vector<std::string_view>& pieces) {
  endpoint::Exchange exchange(kToken);
  endpoint::ReadBuffer buffer;
  for (const std::string_view piece : pieces) {
    std::memcpy(buffer.prepare(piece.size()).data(), piece.data(), piece.size());
    buffer.commit(piece.size());
    for (;;) {
      const Step step = exchange.advance(buffer);
      if (step == Step::interim) continue;
      if (step == Step::more) break;
      Fed fed{step, 0, buffer.size()};
      if (step == Step::answer) fed.status = exchange.takeAnswer().status;
      return fed;
    }
  }
  return {};
}

struct Complete {
  const char* name;
  std::string text;
  Step step;        // answer or work
  unsigned status;  // of an answer
};

const std::string kAuthorization = "Authorization: Bearer " + kToken + "\r\n";

// Complete requests whose bytes leave few after a point where the parser
// stops: the end of the request line, of a field, inside the last CRLF, and
// bodies by length and by chunks.
const std::vector<Complete>& completeRequests() {
  static const std::vector<Complete> requests{
      {"health", "GET /v1/health HTTP/1.1\r\nHost: a\r\n\r\n", Step::answer, 200},
      {"health without fields", "GET /v1/health HTTP/1.0\r\n\r\n", Step::answer, 200},
      {"health with two fields", "GET /v1/health HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", Step::answer, 200},
      {"health with a body by length", "GET /v1/health HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab",
       Step::answer, 200},
      {"health with a chunked body",
       "GET /v1/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", Step::answer,
       200},
      {"health with an empty chunked body and a trailer",
       "GET /v1/health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: t\r\n\r\n", Step::answer, 200},
      {"a command by length",
       "POST /v1/commands HTTP/1.1\r\nHost: a\r\n" + kAuthorization + "Content-Length: 4\r\n\r\nZR:x", Step::work,
       0},
      {"a command in chunks",
       "POST /v1/commands HTTP/1.1\r\n" + kAuthorization + "Transfer-Encoding: chunked\r\n\r\n2\r\nZR\r\n2\r\n:x\r\n0\r\n\r\n",
       Step::work, 0},
  };
  return requests;
}

std::string joined(const std::vector<std::string>& cuts) {
  std::string out;
  for (const auto& cut : cuts) out += (out.empty() ? "" : ", ") + cut;
  return out;
}

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { zor::framework::setInitialised(true); }
  void TearDown() override { zor::framework::setInitialised(false); }
};

// Every cut in two and in three pieces, and a byte at a time.
TEST_F(Exchange, EveryCompleteRequestIsAnsweredWhereverItsBytesAreCut) {
  for (const auto& request : completeRequests()) {
    const std::string_view text = request.text;
    std::vector<std::string> unanswered;
    const auto check = [&](const std::vector<std::string_view>& pieces, const std::string& cut) {
      const Fed fed = feed(pieces);
      if (fed.step != request.step || fed.status != request.status || fed.unread != 0) unanswered.push_back(cut);
    };
    check({text}, "none");
    for (std::size_t i = 1; i < text.size(); ++i) check({text.substr(0, i), text.substr(i)}, std::to_string(i));
    for (std::size_t i = 1; i < text.size(); ++i)
      for (std::size_t j = i + 1; j < text.size(); ++j)
        check({text.substr(0, i), text.substr(i, j - i), text.substr(j)}, std::to_string(i) + "+" + std::to_string(j));
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    check(bytes, "at every byte");
    EXPECT_TRUE(unanswered.empty()) << request.name << " (" << text.size() << " bytes) unanswered when cut at "
                                    << joined(unanswered);
  }
}

// An incomplete request waits for more at every cut, the last chunk's
// missing trailer end among them, and is never answered early.
TEST_F(Exchange, AnIncompleteRequestWaitsForMoreWhereverItIsCut) {
  for (const auto& request : completeRequests()) {
    const std::string_view text = std::string_view(request.text).substr(0, request.text.size() - 1);
    std::vector<std::string> answered;
    for (std::size_t i = 1; i < text.size(); ++i)
      if (feed({text.substr(0, i), text.substr(i)}).step != Step::more) answered.push_back(std::to_string(i));
    EXPECT_TRUE(answered.empty()) << request.name << " answered early when cut at " << joined(answered);
  }
}

}  // namespace
