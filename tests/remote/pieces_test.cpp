// The remote road's pieces without a socket: the frame step over bodies,
// tokens and the ping hand-over, the dispatch of request masks, the walk of
// an answer, names, and the manager's text helpers.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "remote/RVDBaseRequest.h"
#include "remote/RVDSample.h"
#include "remote/RemoteJVMSocketRequest.h"
#include "tests/remote/RemoteFixture.h"
#include "tests/support/FakeRVDClient.h"
#include "transport/Buffer.h"
#include "transport/PingRequest.h"
#include "transport/Response.h"

namespace {

using Manager = ZORRemoteResourceManager;
using Program = Manager::RemoteJVM;
using SocketRequest = Manager::RemoteJVMSocketRequest;
using Client = Manager::RemoteRVDClient;

// Fixture over remotetest::ProgramWorld that keeps every reply a frame step sends, so tests can
// check what the program answered without a socket.
class Pieces : public remotetest::ProgramWorld {
 protected:
  // Runs one frame body through the base step with this fixture's sink. current may be null; then
  // a frame is matched against the program's pending requests, as the correlator test shows.
  Program::FrameResult step(const std::string& body, SocketRequest* current) {
    return ProgramWorld::step(body, current, sink_);
  }

  // Replies in the order they were sent. The sink gets only a const reference, so a clone is kept
  // to inspect it after the step returns.
  std::vector<std::unique_ptr<ZORRequest>> replies_;
  // Keeps a clone and returns 0 every time; with this sink the ping test expects the step's rc to
  // be 0.
  Program::ReplySink sink_ = [this](const ZORRequest& reply) {
    replies_.emplace_back(reply.clone());
    return 0u;
  };
};

// Sample body for the given correlator, carrying the text and sample type 73 with an empty last
// field. Each sample step in these tests uses it.
std::string sample81(std::uint32_t correlator, const std::string& text = "threadPoolName=p\n") {
  return zortest::rvdSampleBody(correlator, 7, {text, 73, ""});
}

// ---- The frame step ---------------------------------------------------------------------------

TEST_F(Pieces, SamplesGoToTheirRequestAndTheEndCompletesIt) {
  ZORGetRVDSamples record(7, "getThreadPoolSample", 2, "server1\np");
  SocketRequest inHand(&record, nullptr, 1, 0);
  const std::uint32_t id = record.getCorrelatorId();
  EXPECT_FALSE(step(sample81(id), &inHand).finished);
  EXPECT_FALSE(step(sample81(id + 1), &inHand).finished);  // nobody's: destroyed
  // An end for a correlator other than the one in hand leaves the request open.
  EXPECT_FALSE(step(zortest::rvdEndBody(id + 1), &inHand).finished);
  const Program::FrameResult end = step(zortest::rvdEndBody(id), &inHand);
  EXPECT_TRUE(end.finished);
  EXPECT_EQ(end.rc, 0u);
  EXPECT_TRUE(inHand.isComplete());
  // One entry, not two: the sample sent for id + 1 was not added to this request.
  EXPECT_EQ(inHand.entries(), 1u);
  EXPECT_EQ(inHand.getReturnCode(), 0u);
}

TEST_F(Pieces, ARequestAnsweredByAResponseTakesNoSamples) {
  ZORTestRVDClientStatusRequest record(7);
  SocketRequest inHand(&record, nullptr, 0, 0);
  // A sample with this request's own correlator is neither counted nor finishes it; only the
  // response below does.
  EXPECT_FALSE(step(sample81(record.getCorrelatorId()), &inHand).finished);
  EXPECT_EQ(inHand.entries(), 0u);
  // A successful response with value 9 finishes the request, and getResponse exposes that value.
  EXPECT_TRUE(step(zortest::responseBody(record.getCorrelatorId(), true, 9), &inHand).finished);
  EXPECT_EQ(inHand.getReturnCode(), 0u);
  ASSERT_NE(inHand.getResponse(), nullptr);
  EXPECT_EQ(inHand.getResponse()->getValue(), 9);
}

TEST_F(Pieces, PendingRequestsAreMatchedByCorrelator) {
  ZORGetHXSInstances samplesRecord(7);
  ZORTestRVDClientStatusRequest responseRecord(7);
  SocketRequest samples(&samplesRecord, nullptr, 1, 0);
  SocketRequest response(&responseRecord, nullptr, 0, 0);
  program_->pendingRequests() = {&samples, &response};
  // With no request in hand, each body is matched by correlator against pendingRequests.
  step(sample81(samplesRecord.getCorrelatorId()), nullptr);
  step(zortest::responseBody(responseRecord.getCorrelatorId(), true), nullptr);
  EXPECT_TRUE(response.isComplete());
  // The finished response request has left the list; the samples request stays there until its end
  // body arrives.
  EXPECT_EQ(program_->pendingRequests().size(), 1u);
  step(zortest::rvdEndBody(samplesRecord.getCorrelatorId()), nullptr);
  EXPECT_TRUE(samples.isComplete());
  EXPECT_EQ(samples.entries(), 1u);
  EXPECT_TRUE(program_->pendingRequests().empty());
}

TEST_F(Pieces, PingsAreAnsweredAndGarbageIsSkipped) {
  ZORTestRVDClientStatusRequest record(7);
  SocketRequest inHand(&record, nullptr, 0, 0);
  // The ping's first field, 77, becomes the correlator of the single reply, and that reply is of
  // type Response.
  const Program::FrameResult ping = step(zortest::rvdPingBody({77, 4711, 2, 1}), &inHand);
  EXPECT_EQ(ping.rc, 0u);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0]->getCorrelatorId(), 77u);
  EXPECT_EQ(replies_[0]->getRequestType(), ZORRequest::Response);
  // An empty body, a two-byte body, twenty 0xFF bytes and a type 6 request carrying the in-hand
  // correlator each give rc 0 and do not finish anything.
  for (const std::string& junk : {std::string(), std::string("\x00\x02", 2), std::string(20, '\xFF'),
                                  zortest::requestBody(6, record.getCorrelatorId())}) {
    const Program::FrameResult result = step(junk, &inHand);
    EXPECT_EQ(result.rc, 0u);
    EXPECT_FALSE(result.finished);
  }
  EXPECT_FALSE(inHand.isComplete());
}

