// Names a remote client's server description gives the server, over
// loopback: each is kept up to its bound; a longer one is refused and the
// previous one kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appserver/ApplicationServerBase.h"
#include "platform/Trace.h"
#include "remote/RVDSample.h"
#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using Server = ZORApplicationServerBase;

// One of two sets of names, "a" or "b"; the process id tells one
// description from the next.
std::string namesOf(char set, int pid) {
  const std::string tag(1, set);
  return "instanceName=server1\nprocessId=" + std::to_string(pid) + "\nstdoutFileName=/logs/out-" + tag +
         ".log\nstderrFileName=/logs/err-" + tag + ".log\nverboseGCFileName=/logs/gc-" + tag +
         ".log\nstartTime=1700000000000\nclusterName=cluster-" + tag + "\nhxsNodeName=node-" + tag +
         "\nhxsCellName=cell-" + tag + "\n";
}

class DescriptionNames : public remotetest::RemoteWorld {
 protected:
  // A second enumeration answered with this description, until `applied`
  // holds. The wait is on what the description leaves, not on a count of
  // refreshes: the startup's own refresh may still be on its way, and would
  // pass for this one's.
  template <typename Applied>
  void enumerateWith(zortest::FakeRVDClient& fake, std::vector<std::string> descriptions, Applied applied) {
    zortest::RVDScript next = script();
    next.descriptions.clear();
    for (std::string& text : descriptions) next.descriptions.push_back({std::move(text), std::nullopt, ""});
    fake.setScript(next);
    ASSERT_EQ(manager_->enumerateApplicationServers(), 0u);
    ASSERT_TRUE(eventually(applied, remotetest::kLoadedMs));
  }
};

TEST_F(DescriptionNames, NamesPastTheirBoundsAreRefusedAndThePreviousKept) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  Server* server = server1();
  ASSERT_TRUE(eventually([&] { return server->getHXSCellName() == "cellC"; }));

  const std::string path(Server::kMaxPathNameBytes + 1, 'p');
  const std::string shortName(Server::kMaxShortNameBytes + 1, 'n');
  const std::string fittingPath = "/" + std::string(Server::kMaxPathNameBytes - 1, 'f');
  const std::string fittingName(Server::kMaxShortNameBytes, 'c');
  // The startup's description is applied whole, its refresh sent, before
  // the script changes: an answer to the old script can't land afterwards.
  ASSERT_TRUE(eventually([&] { return fake->count(30) > 0; }, remotetest::kLoadedMs));
  const std::size_t refreshes = fake->count(30);
  capture_.clear();
  // The names are set in one order, the three file names first, then the
  // cluster's, the node's and the cell's, and the refresh is sent last.
  enumerateWith(*fake,
                {"instanceName=server1\nstdoutFileName=/" + path + "\nstderrFileName=" + fittingPath +
                 "\nverboseGCFileName=/" + path + "\nclusterName=" + fittingName + "\nhxsNodeName=" + shortName +
                 "\nhxsCellName=" + shortName + "\n"},
                [&] { return server->getClusterName() == fittingName && fake->count(30) > refreshes; });
  EXPECT_EQ(server->getLogFileName(), "/logs/out=1.log");
  EXPECT_EQ(server->getVerboseGCLogFileName(), "/logs/gc.log");
  EXPECT_EQ(server->getHXSNodeName(), "nodeB");
  EXPECT_EQ(server->getHXSCellName(), "cellC");
  // Names at their bounds are taken.
  EXPECT_EQ(server->getErrLogFileName(), fittingPath);
  EXPECT_EQ(server->getClusterName(), fittingName);
  // Four refusals, one line for the minute.
  EXPECT_LE(count("further names refused are counted once a minute"), 1u);

  // A description naming its instance past the bound is refused whole; the
  // next one, served after it by the same client, shows it was handled.
  enumerateWith(*fake,
                {"instanceName=" + path + "\nstdoutFileName=/logs/other.log\nclusterName=other\n",
                 "instanceName=server1\nstdoutFileName=/logs/out=1.log\nhxsNodeName=nodeZ\n"},
                [&] { return server->getHXSNodeName() == "nodeZ"; });
  EXPECT_EQ(server->getHXSNodeName(), "nodeZ");
  EXPECT_EQ(server->getClusterName(), fittingName);
  EXPECT_EQ(server->getLogFileName(), "/logs/out=1.log");
}

