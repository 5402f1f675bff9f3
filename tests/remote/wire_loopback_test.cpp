// The remote road over loopback, seen from the wire: the exact request the
// remote client receives for a kind of resource, what the mask's edge cases
// ask for and bring back, and answers that arrive broken, late or
// misdirected on the program connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "remote/RemoteJVMSocketRequest.h"
#include "tests/remote/RemoteFixture.h"
#include "tests/support/ExampleFrames.h"
#include "transport/Sample.h"

namespace {

using remotetest::eventually;
using Manager = ZORRemoteResourceManager;
using zortest::RVDFault;
using zortest::RVDFrame;
using zortest::RVDMisbehaviour;

class WireLoopback : public remotetest::RemoteWorld {
 protected:
  void bringUp(const zortest::RVDScript& remote) {
    fake_ = startWithClient(remote);
    ASSERT_NE(fake_, nullptr);
  }

  struct Collected {
    unsigned rc = 0;
    std::vector<int> types;
  };
  Collected collect(Manager::EPMCollectionRequest& request) {
    Collected result;
    manager_->startProcessing(request);
    while (ZORCollectable* item = request.get()) {
      std::unique_ptr<ZORCollectable> owned(item);
      if (auto* sample = dynamic_cast<ZORSample*>(item)) result.types.push_back(sample->getSampleType());
    }
    result.rc = request.getReturnCode();
    return result;
  }

  // The last request 33 the fake client received.
  std::optional<RVDFrame> last33() const {
    std::optional<RVDFrame> found;
    for (const RVDFrame& frame : fake_->frames())
      if (frame.dataType() == 1 && frame.type() == 33) found = frame;
    return found;
  }

  zortest::FakeRVDClient* fake_ = nullptr;
};

// The listener's answers to program pings, byte for byte: the one it
// accepts, and a second one with the same token after that.
TEST_F(WireLoopback, PingAnswersAreTheWorkedExamples) {
  startManager();
  connectServer1(nullptr);  // request 42 answered, no program started
  ASSERT_TRUE(eventually([&] { return collector_->initiations().size() == 1; }));
  namespace frames = zortest::frames;
  zortest::TestCollector program(port_);
  ASSERT_TRUE(program.send(frames::hexBytes(frames::RVDPing4711)));
  EXPECT_EQ(zortest::toHex(program.read(44).value_or("")), zortest::toHex(frames::hexBytes(frames::RVDPingAccepted)));
  zortest::TestCollector second(port_);
  ASSERT_TRUE(second.send(frames::hexBytes(frames::RVDPing4711)));
  EXPECT_EQ(zortest::toHex(second.read(44).value_or("")), zortest::toHex(frames::hexBytes(frames::RVDPingRefused)));
  EXPECT_TRUE(second.seesEndOfStream());
  EXPECT_TRUE(eventually([&] { return count("Unexpected PING request from remote RVD process id 4711 is rejected") == 1; }));
}

TEST_F(WireLoopback, EJBRequestIsTheWorkedExample) {
  bringUp(script());
  Manager::EPMEJBCollectionRequest request(server1(), "modA", "beanB");
  EXPECT_EQ(collect(request).rc, 0u);
  const auto sent = last33();
  ASSERT_TRUE(sent);
  EXPECT_EQ(zortest::toHex(sent->body),
            zortest::toHex(zortest::frames::frameBody(zortest::frames::GetEJBSample7, sent->correlator())));
}

// Mask 0x3 is served as category 0, each sample naming its own type; the
// ORB category asks, and what comes back builds nothing.
TEST_F(WireLoopback, MaskEdgeCases) {
  zortest::RVDScript remote = script();
  remote.byMethod["getAppServerSample"] = {{"tpool_name=pool1\nactiveThreads=3\n", 73, ""},
                                           {"svlt_name=sv1\ntotalRequests=4\n", 9, ""},
                                           {"svlt_name=untyped\n", std::nullopt, ""}};
  remote.byMethod["getORBSample"] = {{"activeThreads=3\n", 70, ""}, {"x=1\n", std::nullopt, ""}};
  bringUp(remote);

  Manager::EPMCollectionRequest two(0x3, server1());
  const Collected both = collect(two);
  EXPECT_EQ(both.rc, 0u);
  EXPECT_EQ(both.types, (std::vector<int>{73, 9}));
  auto sent = last33();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->fields->text(1357), "getAppServerSample");
  EXPECT_EQ(sent->fields->number(1358), 1);
  EXPECT_EQ(sent->fields->text(1359), "server1\n");