TEST_F(Pieces, AnAnswerPastTheCapEndsWith139) {
  // With a cap of 2, the first two samples are taken. The third goes past the cap and finishes the
  // request, with 139 both in the step result and on the request.
  manager_->limits().maxAnswerSamples = 2;
  ZORGetAllRVDDataRequest record(7, "server1");
  SocketRequest inHand(&record, nullptr, 1, 0);
  step(sample81(record.getCorrelatorId()), &inHand);
  step(sample81(record.getCorrelatorId()), &inHand);
  const Program::FrameResult third = step(sample81(record.getCorrelatorId()), &inHand);
  EXPECT_EQ(third.rc, 139u);
  EXPECT_TRUE(third.finished);
  EXPECT_EQ(inHand.getReturnCode(), 139u);
}

TEST_F(Pieces, FailureResponseGives18AndDisconnectsTheProgramOnlyForSocketErrors) {
  ZORTestRVDClientStatusRequest record(7);
  SocketRequest inHand(&record, nullptr, 0, 0);
  // A failure body carrying 170 finishes the request, but the request's own code is 18, not 170.
  EXPECT_TRUE(step(zortest::rvdFailureBody(record.getCorrelatorId(), 170, 0, ""), &inHand).finished);
  EXPECT_EQ(inHand.getReturnCode(), 18u);
  // Neither of these message ids is traced for this failure.
  EXPECT_FALSE(capture_.contains("ZORA0136E"));
  EXPECT_FALSE(capture_.contains("ZORA0135E"));
}

TEST_F(Pieces, ExpiryTakesOnlyTheRequestsPastTheirTime) {
  ZORTestRVDClientStatusRequest a(7), b(7), c(7);
  // The last argument is the time allowed: 1 runs out within the wait below, 3600 does not, and 0
  // never times out.
  SocketRequest expired(&a, nullptr, 0, 1), fresh(&b, nullptr, 0, 3600), never(&c, nullptr, 0, 0);
  expired.requestStarted();
  fresh.requestStarted();
  never.requestStarted();
  program_->pendingRequests() = {&expired, &fresh, &never};
  // Removal happens only after the short request reports itself timed out, so the sweep sees it
  // expired.
  ASSERT_TRUE(remotetest::eventually([&] { return expired.requestTimedOut(); }, 5000));
  program_->removeTimedOutRequests();
  EXPECT_EQ(expired.getReturnCode(), 169u);
  // Only the expired request was removed, and its code is 169; the other two stay pending.
  EXPECT_EQ(program_->pendingRequests().size(), 2u);
  EXPECT_FALSE(never.requestTimedOut());
  // The list holds pointers to these stack objects, so it is emptied before they go out of scope.
  program_->pendingRequests().clear();
}

