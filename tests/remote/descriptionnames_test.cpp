// Names a remote client's server description gives the server, over
// loopback: each is kept up to its bound; a longer one is refused and the
// previous one kept.
#include <gtest/gtest.h>

#include <string>

#include "appserver/ApplicationServerBase.h"
#include "tests/remote/RemoteFixture.h"

namespace {

using remotetest::eventually;
using Server = ZORApplicationServerBase;

class DescriptionNames : public remotetest::RemoteWorld {
 protected:
  // A second enumeration answered with this description, applied.
  void enumerateWith(zortest::FakeRVDClient& fake, const std::string& description) {
    zortest::RVDScript next = script();
    next.descriptions = {{description, std::nullopt, ""}};
    fake.setScript(next);
    const std::size_t before = fake.count(30);
    ASSERT_EQ(manager_->enumerateApplicationServers(), 0u);
    // Each applied description ends with a refresh (request 30).
    ASSERT_TRUE(eventually([&] { return fake.count(30) > before; }, remotetest::kLoadedMs));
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
  capture_.clear();
  enumerateWith(*fake, "instanceName=server1\nstdoutFileName=/" + path + "\nstderrFileName=" + fittingPath +
                           "\nverboseGCFileName=/" + path + "\nclusterName=" + fittingName + "\nhxsNodeName=" +
                           shortName + "\nhxsCellName=" + shortName + "\n");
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
  zortest::RVDScript refused = script();
  refused.descriptions = {{"instanceName=" + path + "\nstdoutFileName=/logs/other.log\nclusterName=other\n",
                           std::nullopt, ""},
                          {"instanceName=server1\nstdoutFileName=/logs/out=1.log\nhxsNodeName=nodeZ\n",
                           std::nullopt, ""}};
  fake->setScript(refused);
  const std::size_t before = fake->count(30);
  ASSERT_EQ(manager_->enumerateApplicationServers(), 0u);
  ASSERT_TRUE(eventually([&] { return fake->count(30) > before; }, remotetest::kLoadedMs));
  EXPECT_EQ(server->getHXSNodeName(), "nodeZ");
  EXPECT_EQ(server->getClusterName(), fittingName);
  EXPECT_EQ(server->getLogFileName(), "/logs/out=1.log");
}

}  // namespace
