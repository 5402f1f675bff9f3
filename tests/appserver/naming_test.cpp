// Subnode names and host identity: the domain cut, component cleaning, the
// 32-byte limit and the node a framework request aims at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appserver/AgentServices.h"
#include "platform/Ctira.h"
#include "tests/appserver/ServerFixture.h"

namespace {

// cutDomain drops everything from the dot on, leaves a name without a dot as it is, and turns a
// null pointer into an empty string instead of failing.
TEST(SubnodeNames, DomainIsCut) {
  EXPECT_EQ(ZORAgentServices::cutDomain("host1.example.com"), "host1");
  EXPECT_EQ(ZORAgentServices::cutDomain("host1"), "host1");
  EXPECT_EQ(ZORAgentServices::cutDomain(nullptr), "");
}

// One table row: the two parts handed to formSubnodeName and the whole name it must return.
struct Assembly {
  std::string first, second, expected;
};

class SubnodeAssembly : public ::testing::TestWithParam<Assembly> {};

// Every row also checks the 32-byte cap, so a row that overflows fails even when its expected text
// is wrong too.
TEST_P(SubnodeAssembly, FormsTheName) {
  const std::string name = ZORAgentServices::formSubnodeName(GetParam().first, GetParam().second);
  EXPECT_EQ(name, GetParam().expected);
  EXPECT_LE(name.size(), 32u);
}

// Row two: the first part is 40 bytes and only its last 18 stay, the second is cut to its first 8,
// giving 18 + 1 + 8 + 5 = 32. Row three turns the blank and the slash into underscores; in row
// four each non-ASCII byte becomes an underscore, two per two-byte sequence.
INSTANTIATE_TEST_SUITE_P(
    Table, SubnodeAssembly,
    ::testing::Values(Assembly{"server1", "host1", "server1:host1:ZORS"},
                      Assembly{std::string(22, 'a') + std::string(18, 'b'), "abcdefghijkl",
                               std::string(18, 'b') + ":abcdefgh:ZORS"},
                      Assembly{"host1", "my server/1", "host1:my_server_1:ZORS"},
                      Assembly{"h", "\xC3\xA9t\xC3\xA9", "h:__t__:ZORS"}));

class Agent : public apptest::FakeAgent {};

TEST(HostName, LongSystemNameIsCut) {
  Agent agent;
  agent.agent_.setAgentId("A1");
  agent.setSystemNameForTest(std::string(40, 'n'));
  // "A1:" takes 3 bytes and ":ZORA" 5, which leaves 24 of the 40 system-name bytes: 3 + 24 + 5 =
  // 32.
  EXPECT_EQ(agent.getHostName(""), "A1:" + std::string(24, 'n') + ":ZORA");
}

TEST(HostName, AnIdPastTheRoomIsCutToo) {
  Agent agent;
  agent.agent_.setAgentId(std::string(30, 'i').c_str());
  agent.setSystemNameForTest("host1");
  const std::string name = agent.getHostName("");
  EXPECT_EQ(name.size(), 32u);
  // A 30-byte id leaves no room for the system name: the id is cut to 26 bytes and the name part
  // comes out empty, 26 + 6 = 32.
  EXPECT_EQ(name, std::string(26, 'i') + "::ZORA");
}

class Request : public ctira_TestRequest {
 public:
  unsigned long NumColumns() override { return 2; }
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override {
    // One row layout of 40 bytes: originnode at offset 4 and 32 bytes long, then a 4-byte value at
    // offset 36.
    static const ColumnInfo columns[] = {{"originnode", 4, 32, 9}, {"value", 36, 4, 3}};
    // Indexes outside the two columns get an error code instead of a read past the table.
    if (index < 0 || index >= 2) return kColumnIndexOutOfRange;
    *info = columns[index];
    return 0;
  }
};

TEST(DetermineName, ReadsTheOriginColumnOfTheRow) {
  // Two rows of 40 blanks; row 1 starts at byte 40, so its origin column starts at byte 44.
  std::vector<char> rows(2 * 40, ' ');
  std::memcpy(rows.data() + 40 + 4, "host1:server1:ZORS", 18);
  Request request;
  request.setTableName("ZORSERVLT");
  request.setRowBuffer(rows.data(), 40, rows.size());
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 1), "host1:server1:ZORS");
  // A row outside the buffer names nothing.
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 2), "");
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 1000000), "");
  // The name ends at a zero byte.
  rows[40 + 4 + 5] = '\0';
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 1), "host1");
}

// For CLACTRMT no row is read: a node name wins, else the first subnode with its trailing blanks
// trimmed, else an empty name.
TEST(DetermineName, TakeActionRequestsUseNodeOrFirstSubnode) {
  Request request;
  request.setTableName("CLACTRMT");
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 0), "");
  request.setSubnodes({"host1:server2:ZORS  ", "other"});
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 0), "host1:server2:ZORS");
  request.setNodeName("node9");
  EXPECT_EQ(ZORAgentServices::DetermineName(&request, 0), "node9");
}

}  // namespace