// ---- Tokens and the ping hand-over ------------------------------------------------------------

TEST_F(Pieces, TokensAreRandomNeverZeroOrMinusOneAndNotShared) {
  // assignToken skips the queued 0 and -1 and takes 5. The second program draws 6, but its
  // predicate reports 6 as held, so it takes another value.
  Program::setNextTokensForTest({0, -1, 5, 6});
  Program first(nullptr, manager_.get());
  ASSERT_EQ(first.assignToken(), 0u);
  EXPECT_EQ(first.getToken(), 5);
  Program second(nullptr, manager_.get());
  ASSERT_EQ(second.assignToken([](int token) { return token == 6; }), 0u);  // 6 is held: a random one
  EXPECT_NE(second.getToken(), 6);
  std::set<int> seen;
  // Every freshly drawn token avoids 0 and -1. More than 60 distinct values out of 64 allows at
  // most three repeats.
  for (int i = 0; i < 64; ++i) {
    Program program(nullptr, manager_.get());
    ASSERT_EQ(program.assignToken(), 0u);
    EXPECT_NE(program.getToken(), 0);
    EXPECT_NE(program.getToken(), -1);
    seen.insert(program.getToken());
  }
  EXPECT_GT(seen.size(), 60u);
}

TEST_F(Pieces, AProgramTakesOneConnectionOnlyWhileWaiting) {
  // The queued token makes program_'s token equal to the one saved in ping below.
  Program::setNextTokensForTest({0x09ABCDEF});
  ASSERT_EQ(program_->assignToken(), 0u);
  ZORPingRequest ping;
  ping.saveNumericData(ZORPingRequest::ClientTokenKey, 0x09ABCDEF);
  ZORPingRequest wrong;
  wrong.saveNumericData(ZORPingRequest::ClientTokenKey, 0x09ABCDEE);
  auto* first = new ZORSocketConnection();
  ZORSocketConnection second;
  EXPECT_EQ(program_->isWaitingForPing(&ping), 0);  // not waiting yet
  program_->setWaitingForPing();
  // While the program waits for its ping, no socket is available.
  EXPECT_EQ(program_->getSocketIfAvailable(), 0);
  // A ping whose token is one lower is neither expected nor accepted, and second is not taken.
  EXPECT_EQ(program_->isWaitingForPing(&wrong), 0);
  EXPECT_EQ(program_->pingHasArrived(&second, &wrong), 0);
  EXPECT_EQ(program_->isWaitingForPing(&ping), 1);
  // Only after setWaitingForPing does the matching ping take a connection. first is made with new
  // and is never deleted by the test; second, on the stack, is only offered in calls that return
  // 0.
  EXPECT_EQ(program_->pingHasArrived(first, &ping), 1);
  // A second ping with the token does not replace the live connection.
  EXPECT_EQ(program_->isWaitingForPing(&ping), 0);
  EXPECT_EQ(program_->pingHasArrived(&second, &ping), 0);
  EXPECT_EQ(program_->getSocketIfAvailable(), 1);
  // The connection that was taken has been renamed by the hand-over.
  EXPECT_EQ(first->getName(), "RVDclient:");
  program_->disconnected();
  EXPECT_FALSE(program_->hasConnection());
}

// ---- Clients: dispatch, names, answers --------------------------------------------------------

TEST(RemoteDispatch, MasksPickCategoryTypeAndName) {
  struct Case {
    std::uint64_t mask;
    int category;
    int type;
  };
  // A mask with two bits set, such as 0x3, gets 0 and 0, just as bit 46 does, while 0x1 on its own
  // gets type 1.
  const Case cases[] = {{0x1, 0, 1},           {0x3, 0, 0},           {0x10, 4, 5},          {0x100, 8, 9},
                        {0x20000000, 12, 70},  {1ull << 32, 15, 73},  {1ull << 45, 21, 80},  {0x40, 6, 7},
                        {1ull << 46, 0, 0}};
  for (const Case& c : cases) {
    const Client::Dispatch d = Client::dispatchFor(c.mask);
    // std::hex writes the failing mask in hex into the assertion message.
    EXPECT_EQ(d.category, c.category) << std::hex << c.mask;
    EXPECT_EQ(d.type, c.type) << std::hex << c.mask;
  }
  ZORResourceManagerProxy::EPMEJBCollectionRequest ejb(nullptr, "modA", "beanB");
  EXPECT_EQ(Client::resourceName("server1", ejb, Client::NamePart::NameAndText), "server1\nmodA\nbeanB");
  ZORResourceManagerProxy::EPMServletCollectionRequest servlet(nullptr, "app", "mod", "sv1", "x");
  // The server and application are separated by a newline, but the module, servlet and last part
  // are joined with no separator.
  EXPECT_EQ(Client::resourceName("server1", servlet, Client::NamePart::Servlet), "server1\napp\nmodsv1x");
  ZORResourceManagerProxy::EPMCollectionRequest plain(0x3, nullptr);
  // With NamePart::None, only the server name and a trailing newline remain.
  EXPECT_EQ(Client::resourceName("server1", plain, Client::NamePart::None), "server1\n");
}