// A program may describe its server as often as an answer holds, with
// other names each time: the server ends with what the last description
// leaves, and its log-file monitor, which the monitor's construction line
// counts, is built once at most.
TEST_F(DescriptionNames, AnAnswerDescribingTheServerOverAndOverLeavesItsLastNamesAndOneLogFile) {
  RAS1_FlagsScope logFiles("ZORCLOGF", RAS1_DUMP);
  const char* const built = "ApplicationServer InstanceName:";
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  Server* server = server1();
  ASSERT_TRUE(eventually([&] { return server->getHXSCellName() == "cellC"; }));
  ASSERT_TRUE(eventually([&] { return fake->count(30) > 0; }, remotetest::kLoadedMs));
  std::size_t refreshes = fake->count(30);
  capture_.clear();

  // 2,001 descriptions alternating between the sets, ending on "a"; then one
  // without stdout, stderr, GC, cluster or cell names and with a node name
  // past its bound. The empty stderr and GC names are taken, the rest are
  // the last set's.
  std::vector<std::string> answer;
  for (int i = 0; i <= 2000; ++i) answer.push_back(namesOf(i % 2 ? 'b' : 'a', 100 + i));
  answer.push_back(
      "instanceName=server1\nprocessId=99\nhxsNodeName=" + std::string(Server::kMaxShortNameBytes + 1, 'n') + "\n");
  enumerateWith(*fake, answer,
                [&] { return server->getDCResourceManagerProcessId() == 99 && fake->count(30) > refreshes; });
  EXPECT_EQ(server->getLogFileName(), "/logs/out-a.log");
  EXPECT_EQ(server->getErrLogFileName(), "");
  EXPECT_EQ(server->getVerboseGCLogFileName(), "");
  EXPECT_EQ(server->getClusterName(), "cluster-a");
  EXPECT_EQ(server->getHXSNodeName(), "node-a");
  EXPECT_EQ(server->getHXSCellName(), "cell-a");
  EXPECT_EQ(server->getAppServerStartTime(), 0);
  EXPECT_EQ(count(built), 1u);

  // Alternating again, but ending on the names in force: no monitor is
  // built.
  refreshes = fake->count(30);
  capture_.clear();
  answer.clear();
  for (int i = 0; i < 2000; ++i) answer.push_back(namesOf(i % 2 ? 'a' : 'b', 5000 + i));
  enumerateWith(*fake, answer,
                [&] { return server->getDCResourceManagerProcessId() == 6999 && fake->count(30) > refreshes; });
  EXPECT_EQ(server->getLogFileName(), "/logs/out-a.log");
  EXPECT_EQ(server->getErrLogFileName(), "/logs/err-a.log");
  EXPECT_EQ(server->getVerboseGCLogFileName(), "/logs/gc-a.log");
  EXPECT_EQ(server->getHXSNodeName(), "node-a");
  EXPECT_EQ(server->getAppServerStartTime(), 1700000000000LL);
  EXPECT_EQ(count(built), 0u);
}

// A sample of another type ends the answer: the descriptions before it
// stay applied, those after it are not.
TEST_F(DescriptionNames, DescriptionsBeforeAForeignSampleStayApplied) {
  zortest::FakeRVDClient* fake = startWithClient();
  ASSERT_NE(fake, nullptr);
  Server* server = server1();
  ASSERT_TRUE(eventually([&] { return server->getHXSCellName() == "cellC"; }));
  ASSERT_TRUE(eventually([&] { return fake->count(30) > 0; }, remotetest::kLoadedMs));
  ZORRemoteResourceManager::RemoteRVDClient* rvd = manager_->findProgram(server)->getClients().at(0);
  ZORRemoteResourceManager::SampleSet answer;
  const auto describe = [&](char set, int pid) {
    auto description = std::make_unique<ZORRVDSample>();
    description->saveStringData(ZORRVDSample::TextKey, namesOf(set, pid).c_str());
    answer.push_back(std::move(description));
  };
  describe('a', 11);
  describe('b', 12);
  answer.emplace_back(ZORSample::buildFromType(62));
  describe('a', 13);
  EXPECT_EQ(manager_->handleAppServerSamples(answer, rvd, server), 139u);
  EXPECT_EQ(server->getDCResourceManagerProcessId(), 12u);
  EXPECT_EQ(server->getLogFileName(), "/logs/out-b.log");
  EXPECT_EQ(server->getVerboseGCLogFileName(), "/logs/gc-b.log");
  EXPECT_EQ(server->getHXSCellName(), "cell-b");
  EXPECT_TRUE(manager_->lookupAppServer(server).found);
}

}  // namespace
