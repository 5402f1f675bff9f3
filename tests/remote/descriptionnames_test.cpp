// Names a remote client's server description gives the server, over
// loopback: each is kept up to its bound; a longer one is refused and the
// previous one kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appserver/ApplicationServerBase.h"
#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using Server = ZORApplicationServerBase;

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

}  // namespace