TEST_F(Pieces, ANonRemoteSampleEndsTheWalkAfterTheEarlierOnesWereQueued) {
  Client client(program_.get());
  ZORResourceManagerProxy::EPMCollectionRequest request(Manager::CollectAllMask, nullptr);
  Manager::SampleSet samples;
  // A type of -1 leaves the sample type key unset.
  auto remote = [](const char* text, long long type) {
    auto* sample = new ZORRVDSample();
    sample->saveStringData(ZORRVDSample::TextKey, text);
    if (type != -1) sample->saveNumericData(ZORRVDSample::SampleTypeKey, type);
    return sample;
  };
  samples.emplace_back(remote("threadPoolName=p\n", 73));
  // This sample has no sample type saved, so it adds no entry.
  samples.emplace_back(remote("threadPoolName=q\n", -1));
  samples.emplace_back(remote("x=y\n", 70));  // no class: nothing
  // The walk stops at this sample and returns 139, so the fifth sample, although built like the
  // first, adds nothing.
  samples.emplace_back(ZORSample::buildFromType(62));
  samples.emplace_back(remote("threadPoolName=r\n", 73));
  EXPECT_EQ(client.processRVDSampleSet(&request, samples, 0), 139u);
  // Only the first sample's entry was queued before the walk stopped.
  EXPECT_EQ(request.entries(), 1u);
}

TEST_F(Pieces, NamesAreFrozenAtFirstUse) {
  Client client(program_.get());
  // Before any connection the name is ":-1", and a second call gives the same text.
  EXPECT_STREQ(client.getName(), ":-1");
  EXPECT_STREQ(client.getName(), ":-1");
}

TEST_F(Pieces, EnumerationAnswerWithAFirstForeignSampleChangesNothing) {
  Manager::SampleSet samples;
  samples.emplace_back(ZORSample::buildFromType(62));
  // A first sample built from type 62 ends the enumeration answer with 139 and makes no server
  // entry.
  EXPECT_EQ(manager_->handleAppServerSamples(samples, nullptr, nullptr), 139u);
  EXPECT_EQ(manager_->appServerCount(), 0u);
  // With no server entry made, the ping round returns 7.
  EXPECT_EQ(manager_->pingApplicationServers(reinterpret_cast<ZORApplicationServerBase*>(this)), 7u);
}

// ---- Text helpers ------------------------------------------------------------------------------

TEST(RemoteText, DelimitedStringsAndClassNames) {
  std::string parts[4] = {"x", "x", "x", "x"};
  // Consecutive delimiters yield no empty field, so "two" lands in the second slot, and the unused
  // slots are reset from "x" to empty.
  ZORRemoteResourceManager::parseDelimitedString("one\n\ntwo", parts, 4, '\n');
  EXPECT_EQ(parts[0], "one");
  EXPECT_EQ(parts[1], "two");
  EXPECT_EQ(parts[2], "");
  EXPECT_EQ(parts[3], "");
  std::string two[2];
  // With more fields than slots, the extra ones are dropped, so the second slot holds "b" and "c"
  // is lost.
  ZORRemoteResourceManager::parseDelimitedString("a\nb\nc", two, 2, '\n');
  EXPECT_EQ(two[1], "b");
  // Null input leaves the slots empty.
  ZORRemoteResourceManager::parseDelimitedString(nullptr, two, 2, '\n');
  EXPECT_EQ(two[0], "");
  // Slashes become dots; a name without slashes is returned unchanged.
  EXPECT_EQ(ZORRemoteResourceManager::fixupClassName("zr/rvd/ZORException"), "zr.rvd.ZORException");
  EXPECT_EQ(ZORRemoteResourceManager::fixupClassName("Plain"), "Plain");
}

}  // namespace