  Manager::EPMCollectionRequest orb(0x20000000, server1());
  const Collected none = collect(orb);
  EXPECT_EQ(none.rc, 0u);
  EXPECT_TRUE(none.types.empty());
  sent = last33();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->fields->text(1357), "getORBSample");
  EXPECT_EQ(sent->fields->number(1358), 1);
}

// A remote sample with the correlator of a request answered by a response
// is not given to it; the response still completes it.
TEST_F(WireLoopback, SampleForAResponseRequestIsDropped) {
  bringUp(script());
  RVDFault stray;
  stray.kind = RVDMisbehaviour::SampleBeforeResponse;
  stray.times = 1;
  // The bring-up's own refresh first, so the count below is ours.
  ASSERT_TRUE(fake_->waitForRequest(30));
  fake_->setFault(30, stray);
  const std::size_t refreshes = fake_->count(30);
  EXPECT_EQ(manager_->refreshNameCache(server1()), 0u);
  EXPECT_TRUE(eventually([&] { return fake_->count(30) >= refreshes + 1; }));
  // The connection serves on: the stray sample went nowhere.
  Manager::EPMCollectionRequest after(0x8, server1(), "pool");
  EXPECT_EQ(collect(after).rc, 0u);
  EXPECT_TRUE(manager_->lookupAppServer(server1()).found);
  EXPECT_FALSE(capture_.contains("ZORA0136E"));
}

struct BrokenAnswer {
  const char* name;
  RVDMisbehaviour kind;
  int delayMs;
  bool served;          // the request still gets both samples, code 0
  bool connectionLost;  // 136 and the entries dropped
  unsigned code = 0;    // the request's code when not served; 0 for any failure
};

class BrokenAnswers : public WireLoopback, public ::testing::WithParamInterface<BrokenAnswer> {};

// One object-pool request whose answer goes wrong in one way; a request
// after it is always served again.
TEST_P(BrokenAnswers, EndCleanlyAndTheNextRequestIsServed) {
  const BrokenAnswer& c = GetParam();
  zortest::RVDScript remote = script();
  remote.byMethod["getObjectPoolSample"] = {{"cont_name=a\nnumGets=3\n", std::nullopt, ""},
                                            {"cont_name=b\nnumGets=4\n", std::nullopt, ""}};
  bringUp(remote);
  manager_->setSocketReceiveTimeout(3);
  RVDFault fault;
  fault.kind = c.kind;
  fault.delayMs = c.delayMs;
  fault.times = 1;
  fake_->setFault(33, fault);

  Manager::EPMCollectionRequest request(0x8, server1(), "pool");
  const Collected got = collect(request);
  if (c.served) {
    EXPECT_EQ(got.rc, 0u);
    EXPECT_EQ(got.types, (std::vector<int>{4, 4}));
  } else if (c.code) {
    EXPECT_EQ(got.rc, c.code);
  } else {
    EXPECT_NE(got.rc, 0u);
  }
  if (c.connectionLost) {
    EXPECT_TRUE(eventually([&] { return capture_.contains("ZORA0136E Socket error"); }));
    EXPECT_TRUE(eventually([&] { return !manager_->lookupAppServer(server1()).found; }));
    return;
  }
  EXPECT_FALSE(capture_.contains("ZORA0136E"));
  Manager::EPMCollectionRequest again(0x8, server1(), "pool");
  const Collected next = collect(again);
  EXPECT_EQ(next.rc, 0u);
  EXPECT_EQ(next.types, (std::vector<int>{4, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenAnswers,
    ::testing::Values(BrokenAnswer{"garbage_first", RVDMisbehaviour::Garbage, 0, true, false},
                      BrokenAnswer{"message_sample_mid_answer", RVDMisbehaviour::MessageMidAnswer, 0, true, false},
                      BrokenAnswer{"late_past_the_first_slice", RVDMisbehaviour::Late, 1500, true, false},
                      // Read in one go, the rest of it waits in the agent while its socket is quiet.
                      BrokenAnswer{"whole_answer_in_one_write", RVDMisbehaviour::OneWrite, 0, true, false},
                      BrokenAnswer{"wrong_correlator", RVDMisbehaviour::WrongCorrelator, 0, false, false, 169},
                      BrokenAnswer{"huge_length", RVDMisbehaviour::HugeLength, 0, false, true},
                      BrokenAnswer{"close_mid_frame", RVDMisbehaviour::CloseMidFrame, 0, false, true}),
    [](const ::testing::TestParamInfo<BrokenAnswer>& info) { return std::string(info.param.name); });

}  // namespace
