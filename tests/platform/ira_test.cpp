/*
 * Exercises the test double of the IRA platform layer and the ctira request base class. The double
 * keeps process-wide state (the subsystem id, the registered subnodes and a bounded log of subnode
 * calls), so every test starts and ends with IRA_TestReset. The subnode tests go through the
 * public register/deregister/send-request calls and then read the results back through the
 * IRA_Test* accessors. Error injection through IRA_TestFailNextSubnodeCall affects only the next
 * subnode call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Ctira.h"
#include "platform/Ira.h"

namespace {

class IraTest : public ::testing::Test {
 protected:
  // Resetting in both SetUp and TearDown keeps state from an earlier test out of this one and
  // keeps this test's subnodes and call log out of the next.
  void SetUp() override { IRA_TestReset(); }
  void TearDown() override { IRA_TestReset(); }
};

TEST_F(IraTest, SubsystemIdIsEmptyUntilSet) {
  EXPECT_EQ(IRA_GetSubsystemId(), "");
  IRA_SetSubsystemId("host1");
  EXPECT_EQ(IRA_GetSubsystemId(), "host1");
}

// Registering a name that is already there replaces its version but keeps its place in the list.
// The injected code 36 comes back from the deregister and leaves both subnodes in place. The
// failed deregister is still logged, which makes six calls: three registers, two deregisters and
// the send request.
TEST_F(IraTest, SubnodesKeepRegistrationOrderAndRecordEveryCall) {
  EXPECT_EQ(IRA_Subnode_Register_nAff("h:b:ZORS", "ZR", "v1", 2, "aff", "feat"), 0u);
  EXPECT_EQ(IRA_Subnode_Register_nAff("h:a:ZORS", "ZR", "v1", 2, "aff", "feat"), 0u);
  EXPECT_EQ(IRA_Subnode_Register_nAff("h:b:ZORS", "ZR", "v2", 2, "aff", "feat"), 0u);
  auto subnodes = IRA_TestSubnodes();
  ASSERT_EQ(subnodes.size(), 2u);
  EXPECT_EQ(subnodes[0].name, "h:b:ZORS");
  EXPECT_EQ(subnodes[0].version, "v2");
  EXPECT_EQ(subnodes[1].name, "h:a:ZORS");

  IRA_TestFailNextSubnodeCall(36);
  EXPECT_EQ(IRA_Subnode_Deregister("h:b:ZORS"), 36u);
  EXPECT_EQ(IRA_TestSubnodes().size(), 2u);
  EXPECT_EQ(IRA_Subnode_Deregister("h:b:ZORS"), 0u);
  EXPECT_EQ(IRA_Subnode_SendRequest(), 0u);
  ASSERT_EQ(IRA_TestSubnodes().size(), 1u);

  auto calls = IRA_TestSubnodeCalls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].call, "register");
  EXPECT_EQ(calls[0].product, "ZR");
  EXPECT_EQ(calls[0].kind, 2);
  EXPECT_EQ(calls[0].featureAffinity, "feat");
  EXPECT_EQ(calls[4].call, "deregister");
  EXPECT_EQ(calls[5].call, "sendrequest");
}

// Every server made and removed adds its calls: only the last ones are kept,
// oldest first, so the newest call is always there to read.
TEST_F(IraTest, OnlyTheLastSubnodeCallsAreKept) {
  // Each loop pass logs two calls, so 2 x kServers + 1 always goes past the cap, whatever its
  // size.
  constexpr std::size_t kServers = IRA_kMaxRecordedCalls / 2 + 100;
  for (std::size_t i = 0; i < kServers; ++i) {
    const std::string name = "h:s" + std::to_string(i) + ":ZORS";
    ASSERT_EQ(IRA_Subnode_Register_nAff(name.c_str(), "ZR", "v1", 2, "aff", "feat"), 0u);
    ASSERT_EQ(IRA_Subnode_Deregister(name.c_str()), 0u);
  }
  EXPECT_EQ(IRA_Subnode_SendRequest(), 0u);
  const auto calls = IRA_TestSubnodeCalls();
  ASSERT_EQ(calls.size(), IRA_kMaxRecordedCalls);
  EXPECT_EQ(calls.back().call, "sendrequest");
  EXPECT_EQ(calls[calls.size() - 2].call, "deregister");
  EXPECT_EQ(calls[calls.size() - 2].subnode, "h:s" + std::to_string(kServers - 1) + ":ZORS");
  // 2 x kServers + 1 calls made: the first 2 x kServers + 1 - 1024 are gone.
  const std::size_t gone = 2 * kServers + 1 - IRA_kMaxRecordedCalls;
  // With the cap at 1024, kServers is 612 and 1225 calls are made, so 201 are gone. Log index k
  // belongs to server k / 2 and is a register when k is even, so the first call kept is index 201,
  // the deregister of h:s100:ZORS.
  EXPECT_EQ(calls.front().call, gone % 2 == 0 ? "register" : "deregister");
  EXPECT_EQ(calls.front().subnode, "h:s" + std::to_string(gone / 2) + ":ZORS");
  EXPECT_TRUE(IRA_TestSubnodes().empty());
}

// Offers two fixed columns whose second field is the offset checked below (0 and 128). Any index
// outside 0..1 returns kColumnIndexOutOfRange instead of reading past the table.
class TwoColumns : public ctira_TestRequest {
 public:
  unsigned long NumColumns() override { return 2; }
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override {
    static const ColumnInfo columns[] = {{"originnode", 0, 128, 9}, {"count", 128, 4, 3}};
    if (index < 0 || index >= 2) return kColumnIndexOutOfRange;
    *info = columns[index];
    return 0;
  }
};

// Name lookup matches regardless of case, and an unknown name returns nonzero. After
// ResetGetSubnode, GetSubnode returns the names in the order setSubnodes gave them, then null.
TEST(CtiraTest, ColumnByNameIgnoresCaseAndSubnodesEndWithNull) {
  TwoColumns request;
  ColumnInfo info;
  ASSERT_EQ(request.GetColumnInfoByName("ORIGINNODE", &info), 0u);
  EXPECT_EQ(info.offset, 0);
  ASSERT_EQ(request.GetColumnInfoByName("Count", &info), 0u);
  EXPECT_EQ(info.offset, 128);
  EXPECT_NE(request.GetColumnInfoByName("missing", &info), 0u);

  request.setSubnodes({"a", "b"});
  request.ResetGetSubnode();
  EXPECT_STREQ(request.GetSubnode(), "a");
  EXPECT_STREQ(request.GetSubnode(), "b");
  EXPECT_EQ(request.GetSubnode(), nullptr);
}

}  // namespace
